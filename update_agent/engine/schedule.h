// Sector scheduling: every copy piece of every target sector is read from
// the old image, or kept in the back buffers at a byte place the per-buffer
// schedules of the delta decide.
#ifndef UA_ENGINE_SCHEDULE_H
#define UA_ENGINE_SCHEDULE_H

#include "engine/section_tables.h"

uint32_t schedule_normal(section_record* record);

// In-place file-system sections: the buffers are one byte area; kept
// pieces are placed first-fit by their lifetimes.
uint32_t schedule_in_place(section_record* record);

// Advances buffer b's schedule cursor to position k; answers the current entry.
const schedule_entry* schedule_at(section_record* record, uint32_t b, uint32_t k);

// Capacity of buffer b for kept pieces (the last buffer keeps room for the
// marker).
uint32_t buffer_capacity(uint32_t b);

#endif
