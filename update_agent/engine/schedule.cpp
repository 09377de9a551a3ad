#include "engine/schedule.h"

#include "engine/core_state.h"
#include "engine/core_status.h"
#include "engine/efd_services.h"
#include "engine/mal.h"
#include "ua_assert.h"

namespace {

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
// from the old sector at position q, for the target at position k, by the
// spans that cover position k.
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
      if (span.length == KV_SPAN_PATCHED) {
        // The span keeps one whole old sector, the one at place source -
        // quotient: it supplies every piece read from that sector, whole.
        // The pieces of a compressed section's views are not sector bytes:
        // there the span only keeps the sector for the decompression.
        if (r->old_starts || static_cast<uint32_t>(span.source) - span.quotient != q || span.source < span.quotient) continue;
        // The last buffer's final bytes carry the marker, not the sector's.
        if (b + 1 == vcmG.total_buffers && (vcmG.flags & KV_FLAG_MARKER)) {
          const uint64_t in_sector = static_cast<uint64_t>(r->moves[record].source) + offset - static_cast<uint64_t>(r->order[q]) * ss;
          if (in_sector + length > buffer_capacity(b)) continue;
        }
        copy_piece* p = append_piece(r);
        if (!p) return KV_ERR_NO_RAM;
        *p = {record, static_cast<uint16_t>(q), static_cast<uint16_t>(k), PIECE_PATCHED(b), offset, length};
        return 0;
      }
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
        return core_status_corrupt();
      }
      copy_piece* p = append_piece(r);
      if (!p) return KV_ERR_NO_RAM;
      p->record = record;
      p->source_position = static_cast<uint16_t>(q);
      p->target_position = static_cast<uint16_t>(k);
      // A byte position of the buffers, below the piece marks (checked
      // against the buffer count and sector size before the schedule).
      UA_ASSERT(static_cast<uint64_t>(fill[b]) + part <= PIECE_MARKS);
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
      return core_status_corrupt();
    }
  }
  return 0;
}

namespace {

// Starts a fresh piece list and walks the move records of every target
// sector in update order, cut at target-sector ends and at old-sector ends:
// visit(k, record, offset in record, length, old sector) for each piece.
// piece_first[k] is the piece count when position k starts. The first
// non-zero status from visit ends the walk.
template <typename Visit>
uint32_t for_each_piece(section_record* r, Visit visit) {
  const uint32_t ss = vcmG.sector_size;
  r->pieces = static_cast<copy_piece*>(mal_allocate(0));
  r->piece_count = 0;
  for (uint32_t k = 0; k < r->order_count; ++k) {
    r->piece_first[k] = r->piece_count;
    uint32_t s = r->order[k];
    if (s >= r->new_sectors) continue;
    uint32_t start = s * ss, end = sector_end_offset(r, s);
    uint32_t m = r->descriptors[s].w[DESC_MOVE];
    if (r->old_starts) {
      // Compressed sections: the sector's range of the decompressed new
      // view, from its decompressed start to the next sector's.
      start = section_target_start(r, s);
      end = sector_end_offset(r, s);
      if (end < start) end = start;
      const move_record* first = search_second_word(r->moves, r->move_count, start);
      m = first ? static_cast<uint32_t>(first - r->moves) : 0;
    }
    for (; m < r->move_count && r->moves[m].target < end; ++m) {
      const move_record& rec = r->moves[m];
      uint32_t from = rec.target > start ? rec.target : start;
      uint32_t to = rec.target + rec.length < end ? rec.target + rec.length : end;
      while (from < to) {
        uint32_t offset = from - rec.target;
        uint64_t source = static_cast<uint64_t>(rec.source) + offset;
        uint32_t length = to - from;
        uint32_t sector_end = 0;
        uint32_t os = section_old_sector(r, static_cast<uint32_t>(source), &sector_end);
        uint64_t in_sector = sector_end - source;
        if (length > in_sector) length = static_cast<uint32_t>(in_sector);
        uint32_t status = visit(k, m, offset, length, os);
        if (status) return status;
        from += length;
      }
    }
  }
  r->piece_first[r->order_count] = r->piece_count;
  return 0;
}

}  // namespace

uint32_t schedule_normal(section_record* r) {
  const uint32_t ss = vcmG.sector_size;
  vcmG.buffers_in_use = r->buffers;
  // Byte positions of the buffers must stay below the piece marks.
  if (r->buffers >= PIECE_MAX_BUFFERS || static_cast<uint64_t>(r->buffers) * ss >= PIECE_MARKS) return core_status_corrupt();
  uint32_t* fill = static_cast<uint32_t*>(mal_allocate_from_end((r->buffers + 1) * 4));
  r->piece_first = static_cast<uint32_t*>(mal_allocate_from_end((r->order_count + 1) * 4));
  if (!fill || !r->piece_first) return KV_ERR_NO_RAM;
  for (uint32_t b = 0; b < r->buffers; ++b) {
    fill[b] = b * ss;
    r->schedule_cursor[b] = r->schedule_first[b];
  }
  // A patched span names the old sector it keeps by its update place.
  for (uint32_t i = 0; !r->old_starts && i < r->schedule_count; ++i) {
    const schedule_entry& e = r->schedule[i];
    if (e.length == KV_SPAN_PATCHED && (e.source < e.quotient || static_cast<uint32_t>(e.source) - e.quotient >= r->order_count))
      return core_status_corrupt();
  }
  uint32_t status = for_each_piece(r, [&](uint32_t k, uint32_t m, uint32_t offset, uint32_t length, uint32_t os) -> uint32_t {
    if (os >= r->old_sectors) {
      copy_piece* p = append_piece(r);
      if (!p) return KV_ERR_NO_RAM;
      *p = {m, 0xFFFF, static_cast<uint16_t>(k), PIECE_NOTHING, offset, length};
      return 0;
    }
    uint32_t q = r->position[os];
    if (q <= k && k < r->changed) return place_piece(r, fill, m, offset, length, q, k);
    copy_piece* p = append_piece(r);
    if (!p) return KV_ERR_NO_RAM;
    *p = {m, static_cast<uint16_t>(q), static_cast<uint16_t>(k), PIECE_FROM_IMAGE, offset, length};
    return 0;
  });
  if (status) return status;
  for (uint32_t b = 0; b < r->buffers; ++b) {
    schedule_entry& open = r->schedule[r->schedule_cursor[b]];
    if (open.length != KV_SPAN_PATCHED && r->schedule_cursor[b] + 1 < r->schedule_first[b + 1])
      open.length = fill[b] - b * ss;
    r->schedule_cursor[b] = r->schedule_first[b];
  }
  return 0;
}

namespace {

#define PIECE_PENDING (PIECE_MARKS + 1)

struct live_place {
  uint32_t start, end, target;
};

struct part {
  uint32_t position, offset, length;
};

// Cuts the move records of every target sector into pieces per old sector
// and classifies them (kept pieces left pending).
uint32_t raw_pieces(section_record* r) {
  return for_each_piece(r, [&](uint32_t k, uint32_t m, uint32_t offset, uint32_t length, uint32_t os) -> uint32_t {
    copy_piece* p = append_piece(r);
    if (!p) return KV_ERR_NO_RAM;
    if (os >= r->old_sectors) {
      *p = {m, 0xFFFF, static_cast<uint16_t>(k), PIECE_NOTHING, offset, length};
    } else {
      uint32_t q = r->position[os];
      bool keep = q <= k && k < r->changed;
      *p = {m, static_cast<uint16_t>(q), static_cast<uint16_t>(k), keep ? PIECE_PENDING : PIECE_FROM_IMAGE, offset, length};
    }
    return 0;
  });
}

// Indices of the pieces that satisfy `want`, grouped by source position
// (stable), in a list from the end of the work RAM.
uint32_t group_by_source(section_record* r, const copy_piece* pieces, uint32_t count, uint32_t kind_pending, uint32_t** list,
                         uint32_t** first) {
  const uint32_t n = r->changed;
  *first = static_cast<uint32_t*>(mal_allocate_from_end((n + 2) * 4));
  if (!*first) return KV_ERR_NO_RAM;
  for (uint32_t q = 0; q <= n + 1; ++q) (*first)[q] = 0;
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    bool kept = kind_pending ? pieces[i].buffer_position == PIECE_PENDING
                             : (pieces[i].buffer_position != PIECE_FROM_IMAGE && pieces[i].buffer_position != PIECE_NOTHING);
    if (kept && pieces[i].source_position < n) {
      ++(*first)[pieces[i].source_position + 1];
      ++total;
    }
  }
  for (uint32_t q = 0; q < n; ++q) (*first)[q + 1] += (*first)[q];
  *list = static_cast<uint32_t*>(mal_allocate_from_end((total + 1) * 4));
  uint32_t* fill = static_cast<uint32_t*>(mal_allocate_from_end((n + 1) * 4));
  if (!*list || !fill) return KV_ERR_NO_RAM;
  for (uint32_t q = 0; q <= n; ++q) fill[q] = (*first)[q];
  for (uint32_t i = 0; i < count; ++i) {
    bool kept = kind_pending ? pieces[i].buffer_position == PIECE_PENDING
                             : (pieces[i].buffer_position != PIECE_FROM_IMAGE && pieces[i].buffer_position != PIECE_NOTHING);
    if (kept && pieces[i].source_position < n) (*list)[fill[pieces[i].source_position]++] = i;
  }
  return 0;
}

// Where the kept pieces go in the in-place buffer area: the raw piece
// table, its kept pieces grouped by source position, their parts (one run
// of parts per piece) and the placements still live, sorted by start.
struct in_place_plan {
  copy_piece* raw;
  uint32_t raw_count;
  uint32_t* order;
  uint32_t* order_first;
  uint32_t kept;
  part* parts;
  uint32_t* first_part;
  uint32_t* part_count;
  live_place* live;
  uint32_t parts_used, live_count;
  uint64_t highest;  // end of the highest part placed
};

// Room for the parts of the kept pieces and their live placements, from
// the end of the work RAM.
uint32_t take_part_tables(in_place_plan* plan) {
  const uint32_t kept = plan->kept;
  const uint32_t raw_count = plan->raw_count;
  // Parts of the kept pieces, one run of parts per piece.
  plan->parts = static_cast<part*>(mal_allocate_from_end((2 * kept + 1) * sizeof(part)));
  plan->first_part = static_cast<uint32_t*>(mal_allocate_from_end((raw_count + 1) * 4));
  plan->part_count = static_cast<uint32_t*>(mal_allocate_from_end((raw_count + 1) * 4));
  plan->live = static_cast<live_place*>(mal_allocate_from_end((2 * kept + 1) * sizeof(live_place)));
  if (!plan->parts || !plan->first_part || !plan->part_count || !plan->live) return KV_ERR_NO_RAM;
  return 0;
}

// Frees the placements whose target comes before position q: those
// targets are rebuilt by the time the pieces read at q are kept.
void free_rebuilt_places(in_place_plan* plan, uint32_t q) {
  live_place* live = plan->live;
  uint32_t& live_count = plan->live_count;
  uint32_t kept_live = 0;
  for (uint32_t i = 0; i < live_count; ++i)
    if (live[i].target >= q) live[kept_live++] = live[i];
  live_count = kept_live;
}

// Places the kept piece `index` read at position q in the gaps between the
// live placements, lowest first, as many parts as it takes.
uint32_t place_piece_parts(in_place_plan* plan, uint32_t index, uint32_t q, uint64_t area) {
  const uint32_t kept = plan->kept;
  part* parts = plan->parts;
  live_place* live = plan->live;
  uint32_t& parts_used = plan->parts_used;
  uint32_t& live_count = plan->live_count;
  uint64_t& highest = plan->highest;
  uint32_t* first_part = plan->first_part;
  uint32_t* part_count = plan->part_count;
  const copy_piece& piece = plan->raw[index];
  first_part[index] = parts_used;
  part_count[index] = 0;
  uint32_t left = piece.length, offset = 0;
  uint64_t gap_start = 0;
  uint32_t next = 0;  // live placements are sorted by start
  while (left > 0) {
    uint64_t gap_end = next < live_count ? live[next].start : area;
    if (gap_end > gap_start) {
      uint64_t take = gap_end - gap_start;
      if (take > left) take = left;
      if (parts_used >= 2 * kept + 1 || live_count >= 2 * kept + 1) return KV_ERR_NO_RAM;
      parts[parts_used++] = {static_cast<uint32_t>(gap_start), offset, static_cast<uint32_t>(take)};
      ++part_count[index];
      // Insert the placement, keeping the list sorted by start.
      uint32_t at = next;
      for (uint32_t i = live_count; i > at; --i) live[i] = live[i - 1];
      live[at] = {static_cast<uint32_t>(gap_start), static_cast<uint32_t>(gap_start + take), piece.target_position};
      ++live_count;
      ++next;
      if (gap_start + take > highest) highest = gap_start + take;
      gap_start += take;
      offset += static_cast<uint32_t>(take);
      left -= static_cast<uint32_t>(take);
      continue;
    }
    if (next >= live_count) {
      kv_trace("Kolvane: in-place buffer area too small at position 0x%08x\n", q);
      return core_status_set(KV_ERR_CORRUPT);
    }
    gap_start = live[next].end > gap_start ? live[next].end : gap_start;
    ++next;
  }
  return 0;
}

// Places the kept pieces in the order of their source positions; at each
// position the room of the pieces whose targets are rebuilt by then is
// free again.
uint32_t place_kept_pieces(section_record* r, in_place_plan* plan, uint64_t area) {
  for (uint32_t q = 0; q < r->changed; ++q) {
    free_rebuilt_places(plan, q);
    for (uint32_t j = plan->order_first[q]; j < plan->order_first[q + 1]; ++j) {
      uint32_t status = place_piece_parts(plan, plan->order[j], q, area);
      if (status) return status;
    }
  }
  return 0;
}

// The final piece table: kept pieces expanded into their parts.
uint32_t expand_kept_pieces(section_record* r, const in_place_plan* plan) {
  const copy_piece* raw = plan->raw;
  const part* parts = plan->parts;
  const uint32_t* first_part = plan->first_part;
  const uint32_t* part_count = plan->part_count;
  copy_piece* final_pieces = static_cast<copy_piece*>(mal_allocate(0));
  uint32_t count = 0;
  for (uint32_t k = 0; k < r->order_count; ++k) {
    uint32_t begin = r->piece_first[k], end = r->piece_first[k + 1];
    r->piece_first[k] = count;
    for (uint32_t i = begin; i < end; ++i) {
      const copy_piece piece = raw[i];
      if (piece.buffer_position != PIECE_PENDING) {
        copy_piece* p = static_cast<copy_piece*>(mal_allocate(sizeof(copy_piece)));
        if (!p) return KV_ERR_NO_RAM;
        *p = piece;
        ++count;
        continue;
      }
      for (uint32_t j = 0; j < part_count[i]; ++j) {
        const part& pt = parts[first_part[i] + j];
        copy_piece* p = static_cast<copy_piece*>(mal_allocate(sizeof(copy_piece)));
        if (!p) return KV_ERR_NO_RAM;
        *p = piece;
        p->buffer_position = pt.position;
        p->record_offset = piece.record_offset + pt.offset;
        p->length = pt.length;
        ++count;
      }
    }
  }
  r->piece_first[r->order_count] = count;
  r->pieces = final_pieces;
  r->piece_count = count;
  return 0;
}

// The bytes of the buffer area the parts reach, the marker's after them,
// refused beyond the area; the buffers that many bytes take.
uint32_t size_buffer_area(section_record* r, uint64_t highest, uint64_t area) {
  const uint32_t ss = vcmG.sector_size;
  uint64_t needed = highest + ((vcmG.flags & KV_FLAG_MARKER) ? 6u : 0u);
  if (r->changed == 0) needed = 0;
  if (needed > area) {
    kv_trace("Kolvane: in-place buffer area too small: 0x%08x bytes needed\n", static_cast<uint32_t>(needed));
    return core_status_set(KV_ERR_CORRUPT);
  }
  r->bytes_needed = static_cast<uint32_t>(needed);
  vcmG.buffers_in_use = static_cast<uint32_t>((needed + ss - 1) / ss);
  return 0;
}

}  // namespace

uint32_t schedule_in_place(section_record* r) {
  const uint32_t ss = vcmG.sector_size;
  const uint64_t area = static_cast<uint64_t>(r->buffers) * ss;
  r->piece_first = static_cast<uint32_t*>(mal_allocate_from_end((r->order_count + 1) * 4));
  if (!r->piece_first) return KV_ERR_NO_RAM;
  uint32_t status = raw_pieces(r);
  if (status) return status;
  in_place_plan plan = {};
  plan.raw = r->pieces;
  plan.raw_count = r->piece_count;
  status = group_by_source(r, plan.raw, plan.raw_count, 1, &plan.order, &plan.order_first);
  if (status) return status;
  plan.kept = plan.order_first[r->changed];
  status = take_part_tables(&plan);
  if (!status) status = place_kept_pieces(r, &plan, area);
  if (!status) status = expand_kept_pieces(r, &plan);
  if (!status) status = group_by_source(r, r->pieces, r->piece_count, 0, &r->saved, &r->saved_first);
  if (status) return status;
  return size_buffer_area(r, plan.highest, area);
}
