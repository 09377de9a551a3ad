#include "engine/schedule.h"

#include "engine/core_state.h"
#include "engine/efd_services.h"
#include "engine/mal.h"

namespace {

uint32_t corrupt() {
  if (vcmG.status == 0) vcmG.status = KV_ERR_CORRUPT;
  return vcmG.status;
}

copy_piece* append_piece(section_record* r) {
  copy_piece* p = static_cast<copy_piece*>(mal_allocate(sizeof(copy_piece)));
  if (!p) return nullptr;
  ++r->piece_count;
  return p;
}

}  // namespace

uint32_t buffer_capacity(uint32_t b) {
  uint32_t ss = vcmG.sector_size;
  if ((vcmG.flags & KV_FLAG_MARKER) && b + 1 == vcmG.total_buffers) return ss > 6 ? ss - 6 : 0;
  return ss;
}

const schedule_entry* schedule_at(section_record* r, uint32_t b, uint32_t k) {
  uint32_t& cursor = r->schedule_cursor[b];
  const uint32_t last = r->schedule_first[b + 1] - 1;  // the closing entry
  while (cursor + 1 < last && r->schedule[cursor + 1].start <= k) ++cursor;
  return &r->schedule[cursor];
}

// Places the kept part [offset, offset + length) of record `record` read
// from the old sector at position q, for the target at position k.
static uint32_t place_piece(section_record* r, uint32_t* fill, uint32_t record, uint32_t offset, uint32_t length, uint32_t q,
                            uint32_t k) {
  const uint32_t ss = vcmG.sector_size;
  uint32_t b = 0;
  while (length > 0) {
    bool placed = false;
    for (; b < r->buffers; ++b) {
      uint32_t first = r->schedule_first[b], last = r->schedule_first[b + 1] - 1;
      uint32_t& cursor = r->schedule_cursor[b];
      while (cursor + 1 < last && r->schedule[cursor + 1].start <= k) {
        schedule_entry& closing = r->schedule[cursor];
        if (closing.length != KV_SPAN_PATCHED) closing.length = fill[b] - b * ss;
        fill[b] = b * ss;
        ++cursor;
      }
      if (cursor >= last || first == last) continue;  // no open span
      schedule_entry& span = r->schedule[cursor];
      if (span.start > k || span.start > q) continue;
      if (span.length == KV_SPAN_PATCHED) continue;  // supplied spans are not served here
      uint32_t distance = k - q;
      bool accepts = distance > span.quotient || (distance == span.quotient && span.source >= k);
      if (!accepts) continue;
      uint32_t part = length;
      if (distance == span.quotient && k == span.source) {
        part = length < span.length ? length : span.length;
        span.length -= part;
      }
      if (part == 0) continue;
      // The part must fit in the buffer before anything is written.
      if (fill[b] - b * ss + static_cast<uint64_t>(part) > buffer_capacity(b)) {
        kv_trace("Kolvane: back buffer 0x%08x overflows at position 0x%08x\n", b, k);
        return corrupt();
      }
      copy_piece* p = append_piece(r);
      if (!p) return KV_ERR_NO_RAM;
      p->record = record;
      p->source_position = static_cast<uint16_t>(q);
      p->target_position = static_cast<uint16_t>(k);
      p->buffer_position = fill[b];
      p->record_offset = offset;
      p->length = part;
      fill[b] += part;
      offset += part;
      length -= part;
      placed = true;
      break;
    }
    if (!placed) {
      kv_trace("Kolvane: no back buffer takes the piece of position 0x%08x\n", k);
      return corrupt();
    }
  }
  return 0;
}

uint32_t schedule_normal(section_record* r) {
  const uint32_t ss = vcmG.sector_size;
  vcmG.buffers_in_use = r->buffers;
  uint32_t* fill = static_cast<uint32_t*>(mal_allocate_from_end((r->buffers + 1) * 4));
  r->piece_first = static_cast<uint32_t*>(mal_allocate_from_end((r->order_count + 1) * 4));
  if (!fill || !r->piece_first) return KV_ERR_NO_RAM;
  for (uint32_t b = 0; b < r->buffers; ++b) {
    fill[b] = b * ss;
    r->schedule_cursor[b] = r->schedule_first[b];
  }
  r->pieces = static_cast<copy_piece*>(mal_allocate(0));
  r->piece_count = 0;
  for (uint32_t k = 0; k < r->order_count; ++k) {
    r->piece_first[k] = r->piece_count;
    uint32_t s = r->order[k];
    if (s >= r->new_sectors) continue;
    uint32_t start = s * ss, end = sector_end_offset(r, s);
    for (uint32_t m = r->descriptors[s].w[5]; m < r->move_count && r->moves[m].target < end; ++m) {
      const move_record& rec = r->moves[m];
      uint32_t from = rec.target > start ? rec.target : start;
      uint32_t to = rec.target + rec.length < end ? rec.target + rec.length : end;
      while (from < to) {
        uint32_t offset = from - rec.target;
        uint64_t source = static_cast<uint64_t>(rec.source) + offset;
        uint32_t os = static_cast<uint32_t>(source / ss);
        uint32_t length = to - from;
        uint32_t in_sector = ss - static_cast<uint32_t>(source % ss);
        if (length > in_sector) length = in_sector;
        if (os >= r->old_sectors) {
          copy_piece* p = append_piece(r);
          if (!p) return KV_ERR_NO_RAM;
          *p = {m, 0xFFFF, static_cast<uint16_t>(k), PIECE_NOTHING, offset, length};
        } else {
          uint32_t q = r->position[os];
          if (q <= k && k < r->changed) {
            uint32_t status = place_piece(r, fill, m, offset, length, q, k);
            if (status) return status;
          } else {
            copy_piece* p = append_piece(r);
            if (!p) return KV_ERR_NO_RAM;
            *p = {m, static_cast<uint16_t>(q), static_cast<uint16_t>(k), PIECE_FROM_IMAGE, offset, length};
          }
        }
        from += length;
      }
    }
  }
  r->piece_first[r->order_count] = r->piece_count;
  for (uint32_t b = 0; b < r->buffers; ++b) {
    schedule_entry& open = r->schedule[r->schedule_cursor[b]];
    if (open.length != KV_SPAN_PATCHED && r->schedule_cursor[b] + 1 < r->schedule_first[b + 1])
      open.length = fill[b] - b * ss;
    r->schedule_cursor[b] = r->schedule_first[b];
  }
  return 0;
}
