// The arm build's image on the emulated core beside the host build of the
// same agent, both on the simulated board with the same card: same log, same
// restart words, same driver-kit calls, same outcome. Skips when the image is
// not built.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <deque>
#include <regex>
#include <string>

#include "agent/ua_main.h"
#include "board/emu/emu_core.h"
#include "board/memory_map.h"
#include "boot/mmu_table.h"

namespace {

bool image_present() {
  struct stat st;
  return stat(emu_image_path(), &st) == 0;
}

#define REQUIRE_IMAGE()                                                                            \
  do {                                                                                             \
    if (!image_present())                                                                          \
      GTEST_SKIP() << "no update agent image at " << emu_image_path()                              \
                   << ": build the arm preset first (or set UA_EMU_IMAGE)";                        \
  } while (0)

struct run_record {
  sim_result result;
  std::string log;
};

std::string read_file(const std::string &path) {
  std::string text;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  fclose(f);
  return text;
}

// The two builds were made at different moments: the banner's build date and
// time are the only text allowed to differ.
std::string without_build_time(const std::string &log) {
  static const std::regex stamp("\\([A-Z][a-z]{2} [ 0-9]\\d \\d{4} \\d{2}:\\d{2}:\\d{2}\\)");
  return std::regex_replace(log, stamp, "(BUILD TIME)");
}

class EmuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ua_emu_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    (void)system(command.c_str());
  }

  // A board with its own card: blank, or a copy of a scenario's image.
  sim_config config(const char *name, const char *scenario = nullptr) {
    sim_config c;
    sim_config_defaults(&c);
    // The fatal exit waits 20 s before the power-off: register accesses of
    // 10 us (a third of a sleep-clock tick, still read twice alike) keep the
    // wait's polls few on both builds.
    c.access_cost_ns = 10000;
    log_paths_.push_back(dir_ + "/" + name + ".log");
    c.log_path = log_paths_.back().c_str();
    emmc_paths_.push_back(dir_ + "/" + name + ".emmc");
    c.emmc_image = emmc_paths_.back().c_str();
    if (scenario) {
      const std::string master = scenario_image(scenario);
      const std::string copy = "cp --sparse=always '" + master + "' '" + emmc_paths_.back() + "'";
      EXPECT_EQ(system(copy.c_str()), 0) << copy;
    }
    return c;
  }

  // Builds a scenario's card once per test with ua_mkimage (its own process:
  // the package writer's hooks must not meet the agent's functions).
  std::string scenario_image(const std::string &name) {
    const std::string image = dir_ + "/scenario_" + name + ".img";
    struct stat st;
    if (stat(image.c_str(), &st) == 0) return image;
    const std::string command = std::string(UA_MKIMAGE) + " --scenario " + name + " --out '" + image +
                                "' --expect '" + dir_ + "/scenario_" + name + ".txt' --key '" + dir_ +
                                "/scenario_" + name + ".der' > /dev/null";
    EXPECT_EQ(system(command.c_str()), 0) << command;
    return image;
  }

  static void boot_host(void *) { ua_main(); }

  run_record host(sim_config c) {
    run_record r;
    EXPECT_EQ(sim_boot(&c, boot_host, nullptr, &r.result), 0);
    r.log = read_file(c.log_path);
    return r;
  }

  run_record emu(sim_config c, const emu_options *options = nullptr, emu_stats *stats = nullptr) {
    emu_options defaults;
    emu_options_defaults(&defaults);
    run_record r;
    std::string error;
    emu_stats local;
    EXPECT_EQ(emu_boot(&c, options ? options : &defaults, &r.result, stats ? stats : &local, &error), 0)
        << error;
    r.log = read_file(c.log_path);
    return r;
  }

  std::string dir_;
  std::deque<std::string> log_paths_, emmc_paths_;
};

// Runs bounded by time (polls until a time-out) poll fewer times on the core,
// whose instructions take time too: their command counts are compared only
// when instructions take no time.
void expect_same_run(const run_record &host, const run_record &emu, bool instructions_take_time,
                     bool time_bound) {
  EXPECT_EQ(without_build_time(emu.log), without_build_time(host.log));
  EXPECT_STREQ(sim_outcome_name(emu.result.outcome), sim_outcome_name(host.result.outcome));
  EXPECT_STREQ(emu.result.reason, host.result.reason);
  EXPECT_EQ(emu.result.imem_magic, host.result.imem_magic);
  EXPECT_EQ(emu.result.imem_reason, host.result.imem_reason);
  EXPECT_EQ(emu.result.watchdog_writes, host.result.watchdog_writes);
  if (!instructions_take_time || !time_bound) {
    EXPECT_EQ(emu.result.emmc_commands, host.result.emmc_commands);
  }
  EXPECT_EQ(emu.result.emmc_sectors_written, host.result.emmc_sectors_written);
  ASSERT_EQ(emu.result.kit_count, host.result.kit_count);
  for (uint32_t i = 0; i < host.result.kit_count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(kit_call_name(emu.result.kit_calls[i].id), kit_call_name(host.result.kit_calls[i].id));
    EXPECT_EQ(emu.result.kit_calls[i].arg0, host.result.kit_calls[i].arg0);
    EXPECT_EQ(emu.result.kit_calls[i].arg1, host.result.kit_calls[i].arg1);
    EXPECT_EQ(emu.result.kit_calls[i].result, host.result.kit_calls[i].result);
  }
  if (!instructions_take_time) {
    // Only the bus accesses take time: they are the same ones.
    EXPECT_EQ(emu.result.time_ns, host.result.time_ns);
  } else if (!time_bound) {
    // The same bus accesses, plus the instructions' own time on the core.
    EXPECT_GE(emu.result.time_ns, host.result.time_ns);
    EXPECT_LT(emu.result.time_ns, host.result.time_ns + host.result.time_ns / 20 + 1000000);
  }
}

// Boards on which the image's run (banner, the update run of fota_main,
// its end) must end as the host build's does. A blank card has no trim area:
// the run takes the fatal exit (code 0x80002e, trim area not opened) and
// powers off. The "finished" scenario's card holds a trim area with a run
// that is over: the agent finishes again and restarts.
struct board_case {
  const char *name;
  const char *scenario;  // card image made by ua_mkimage, or null for a blank card
  void (*set_up)(sim_config *c);
  int outcome;
  const char *log_line;  // a line the run must log
  // The run polls until a time-out, or its end is a long wait (the fatal
  // exit's 20 s), whose last poll falls elsewhere when instructions take time.
  bool time_bound;
};

const board_case board_cases[] = {
    {"blank_card", nullptr, [](sim_config *) {}, SIM_POWER_OFF, "Fatal error code:0x0080002e\r\n", true},
    {"finished_run", "finished", [](sim_config *) {}, SIM_RESTART, "Image Update Agent done, Rebooting...\r\n",
     false},
    {"pmic_fails", "finished", [](sim_config *c) { c->pm_device_init_result = 3; }, SIM_RESTART,
     "ERROR [31]  pm_device_init error 3 \r\n", false},
    {"emmc_command_timeout", "finished", [](sim_config *c) { c->emmc.command_timeout_at = 1; }, SIM_RESTART,
     "Image Update Agent done, Rebooting...\r\n", false},
    {"emmc_never_ready", "finished", [](sim_config *c) { c->emmc.never_ready = true; }, SIM_POWER_OFF,
     "flash_init_emmc() failed.\r\n", true},
    {"emmc_old_csd", "finished", [](sim_config *c) { c->emmc.spec_version = 3; }, SIM_POWER_OFF,
     "flash_init_emmc() failed.\r\n", true},
    {"byte_addressed_card", "finished", [](sim_config *c) {
       c->emmc.byte_addressing = true;
       c->emmc.capacity_blocks = 2u << 20;
     }, SIM_RESTART, "Image Update Agent done, Rebooting...\r\n", false},
    {"budget_runs_out", nullptr, [](sim_config *c) { c->time_budget_ns = 200000000ull; }, SIM_HUNG,
     "Using KV version", true},
};

TEST_F(EmuTest, RunsEndAsOnTheHostBuild) {
  REQUIRE_IMAGE();
  for (const board_case &bc : board_cases) {
    SCOPED_TRACE(bc.name);
    // Each run gets its own copy of the card: runs write to it.
    sim_config h = config((std::string("host_") + bc.name).c_str(), bc.scenario);
    bc.set_up(&h);
    sim_config e = config((std::string("emu_") + bc.name).c_str(), bc.scenario);
    bc.set_up(&e);
    sim_config e0 = config((std::string("emu_untimed_") + bc.name).c_str(), bc.scenario);
    bc.set_up(&e0);
    run_record host_run = host(h);
    run_record emu_run = emu(e);
    emu_options untimed;
    emu_options_defaults(&untimed);
    untimed.instruction_ps = 0;
    run_record emu_untimed_run = emu(e0, &untimed);
    EXPECT_EQ(host_run.result.outcome, bc.outcome) << host_run.result.reason << "\n" << host_run.log;
    EXPECT_NE(emu_run.log.find(bc.log_line), std::string::npos) << emu_run.log;
    {
      SCOPED_TRACE("instructions take no time");
      expect_same_run(host_run, emu_untimed_run, false, bc.time_bound);
    }
    if (bc.outcome == SIM_HUNG) {
      // With instruction time the budget runs out elsewhere in the run.
      EXPECT_EQ(emu_run.result.outcome, SIM_HUNG) << emu_run.result.reason;
      continue;
    }
    SCOPED_TRACE("instructions take time");
    expect_same_run(host_run, emu_run, true, bc.time_bound);
  }
}

TEST_F(EmuTest, FinishedRunLeavesRestartWords) {
  REQUIRE_IMAGE();
  run_record r = emu(config("words", "finished"));
  EXPECT_EQ(r.result.outcome, SIM_RESTART) << r.result.reason;
  EXPECT_EQ(r.result.imem_magic, RESTART_MAGIC);
  EXPECT_EQ(r.result.imem_reason, RESTART_REASON_NORMAL);
  EXPECT_NE(r.log.find(".\r\n.\r\n"), std::string::npos);
  EXPECT_NE(r.log.find("Info  [24]  Using KV version 6,2,29,22\r\n"), std::string::npos);
}

TEST_F(EmuTest, BlankCardEndsInTheFatalExit) {
  // No trim area: the fatal exit cannot record anything, shows the error
  // screen and powers off without restart words.
  REQUIRE_IMAGE();
  run_record r = emu(config("blank", nullptr));
  EXPECT_EQ(r.result.outcome, SIM_POWER_OFF) << r.result.reason;
  EXPECT_EQ(r.result.imem_magic, 0u);
  EXPECT_NE(r.log.find("vorrel open error\r\n"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("Update Agent done, got fatal error!\r\n"), std::string::npos) << r.log;
}

TEST_F(EmuTest, StartCodeSetsUpTheProcessorBeforeMain) {
  REQUIRE_IMAGE();
  emu_stats stats;
  run_record r = emu(config("start"), nullptr, &stats);
  ASSERT_TRUE(stats.reached_main);
  EXPECT_EQ(stats.main_cpsr & 0xFFu, 0xD3u);  // supervisor, IRQ and FIQ masked, ARM state
  EXPECT_EQ(stats.main_sp, STACK_TOP);
  EXPECT_EQ(stats.main_sctlr & 0x0005307Fu, 0x0005207Au | 0x100Du);  // MMU, caches, write buffer, high vectors
  EXPECT_EQ(stats.main_ttbr0 & ~0x3FFFu, MMU_TABLE_ADDRESS);
  EXPECT_EQ(stats.main_dacr, 0xFFFFFFFFu);
  EXPECT_EQ(stats.main_bss_nonzero_words, 0u) << "zero-initialised data not cleared by the start code";
  EXPECT_EQ(stats.exceptions, 0u);

  // The boot chain's vector words point at the image's entry and handlers.
  const uint8_t *words = emu_guest_memory(BOOT_VECTOR_RESET, 0x14);
  ASSERT_NE(words, nullptr);
  auto word = [&](uint32_t address) {
    uint32_t v;
    memcpy(&v, words + (address - BOOT_VECTOR_RESET), 4);
    return v;
  };
  EXPECT_EQ(word(BOOT_VECTOR_RESET), IMAGE_LOAD_ADDRESS);
  EXPECT_EQ(word(BOOT_VECTOR_UNDEFINED), emu_image_symbol("exception_undefined_instruction"));
  EXPECT_EQ(word(0x108), 0u);
  EXPECT_EQ(word(BOOT_VECTOR_PREFETCH_ABORT), emu_image_symbol("exception_prefetch_abort"));
  EXPECT_EQ(word(BOOT_VECTOR_DATA_ABORT), emu_image_symbol("exception_data_abort"));

  // The translation table the image built equals the host's.
  const uint8_t *table = emu_guest_memory(MMU_TABLE_ADDRESS, MMU_TABLE_ENTRIES * 4);
  ASSERT_NE(table, nullptr);
  static uint32_t expected[MMU_TABLE_ENTRIES];
  mmu_build_table(expected);
  EXPECT_EQ(memcmp(table, expected, sizeof expected), 0);
}

struct exception_case {
  const char *name;
  void (*patch)(emu_options *options, const char *function);
  const char *function;
  uint32_t vector;
  const char *line;
};

const exception_case exception_cases[] = {
    {"undefined_in_fota_main", emu_patch_undefined, "fota_main", 0x04,
     "WARN  [7]   !!EXCEPTION!! : Undefined Instruction.\r\n"},
    {"undefined_in_flash_init", emu_patch_undefined, "flash_init_emmc", 0x04,
     "WARN  [7]   !!EXCEPTION!! : Undefined Instruction.\r\n"},
    {"bad_load_in_fota_main", emu_patch_bad_load, "fota_main", 0x10,
     "WARN  [17]  !!EXCEPTION!! : Data Abort.\r\n"},
};

TEST_F(EmuTest, ExceptionsRunTheImagesHandlersAndHalt) {
  REQUIRE_IMAGE();
  for (const exception_case &ec : exception_cases) {
    SCOPED_TRACE(ec.name);
    emu_options options;
    emu_options_defaults(&options);
    ec.patch(&options, ec.function);
    emu_stats stats;
    run_record r = emu(config(ec.name), &options, &stats);
    EXPECT_EQ(r.result.outcome, SIM_HALT) << r.result.reason;
    EXPECT_NE(strstr(r.result.reason, "spins forever"), nullptr) << r.result.reason;
    EXPECT_EQ(stats.exceptions, 1u);
    EXPECT_EQ(stats.last_exception, ec.vector);
    // The handler's line is the last one: nothing runs after it.
    ASSERT_GE(r.log.size(), strlen(ec.line));
    EXPECT_EQ(r.log.substr(r.log.size() - strlen(ec.line)), ec.line) << r.log;
    EXPECT_EQ(r.result.imem_magic, 0u);
    EXPECT_EQ(r.result.watchdog_writes, 0u);
  }
}

// The core is set up once per image and every boot runs its own copy of it:
// nothing of one boot (translated code of a patched function, registers,
// memory, heap use) reaches the next, and a change of image sets the core up
// anew. The same board then gives the same run, to the instruction.
TEST_F(EmuTest, EveryBootStartsFromTheSameCore) {
  REQUIRE_IMAGE();
  struct observed {
    run_record run;
    emu_stats stats;
  };
  auto boot = [&](const char *name, const emu_options *options) {
    observed o;
    o.run = emu(config(name, "finished"), options, &o.stats);
    return o;
  };
  emu_options plain;
  emu_options_defaults(&plain);
  emu_options patched = plain;
  emu_patch_undefined(&patched, "fota_main");
  emu_options missing = plain;
  missing.image_path = "/nonexistent/update_agent.elf";

  const observed first = boot("first", &plain);
  ASSERT_EQ(first.run.result.outcome, SIM_RESTART) << first.run.result.reason;
  const observed exception = boot("patched", &patched);
  EXPECT_EQ(exception.run.result.outcome, SIM_HALT) << exception.run.result.reason;
  EXPECT_EQ(exception.stats.exceptions, 1u);
  const observed again = boot("again", &plain);
  {
    sim_config c = config("missing");
    sim_result result;
    std::string error;
    EXPECT_EQ(emu_boot(&c, &missing, &result, nullptr, &error), -1);
  }
  const observed reloaded = boot("reloaded", &plain);
  for (const observed *later : {&again, &reloaded}) {
    SCOPED_TRACE(later == &again ? "after a patched boot" : "after a change of image");
    EXPECT_EQ(later->run.log, first.run.log);
    EXPECT_EQ(later->run.result.outcome, first.run.result.outcome);
    EXPECT_EQ(later->run.result.time_ns, first.run.result.time_ns);
    EXPECT_EQ(later->run.result.emmc_commands, first.run.result.emmc_commands);
    EXPECT_EQ(later->run.result.kit_count, first.run.result.kit_count);
    EXPECT_EQ(later->stats.instructions, first.stats.instructions);
    EXPECT_EQ(later->stats.exceptions, 0u);
    EXPECT_EQ(later->stats.main_bss_nonzero_words, 0u);
  }
}

TEST_F(EmuTest, MissingImageIsReported) {
  emu_options options;
  emu_options_defaults(&options);
  options.image_path = "/nonexistent/update_agent.elf";
  sim_config c = config("missing");
  sim_result result;
  std::string error;
  EXPECT_EQ(emu_boot(&c, &options, &result, nullptr, &error), -1);
  EXPECT_NE(error.find("/nonexistent/update_agent.elf"), std::string::npos) << error;
}

}  // namespace
