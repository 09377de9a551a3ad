/*
 * Hands out 4-byte aligned blocks of the work RAM by moving two marks towards each other; a
 * request succeeds only while it fits the gap between them. A run sets the marks with mal_create,
 * lets check_memory overwrite and test the gap, and only then stores anything there. Blocks carry
 * no header, so a release just moves a mark and drops whatever lay beyond it. mal and efd_scratch
 * keep separate marks and do not see each other's blocks, even over the same bytes. A failed mal
 * request also sets the core status, while the scratch functions report by return value and trace
 * only.
 */
#include "engine/mal.h"

#include "engine/core_state.h"
#include "engine/core_status.h"
#include "engine/efd_services.h"
#include "engine/kv_engine.h"

mal_state mal;
efd_scratch_arena efd_scratch;

namespace {
constexpr uintptr_t kRoundMask = 3u;

// Size rounded up to 4; false when the rounding itself would wrap.
bool round_size(uint32_t n, uint32_t* r) {
  // 0xFFFFFFFD + 3 would wrap to 0, and a huge request would pass as an empty one. Below the
  // limit, 5 becomes 8 and 0 stays 0.
  if (n > 0xFFFFFFFCu) return false;
  *r = (n + 3u) & ~3u;
  return true;
}

bool traced() { return (vcmG.flags & KV_FLAG_TRACE_ALLOC) != 0; }
}  // namespace

void mal_create(void* address, uint32_t size) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  if (traced()) kv_trace("Kolvane: mal_create size 0x%08x memory_position 0x%08x\n", size, static_cast<uint32_t>(a));
  // The start rounds up and the finish down, so no block leaves the given range: address 0x1001
  // with size 0x10 gives 0x1004 to 0x1010, 12 bytes.
  mal.start = (a + kRoundMask) & ~kRoundMask;
  mal.finish = (a + size) & ~kRoundMask;
  // A range too small to hold an aligned word can end up with finish below start; the unsigned
  // free count would then wrap to a huge value.
  if (mal.finish < mal.start) mal.finish = mal.start;
  mal.current_start = mal.start;
  mal.current_finish = mal.finish;
}

// A size of 0 turns the internal arena off: mal_allocate_internal takes a base of 0 as the sign to
// use mal.
void mal_create_internal(void* address, uint32_t size) {
  if (size == 0) {
    mal.internal_base = mal.internal_current = mal.internal_end = 0;
    return;
  }
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  mal.internal_base = (a + kRoundMask) & ~kRoundMask;
  mal.internal_end = (a + size) & ~kRoundMask;
  if (mal.internal_end < mal.internal_base) mal.internal_end = mal.internal_base;
  mal.internal_current = mal.internal_base;
}

// A request for 0 bytes returns the start mark without moving it. schedule.cpp uses this to get
// the address of a table whose records it then allocates one by one, relying on successive blocks
// adjoining.
void* mal_allocate(uint32_t n) {
  uint32_t r = 0;
  bool ok = round_size(n, &r);
  if (traced())
    kv_trace("Kolvane: mal_allocate size 0x%08x curr_start 0x%08x curr_finish 0x%08x\n", r,
             static_cast<uint32_t>(mal.current_start - mal.start), static_cast<uint32_t>(mal.finish - mal.current_finish));
  if (ok && r <= mal.current_finish - mal.current_start) {
    uintptr_t p = mal.current_start;
    mal.current_start += r;
    return reinterpret_cast<void*>(p);
  }
  core_status_set(KV_ERR_NO_RAM);
  kv_trace("Kolvane: Not enough memory\n");
  return nullptr;
}

void* mal_allocate_from_end(uint32_t n) {
  uint32_t r = 0;
  bool ok = round_size(n, &r);
  if (traced())
    kv_trace("Kolvane: mal_allocate_from_end. request size 0x%08x size 0x%08x curr_start 0x%08x curr_finish 0x%08x\n", n, r,
             static_cast<uint32_t>(mal.current_start - mal.start), static_cast<uint32_t>(mal.finish - mal.current_finish));
  if (ok && r <= mal.current_finish - mal.current_start) {
    mal.current_finish -= r;
    return reinterpret_cast<void*>(mal.current_finish);
  }
  core_status_set(KV_ERR_NO_RAM);
  kv_trace("Kolvane: Not enough memory [0x%08x]", KV_ERR_NO_RAM);
  return nullptr;
}

// Releases the block at position and those after it. A position beyond the finish mark is refused
// and changes nothing; one below the arena, null included, is raised to its start and frees the
// whole start side.
static int set_free_start(void* position) {
  uintptr_t p = reinterpret_cast<uintptr_t>(position);
  if (p > mal.current_finish) return 0;
  p = (p + kRoundMask) & ~kRoundMask;
  if (p < mal.start) p = mal.start;
  mal.current_start = p;
  return 1;
}

void mal_free_start(void* position) {
  if (traced())
    kv_trace("Kolvane: mal_free_start curr_start 0x%08x pos 0x%08x\n", static_cast<uint32_t>(mal.current_start - mal.start),
             static_cast<uint32_t>(mal.current_start - reinterpret_cast<uintptr_t>(position)));
  set_free_start(position);
}

int mal_set_free_start(void* position) {
  if (traced())
    kv_trace("Kolvane: mal_set_free_start curr_start 0x%08x pos 0x%08x\n", static_cast<uint32_t>(mal.current_start - mal.start),
             static_cast<uint32_t>(mal.current_start - reinterpret_cast<uintptr_t>(position)));
  return set_free_start(position);
}

// Releases the blocks below position and keeps the one that starts there. A position below the
// start mark is ignored without telling the caller.
void mal_set_free_finish(void* position) {
  uintptr_t p = reinterpret_cast<uintptr_t>(position);
  if (traced())
    kv_trace("Kolvane: mal_set_free_finish curr_finish 0x%08x curr_start 0x%08x pos 0x%08x\n",
             static_cast<uint32_t>(mal.finish - mal.current_finish), static_cast<uint32_t>(mal.current_start - mal.start),
             static_cast<uint32_t>(p));
  if (p < mal.current_start) return;
  p = (p + kRoundMask) & ~kRoundMask;
  if (p > mal.finish) p = mal.finish;
  mal.current_finish = p;
}

// The first request that does not fit closes the internal arena: with 16 bytes left, a request for
// 20 goes to mal, and so does a later one for 8.
void* mal_allocate_internal(uint32_t n) {
  if (mal.internal_base == 0) return mal_allocate(n);
  uint32_t r = 0;
  if (round_size(n, &r) && r <= mal.internal_end - mal.internal_current) {
    uintptr_t p = mal.internal_current;
    mal.internal_current += r;
    return reinterpret_cast<void*>(p);
  }
  // The internal arena stays exhausted for the rest of the run.
  mal.internal_current = mal.internal_end;
  return mal_allocate(n);
}

void* mal_allocate_record(uint32_t n) {
  const uintptr_t align = alignof(void*) > 4 ? alignof(void*) : 4;
  uint32_t r = 0;
  if (round_size(n, &r) && r <= mal.current_finish - mal.current_start) {
    // Rounding the address down can cost padding: with 8-byte alignment, a finish mark of 0x2010
    // and 12 bytes, 0x2004 becomes 0x2000. That may fall below the start mark although the size
    // fitted, hence the second test.
    uintptr_t p = (mal.current_finish - r) & ~(align - 1);
    if (p >= mal.current_start) {
      mal.current_finish = p;
      return reinterpret_cast<void*>(p);
    }
  }
  core_status_set(KV_ERR_NO_RAM);
  kv_trace("Kolvane: Not enough memory [0x%08x]", KV_ERR_NO_RAM);
  return nullptr;
}

uint32_t mal_free_bytes(void) { return static_cast<uint32_t>(mal.current_finish - mal.current_start); }

namespace {

// 1234 into every word of [p, end), in increasing order: single words up to
// an 8-byte boundary and at the end, between them two words per store, four
// stores a round (the words of a store hold the same value, so the order of
// the halves in memory does not matter).
void fill_test_pattern(uint32_t* p, uint32_t* end) {
  while (p < end && (reinterpret_cast<uintptr_t>(p) & 7u)) *p++ = 1234u;
  const uint64_t two = 1234u * 0x100000001ull;
  uint64_t* q = reinterpret_cast<uint64_t*>(p);
  // For words from 0x1004 to 0x1034, one single store reaches 0x1008 and last is 0x1030: one round
  // of four and one more double store fill that stretch, and a single store fills 0x1030.
  uint64_t* const last = reinterpret_cast<uint64_t*>(reinterpret_cast<uintptr_t>(end) & ~static_cast<uintptr_t>(7u));
  for (; last - q >= 4; q += 4) {
    q[0] = two;
    q[1] = two;
    q[2] = two;
    q[3] = two;
  }
  for (; q < last; ++q) *q = two;
  for (p = reinterpret_cast<uint32_t*>(q); p < end; ++p) *p = 1234u;
}

}  // namespace

// Destroys everything between the two marks. Only the marker is read back: 1234 there means a
// store further up landed on it, as when 64 KB of RAM that repeats is given as 128 KB. An empty
// gap passes untested.
uint32_t check_memory(void) {
  if (vcmG.flags & KV_FLAG_TRACE_STEPS) kv_trace("Kolvane: %s", "Beginning of check_memory\n");
  uint32_t* first = reinterpret_cast<uint32_t*>(mal.current_start);
  uint32_t* end = reinterpret_cast<uint32_t*>(mal.current_finish);
  if (first >= end) return 0;
  // The marker word is stored and read back as a real access; the pattern
  // behind it is plain word stores the compiler may unroll, kept between
  // the two by compiler barriers (a RAM that wraps onto itself overwrites
  // the marker whatever the order of the pattern's stores).
  *reinterpret_cast<volatile uint32_t*>(first) = 4321u;
  __asm__ __volatile__("" ::: "memory");
  fill_test_pattern(first + 1, end);
  __asm__ __volatile__("" ::: "memory");
  uint32_t v = *reinterpret_cast<volatile uint32_t*>(first);
  if (v == 4321u) {
    if (vcmG.flags & KV_FLAG_TRACE_STEPS) kv_trace("End of check_memory with succsess\n");
    return 0;
  }
  core_status_set(KV_ERR_RAM_TEST);
  if (v == 1234u)
    kv_trace("Kolvane: RAM seems to be cyclic start_mem_addr 0x%08x \n", static_cast<uint32_t>(mal.current_start), KV_ERR_RAM_TEST);
  else
    kv_trace("Kolvane: RAM seems to be totaly corrupted start_mem_addr 0x%08x \n", static_cast<uint32_t>(mal.current_start),
             KV_ERR_RAM_TEST);
  return KV_ERR_RAM_TEST;
}

void efd_scratch_set(efd_scratch_arena* arena, uintptr_t address, uint32_t size) {
  arena->start = arena->current_start = (address + kRoundMask) & ~kRoundMask;
  uintptr_t f = (address + size) & ~kRoundMask;
  if (f < arena->start) f = arena->start;
  arena->finish = arena->current_finish = f;
}

// Returns 0 when the request does not fit and leaves the core status alone, so the caller has to
// supply the error code, as dp_crc_range does.
uintptr_t efd_scratch_alloc_start(efd_scratch_arena* arena, uint32_t size) {
  uint32_t r = 0;
  if (!round_size(size, &r) || r > arena->current_finish - arena->current_start) {
    kv_trace("Allocation error:\r\nCurrent start: %d\r\nCurrent finish: %d\r\nRequested size: %d",
             static_cast<uint32_t>(arena->current_start), static_cast<uint32_t>(arena->current_finish), r);
    return 0;
  }
  uintptr_t p = arena->current_start;
  arena->current_start += r;
  return p;
}

uintptr_t efd_scratch_alloc_end(efd_scratch_arena* arena, uint32_t size) {
  uint32_t r = 0;
  if (!round_size(size, &r) || r > arena->current_finish - arena->current_start) {
    kv_trace("Allocation error-\r\nCurrent start: %d\r\nCurrent finish: %d\r\nRequested size: %d",
             static_cast<uint32_t>(arena->current_start), static_cast<uint32_t>(arena->current_finish), r);
    return 0;
  }
  arena->current_finish -= r;
  return arena->current_finish;
}

// Unlike set_free_start, this applies no lower limit, so position must be an address obtained from
// the same arena.
int efd_scratch_release_start(efd_scratch_arena* arena, uintptr_t position) {
  if (position > arena->current_finish) return 0;
  arena->current_start = (position + kRoundMask) & ~kRoundMask;
  return 1;
}

void efd_scratch_release_end(efd_scratch_arena* arena, uintptr_t position) {
  if (position < arena->current_start) return;
  uintptr_t p = (position + kRoundMask) & ~kRoundMask;
  if (p > arena->finish) p = arena->finish;
  arena->current_finish = p;
}

uint32_t efd_scratch_alloc_end_into(uintptr_t* result, uint32_t size) {
  *result = efd_scratch_alloc_end(&efd_scratch, size);
  return *result ? 0 : KV_ERR_NO_RAM;
}
