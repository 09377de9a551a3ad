// The power-cut sweep: every scenario that writes is cut at chosen write
// requests of its first boot (each run on a fresh copy of the starting
// image) and must still end in its golden state within cuts + 3 boots.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "run_test_support.h"

namespace {

using namespace scenario_test;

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

// The window from the status write that records the run finished to the end
// of the boot: the status write itself (the trim area holds the new status
// before the write is over), then the finish stage's erase of "cache" and
// the boot config. A cut there can leave a boot that starts finished and
// draws nothing. The first, middle and last sector of the window and of the
// status write, and the start of every write request in the window.
std::vector<uint32_t> finished_window_cuts(const scenario::BootRecord &boot) {
  uint32_t from = UINT32_MAX;
  for (size_t i = 0; i < boot.stages.size() && i < boot.stage_sectors.size(); ++i)
    if ((boot.stages[i] & 0xFFFFFF00u) == scenario::kFinishedState) {
      from = boot.stage_sectors[i].first;
      break;
    }
  std::set<uint32_t> cuts;
  uint32_t at = 0;
  for (const sim_sector_range &w : boot.writes) {
    if (at + w.count > from) cuts.insert(std::max(at, from));
    at += w.count;
  }
  if (from < at) {
    for (const auto &s : boot.stage_sectors)
      if (s.first == from && s.second > from) {
        cuts.insert(from + (s.second - from) / 2);
        cuts.insert(s.second - 1);
      }
    cuts.insert(from);
    cuts.insert(from + (at - from) / 2);
    cuts.insert(at - 1);
  }
  return std::vector<uint32_t>(cuts.begin(), cuts.end());
}

bool long_sweep() {
  const char *v = getenv("UA_SCENARIO_LONG");
  return v && *v && *v != '0';
}

class ScenarioPowerCut : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioPowerCut, EveryCutEndsInTheGoldenState) {
  if (const char *why = skip_reason(GetParam())) GTEST_SKIP() << why;
  TempDir dir;
  RunOptions base;
  ASSERT_TRUE(make_image(GetParam(), dir, &base));
  // A boot resumed after a cut shows only what the screen plan has for the
  // state it resumes in (an external-only run's later verify states have no
  // entry), so its last picture may differ from the uncut run's; the rules
  // within each boot still hold, and the uncut reference run checks it.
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
  base.spec.expected.last_screen.clear();

  const bool full = long_sweep();
  std::vector<uint32_t> cuts = cut_points(base, ref_report.boots[0], full, full ? 0 : 40, 1234);
  if (!full) {
    // The CI bound: at most 64 cut runs per scenario (22 under the
    // sanitizers), spread evenly over the points in write order, so every
    // part of the run keeps some.
    const size_t cap = sanitized() ? 22 : 64;
    if (cuts.size() > cap) {
      std::vector<uint32_t> thin;
      for (size_t i = 0; i < cap; ++i) thin.push_back(cuts[i * cuts.size() / cap]);
      cuts.swap(thin);
    }
  }
  const std::vector<uint32_t> finished = finished_window_cuts(ref_report.boots[0]);
  cuts.insert(cuts.end(), finished.begin(), finished.end());
  const int modes[] = {SIM_CUT_CLEAN, SIM_CUT_TORN, SIM_CUT_GARBAGE};
  size_t single_cut_runs = 0, double_cut_runs = 0;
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
    // The first cut lies inside the writes of the reference boot, so it
    // fires; a second one fires only when the resumed boot writes that far.
    ASSERT_EQ(report.boots[0].outcome, SIM_POWER_CUT) << "cut at sector " << cuts[i] << "\n" << describe(report);
    const bool second_fired = run.cut_sectors.size() > 1 && report.boots.size() > 1 &&
                              report.boots[1].outcome == SIM_POWER_CUT;
    ++(second_fired ? double_cut_runs : single_cut_runs);
  }
  printf("%s: %zu cut runs: %zu with one cut, %zu with two cuts\n", GetParam().c_str(),
         single_cut_runs + double_cut_runs, single_cut_runs, double_cut_runs);
}

INSTANTIATE_TEST_SUITE_P(Sweep, ScenarioPowerCut,
                         ::testing::Values("sample", "finished", "no_package", "external_only", "version_mismatch"));

}  // namespace
