/*
 * Captures formatted lines through the observer. Nothing here opens the kernel log, so written
 * stays 0. The observer is removed before the assertions, as a failed ASSERT leaves the test
 * early.
 */
#include "android_platform/klog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Seen {
  int level;
  std::string text;
  int written;
};
std::vector<Seen> g_seen;

void Observe(int level, const char* text, int written) { g_seen.push_back({level, text, written}); }

TEST(KlogTest, LinesAreDroppedWhileTheKernelLogIsClosed) {
  g_seen.clear();
  klog_set_observer_for_testing(Observe);
  klog_write(3, "<3>%s: %d\n", "tag", 7);
  klog_set_observer_for_testing(nullptr);
  ASSERT_EQ(1u, g_seen.size());
  EXPECT_EQ(3, g_seen[0].level);
  EXPECT_EQ("<3>tag: 7\n", g_seen[0].text);
  EXPECT_EQ(0, g_seen[0].written);
}

}  // namespace
