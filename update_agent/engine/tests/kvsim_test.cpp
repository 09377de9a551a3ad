#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include "kvsim.h"

namespace {

// A work-RAM area reads as a fresh one whatever the area before it in the
// same place held: zeros everywhere but the blocks taken, which keep what
// their owner put there, also when the new owner takes more than the old one
// and then asks for the RAM below its blocks (the fixtures' records, such as
// the back-buffer address table, live in those blocks).
TEST(KvsimLowMemory, AReusedAreaReadsAsAFreshOneAndKeepsItsOwnBlocks) {
  constexpr uint32_t kSize = 1u << 20;
  const struct {
    const char* name;
    uint32_t earlier_take, later_take;
  } cases[] = {
      {"the later owner takes more", 64, 64 * 1024},
      {"the later owner takes less", 64 * 1024, 64},
      {"both take the same", 4096, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      kvsim::LowMemory earlier(kSize);
      memset(earlier.take(c.earlier_take), 0x77, c.earlier_take);
      memset(earlier.data(), 0x5A, earlier.free_size());
    }
    kvsim::LowMemory later(kSize);
    uint8_t* block = static_cast<uint8_t*>(later.take(c.later_take));
    for (uint32_t i = 0; i < c.later_take; ++i) ASSERT_EQ(block[i], 0) << "taken block byte " << i;
    memset(block, 0x33, c.later_take);
    const uint8_t* ram = later.data();
    uint32_t nonzero = 0, changed = 0;
    for (uint32_t i = 0; i < later.free_size(); ++i) nonzero += ram[i] != 0;
    for (uint32_t i = 0; i < c.later_take; ++i) changed += block[i] != 0x33;
    EXPECT_EQ(nonzero, 0u) << "RAM below the blocks holds the earlier owner's bytes";
    EXPECT_EQ(changed, 0u) << "asking for the RAM cleared the later owner's own block";
    // The work RAM of a run: the pattern over the RAM, the block untouched.
    uint8_t* work = later.fill_work_ram(later.free_size() / 2, 0xA5);
    for (uint32_t i = later.free_size() / 2; i < later.free_size(); ++i) ASSERT_EQ(work[i], 0) << "RAM byte " << i;
    for (uint32_t i = 0; i < c.later_take; ++i) ASSERT_EQ(block[i], 0x33) << "block byte " << i;
  }
}

}  // namespace
