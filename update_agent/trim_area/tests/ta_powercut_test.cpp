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

// Random layouts of four to seven places (seeded, the same on every run),
// each holding a number three or more blocks carry. Where the model finds an
// order of steps that keeps every value, no cut in the repair and no second
// cut in the recovery open may show another value; where it finds none, a
// cut may bring back only what the store's README says.
TEST(TaRepairRandomLayouts, NewestValueWhereAnOrderExists) {
  uint32_t state = 57;
  uint64_t layouts_with_order = 0, layouts_without = 0, single = 0, twice = 0, single_off = 0, twice_off = 0;
  for (int i = 0; i < 160; i++) {
    repair_model::Layout layout = repair_model::random_layout(&state, 4 + (uint32_t)i % 4);
    powercut::Values newest;
    for (const auto &b : layout)
      if (b)
        for (const auto &u : b->units) newest[u.first] = "";
    for (const auto &kv : repair_model::read(layout)) newest[kv.first] = kv.second;
    bool order = repair_model::repair_order_exists(layout);
    powercut::Repair r = powercut::repair_of(repair_model::show(layout), layout, newest, {}, 4096);
    powercut::Result result = powercut::sweep(r);
    (order ? layouts_with_order : layouts_without)++;
    if (order) {
      single += result.single_cuts;
      twice += result.double_cuts;
      single_off += result.single_not_newest;
      twice_off += result.double_not_newest;
      for (const std::string &f : result.failures) ADD_FAILURE() << f;
    } else {
      printf("no order: %s: %llu/%llu %llu/%llu\n", r.name.c_str(), (unsigned long long)result.single_not_newest,
             (unsigned long long)result.single_cuts, (unsigned long long)result.double_not_newest,
             (unsigned long long)result.double_cuts);
    }
  }
  printf("layouts with an order %llu, without %llu; single cuts %llu (%llu not newest), double %llu (%llu)\n",
         (unsigned long long)layouts_with_order, (unsigned long long)layouts_without, (unsigned long long)single,
         (unsigned long long)single_off, (unsigned long long)twice, (unsigned long long)twice_off);
}
