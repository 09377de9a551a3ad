// The component table's orderings and searches, and the weighted progress
// record that turns per-component percentages into the run's progress.
#include <gtest/gtest.h>

#include <vector>

#include "engine/efd_services.h"
#include "engine/installer/installer.h"
#include "kvsim.h"

namespace {

// Builds a component table from rows given as pairs of word index and value: {0, 3, 1, 0} sets
// word 0 to 3 and word 1 to 0, and the other words stay 0. t points into rows, so a copied Table
// would still refer to the rows of the original.
struct Table {
  std::vector<ct_entry_words> rows;
  component_table t{};
  explicit Table(std::vector<std::vector<uint32_t>> words) {
    for (auto& w : words) {
      ct_entry_words e{};
      for (size_t i = 0; i < w.size(); i += 2) e.w[w[i]] = w[i + 1];
      rows.push_back(e);
    }
    // Taken only after the last push_back, since a growing vector may move its rows.
    t.entries = rows.data();
    t.count = t.capacity = static_cast<uint32_t>(rows.size());
  }
  // Reads the rows in their present order, which shows what a sort through t did.
  std::vector<uint32_t> column(uint32_t word) const {
    std::vector<uint32_t> out;
    for (const auto& r : rows) out.push_back(r.w[word]);
    return out;
  }
};

constexpr uint32_t kNone = 0xFFFFFFFFu;

TEST(InstallerComponentTable, RangeSpansOnePartition) {
  Table empty({});
  // Starting from 7 proves that a failed search overwrites both outputs with -1.
  int32_t first = 7, end = 7;
  EXPECT_EQ(ct_range(&empty.t, 2, &first, &end, 1), 0u);
  EXPECT_EQ(first, -1);
  EXPECT_EQ(end, -1);

  Table t({{0, 3, 1, 0}, {0, 2, 1, 2}, {0, 1, 1, 0}, {0, 2, 1, 0}, {0, 2, 1, 1}});
  // Sorting by word 0 and then word 1 puts partition 2 at rows 1 to 3; end is one past the last
  // row.
  ASSERT_EQ(ct_range(&t.t, 2, &first, &end, 1), 1u);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(end, 4);
  EXPECT_EQ(t.column(0), (std::vector<uint32_t>{1, 2, 2, 2, 3}));
  EXPECT_EQ(t.column(1), (std::vector<uint32_t>{0, 0, 1, 2, 0}));
  EXPECT_EQ(ct_range(&t.t, 4, &first, &end, 1), 0u);
  EXPECT_EQ(first, -1);
  // Key 0 is refused and leaves the order as it is.
  ASSERT_EQ(ct_range(&t.t, 3, &first, &end, 0), 1u);
  EXPECT_EQ(first, 4);
  EXPECT_EQ(end, 5);
}

TEST(InstallerComponentTable, OrderingsAndRefusedKeys) {
  struct Ordering {
    uint32_t key;
    std::vector<std::vector<uint32_t>> rows;
    uint32_t word;
    std::vector<uint32_t> expected;
  };
  // Key 2 sorts by word 2 and then word 3, both ascending. Key 3 sorts word 2 descending but keeps
  // kNone last, and orders the kNone rows by word 3 descending. Keys 4 and 5 sort ascending, with
  // 0 last in word 15 and kNone last in word 3.
  const Ordering cases[] = {
      {2, {{2, 5, 3, 1}, {2, kNone, 3, 0}, {2, 5, 3, 0}, {2, 1, 3, 9}}, 3, {9, 0, 1, 0}},
      {2, {{2, 5, 3, 1}, {2, kNone, 3, 0}, {2, 5, 3, 0}, {2, 1, 3, 9}}, 2, {1, 5, 5, kNone}},
      {3, {{2, 5}, {2, kNone, 3, 1}, {2, 9}, {2, kNone, 3, 4}}, 2, {9, 5, kNone, kNone}},
      {3, {{2, 5}, {2, kNone, 3, 1}, {2, 9}, {2, kNone, 3, 4}}, 3, {0, 0, 4, 1}},
      {4, {{15, 3}, {15, 1}, {0, 1, 15, 0}, {15, 2}}, 15, {1, 2, 3, 0}},
      {5, {{3, kNone}, {3, 2}, {3, 1}}, 3, {1, 2, kNone}},
  };
  for (const Ordering& c : cases) {
    Table t(c.rows);
    ASSERT_EQ(ct_sort(&t.t, c.key, 1), 0u);
    EXPECT_EQ(t.column(c.word), c.expected) << "key " << c.key;
  }
  Table t({{1, 2}, {1, 1}});
  EXPECT_EQ(ct_sort(&t.t, 6, 1), KV_ERR_SORT_KEY);
  EXPECT_EQ(t.column(1), (std::vector<uint32_t>{2, 1}));
}

TEST(InstallerComponentTable, FindMatchesPartitionAndNumber) {
  Table t({{0, 1, 1, 4}, {0, 1, 1, 2}, {0, 3, 1, 0}});
  ct_entry_words* hit = nullptr;
  ASSERT_EQ(ct_find(&t.t, 1, 4, &hit), 0u);
  EXPECT_EQ(hit->w[CT_NUMBER], 4u);
  // Partition 1 exists but has no number 3; the next search fails on the partition itself.
  EXPECT_EQ(ct_find(&t.t, 1, 3, &hit), KV_ERR_NOT_FOUND);
  EXPECT_EQ(ct_find(&t.t, 2, 0, &hit), KV_ERR_NOT_FOUND);
  EXPECT_EQ(ct_entry(&t.t, -1), nullptr);
  EXPECT_EQ(ct_entry(&t.t, 3), nullptr);
}

// Makes flash the current simulation for the length of a test, so reports and traces can be read
// from it, and clears the global pointer before flash is destroyed.
class InstallerProgress : public ::testing::Test {
 protected:
  kvsim::Flash flash;
  progress_record r{};
  void SetUp() override { kvsim::current = &flash; }
  void TearDown() override { kvsim::current = nullptr; }
};

TEST_F(InstallerProgress, RangesMoveOnlyForwards) {
  ASSERT_EQ(progress_set_range(&r, 0, 5, 3), 0u);
  EXPECT_EQ(flash.progress, std::vector<uint32_t>{0});
  progress_set_weight(&r, 1);  // total below 100: whole ranges
  EXPECT_EQ(flash.progress, (std::vector<uint32_t>{0, 5}));
  ASSERT_EQ(progress_set_range(&r, 5, 20, 1000), 0u);  // already at 5: no report
  EXPECT_EQ(flash.progress.size(), 2u);
  ASSERT_EQ(progress_set_range(&r, 20, 100, 1000), 0u);
  EXPECT_EQ(flash.progress.back(), 20u);
  progress_set_weight(&r, 500);
  progress_update(&r, 50);  // a = (0 + 5 * 50) / 100 = 2, b = 10: 20 + 2 * 80 / 10
  EXPECT_EQ(flash.progress.back(), 36u);
  progress_update(&r, 10);  // lower value: nothing
  EXPECT_EQ(flash.progress.back(), 36u);
  // a = 5 * 100 / 100 = 5, so the value is 20 + 5 * 80 / 10 = 60.
  progress_update(&r, 100);
  EXPECT_EQ(flash.progress.back(), 60u);
  // Refused because 50 lies below the 60 already reported. The trace shows the range 20 to 100,
  // weight 500, done 0, total 1000 and current 60, then the two refused bounds.
  EXPECT_EQ(progress_set_range(&r, 50, 100, 0), KV_ERR_PROGRESS_RANGE);
  EXPECT_EQ(flash.traces.back(),
            "KV Error - 800100a3 - (Internal) 0x14 0x64 0x1f4 0x0 0x3e8 0x3c 0x32 0x64\n");
  // A start of 70 would be a move forwards, so the end above 100 is what fails.
  EXPECT_EQ(progress_set_range(&r, 70, 101, 0), KV_ERR_PROGRESS_RANGE);
  ASSERT_EQ(progress_set_range(&r, 100, 100, 0), 0u);
  EXPECT_EQ(flash.progress.back(), 100u);
  const size_t n = flash.progress.size();
  // Repeating the final range succeeds but adds no second report of 100.
  ASSERT_EQ(progress_set_range(&r, 100, 100, 0), 0u);
  EXPECT_EQ(flash.progress.size(), n);
}

TEST_F(InstallerProgress, SmallWeightsMoveNothingUntilTheNextComponent) {
  ASSERT_EQ(progress_set_range(&r, 20, 100, 1000), 0u);
  progress_set_weight(&r, 50);
  progress_update(&r, 100);  // 50 / 100 = 0: a becomes 1, b 10: 20 + 8
  EXPECT_EQ(flash.progress.back(), 28u);
  // Setting the next weight adds the previous 50 to the done sum without a report of its own.
  progress_set_weight(&r, 950);  // done 50
  EXPECT_EQ(flash.progress.back(), 28u);
  progress_update(&r, 100);  // (50 + 900) / 100 = 9: 20 + 72
  EXPECT_EQ(flash.progress.back(), 92u);
  // With a total of 0, the weight and a full update leave the last report at 0.
  progress_record zero{};
  ASSERT_EQ(progress_set_range(&zero, 0, 100, 0), 0u);
  progress_set_weight(&zero, 10);
  progress_update(&zero, 100);
  EXPECT_EQ(flash.progress.back(), 0u);
}

}  // namespace
