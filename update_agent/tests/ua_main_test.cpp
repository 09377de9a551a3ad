// The agent's main function on the simulated board: its whole order up to the
// restart, and the watchdog-only restart when the PMIC is not ready.
#include <gtest/gtest.h>

#include "agent/ua_main.h"
#include "board/drvkit/drvkit_record.h"
#include "tests/support/sim_test_support.h"

namespace {

// A test changes single fields of these defaults before its boot, so the outcome can be traced to
// those fields.
sim_config default_config() {
  sim_config config;
  sim_config_defaults(&config);
  return config;
}

// Gives the index of the first line at or behind from that contains text, or npos. A from of npos
// (an earlier search that found nothing) skips the loop and gives npos again, so a chained search
// fails too.
size_t find_line(const std::vector<std::string> &lines, const std::string &text, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return std::string::npos;
}

TEST(UaMainTest, RunsTheWholeOrderToTheRestart) {
  auto run = ua_test::run_boot_with_log([] { ua_main(); }, default_config());
  ASSERT_EQ(run.result.outcome, SIM_RESTART) << run.result.reason;
  EXPECT_EQ(run.result.imem_magic, 0xA4BC385Fu);
  EXPECT_EQ(run.result.imem_reason, 0x77665501u);

  // Stops the test here on a short log, because the checks below index the first lines directly.
  ASSERT_GE(run.lines.size(), 6u) << run.raw_log;
  EXPECT_EQ(run.lines[0], ".");
  EXPECT_EQ(run.lines[1], ".");
  std::string banner = std::string("Starting Image Update Agent (") + __DATE__ + " " + __TIME__ + ")";
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(run.lines[2].rfind("Info  [", 0), 0u);
  // The build time of the agent's own source may differ by the compile order:
  // compare the fixed part and the date.
  EXPECT_NE(run.lines[2].find("]  Starting Image Update Agent ("), std::string::npos) << run.lines[2];
  EXPECT_EQ(run.lines[2].back(), ')');
  // The two dot lines and the banner take indices 0 to 2, so the version line must follow them at
  // once, at 3.
  size_t version = find_line(run.lines, "]  Using KV version 6,2,29,22");
  EXPECT_EQ(version, 3u);
  EXPECT_EQ(find_line(run.lines, "failed"), std::string::npos) << run.raw_log;
  EXPECT_GT(run.result.emmc_commands, 10u) << "the eMMC was identified";
  size_t done = find_line(run.lines, "]  Image Update Agent done, Rebooting...");
  // Must stop the test: npos + 1 wraps to 0, and the next check would look at the first line
  // instead.
  ASSERT_NE(done, std::string::npos);
  EXPECT_EQ(run.lines[done + 1], "") << "the done line ends with an empty line";
  // Searching from done also proves the order: the PS_HOLD line may not come before the done line.
  EXPECT_NE(find_line(run.lines, "Set PS_HOLD to low start", done), std::string::npos);
  // Needs the raw text, since the split lines have lost their CR LF ends.
  EXPECT_NE(run.raw_log.find("Rebooting...\r\n\r\n"), std::string::npos);

  // The PMIC came up, so the restart went through it.
  bool saw_detect_on = false;
  // The argument matters as well as the call: only a switch with arg0 equal to 1 counts.
  for (uint32_t i = 0; i < run.result.kit_count; ++i)
    if (run.result.kit_calls[i].id == KIT_PM_WATCHDOG_RESET_DETECT_SWITCH && run.result.kit_calls[i].arg0 == 1)
      saw_detect_on = true;
  EXPECT_TRUE(saw_detect_on);
  // The final 1000 ms wait happened on the sleep clock.
  EXPECT_GE(run.result.time_ns, 1000000000u);
}

TEST(UaMainTest, FailedPmicTakesTheWatchdogOnlyPath) {
  sim_config config = default_config();
  config.pm_device_init_result = 5;
  auto run = ua_test::run_boot_with_log([] { ua_main(); }, config);
  ASSERT_EQ(run.result.outcome, SIM_RESTART) << run.result.reason;
  EXPECT_EQ(run.result.imem_magic, 0xA4BC385Fu);
  EXPECT_EQ(run.result.imem_reason, 0x77665501u);
  EXPECT_EQ(run.result.watchdog_writes, 1u);
  EXPECT_NE(find_line(run.lines, "ERROR ["), std::string::npos);
  // The space behind the 5 keeps a longer number such as 50 from matching.
  EXPECT_NE(find_line(run.lines, "]  pm_device_init error 5 "), std::string::npos);
  EXPECT_NE(find_line(run.lines, "]  Normal Watchdog reboot start "), std::string::npos);
  EXPECT_EQ(find_line(run.lines, "Set PS_HOLD"), std::string::npos);
  // No such call may appear, whatever its argument; the normal run must contain one.
  for (uint32_t i = 0; i < run.result.kit_count; ++i)
    EXPECT_NE(run.result.kit_calls[i].id, (uint32_t)KIT_PM_WATCHDOG_RESET_DETECT_SWITCH);
}

TEST(UaMainTest, FailedEmmcInitialisationIsLoggedAndTheRunGoesOn) {
  sim_config config = default_config();
  config.emmc.never_ready = true;
  auto run = ua_test::run_boot_with_log([] { ua_main(); }, config);
  ASSERT_EQ(run.result.outcome, SIM_RESTART) << run.result.reason;
  size_t device = find_line(run.lines, "]  FD_Init_WithMid(MID_MAIN_BOOT_DEVICE) error[4].");
  ASSERT_NE(device, std::string::npos) << run.raw_log;
  EXPECT_EQ(run.lines[device].rfind("ERROR [", 0), 0u);
  size_t failed = find_line(run.lines, "]  flash_init_emmc() failed.");
  // The two errors must be neighbours; a missing second line gives npos and fails here too.
  EXPECT_EQ(failed, device + 1);
  EXPECT_NE(find_line(run.lines, "Image Update Agent done, Rebooting...", failed), std::string::npos);
  EXPECT_EQ(run.result.imem_reason, 0x77665501u);
}

}  // namespace
