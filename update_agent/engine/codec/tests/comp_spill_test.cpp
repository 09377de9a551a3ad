// Spill list: heads and tails of sectors kept until they are written.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "engine/codec/comp_spill.h"

namespace {

const uint32_t Z = 512;

struct SpillTest : ::testing::Test {
  std::vector<uint8_t> ram = std::vector<uint8_t>(64 * 1024, 0xCC);
  uint8_t *list = ram.data();
  void SetUp() override { spill_clear(list); }
  std::vector<uint8_t> bytes(uint32_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (uint32_t i = 0; i < n; i++) b[i] = (uint8_t)(seed + i * 7);
    return b;
  }
};

TEST_F(SpillTest, HeadsAndTailsByTheTailFlag) {
  // Bytes before sector 5's start: 100 tail bytes of sector 3 and sector 4 whole.
  std::vector<uint8_t> before = bytes(Z + 100, 1);
  EXPECT_EQ(spill_put(list, 4, before.data(), (uint32_t)before.size(), 1, Z, ram.data() + ram.size()),
            2 * SPILL_HEADER + Z + 100);
  uint32_t len = 0;
  const uint8_t *t = spill_take(list, spill_tail_key(3), &len);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(len, 100u);
  EXPECT_EQ(0, memcmp(t, before.data(), 100));
  const uint8_t *h = spill_take(list, spill_head_key(4), &len);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(len, Z);
  EXPECT_EQ(0, memcmp(h, before.data() + 100, Z));
  EXPECT_EQ(spill_take(list, spill_head_key(4), &len), nullptr);  // taken once
  // A whole sector before: the head of sector k - 1.
  std::vector<uint8_t> whole = bytes(Z, 2);
  spill_put(list, 7, whole.data(), Z, 1, Z, nullptr);
  ASSERT_NE(spill_take(list, spill_head_key(6), &len), nullptr);
  EXPECT_EQ(len, Z);
  // Without the tail flag: heads of k, k + 1, ...
  std::vector<uint8_t> after = bytes(Z + 10, 3);
  spill_put(list, 9, after.data(), (uint32_t)after.size(), 0, Z, nullptr);
  ASSERT_NE(spill_take(list, spill_head_key(9), &len), nullptr);
  EXPECT_EQ(len, Z);
  const uint8_t *h10 = spill_take(list, spill_head_key(10), &len);
  ASSERT_NE(h10, nullptr);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(0, memcmp(h10, after.data() + Z, 10));
}

TEST_F(SpillTest, FreedRecordsAreReused) {
  std::vector<uint8_t> a = bytes(300, 4), b = bytes(200, 5), c = bytes(100, 6);
  uint32_t grown = spill_put(list, 1, a.data(), 300, 0, Z, nullptr);
  spill_put(list, 2, b.data(), 200, 0, Z, nullptr);
  uint32_t size = spill_size(list);
  uint32_t len;
  spill_take(list, spill_head_key(1), &len);
  // 100 bytes fit in the freed 300-byte record: nothing added at the end,
  // and the rest stays free for another record.
  EXPECT_EQ(spill_put(list, 3, c.data(), 100, 0, Z, nullptr), 0u);
  EXPECT_EQ(spill_size(list), size);
  EXPECT_EQ(spill_put(list, 4, c.data(), 100, 0, Z, nullptr), 0u);
  EXPECT_EQ(spill_put(list, 5, c.data(), 100, 0, Z, nullptr), 100u + SPILL_HEADER);
  EXPECT_EQ(grown, 300u + SPILL_HEADER);
  // Neighbouring free records form one run.
  spill_take(list, spill_head_key(3), &len);
  spill_take(list, spill_head_key(4), &len);
  spill_take(list, spill_head_key(2), &len);
  std::vector<uint8_t> d = bytes(450, 7);
  EXPECT_EQ(spill_put(list, 6, d.data(), 450, 0, Z, nullptr), 0u);
  const uint8_t *got = spill_take(list, spill_head_key(6), &len);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(len, 450u);
  EXPECT_EQ(0, memcmp(got, d.data(), 450));
}

// Records taken in another order than they were put leave free runs too
// small for the next record; a list whose live records still fit its room
// is compacted instead of refusing it, and keeps every live record's bytes.
TEST_F(SpillTest, HolesAreCompactedBeforeTheListIsFull) {
  const uint32_t n = 100, record = n + SPILL_HEADER;
  const uint8_t *limit = list + 6 * record + 2;  // six live records and the end marker
  std::vector<std::vector<uint8_t>> data;
  for (uint32_t k = 0; k < 6; k++) {
    data.push_back(bytes(n, (uint8_t)(10 + k)));
    ASSERT_EQ(spill_put(list, k, data[k].data(), n, 0, Z, limit), record) << k;
  }
  uint32_t len = 0;
  // Every other record taken: three free runs of one record each, and a
  // record of twice the length fits none of them nor the end.
  for (uint32_t k : {0u, 2u, 4u}) ASSERT_NE(spill_take(list, spill_head_key(k), &len), nullptr);
  std::vector<uint8_t> wide = bytes(2 * n + SPILL_HEADER, 40);
  EXPECT_NE(spill_put(list, 20, wide.data(), (uint32_t)wide.size(), 0, Z, limit), 0xFFFFFFFFu);
  EXPECT_LE(spill_size(list), (uint32_t)(limit - list));
  for (uint32_t k : {1u, 3u, 5u}) {
    const uint8_t *got = spill_take(list, spill_head_key(k), &len);
    ASSERT_NE(got, nullptr) << k;
    EXPECT_EQ(len, n);
    EXPECT_EQ(0, memcmp(got, data[k].data(), n)) << k;
  }
  const uint8_t *got = spill_take(list, spill_head_key(20), &len);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(len, wide.size());
  EXPECT_EQ(0, memcmp(got, wide.data(), wide.size()));
  // Live records beyond the room are still refused after the compaction.
  spill_clear(list);
  for (uint32_t k = 0; k < 6; k++) ASSERT_NE(spill_put(list, k, data[k].data(), n, 0, Z, limit), 0xFFFFFFFFu);
  ASSERT_NE(spill_take(list, spill_head_key(3), &len), nullptr);
  EXPECT_EQ(spill_put(list, 9, wide.data(), (uint32_t)wide.size(), 0, Z, limit), 0xFFFFFFFFu);
}

TEST_F(SpillTest, RefusesBytesBeyondItsRoom) {
  std::vector<uint8_t> big = bytes(4 * Z, 8);
  EXPECT_EQ(spill_put(list, 0, big.data(), (uint32_t)big.size(), 0, Z, list + 3 * Z), 0xFFFFFFFFu);
  EXPECT_EQ(spill_put(list, 0, big.data(), 10, 0, 0, nullptr), 0xFFFFFFFFu);
}

}  // namespace
