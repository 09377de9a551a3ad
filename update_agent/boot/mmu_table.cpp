#include "boot/mmu_table.h"

#include "board/memory_map.h"

void mmu_build_table(uint32_t *table) {
  for (uint32_t i = MMU_TABLE_ENTRIES; i-- > 0;) table[i] = (i << 20) | MMU_SECTION_UNCACHED;
  // Image and heap A, then heap B: cached write-through.
  for (uint32_t i = IMAGE_LOAD_ADDRESS >> 20; i < (HEAP_A_END >> 20); ++i)
    table[i] = (i << 20) | MMU_SECTION_CACHED_WT;
  for (uint32_t i = HEAP_B_START >> 20; i < (HEAP_B_END >> 20); ++i)
    table[i] = (i << 20) | MMU_SECTION_CACHED_WT;
  // The display area is seen by the display controller without cache flushes.
  table[DISPLAY_AREA_START >> 20] &= ~MMU_SECTION_CB_BITS;
}
