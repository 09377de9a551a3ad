// The agent's two bump heaps over fixed RAM ranges. Blocks are zero-filled,
// 32-byte aligned and never given back.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A block of size bytes from heap A, or null when the heap has no room left.
void *heap_alloc(uint32_t size);
// Same contract as heap_alloc; the flash device layer and the card driver
// allocate through it.
void *heap_alloc_dev(uint32_t size);
// Heap B, which holds the update package alone (null when it is full).
void *heap_alloc_pkg(uint32_t size);
// Does nothing: blocks are never given back.
void heap_free(void *address);
// A new block from heap A holding the old block's bytes (as many as it can
// have had); null for a size of 0 or when heap A is full.
void *heap_realloc(void *old_block, uint32_t size);

// Next free address of each heap (for diagnostics and tests).
uint32_t heap_next_free(void);
uint32_t heap_pkg_next_free(void);

#ifdef __cplusplus
}
#endif
