#include "engine/filter/filter_apply.h"

#include "engine/core_state.h"
#include "engine/core_status.h"
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/mal.h"
#include "ua_assert.h"

code_filter_context kv_code_filter;

namespace {

void next_record(const section_record* r, run_cursor* c) {
  ++c->record;
  c->exact = 1;
  c->left = 0;
  c->runs_pos = c->record <= r->move_count ? r->move_runs[c->record] : 0;
}

// Hands one piece to the filter: literal bytes with the filter enabled,
// moved bytes by the alignment of their displacement.
uint32_t filter_piece(filter_state* fs, const move_record* m, uint32_t start, uint32_t end) {
  if (start >= end) return 0;
  if (!m) return filter_range(fs, nullptr, start, end, 1);
  const uint32_t d = m->target - m->source;
  if (d & 1u) {
    filter_skip(fs, end);
    return 0;
  }
  return filter_range(fs, m, start, end, (d & 3u) == 0);
}

const move_record* move_holding(const section_record* r, uint32_t offset) {
  const move_record* m = search_second_word(r->moves, r->move_count, offset);
  return m && offset - m->target < m->length ? m : nullptr;
}

bool thumb_at(const filter_state* fs, uint32_t offset) {
  uint32_t lo = 0, hi = fs->kind_count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (fs->kinds[mid].start <= offset) lo = mid + 1; else hi = mid;
  }
  return lo != 0 && fs->kinds[lo - 1].kind == FILTER_KIND_THUMB;
}

// The first half of a Thumb BL pair that ends the sector before s, when
// that sector has been written before s: kept from this run, or read back
// from the image when an earlier run wrote it.
uint32_t saved_half_before(section_record* r, uint32_t s, uint32_t p) {
  code_filter_context& c = kv_code_filter;
  if (s == 0 || p < 2 || r->position[s - 1] >= r->position[s]) return 0;
  if (c.last_half_kept[s - 1]) return c.last_half[s - 1];
  if (!code_filter_pair_may_end(r, s)) return 0;
  uint8_t half[2];
  if (vcmG.io.read_source_new_key(p - 2, half, 2)) return 0;
  uint32_t h = static_cast<uint32_t>(kv_load_s16_image(half)) & 0xFFFFu;
  return (h & 0xF800u) == 0xF000u ? h : 0;
}

}  // namespace

uint32_t code_filter_section_start(section_record* r) {
  code_filter_context& c = kv_code_filter;
  c = code_filter_context();
  filter_state* fs = &c.filter;
  uint32_t status = filter_read_header(fs, r);
  if (!status) status = map_build(&fs->map, r);
  if (status) return status;
  filter_setup(fs, 0);
  c.active = fs->kind_count != 0 || fs->map.built;
  if (!c.active) return 0;
  c.last_half = static_cast<uint16_t*>(mal_allocate_from_end((r->all + 1) * 2));
  c.last_half_kept = static_cast<uint8_t*>(mal_allocate_from_end(r->all + 1));
  if (!c.last_half || !c.last_half_kept) return core_status_set(KV_ERR_NO_RAM);
  for (uint32_t s = 0; s <= r->all; ++s) {
    c.last_half[s] = 0;
    c.last_half_kept[s] = 0;
  }
  return 0;
}

void code_filter_descriptor_state(const section_record* r, uint32_t s, uint32_t out[CODE_FILTER_STATE_WORDS]) {
  code_filter_unit_state(&r->descriptors[s], out);
}

void code_filter_unit_state(const sector_descriptor* descriptor, uint32_t out[CODE_FILTER_STATE_WORDS]) {
  const sector_descriptor& d = *descriptor;
  for (uint32_t i = 0; i < 4; ++i) out[i] = d.w[DESC_DECISION1 + i];
  out[4] = FILTER_POOL_EMPTY;
  out[5] = 0xFFFFu;
  out[6] = d.w[DESC_MAP_POSITION];
  out[7] = d.w[DESC_MAP_COUNT];
}

namespace {

// Places the filter at offset `at` of the buffer (whose bytes start at p)
// with a state, the cursor standing at `at`.
void place_filter(filter_state* fs, uint8_t* buffer, uint32_t p, uint32_t end, uint32_t at, const section_record* r,
                  const run_cursor& cur, const uint32_t state[CODE_FILTER_STATE_WORDS]) {
  map_sector_start(&fs->map, state[6], state[7]);
  const move_record* m = cur.record <= r->move_count ? &r->moves[cur.record] : nullptr;
  const bool inside = m && at >= m->target && at - m->target < m->length;
  filter_sector_start(fs, buffer, p, end, at, inside ? static_cast<int32_t>(m->target - m->source) : 0, state);
}

// The first half of a Thumb BL pair that the two bytes before `at` in the
// buffer hold, when the filter would keep it there (see filter_save).
uint32_t half_before_in_buffer(filter_state* fs, const section_record* r, uint32_t at) {
  uint32_t words[6];
  if (at < fs->buffer_start + 2) return 0;
  filter_save(fs, words, at, move_holding(r, at - 1) != nullptr);
  return words[5] >> 16;
}

}  // namespace

namespace {

// One sector's filter run: the offsets it runs over, the offset where the
// filter starts again (a chunk start inside the sector), and the cursor of
// the run walk over the sector's pieces.
struct sector_filter_run {
  section_record* r;
  filter_state* fs;
  uint8_t* buffer;
  const code_filter_links* links;
  uint32_t sector;
  uint32_t sector_start;  // the descriptor's start offset, where the buffer's bytes start
  uint32_t end;
  uint32_t begin;    // where the filter starts
  uint32_t restart;  // where it starts again, or CODE_FILTER_NO_RESTART
  run_cursor cur;
  uint32_t skip_to;  // bytes before it went to the filter as a split BL pair's second half
  bool restarted;
  bool ended_in_move;
};

void copy_state(const uint32_t* from, uint32_t to[CODE_FILTER_STATE_WORDS]) {
  for (uint32_t i = 0; i < CODE_FILTER_STATE_WORDS; ++i) to[i] = from[i];
}

// A BL pair split by the filter's start at `at`: the filter takes its
// second half now.
bool split_pair_at(sector_filter_run& run, uint32_t at) {
  const move_record& m = run.r->moves[run.cur.record];
  const bool inside = at >= m.target && at - m.target < m.length;
  return inside && run.cur.exact && run.cur.left >= 2 && (m.target - m.source) % 2 == 0 &&
         filter_split_pair(run.fs, &m, at);
}

// The state the filter starts from: the restart state when the run starts
// at the restart, else the caller's, else the sector's descriptor with the
// first half of a BL pair that the sector before ends in.
void starting_state(const sector_filter_run& run, uint32_t state[CODE_FILTER_STATE_WORDS]) {
  const code_filter_context& c = kv_code_filter;
  if (run.begin == run.restart) {
    copy_state(run.links->restart_state, state);
  } else if (run.links && run.links->start) {
    copy_state(run.links->start, state);
  } else {
    code_filter_descriptor_state(run.r, run.sector, state);
    const uint32_t half = c.half_before ? c.half_before(run.r, run.sector, run.sector_start)
                                        : saved_half_before(run.r, run.sector, run.sector_start);
    state[5] |= half << 16;
  }
}

// Places the filter at the run's start, walking the cursor there first.
uint32_t start_filter(sector_filter_run& run) {
  if (run.begin > run.sector_start && walk_runs(run.r, &run.cur, run.begin, nullptr, 0, nullptr, nullptr, 0))
    return vcmG.status;
  if (run.cur.record > run.r->move_count) return core_status_corrupt();
  uint32_t state[CODE_FILTER_STATE_WORDS];
  starting_state(run, state);
  place_filter(run.fs, run.buffer, run.sector_start, run.end, run.begin, run.r, run.cur, state);
  if (run.begin == run.restart) {
    state[5] = (state[5] & 0xFFFFu) | (half_before_in_buffer(run.fs, run.r, run.begin) << 16);
    place_filter(run.fs, run.buffer, run.sector_start, run.end, run.begin, run.r, run.cur, state);
  }
  run.fs->replay = run.links && run.links->replay ? 1u : 0u;
  run.skip_to = split_pair_at(run, run.begin) ? run.begin + 2 : run.begin;
  run.restarted = run.restart == run.begin;
  run.ended_in_move = false;
  return 0;
}

// The filter starts again at the restart offset, as the run of a chunk
// produced whole, with the BL half the buffer holds before it.
void restart_filter(sector_filter_run& run) {
  run.restarted = true;
  uint32_t again[CODE_FILTER_STATE_WORDS];
  copy_state(run.links->restart_state, again);
  again[5] = (again[5] & 0xFFFFu) | (half_before_in_buffer(run.fs, run.r, run.restart) << 16);
  place_filter(run.fs, run.buffer, run.sector_start, run.end, run.restart, run.r, run.cur, again);
  run.fs->replay = run.links->replay ? 1u : 0u;
  if (split_pair_at(run, run.restart)) run.skip_to = run.restart + 2;
}

// Hands the sector's pieces to the filter as the run walk produces them:
// literal bytes before each move, the move's exact and diff runs.
uint32_t walk_sector_pieces(sector_filter_run& run) {
  section_record* r = run.r;
  run_cursor& cur = run.cur;
  const uint32_t end = run.end, restart = run.restart;
  while (cur.pos < end && vcmG.status == 0) {
    if (cur.record > r->move_count) return core_status_corrupt();
    if (cur.pos == restart && !run.restarted) restart_filter(run);
    const uint32_t stop = restart > cur.pos && restart < end ? restart : end;
    const uint32_t piece_from = cur.pos > run.skip_to ? cur.pos : run.skip_to;
    const move_record& m = r->moves[cur.record];
    if (cur.pos < m.target) {
      const uint32_t literal_length = (m.target < stop ? m.target : stop) - cur.pos;
      filter_piece(run.fs, nullptr, piece_from, cur.pos + literal_length);
      cur.pos += literal_length;
      run.ended_in_move = false;
      continue;
    }
    const uint32_t record_end = m.target + m.length;
    if (cur.pos >= record_end) {
      next_record(r, &cur);
      continue;
    }
    if (cur.left == 0) {
      r->runs->position = cur.runs_pos;
      const uint32_t run_length = buffer_read_varint(r->runs);
      if (vcmG.status) return vcmG.status;
      cur.runs_pos = r->runs->position;
      if (run_length > record_end - cur.pos) return core_status_corrupt();
      if (run_length == 0) {
        cur.exact ^= 1u;
        continue;
      }
      cur.left = run_length;
    }
    const uint32_t piece_length = cur.left < stop - cur.pos ? cur.left : stop - cur.pos;
    filter_piece(run.fs, &m, piece_from, cur.pos + piece_length);
    run.ended_in_move = true;
    cur.pos += piece_length;
    cur.left -= piece_length;
    if (cur.left == 0) cur.exact ^= 1u;
    if (cur.pos == record_end) next_record(r, &cur);
  }
  // Every piece ends at the stop, which never lies past the sector's end.
  UA_ASSERT(vcmG.status || cur.pos == end);
  return 0;
}

// Keeps the filter's state at the sector's end: the BL half for the next
// sector of this run, and the whole state for a caller that asked for it.
void save_end_state(const sector_filter_run& run) {
  code_filter_context& c = kv_code_filter;
  uint32_t saved[6];
  filter_save(run.fs, saved, run.end, run.ended_in_move);
  if (!run.fs->inverse) {
    // The inverse walk's buffer ends in the bytes before the filter, not
    // in the halfword the sector holds on flash.
    c.last_half[run.sector] = static_cast<uint16_t>(saved[5] >> 16);
    c.last_half_kept[run.sector] = 1;
  }
  if (run.links && run.links->end_state) {
    for (uint32_t i = 0; i < 6; ++i) run.links->end_state[i] = saved[i];
    map_sector_save(&run.fs->map, run.links->end_state + 6);
  }
}

}  // namespace

uint32_t code_filter_sector(section_record* r, uint32_t s, uint8_t* buffer, const code_filter_links* links) {
  code_filter_context& c = kv_code_filter;
  if (!c.active || vcmG.status) return vcmG.status;
  if (s >= r->new_sectors) return 0;
  const sector_descriptor& d = r->descriptors[s];
  sector_filter_run run;
  run.r = r;
  run.fs = &c.filter;
  run.buffer = buffer;
  run.links = links;
  run.sector = s;
  run.sector_start = d.w[DESC_START];
  run.end = sector_end_offset(r, s);
  run.restart = links ? links->restart : CODE_FILTER_NO_RESTART;
  run.begin = links && links->from > run.sector_start ? links->from : run.sector_start;
  if (run.begin > run.end ||
      (run.restart != CODE_FILTER_NO_RESTART && (run.restart < run.begin || run.restart > run.end)))
    return core_status_corrupt();
  cursor_from_descriptor(&d, &run.cur);

  uint32_t status = start_filter(run);
  if (!status) status = walk_sector_pieces(run);
  if (status) return status;
  save_end_state(run);
  return vcmG.status;
}

void code_filter_direction(int inverse) {
  if (kv_code_filter.active) filter_setup(&kv_code_filter.filter, inverse);
}

uint32_t code_filter_resumable(const section_record* r) {
  if (!(vcmG.flags & KV_FLAG_IN_PLACE_FS) || (vcmG.flags2 & KV_FLAGS2_SECOND_MAP)) return 0;
  const filter_lists& f = r->filter;
  if (!f.block || f.range_size < 2) return 0;
  // Range count: a little-endian u16, or after 0xFFFF a u32.
  uint32_t count = kv_load_u16_le(f.block);
  if (count == 0xFFFFu) count = f.range_size >= 6 ? kv_load_u32_le(f.block + 2) : 0;
  if (count > f.kind_size) count = f.kind_size;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t kind = f.block[f.range_size + i];
    if (kind == FILTER_KIND_POINTER || kind == FILTER_KIND_THUMB || kind == FILTER_KIND_ARM ||
        kind == FILTER_KIND_RELATIVE) {
      kv_trace("Kolvane: in-place file system section %d rewrites code without inverse lists\n", vcmG.current_section);
      return core_status_set(KV_ERR_NOT_SERVED);
    }
  }
  return 0;
}

void code_filter_section_end(section_record* r) {
  (void)r;
  code_filter_context& c = kv_code_filter;
  if (c.active) map_section_end(&c.filter.map);
  filter_end(&c.filter);
}

bool code_filter_pair_may_end(section_record* r, uint32_t s) {
  if (s == 0 || s >= r->new_sectors) return false;
  const uint32_t p = r->descriptors[s].w[DESC_START];
  const uint32_t before = r->descriptors[s - 1].w[DESC_START];
  if (p < before || p - before < 2) return false;
  return move_holding(r, p - 1) != nullptr && thumb_at(&kv_code_filter.filter, p - 2);
}
