// Restart of the phone for programs running on Linux in place of the
// phone's libcutils call. The steps (sync, emergency read-only remount,
// wait for the block devices to become read-only, restart) reach the
// system only through a table of operations, so that tests and simulated
// runs can record them instead of acting on the machine.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define ANDROID_RB_RESTART 0xDEAD0001
#define ANDROID_RB_POWEROFF 0xDEAD0002
#define ANDROID_RB_RESTART2 0xDEAD0003

#define ANDROID_RB_FLAG_NO_SYNC 0x1
#define ANDROID_RB_FLAG_NO_REMOUNT_RO 0x2

struct android_reboot_ops {
  // Kernel entry that takes the emergency-remount request ('u').
  const char* sysrq_trigger_path;
  // Mount table that is polled until no "/dev/block" device is writable.
  const char* mounts_path;
  // Flushes the file systems.
  void (*sync_all)(void);
  // Waits the given number of milliseconds between two polls.
  void (*sleep_ms)(unsigned milliseconds);
  // Restarts or powers off; returns only on failure (negative value).
  int (*restart)(unsigned cmd, const char* arg);
};

// The operations in use; null restores the system's. The table must stay
// alive while it is installed.
void android_reboot_set_ops(const struct android_reboot_ops* ops);

// Number of polls of the mount table before the restart goes ahead anyway.
#define ANDROID_REBOOT_REMOUNT_POLLS 50
#define ANDROID_REBOOT_POLL_INTERVAL_MS 100

// Syncs (unless ANDROID_RB_FLAG_NO_SYNC), requests the emergency read-only
// remount and waits until the mount table shows no writable block device
// (unless ANDROID_RB_FLAG_NO_REMOUNT_RO), then restarts. Returns only when
// the restart failed.
int android_reboot(int cmd, int flags, const char* arg);

// 1 when `mounts_text` lists a "/dev/block" device mounted read-write.
int android_reboot_has_writable_block_device(const char* mounts_text);

#ifdef __cplusplus
}
#endif
