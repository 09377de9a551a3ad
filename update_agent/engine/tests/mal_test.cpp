#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "engine_test_env.h"

TEST(EngineMal, BothEndsExactFitAndRelease) {
  EngineEnv env;
  mal_create(env.ram.data() + 1, 4099);  // not 4-aligned: [1, 4100) becomes [4, 4100)
  uintptr_t start = mal.start;
  EXPECT_EQ(start % 4, 0u);
  EXPECT_EQ(start, reinterpret_cast<uintptr_t>(env.ram.data()) + 4);
  EXPECT_EQ(mal.finish, reinterpret_cast<uintptr_t>(env.ram.data()) + 4100);
  EXPECT_EQ(mal_free_bytes(), 4096u);

  void* a = mal_allocate(5);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a), start);
  EXPECT_EQ(mal.current_start, start + 8);
  void* e = mal_allocate_from_end(1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(e), mal.finish - 4);
  uint32_t left = mal_free_bytes();
  void* all = mal_allocate(left);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(mal.current_start, mal.current_finish);
  EXPECT_EQ(vcmG.status, 0u);
  EXPECT_EQ(mal_allocate(1), nullptr);
  EXPECT_EQ(vcmG.status, KV_ERR_NO_RAM);
  EXPECT_EQ(mal_allocate_from_end(1), nullptr);
  // Zero sizes read the marks.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mal_allocate(0)), mal.current_start);
  // Last in, first out.
  mal_free_start(all);
  EXPECT_EQ(mal_free_bytes(), left);
  mal_set_free_finish(reinterpret_cast<void*>(mal.finish));
  mal_free_start(a);
  EXPECT_EQ(mal_free_bytes(), 4096u);
}

TEST(EngineMal, RefusedReleasesChangeNothing) {
  EngineEnv env;
  mal_create(env.ram.data(), 1024);
  void* low = mal_allocate(100);
  void* high = mal_allocate_from_end(100);
  uintptr_t cs = mal.current_start, cf = mal.current_finish;
  EXPECT_EQ(mal_set_free_start(reinterpret_cast<uint8_t*>(high) + 4), 0);
  EXPECT_EQ(mal.current_start, cs);
  mal_set_free_finish(low);  // below the current start: ignored
  EXPECT_EQ(mal.current_finish, cf);
  EXPECT_EQ(mal_set_free_start(low), 1);
  EXPECT_EQ(mal.current_start, reinterpret_cast<uintptr_t>(low));
}

TEST(EngineMal, SizesNearTheTopDoNotWrap) {
  EngineEnv env;
  mal_create(env.ram.data(), 1024);
  EXPECT_EQ(mal_allocate(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(mal_allocate_from_end(0xFFFFFFFEu), nullptr);
  EXPECT_EQ(mal_free_bytes(), 1024u);
}

TEST(EngineMal, InternalArenaServesFirstThenStaysExhausted) {
  EngineEnv env;
  mal_create(env.ram.data(), 4096);
  mal_create_internal(env.ram.data() + 8192, 64);
  void* a = mal_allocate_internal(40);
  EXPECT_EQ(a, env.ram.data() + 8192);
  void* b = mal_allocate_internal(40);  // does not fit: from the work RAM
  EXPECT_EQ(b, env.ram.data());
  void* c = mal_allocate_internal(8);   // fits, but the arena stays exhausted
  EXPECT_EQ(c, env.ram.data() + 40);
}

TEST(EngineMal, CheckMemoryPassesOnPlainRam) {
  EngineEnv env;
  mal_create(env.ram.data(), 65536);
  EXPECT_EQ(check_memory(), 0u);
  EXPECT_EQ(vcmG.status, 0u);
}

// The test pattern reaches every word of the free space and no word
// beside it, whatever the space's alignment and length: the marker 4321 in
// the first word, 1234 in each word after it, the words around untouched.
TEST(EngineMal, CheckMemoryWritesEveryWordOfTheFreeSpaceAndNoOther) {
  EngineEnv env;
  struct Case {
    uint32_t offset, size;  // of the free space in the RAM, bytes
  } cases[] = {{0, 4}, {0, 8}, {4, 8}, {4, 12}, {0, 36}, {4, 36}, {8, 260}, {12, 4096}, {4, 4100}, {0, 65536}};
  for (const Case& c : cases) {
    uint32_t* words = reinterpret_cast<uint32_t*>(env.ram.data());
    const uint32_t first = 16 + c.offset / 4, count = c.size / 4;
    for (uint32_t i = 0; i < first + count + 16; ++i) words[i] = 0xA5A5A5A5u;
    mal_create(words + first, c.size);
    ASSERT_EQ(check_memory(), 0u) << c.offset << " " << c.size;
    for (uint32_t i = 0; i < first + count + 16; ++i) {
      const uint32_t expected = i < first || i >= first + count ? 0xA5A5A5A5u : i == first ? 4321u : 1234u;
      ASSERT_EQ(words[i], expected) << "word " << i << " of the space at " << c.offset << ", " << c.size << " bytes";
    }
  }
}

// RAM whose second half is the first half again (one 64 KiB memory mapped
// twice, back to back): the pattern written behind the marker word wraps
// onto it, and the test says so.
TEST(EngineMal, CheckMemoryFindsRamThatWrapsOntoItself) {
  EngineEnv env;
  const size_t half = 65536;
  int fd = memfd_create("wrapping_ram", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, half), 0);
  uint8_t* area = static_cast<uint8_t*>(mmap(nullptr, 2 * half, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(mmap(area + i * half, half, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0), area + i * half);
  mal_create(area, static_cast<uint32_t>(half));
  EXPECT_EQ(check_memory(), 0u);  // one copy alone is sound RAM
  mal_create(area, static_cast<uint32_t>(2 * half));
  EXPECT_EQ(check_memory(), KV_ERR_RAM_TEST);
  EXPECT_EQ(vcmG.status, KV_ERR_RAM_TEST);
  ASSERT_FALSE(env.flash.traces.empty());
  EXPECT_EQ(env.flash.traces.back().rfind("Kolvane: RAM seems to be cyclic start_mem_addr 0x", 0), 0u);
  munmap(area, 2 * half);
  close(fd);
}

TEST(EngineScratch, ArenaEdges) {
  EngineEnv env;
  efd_scratch_arena arena;
  uintptr_t base = reinterpret_cast<uintptr_t>(env.ram.data());
  efd_scratch_set(&arena, base + 2, 64);
  EXPECT_EQ(arena.start, base + 4);
  EXPECT_EQ(arena.finish, base + 64);
  EXPECT_EQ(efd_scratch_alloc_start(&arena, 0), arena.current_start);
  uintptr_t end1 = efd_scratch_alloc_end(&arena, 1);
  EXPECT_EQ(end1, base + 60);
  uintptr_t s = efd_scratch_alloc_start(&arena, 8);
  EXPECT_EQ(s, base + 4);
  EXPECT_EQ(efd_scratch_alloc_start(&arena, 100), 0u);
  EXPECT_FALSE(env.flash.traces.empty());
  EXPECT_EQ(env.flash.traces.back().rfind("Allocation error:", 0), 0u);
  EXPECT_EQ(efd_scratch_alloc_end(&arena, 100), 0u);
  EXPECT_EQ(env.flash.traces.back().rfind("Allocation error-", 0), 0u);
  EXPECT_EQ(efd_scratch_release_start(&arena, base + 61), 0);
  EXPECT_EQ(efd_scratch_release_start(&arena, s), 1);
  efd_scratch_release_end(&arena, base + 64);
  EXPECT_EQ(arena.current_finish, base + 64);
}
