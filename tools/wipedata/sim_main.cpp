// wipedata_sim: the wipe tool for a Linux machine. Every path the tool
// opens itself lies below the folder named by WIPEDATA_ROOT, the daemon is
// reached at "$WIPEDATA_ROOT/dev/socket/tad", and the restart with its sync
// and remount steps is recorded below that folder instead of being done.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "android_platform/android_reboot.h"
#include "ta_client.h"
#include "wipe.h"

namespace {

std::string g_root;
std::string g_socket_path;
std::string g_sysrq_path;
std::string g_mounts_path;

void Record(const char* line) {
  std::string path = g_root + "/android_reboot.log";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line, strlen(line));
  (void)ignored;
  close(fd);
}

void RecordSync() { Record("sync\n"); }

void SleepBetweenPolls(unsigned milliseconds) { usleep(milliseconds * 1000u); }

int RecordRestart(unsigned cmd, const char* arg) {
  char line[96];
  snprintf(line, sizeof line, "restart 0x%08x %s\n", cmd, arg != nullptr ? arg : "-");
  Record(line);
  return 0;
}

}  // namespace

int main() {
  const char* root = getenv("WIPEDATA_ROOT");
  char resolved[PATH_MAX];
  if (root == nullptr || root[0] != '/' || realpath(root, resolved) == nullptr ||
      strcmp(resolved, "/") == 0) {
    // Never fall back to the machine's own paths.
    fprintf(stderr, "wipedata_sim: WIPEDATA_ROOT must name a folder other than /\n");
    return 2;
  }
  g_root = resolved;
  g_socket_path = g_root + "/dev/socket/tad";
  g_sysrq_path = g_root + "/proc/sysrq-trigger";
  g_mounts_path = g_root + "/proc/mounts";
  tad_set_socket_path(g_socket_path.c_str());
  static android_reboot_ops ops;
  ops.sysrq_trigger_path = g_sysrq_path.c_str();
  ops.mounts_path = g_mounts_path.c_str();
  ops.sync_all = RecordSync;
  ops.sleep_ms = SleepBetweenPolls;
  ops.restart = RecordRestart;
  android_reboot_set_ops(&ops);

  WipeSettings settings;
  settings.root = g_root;
  return wipedata_run(settings);
}
