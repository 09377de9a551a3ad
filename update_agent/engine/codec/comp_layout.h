// Compressed layouts of the compressed-image path: how a physical image is
// cut into compressed segments and chunks, read from a compressed section's
// stream 0, with the per-sector segment map and the sector checkpoints; the
// codec tables of the compression types; and the five-slot chunk cache.
#ifndef ENGINE_CODEC_COMP_LAYOUT_H
#define ENGINE_CODEC_COMP_LAYOUT_H

#include <stdint.h>

#include "byte_order.h"

#include "engine/codec/zcodec.h"
#include "engine/codec/zhandlers.h"

struct stream_reader;
struct kv_core_state;
struct comp_pass_calls;

#define COMP_ONE_CHUNK 0x7FFFFFFFu
#define COMP_ENTRY_STORED 0x80000000u
#define COMP_ENTRY_MARKED 0x40000000u
#define COMP_ENTRY_END_MASK 0x3FFFFFFFu
#define COMP_WINDOW_SIZE 32768u
#define COMP_KIND_ZLIB 6u

struct comp_segment {
  uint32_t kind;             // 16-bit kind word
  uint32_t chunk_size;       // decompressed bytes per chunk, COMP_ONE_CHUNK for one chunk
  uint32_t physical_start;
  uint32_t decompressed_start;
  uint32_t physical_length;
  uint32_t decompressed_length;
  uint32_t *first_entry;
};

struct comp_layout {
  comp_segment **sector_segment;  // sector count + 1 entries
  uint32_t excluded_prefix;
  uint32_t current_sector;
  uint32_t sector_count;
  uint32_t entry_count;
  uint32_t segment_count;
  uint8_t **checkpoints;          // sector count + 1 entries, 0 = none known yet
  uint8_t *checkpoint_state;      // sector count + 3 bytes
  uint8_t *window;                // COMP_WINDOW_SIZE bytes
  uint8_t *checkpoint_cursor;
  uint8_t source_flag;
  uint32_t *chunk_table;          // first chunk entry
  compat_blob blob;               // compatibility blob or current type-14 entry
  comp_layout *other;
  kv_core_state *core;
  // Bounds kept beside the fields above.
  comp_segment *segments;         // header record, segments, sentinel
  uint32_t chunk_size;
  uint8_t *checkpoint_area_end;
  // What the window holds: the bytes of the chunk whose entry this is up to
  // the start of `window_sector`, but for its first `window_overwritten`
  // bytes, which later inflates wrote over (an inflate writes its output
  // over the window's first bytes). Null: unknown.
  const uint32_t *window_entry;
  uint32_t window_sector;
  uint32_t window_overwritten;
  // A back-buffer checkpoint record being read in parts: where its bytes
  // start in the checkpoint area (null: none) and its sector.
  uint8_t *parts_start;
  uint32_t parts_sector;
  // The calls of the pass that reads this layout (null: none yet, no
  // sector is decompressed).
  const comp_pass_calls *calls;
  // Room of one sector's part of a chunk too large to inflate whole (the
  // largest decompressed size of one physical sector in either view, and
  // the carry bytes of a round): the output room of the decompressions
  // that make this layout's sector checkpoints (comp_sector_read::room).
  // Set by an update pass over a section with such chunks, else 0.
  uint32_t sector_room;
};

// The live layouts of the current compressed section, beside the image
// core's state: the section's set-up reads them, its passes and the
// staged update's kept states work on them, and the codec's handlers
// and deflater read and select their compatibility blobs.
extern comp_layout comp_target_layout;
extern comp_layout comp_source_layout;

// Modes of the post-process callback: when it is called.
enum comp_post_process_mode : uint32_t {
  // After the target's bytes of a gap were produced.
  COMP_POST_TARGET_GAP = 0,
  // After the source's bytes of a gap were read.
  COMP_POST_SOURCE_GAP = 1,
  // Before a recompression run; the callback answers the position unchanged.
  COMP_POST_BEFORE_RECOMPRESSION = 3,
  // The physical start of a segment's first chunk is asked; the callback
  // answers the position unchanged.
  COMP_POST_FIRST_CHUNK_START = 4
};

// Post-process callback: (position, length, data, segment, mode, layout).
typedef uint32_t (*comp_post_process_fn)(uint32_t position, uint32_t length, uint8_t *data, comp_segment *segment,
                                         uint32_t mode, comp_layout *layout);
uint32_t post_process_none(uint32_t position, uint32_t length, uint8_t *data, comp_segment *segment, uint32_t mode,
                           comp_layout *layout);

// Codec tables, indexed by the codec kind (bits 0 to 4 of a kind word).
extern z_decompress_handler comp_decompress_handlers[8];
extern z_compressor_create comp_create_table[8];
extern z_compressor_step comp_step_table[8];
extern z_compressor_end comp_end_table[8];
extern comp_post_process_fn comp_post_process;
extern uint32_t comp_window_size;
extern uint32_t comp_chunk_limit;

// Chunk arithmetic of a segment: its chunk entries (the segment records
// lie back to back, a sentinel after the last one), the chunk that holds a
// decompressed offset from the segment's start, that chunk's offset and
// decompressed length (the chunk size, or what is left for the last one),
// and its physical start (the end of the chunk before, or what the
// post-process callback answers for the segment's start). A segment of one
// chunk holds every offset in chunk 0.
inline uint32_t comp_segment_entries(const comp_segment *S) { return (uint32_t)(S[1].first_entry - S->first_entry); }
inline uint32_t comp_chunk_index(const comp_segment *S, uint32_t offset) {
  return S->chunk_size == COMP_ONE_CHUNK || S->chunk_size == 0 ? 0 : offset / S->chunk_size;
}
inline uint64_t comp_chunk_offset(const comp_segment *S, uint32_t c) {
  return S->chunk_size == COMP_ONE_CHUNK ? 0 : (uint64_t)c * S->chunk_size;
}
inline uint32_t chunk_length(const comp_segment *S, uint32_t c) {
  if (S->chunk_size == COMP_ONE_CHUNK) return S->decompressed_length;
  const uint64_t done = (uint64_t)c * S->chunk_size;
  const uint64_t left = S->decompressed_length > done ? S->decompressed_length - done : 0;
  return left < S->chunk_size ? (uint32_t)left : S->chunk_size;
}
inline uint32_t chunk_start(comp_layout *L, comp_segment *S, uint32_t c) {
  if (c > 0) return S->first_entry[c - 1] & COMP_ENTRY_END_MASK;
  return comp_post_process(S->physical_start, 0, nullptr, S, COMP_POST_FIRST_CHUNK_START, L);
}

// The chunk of segment S that holds decompressed position a (at or after
// the segment's decompressed start): its index, its decompressed start and
// the segment's entry count. `index < entries` tells whether the layout has
// that chunk.
struct comp_chunk_place {
  uint32_t index;
  uint32_t entries;
  uint64_t decompressed_start;
};
inline comp_chunk_place comp_chunk_holding(const comp_segment *S, uint32_t a) {
  comp_chunk_place place;
  place.index = comp_chunk_index(S, a - S->decompressed_start);
  place.entries = comp_segment_entries(S);
  place.decompressed_start = S->decompressed_start + comp_chunk_offset(S, place.index);
  return place;
}

// Status for a decompress handler's result that is not a byte count: a
// type-14 table without an entry for the chunk keeps its own status, every
// other failure is corrupt data.
inline uint32_t comp_handler_failure(int32_t result) {
  return (uint32_t)result == ZC_STATUS_NO_COMPAT_ENTRY ? ZC_STATUS_NO_COMPAT_ENTRY : KV_ERR_CORRUPT;
}

// Parts of a sector checkpoint [u16 L][inflate record, carry, count][u16 M][M]
// (L = 0: an empty checkpoint).
inline uint32_t sector_cp_length(const uint8_t *cp) { return ua_load_u16_le(cp); }
inline uint32_t sector_cp_carry_count(const uint8_t *cp) { return cp[2 + sector_cp_length(cp) - 1] & 3u; }
inline const uint8_t *sector_cp_carry(const uint8_t *cp) {
  return cp + 2 + sector_cp_length(cp) - 1 - sector_cp_carry_count(cp);
}
inline const uint8_t *sector_cp_history(const uint8_t *cp) { return cp + 2 + sector_cp_length(cp); }

// Installs the codec operations for compression type T; with a layout also
// its compatibility settings. Type 3 installs `cramfs_post_process` as the
// post-process callback (the compressed path's cramfs block pointers; null
// keeps post_process_none). Returns 0 or 0x8000012e (also stored).
uint32_t upi_comp_select_codec(uint32_t type, uint32_t *alignment_flag, comp_layout *layout,
                               comp_post_process_fn cramfs_post_process = nullptr);
const char *comp_type_name(uint32_t type);

// Reads a layout from stream 0 (image length: the section's new length for
// the target, old length for the source). Returns 0 or a status (stored).
uint32_t upi_comp_read_layout(comp_layout *layout, uint32_t image_length, stream_reader *reader,
                              uint32_t alignment_flag);
// Reads a checkpoint table: area size, then {u16 sector, u16 length, bytes}
// until sector 0xFFFF.
uint32_t upi_comp_read_checkpoints(comp_layout *layout, stream_reader *reader);
// Appends a sector checkpoint at the cursor; returns its address or null
// (status 0x8000001e) when the area is full.
uint8_t *comp_checkpoint_append(comp_layout *layout, const uint8_t *bytes, uint32_t length);
// The empty checkpoint (a u16 0) of a layout.
uint8_t *comp_empty_checkpoint(comp_layout *layout);

// Decompressed start of sector k in a layout's decompressed view (the image
// core's sector descriptors for the target, the old image's cumulative sizes
// for the source).
typedef uint32_t (*comp_sector_start_fn)(comp_layout *layout, uint32_t sector);

// Read mode of a decompression: where the physical bytes come from. A mode
// b of 0 or more reads the sector's old physical bytes from back buffer b.
enum comp_read_mode : int32_t {
  COMP_READ_IMAGE = -1,   // from the image
  COMP_READ_IN_RAM = -2,  // already in RAM at the caller's bytes, by physical position
};

// Decompresses the chunk that holds sector k's start, from the nearest
// earlier sector checkpoint (or the chunk's start) through sector k's part,
// storing the checkpoints of the sectors it crosses. physical: with
// COMP_READ_IN_RAM the image bytes indexed by physical position, otherwise
// a buffer for the bytes read (or null); output: the destination (or null:
// a buffer from the end of the work RAM); mode: a comp_read_mode or a back
// buffer. Returns sector k's checkpoint, or null (sector at a chunk
// boundary or outside compressed data, or a failure with the status
// stored).
uint8_t *upi_comp_decompress_sector(uint32_t k, comp_layout *layout, uint8_t *physical, uint8_t *output,
                                    int32_t mode);
// Whether sector k's physical bytes on the image are those of the layout's
// image (the source's: not yet overwritten; the target's: already written).
// Null: every sector is. A decompression never reads a sector for which
// this answers 0 from the image.
typedef int (*comp_sector_readable_fn)(const comp_layout *layout, uint32_t sector);
// An inflate outside the per-sector decompression wrote `produced` bytes
// (negative: failed) over the layout's window.
void comp_window_written(comp_layout *layout, int32_t produced);
// Entry of the compressed chunk in which sector k starts strictly inside
// (not at its start), or null.
const uint32_t *comp_sector_chunk_entry(comp_layout *layout, uint32_t k);
// One decompression of a sector: the output room it is given and the
// bytes it left in its output.
struct comp_sector_read {
  // Output room when the output buffer is smaller than the chunk (a chunk
  // too large to hold whole): every round must fit it, or the call ends
  // with 0x8000000d. 0: the chunk's decompressed length (and a word of
  // carry bytes).
  uint32_t room;
  // Bytes left in the output (the carry bytes included): output[i] is
  // position start(layout, k) + i of the view.
  uint32_t produced;
};
// upi_comp_decompress_sector with the room given and the bytes produced
// told in `read`.
uint8_t *comp_decompress_sector_read(uint32_t k, comp_layout *layout, uint8_t *physical, uint8_t *output,
                                     int32_t mode, comp_sector_read *read);

// Place of a sector in the section's update order (the image core's
// doubled-position table, halved).
typedef uint32_t (*comp_order_place_fn)(uint32_t sector);

// The calls up: what the codec and the compressed path's lower steps ask
// of the section and the update pass that drive them, named once in one
// record the caller fills. The section's set-up points both layouts at a
// record of the first three (comp_layout::calls, used by every
// decompression); the update pass fills one of all of them, with `pass`
// its own record, for the rebuild (target_view) and the back buffers'
// records (put_target_carries). `pass` is handed back to the calls that
// work on the pass's state.
struct comp_pass_calls {
  void *pass;
  // Decompressed start of a sector in a layout's view. Without it no
  // sector is decompressed.
  comp_sector_start_fn sector_start;
  // Whether the image holds the layout's bytes of a sector; null: every
  // sector does.
  comp_sector_readable_fn sector_readable;
  // Update-order place of a sector; null: a chunk that straddles two
  // sectors goes with the sector it starts in.
  comp_order_place_fn order_place;
  // The target's decompressed bytes [from, to) into out (the rebuild's
  // view).
  uint32_t (*target_view)(void *pass, uint32_t from, uint32_t to, uint8_t *out);
  // Appends the target's carry records of a back buffer's span behind its
  // source records: (buffer, end of the records so far, room, span's first
  // step, next span's start) returns the new end.
  uint32_t (*put_target_carries)(void *pass, uint8_t *buffer, uint32_t at, uint32_t room, uint32_t step,
                                 uint32_t stop);
};
// Whether a layout's sectors can be decompressed: its calls give the
// decompressed sector starts.
inline bool comp_layout_has_calls(const comp_layout *layout) {
  return layout->calls != nullptr && layout->calls->sector_start != nullptr;
}

// Where sector k's part of the decompressed view ends up being rebuilt: a
// chunk that straddles sectors k - 1 and k goes whole with whichever of
// them is written first.
uint32_t upi_comp_sector_boundary(comp_layout *layout, uint32_t k, uint32_t exact);

// Total size of a sector checkpoint [u16 L][L][u16 M][M].
uint32_t comp_sector_checkpoint_size(const uint8_t *checkpoint);
// Sector t's checkpoint, made from the image when it is not known yet (and
// kept); null when t needs none or it cannot be made.
uint8_t *comp_find_or_make_sector_checkpoint(uint32_t t, comp_layout *layout);
// A back-buffer checkpoint record larger than a buffer goes in parts
// {u16 COMP_RECORD_PART | sector, u16 n, n bytes of the record's sector
// checkpoint}: the first part is the last record of one buffer (behind its
// whole records, before the end of the records), each next one the first
// record of the next buffer filled at the same step. A reader that knows
// only whole records takes such a sector number as the end of the records.
#define COMP_RECORD_PART 0x8000u
// Drops a record read only in part (its bytes go back to the checkpoint
// area); the end of reading a resumed run's back buffers.
void comp_drop_record_parts(comp_layout *layout);
// Back-buffer checkpoint record {u16 sector, sector checkpoint} of sector t
// written to destination when it fits in room: its length, or 0.
uint32_t upi_comp_checkpoint_record(uint32_t t, comp_layout *layout, uint8_t *destination, uint32_t room);
// A back-buffer record {u16 COMP_RECORD_TARGET_CARRY | sector, carry
// checkpoint [u16 count + 1][carry bytes][count][u16 0]} keeps the carry
// bytes of a new sector that starts inside a stored chunk off a whole word
// of the decompressed view, made while the sector's share could still be
// applied (the target layout's checkpoint state of the sector is then
// COMP_CARRY_KEPT). A reader that knows only source records takes such a
// sector number as the end of the records. Sections of that many sectors
// or more (in either layout) go without them.
#define COMP_RECORD_TARGET_CARRY 0x4000u
#define COMP_CARRY_KEPT 2u
// Reads the checkpoint records of a back buffer from `from` to the
// buffer's end into the layout, the target carry records into `target`
// when given (resume side). Returns 0 or a status.
uint32_t upi_comp_read_buffer_records(comp_layout *layout, const uint8_t *from, const uint8_t *end,
                                      comp_layout *target = nullptr);

// Chunk cache: five slots of chunk-limit bytes reserved back to back.
struct comp_cache_slot {
  uintptr_t key;
  uint8_t *buffer;
  uint32_t stamp;
};
#define COMP_CACHE_SLOTS 5
extern comp_cache_slot comp_cache[COMP_CACHE_SLOTS];
uint32_t chunk_cache_init(void);
int chunk_cache_find(uintptr_t key, uint32_t length, int *hit);
void chunk_cache_drop(int slot);

#endif
