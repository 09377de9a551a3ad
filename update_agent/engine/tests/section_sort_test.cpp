#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/section_tables.h"

namespace {

// Groups numbered in their first order (`first`), so that the order of
// groups of one source can be told after the sort.
std::vector<move_group> numbered(const std::vector<uint32_t>& sources) {
  std::vector<move_group> groups;
  for (uint32_t i = 0; i < sources.size(); ++i) groups.push_back({sources[i], i, 1});
  return groups;
}

void expect_stable_order(const std::vector<uint32_t>& sources, const char* what) {
  std::vector<move_group> groups = numbered(sources), expected = groups;
  std::stable_sort(expected.begin(), expected.end(), [](const move_group& a, const move_group& b) { return a.source < b.source; });
  std::vector<move_group> spare(groups.size() + 1, move_group{0xA5A5A5A5u, 0xA5A5A5A5u, 0});
  sort_move_groups(groups.data(), static_cast<uint32_t>(groups.size()), spare.data());
  ASSERT_EQ(groups.size(), expected.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    ASSERT_EQ(groups[i].source, expected[i].source) << what << ", group " << i;
    ASSERT_EQ(groups[i].first, expected[i].first) << what << ", group " << i << " (groups of one source out of their order)";
  }
}

}  // namespace

// The table of cases the delta tool's groups come in: in order already,
// reversed, a matcher's sources seeking back and forth, sources of every
// byte width (a byte all groups share is a pass the sort leaves out, the
// top byte included), and many groups of one source, whose order must stay.
TEST(MoveGroupSort, GivesTheOrderOfAStableSort) {
  std::mt19937 random(64);
  std::vector<uint32_t> in_order, reversed, seeking, wide, ties, top_byte_only;
  for (uint32_t i = 0; i < 3000; ++i) {
    in_order.push_back(i * 37);
    reversed.push_back(90000 - i * 30);
    seeking.push_back(i * 1200 + (random() % 3 == 0 ? random() % 4000000 : random() % 5000));
    wide.push_back(static_cast<uint32_t>(random()) & 0x7FFFFFFFu);
    ties.push_back(random() % 5);
    top_byte_only.push_back((random() % 100) << 24 | 0x00123456u);
  }
  expect_stable_order(in_order, "in order");
  expect_stable_order(reversed, "reversed");
  expect_stable_order(seeking, "seeking back and forth");
  expect_stable_order(wide, "every byte width");
  expect_stable_order(ties, "five sources");
  expect_stable_order(top_byte_only, "sources that differ in the top byte only");
  expect_stable_order({7, 3}, "two groups");
  expect_stable_order({5}, "one group");
  expect_stable_order({}, "no groups");
}
