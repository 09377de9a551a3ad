#include "wipe.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "android_platform/android_reboot.h"
#include "android_platform/klog.h"
#include "ta_client.h"

const WipeFormatStep kWipeFormatSteps[WIPE_FORMAT_STEP_COUNT] = {
    {171, "4096", "/dev/block/mmcblk0p12"},
    {172, "4096", "/dev/block/mmcblk0p16"},
    {173, "1024", "/dev/block/mmcblk0p13"},
    {174, "1024", "/dev/block/mmcblk0p14"},
};

namespace {

void EncodeLittleEndian(uint8_t* out, int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

int32_t DecodeLittleEndian(const uint8_t* in) {
  uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = (bits << 8) | in[i];
  return static_cast<int32_t>(bits);
}

void WriteWipeState(int32_t state) {
  uint8_t bytes[4];
  EncodeLittleEndian(bytes, state);
  // A failing write does not stop the wipe: the next start repeats it.
  ta_write_unit(TA_UNIT_WIPE_STATE, bytes, sizeof bytes);
}

// Reads the wipe state; `*state` keeps the idle value unless the read works.
bool ReadWipeState(int32_t* state) {
  uint8_t bytes[4];
  EncodeLittleEndian(bytes, WIPE_STATE_IDLE);
  uint32_t size = sizeof bytes;
  if (ta_read_unit(TA_UNIT_WIPE_STATE, bytes, &size) != TA_OK) return false;
  *state = DecodeLittleEndian(bytes);
  return true;
}

bool WipeRequested(const WipeSettings& settings) {
  // Opened without blocking, so a FIFO (or a device) put in place of the
  // command file cannot hold the tool forever; only a regular file counts.
  int fd = open(settings.Path("/cache/recovery/command").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    klog_write(KLOG_ERROR_LEVEL, "<3>wipedata: /cache/recovery/command is not a regular file, ignored\n");
    close(fd);
    return false;
  }
  char content[WIPE_REQUEST_BUFFER_SIZE];
  memset(content, 0, sizeof content);
  ssize_t got;
  do {
    got = read(fd, content, sizeof content);
  } while (got < 0 && errno == EINTR);
  close(fd);
  return got > 0 && wipe_is_requested(content, static_cast<size_t>(got));
}

// Waits until the child has ended; a stopped child is still running.
void WaitForChild(pid_t child) {
  for (;;) {
    int status = 0;
    pid_t waited = waitpid(child, &status, WUNTRACED);
    if (waited < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) return;
  }
}

void RunFormatStep(const WipeFormatStep& step) {
  char* argv[] = {
      const_cast<char*>(WIPE_MKE2FS_PATH), const_cast<char*>("-t"), const_cast<char*>("ext4"),
      const_cast<char*>("-b"), const_cast<char*>(step.block_size), const_cast<char*>(step.device),
      nullptr,
  };
  pid_t child = fork();
  if (child == 0) {
    execv(WIPE_MKE2FS_PATH, argv);
    _exit(-1);
  }
  // Without a child the step is skipped.
  if (child > 0) WaitForChild(child);
}

void ResetModem(const WipeSettings& settings) {
  int fd = open(settings.Path("/proc/rmt_reset").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t ignored = write(fd, "1", 1);
  (void)ignored;
  close(fd);
}

}  // namespace

bool wipe_is_requested(const char* content, size_t size) {
  // The content is taken as a zero-terminated text within the 32-byte
  // buffer: 32 bytes or more never match, nor does anything after the line.
  if (size == 0 || size >= WIPE_REQUEST_BUFFER_SIZE) return false;
  char text[WIPE_REQUEST_BUFFER_SIZE];
  memset(text, 0, sizeof text);
  memcpy(text, content, size);
  return strcmp(text, WIPE_REQUEST_LINE) == 0;
}

int wipedata_run(const WipeSettings& settings) {
  int32_t state = WIPE_STATE_IDLE;
  bool unfinished = ReadWipeState(&state) && state != WIPE_STATE_IDLE;
  if (!unfinished && !WipeRequested(settings)) return 0;

  umount2(settings.Path("/cache").c_str(), MNT_FORCE);
  for (const WipeFormatStep& step : kWipeFormatSteps) {
    WriteWipeState(step.state);
    RunFormatStep(step);
  }
  WriteWipeState(WIPE_STATE_IDLE);
  ResetModem(settings);
  android_reboot(ANDROID_RB_RESTART, 0, nullptr);
  return 0;
}
