// Sector scheduling: every copy piece of every target sector is read from
// the old image, or kept in the back buffers at a byte place the per-buffer
// schedules of the delta decide.
#ifndef UA_ENGINE_SCHEDULE_H
#define UA_ENGINE_SCHEDULE_H

#include "engine/section_tables.h"

uint32_t schedule_normal(section_record* record);

// Compressed sections: target bytes [from, to) may be produced again after
// a cut, by the rebuild of a later sector that re-produces the chunk they
// lie in. Answers the last update place (below the changed count) of such
// a sector, or 0xFFFFFFFF when there is none. A piece is then kept as if
// it belonged to that place: its bytes stay in the buffers until then.
typedef uint32_t (*kv_reproduce_place_fn)(const section_record* record, uint32_t from, uint32_t to);
extern kv_reproduce_place_fn kv_reproduce_place;

// In-place file-system sections: the buffers are one byte area; kept
// pieces are placed first-fit by their lifetimes.
uint32_t schedule_in_place(section_record* record);

// Advances buffer b's schedule cursor to position k; answers the current entry.
const schedule_entry* schedule_at(section_record* record, uint32_t b, uint32_t k);

// Capacity of buffer b for kept pieces (the last buffer keeps room for the
// marker).
uint32_t buffer_capacity(uint32_t b);

#endif
