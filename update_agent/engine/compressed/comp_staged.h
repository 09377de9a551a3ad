// Kept section states of a staged update: the first stage keeps every
// section's core state and layouts, the second applies the compressed
// sections from them, by section number.
#ifndef ENGINE_COMPRESSED_COMP_STAGED_H
#define ENGINE_COMPRESSED_COMP_STAGED_H

#include <stdint.h>

#include "engine/codec/comp_layout.h"
#include "engine/core_state.h"

struct staged_states {
  uint32_t count;              // section count K
  kv_core_state *cores;        // K copies (none for K below 2)
  comp_layout *layouts;        // 2 x K copies: target i at 2i, source i at 2i + 1
  comp_layout **source_table;  // K words
};
extern staged_states comp_staged;

// Update pass run by the second stage for the live section.
typedef uint32_t (*comp_update_pass_fn)(void);

uint32_t staged_alloc(uint32_t sections);
void staged_save(uint32_t s);
void staged_restore(uint32_t i);
int staged_find(uint32_t section_number);
void staged_sort(void);
uint32_t staged_second_stage(uint32_t operation, uint32_t user, comp_update_pass_fn update_pass);

#endif
