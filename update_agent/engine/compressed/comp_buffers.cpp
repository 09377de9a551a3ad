// Source checkpoints in the back buffers of a compressed section.
#include "engine/compressed/comp_buffers.h"

#include <string.h>

#include "byte_order.h"
#include "engine/core_io.h"
#include "engine/core_state.h"
#include "engine/core_status.h"
#include "engine/engine_lib.h"
#include "engine/kv_engine.h"
#include "engine/mal.h"

namespace {

// Start of the span after e in its buffer's list, or the changed count
// after the buffer's last span.
uint32_t next_start(const section_record *r, const schedule_entry *e) {
  for (uint32_t i = 0; i < r->buffers; i++) {
    const schedule_entry *first = r->schedule + r->schedule_first[i];
    const schedule_entry *end = r->schedule + r->schedule_first[i + 1];
    if (e >= first && e < end) return e + 1 < end ? e[1].start : r->changed;
  }
  return r->changed;
}

// Room a part needs: its header, a byte, and the end of the records after it.
const uint32_t kPartRoom = 4 + 1 + 2;

// The next part of the record in parts at buffer[at], as much as the room
// takes beside the end of the records. The new end of the records.
uint32_t put_part(comp_record_parts *parts, uint8_t *buffer, uint32_t at, uint32_t room) {
  const uint32_t n = parts->size - parts->done < room - at - 6 ? parts->size - parts->done : room - at - 6;
  ua_store_u16_le(buffer + at, COMP_RECORD_PART | parts->sector);
  ua_store_u16_le(buffer + at + 2, n);
  memcpy(buffer + at + 4, parts->checkpoint + parts->done, n);
  parts->done += n;
  if (parts->done == parts->size) {
    // Whole on flash once this buffer is written.
    const_cast<comp_layout *>(parts->layout)->checkpoint_state[parts->sector] = 0;
    parts->checkpoint = nullptr;
  }
  return at + 4 + n;
}

// Keeps sector u's record at buffer[at] when it fits. A record that no
// buffer of this room holds whole becomes *large (the first such), to go in
// parts behind the whole records. The new end.
uint32_t put_record(const comp_record_parts *parts, uint32_t u, comp_layout *S, uint8_t *buffer, uint32_t at,
                    uint32_t room, uint32_t *large) {
  if (parts->checkpoint != nullptr && parts->sector == u) return at;  // going on in parts
  const uint32_t n = upi_comp_checkpoint_record(u, S, buffer + at, room - at);
  if (n != 0 || S->checkpoint_state[u] != 1 || *large != 0xFFFFFFFFu || vcmG.status) return at + n;
  const uint8_t *cp = S->checkpoints[u];
  if (cp != nullptr && (uint64_t)comp_sector_checkpoint_size(cp) + 2 > room) *large = u;
  return at;
}

}  // namespace

void comp_begin_checkpoint_parts(comp_record_parts *parts) { kv_memset(parts, 0, sizeof(*parts)); }

// A record whose last parts found no buffer at this step is not kept: its
// state stays 1.
void comp_end_checkpoint_parts(comp_record_parts *parts) { parts->checkpoint = nullptr; }

uint32_t upi_comp_put_checkpoints(const section_record *r, uint8_t *buffer, const schedule_entry *e, comp_layout *S,
                                  uint32_t room, comp_record_parts *parts, const comp_pass_calls *calls) {
  if (e->source != KV_NO_SOURCE || e->length == KV_SPAN_PATCHED) return e->length;
  uint32_t at = e->length;
  if (at > room) return at;
  // A record in parts goes on first.
  if (parts->checkpoint != nullptr && (parts->record != r || parts->layout != S || parts->step != e->start))
    parts->checkpoint = nullptr;
  if (parts->checkpoint != nullptr && room - at >= kPartRoom) at = put_part(parts, buffer, at, room);
  const uint32_t stop = next_start(r, e);
  uint32_t large = 0xFFFFFFFFu;
  for (uint32_t q = e->start; q < stop && q < r->order_count && vcmG.status == 0; q++) {
    const uint32_t t = (uint32_t)r->order[q] + 1;
    if (t >= S->sector_count || t >= r->all) continue;
    // The write at q cuts the chunk that runs from order[q] into t off its
    // start: t and every later sector that starts inside that chunk can only
    // be inflated from a checkpoint made now, while the chunk's start is on
    // the image. They are made in one walk, t first.
    const uint32_t *chunk = comp_sector_chunk_entry(S, t);
    for (uint32_t u = t; u < S->sector_count && u < r->all && vcmG.status == 0; u++) {
      if (u > t && (chunk == nullptr || comp_sector_chunk_entry(S, u) != chunk)) break;
      const uint32_t p = r->position[u];
      if (p < q || S->checkpoint_state[u] != 1) continue;
      if (!(p < stop || stop == r->changed)) continue;
      at = put_record(parts, u, S, buffer, at, room, &large);
    }
  }
  if (calls != nullptr && calls->put_target_carries != nullptr && vcmG.status == 0)
    at = calls->put_target_carries(calls->pass, buffer, at, room, e->start, stop);
  if (large != 0xFFFFFFFFu && parts->checkpoint == nullptr && room - at >= kPartRoom) {
    const uint8_t *cp = S->checkpoints[large];
    *parts = {cp, large, 0, comp_sector_checkpoint_size(cp), r, S, e->start};
    at = put_part(parts, buffer, at, room);
  }
  if (room - at >= 2) {
    buffer[at] = 0xFF;
    buffer[at + 1] = 0xFF;
    at += 2;
  }
  return at;
}

uint32_t upi_comp_restore_checkpoints(section_record *r, comp_layout *S, uint32_t resume, comp_layout *target) {
  const uint32_t ss = vcmG.sector_size;
  const uint32_t rr = resume_step(resume);
  S->parts_start = nullptr;
  for (uint32_t i = 0; i < r->buffers; i++) {
    const uint32_t first = r->schedule_first[i], end = r->schedule_first[i + 1];
    for (uint32_t x = first; x < end; x++) {
      const schedule_entry *e = &r->schedule[x];
      const uint32_t next = x + 1 < end ? r->schedule[x + 1].start : r->changed;
      if (2u * e->start > rr || 2u * next <= rr) continue;
      // Filled at this span's first step, before the cut: its records
      // are on flash. A span filled at the resume step itself is filled
      // again.
      if (2u * e->start != rr && e->source == KV_NO_SOURCE && e->length != KV_SPAN_PATCHED && e->length < ss) {
        void *mark = mal_allocate_from_end(0);
        uint8_t *bytes = (uint8_t *)mal_allocate_from_end(ss);
        if (bytes == nullptr) return core_status_keep_first(KV_ERR_NO_RAM);
        uint32_t status = read_back_buffer(i, 0, bytes, ss);
        if (status) {
          mal_set_free_finish(mark);
          return core_status_keep_first(status);
        }
        status = upi_comp_read_buffer_records(S, bytes + e->length, bytes + ss, target);
        mal_set_free_finish(mark);
        if (status) return core_status_keep_first(status);
      }
      break;
    }
    if (r->schedule_cursor) r->schedule_cursor[i] = first;
  }
  comp_drop_record_parts(S);
  return vcmG.status;
}
