// Every scenario survives a power loss at each of its flash writes and
// erases, and so does every repair of open.
#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <set>
#include <string>

#include "powercut_harness.h"
#include "repair_model.h"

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

// Where some order of steps keeps every value (the model says which), no cut
// in the repair and no second cut in the recovery open shows another value.
// Where none does, a cut brings back exactly the values the table names, and
// nothing else.
TEST_P(TaRepairPowerCut, NewestValueAfterEveryCut) {
  const powercut::Repair &r = powercut::repairs()[GetParam()];
  EXPECT_EQ(r.may_come_back.empty(), repair_model::repair_order_exists(r.layout)) << r.name;
  powercut::Result result = powercut::sweep(r);
  EXPECT_GT(result.operations, 0u) << r.name;
  EXPECT_GT(result.double_cuts, 0u) << r.name;
  for (const std::string &f : result.failures) ADD_FAILURE() << f;
  if (r.may_come_back.empty()) {
    EXPECT_EQ(0u, result.single_not_newest) << "of " << result.single_cuts << " single cuts";
    EXPECT_EQ(0u, result.double_not_newest) << "of " << result.double_cuts << " double cuts";
  } else {
    EXPECT_GT(result.single_not_newest, 0u);
  }
  for (const auto &kv : r.newest) {
    std::set<std::string> want = {kv.second};
    if (r.may_come_back.count(kv.first)) want.insert(r.may_come_back.at(kv.first).begin(), r.may_come_back.at(kv.first).end());
    EXPECT_EQ(want, result.seen[kv.first]) << "unit " << kv.first;
  }
  RecordProperty("cut_runs", (int)result.runs);
}

INSTANTIATE_TEST_SUITE_P(Repairs, TaRepairPowerCut, ::testing::Range<size_t>(0, powercut::repairs().size()),
                         [](const ::testing::TestParamInfo<size_t> &param_info) {
                           return powercut::repairs()[param_info.param].name;
                         });

// Cuts over a group of layouts, and the runs that left a unit not at its
// newest value.
struct Tally {
  uint64_t layouts = 0, single = 0, twice = 0, off_single = 0, off_twice = 0;
  void add(const powercut::Result &r) {
    layouts++;
    single += r.single_cuts;
    twice += r.double_cuts;
    off_single += r.single_not_newest;
    off_twice += r.double_not_newest;
  }
  void print(const char *what) const {
    printf("%llu layouts %s: %llu single cuts, %llu not at the newest value; %llu double cuts, %llu\n",
           (unsigned long long)layouts, what, (unsigned long long)single, (unsigned long long)off_single,
           (unsigned long long)twice, (unsigned long long)off_twice);
  }
};

// Random layouts of four to eight places (seeded: the same layouts on every
// run), each holding a number that three or more blocks carry; about one in
// five has no free place. Where the model finds an order of steps that keeps
// every value, no cut (clean or torn) in the repair and no second cut in the
// recovery open shows another value; where it finds none, some cut must,
// and a unit reads its newest value or the one it has without the last block
// of such a number.
TEST(TaRepairRandomLayouts, NewestValueWhereAnOrderExists) {
  uint32_t state = 57;
  Tally with_order, without_order;
  for (uint32_t i = 0; i < 400; i++) {
    repair_model::Layout layout = repair_model::random_layout(&state, 4 + i % 5);
    powercut::Values newest;
    for (const auto &b : layout)
      if (b)
        for (const auto &u : b->units) newest[u.first] = "";
    for (const auto &kv : repair_model::read(layout)) newest[kv.first] = kv.second;
    powercut::Repair r = powercut::repair_of(repair_model::show(layout), layout, newest, {}, 4096);
    bool order = repair_model::repair_order_exists(layout);
    if (!order) r.may_come_back = powercut::without_a_last_block(layout, newest);
    powercut::Result result = powercut::sweep(r);
    for (const std::string &f : result.failures) ADD_FAILURE() << f;
    (order ? with_order : without_order).add(result);
    if (!order) {
      EXPECT_GT(result.single_not_newest, 0u) << r.name;
    }
  }
  with_order.print("with a repair order");
  without_order.print("without one");
  EXPECT_GT(with_order.layouts, 0u);
  EXPECT_GT(without_order.layouts, 0u);
  EXPECT_GT(with_order.twice, with_order.single);
  EXPECT_EQ(0u, with_order.off_single);
  EXPECT_EQ(0u, with_order.off_twice);
}
