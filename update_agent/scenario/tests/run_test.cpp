// Whole runs of the simulated phone: the boot chain's rule, the screen
// rules, and the golden end state of every scenario.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "run_test_support.h"
#include "ta_unit_table.h"

namespace {

using namespace scenario_test;

TEST(ScenarioBootChain, StopsAfterTheRestartOnceTheRunIsOver) {
  TempDir dir;
  RunOptions options;
  ASSERT_TRUE(make_image("finished", dir, &options));
  RunReport report;
  ASSERT_TRUE(scenario::run_boots(options, &report));
  ASSERT_EQ(report.boots.size(), 1u) << describe(report);
  EXPECT_TRUE(report.settled);
  EXPECT_EQ(report.boots[0].outcome, SIM_RESTART);
  EXPECT_EQ(report.boots[0].imem_magic, scenario::kRunningAgentMagic);
  EXPECT_EQ(report.boots[0].imem_reason, scenario::kRestartReasonNormal);
  EXPECT_TRUE(report.boots[0].status_read);
  EXPECT_EQ(report.boots[0].fota_status, 0xFF000000u);
}

TEST(ScenarioBootChain, PmicNotReadyRestartsThroughTheWatchdog) {
  TempDir dir;
  RunOptions options;
  ASSERT_TRUE(make_image("pmic_not_ready", dir, &options));
  RunReport report;
  ASSERT_TRUE(scenario::run_boots(options, &report));
  ASSERT_EQ(report.boots.size(), 1u) << describe(report);
  EXPECT_TRUE(report.settled);
  EXPECT_EQ(report.boots[0].outcome, SIM_RESTART);
  EXPECT_NE(report.boots[0].reason.find("watchdog"), std::string::npos) << report.boots[0].reason;
  EXPECT_EQ(report.boots[0].imem_magic, scenario::kRunningAgentMagic);
}

TEST(ScenarioBootChain, BootsAgainAfterAPowerCutAndChecksTheEnd) {
  // A cut planned past the last write of the boot does not fire: the boot
  // runs to its end, and the report carries the planned cut.
  TempDir dir;
  RunOptions options;
  ASSERT_TRUE(make_image("finished", dir, &options));
  options.cut_sectors = {0xFFFFFFF0u};
  RunReport report;
  ASSERT_TRUE(scenario::run_boots(options, &report));
  ASSERT_FALSE(report.boots.empty());
  EXPECT_TRUE(report.boots[0].cut_planned);
  EXPECT_NE(report.boots[0].outcome, SIM_POWER_CUT);
  EXPECT_TRUE(report.settled) << describe(report);
}

TEST(ScenarioBootChain, EndChecksReportEveryDifference) {
  TempDir dir;
  RunOptions options;
  ASSERT_TRUE(make_image("finished", dir, &options));
  RunReport report;
  ASSERT_TRUE(scenario::run_boots(options, &report));
  options.spec.expected.outcome = "power_off";
  options.spec.expected.fota_status = 0x12345600;
  options.spec.expected.unit_2403 = 1;
  options.spec.expected.partition_sha256["amss"] = std::string(64, '0');
  scenario::check_end_state(options, &report);
  std::string all;
  for (const std::string &f : report.failures) all += f + "\n";
  EXPECT_NE(all.find("last boot ended restart, expected power_off"), std::string::npos) << all;
  EXPECT_NE(all.find("fota status 0xFF000000, expected 0x12345600"), std::string::npos) << all;
  EXPECT_NE(all.find("unit 2403 absent, expected present"), std::string::npos) << all;
  EXPECT_NE(all.find("partition amss has sha256"), std::string::npos) << all;
}

// Runs whose boots change, after the agent's own run, what no run may touch:
// the end check must name it.
struct untouched_case {
  const char *name;
  const char *scenario;
  void (*change)(const std::string &image);
  const char *failure;
};

void write_image_bytes(const std::string &image, uint64_t offset, const std::vector<uint8_t> &bytes) {
  FILE *f = fopen(image.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fseeko(f, (off_t)offset, SEEK_SET), 0);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
}

void change_unit(const std::string &image, uint32_t id, const std::vector<uint8_t> &bytes) {
  ASSERT_TRUE(scenario::write_ta_unit(image, id, bytes)) << id;
}

const untouched_case untouched_cases[] = {
    {"y5_boot_first_sector", "finished",
     [](const std::string &image) { write_image_bytes(image, 512, std::vector<uint8_t>(512, 0)); },
     "partition y5_boot has sha256"},
    {"y5_boot_last_byte", "unknown_state",
     [](const std::string &image) { write_image_bytes(image, 0x800ull * 512 + 511, {0x5A}); },
     "partition y5_boot has sha256"},
    {"sw_version", "finished", [](const std::string &image) { change_unit(image, 2202, {'X', 0}); },
     "unit 2202 holds"},
    {"cdf_version", "version_mismatch", [](const std::string &image) { change_unit(image, 2205, {'Y', 0}); },
     "unit 2205 holds"},
    {"flash_startup_flag", "finished", [](const std::string &image) { change_unit(image, 2227, {1, 0, 0, 0}); },
     "unit 2227 holds"},
    {"fatal_exit_record", "unknown_state",
     [](const std::string &image) { change_unit(image, 2403, std::vector<uint8_t>(12, 0)); }, "unit 2403 holds"},
    {"boot_config_after_a_fatal_exit", "after_fatal",
     [](const std::string &image) { change_unit(image, 2301, {0xAC, 0xBD, 0x02, 0x01, 0x01}); }, "unit 2301 holds"},
    // As an agent that starts writing a unit the unit table lacks.
    {"unit_outside_the_table", "finished", [](const std::string &image) { change_unit(image, 2402, {1, 2, 3, 4}); },
     "unit 2402 (4 bytes) is not in the trim-area unit table"},
};

void (*g_change)(const std::string &image);

int boot_then_change(const sim_config *config, const RunOptions &options, sim_result *result, std::string *error) {
  const int started = scenario::boot_host_build(config, options, result, error);
  if (started == 0) g_change(options.image);
  return started;
}

TEST(ScenarioBootChain, EndCheckCatchesARunThatChangesWhatNoRunWrites) {
  for (const untouched_case &c : untouched_cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RunOptions options;
    ASSERT_TRUE(make_image(c.scenario, dir, &options));
    options.check_screens = false;
    {
      // The same run without the change passes the check.
      RunOptions plain = options;
      plain.image = dir.path + "/plain.img";
      ASSERT_TRUE(scenario::copy_image(options.image, plain.image));
      RunReport report;
      ASSERT_TRUE(scenario::run_boots(plain, &report));
      scenario::check_end_state(plain, &report);
      EXPECT_TRUE(report.ok()) << describe(report);
    }
    g_change = c.change;
    options.boot = boot_then_change;
    RunReport report;
    ASSERT_TRUE(scenario::run_boots(options, &report));
    scenario::check_end_state(options, &report);
    EXPECT_FALSE(report.ok());
    std::string all;
    for (const std::string &f : report.failures) all += f + "\n";
    EXPECT_NE(all.find(c.failure), std::string::npos) << all;
  }
}

// A package of one's own in place of the scenario's: "cache" holds exactly
// its bytes, the expectation names its key, and the run verifies it and ends
// as the scenario's own package does.
TEST(ScenarioOwnPackage, RunsInPlaceOfTheScenariosPackage) {
  TempDir dir;
  const std::string pkg = dir.path + "/own.pkg", key = dir.path + "/own.der";
  const std::string pkggen = std::string(UA_PKGGEN) + " --out " + pkg + " --key-out " + key +
                             " --external 0 --sw SW-1.0 --variant VAR --revision R1";
  ASSERT_EQ(system(pkggen.c_str()), 0) << pkggen;
  const std::string image = dir.path + "/own.img", expect = dir.path + "/own.txt";
  const std::string mkimage = std::string(UA_MKIMAGE) + " --scenario external_only --out " + image + " --expect " +
                              expect + " --package " + pkg + " --package-key " + key + " > /dev/null";
  ASSERT_EQ(system(mkimage.c_str()), 0) << mkimage;
  RunOptions options;
  options.image = image;
  std::string error;
  ASSERT_TRUE(scenario::read_run_spec(expect, &options.spec, &error)) << error;
  EXPECT_EQ(options.spec.key_path, key);
  const scenario::Partition *cache = nullptr;
  for (const scenario::Partition &p : options.spec.partitions)
    if (p.name == "cache") cache = &p;
  ASSERT_NE(cache, nullptr);
  FILE *f = fopen(pkg.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> package(1 << 20);
  package.resize(fread(package.data(), 1, package.size(), f));
  fclose(f);
  std::vector<uint8_t> in_cache(package.size() + 512);
  f = fopen(image.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fseeko(f, (off_t)cache->first * 512, SEEK_SET), 0);
  in_cache.resize(fread(in_cache.data(), 1, in_cache.size(), f));
  fclose(f);
  ASSERT_EQ(in_cache.size(), package.size() + 512);
  EXPECT_TRUE(std::equal(package.begin(), package.end(), in_cache.begin()));
  EXPECT_EQ(std::vector<uint8_t>(in_cache.begin() + package.size(), in_cache.end()), std::vector<uint8_t>(512, 0))
      << "the scenario's package left behind";
  RunReport report;
  ASSERT_TRUE(scenario::run_boots(options, &report));
  scenario::check_end_state(options, &report);
  EXPECT_TRUE(report.ok()) << describe(report);
}

TEST(ScenarioBootChain, SparseCopyKeepsTheContents) {
  TempDir dir;
  RunOptions options;
  ASSERT_TRUE(make_image("no_package", dir, &options));
  const std::string copy = dir.path + "/copy.img";
  ASSERT_TRUE(scenario::copy_image(options.image, copy));
  for (const scenario::Partition &p : options.spec.partitions)
    EXPECT_EQ(scenario::partition_sha256(copy, p.first, p.count),
              scenario::partition_sha256(options.image, p.first, p.count))
        << p.name;
  std::map<uint32_t, std::vector<uint8_t>> a, b;
  ASSERT_TRUE(scenario::read_ta_units(options.image, &a));
  ASSERT_TRUE(scenario::read_ta_units(copy, &b));
  EXPECT_EQ(a, b);
}

// The report holds exactly this failure, or none for null.
void expect_only_failure(const RunReport &report, const char *failure) {
  if (!failure) {
    EXPECT_TRUE(report.failures.empty()) << describe(report);
  } else {
    ASSERT_EQ(report.failures.size(), 1u) << describe(report);
    EXPECT_EQ(report.failures[0], failure);
  }
}

// The screen rules on recorded boots: the first picture of a boot that starts
// in progress, the bar within a boot, the run's last picture.
TEST(ScenarioScreens, RulesCatchAWrongStartABarGoingBackAndTheLastPicture) {
  struct Case {
    const char *name;
    uint32_t start_status;
    std::vector<std::string> screens;
    std::vector<int> bar;
    const char *last_screen;
    const char *failure;  // null: none
  };
  const Case cases[] = {
      {"good run", 0xFFFFFCF0u, {"black", "early", "progress", "progress", "finished"}, {-1, -1, 10, 40, 246},
       "finished", nullptr},
      {"starts with the bar", 0xFFFFFCF0u, {"black", "progress", "finished"}, {-1, 10, 246}, "finished",
       "boot 1: the first picture shows progress, not the early screen"},
      {"error before the package is fine", 0xFFFFFCF0u, {"black", "error"}, {-1, -1}, "error", nullptr},
      {"a run that is over needs no early screen", 0xFF000000u, {"finished"}, {246}, "finished", nullptr},
      {"bar goes back", 0xFFFFFCF0u, {"early", "progress", "progress"}, {-1, 50, 49}, "progress",
       "boot 1: the bar goes back from 50 to 49 pieces at frame 2"},
      {"wrong last picture", 0xFFFFFCF0u, {"early", "progress"}, {-1, 50}, "finished",
       "the last screen is progress, expected finished"},
      {"no frame at all", 0xFF000000u, {}, {}, "none", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.spec.expected.last_screen = c.last_screen;
    RunReport report;
    scenario::BootRecord boot;
    boot.start_status_read = true;
    boot.start_status = c.start_status;
    boot.screens = c.screens;
    boot.bar_fill = c.bar;
    report.boots.push_back(boot);
    scenario::check_screens(options, &report);
    expect_only_failure(report, c.failure);
  }
}

// A boot that starts finished draws nothing: after a cut between the
// finished status and the finish stage's picture, the finished state the cut
// boot reached stands for the picture; without the cut, or when the next
// boot starts with the result written, the bar short of full stays wrong.
TEST(ScenarioScreens, ABootCutBeforeTheFinishedPictureStillEndsFinished) {
  struct Case {
    const char *name;
    int first_outcome;
    uint32_t second_start;
    std::vector<std::string> second_screens;
    const char *failure;  // null: none
  };
  const Case cases[] = {
      {"cut after the finished status", SIM_POWER_CUT, 0xFF0000F0u, {}, nullptr},
      {"cut, the fota number flipped", SIM_POWER_CUT, 0xFF0000F1u, {}, nullptr},
      {"no cut before the second boot", SIM_RESTART, 0xFF0000F0u, {}, "the last screen is progress, expected finished"},
      {"the result was written before the cut", SIM_POWER_CUT, 0xFF000000u, {},
       "the last screen is progress, expected finished"},
      {"the cut boot had not reached finished", SIM_POWER_CUT, 0xFF8000F0u, {},
       "the last screen is progress, expected finished"},
      {"the second boot draws its own progress", SIM_POWER_CUT, 0xFF0000F0u, {"progress"},
       "the last screen is progress, expected finished"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.spec.expected.last_screen = "finished";
    RunReport report;
    scenario::BootRecord cut;
    cut.start_status_read = true;
    cut.start_status = 0xFFFFFCF0u;
    cut.outcome = c.first_outcome;
    cut.screens = {"black", "early", "progress", "progress"};
    cut.bar_fill = {-1, -1, 10, 200};
    scenario::BootRecord resumed;
    resumed.start_status_read = true;
    resumed.start_status = c.second_start;
    resumed.outcome = SIM_RESTART;
    resumed.screens = c.second_screens;
    resumed.bar_fill.assign(c.second_screens.size(), 230);
    report.boots = {cut, resumed};
    scenario::check_screens(options, &report);
    expect_only_failure(report, c.failure);
  }
}

// The same on whole runs of the sample, cut within the status write that
// records the run finished (the trim area holds the new status before that
// write is over) and after it: every run passes every end check, and some
// leave a second boot that starts finished and draws nothing.
TEST(ScenarioScreens, TheSampleCutAroundItsFinishedStatusPasses) {
  if (const char *why = skip_reason("sample")) GTEST_SKIP() << why;
  TempDir dir;
  RunOptions base;
  ASSERT_TRUE(make_image("sample", dir, &base));
  RunOptions ref = base;
  ref.image = dir.path + "/ref.img";
  ASSERT_TRUE(scenario::copy_image(base.image, ref.image));
  RunReport ref_report;
  ASSERT_TRUE(scenario::run_boots(ref, &ref_report));
  ASSERT_EQ(ref_report.boots.size(), 1u) << describe(ref_report);
  const scenario::BootRecord &boot = ref_report.boots[0];
  ASSERT_EQ(boot.stages.size(), boot.stage_sectors.size());
  std::pair<uint32_t, uint32_t> write = {0, 0};
  for (size_t i = 0; i < boot.stages.size(); ++i)
    if (boot.stages[i] == (scenario::kFinishedState | 0xF1u)) write = boot.stage_sectors[i];
  ASSERT_LT(write.first, write.second) << "no finished status recorded";
  ASSERT_LT(write.second, boot.sectors_written);
  const uint32_t span = write.second - write.first;
  size_t silent_finishes = 0;
  for (uint32_t at : {write.first + span / 4, write.first + span / 2, write.first + 3 * span / 4, write.second}) {
    RunOptions cut = base;
    cut.image = dir.path + "/cut.img";
    ASSERT_TRUE(scenario::copy_image(base.image, cut.image));
    cut.cut_sectors = {at};
    RunReport report;
    ASSERT_TRUE(scenario::run_boots(cut, &report));
    scenario::check_end_state(cut, &report);
    EXPECT_TRUE(report.ok()) << "cut at sector " << at << "\n" << describe(report);
    ASSERT_EQ(report.boots.size(), 2u) << describe(report);
    EXPECT_EQ(report.boots[0].outcome, SIM_POWER_CUT);
    if ((report.boots[1].start_status & 0xFFFFFF00u) == scenario::kFinishedState && report.boots[1].screens.empty())
      ++silent_finishes;
  }
  EXPECT_GT(silent_finishes, 0u) << "no cut left a boot that starts finished";
}

// The frame reader behind the rules, on the screens the agent's own drawing
// code makes is covered by the display tests; here a black frame and a frame
// of noise.
TEST(ScenarioScreens, BlackAndUnknownFrames) {
  std::vector<uint16_t> frame(320 * 480, 0);
  int fill = 0;
  std::string problem;
  EXPECT_EQ(scenario::screen_name(frame.data(), &fill, &problem), "black");
  EXPECT_EQ(fill, -1);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = (uint16_t)(i * 2654435761u >> 7);
  problem.clear();
  EXPECT_EQ(scenario::screen_name(frame.data(), &fill, &problem), "unknown");
  EXPECT_FALSE(problem.empty());
}

#ifdef UA_SCENARIO_FOTA_DOUBLE
// With the stand-in update run the status never leaves "in progress": the
// boot chain keeps starting the agent until the boot limit.
TEST(ScenarioBootChain, BootsAgainWhileTheUpdateIsInProgress) {
  TempDir dir;
  RunOptions options;
  ASSERT_TRUE(make_image("no_package", dir, &options));
  RunReport report;
  ASSERT_TRUE(scenario::run_boots(options, &report));
  EXPECT_EQ(report.boots.size(), 3u);
  EXPECT_FALSE(report.settled);
  ASSERT_FALSE(report.failures.empty());
  EXPECT_EQ(report.failures.back(), "the run did not settle within 3 boots");
}
#endif

// Every unit the unit table marks as written by the agent is changed by the
// run of some built-in scenario: the expectation leaves such units out, so a
// row marked written that the agent never writes would go unchecked.
TEST(ScenarioUnitTable, EveryUnitMarkedWrittenIsChangedByARun) {
#ifdef UA_SCENARIO_FOTA_DOUBLE
  GTEST_SKIP() << "the agent is linked with the stand-in update run";
#endif
  std::map<uint32_t, const char *> unchanged;
  for (size_t i = 0; i < scenario::kTaUnitCount; i++)
    if (scenario::kTaUnits[i].agent_writes) unchanged[scenario::kTaUnits[i].id] = scenario::kTaUnits[i].holds;
  std::string ran;
  for (const std::string &name : scenario_names()) {
    if (unchanged.empty()) break;
    if (skip_reason(name)) continue;
    SCOPED_TRACE(name);
    TempDir dir;
    RunOptions options;
    ASSERT_TRUE(make_image(name, dir, &options));
    options.check_screens = false;
    std::map<uint32_t, std::vector<uint8_t>> before, after;
    ASSERT_TRUE(scenario::read_ta_units(options.image, &before));
    RunReport report;
    ASSERT_TRUE(scenario::run_boots(options, &report));
    ASSERT_TRUE(scenario::read_ta_units(options.image, &after));
    ran += " " + name;
    for (auto it = unchanged.begin(); it != unchanged.end();) {
      const auto was = before.find(it->first), is = after.find(it->first);
      const bool changed = is != after.end() && (was == before.end() || was->second != is->second);
      it = changed ? unchanged.erase(it) : std::next(it);
    }
  }
  for (const auto &u : unchanged)
    ADD_FAILURE() << "unit " << u.first << " (" << u.second
                  << ") is marked written by the agent, but no run changed it:" << ran;
}

// --- golden runs ----------------------------------------------------------

class ScenarioGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioGolden, EndsInTheExpectedState) {
  if (const char *why = skip_reason(GetParam())) GTEST_SKIP() << why;
  TempDir dir;
  RunOptions options;
  ASSERT_TRUE(make_image(GetParam(), dir, &options));
  options.frames_dir = dir.path + "/frames";
  RunReport report;
  ASSERT_TRUE(scenario::run_boots(options, &report));
  scenario::check_end_state(options, &report);
  EXPECT_TRUE(report.ok()) << describe(report);
}

INSTANTIATE_TEST_SUITE_P(All, ScenarioGolden, ::testing::ValuesIn(scenario_names()));

}  // namespace
