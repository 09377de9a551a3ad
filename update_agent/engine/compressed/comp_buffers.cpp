// Source checkpoints in the back buffers of a compressed section.
#include "engine/compressed/comp_buffers.h"

#include "engine/core_io.h"
#include "engine/core_state.h"
#include "engine/kv_engine.h"
#include "engine/mal.h"

namespace {

uint32_t store(uint32_t status) {
  if (vcmG.status == 0) vcmG.status = status;
  return vcmG.status;
}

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

}  // namespace

uint32_t upi_comp_put_checkpoints(const section_record *r, uint8_t *buffer, const schedule_entry *e, comp_layout *S,
                                  uint32_t room) {
  if (e->source != KV_NO_SOURCE || e->length == KV_SPAN_PATCHED) return e->length;
  uint32_t at = e->length;
  if (at > room) return at;
  const uint32_t stop = next_start(r, e);
  for (uint32_t q = e->start; q < stop && q < r->order_count && vcmG.status == 0; q++) {
    const uint32_t t = (uint32_t)r->order[q] + 1;
    if (t >= S->sector_count || t >= r->all) continue;
    const uint32_t p = r->position[t];
    if (p < q || S->checkpoint_state[t] != 1) continue;
    if (!(p < stop || stop == r->changed)) continue;
    at += upi_comp_checkpoint_record(t, S, buffer + at, room - at);
  }
  if (room - at >= 2) {
    buffer[at] = 0xFF;
    buffer[at + 1] = 0xFF;
    at += 2;
  }
  return at;
}

uint32_t upi_comp_restore_checkpoints(section_record *r, comp_layout *S, uint32_t resume) {
  const uint32_t ss = vcmG.sector_size;
  const uint32_t rr = resume & 0xFFFFu;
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
        if (bytes == nullptr) return store(KV_ERR_NO_RAM);
        uint32_t status = read_back_buffer(i, 0, bytes, ss);
        if (status) {
          mal_set_free_finish(mark);
          return store(status);
        }
        status = upi_comp_read_buffer_records(S, bytes + e->length, bytes + ss);
        mal_set_free_finish(mark);
        if (status) return store(status);
      }
      break;
    }
    if (r->schedule_cursor) r->schedule_cursor[i] = first;
  }
  return vcmG.status;
}
