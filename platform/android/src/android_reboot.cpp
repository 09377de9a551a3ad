/*
 * Restarts or powers off the machine after trying to leave its block devices read-only. Each
 * outside step goes through the installed table, which defaults to the real system calls and /proc
 * files. The mount table is read afresh on each poll and parsed line by line, and the first
 * writable block device found means another wait. Preparation is best effort: a failed remount
 * request or an unreadable mount table does not stop the restart.
 */
#include "android_platform/android_reboot.h"

#include <fcntl.h>
#include <sys/reboot.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

void SystemSync() { sync(); }

void SystemSleep(unsigned milliseconds) { usleep(milliseconds * 1000u); }

int SystemRestart(unsigned cmd, const char* /*arg*/) {
  switch (cmd) {
    case ANDROID_RB_RESTART:
    case ANDROID_RB_RESTART2:
      return reboot(RB_AUTOBOOT);
    case ANDROID_RB_POWEROFF:
      return reboot(RB_POWER_OFF);
    default:
      return -1;
  }
}

const android_reboot_ops kSystemOps = {
    "/proc/sysrq-trigger", "/proc/mounts", SystemSync, SystemSleep, SystemRestart,
};

const android_reboot_ops* g_ops = &kSystemOps;

bool ReadWholeFile(const char* path, std::string* text) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[4096];
  text->clear();
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0) {
      close(fd);
      return false;
    }
    if (got == 0) break;
    text->append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

// Whether the comma-separated option list starts a read-write mount.
bool OptionsSayReadWrite(const std::string& options) {
  // Compares whole items, so "rwx" does not match. In "ro,rw" the items span 0 to 2 and 3 to 5,
  // and the second matches. After the last item start is size() + 1, which ends the loop.
  size_t start = 0;
  while (start <= options.size()) {
    size_t end = options.find(',', start);
    if (end == std::string::npos) end = options.size();
    if (options.compare(start, end - start, "rw") == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" void android_reboot_set_ops(const android_reboot_ops* ops) {
  g_ops = ops != nullptr ? ops : &kSystemOps;
}

extern "C" int android_reboot_has_writable_block_device(const char* mounts_text) {
  if (mounts_text == nullptr) return 0;
  const char* line = mounts_text;
  while (*line != '\0') {
    const char* line_end = std::strchr(line, '\n');
    size_t length = line_end != nullptr ? static_cast<size_t>(line_end - line) : std::strlen(line);
    std::string entry(line, length);
    // device mount-point type options ...
    size_t device_end = entry.find(' ');
    // The 10 is the length of "/dev/block", so any device path with that prefix counts.
    if (device_end != std::string::npos && entry.compare(0, 10, "/dev/block") == 0) {
      size_t point_end = entry.find(' ', device_end + 1);
      size_t type_end = point_end == std::string::npos ? std::string::npos : entry.find(' ', point_end + 1);
      if (type_end != std::string::npos) {
        size_t options_end = entry.find(' ', type_end + 1);
        // Options are the fourth field. In "/dev/block/a / ext4 rw 0 0" the spaces fall at 12, 14,
        // 19 and 22, so 22 - 19 - 1 = 2 characters are taken. Without a later space the rest of
        // the line is used.
        std::string options = entry.substr(type_end + 1, options_end == std::string::npos
                                                             ? std::string::npos
                                                             : options_end - type_end - 1);
        if (OptionsSayReadWrite(options)) return 1;
      }
    }
    if (line_end == nullptr) break;
    line = line_end + 1;
  }
  return 0;
}

extern "C" int android_reboot(int cmd, int flags, const char* arg) {
  const android_reboot_ops* ops = g_ops;
  if (!(flags & ANDROID_RB_FLAG_NO_SYNC) && ops->sync_all != nullptr) ops->sync_all();
  if (!(flags & ANDROID_RB_FLAG_NO_REMOUNT_RO)) {
    int fd = open(ops->sysrq_trigger_path, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t ignored = write(fd, "u", 1);
      (void)ignored;
      close(fd);
    }
    // With a device that stays writable this waits 50 times 100 ms, about 5 seconds, and then
    // restarts anyway.
    for (int poll = 0; poll < ANDROID_REBOOT_REMOUNT_POLLS; ++poll) {
      std::string mounts;
      if (!ReadWholeFile(ops->mounts_path, &mounts)) break;
      if (!android_reboot_has_writable_block_device(mounts.c_str())) break;
      if (ops->sleep_ms != nullptr) ops->sleep_ms(ANDROID_REBOOT_POLL_INTERVAL_MS);
    }
  }
  if (ops->restart == nullptr) return -1;
  return ops->restart(static_cast<unsigned>(cmd), arg);
}
