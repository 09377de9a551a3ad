// Section tables: the streams of a section, the update order, the
// per-buffer schedules, the sector signatures, the move records and the
// per-sector descriptors that let any sector be rebuilt on its own.
#ifndef UA_ENGINE_SECTION_TABLES_H
#define UA_ENGINE_SECTION_TABLES_H

#include <stdint.h>

#include "engine/stream_reader.h"

#define KV_SPAN_PATCHED 0xFFFFFFFEu
#define KV_NO_SOURCE 0xFFFFu
#define KV_MAX_SECTORS 32767u  // resume positions keep the sector position in 16 bits

struct schedule_entry {
  uint16_t start;
  uint16_t source;
  uint16_t quotient;
  uint16_t spare;
  uint32_t length;
};

struct move_record {
  uint32_t source;
  uint32_t target;
  uint32_t length;
};

struct move_group {
  uint32_t source;
  uint32_t first;
  uint32_t count;
};

// Sixteen words per sector, everything a sector's rebuild starts from;
// read and written through the word names below.
enum {
  DESC_LITERALS = 0,      // literal-stream (stream 0) position
  DESC_ADDS = 1,          // add-stream (stream 1) position
  DESC_RUNS = 2,          // run-stream position; DESC_RUN_EXACT: the open or next run is exact
  DESC_START = 3,         // start offset in the new image (the next descriptor's is the end)
  DESC_RUN_LEFT = 4,      // length left of the open run
  DESC_MOVE = 5,          // index of the sector's first move record
  DESC_MAP_POSITION = 6,  // address-map stream position at the sector start
  DESC_MAP_COUNT = 7,     // address-map lookups left before the next explicit correction
  // 8 to 13: the code filter's state at the sector start, as filter_save
  // lays it out: each decision stream's position and initial value, the
  // literal pool's start and its size (with a kept BL half above it).
  DESC_DECISION1 = 8,
  DESC_DECISION2 = 10,
  DESC_POOL = 12,
  DESC_POOL_SIZE = 13,
  DESC_FREE = 14,  // 14 and 15: kept by no step; free for a step's own use
  DESC_WORDS = 16
};
struct sector_descriptor {
  uint32_t w[DESC_WORDS];
};
#define DESC_RUN_EXACT 0x80000000u

// Where one piece of a target sector comes from.
// Buffer positions from PIECE_MARKS on are marks, not byte positions: all
// ones reads from the image, -2 - b takes the piece from the whole old
// sector that a patched span of buffer b keeps.
#define PIECE_FROM_IMAGE 0xFFFFFFFFu
#define PIECE_MARKS 0xFFFF0000u
#define PIECE_NOTHING PIECE_MARKS
#define PIECE_PATCHED(b) (0xFFFFFFFEu - (b))
#define PIECE_MAX_BUFFERS 0xFFF0u  // buffers a patched mark can name
#define PIECE_PATCHED_LOWEST PIECE_PATCHED(PIECE_MAX_BUFFERS - 1)
#define PIECE_IS_PATCHED(position) ((position) >= PIECE_PATCHED_LOWEST && (position) != PIECE_FROM_IMAGE)
#define PIECE_PATCHED_BUFFER(position) (0xFFFFFFFEu - (position))
struct copy_piece {
  uint32_t record;
  uint16_t source_position;  // update-order position of the old sector it reads
  uint16_t target_position;
  uint32_t buffer_position;  // byte position in the buffers, or a mark (PIECE_FROM_IMAGE, PIECE_NOTHING, PIECE_PATCHED)
  uint32_t record_offset;    // offset of the first byte inside the move record
  uint32_t length;
};

// Code-filter range lists and header block, as read from stream 1: entries
// {start, end, value, running base}, each list preceded by a head entry.
struct range_entry {
  uint32_t start, end, value, base;
};
struct range_list {
  range_entry* entries;  // first real entry (entries[-1] is the head)
  uint32_t count;
};
struct filter_lists {
  range_list list[5];    // A, B, then C, D, E with a second address map
  uint32_t list_count;
  uint8_t* block;        // range, kind and decision parts
  uint32_t range_size, kind_size, decision_size;
};

// Position of the run walk through a section (shared by the descriptor
// build and the apply).
struct run_cursor {
  uint32_t pos;       // offset in the new image
  uint32_t record;    // move record
  uint32_t exact;     // kind of the open (or next) run
  uint32_t left;      // length left of the open run
  uint32_t runs_pos;  // run-stream position
  uint32_t literals;  // literal-stream position
  uint32_t adds;      // add-stream position
};

struct section_record {
  uint32_t new_sectors;  // N
  uint32_t old_sectors;  // M
  uint32_t changed;      // n
  uint32_t all;          // max(N, M)
  uint32_t order_count;  // entries of the update order
  uint16_t* order;
  uint16_t* position;    // per sector: its place in the update order
  uint32_t* old_signatures;
  uint32_t* new_signatures;
  sector_descriptor* descriptors;  // all + 2
  schedule_entry* schedule;
  uint32_t schedule_count;
  uint32_t* schedule_first;  // per buffer: first entry; [buffers] = end
  uint32_t* schedule_cursor;
  uint32_t buffers;
  move_record* moves;
  uint32_t* move_runs;       // run-stream position of each record's first run
  uint32_t move_count;
  move_group* groups;
  uint32_t group_count;
  stream_buffer* runs;
  stream_reader* tables;     // stream 3
  uint32_t runs_start;       // run-stream position after its head
  uint32_t move_capacity, group_capacity, schedule_capacity;
  copy_piece* pieces;
  uint32_t piece_count;
  uint32_t* piece_first;     // per position: first piece; [all] = end
  uint32_t literal_base, add_base;
  filter_lists filter;
  // In-place file-system sections: kept parts by the position of the old
  // sector they save, and the bytes of the buffer area they need.
  uint32_t* saved;         // piece indices, grouped by source position
  uint32_t* saved_first;   // per position: first entry in `saved`; [changed] = end
  uint32_t bytes_needed;
  // Compressed sections: the decompressed start of every old sector (old
  // sector count + 1 entries, the last one the old total); per sector, twice
  // the last update-order place at which its old bytes can still be read
  // (its own place, or later where a patched span keeps the whole old
  // sector in a buffer: then odd); and the totals of both decompressed views.
  uint32_t* old_starts;
  uint32_t* readable_place_x2;
  uint32_t old_total;
  uint32_t new_total;
  // Compressed sections: the descriptors that the auxiliary table holds
  // after the sectors' (one per chunk entry of the target layout, then two
  // more), which the filter header and the map stream give state to.
  sector_descriptor* extra;
  uint32_t extra_count;
};

// Target range of sector s in the section's new (decompressed) view.
uint32_t section_target_start(const section_record* record, uint32_t sector);
// Old sector that holds offset of the old (decompressed) view; its end in
// *end. The old sector count when the offset lies past the old view.
uint32_t section_old_sector(const section_record* record, uint32_t offset, uint32_t* end);

// Opens the readers of the current section (body head at vcmG.body_offset,
// section end `section_end`); streams open on first use.
uint32_t open_section_streams(uint32_t section_end);
uint32_t build_section_tables(section_record* record, uint32_t pass);
uint32_t prepare_section_filter(section_record* record, int inverse);
uint32_t sector_end_offset(const section_record* record, uint32_t sector);
// Lays the sectors' positions in streams 0 and 1 out in update order: the
// literal and add bytes of the sectors follow each other, from `literal` and
// `add`, in the order the sectors are written. Each sector's share is taken
// first (the next sector's image-order positions are needed for it) and
// kept meanwhile in descriptor words `scratch` and `scratch + 1`, which are
// left 0.
void lay_out_positions_in_update_order(section_record* record, uint32_t literal, uint32_t add, uint32_t scratch);

// Walks the literals and runs of [cursor->pos, end). With a buffer (holding
// the gathered bytes of [buffer_start, ...)) literals are read from stream 0
// and diff runs add (or, inverse, subtract) stream-1 bytes; without one only
// the positions move.
uint32_t walk_runs(const section_record* record, run_cursor* cursor, uint32_t end, uint8_t* buffer, uint32_t buffer_start,
                   stream_reader* literals, stream_reader* adds, int inverse);
void cursor_from_descriptor(const sector_descriptor* d, run_cursor* c);

// Search routines over sorted 12-byte tables.
const move_record* search_first_word(const move_record* table, uint32_t count, uint32_t key);
const move_record* search_second_word(const move_record* table, uint32_t count, uint32_t key);
int32_t move_shift_forward(const section_record* record, uint32_t old_offset);
// Sorts `count` move groups by source, keeping the order of groups of the
// same source; `spare` has room for `count` groups.
void sort_move_groups(move_group* groups, uint32_t count, move_group* spare);
int32_t move_shift_inverse(const section_record* record, uint32_t new_offset);

#endif
