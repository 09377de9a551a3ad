// The golden scenarios on the emulated core: the arm build's image boots the
// same phone as the host build of the agent, and both runs must end in the
// golden state with the same partitions, the same trim-area units and the
// same screens. Skips when the image is not built.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <map>

#include "board/emu/emu_core.h"
#include "run_test_support.h"

namespace {

using namespace scenario_test;

int boot_on_core(const sim_config *config, const RunOptions &options, sim_result *result, std::string *error) {
  emu_options emu;
  emu_options_defaults(&emu);
  emu.tcb_key_path = options.spec.key_path.empty() ? nullptr : options.spec.key_path.c_str();
  return emu_boot(config, &emu, result, nullptr, error);
}

bool image_present() {
  struct stat st;
  return stat(emu_image_path(), &st) == 0;
}

std::string screens_of(const RunReport &r) {
  std::string out;
  for (size_t b = 0; b < r.boots.size(); ++b) {
    out += "boot " + std::to_string(b + 1) + ":";
    for (const std::string &s : r.boots[b].screens) out += " " + s;
    out += "\n";
  }
  return out;
}

class ScenarioOnCore : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioOnCore, EndsAsOnTheHost) {
  if (const char *why = skip_reason(GetParam())) GTEST_SKIP() << why;
#ifdef UA_SCENARIO_EMU_ALL
  const char *all = getenv("UA_SCENARIO_EMU_ALL");
  if (!all || !*all || *all == '0') GTEST_SKIP() << "set UA_SCENARIO_EMU_ALL=1 to run every scenario on the core";
#endif
  if (!image_present())
    GTEST_SKIP() << "no update agent image at " << emu_image_path() << ": build the arm preset first";
  if (GetParam() == "sample" && engine_double_linked())
    GTEST_SKIP() << "the agent runs the scripted KV_Install double: the sample's deltas need the engine";
  TempDir dir;
  RunOptions host;
  ASSERT_TRUE(make_image(GetParam(), dir, &host));
  const std::string start = host.image;
  // Register accesses of 10 us: the runs' waits on the sleep clock poll a
  // tenth as often, which the core pays for most.
  host.access_cost_ns = 10000;
  RunOptions core = host;
  host.image = dir.path + "/host.img";
  core.image = dir.path + "/core.img";
  ASSERT_TRUE(scenario::copy_image(start, host.image));
  ASSERT_TRUE(scenario::copy_image(start, core.image));
  core.boot = boot_on_core;

  RunReport host_report, core_report;
  ASSERT_TRUE(scenario::run_boots(host, &host_report));
  scenario::check_end_state(host, &host_report);
  EXPECT_TRUE(host_report.ok()) << "host:\n" << describe(host_report);
  ASSERT_TRUE(scenario::run_boots(core, &core_report)) << describe(core_report);
  scenario::check_end_state(core, &core_report);
  EXPECT_TRUE(core_report.ok()) << "core:\n" << describe(core_report);

  // Beyond the golden state: the same boots, every unit and every
  // partition (including "cache") alike, and the same screens.
  ASSERT_EQ(core_report.boots.size(), host_report.boots.size()) << describe(host_report) << describe(core_report);
  for (size_t b = 0; b < host_report.boots.size(); ++b) {
    EXPECT_EQ(core_report.boots[b].outcome, host_report.boots[b].outcome) << "boot " << b + 1;
    EXPECT_EQ(core_report.boots[b].imem_reason, host_report.boots[b].imem_reason) << "boot " << b + 1;
  }
  std::map<uint32_t, std::vector<uint8_t>> host_units, core_units;
  ASSERT_TRUE(scenario::read_ta_units(host.image, &host_units));
  ASSERT_TRUE(scenario::read_ta_units(core.image, &core_units));
  EXPECT_EQ(core_units, host_units);
  for (const scenario::Partition &p : host.spec.partitions)
    EXPECT_EQ(scenario::partition_sha256(core.image, p.first, p.count),
              scenario::partition_sha256(host.image, p.first, p.count))
        << p.name;
  EXPECT_EQ(screens_of(core_report), screens_of(host_report));
}

#ifdef UA_SCENARIO_EMU_ALL
// Every scenario (label "emu_golden", run with UA_SCENARIO_EMU_ALL=1).
INSTANTIATE_TEST_SUITE_P(All, ScenarioOnCore, ::testing::ValuesIn(scenario_names()));
#else
// The CI subset: a recoverable failure after the package is read, the
// external stop, the fatal exits before and after the trim area is open,
// and the whole update; one under the sanitizers, where the core runs
// several times slower.
std::vector<std::string> subset() {
  if (sanitized()) return {"external_only"};
  return {"version_mismatch", "external_only", "emmc_init_failure", "unknown_state", "sample"};
}
INSTANTIATE_TEST_SUITE_P(Subset, ScenarioOnCore, ::testing::ValuesIn(subset()));
#endif

}  // namespace
