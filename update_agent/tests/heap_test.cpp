// The two bump heaps: alignment, zero fill, the exact limit, realloc.
#include <gtest/gtest.h>
#include <string.h>

#include "agent/heap.h"
#include "board/memory_map.h"
#include "tests/support/sim_test_support.h"

namespace {

using ua_test::run_boot;

// A boot that ends in any other way fails the test here and prints its reason, so a body that was
// cut short does not pass unnoticed.
void expect_returned(const sim_result &result) {
  EXPECT_EQ(result.outcome, SIM_RETURNED) << result.reason;
}

// Each size is rounded up to a multiple of 32 and blocks are laid end to end: 1 takes 32 bytes, 33
// takes 64 and 100 takes 128, which puts the fourth block at offset 224.
TEST(HeapTest, BlocksAreAlignedZeroedAndNeverReused) {
  expect_returned(run_boot([] {
    uint8_t *a = (uint8_t *)heap_alloc(1);
    ASSERT_EQ((uintptr_t)a, HEAP_A_START);
    memset(a, 0xAB, 32);  // scribble over the whole rounded block
    uint8_t *b = (uint8_t *)heap_alloc(33);
    EXPECT_EQ((uintptr_t)b, HEAP_A_START + 32);
    uint8_t *c = (uint8_t *)heap_alloc(100);
    EXPECT_EQ((uintptr_t)c, HEAP_A_START + 32 + 64);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(c[i], 0);
    // Freeing gives nothing back: the next block still starts after the 128 bytes of c. A null
    // pointer is accepted.
    heap_free(c);
    heap_free(nullptr);
    uint8_t *d = (uint8_t *)heap_alloc(4);
    EXPECT_EQ((uintptr_t)d, HEAP_A_START + 32 + 64 + 128);
    for (uint32_t size : {1u, 31u, 32u, 33u, 1000u, 4097u})
      EXPECT_EQ((uintptr_t)heap_alloc(size) % 32, 0u) << size;
  }));
}

TEST(HeapTest, ZeroSizeReturnsTheCurrentPointerWithoutMovingIt) {
  expect_returned(run_boot([] {
    heap_alloc(40);
    void *first = heap_alloc(0);
    void *second = heap_alloc(0);
    EXPECT_EQ(first, second);
    EXPECT_EQ((uintptr_t)first, HEAP_A_START + 64);
    EXPECT_EQ(heap_next_free(), HEAP_A_START + 64);
  }));
}

TEST(HeapTest, AllocationEndingExactlyAtTheLimitSucceeds) {
  expect_returned(run_boot([] {
    const uint32_t rest = HEAP_A_END - HEAP_A_START;
    // A refused request must leave the pointer where it was, or the full-size request below would
    // no longer fit.
    EXPECT_EQ(heap_alloc(rest + 1), nullptr);
    EXPECT_EQ(heap_next_free(), HEAP_A_START);
    void *all = heap_alloc(rest);
    EXPECT_EQ((uintptr_t)all, HEAP_A_START);
    EXPECT_EQ(heap_next_free(), HEAP_A_END);
    EXPECT_EQ(heap_alloc(1), nullptr);
    // Size zero still succeeds on a full heap and returns the end address, not null.
    EXPECT_EQ(heap_alloc(0), (void *)(uintptr_t)HEAP_A_END);
  }));
}

TEST(HeapTest, OneBytePastTheLimitFailsAndASmallerOneStillFits) {
  expect_returned(run_boot([] {
    heap_alloc(64);
    const uint32_t rest = HEAP_A_END - HEAP_A_START - 64;
    EXPECT_EQ(heap_alloc(rest + 1), nullptr);
    EXPECT_EQ(heap_next_free(), HEAP_A_START + 64);
    // This leaves exactly 32 bytes, so 33, which rounds up to 64, is refused while 32 still fits.
    EXPECT_NE(heap_alloc(rest - 32), nullptr);
    EXPECT_EQ(heap_alloc(33), nullptr);
    EXPECT_NE(heap_alloc(32), nullptr);
  }));
}

TEST(HeapTest, HugeSizesFailWithoutWrapping) {
  expect_returned(run_boot([] {
    EXPECT_EQ(heap_alloc(0xFFFFFFFFu), nullptr);
    // The smallest size whose rounding overflows 32 bits: adding 31 gives 0. A wrapped size would
    // look like a zero-byte request and return a pointer instead of null.
    EXPECT_EQ(heap_alloc(0xFFFFFFE1u), nullptr);
    EXPECT_EQ(heap_alloc_pkg(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(heap_next_free(), HEAP_A_START);
    EXPECT_EQ(heap_pkg_next_free(), HEAP_B_START);
  }));
}

TEST(HeapTest, PackageHeapIsSeparate) {
  expect_returned(run_boot([] {
    void *pkg = heap_alloc_pkg(100);
    EXPECT_EQ((uintptr_t)pkg, HEAP_B_START);
    EXPECT_EQ(heap_next_free(), HEAP_A_START);
    // The first 100 bytes took 128, so this request fills the package heap to its end.
    const uint32_t rest = HEAP_B_END - HEAP_B_START - 128;
    EXPECT_EQ((uintptr_t)heap_alloc_pkg(rest), HEAP_B_START + 128);
    EXPECT_EQ(heap_alloc_pkg(1), nullptr);
    // Device allocations come from heap A, still at its start because the package heap shares no
    // pointer with it.
    EXPECT_EQ((uintptr_t)heap_alloc_dev(8), HEAP_A_START);
  }));
}

TEST(HeapTest, ReallocCopiesOnlyWhatTheOldBlockHolds) {
  expect_returned(run_boot([] {
    uint8_t *old_block = (uint8_t *)heap_alloc(16);
    for (int i = 0; i < 16; ++i) old_block[i] = (uint8_t)(i + 1);
    // Growing: the new block follows the old one; the copy must not read the
    // new block's own (zeroed) bytes as if they were old data.
    uint8_t *grown = (uint8_t *)heap_realloc(old_block, 4096);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ((uintptr_t)grown, HEAP_A_START + 32);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(grown[i], i + 1);
    for (int i = 16; i < 32; ++i) EXPECT_EQ(grown[i], 0) << i;
    // The new block starts 32 bytes after the old one, so a copy running past the old block would
    // read back its own output and repeat 1 to 16 from index 32.
    for (int i = 32; i < 4096; ++i) ASSERT_EQ(grown[i], 0) << i;
    // Shrinking copies the new size.
    uint8_t *small = (uint8_t *)heap_realloc(grown, 8);
    ASSERT_NE(small, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(small[i], i + 1);
    EXPECT_EQ(heap_realloc(nullptr, 0), nullptr);
    // Unlike heap_alloc(0), a realloc to size zero returns null, with or without an old block.
    EXPECT_EQ(heap_realloc(small, 0), nullptr);
    uint8_t *fresh = (uint8_t *)heap_realloc(nullptr, 10);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh[0], 0);
    // A failed allocation returns null and moves nothing.
    uint32_t before = heap_next_free();
    EXPECT_EQ(heap_realloc(fresh, 0xF0000000u), nullptr);
    EXPECT_EQ(heap_next_free(), before);
  }));
}

}  // namespace
