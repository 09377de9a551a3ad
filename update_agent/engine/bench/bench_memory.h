// Memory of the bench's apply commands, taken the same way by the engine's
// command and by the floor that stands beside it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

namespace bench_memory {

constexpr size_t kHugePage = 2u << 20;

// Anonymous memory of SIZE bytes starting on a 2 MiB boundary (below 4 GiB
// when LOW), advised for transparent huge pages unless SMALL_PAGES: the
// device's RAM is simply there, while first touching it page by page costs a
// fault per 4 KiB page, which on a virtual machine outweighs the whole apply
// of a small image. The kernel maps huge pages only for whole aligned 2 MiB
// ranges, so a tail stays small pages and nothing is resident beyond SIZE.
inline uint8_t* map_memory(size_t size, bool low, bool small_pages) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t length = (size + page - 1) / page * page;
  const size_t span = length + kHugePage - page;
  void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (low ? MAP_32BIT : 0), -1, 0);
  if (m == MAP_FAILED) return nullptr;
  const uintptr_t at = reinterpret_cast<uintptr_t>(m);
  const uintptr_t start = (at + kHugePage - 1) & ~(kHugePage - 1);
  if (start > at) munmap(m, start - at);
  if (at + span > start + length) munmap(reinterpret_cast<void*>(start + length), at + span - (start + length));
  uint8_t* p = reinterpret_cast<uint8_t*>(start);
#ifdef MADV_HUGEPAGE
  if (!small_pages) madvise(p, length, MADV_HUGEPAGE);  // advice only: small pages when refused
#else
  (void)small_pages;
#endif
  return p;
}

}  // namespace bench_memory
