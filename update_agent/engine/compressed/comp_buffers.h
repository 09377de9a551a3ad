// Sector checkpoints of the source kept in the back buffers of a
// compressed section: appended behind a span's data when the buffer is
// filled, read back when a cut run resumes.
#ifndef ENGINE_COMPRESSED_COMP_BUFFERS_H
#define ENGINE_COMPRESSED_COMP_BUFFERS_H

#include <stdint.h>

#include "engine/codec/comp_layout.h"
#include "engine/section_tables.h"

// A checkpoint record larger than a buffer, being written in parts over
// the buffers filled at one step: its sector checkpoint, the bytes of it
// written so far and its size, and the section, layout and step it belongs
// to (it goes on only in the buffers filled after it at the same step of
// the same section).
struct comp_record_parts {
  const uint8_t *checkpoint;  // null: no record in parts
  uint32_t sector, done, size;
  const section_record *record;
  const comp_layout *layout;
  uint32_t step;
};

// Appends to `buffer` (after the span's data) the checkpoint records of the
// sectors that the steps of span `e` make unreachable in the source: for
// each step q of the span, the sector physically after order[q] and the
// later sectors that start inside the same chunk, when they still need
// their checkpoint and are read at q or later (within the span, or anywhere
// when the span is the last). Ends them with a u16 0xFFFF when
// two bytes of room are left. Only spans whose source position is 0xFFFF
// carry records. Returns the span's new length (unchanged without records).
//
// `calls`, when given, appends further records of the span behind the
// whole source records: its put_target_carries (the target's carry
// records). `parts` is the record in parts of the step being filled
// (comp_begin_checkpoint_parts).
uint32_t upi_comp_put_checkpoints(const section_record *record, uint8_t *buffer, const schedule_entry *e,
                                  comp_layout *source, uint32_t room, comp_record_parts *parts,
                                  const comp_pass_calls *calls = nullptr);

// Around the checkpoint records of one step's buffers: a record larger
// than a buffer is written in parts over the buffers filled at that step,
// in their order; one that does not end within them is not kept. The
// caller owns the record for the step.
void comp_begin_checkpoint_parts(comp_record_parts *parts);
void comp_end_checkpoint_parts(comp_record_parts *parts);

// Resume at position `resume`: every back buffer that was filled at an
// earlier step of its current span still holds that span's checkpoint
// records; they are read into the source layout, the target carry records
// into `target` when given. Each buffer's span cursor goes back to its
// first span. Returns 0 or a status (also stored).
uint32_t upi_comp_restore_checkpoints(section_record *record, comp_layout *source, uint32_t resume,
                                      comp_layout *target = nullptr);

#endif
