#include "agent/heap.h"

#include <string.h>

#include "board/memory_map.h"

struct bump_heap {
  uint32_t next;
  uint32_t limit;
};

static struct bump_heap heap_a = {HEAP_A_START, HEAP_A_END};
static struct bump_heap heap_b = {HEAP_B_START, HEAP_B_END};

static void *bump_alloc(struct bump_heap *heap, uint32_t size) {
  uint32_t block = heap->next;
  // 64-bit sum: a size near 4 GiB must fail instead of wrapping round.
  uint64_t end = ((uint64_t)block + size + 31u) & ~(uint64_t)31u;
  if (end > heap->limit) return 0;
  heap->next = (uint32_t)end;
  void *pointer = (void *)(uintptr_t)block;
  if (size) memset(pointer, 0, size);
  return pointer;
}

void *heap_alloc(uint32_t size) { return bump_alloc(&heap_a, size); }
void *heap_alloc_dev(uint32_t size) { return bump_alloc(&heap_a, size); }
void *heap_alloc_pkg(uint32_t size) { return bump_alloc(&heap_b, size); }
void heap_free(void *address) { (void)address; }

uint32_t heap_next_free(void) { return heap_a.next; }
uint32_t heap_pkg_next_free(void) { return heap_b.next; }

// The bytes that may belong to an old block: the heaps keep no sizes, but a
// block can reach no further than the heap's next-free pointer before the new
// block was taken.
static uint32_t old_block_room(uint32_t old, uint32_t heap_a_next_before) {
  if (old >= HEAP_A_START && old < heap_a_next_before) return heap_a_next_before - old;
  if (old >= HEAP_B_START && old < heap_b.next) return heap_b.next - old;
  return 0xFFFFFFFFu;
}

void *heap_realloc(void *old_block, uint32_t size) {
  if (size == 0) {
    heap_free(old_block);
    return 0;
  }
  uint32_t heap_a_next_before = heap_a.next;
  void *block = heap_alloc(size);
  if (block && old_block) {
    // Copy at most what the old block can hold: copying the full new size from
    // the old address would read into the new block itself.
    uint32_t room = old_block_room((uint32_t)(uintptr_t)old_block, heap_a_next_before);
    uint32_t count = size < room ? size : room;
    memmove(block, old_block, count);
    heap_free(old_block);
  }
  return block;
}
