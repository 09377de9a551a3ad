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

// Fills out with the target's decompressed bytes [from, to). Returns 0 or
// a status.
typedef uint32_t (*comp_target_fn)(void *user, uint32_t from, uint32_t to, uint8_t *out);

struct comp_rebuild {
  comp_layout *target;
  uint32_t new_length;   // physical length of the new image
  uint8_t *spill;        // spill list (emptied by comp_rebuild_start)
  const uint8_t *limit;  // first byte the spill list may not use
  comp_target_fn view;
  void *user;
  // Work RAM the view may take from the end for itself while a chunk is
  // fed to its compressor in parts (0: a sector's worth).
  uint32_t view_reserve;
  uint32_t compressions;  // chunks compressed (figures and tests)
  uint32_t streamed;      // chunks fed to their compressor in parts
};

void comp_rebuild_start(comp_rebuild *b);

// Physical bytes of target sector s into out (sector size bytes; bytes past
// the new length are 0xFF). A chunk whose decompressed bytes do not fit in
// the free work RAM is fed to its compressor in parts. A compressor step that fails or gives another
// length than the chunk's physical length ends with 0x8000000d: a wrong
// sector is never produced. Returns 0 or a status (also stored).
uint32_t comp_rebuild_sector(comp_rebuild *b, uint32_t s, uint8_t *out);

#endif
