// Hook-up of the address maps and the code filter into the apply of an
// uncompressed section: one call when the section's per-sector positions
// are final, one per sector after its bytes are gathered and its runs
// applied, one after the last sector.
#ifndef UA_ENGINE_FILTER_FILTER_APPLY_H
#define UA_ENGINE_FILTER_FILTER_APPLY_H

#include <stdint.h>

#include "engine/filter/code_filter.h"
#include "engine/section_tables.h"

// The first half of a Thumb BL pair that ends the sector before s (whose
// bytes start at p), or 0: installed by a path that rebuilds the sectors
// of a section out of update order (compressed sections); without it the
// half comes from the sector before when that one was written first.
typedef uint32_t (*code_filter_half_fn)(section_record* section, uint32_t sector, uint32_t p);

struct code_filter_context {
  filter_state filter;
  uint32_t active;          // the section has kind ranges or maps
  uint16_t* last_half;      // per sector: the halfword filter_save kept
  uint8_t* last_half_kept;  // per sector: last_half holds its halfword (applied in this run)
  code_filter_half_fn half_before;
};

// The filter and maps of the section being applied (one run at a time).
extern code_filter_context kv_code_filter;

// Reads the filter block and the maps of the section (after its stream
// positions were laid out) and sets the filter up in the forward direction.
uint32_t code_filter_section_start(section_record* section);
// The filter state that one sector's run of the filter hands to another's:
// the six per-sector filter words and the map position with its count.
#define CODE_FILTER_STATE_WORDS 8u
#define CODE_FILTER_NO_RESTART 0xFFFFFFFFu

// How a sector's run of the filter meets its neighbours in a compressed
// section, where the filter goes on across a sector start that lies inside
// a chunk (every field may be left at its zero value but `restart`).
struct code_filter_links {
  // The state to start from in place of the descriptor's (no literal pool,
  // the first half of a BL pair from the sector before), or null.
  const uint32_t* start;
  // The filter runs from this offset (the sector's start when below it);
  // the bytes before it need not be in the buffer.
  uint32_t from;
  // At this offset the filter starts again from `restart_state`, its BL
  // half taken from the two bytes before it in the buffer.
  uint32_t restart;
  const uint32_t* restart_state;
  // Out: the state at the sector's end, or null.
  uint32_t* end_state;
  // The buffer holds the sector's bytes as the filter made them (read back
  // from flash): the filter takes its decision steps and notes its
  // literals over them and changes nothing, for the state at the end.
  uint32_t replay;
};

// The state a sector's descriptor holds (the words the filter header and
// the maps wrote), as `code_filter_links` takes it; no literal pool.
void code_filter_descriptor_state(const section_record* section, uint32_t sector,
                                  uint32_t out[CODE_FILTER_STATE_WORDS]);
// The same for any descriptor (a compressed section's chunk descriptors).
void code_filter_unit_state(const sector_descriptor* descriptor, uint32_t out[CODE_FILTER_STATE_WORDS]);

// Rewrites sector s in `buffer` (its bytes from its descriptor's start
// offset up to the sector end), walking its literal pieces and runs.
uint32_t code_filter_sector(section_record* section, uint32_t sector, uint8_t* buffer,
                            const code_filter_links* links = nullptr);
void code_filter_section_end(section_record* section);
// Sets the filter up in the inverse direction (new code back to the bytes
// the forward filter was given) or forward again. In the inverse direction
// code_filter_sector leaves the per-sector halfwords of this run alone.
void code_filter_direction(int inverse);
// An in-place file-system section rebuilds its buffer area on a resumed run
// by undoing the filter over sectors already written; only the inverse
// lists and the second map make that exact. Answers 0 when the section can
// be resumed, else traces the refusal and answers KV_ERR_NOT_SERVED (the
// lists must have been read).
uint32_t code_filter_resumable(const section_record* section);
// Whether the sector before s can end with the first half of a Thumb BL
// pair that sector s finishes: it holds two bytes at least, its last byte
// lies inside a move and its last halfword in a Thumb range.
bool code_filter_pair_may_end(section_record* section, uint32_t sector);

#endif
