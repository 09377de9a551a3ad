// The flat translation table: 4096 one-to-one 1 MiB section entries.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MMU_TABLE_ENTRIES 4096u
#define MMU_SECTION_UNCACHED 0xDF2u  // section, domain 15, full access
#define MMU_SECTION_CACHED_WT 0xDFAu // plus the cacheable bit: write-through
#define MMU_SECTION_CB_BITS 0xCu

// Fills table[0..4095] for the board's memory map.
void mmu_build_table(uint32_t *table);

#ifdef __cplusplus
}
#endif
