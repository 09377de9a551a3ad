// Update pass of a compressed section: the target's physical sectors
// rebuilt in update order from the decompressed target, which is produced
// by applying the delta where the target sectors are still old and by
// inflating the new physical bytes where they are already written; the
// back buffers filled before each sector with the decompressed source bytes
// that later sectors copy and the source checkpoints that later reads need.
#ifndef ENGINE_COMPRESSED_COMP_UPDATE_H
#define ENGINE_COMPRESSED_COMP_UPDATE_H

#include <stdint.h>

#include "engine/codec/comp_layout.h"
#include "engine/section_tables.h"

// The pass's record (comp_update.cpp): the section, the rebuild, the
// filtered share and the calls back into the pass.
struct comp_update_pass;

// Points the section's layouts at the calls of the current section
// (vcmG.section): decompressed sector starts of both layouts, which
// sectors the image holds a layout's bytes of, the update-order place of a
// sector.
void comp_bind_section_calls(comp_layout *target, comp_layout *source);

// Decompressed start of sector k: the target's from the sector descriptors,
// the source's from the old sectors' sizes.
uint32_t upi_comp_sector_start(comp_layout *layout, uint32_t k);
// The sector's old and new signatures differ.
int upi_comp_sector_changed(uint32_t sector);

// Target's decompressed bytes [from, to) into out, at the current resume
// position. Returns 0 or a status (also stored).
uint32_t upi_comp_produce_range(comp_update_pass *pass, uint32_t from, uint32_t to, uint8_t *out);
// The copy pieces of target sectors around `sector` that fall in [from, to):
// their source bytes placed at their target offsets in out (out[0] is
// position from).
uint32_t upi_comp_produce_target(uint32_t from, uint32_t to, uint8_t *out, uint32_t sector);
// Source's decompressed bytes [from, to) into destination (read from the
// image, decompressing from sector checkpoints where the chunk began in a
// sector already overwritten).
uint32_t upi_comp_fetch_source(uint32_t from, uint32_t to, uint8_t *destination);

// Without section flag bit 27 the literal and add bytes of the sectors
// follow one another in streams 0 and 1 in update order: every sector's
// share (the difference of its descriptor's positions to the next
// sector's, counted in image order) is laid out again in that order, so
// that the descriptors give each sector's place in the streams. With the
// flag the descriptors are left as they are.
void comp_lay_out_stream_positions(section_record *r);

// Fills and writes the back buffers scheduled at update-order step j.
uint32_t upi_comp_fill_buffers(comp_update_pass *pass, uint32_t j);

// The update pass of the current section from its resume position.
uint32_t upi_comp_update_section(void);

// The pass's figures for tests and benchmarks are in kv_stats (engine_stats.h).

#endif
