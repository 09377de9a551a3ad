// Compressed-image path beside the codec: the cramfs block-pointer
// callback, excluded prefixes, the auxiliary-table reserve and sector limit
// of a compressed section, decompressed reads of an image's chunks through
// the chunk cache, and the staged update's steps the image core takes (the
// kept section states themselves are in comp_staged.h).
#ifndef ENGINE_COMPRESSED_COMP_PATH_H
#define ENGINE_COMPRESSED_COMP_PATH_H

#include <stdint.h>

#include "engine/codec/comp_layout.h"

struct excluded_range;

// cramfs: every file's compressed blocks are preceded by a table of 32-bit
// block end pointers; the target's are computed from the new chunk ends
// (COMP_POST_TARGET_GAP), the source's are cleared (COMP_POST_SOURCE_GAP).
// data + q addresses physical position q. Answers p for the modes that ask
// for a position, else 0.
uint32_t cramfs_fix_pointers(uint32_t p, uint32_t n, uint8_t *data, comp_segment *S, uint32_t mode, comp_layout *L);

// The staged update's steps the image core takes besides staged_alloc and
// staged_save (comp_staged.h): the end of a KV_OP_STAGED_UPDATE run, which
// sorts the kept states by section number, and KV_OP_SECOND_STAGE, which
// rebuilds the compressed sections from the states the first stage kept.
void comp_stage_end(void);
uint32_t comp_second_stage(uint32_t user);


// Length of the run of excluded ranges that starts at offset 0 and goes on
// without a hole (old offsets when use_new is 0, else new offsets).
uint32_t comp_excluded_prefix(const excluded_range *table, uint32_t count, int use_new);

// Entries the image core adds to a section's auxiliary table: 0 for an
// uncompressed section, else the target's chunk-entry count + 2.
uint32_t upi_comp_reserve(uint32_t compression, const comp_layout *target);
// Sector limit: 0x7FFFFFFF for an uncompressed section, else the sector's
// boundary in the target layout (exact clear). The scheduler keeps a
// sector's pieces over its own range of the new view instead (a chunk that
// straddles two sectors is still rebuilt whole with the first of them).
uint32_t upi_comp_sector_limit(uint32_t compression, comp_layout *target, uint32_t sector);


// Segment whose decompressed range holds position a (the gap before it
// included); the sentinel for positions past the last segment.
comp_segment *comp_segment_of(comp_layout *L, uint32_t a);

// Decompressed bytes [a, b) of a layout's view, from the image's physical
// bytes: gaps are read as they are (and given to the post-process callback
// as read gap bytes, COMP_POST_SOURCE_GAP), chunks are inflated from their
// start, kept in the chunk cache while they fit in it. Returns 0 or a
// status (also stored).
uint32_t comp_read_view(comp_layout *L, uint32_t a, uint32_t b, uint8_t *destination);
// Each inflation it makes is counted in kv_stats (engine_stats.h).

#endif
