// Rebuild of the physical target sectors of a compressed section.
#include "engine/compressed/comp_rebuild.h"

#include "engine/compressed/comp_path.h"

#include "engine/codec/comp_spill.h"
#include "engine/codec/zcodec.h"
#include "engine/core_state.h"
#include "engine/core_status.h"
#include "engine/engine_lib.h"
#include "engine/kv_engine.h"
#include "engine/mal.h"

namespace {

// Buffers from the end of the work RAM keep the end mark 8-byte aligned:
// the codec takes its own records from there after them.
uint8_t *take_end(uint64_t n) {
  const uint64_t rounded = (n + 7) & ~7ull;
  return rounded > 0xFFFFFFF0ull ? nullptr : (uint8_t *)mal_allocate_from_end((uint32_t)rounded);
}

const uint32_t kRoomExtra = 48;
const uint32_t kRoomCap = 0x18000;


// First segment whose physical end lies above q (the sentinel past the
// last one): q is in its gap when below its physical start.
comp_segment *segment_at(comp_layout *L, uint32_t q) {
  uint32_t lo = 1, hi = L->segment_count + 1;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    const comp_segment &S = L->segments[mid];
    if ((uint64_t)S.physical_start + S.physical_length > q)
      hi = mid;
    else
      lo = mid + 1;
  }
  return &L->segments[lo];
}

// The records that bytes [0, n) spilled for sectors from k on are cut into
// (see spill_put): with the tail flag first the tail of sector k - 1 (or,
// for a whole sector, its head), then heads of k, k + 1, ...; each piece is
// handed to put(sector, tail, offset, length) in that order.
template <typename Put>
uint32_t for_each_piece(uint32_t k, uint32_t n, uint32_t tail, uint32_t Z, Put put) {
  uint32_t at = 0, sector = k;
  if (tail && n > 0 && k > 0) {
    const uint32_t first = n % Z;
    const uint32_t status = first != 0 ? put(k - 1, 1u, 0u, first) : put(k - 1, 0u, 0u, Z);
    if (status) return status;
    at = first != 0 ? first : Z;
  }
  while (at < n) {
    const uint32_t len = n - at < Z ? n - at : Z;
    const uint32_t status = put(sector, 0u, at, len);
    if (status) return status;
    at += len;
    sector++;
  }
  return 0;
}

// Spilled bytes of this sector will be asked for by a later step.
bool kept(const comp_rebuild *b, uint32_t sector) {
  if (b->places == nullptr) return true;
  if (sector >= b->place_count) return false;
  const uint32_t place = b->places[sector];
  return place > b->step && place < b->changed;
}

void count_put(comp_rebuild *b, uint32_t len) {
  b->spill_live += len + SPILL_HEADER;
  if (b->spill_live + 2 > b->spill_peak) b->spill_peak = b->spill_live + 2;
}

// Physical bytes [at, at + n) produced for sectors other than s go to the
// spill list: before s as tails and heads of the sectors they lie in, after
// it as heads; bytes no later step asks for are dropped.
uint32_t spill(comp_rebuild *b, uint32_t first_sector, const uint8_t *bytes, uint32_t n, uint32_t tail) {
  if (n == 0) return 0;
  const uint32_t Z = vcmG.sector_size;
  if (Z == 0) return core_status_keep_first(KV_ERR_CORRUPT);
  auto put = [&](uint32_t sector, uint32_t is_tail, uint32_t at, uint32_t len) -> uint32_t {
    if (!kept(b, sector)) return 0;
    // A tail piece is shorter than a sector: with the tail flag and the
    // sector after it, spill_put makes it that sector's tail; a head piece
    // is one record of its sector.
    const uint32_t grown = is_tail ? spill_put(b->spill, sector + 1, bytes + at, len, 1, Z, b->limit)
                                   : spill_put(b->spill, sector, bytes + at, len, 0, Z, b->limit);
    if (grown == 0xFFFFFFFFu) return core_status_keep_first(KV_ERR_NO_RAM);
    count_put(b, len);
    return 0;
  };
  return for_each_piece(first_sector, n, tail, Z, put);
}

const uint8_t *take(comp_rebuild *b, int32_t key, uint32_t *length) {
  const uint8_t *bytes = spill_take(b->spill, key, length);
  if (bytes != nullptr) b->spill_live -= *length + SPILL_HEADER;
  return bytes;
}

// Physical start of chunk c of S.
uint32_t chunk_physical_start(comp_layout *L, comp_segment *S, uint32_t c) {
  return c > 0 ? S->first_entry[c - 1] & COMP_ENTRY_END_MASK
               : comp_post_process(S->physical_start, 0, nullptr, S, COMP_POST_FIRST_CHUNK_START, L);
}

// Feeds the chunk's decompressed bytes [from, from + m) to one compressor
// in parts that fit the free work RAM (the whole chunk in one part when it
// fits), the output going to packed. Returns 0 or a status.
uint32_t compress_chunk(comp_rebuild *b, z_compressor_step step, void *handle, uint32_t from, uint32_t m,
                        uint8_t *packed, uint32_t room, uint32_t *produced) {
  uint32_t slack = vcmG.sector_size + 4 + 16;
  if (b->view_reserve > slack) slack = b->view_reserve;
  const uint32_t free_bytes = mal_free_bytes();
  uint32_t part = m;
  if ((uint64_t)m + 4 + slack > free_bytes) part = free_bytes > slack + 4 ? (free_bytes - slack - 4) & ~3u : 0;
  if (part == 0 && m != 0) return core_status_keep_first(KV_ERR_NO_RAM);
  uint8_t *input = take_end((uint64_t)part + 4);
  if (input == nullptr) return core_status_keep_first(KV_ERR_NO_RAM);
  if (part < m) b->streamed++;
  uint32_t done = 0, have = 0, out = 0;
  for (;;) {
    const uint32_t n = part - have < m - done ? part - have : m - done;
    uint32_t status = n ? b->calls->target_view(b->calls->pass, from + done, from + done + n, input + have) : 0;
    if (status) return core_status_keep_first(status);
    done += n;
    have += n;
    const uint32_t last = done == m ? 1u : 0u;
    uint32_t used_out = 0, used_in = 0;
    int32_t rc = step(handle, input, packed + out, room - out, have, &used_out, &used_in, last);
    if (rc < 0 || used_in > have || used_out > room - out) return core_status_keep_first(KV_ERR_CORRUPT);
    out += used_out;
    // Input the step did not take moves to the front; the next part
    // follows it.
    kv_memmove_bytes(input, input + used_in, have - used_in);
    have -= used_in;
    if (last) {
      if (have != 0) return core_status_keep_first(KV_ERR_CORRUPT);
      break;
    }
    if (n == 0 && used_in == 0) return core_status_keep_first(KV_ERR_CORRUPT);  // no progress
  }
  *produced = out;
  return 0;
}

// Produces chunk c of S whole: its physical bytes [start, end) into phys.
uint32_t produce_chunk(comp_rebuild *b, comp_segment *S, uint32_t c, uint32_t start, uint32_t end, uint8_t *phys) {
  comp_layout *L = b->target;
  const uint32_t entry = S->first_entry[c];
  const uint32_t m = chunk_length(S, c);
  const uint32_t from = S->decompressed_start + (uint32_t)comp_chunk_offset(S, c);
  const uint32_t physical = end - start;
  void *mark = mal_allocate_from_end(0);
  uint32_t status = 0;
  comp_post_process(start, physical, phys - start, S, COMP_POST_BEFORE_RECOMPRESSION, L);
  if (entry & (COMP_ENTRY_STORED | COMP_ENTRY_MARKED)) {
    // Raw bytes: the chunk's physical length of its decompressed bytes.
    if (physical > m) {
      status = core_status_keep_first(KV_ERR_CORRUPT);
    } else {
      status = b->calls->target_view(b->calls->pass, from, from + physical, phys);
      if (status) status = core_status_keep_first(status);
    }
  } else {
    const uint32_t kind = S->kind & 31u;
    z_compressor_create create = kind < 8 ? comp_create_table[kind] : nullptr;
    z_compressor_step step = kind < 8 ? comp_step_table[kind] : nullptr;
    z_compressor_end finish = kind < 8 ? comp_end_table[kind] : nullptr;
    // One compressor per chunk, created and destroyed around it.
    void *handle = create && step && finish ? create(S->kind, 0, 0, 0, S->physical_start) : nullptr;
    if (handle == nullptr) {
      // A type-14 target table without an entry at the segment's start has
      // its own status.
      const uint32_t no_entry = create == z_deflate_create_compat ? z_create_failure_at(S->physical_start) : 0;
      if (no_entry != 0)
        status = core_status_keep_first(no_entry);
      else
        status = core_status_keep_first(create ? KV_ERR_NO_RAM : KV_ERR_CORRUPT);
    } else {
      // Room for a little more than the chunk, so that a longer result is
      // seen as such instead of being cut to the expected length.
      uint64_t room = (uint64_t)physical + kRoomExtra;
      if (room > kRoomCap && physical <= kRoomCap) room = kRoomCap;
      uint8_t *packed = take_end(room);
      uint32_t produced = 0;
      if (packed == nullptr) {
        status = core_status_keep_first(KV_ERR_NO_RAM);
      } else {
        status = compress_chunk(b, step, handle, from, m, packed, (uint32_t)room, &produced);
        if (!status && produced != physical) status = core_status_keep_first(KV_ERR_CORRUPT);
        if (!status) kv_memcpy(phys, packed, physical);
      }
      finish(handle);
    }
    b->compressions++;
  }
  mal_set_free_finish(mark);
  return status;
}

}  // namespace

void comp_rebuild_start(comp_rebuild *b) {
  spill_clear(b->spill);
  b->compressions = 0;
  b->streamed = 0;
  b->spill_live = 0;
  b->spill_peak = 2;
}

uint32_t comp_rebuild_spill_room(comp_rebuild *b, const uint16_t *order, uint32_t from, uint32_t n, uint32_t *room) {
  comp_layout *L = b->target;
  const uint32_t Z = vcmG.sector_size;
  *room = 2;
  if (from >= n) return 0;
  if (L == nullptr || L->segments == nullptr || Z == 0 || order == nullptr)
    return core_status_keep_first(KV_ERR_CORRUPT);
  const uint32_t sectors = (uint32_t)(((uint64_t)b->new_length + Z - 1) / Z);
  // Length of the head and of the tail record each sector has in the list
  // (0: none), as the rebuild would leave them.
  void *mark = mal_allocate_from_end(0);
  uint32_t *heads = (uint32_t *)take_end(8ull * sectors + 8);
  if (heads == nullptr) return core_status_keep_first(KV_ERR_NO_RAM);
  uint32_t *tails = heads + sectors + 1;
  kv_memset(heads, 0, 8u * sectors + 8);
  const uint32_t saved_step = b->step, saved_live = b->spill_live, saved_peak = b->spill_peak;
  b->spill_live = 0;
  b->spill_peak = 2;
  auto put = [&](uint32_t sector, uint32_t is_tail, uint32_t, uint32_t len) -> uint32_t {
    if (!kept(b, sector)) return 0;
    if (sector >= sectors) return core_status_keep_first(KV_ERR_CORRUPT);
    uint32_t *slot = is_tail ? &tails[sector] : &heads[sector];
    // A second record under the same key is never taken: it stays.
    if (*slot == 0) *slot = len;
    count_put(b, len);
    return 0;
  };
  uint32_t status = 0;
  for (uint32_t j = from; j < n && !status; j++) {
    const uint32_t s = order[j];
    b->step = j;
    const uint64_t start64 = (uint64_t)s * Z;
    if (start64 >= b->new_length) {
      status = core_status_keep_first(KV_ERR_CORRUPT);
      break;
    }
    const uint32_t start = (uint32_t)start64;
    const uint32_t end = b->new_length - start < Z ? b->new_length : start + Z;
    const uint32_t head = heads[s], tail = tails[s];
    if (head) b->spill_live -= head + SPILL_HEADER;
    if (tail) b->spill_live -= tail + SPILL_HEADER;
    heads[s] = tails[s] = 0;
    if (head > end - start || tail > end - start - head) {
      status = core_status_keep_first(KV_ERR_CORRUPT);
      break;
    }
    uint32_t pos = start + head;
    const uint32_t stop = end - tail;
    while (pos < stop && !status) {
      comp_segment *S = segment_at(L, pos);
      if (pos < S->physical_start) {
        pos = S->physical_start < stop ? S->physical_start : stop;
        continue;
      }
      uint32_t c = 0;
      const uint32_t count = comp_segment_entries(S);
      while (c < count && (S->first_entry[c] & COMP_ENTRY_END_MASK) <= pos) c++;
      if (c >= count) {
        status = core_status_keep_first(KV_ERR_CORRUPT);
        break;
      }
      const uint32_t cs = chunk_physical_start(L, S, c);
      const uint32_t ce = S->first_entry[c] & COMP_ENTRY_END_MASK;
      if (cs > pos || ce <= cs) {
        status = core_status_keep_first(KV_ERR_CORRUPT);
        break;
      }
      if (cs < start) status = for_each_piece(cs / Z + 1, start - cs, 1, Z, put);
      if (!status && ce > end) status = for_each_piece(s + 1, ce - end, 0, Z, put);
      pos = ce < stop ? ce : stop;
    }
  }
  *room = b->spill_peak;
  b->step = saved_step;
  b->spill_live = saved_live;
  b->spill_peak = saved_peak;
  mal_set_free_finish(mark);
  return status;
}

uint32_t comp_rebuild_step_need(comp_rebuild *b, uint64_t *need) {
  comp_layout *L = b->target;
  const uint32_t Z = vcmG.sector_size;
  *need = 0;
  if (L == nullptr || L->segments == nullptr) return core_status_keep_first(KV_ERR_CORRUPT);
  const uint64_t slack = b->view_reserve > Z + 4 + 16 ? b->view_reserve : Z + 4 + 16;
  // The compressor's records: every compressor of the engine takes the
  // same (one window size, one memory level), so one is weighed.
  uint64_t compressor = 0;
  bool weighed = false;
  uint64_t most = b->view_reserve;  // gap bytes: the view into the sector buffer
  for (uint32_t i = 1; i <= L->segment_count; i++) {
    comp_segment *S = &L->segments[i];
    const uint32_t count = comp_segment_entries(S);
    for (uint32_t c = 0; c < count; c++) {
      const uint32_t entry = S->first_entry[c];
      const uint32_t cs = chunk_physical_start(L, S, c);
      const uint32_t ce = entry & COMP_ENTRY_END_MASK;
      if (ce <= cs) return core_status_keep_first(KV_ERR_CORRUPT);
      const uint64_t physical = ce - cs;
      uint64_t step = ((physical + 7) & ~7ull);
      if (entry & (COMP_ENTRY_STORED | COMP_ENTRY_MARKED)) {
        step += b->view_reserve;
      } else {
        if (!weighed) {
          void *mark = mal_allocate_from_end(0);
          void *handle = deflater_create(6, 0, 0, 0, 0);
          if (handle == nullptr) {
            mal_set_free_finish(mark);
            return core_status_keep_first(KV_ERR_NO_RAM);
          }
          compressor = (uint64_t)((uintptr_t)mark - (uintptr_t)mal_allocate_from_end(0));
          deflater_destroy(handle);
          mal_set_free_finish(mark);
          weighed = true;
        }
        uint64_t room = physical + kRoomExtra;
        if (room > kRoomCap && physical <= kRoomCap) room = kRoomCap;
        const uint32_t m = chunk_length(S, c);
        const uint64_t part = m < Z ? m : Z;
        step += ((room + 7) & ~7ull) + compressor + ((part + 4 + 7) & ~7ull) + slack;
      }
      if (step > most) most = step;
    }
  }
  *need = most;
  return 0;
}

uint32_t comp_rebuild_sector(comp_rebuild *b, uint32_t s, uint8_t *out) {
  if (vcmG.status) return vcmG.status;
  comp_layout *L = b->target;
  const uint32_t Z = vcmG.sector_size;
  const uint64_t start64 = (uint64_t)s * Z;
  if (L == nullptr || L->segments == nullptr || start64 >= b->new_length) return core_status_keep_first(KV_ERR_CORRUPT);
  const uint32_t start = (uint32_t)start64;
  const uint32_t end = b->new_length - start < Z ? b->new_length : start + Z;
  kv_memset(out, 0xFF, Z);
  L->current_sector = s;

  uint32_t head = 0, tail = 0;
  const uint8_t *bytes = take(b, spill_head_key(s), &head);
  if (bytes != nullptr) {
    if (head > end - start) return core_status_keep_first(KV_ERR_CORRUPT);
    kv_memcpy(out, bytes, head);
  }
  bytes = take(b, spill_tail_key(s), &tail);
  if (bytes != nullptr) {
    if (tail > end - start - head) return core_status_keep_first(KV_ERR_CORRUPT);
    kv_memcpy(out + (end - start - tail), bytes, tail);
  }
  uint32_t pos = start + head;
  const uint32_t stop = end - tail;
  while (pos < stop) {
    comp_segment *S = segment_at(L, pos);
    if (pos < S->physical_start) {
      // Gap bytes: the same in both views, at the next segment's offset
      // (the sentinel past the last segment keeps the last one's).
      const int64_t shift = (int64_t)S->decompressed_start - S->physical_start;
      const uint32_t to = S->physical_start < stop ? S->physical_start : stop;
      const int64_t d = (int64_t)pos + shift;
      if (d < 0) return core_status_keep_first(KV_ERR_CORRUPT);
      uint32_t status = b->calls->target_view(b->calls->pass, (uint32_t)d, (uint32_t)(d + (to - pos)), out + (pos - start));
      if (status) return core_status_keep_first(status);
      comp_post_process(pos, to - pos, out - start, S, COMP_POST_TARGET_GAP, L);
      pos = to;
      continue;
    }
    // The chunk that holds pos, produced whole.
    uint32_t c = 0;
    const uint32_t n = comp_segment_entries(S);
    while (c < n && (S->first_entry[c] & COMP_ENTRY_END_MASK) <= pos) c++;
    if (c >= n) return core_status_keep_first(KV_ERR_CORRUPT);
    const uint32_t cs = chunk_physical_start(L, S, c);
    const uint32_t ce = S->first_entry[c] & COMP_ENTRY_END_MASK;
    if (cs > pos || ce <= cs) return core_status_keep_first(KV_ERR_CORRUPT);
    void *mark = mal_allocate_from_end(0);
    uint8_t *phys = take_end(ce - cs);
    if (phys == nullptr) return core_status_keep_first(KV_ERR_NO_RAM);
    uint32_t status = produce_chunk(b, S, c, cs, ce, phys);
    if (!status && cs < start) status = spill(b, (start - (start - cs)) / Z + 1, phys, start - cs, 1);
    const uint32_t take_from = cs > start ? cs : start;
    const uint32_t take_to = ce < stop ? ce : stop;
    if (!status && take_to > take_from) kv_memcpy(out + (take_from - start), phys + (take_from - cs), take_to - take_from);
    if (!status && ce > end) status = spill(b, s + 1, phys + (end - cs), ce - end, 0);
    mal_set_free_finish(mark);
    if (status) return status;
    pos = take_to;
  }
  return 0;
}
