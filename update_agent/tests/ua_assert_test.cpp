// The invariant checks are on in the builds that run the tests, and a
// broken one stops the program with the condition and its place.
#include <gtest/gtest.h>

#include "ua_assert.h"

TEST(UaAssert, IsOnInTheTestBuilds) {
#ifndef UA_ASSERTIONS
  FAIL() << "UA_ASSERTIONS is not defined: the firmware's invariant checks are compiled out of the tests";
#endif
}

TEST(UaAssert, AHoldingInvariantGoesOn) {
  int evaluated = 0;
  UA_ASSERT(++evaluated == 1);
  EXPECT_EQ(evaluated, 1);
}

TEST(UaAssertDeathTest, ABrokenInvariantAbortsNamingItsConditionAndPlace) {
  const unsigned end = 8, position = 9;
  EXPECT_DEATH(UA_ASSERT(position <= end), "ua_assert_test.cpp:[0-9]+: invariant broken: position <= end");
}
