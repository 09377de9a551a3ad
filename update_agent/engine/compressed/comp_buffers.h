// Sector checkpoints of the source kept in the back buffers of a
// compressed section: appended behind a span's data when the buffer is
// filled, read back when a cut run resumes.
#ifndef ENGINE_COMPRESSED_COMP_BUFFERS_H
#define ENGINE_COMPRESSED_COMP_BUFFERS_H

#include <stdint.h>

#include "engine/codec/comp_layout.h"
#include "engine/section_tables.h"

// Appends to `buffer` (after the span's data) the checkpoint records of the
// sectors that the steps of span `e` make unreachable in the source: for
// each step q of the span, the sector physically after order[q] and the
// later sectors that start inside the same chunk, when they still need
// their checkpoint and are read at q or later (within the span, or anywhere
// when the span is the last). Ends them with a u16 0xFFFF when
// two bytes of room are left. Only spans whose source position is 0xFFFF
// carry records. Returns the span's new length (unchanged without records).
//
// `more`, when given, appends further records of the span (the target's
// carry records) behind the whole source records: (buffer, end of the
// records so far, room, span's first step, next span's start) returns the
// new end.
typedef uint32_t (*comp_more_records)(uint8_t *buffer, uint32_t at, uint32_t room, uint32_t step, uint32_t stop);
uint32_t upi_comp_put_checkpoints(const section_record *record, uint8_t *buffer, const schedule_entry *e,
                                  comp_layout *source, uint32_t room, comp_more_records more = nullptr);

// Around the checkpoint records of one step's buffers: a record larger
// than a buffer is written in parts over the buffers filled at that step,
// in their order; one that does not end within them is not kept.
void comp_begin_checkpoint_parts(void);
void comp_end_checkpoint_parts(void);

// Resume at position `resume`: every back buffer that was filled at an
// earlier step of its current span still holds that span's checkpoint
// records; they are read into the source layout, the target carry records
// into `target` when given. Each buffer's span cursor goes back to its
// first span. Returns 0 or a status (also stored).
uint32_t upi_comp_restore_checkpoints(section_record *record, comp_layout *source, uint32_t resume,
                                      comp_layout *target = nullptr);

#endif
