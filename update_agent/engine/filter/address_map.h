// Address maps of a section: the sorted shift maps built from streams 4 and
// 5, the explicit per-lookup corrections of stream 5 and the per-sector
// positions in it. The code filter turns old target offsets into new ones
// through the three lookups.
#ifndef UA_ENGINE_FILTER_ADDRESS_MAP_H
#define UA_ENGINE_FILTER_ADDRESS_MAP_H

#include <stdint.h>

#include "engine/section_tables.h"

#define MAP_SENTINEL_KEY 0xFFFFFFFFu

struct map_entry {
  uint32_t key;
  int32_t value;
};

struct map_state {
  const section_record* section;
  uint32_t count;          // lookups left before the next explicit correction
  map_entry* main;
  map_entry* cursor;       // entry of the last hit
  uint32_t main_count;     // sentinel included
  map_entry* inverse;
  uint32_t inverse_count;
  map_entry* second;
  uint32_t second_count;   // sentinel not counted
  stream_reader* reader;   // stream 5
  uint32_t end;            // end of the per-sector correction data
  uint32_t built;          // 0: the section has no maps
};

// Units of the per-sector map and decision data, the descriptors of the
// section's auxiliary table in turn: in an uncompressed section the sectors
// of the update order; in a compressed section (whose sectors are rebuilt
// chunk by chunk, not in update order) every sector in image order, then
// the descriptors of the chunk entries of the target layout and two more
// (`extra`, null where the section has no kind table: no filter run starts
// from them then, and what the delta gives them is read and dropped).
inline uint32_t filter_unit_count(const section_record* r) {
  return r->old_starts ? r->order_count + r->extra_count : r->order_count;
}
inline sector_descriptor* filter_unit(const section_record* r, uint32_t j) {
  if (!r->old_starts) return &r->descriptors[r->order[j]];
  if (j < r->order_count) return &r->descriptors[j];
  return r->extra ? &r->extra[j - r->order_count] : nullptr;
}
// Sets word w (a DESC_ name) of unit j (nothing where the unit has no descriptor).
inline void filter_unit_set(const section_record* r, uint32_t j, uint32_t w, uint32_t value) {
  sector_descriptor* d = filter_unit(r, j);
  if (d) d->w[w] = value;
}

typedef uint32_t (*map_function)(map_state* map, uint32_t instruction_offset, uint32_t target);

// Builds the maps of the current section and writes the address-map words
// (DESC_MAP_POSITION, DESC_MAP_COUNT) of the per-sector descriptors. Malformed map data gives KV_ERR_CORRUPT.
uint32_t map_build(map_state* map, section_record* section);

uint32_t map_lookup(map_state* map, uint32_t instruction_offset, uint32_t target);
uint32_t map_lookup_two(map_state* map, uint32_t instruction_offset, uint32_t target);
uint32_t map_lookup_inverse(map_state* map, uint32_t instruction_offset, uint32_t target);

void map_sector_start(map_state* map, uint32_t position, uint32_t initial_count);
void map_sector_save(const map_state* map, uint32_t out[2]);
void map_section_end(map_state* map);

// Last entry whose key is at most `offset` (ties to the right); the value
// of none is 0.
int32_t map_search(const map_entry* entries, uint32_t count, uint32_t offset, const map_entry** hit);

#endif
