// Sleep-clock delays, synchronised writes, clocks, GPIO lines, power-off and
// restart on the simulated board.
#include <gtest/gtest.h>

#include "agent/log.h"
#include "board/board_io.h"
#include "board/clock.h"
#include "board/drvkit/drvkit_record.h"
#include "board/flash.h"
#include "board/gpio.h"
#include "board/memory_map.h"
#include "board/power.h"
#include "board/timer.h"
#include "tests/support/sim_test_support.h"

namespace {

using ua_test::run_boot;
using ua_test::run_boot_with_log;

sim_config default_config() {
  sim_config config;
  sim_config_defaults(&config);
  return config;
}

// Powers the simulated board on before each test, so the test body can call board functions
// directly instead of through run_boot.
class BoardInlineTest : public ::testing::Test {
 protected:
  void SetUp() override { sim_power_on(nullptr); }
};

// The delay counts 33 ticks per millisecond, so 1000 ms must take at least 33000 ticks. The upper
// bound catches a wait that is far too long.
TEST_F(BoardInlineTest, MdelayOfOneSecondWaitsAtLeast33000Ticks) {
  uint32_t before = sim_clock_ticks();
  mdelay(1000);
  // Unsigned subtraction gives the right distance even if the counter wraps between the two reads.
  uint32_t waited = sim_clock_ticks() - before;
  EXPECT_GE(waited, 33000u);
  EXPECT_LT(waited, 36000u);
}

// The two zero delays differ: mdelay(0) must not move board time at all, while udelay(0) still
// waits for at least one tick.
TEST_F(BoardInlineTest, ShortWaitsTakeOneTickAndZeroReturnsAtOnce) {
  uint64_t t0 = sim_time_ns();
  mdelay(0);
  EXPECT_EQ(sim_time_ns(), t0);
  uint32_t before = sim_clock_ticks();
  udelay(0);
  EXPECT_GE(sim_clock_ticks() - before, 1u);
  EXPECT_LE(sim_clock_ticks() - before, 2u);
  before = sim_clock_ticks();
  udelay(1000);  // 33 ticks
  EXPECT_GE(sim_clock_ticks() - before, 33u);
  EXPECT_LE(sim_clock_ticks() - before, 34u);
}

// 100 ms is 3300 ticks, and the starts lie 5, 500 and 0 ticks below the largest counter value, so
// the counter wraps during each wait. A plain "now < end" comparison could end such a wait far too
// early.
TEST_F(BoardInlineTest, WaitAcrossTheCounterWrapLastsItsFullTime) {
  for (uint32_t start : {0xFFFFFFFFu - 5, 0xFFFFFFFFu - 500, 0xFFFFFFFFu}) {
    sim_clock_set_ticks(start);
    uint64_t t0 = sim_time_ns();
    mdelay(100);
    // Measured in board time, because the counter itself jumps back at the wrap. One tick is 31250
    // ns, so the 3300 ticks last 103.125 ms.
    uint64_t waited_ticks = (sim_time_ns() - t0) / 31250;
    EXPECT_GE(waited_ticks, 3300u) << start;
    EXPECT_LT(sim_clock_ticks(), 0x10000u) << "the counter wrapped";
  }
}

// The trace must end with two reads of the counter register that both hold the returned value.
// Earlier reads are allowed, since differing values make the function read again.
TEST_F(BoardInlineTest, TimetickReturnsOnlyAValueReadTwiceInARow) {
  sim_trace_enable(true);
  sim_trace_clear();
  uint32_t value = timetick_get();
  const auto &trace = sim_trace();
  ASSERT_GE(trace.size(), 2u);
  size_t last = trace.size() - 1;
  EXPECT_EQ(trace[last].address, SLEEP_XTAL_TIMETICK);
  EXPECT_EQ(trace[last - 1].address, SLEEP_XTAL_TIMETICK);
  EXPECT_EQ(trace[last].value, value);
  EXPECT_EQ(trace[last - 1].value, value);
  sim_trace_enable(false);
}

TEST_F(BoardInlineTest, TimetickInMilliseconds) {
  // At 32 ticks per millisecond, 224000 ticks are 7000 ms.
  sim_clock_set_ticks(32000 * 7);
  EXPECT_EQ(timetick_get_ms(), 7000u);
}

// Where two models cover an address the one attached first answers, also
// right after the other one answered an access of its own.
struct tagged_model {
  uint32_t tag;
  uint32_t last_write = 0;
};
// Mixing the tag with the address makes one value prove both which model answered and which
// address it was given: the first model at 0xA7F00000 returns 0x11110000 ^ 0xA7F00000 =
// 0xB6E10000.
uint32_t tagged_read(void *ctx, uint32_t address) { return ((tagged_model *)ctx)->tag ^ address; }
void tagged_write(void *ctx, uint32_t, uint32_t value) { ((tagged_model *)ctx)->last_write = value; }

// The first model covers offsets 0x00 to 0xFF and the second 0x80 to 0x17F, so they share 0x80 to
// 0xFF, where the first must win. The third stands apart from both.
TEST_F(BoardInlineTest, BusAccessReachesTheFirstModelAttachedAtTheAddress) {
  tagged_model first{0x11110000u}, second{0x22220000u}, apart{0x33330000u};
  const uint32_t base = 0xA7F00000u;
  sim_bus_attach({"first", base, 0x100, tagged_read, tagged_write, &first});
  sim_bus_attach({"second", base + 0x80, 0x100, tagged_read, tagged_write, &second});
  sim_bus_attach({"apart", base + 0x1000, 0x10, tagged_read, tagged_write, &apart});
  struct access {
    uint32_t address;
    const tagged_model *answers;
  };
  // The order matters: offset 0x100 is answered by the second model just before 0x80 falls in the
  // shared range. A bus that simply tried the last model first would pass the second access to the
  // wrong one.
  const access accesses[] = {
      {base + 0x100, &second}, {base + 0x80, &first},  {base + 0x17C, &second}, {base + 0x17C, &second},
      {base + 0xFC, &first},   {base + 0x1000, &apart}, {base + 0x100C, &apart}, {base + 0x84, &first},
      {base, &first},          {base + 0x104, &second},
  };
  for (const access &a : accesses) {
    SCOPED_TRACE(testing::Message() << std::hex << a.address);
    EXPECT_EQ(sim_bus_read(a.address, 4), a.answers->tag ^ a.address);
    sim_bus_write(a.address, 4, a.address + 1);
    EXPECT_EQ(a.answers->last_write, a.address + 1);
  }
}

// The wait starts at tick 50000 and would last 3300 ticks, but after 200 us the counter is set
// back to 100. The delay must notice this, log one error and return within 1 ms of board time
// instead of waiting for the counter to climb back.
TEST(BoardTimerTest, CounterThatGoesBackEndsTheWaitWithAMessage) {
  auto run = run_boot_with_log(
      [] {
        console_set_putc(console_null_putc);
        sim_clock_set_ticks(50000);
        sim_clock_schedule_set(sim_time_ns() + 200000, 100);
        uint64_t t0 = sim_time_ns();
        udelay(100000);
        EXPECT_LT(sim_time_ns() - t0, 1000000u);
      },
      default_config());
  EXPECT_EQ(run.result.outcome, SIM_RETURNED) << run.result.reason;
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0].rfind("ERROR [", 0), 0u);
  // This check and the next match only the leading digits of the two counter values, which leaves
  // room for a few ticks passing before they are read.
  EXPECT_NE(run.lines[0].find("]  Reset SLEEP_XTAL_TIMETICK? (10"), std::string::npos) << run.lines[0];
  EXPECT_NE(run.lines[0].find(" 500"), std::string::npos) << run.lines[0];
}

// The exact count of five entries matters as much as their order: an invalidate and a drain before
// the store, the same pair after it, and nothing else in between.
TEST_F(BoardInlineTest, RegWriteSyncFramesTheStoreWithCacheInvalidateAndDrain) {
  sim_trace_enable(true);
  sim_trace_clear();
  reg_write_sync(0x1234, CLK_CTL_BASE + 0x10);
  const auto &t = sim_trace();
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].kind, (uint32_t)SIM_TRACE_DCACHE_INVALIDATE_ALL);
  EXPECT_EQ(t[1].kind, (uint32_t)SIM_TRACE_DRAIN_WRITE_BUFFER);
  EXPECT_EQ(t[2].kind, (uint32_t)SIM_TRACE_WRITE);
  EXPECT_EQ(t[2].address, CLK_CTL_BASE + 0x10);
  EXPECT_EQ(t[2].value, 0x1234u);
  EXPECT_EQ(t[3].kind, (uint32_t)SIM_TRACE_DCACHE_INVALIDATE_ALL);
  EXPECT_EQ(t[4].kind, (uint32_t)SIM_TRACE_DRAIN_WRITE_BUFFER);
  sim_trace_enable(false);
}

struct clock_case {
  uint32_t id;
  uint32_t reg;
  uint32_t bits;
};

// The register is preset to 0x80000001 to show that enabling ORs its bits in and keeps the others:
// id 25 must leave 0x80000201. A plain store of the bits would lose the preset.
TEST_F(BoardInlineTest, ClockEnableSetsTheBitsOfEachId) {
  const clock_case cases[] = {
      {25, 0xA8600000, 0x200},  {92, 0xA8600094, 0x140000}, {93, 0xA8600094, 0x1400},
      {94, 0xA8600094, 0x140},  {95, 0xA8600094, 0x14},     {226, 0xA860049C, 0xB00},
      {227, 0xA8600484, 0x200}, {228, 0xA8600494, 0xB00},   {229, 0xA8600484, 0x100},
      {230, 0xA86004F0, 0xA00},
  };
  for (const clock_case &c : cases) {
    sim_power_on(nullptr);
    board_reg_write(c.reg, 0x80000001u);
    clock_enable(c.id);
    EXPECT_EQ(sim_plain_reg(c.reg), 0x80000001u | c.bits) << c.id;
  }
}

// This id touches two registers, and the trace is needed because the final register values alone
// would not show which was written first.
TEST_F(BoardInlineTest, Clock233SetsBothRegistersInOrder) {
  sim_trace_enable(true);
  clock_enable(233);
  std::vector<uint32_t> writes;
  for (const auto &e : sim_trace())
    if (e.kind == SIM_TRACE_WRITE) writes.push_back(e.address);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], 0xA8600494u);
  EXPECT_EQ(writes[1], 0xA8600484u);
  EXPECT_EQ(sim_plain_reg(0xA8600494), 0x900u);
  EXPECT_EQ(sim_plain_reg(0xA8600484), 0x400u);
  sim_trace_enable(false);
}

// Three behaviours are told apart: id 242 is ignored without a log line or register access,
// enabling 44 or disabling 25 logs a warning, and disabling 44 is a known operation that clears
// bit 0x200, turning 0xFFFF into 0xFDFF.
TEST_F(BoardInlineTest, UnknownClocksWarnAndChangeNothing) {
  console_set_putc(console_null_putc);
  sim_trace_enable(true);
  clock_enable(242);
  EXPECT_TRUE(sim_trace().empty());
  EXPECT_EQ(sim_log_text(), "");
  clock_enable(44);
  EXPECT_NE(sim_log_text().find("WARN  ["), std::string::npos);
  EXPECT_NE(sim_log_text().find("unhandled clock type: 44\r\n"), std::string::npos);
  board_reg_write(CLK_DISABLE_REG, 0xFFFF);
  clock_disable(25);
  EXPECT_EQ(sim_plain_reg(CLK_DISABLE_REG), 0xFFFFu);
  EXPECT_NE(sim_log_text().find("unhandled clock type: 25\r\n"), std::string::npos);
  clock_disable(44);
  EXPECT_EQ(sim_plain_reg(CLK_DISABLE_REG), 0xFDFFu);
  sim_trace_enable(false);
  console_set_putc(nullptr);
}

// The range 0x01800010 to 0x0180004F begins and ends inside a 32-byte line, so three lines are
// touched although 0x40 bytes would fill only two. The zero and negative lengths must add no line
// at all.
TEST_F(BoardInlineTest, CacheRangeOperationsCoverEveryLine) {
  sim_trace_enable(true);
  dcache_clean_range(0x01800010, 0x40);  // lines 0x...00, 0x...20, 0x...40
  dcache_invalidate_range(0x01800000, 0);
  dcache_clean_invalidate_range(0x01800000, -5);
  std::vector<uint32_t> lines;
  for (const auto &e : sim_trace())
    if (e.kind == SIM_TRACE_DCACHE_LINE) lines.push_back(e.address);
  EXPECT_EQ(lines, (std::vector<uint32_t>{0x01800000, 0x01800020, 0x01800040}));
  sim_trace_enable(false);
}

struct config_case {
  int32_t function;
  uint32_t written;
};

// The code is the function number shifted left by two, but without bit 0x10: 3 gives 0xC and 8
// gives 0x20, while 4 gives 0. With -1 as second and last argument only two writes may happen, the
// pin number first and then its code.
TEST_F(BoardInlineTest, GpioConfigWritesFunctionCodes) {
  const config_case cases[] = {{0, 0}, {1, 0x4}, {2, 0x8}, {3, 0xC}, {4, 0}, {8, 0x20}, {11, 0x2C}};
  for (const config_case &c : cases) {
    sim_trace_enable(true);
    sim_trace_clear();
    gpio_config(131, -1, c.function, -1);
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const auto &e : sim_trace())
      if (e.kind == SIM_TRACE_WRITE) writes.push_back({e.address, e.value});
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], std::make_pair(0xA9000020u, 131u));
    EXPECT_EQ(writes[1], std::make_pair(0xA9000024u, c.written)) << c.function;
  }
  sim_trace_enable(false);
}

// The trace must stay empty for reads too, so gpio_get_value has to answer 0 for these pins
// without looking at the hardware.
TEST_F(BoardInlineTest, UnservedPinsTouchNoRegister) {
  sim_trace_enable(true);
  sim_trace_clear();
  for (uint32_t pin : {0u, 2u, 3u, 99u, 100u, 103u, 133u}) {
    gpio_config(pin, 1, 0, 1);
    gpio_set_direction(pin, 1);
    gpio_set_value(pin, 1);
    EXPECT_EQ(gpio_get_value(pin), 0u);
  }
  EXPECT_TRUE(sim_trace().empty());
  sim_trace_enable(false);
}

// Each pin is checked from both sides: sim_gpio_level shows what the board drives, gpio_get_value
// what the code reads back. After release the line reads 1 from its pull-up, and an outside drive
// to 0 must then show through.
TEST_F(BoardInlineTest, GpioLinesDriveAndReadBack) {
  struct pin_case {
    uint32_t pin;
  } cases[] = {{4}, {8}, {15}, {16}, {34}, {42}, {43}, {67}, {68}, {94}, {95}, {98}, {104}, {106}, {107}, {131}, {132}};
  for (const auto &c : cases) {
    gpio_config(c.pin, 1, 0, 0);
    EXPECT_EQ(sim_gpio_level(c.pin), 0) << c.pin;
    EXPECT_EQ(gpio_get_value(c.pin), 0u) << c.pin;
    gpio_set_value(c.pin, 1);
    EXPECT_EQ(sim_gpio_level(c.pin), 1) << c.pin;
    EXPECT_EQ(gpio_get_value(c.pin), 1u) << c.pin;
    gpio_set_value(c.pin, 0);
    gpio_set_direction(c.pin, 0);  // released: pulled up
    EXPECT_EQ(gpio_get_value(c.pin), 1u) << c.pin;
    sim_gpio_drive_input(c.pin, 0);
    EXPECT_EQ(gpio_get_value(c.pin), 0u) << c.pin;
    sim_gpio_drive_input(c.pin, -1);
  }
}

// The second power_init in the same boot must not add the defaults again. In the second boot one
// partition is already present, so no defaults are added and "ta" cannot be found.
TEST(BoardPowerTest, PowerInitAddsDefaultPartitionsOnlyToAnEmptyTable) {
  auto result = run_boot([] {
    EXPECT_EQ(power_init(), 0);
    EXPECT_EQ(flash_ptn_count(), 2u);
    const flash_ptn *ta = flash_find_ptn("ta");
    ASSERT_NE(ta, nullptr);
    EXPECT_EQ(ta->start_block, 0x801u);
    EXPECT_EQ(ta->block_count, 0x1000u);
    EXPECT_EQ(pmic_ready, 1u);
    EXPECT_TRUE(kit_env_ready());
    EXPECT_EQ(power_init(), 0);
    EXPECT_EQ(flash_ptn_count(), 2u);
  });
  EXPECT_EQ(result.outcome, SIM_RETURNED) << result.reason;

  result = run_boot([] {
    flash_ptn cache = {"cache", 0x5000, 0x100};
    flash_add_ptn(&cache);
    power_init();
    EXPECT_EQ(flash_ptn_count(), 1u);
    EXPECT_EQ(flash_find_ptn("ta"), nullptr);
  });
  EXPECT_EQ(result.outcome, SIM_RETURNED) << result.reason;
}

// Lists the ids in call order, so one vector comparison checks the calls made, their order and
// that there were no others.
std::vector<uint32_t> kit_ids(const sim_result &result) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < result.kit_count; ++i) ids.push_back(result.kit_calls[i].id);
  return ids;
}

bool contains_line(const std::vector<std::string> &lines, const std::string &text) {
  for (const auto &line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

struct reboot_case {
  uint32_t argument;
  uint32_t reason_word;
};

// Arguments 0 and 2 must leave the same reason word and 1 its own. With the PMIC up, the restart
// comes from dropping PS_HOLD, so the watchdog must stay unwritten.
TEST(BoardPowerTest, RebootWithPmicWritesImemThenDropsPsHold) {
  for (reboot_case c : {reboot_case{0, 0x77665501u}, {1, 0x6F656D46u}, {2, 0x77665501u}}) {
    auto run = run_boot_with_log(
        [c] {
          console_set_putc(console_null_putc);
          power_init();
          // Drops the calls made by power_init, so the record checked below holds only those of
          // reboot.
          kit_record_clear();
          sim_trace_enable(true);
          reboot(c.argument);
        },
        default_config());
    EXPECT_EQ(run.result.outcome, SIM_RESTART) << run.result.reason;
    EXPECT_EQ(run.result.imem_magic, 0xA4BC385Fu);
    EXPECT_EQ(run.result.imem_reason, c.reason_word);
    EXPECT_EQ(kit_ids(run.result),
              (std::vector<uint32_t>{KIT_PM_CLEAR_POWER_ON_STATUS, KIT_PM_SMPLD_SWITCH,
                                     KIT_PM_WATCHDOG_RESET_DETECT_SWITCH}));
    // Entries 1 and 2 are the SMPLD and watchdog-detect switches: a reboot turns both on with 1,
    // where the power-off test expects 0.
    EXPECT_EQ(run.result.kit_calls[1].arg0, 1u);
    EXPECT_EQ(run.result.kit_calls[2].arg0, 1u);
    EXPECT_NE(std::string(run.result.reason).find("PS_HOLD"), std::string::npos);
    EXPECT_EQ(run.result.watchdog_writes, 0u);
    EXPECT_TRUE(contains_line(run.lines, "Set PS_HOLD to low start "));
    EXPECT_FALSE(contains_line(run.lines, "Normal Watchdog reboot start"));
  }
}

// A failed PMIC init leaves pmic_ready at 0, and reboot must then take the watchdog path. The
// restart words in IMEM are still written, as on the PS_HOLD path.
TEST(BoardPowerTest, RebootWithoutPmicWritesTheWatchdogOnce) {
  sim_config config = default_config();
  config.pm_device_init_result = -7;
  auto run = run_boot_with_log(
      [] {
        console_set_putc(console_null_putc);
        EXPECT_NE(power_init(), 0);
        EXPECT_EQ(pmic_ready, 0u);
        reboot(0);
      },
      config);
  EXPECT_EQ(run.result.outcome, SIM_RESTART) << run.result.reason;
  EXPECT_EQ(run.result.imem_magic, 0xA4BC385Fu);
  EXPECT_EQ(run.result.imem_reason, 0x77665501u);
  EXPECT_EQ(run.result.watchdog_writes, 1u);
  EXPECT_TRUE(contains_line(run.lines, "ERROR [") && contains_line(run.lines, "pm_device_init error -7 "));
  EXPECT_TRUE(contains_line(run.lines, "Normal Watchdog reboot start "));
  // No PMIC call after the failed init.
  std::vector<uint32_t> ids = kit_ids(run.result);
  // The failed init has to be the last recorded call, which shows that reboot made no PMIC call of
  // its own.
  EXPECT_EQ(ids.back(), (uint32_t)KIT_PM_DEVICE_INIT);
}

// Two nonzero results must not stop the sequence: an init result of 3, unlike the -7 of the test
// above, still leads to the PMIC calls, and the SMPLD switch's 9 is only logged.
TEST(BoardPowerTest, PowerOffRunsThePmicSequenceAndDropsPsHold) {
  sim_config config = default_config();
  config.pm_device_init_result = 3;
  auto run = run_boot_with_log(
      [] {
        console_set_putc(console_null_putc);
        power_init();
        kit_record_clear();
        kit_config_set_result(KIT_PM_SMPLD_SWITCH, 9);
        power_off();
      },
      config);
  EXPECT_EQ(run.result.outcome, SIM_POWER_OFF) << run.result.reason;
  // The power-on status is cleared twice, as the first and as the last step, so the repeated id is
  // intended.
  EXPECT_EQ(kit_ids(run.result),
            (std::vector<uint32_t>{KIT_PM_CLEAR_POWER_ON_STATUS, KIT_PM_SMPLD_SWITCH,
                                   KIT_PM_WATCHDOG_RESET_DETECT_SWITCH, KIT_PM_POWER_DOWN_PREPARE,
                                   KIT_PM_CLEAR_POWER_ON_STATUS}));
  EXPECT_EQ(run.result.kit_calls[1].arg0, 0u);
  EXPECT_EQ(run.result.kit_calls[2].arg0, 0u);
  EXPECT_TRUE(contains_line(run.lines, "pm_smpld_switch error"));
  // A power-off must leave no restart magic behind, in contrast to both reboot paths.
  EXPECT_EQ(run.result.imem_magic, 0u);
}

}  // namespace

namespace {

// The loop never ends by itself. Polling the counter uses up board time, and once the 50 ms budget
// is gone the simulator must end the boot as SIM_HUNG.
TEST(BoardSimTest, EndlessPollingEndsTheBootAsHung) {
  sim_config config;
  sim_config_defaults(&config);
  config.time_budget_ns = 50ull * 1000000ull;  // 50 ms of board time
  sim_result result = ua_test::run_boot(
      [] {
        for (;;) (void)timetick_get();
      },
      config);
  EXPECT_EQ(result.outcome, SIM_HUNG) << result.reason;
  EXPECT_GE(result.time_ns, 50000000u);
}

// The reason must contain the address, so that a stray access can be traced from the result alone.
TEST(BoardSimTest, UnmappedRegisterHaltsTheBoard) {
  sim_result result = ua_test::run_boot([] { (void)board_reg_read(0x12345678u); });
  EXPECT_EQ(result.outcome, SIM_HALT);
  EXPECT_NE(std::string(result.reason).find("0x12345678"), std::string::npos) << result.reason;
}

// Both rounds run the same body, and the first ends with power_init having filled the partition
// table and set pmic_ready. The second passes only if neither survives into the next boot.
TEST(BoardSimTest, EveryBootStartsWithFreshStatics) {
  for (int i = 0; i < 2; ++i) {
    sim_result result = ua_test::run_boot([] {
      EXPECT_EQ(flash_ptn_count(), 0u);
      EXPECT_EQ(pmic_ready, 0u);
      power_init();
    });
    EXPECT_EQ(result.outcome, SIM_RETURNED) << result.reason;
  }
}

}  // namespace
