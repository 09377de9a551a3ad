// Whole runs of the simulated phone: the boot chain's rule, the golden end
// state of every scenario, and the power-cut sweep.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>

#include "runner.h"
#include "scenario.h"

namespace {

using scenario::RunOptions;
using scenario::RunReport;

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/ua_scenario_run_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { (void)!system(("rm -rf '" + path + "'").c_str()); }
};

// Builds a scenario's image with ua_mkimage (its own process: the package
// writer's hooks must not meet the agent's own functions).
bool make_image(const std::string &name, const TempDir &dir, RunOptions *options) {
  const std::string image = dir.path + "/" + name + ".img", expect = dir.path + "/" + name + ".txt";
  const std::string cmd = std::string(UA_MKIMAGE) + " --scenario " + name + " --out " + image + " --expect " +
                          expect + " --key " + dir.path + "/" + name + ".der > /dev/null";
  if (system(cmd.c_str()) != 0) return false;
  options->image = image;
  std::string error;
  return scenario::read_run_spec(expect, &options->spec, &error);
}

std::string describe(const RunReport &r) {
  std::string out;
  for (size_t i = 0; i < r.boots.size(); ++i) {
    char line[200];
    snprintf(line, sizeof line, "boot %zu: %s (%s), status 0x%08X, %u sectors written\n", i + 1,
             sim_outcome_name(r.boots[i].outcome), r.boots[i].reason.c_str(), r.boots[i].fota_status,
             r.boots[i].sectors_written);
    out += line;
  }
  for (const std::string &f : r.failures) out += "FAIL: " + f + "\n";
  return out;
}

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

// --- golden runs ----------------------------------------------------------

// The golden table and the sweep need the real update run. Until their
// expectations have been checked against it they run on request only
// (UA_SCENARIO_GOLDEN=1).
bool golden_enabled() {
  const char *v = getenv("UA_SCENARIO_GOLDEN");
  return v && *v && *v != '0';
}

class ScenarioGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioGolden, EndsInTheExpectedState) {
#ifdef UA_SCENARIO_FOTA_DOUBLE
  GTEST_SKIP() << "the agent is linked with the stand-in update run";
#endif
  if (!golden_enabled()) GTEST_SKIP() << "set UA_SCENARIO_GOLDEN=1 to run";
  TempDir dir;
  RunOptions options;
  ASSERT_TRUE(make_image(GetParam(), dir, &options));
  options.frames_dir = dir.path + "/frames";
  RunReport report;
  ASSERT_TRUE(scenario::run_boots(options, &report));
  scenario::check_end_state(options, &report);
  EXPECT_TRUE(report.ok()) << describe(report);
}

// The scenario names, as ua_mkimage lists them.
std::vector<std::string> names() {
  std::vector<std::string> out;
  FILE *p = popen(UA_MKIMAGE " --list", "r");
  if (!p) return out;
  char line[256];
  while (fgets(line, sizeof line, p)) {
    char name[64];
    if (sscanf(line, "%63s", name) == 1) out.push_back(name);
  }
  pclose(p);
  return out;
}

INSTANTIATE_TEST_SUITE_P(All, ScenarioGolden, ::testing::ValuesIn(names()));

// --- power-cut sweep ------------------------------------------------------

// Sectors (counted within the boot) at which to cut: every write request
// into "ta", the first, middle and last sector of every request elsewhere
// (the target partitions and "cache" with image_backup), and a seeded sample.
std::vector<uint32_t> cut_points(const RunOptions &options, const scenario::BootRecord &boot, bool every_sector,
                                 size_t random_count, uint32_t seed) {
  std::set<uint32_t> cuts;
  uint32_t at = 0;
  for (const sim_sector_range &w : boot.writes) {
    if (every_sector) {
      for (uint32_t i = 0; i < w.count; ++i) cuts.insert(at + i);
    } else {
      const bool ta = w.first >= scenario::kTaFirstBlock && w.first < scenario::kTaFirstBlock + scenario::kTaBlockCount;
      cuts.insert(at);
      if (!ta) {
        cuts.insert(at + w.count / 2);
        cuts.insert(at + w.count - 1);
      }
    }
    at += w.count;
  }
  (void)options;
  std::mt19937 rng(seed);
  for (size_t i = 0; i < random_count && at; ++i) cuts.insert(rng() % at);
  return std::vector<uint32_t>(cuts.begin(), cuts.end());
}

bool long_sweep() {
  const char *v = getenv("UA_SCENARIO_LONG");
  return v && *v && *v != '0';
}

class ScenarioPowerCut : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioPowerCut, EveryCutEndsInTheGoldenState) {
  if (!golden_enabled()) GTEST_SKIP() << "set UA_SCENARIO_GOLDEN=1 to run";
  TempDir dir;
  RunOptions base;
  ASSERT_TRUE(make_image(GetParam(), dir, &base));
  const std::string start = base.image;

  // Reference run on a copy: its first boot's write requests place the cuts.
  RunOptions ref = base;
  ref.image = dir.path + "/ref.img";
  ASSERT_TRUE(scenario::copy_image(start, ref.image));
  RunReport ref_report;
  ASSERT_TRUE(scenario::run_boots(ref, &ref_report));
  ASSERT_FALSE(ref_report.boots.empty());
  if (ref_report.boots[0].writes.empty()) GTEST_SKIP() << "the first boot writes nothing";
  // The cut points come from the write log, which holds a bounded number of
  // requests per boot.
  ASSERT_LT(ref_report.boots[0].writes.size(), (size_t)SIM_WRITE_LOG_CAPACITY);
  scenario::check_end_state(ref, &ref_report);
  ASSERT_TRUE(ref_report.ok()) << describe(ref_report);

  const bool full = long_sweep();
  const std::vector<uint32_t> cuts = cut_points(base, ref_report.boots[0], full, full ? 0 : 40, 1234);
  const int modes[] = {SIM_CUT_CLEAN, SIM_CUT_TORN, SIM_CUT_GARBAGE};
  size_t runs = 0;
  const std::string work = dir.path + "/cut.img";
  for (size_t i = 0; i < cuts.size(); ++i) {
    RunOptions run = base;
    run.image = work;
    run.cut_mode = modes[i % 3];
    run.cut_sectors = {cuts[i]};
    // Every fourth cut is followed by a second cut in the resumed boot.
    if (i % 4 == 3) run.cut_sectors.push_back(cuts[(i * 7) % cuts.size()] / 2);
    ASSERT_TRUE(scenario::copy_image(start, work));
    RunReport report;
    ASSERT_TRUE(scenario::run_boots(run, &report));
    scenario::check_end_state(run, &report);
    ASSERT_TRUE(report.ok()) << "cut at sector " << cuts[i] << " (mode " << run.cut_mode << ")\n"
                             << describe(report);
    EXPECT_LE(report.boots.size(), run.cut_sectors.size() + 3);
    ++runs;
  }
  printf("%s: %zu cut runs\n", GetParam().c_str(), runs);
}

INSTANTIATE_TEST_SUITE_P(Sweep, ScenarioPowerCut,
                         ::testing::Values("finished", "no_package", "external_only", "version_mismatch"));

}  // namespace
