// Code filter: while a sector of the new image is rebuilt from moved old
// data, rewrites the targets of ARM and Thumb branches and literal loads,
// pointer words and self-relative words from old to new positions, as a
// run-length decision stream selects them, and tracks literal pools.
#ifndef UA_ENGINE_FILTER_CODE_FILTER_H
#define UA_ENGINE_FILTER_CODE_FILTER_H

#include <stdint.h>

#include "engine/filter/address_map.h"
#include "engine/section_tables.h"

#define FILTER_KIND_POINTER 0u
#define FILTER_KIND_THUMB 1u
#define FILTER_KIND_ARM 2u
#define FILTER_KIND_RELATIVE 3u
#define FILTER_KIND_NONE 6u

#define FILTER_POOL_EMPTY 0xFFFFFFFFu
#define FILTER_WHOLE_LIST 0x7FFFFFFEu

struct kind_entry {
  uint32_t start;
  uint32_t kind;
};

// One run-length decision stream over a decision block.
struct decision_stream {
  const uint8_t* block;
  uint32_t size;
  uint32_t position;
  uint32_t counter;
  uint32_t on;
};

struct range_run {
  const range_entry* first;
  uint32_t count;
};

struct filter_state {
  map_state map;
  range_run old_run, new_run;
  range_list lists[5];         // A, B, C, D, E as read from stream 1
  uint32_t list_count;
  range_run e_run;             // current run of list E
  uint32_t pool_low, pool_high;
  uint8_t* buffer;             // byte at offset o is buffer[o - buffer_start]
  uint32_t buffer_start;
  uint32_t buffer_end;
  decision_stream d1, d2;
  uint32_t kind_index;         // current kind-table entry (kind_count: before the first)
  const move_record* move;
  int32_t shift;               // D of the current move record
  uint32_t enable;
  uint32_t inverse;
  uint32_t next_boundary;
  uint32_t search_mode;        // FILTER_WHOLE_LIST or 0 (grouped)
  map_function map_fn;
  uint32_t saved_half;
  kind_entry* kinds;
  uint32_t kind_count;
  uint32_t section_end;        // end of the last kind range
  const uint8_t* block1;
  uint32_t block1_size;
  const uint8_t* block2;
  uint32_t block2_size;
  uint32_t scan_limit;         // lowered to pool low by noted literals
  // The buffer holds what the filter made of these bytes already (a
  // sector on flash): the walk takes the same decision steps and notes the
  // literals that the rewritten words read, and changes nothing. It gives
  // the state at the buffer's end (literal pool, first half of a BL pair).
  uint32_t replay;
};

// Parses the filter block that stream 1 carried (range, kind and decision
// parts) and writes the filter words (DESC_DECISION1 to DESC_POOL_SIZE) of
// the descriptors of the section's auxiliary table (filter_unit). Malformed parts give KV_ERR_CORRUPT.
uint32_t filter_read_header(filter_state* fs, section_record* section);
void filter_setup(filter_state* fs, int inverse);
// The buffer holds the new image's bytes [buffer_start, buffer_end).
// Clears replay.
void filter_sector_start(filter_state* fs, uint8_t* buffer, uint32_t buffer_start, uint32_t buffer_end, uint32_t p,
                         int32_t shift, const uint32_t words[6]);
uint32_t filter_range(filter_state* fs, const move_record* move, uint32_t start, uint32_t end, uint32_t enable);
void filter_skip(filter_state* fs, uint32_t offset);
uint32_t filter_split_pair(filter_state* fs, const move_record* move, uint32_t offset);
uint32_t filter_save(filter_state* fs, uint32_t out[6], uint32_t sector_end, int inside_move);
void filter_end(filter_state* fs);

// Decision step; answers whether the candidate is rewritten.
uint32_t decision_step(decision_stream* d);
void decision_start(decision_stream* d, const uint8_t* block, uint32_t size, uint32_t position, uint32_t initial);
uint32_t decision_initial_value(const decision_stream* d);

// Search of a run of range entries: the last entry whose start is at most
// x, else the entry just before the run.
const range_entry* range_search(const range_run* run, uint32_t x);

#endif
