/*
 * Runs the restart sequence against temporary files and recording functions, so the machine itself
 * is never synced or restarted. Sync and restart append to one event string, which also proves
 * their order, while sleeps are only counted. The fixture installs its table before each test and
 * restores the system's afterwards.
 */
#include "android_platform/android_reboot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string g_events;
int g_sleeps = 0;

void RecordSync() { g_events += "sync;"; }
void RecordSleep(unsigned ms) {
  ++g_sleeps;
  EXPECT_EQ(100u, ms);
}
// Returning -1 imitates a failed restart, which lets android_reboot come back to the test.
int RecordRestart(unsigned cmd, const char* arg) {
  char text[64];
  std::snprintf(text, sizeof text, "restart %#x %s;", cmd, arg != nullptr ? arg : "-");
  g_events += text;
  return -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AndroidRebootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/zorv_reboot_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    sysrq_ = dir_ + "/sysrq-trigger";
    mounts_ = dir_ + "/mounts";
    // The trigger file has to exist beforehand, because the code under test opens it without
    // creating it.
    std::ofstream(sysrq_).close();
    // The table borrows the character pointers of sysrq_ and mounts_, so neither string may change
    // while it is installed.
    ops_ = {sysrq_.c_str(), mounts_.c_str(), RecordSync, RecordSleep, RecordRestart};
    android_reboot_set_ops(&ops_);
    g_events.clear();
    g_sleeps = 0;
  }
  void TearDown() override {
    android_reboot_set_ops(nullptr);
    std::remove(sysrq_.c_str());
    std::remove(mounts_.c_str());
    // rmdir removes only an empty directory, hence the files go first.
    rmdir(dir_.c_str());
  }
  void WriteMounts(const std::string& text) { std::ofstream(mounts_) << text; }

  std::string dir_, sysrq_, mounts_;
  android_reboot_ops ops_{};
};

TEST_F(AndroidRebootTest, SyncsRemountsAndRestartsWhenNothingIsWritable) {
  WriteMounts("rootfs / rootfs ro 0 0\n/dev/block/mmcblk0p12 /system ext4 ro,relatime 0 0\n");
  EXPECT_EQ(-1, android_reboot(ANDROID_RB_RESTART, 0, nullptr));
  EXPECT_EQ("sync;restart 0xdead0001 -;", g_events);
  EXPECT_EQ("u", ReadFile(sysrq_));
  EXPECT_EQ(0, g_sleeps);
}

// The mounts file never changes here, so all 50 polls find /data writable and each one sleeps.
TEST_F(AndroidRebootTest, WaitsAtMostFiftyPollsForAWritableDevice) {
  WriteMounts("/dev/block/mmcblk0p16 /data ext4 rw,nosuid 0 0\n");
  android_reboot(ANDROID_RB_RESTART, 0, nullptr);
  EXPECT_EQ(ANDROID_REBOOT_REMOUNT_POLLS, g_sleeps);
  EXPECT_EQ("sync;restart 0xdead0001 -;", g_events);
}

// An empty trigger file shows that no remount was requested, and zero sleeps that the writable
// device was not polled for.
TEST_F(AndroidRebootTest, FlagsSkipSyncAndRemount) {
  WriteMounts("/dev/block/mmcblk0p16 /data ext4 rw 0 0\n");
  android_reboot(ANDROID_RB_POWEROFF, ANDROID_RB_FLAG_NO_SYNC | ANDROID_RB_FLAG_NO_REMOUNT_RO, "why");
  EXPECT_EQ("restart 0xdead0002 why;", g_events);
  EXPECT_EQ("", ReadFile(sysrq_));
  EXPECT_EQ(0, g_sleeps);
}

// Covers "rw" in a later position, the lookalike "rwx", devices outside /dev/block, a last line
// without a newline, and a line that ends before its options.
TEST(AndroidRebootMounts, WritableBlockDeviceDetection) {
  struct Case {
    const char* mounts;
    int writable;
  } cases[] = {
      {"", 0},
      {"/dev/block/a / ext4 rw 0 0", 1},
      {"/dev/block/a / ext4 ro,rw 0 0\n", 1},
      {"/dev/block/a / ext4 ro 0 0\n", 0},
      {"/dev/block/a / ext4 rwx 0 0\n", 0},
      {"tmpfs /dev tmpfs rw 0 0\n", 0},
      {"/dev/sda1 / ext4 rw 0 0\n", 0},
      {"proc /proc proc rw 0 0\n/dev/block/b /cache ext4 nosuid,rw 0 0\n", 1},
      {"/dev/block/truncated /x", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.writable, android_reboot_has_writable_block_device(c.mounts)) << c.mounts;
  }
}

}  // namespace
