// Physical bytes of the target sectors of a compressed section, rebuilt
// from the target's decompressed view: gaps copied (and given to the
// post-process callback), stored and marked chunks copied, every other
// chunk recompressed whole with its own compressor. A chunk's bytes that
// belong to other sectors wait in the spill list for their sector's turn,
// so a chunk is compressed once whatever the update order.
#ifndef ENGINE_COMPRESSED_COMP_REBUILD_H
#define ENGINE_COMPRESSED_COMP_REBUILD_H

#include <stdint.h>

#include "engine/codec/comp_layout.h"

struct comp_rebuild {
  comp_layout *target;
  uint32_t new_length;   // physical length of the new image
  uint8_t *spill;        // spill list (emptied by comp_rebuild_start)
  const uint8_t *limit;  // first byte the spill list may not use
  // The caller's calls: target_view fills out with the target's
  // decompressed bytes [from, to) and returns 0 or a status.
  const comp_pass_calls *calls;
  // Work RAM the view may take from the end for itself while a chunk is
  // fed to its compressor in parts (0: a sector's worth).
  uint32_t view_reserve;
  uint32_t compressions;  // chunks compressed (figures and tests)
  uint32_t streamed;      // chunks fed to their compressor in parts
  // Update-order place of every target sector (place_count entries; null:
  // every spilled byte is kept), the number of places that are rebuilt
  // (the changed count) and the place being rebuilt: bytes spilled for a
  // sector whose place is not after `step` or not below `changed` are never
  // asked for again (already written, or never rebuilt) and are not kept.
  const uint16_t *places;
  uint32_t place_count;
  uint32_t changed;
  uint32_t step;
  // Bytes the live spill records take (SPILL_HEADER + length each) and the
  // most they took, end marker included (figures and tests).
  uint32_t spill_live;
  uint32_t spill_peak;
};

void comp_rebuild_start(comp_rebuild *b);

// The room the spill list needs when the sectors order[from], ...,
// order[n - 1] are rebuilt in turn from an empty list: the most bytes its
// live records and end marker take at any time, found from the target
// layout alone (no byte is produced), into *room. Takes a table of two
// words per sector from the end of the work RAM for the time of the call.
// Returns 0 or a status (0x8000001e without RAM for the table,
// 0x8000000d for a layout the rebuild would refuse).
uint32_t comp_rebuild_spill_room(comp_rebuild *b, const uint16_t *order, uint32_t from, uint32_t n, uint32_t *room);

// The most work RAM one rebuild step takes from the end beyond the spill
// list and the sector buffer: a chunk's physical bytes, the compressor's
// output room, the compressor, the view's reserve and a sector's worth of
// input (a larger chunk goes to the compressor in parts of that size), over
// every chunk of the target layout. Creates one compressor to weigh it.
// Returns 0 or a status.
uint32_t comp_rebuild_step_need(comp_rebuild *b, uint64_t *need);

// Physical bytes of target sector s into out (sector size bytes; bytes past
// the new length are 0xFF). A chunk whose decompressed bytes do not fit in
// the free work RAM is fed to its compressor in parts. A compressor step that fails or gives another
// length than the chunk's physical length ends with 0x8000000d: a wrong
// sector is never produced. Returns 0 or a status (also stored).
uint32_t comp_rebuild_sector(comp_rebuild *b, uint32_t s, uint8_t *out);

#endif
