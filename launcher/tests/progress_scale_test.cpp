#include "progress_scale.h"

#include <gtest/gtest.h>

namespace {

TEST(LauncherProgressScale, KeepsTheRatioForTotalsOfAnySize) {
  struct Case {
    uint64_t completed, total;
    int32_t position, range;
  } cases[] = {
      {0, 0, 0, 0},
      {50, 100, 50, 100},
      {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
      {0x40000000, 0x80000000ull, 0x20000000, 0x40000000},       // 2 GiB: half way
      {0x80000000ull, 0x100000000ull, 0x20000000, 0x40000000},   // 4 GiB: half way
      {0x100000000ull, 0x100000000ull, 0x40000000, 0x40000000},  // 4 GiB: done
      {~0ull, ~0ull, 0x7FFFFFFF, 0x7FFFFFFF},
      {200, 100, 100, 100},  // more done than the total: held at the end
  };
  for (const Case& c : cases) {
    int32_t position = -1, range = -1;
    ScaleProgress(c.completed, c.total, &position, &range);
    EXPECT_EQ(position, c.position) << c.completed << "/" << c.total;
    EXPECT_EQ(range, c.range) << c.completed << "/" << c.total;
    EXPECT_GE(range, 0);
  }
}

}  // namespace
