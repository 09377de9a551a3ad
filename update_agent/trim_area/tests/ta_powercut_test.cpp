// Every scenario survives a power loss at each of its flash writes and
// erases, and so does every repair of open.
#include <gtest/gtest.h>

#include "powercut_harness.h"

class TaPowerCut : public ::testing::TestWithParam<size_t> {};

TEST_P(TaPowerCut, OldOrNewValueAfterEveryCut) {
  const powercut::Scenario &s = powercut::scenarios()[GetParam()];
  powercut::Result r = powercut::sweep(s, true);
  EXPECT_GT(r.operations, 0u) << s.name;
  for (const std::string &f : r.failures) ADD_FAILURE() << f;
  RecordProperty("cut_runs", (int)r.runs);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TaPowerCut, ::testing::Range<size_t>(0, powercut::scenarios().size()),
                         [](const ::testing::TestParamInfo<size_t> &param_info) {
                           return std::string(powercut::scenarios()[param_info.param].name);
                         });

class TaRepairPowerCut : public ::testing::TestWithParam<size_t> {};

TEST_P(TaRepairPowerCut, NewestValueAfterEveryCut) {
  const powercut::Repair &r = powercut::repairs()[GetParam()];
  powercut::Result result = powercut::sweep(r);
  EXPECT_GT(result.operations, 0u) << r.name;
  for (const std::string &f : result.failures) ADD_FAILURE() << f;
  RecordProperty("cut_runs", (int)result.runs);
}

INSTANTIATE_TEST_SUITE_P(Repairs, TaRepairPowerCut, ::testing::Range<size_t>(0, powercut::repairs().size()),
                         [](const ::testing::TestParamInfo<size_t> &param_info) {
                           return std::string(powercut::repairs()[param_info.param].name);
                         });
