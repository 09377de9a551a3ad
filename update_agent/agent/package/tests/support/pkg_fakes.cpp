/*
 * Serves the package code from memory: a byte vector plays the cache, and one static arena
 * supplies its heap blocks. Tests fill cache() and pass read_from_cache to the reader. Blocks are
 * handed out in sequence and not freed singly; reset() rewinds the arena, so older blocks must not
 * be used after it, but it leaves the cache bytes alone.
 */
#include "pkg_fakes.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "agent/package/package_deps.h"
#include "support/fake_agent.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Statics of the non-PIE test executable lie below 4 GiB, as heap B does.
const size_t kArena = 64u << 20;
alignas(32) uint8_t arena[kArena];
size_t arena_next;
bool arena_ready;

}  // namespace

namespace pkgfake {

std::vector<uint8_t> &cache() {
  static std::vector<uint8_t> c;
  return c;
}

int read_from_cache(void *buffer, uint32_t size) {
  if (size > cache().size()) return -1;
  memcpy(buffer, cache().data(), size);
  return 0;
}

void reset() {
  fota_fails().clear();
  display_result = 0;
  display_calls = 0;
  arena_next = 0;
  UNPOISON(arena, kArena);
  POISON(arena, kArena);
  arena_ready = true;
}

}  // namespace pkgfake

extern "C" void *heap_alloc_pkg(uint32_t size) {
  if (!arena_ready) pkgfake::reset();
  // Rounds up to 32, so 33 takes 64 bytes and the next block stays aligned.
  size_t rounded = ((size_t)size + 31) & ~(size_t)31;
  if (rounded > kArena - arena_next) return nullptr;
  uint8_t *block = arena + arena_next;
  arena_next += rounded;
  // Only the requested bytes are opened, so AddressSanitizer also catches a read into the
  // rounding.
  UNPOISON(block, size);
  memset(block, 0, size);
  return block;
}

extern "C" void *heap_realloc(void *old_block, uint32_t size) {
  if (!size) return nullptr;
  void *p = heap_alloc(size);
  (void)old_block;
  return p;
}

