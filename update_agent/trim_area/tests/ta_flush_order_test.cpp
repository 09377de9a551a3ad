// Writing the blocks of a flush in plain list order can lose a unit that
// moved from an earlier block to a later one (by a size change, or by a
// delete and a new write); receiving blocks first cannot.
#include <gtest/gtest.h>
#include <string.h>

#include "powercut_harness.h"
#include "trim_area/ta_store.h"

namespace {

const powercut::Scenario &scenario(const char *name) {
  for (const powercut::Scenario &s : powercut::scenarios())
    if (!strcmp(s.name, name)) return s;
  ADD_FAILURE() << name;
  return powercut::scenarios()[0];
}

const char *const kMoves[] = {"unit_moves_to_other_block", "delete_then_write_elsewhere"};

}  // namespace

TEST(TaFlushOrder, PlainListOrderLosesTheMovedUnit) {
  for (const char *name : kMoves) {
    ta_store_test_plain_flush_order = 1;
    powercut::Result r = powercut::sweep(scenario(name), false);
    ta_store_test_plain_flush_order = 0;
    ASSERT_FALSE(r.failures.empty()) << name;
    bool lost_unit_two = false;
    for (const std::string &f : r.failures) lost_unit_two = lost_unit_two || f.find("unit 2 is absent") != std::string::npos;
    EXPECT_TRUE(lost_unit_two) << r.failures[0];
  }
}

TEST(TaFlushOrder, ReceivingBlockFirstKeepsIt) {
  for (const char *name : kMoves) {
    ta_store_test_plain_flush_order = 0;
    powercut::Result r = powercut::sweep(scenario(name), false);
    EXPECT_GT(r.runs, 0u);
    EXPECT_TRUE(r.failures.empty()) << r.failures[0];
  }
}
