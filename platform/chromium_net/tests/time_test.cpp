#include "base/time.h"

#include <gtest/gtest.h>
#include <ctime>

namespace {

int64_t FixedClock() { return 42; }

TEST(TimeTest, NowIsMicrosecondsSince1601AndCanBeReplaced) {
  int64_t now = base::Time::Now().ToInternalValue();
  int64_t unix_seconds = (now - base::Time::kTimeTToMicrosecondsOffset) / 1000000;
  EXPECT_LE(std::llabs(unix_seconds - static_cast<int64_t>(std::time(nullptr))), 2);
  base::Time::SetClockSourceForTesting(FixedClock);
  EXPECT_EQ(42, base::Time::Now().ToInternalValue());
  base::Time::SetClockSourceForTesting(nullptr);
  EXPECT_GT(base::Time::Now().ToInternalValue(), base::Time::kTimeTToMicrosecondsOffset);
}

}  // namespace
