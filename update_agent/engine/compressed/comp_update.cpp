// Update pass of a compressed section.
#include "engine/compressed/comp_update.h"

#include "byte_order.h"
#include "engine/codec/comp_spill.h"
#include "engine/compressed/comp_buffers.h"
#include "engine/compressed/comp_path.h"
#include "engine/compressed/comp_rebuild.h"
#include "engine/compressed/comp_staged.h"
#include "engine/core_io.h"
#include "engine/core_state.h"
#include "engine/core_status.h"
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/engine_stats.h"
#include "engine/filter/filter_apply.h"
#include "engine/image_core.h"
#include "engine/kv_engine.h"
#include "engine/mal.h"
#include "engine/schedule.h"
#include "engine/scout.h"
#include "engine/stream_reader.h"

// With the code filter, a sector's share of the new view is applied and
// filtered whole; the filter's state runs from the share's start, where the
// sector's descriptor or the share before holds it (share_continues). The
// last share made stays for the next ranges that read it; the state each
// share ends with is kept for the share after it.
struct filtered_share {
  uint8_t *bytes;
  uint32_t capacity;
  uint32_t sector;  // the share the bytes hold, or kNoShare
  bool on;
  uint32_t *ends;   // CODE_FILTER_STATE_WORDS per sector: the state at its share's end
};

// What one update pass of a compressed section works from: the section,
// its changed count and the first update place this run rebuilds, the
// rebuild record, the spill list and sector buffer weighed for it, the
// work-RAM marks the pass gives back when it ends, the filtered share, and
// the calls the rebuild and the back buffers' records make back into the
// pass.
struct comp_update_pass {
  section_record *r;
  comp_layout *T;
  uint32_t ss;
  uint32_t n;  // changed sectors: update places 0 .. n - 1 are rebuilt
  uint32_t first;
  void *start_mark;
  void *finish_mark;
  comp_rebuild b;
  bool any_large;  // some chunk is read one sector at a time
  uint32_t sector_room;  // sector_room() of the section
  uint32_t room;   // bytes of the spill list
  uint8_t *spill;
  uint8_t *out;    // the rebuilt sector
  filtered_share share;
  comp_pass_calls calls;
};

namespace {

const uint32_t kNoShare = 0xFFFFFFFFu;

// Buffers from the end of the work RAM keep the end mark 8-byte aligned:
// the codec takes its own records from there after them.
uint8_t *take_end(uint64_t n) {
  const uint64_t rounded = (n + 7) & ~7ull;
  return rounded > 0xFFFFFFF0ull ? nullptr : (uint8_t *)mal_allocate_from_end((uint32_t)rounded);
}

inline uint32_t min32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Chunks of more decompressed bytes than this are never inflated whole:
// their bytes are taken one physical sector at a time, from the sector
// checkpoints, so that the work RAM holds a sector's part and not the chunk.
const uint32_t kLargeChunk = 0x100000;

// Largest decompressed size of one physical sector in either view of the
// section, plus room for the carry bytes of a round: what one round of the
// per-sector decompression can give. The pass computes it once.
uint32_t sector_room(const section_record *r) {
  uint32_t largest = 0;
  if (r != nullptr && r->old_starts != nullptr) {
    for (uint32_t k = 0; k < r->old_sectors; k++) {
      const uint32_t a = r->old_starts[k], b = r->old_starts[k + 1];
      if (b > a && b - a > largest) largest = b - a;
    }
    for (uint32_t k = 0; k < r->new_sectors; k++) {
      const uint32_t a = section_target_start(r, k), b = section_target_start(r, k + 1);
      if (b > a && b - a > largest) largest = b - a;
    }
  }
  return largest > 0xFFFFFF00u - 64 ? 0xFFFFFF00u : largest + 64;
}

// Room of one sector's part of a chunk too large to inflate whole: what
// the pass set on the layout, else the section's sector room.
uint32_t large_chunk_room(const comp_layout *L) {
  return L->sector_room != 0 ? L->sector_room : sector_room(vcmG.section);
}

uint32_t order_place(uint32_t sector) {
  const section_record *r = vcmG.section;
  if (r == nullptr || r->readable_place_x2 == nullptr || sector >= r->all + 2) return 0xFFFFu;
  return r->readable_place_x2[sector] / 2;
}

// Whether the image holds the layout's bytes of the sector: the source's
// while the sector is not yet overwritten, the target's once it is written
// (or where both are the same).
int sector_readable(const comp_layout *L, uint32_t sector);

// Update-order places done: sectors at places below `places_written()` hold
// their new bytes; sectors at places from `first_old_place()` on still hold
// their old bytes (a resume at 2j + 1 may have cut the write of order[j], so
// that one place is neither).
uint32_t places_written(void) { return resume_written(vcmG.resume_position); }
uint32_t first_old_place(void) { return (resume_step(vcmG.resume_position) + 1) / 2; }

bool never_written(const section_record *r, uint32_t sector) {
  if (sector >= r->new_sectors) return true;
  if (r->position[sector] >= r->changed) return true;
  return (uint64_t)(sector + 1) * vcmG.sector_size <= comp_target_layout.excluded_prefix;
}

// The physical bytes of the sector are those of the old image.
bool old_bytes_there(const section_record *r, uint32_t sector) {
  return never_written(r, sector) || r->position[sector] >= first_old_place();
}
// The physical bytes of the sector are those of the new image.
bool new_bytes_there(const section_record *r, uint32_t sector) {
  if (sector >= r->new_sectors) return false;
  return never_written(r, sector) || r->position[sector] < places_written();
}

int sector_readable(const comp_layout *L, uint32_t sector) {
  const section_record *r = vcmG.section;
  // Verifying the target writes nothing; the staged second stage (resume
  // position 0x7FFFFFFF) reads the new image only.
  if (r == nullptr || r->position == nullptr || vcmG.operation == KV_OP_VERIFY_TARGET ||
      vcmG.resume_position == 0x7FFFFFFFu)
    return 1;
  return L->source_flag ? old_bytes_there(r, sector) : new_bytes_there(r, sector);
}

// Sector whose decompressed range holds position a.
uint32_t sector_of(comp_layout *L, uint32_t a) {
  uint32_t lo = 0, hi = L->sector_count;
  if (hi == 0) return 0;
  while (lo + 1 < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (upi_comp_sector_start(L, mid) <= a) lo = mid; else hi = mid;
  }
  return lo;
}

// A fresh inflate of chunk c's physical bytes [start, end) (the end may
// cut the chunk) into out; the bytes produced in *got.
uint32_t inflate_part(comp_layout *L, comp_segment *S, uint32_t start, uint32_t end, uint8_t *out, uint32_t room,
                      uint32_t *got) {
  void *mark = mal_allocate_from_end(0);
  const uint32_t kind = S->kind & 31u;
  z_decompress_handler handler = kind < 8 ? comp_decompress_handlers[kind] : nullptr;
  uint8_t *in = take_end((uint64_t)(end - start) + 4);
  uint32_t status = 0;
  if (handler == nullptr) {
    status = core_status_keep_first(KV_ERR_CORRUPT);
  } else if (in == nullptr) {
    status = core_status_keep_first(KV_ERR_NO_RAM);
  } else {
    status = efd_kv_read_image(in, vcmG.section_base + start, end - start);
    if (status) {
      status = core_status_keep_first(status);
    } else {
      comp_source_flag = L->source_flag;
      int32_t n = handler(in, out, nullptr, nullptr, nullptr, nullptr, L->window, end - start, start, mal_allocate_from_end,
                          mal_set_free_finish, room);
      comp_window_written(L, n);
      if (n < 0) status = core_status_keep_first(comp_handler_failure(n));
      else if ((uint32_t)n > room) status = core_status_keep_first(KV_ERR_CORRUPT);
      else *got = (uint32_t)n;
    }
  }
  mal_set_free_finish(mark);
  return status;
}

// Raw chunk bytes [from, from + n) read from the image into dst: the last
// bytes of a sector whose layout's bytes are gone (rewritten already) are
// the carry bytes of the next sector where its checkpoint holds them (a
// stored chunk's share starts at a whole word of the decompressed view, so
// they belong to it); they are taken from there.
void raw_carry_from_checkpoints(comp_layout *L, uint32_t from, uint32_t n, uint8_t *dst,
                                bool (*usable)(const section_record *, uint32_t)) {
  const section_record *r = vcmG.section;
  const uint32_t Z = vcmG.sector_size;
  const uint64_t to = (uint64_t)from + n;
  for (uint64_t k = from / Z + 1; k * Z < to + 3 && k < L->sector_count; k++) {
    if (usable(r, (uint32_t)k - 1)) continue;
    const uint8_t *cp = L->checkpoints[k];
    if (cp == nullptr) continue;
    if (sector_cp_length(cp) == 0) continue;
    const uint32_t count = sector_cp_carry_count(cp);
    const uint8_t *carry = sector_cp_carry(cp);
    for (uint32_t i = 0; i < count; i++) {
      const uint64_t q = k * Z - count + i;
      if (q >= from && q < to) dst[q - from] = carry[i];
    }
  }
}

// Decompressed bytes [a, b) of layout L read from the physical image,
// where `usable` says which sectors hold that layout's bytes. Whole chunks
// whose sectors all hold them go through the chunk cache; a chunk that
// reaches into other sectors is inflated from its start, or from the
// checkpoint of the sector that holds a, up to that sector's end.
uint32_t read_layout_view(comp_layout *L, uint32_t a, uint32_t b, uint8_t *dst,
                          bool (*usable)(const section_record *, uint32_t)) {
  const section_record *r = vcmG.section;
  const uint32_t Z = vcmG.sector_size;
  while (a < b) {
    if (vcmG.status) return vcmG.status;
    comp_segment *S = comp_segment_of(L, a);
    if (a < S->decompressed_start) {
      const uint32_t to = min32(b, S->decompressed_start);
      uint32_t status = comp_read_view(L, a, to, dst);
      if (status) return status;
      dst += to - a;
      a = to;
      continue;
    }
    const comp_chunk_place place = comp_chunk_holding(S, a);
    const uint32_t c = place.index;
    if (S->chunk_size == 0 || c >= place.entries) return core_status_keep_first(KV_ERR_CORRUPT);
    const uint32_t cd = (uint32_t)place.decompressed_start;
    const uint32_t m = chunk_length(S, c);
    const uint32_t entry = S->first_entry[c];
    const uint32_t cs = chunk_start(L, S, c);
    const uint32_t ce = entry & COMP_ENTRY_END_MASK;
    if (ce <= cs) return core_status_keep_first(KV_ERR_CORRUPT);
    uint32_t take = min32(b, cd + m) - a;
    if (entry & (COMP_ENTRY_STORED | COMP_ENTRY_MARKED)) {
      // Raw bytes: position a is physical byte cs + (a - cd).
      const uint32_t off = a - cd;
      const uint32_t have = ce - cs > off ? ce - cs - off : 0;
      const uint32_t n = min32(take, have);
      kv_memset(dst, 0xFF, take);
      if (n) {
        uint32_t status = efd_kv_read_image(dst, vcmG.section_base + cs + off, n);
        if (status) return core_status_keep_first(status);
        raw_carry_from_checkpoints(L, cs + off, n, dst, usable);
      }
    } else {
      bool whole = m <= kLargeChunk;
      for (uint32_t k = cs / Z; k <= (ce - 1) / Z && whole; k++) whole = usable(r, k);
      if (whole) {
        uint32_t status = comp_read_view(L, a, a + take, dst);
        if (status) return status;
      } else {
        const uint32_t u = sector_of(L, a);
        // A large chunk's part of one sector at a time: the buffer holds
        // what one physical sector inflates to.
        const uint32_t room = m <= kLargeChunk ? m + 4 : min32(m + 4, large_chunk_room(L));
        void *mark = mal_allocate_from_end(0);
        uint8_t *buffer = take_end((uint64_t)room + 4);
        if (buffer == nullptr) return core_status_keep_first(KV_ERR_NO_RAM);
        uint32_t base = cd, got = 0;
        if ((uint64_t)u * Z <= cs) {
          const uint64_t end64 = (uint64_t)(u + 1) * Z;
          const uint32_t end = end64 < ce ? (uint32_t)end64 : ce;
          uint32_t status =
              end > cs ? inflate_part(L, S, cs, end, buffer, room, &got) : core_status_keep_first(KV_ERR_CORRUPT);
          if (status) {
            mal_set_free_finish(mark);
            return status;
          }
        } else {
          comp_source_flag = L->source_flag;
          comp_sector_read read = {room, 0};
          comp_decompress_sector_read(u, L, nullptr, buffer, COMP_READ_IMAGE, &read);
          if (vcmG.status) {
            mal_set_free_finish(mark);
            return vcmG.status;
          }
          base = upi_comp_sector_start(L, u);
          got = read.produced;
        }
        if (a < base || (uint64_t)a >= (uint64_t)base + got) {
          mal_set_free_finish(mark);
          return core_status_keep_first(KV_ERR_CORRUPT);
        }
        take = min32(take, base + got - a);
        kv_memcpy(dst, buffer + (a - base), take);
        mal_set_free_finish(mark);
      }
    }
    dst += take;
    a += take;
  }
  return vcmG.status;
}

// Target bytes [x, y) of sector t (still old) by the apply step: copy
// pieces first, then the literals and the add runs over them.
uint32_t apply_runs_over(uint32_t t, uint32_t x, uint32_t y, uint8_t *out) {
  section_record *r = vcmG.section;
  kv_memset(out, 0, y - x);
  uint32_t status = upi_comp_produce_target(x, y, out, t);
  if (status) return status;
  run_cursor c;
  cursor_from_descriptor(&r->descriptors[t], &c);
  status = walk_runs(r, &c, x, nullptr, 0, nullptr, nullptr, 0);
  if (status) return status;
  status = stream_seek(&vcmG.readers[0], r->literal_base + c.literals);
  if (!status) status = stream_seek(&vcmG.readers[1], r->add_base + c.adds);
  if (status) return core_status_keep_first(status);
  status = walk_runs(r, &c, y, out, x, &vcmG.readers[0], &vcmG.readers[1], 0);
  return status ? core_status_keep_first(status) : 0;
}

// Sectors written already (and not left alone): their new bytes are
// inflated from the image; every other sector is produced by the apply step.
bool sector_rewritten(const section_record *r, uint32_t t) {
  return t < r->new_sectors && r->position[t] < r->changed && r->position[t] < places_written() &&
         (uint64_t)(t + 1) * vcmG.sector_size > comp_target_layout.excluded_prefix;
}

// The chunk of the new image that holds decompressed position a strictly
// inside it: its decompressed and physical starts and its place in the
// chunk table. False at a chunk boundary, in a gap or past the last
// segment.
bool chunk_around(uint32_t a, uint32_t *ds, uint32_t *ps, uint32_t *entry = nullptr) {
  comp_layout *T = &comp_target_layout;
  if (T->segments == nullptr) return false;
  comp_segment *S = comp_segment_of(T, a);
  if (S == nullptr || S > T->segments + T->segment_count || a <= S->decompressed_start) return false;
  const uint32_t offset = a - S->decompressed_start;
  if (offset >= S->decompressed_length || S->chunk_size == 0) return false;
  const comp_chunk_place place = comp_chunk_holding(S, a);
  const uint32_t c = place.index;
  if (c >= place.entries || offset == (uint32_t)comp_chunk_offset(S, c)) return false;
  *ds = (uint32_t)place.decompressed_start;
  *ps = chunk_start(T, S, c);
  if (entry) *entry = (uint32_t)(S->first_entry - T->chunk_table) + c;
  return true;
}

// The code filter runs through a chunk of the new image in one go, as the
// chunk is produced whole: a share whose start lies strictly inside a chunk
// goes on with the state the share before it ended with (decision
// positions and counters, literal pool, map position, first half of a BL
// pair). That run starts at the chunk's start, from the descriptor the
// auxiliary table holds for the chunk's entry. At a chunk boundary, in a
// gap or past the last segment a share begins from its own descriptor; so
// does a share inside a chunk whose share before holds its new bytes on
// flash already (a resumed run never applies a written share again): its
// descriptor holds the state the filter has there, but for a literal pool.
bool share_continues(const section_record *r, uint32_t u) {
  uint32_t ds = 0, ps = 0;
  return u > 0 && u < r->new_sectors && chunk_around(section_target_start(r, u), &ds, &ps);
}

// Where in share u the filter starts again for the chunk that holds the
// next share's start (CODE_FILTER_NO_RESTART: it does not), and the
// chunk's descriptor it starts from.
uint32_t restart_in(const section_record *r, uint32_t u, const sector_descriptor **from) {
  uint32_t ds = 0, ps = 0, entry = 0;
  if (u + 1 >= r->new_sectors || !chunk_around(section_target_start(r, u + 1), &ds, &ps, &entry))
    return CODE_FILTER_NO_RESTART;
  if (ds <= section_target_start(r, u)) return CODE_FILTER_NO_RESTART;
  if (r->extra == nullptr || entry >= r->extra_count) return CODE_FILTER_NO_RESTART;
  *from = &r->extra[entry];
  return ds;
}

// What a share is made for: its filtered bytes (the share asked for), or
// only the state the filter ends it with (a share before the one asked
// for, which the next one goes on from).
enum share_wanted : uint8_t { SHARE_BYTES, SHARE_END_STATE };

// The filter's links of share u: where it starts again for the chunk that
// holds the next share's start, and, for SHARE_END_STATE, from there on
// only. Answers whether the run starts there.
bool share_links(const filtered_share *share, const section_record *r, uint32_t u, share_wanted wanted,
                 code_filter_links *links, uint32_t restart_state[CODE_FILTER_STATE_WORDS]) {
  kv_memset(links, 0, sizeof(*links));
  const sector_descriptor *restart_from = nullptr;
  links->restart = restart_in(r, u, &restart_from);
  if (links->restart != CODE_FILTER_NO_RESTART) {
    code_filter_unit_state(restart_from, restart_state);
    links->restart_state = restart_state;
  }
  const bool from_restart = wanted == SHARE_END_STATE && links->restart != CODE_FILTER_NO_RESTART;
  // A share inside a chunk goes on from the state the share before ended
  // with, where this run knows it; else from its own descriptor.
  if (share_continues(r, u) && !from_restart && kv_code_filter.last_half_kept[u - 1])
    links->start = share->ends + (uint64_t)(u - 1) * CODE_FILTER_STATE_WORDS;
  links->from = from_restart ? links->restart : section_target_start(r, u);
  links->end_state = share->ends + (uint64_t)u * CODE_FILTER_STATE_WORDS;
  return from_restart;
}

// The start both ways of making share u [p, e) share: the cached share is
// dropped, the share's bounds are checked against the room, and the
// filter's links are set (answered in `from_restart`: whether it starts
// again inside the share). False when the bounds do not fit.
bool open_share(filtered_share *share, section_record *r, uint32_t u, share_wanted wanted, uint32_t p, uint32_t e,
                code_filter_links *links, uint32_t *restart_state, bool *from_restart) {
  share->sector = kNoShare;
  if (e < p || e - p > share->capacity) return false;
  *from_restart = share_links(share, r, u, wanted, links, restart_state);
  return true;
}

// Makes share u (not yet written) by the apply step. For SHARE_END_STATE
// only the state it ends with is needed: the share is filtered from where
// the filter starts again in it.
uint32_t make_share(filtered_share *share, uint32_t u, share_wanted wanted) {
  section_record *r = vcmG.section;
  const uint32_t p = section_target_start(r, u), e = sector_end_offset(r, u);
  code_filter_links links;
  uint32_t restart_state[CODE_FILTER_STATE_WORDS];
  bool from_restart = false;
  if (!open_share(share, r, u, wanted, p, e, &links, restart_state, &from_restart))
    return core_status_keep_first(KV_ERR_CORRUPT);
  // filtered_share_of makes the share before first, unless its new bytes
  // are on flash and hold no pool for this one: then the share starts from
  // its own descriptor.
  if (share_continues(r, u) && !from_restart && links.start == nullptr && !sector_rewritten(r, u - 1))
    return core_status_keep_first(KV_ERR_CORRUPT);
  uint32_t status = apply_runs_over(u, p, e, share->bytes);
  if (!status) status = code_filter_sector(r, u, share->bytes, &links);
  if (status) return core_status_keep_first(status);
  if (wanted == SHARE_BYTES) share->sector = u;
  return 0;
}

// The state at the end of share u, whose new bytes are on flash: the
// share's bytes are inflated from the new image (the delta is not applied
// again: the old bytes its pieces read may be gone) and the filter walks
// them as it made them, for the literal pool and the first half of a BL
// pair it ends with. The decision positions and counters and the map
// position at the next share's start are those of that share's
// descriptor.
uint32_t replay_share(filtered_share *share, uint32_t u) {
  section_record *r = vcmG.section;
  const uint32_t p = section_target_start(r, u), e = sector_end_offset(r, u);
  code_filter_links links;
  uint32_t restart_state[CODE_FILTER_STATE_WORDS];
  bool from_restart = false;
  if (!open_share(share, r, u, SHARE_END_STATE, p, e, &links, restart_state, &from_restart))
    return core_status_keep_first(KV_ERR_CORRUPT);
  links.replay = 1;
  // From a restart the filter takes the BL half from the two bytes before it.
  const uint32_t at = from_restart ? (links.restart >= p + 2 ? links.restart - 2 : p) : p;
  uint32_t status = read_layout_view(&comp_target_layout, at, e, share->bytes + (at - p), new_bytes_there);
  if (!status) status = code_filter_sector(r, u, share->bytes, &links);
  if (status) return core_status_keep_first(status);
  if (u + 1 < r->new_sectors) {
    uint32_t next[CODE_FILTER_STATE_WORDS];
    code_filter_descriptor_state(r, u + 1, next);
    uint32_t *end = links.end_state;
    for (uint32_t i = 0; i < 4; i++) end[i] = next[i];
    end[6] = next[6];
    end[7] = next[7];
  }
  return 0;
}

// Replays written share u where its new bytes can be read. Where they
// cannot (0x8000000d: the delta carries no checkpoint of that sector), the
// share after it starts from its own descriptor instead: that failure ends
// this try, not the run. The read stores its status on the way as every
// step does; a try that began while the core held no status (a share is
// made only then: the reads that make one stop at a status) gives it back,
// so the core holds again what it held before. Nothing was written and the
// failed read left no state but the share's end state, marked unknown.
uint32_t replay_share_where_readable(filtered_share *share, uint32_t u) {
  const uint32_t held = vcmG.status;
  const uint32_t status = replay_share(share, u);
  if (status != KV_ERR_CORRUPT || held != 0) return status;
  core_status_set(held);
  kv_code_filter.last_half_kept[u] = 0;
  return 0;
}

// Whether a literal pool that the filter noted before share u's start can
// still be open there: the start lies inside an ARM or Thumb range (a range
// end empties the pool window).
bool pool_may_cross(const section_record *r, uint32_t u) {
  const filter_state &fs = kv_code_filter.filter;
  const uint32_t p = section_target_start(r, u);
  uint32_t lo = 0, hi = fs.kind_count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (fs.kinds[mid].start <= p) lo = mid + 1; else hi = mid;
  }
  if (lo == 0 || fs.kinds[lo - 1].start >= p) return false;
  const uint32_t kind = fs.kinds[lo - 1].kind;
  return kind == FILTER_KIND_ARM || kind == FILTER_KIND_THUMB;
}

// Share t needs the states of the shares before it that its filter run goes
// on from, and a share whose first halfword may finish a Thumb BL pair the
// last halfword of the share before it as the filter left it (where the
// apply step still produces that share): the shares before t whose state is
// not known yet are made first, in image order. A share whose new bytes are
// on flash is never applied again: where a pool may be open across the
// next share's start, the state it ends with comes from its new bytes
// (replay_share); elsewhere the next share starts from its own descriptor,
// which holds the filter's state there. Where the new bytes cannot be read
// (no checkpoint of that sector in the delta), the next share starts from
// its descriptor all the same, and the signature check of each sector
// before it is written stands behind it.
uint32_t filtered_share_of(filtered_share *share, uint32_t t) {
  if (share->sector == t) return 0;
  section_record *r = vcmG.section;
  uint32_t first = t;
  const sector_descriptor *from = nullptr;
  while (first > 0 && !kv_code_filter.last_half_kept[first - 1]) {
    if (share_continues(r, first)) {
      if (sector_rewritten(r, first - 1) && !pool_may_cross(r, first)) break;
      first--;
      if (restart_in(r, first, &from) != CODE_FILTER_NO_RESTART) break;
      continue;
    }
    if (!code_filter_pair_may_end(r, first) || sector_rewritten(r, first - 1)) break;
    first--;
  }
  for (uint32_t u = first; u <= t; u++) {
    const bool written_before = u < t && sector_rewritten(r, u);
    const uint32_t status = written_before ? replay_share_where_readable(share, u)
                                           : make_share(share, u, u < t ? SHARE_END_STATE : SHARE_BYTES);
    if (status) return status;
  }
  return 0;
}

// The filter's first half of a pair at the start of sector s's share: kept
// when the share before was made in this run, else read back from the new
// image where that sector is written already.
uint32_t share_half_before(section_record *r, uint32_t s, uint32_t p) {
  if (s == 0 || s >= r->new_sectors) return 0;
  if (kv_code_filter.last_half_kept[s - 1]) return kv_code_filter.last_half[s - 1];
  if (!code_filter_pair_may_end(r, s)) return 0;
  if (!sector_rewritten(r, s - 1)) {
    core_status_keep_first(KV_ERR_CORRUPT);  // filtered_share_of makes the share before first
    return 0;
  }
  uint8_t half[2];
  if (read_layout_view(&comp_target_layout, p - 2, p, half, new_bytes_there)) return 0;
  const uint32_t h = (uint32_t)kv_load_s16_image(half) & 0xFFFFu;
  return (h & 0xF800u) == 0xF000u ? h : 0;
}

// Makes the new bytes [x, y) of sector t into `out`: by the delta's runs
// over the old bytes, or, in a section the code filter rewrites, out of the
// filtered share of t.
uint32_t new_bytes_of_range(filtered_share *share, uint32_t t, uint32_t x, uint32_t y, uint8_t *out) {
  if (!share->on) return apply_runs_over(t, x, y, out);
  uint32_t status = filtered_share_of(share, t);
  if (status) return status;
  const uint32_t p = section_target_start(vcmG.section, t);
  if (x < p || y < x || y - p > share->capacity) return core_status_keep_first(KV_ERR_CORRUPT);
  kv_memcpy(out, share->bytes + (x - p), y - x);
  return 0;
}

// Sets the code filter and maps of the section up for the pass (work RAM
// from the end) when the section carries kind ranges or maps.
uint32_t start_filter(filtered_share *share, section_record *r) {
  share->on = false;
  share->sector = kNoShare;
  // The auxiliary table's descriptors after the sectors': their state is
  // kept where a kind table may start the filter from them.
  r->extra_count = upi_comp_reserve(vcmG.compression, &comp_target_layout);
  r->extra = nullptr;
  if (r->filter.range_size != 0 && r->extra_count != 0) {
    r->extra = (sector_descriptor *)take_end((uint64_t)r->extra_count * sizeof(sector_descriptor));
    if (r->extra == nullptr) return core_status_keep_first(KV_ERR_NO_RAM);
    kv_memset(r->extra, 0, r->extra_count * (uint32_t)sizeof(sector_descriptor));
  }
  uint32_t status = code_filter_section_start(r);
  if (status) return core_status_keep_first(status);
  if (!kv_code_filter.active) return 0;
  kv_code_filter.half_before = share_half_before;
  uint32_t largest = 0;
  for (uint32_t u = 0; u < r->new_sectors; u++) {
    const uint32_t p = section_target_start(r, u), e = sector_end_offset(r, u);
    if (e > p && e - p > largest) largest = e - p;
  }
  share->bytes = take_end((uint64_t)largest + 4);
  share->ends = (uint32_t *)take_end((uint64_t)(r->new_sectors + 1) * CODE_FILTER_STATE_WORDS * 4);
  if (share->bytes == nullptr || share->ends == nullptr) return core_status_keep_first(KV_ERR_NO_RAM);
  share->capacity = largest;
  share->on = true;
  return 0;
}

void end_filter(filtered_share *share, section_record *r) {
  if (share->on) code_filter_section_end(r);
  r->extra = nullptr;
  r->extra_count = 0;
  kv_code_filter.active = 0;
  kv_code_filter.half_before = nullptr;
  share->on = false;
  share->sector = kNoShare;
  share->bytes = nullptr;
  share->ends = nullptr;
}

uint32_t view_callback(void *pass, uint32_t from, uint32_t to, uint8_t *out) {
  return upi_comp_produce_range(static_cast<comp_update_pass *>(pass), from, to, out);
}

// Largest decompressed length of a chunk of either layout that the reads
// still inflate whole (kLargeChunk at most); `any_large` tells whether some
// chunk is above that and so read one sector at a time.
uint32_t largest_whole_chunk(bool *any_large) {
  uint32_t largest = 0;
  *any_large = false;
  comp_layout *layouts[2] = {&comp_target_layout, &comp_source_layout};
  for (comp_layout *L : layouts) {
    for (uint32_t i = 1; L->segments != nullptr && i <= L->segment_count; i++) {
      comp_segment *S = &L->segments[i];
      const uint32_t entries = comp_segment_entries(S);
      for (uint32_t c = 0; c < entries; c++) {
        const uint32_t m = chunk_length(S, c);
        if (m > kLargeChunk)
          *any_large = true;
        else if (m > largest)
          largest = m;
      }
    }
  }
  return largest;
}

}  // namespace

uint32_t upi_comp_sector_start(comp_layout *L, uint32_t k) {
  const section_record *r = vcmG.section;
  if (r == nullptr || r->old_starts == nullptr) return (uint32_t)((uint64_t)k * vcmG.sector_size);
  if (L->source_flag) return k < r->old_sectors ? r->old_starts[k] : r->old_total;
  return section_target_start(r, k);
}

int upi_comp_sector_changed(uint32_t sector) {
  const section_record *r = vcmG.section;
  if (sector >= r->new_sectors) return 0;
  if (sector >= r->old_sectors) return 1;
  return r->old_signatures[sector] != r->new_signatures[sector];
}

namespace {
// The calls the section's layouts make outside a pass: the decompressed
// sector starts, which sectors the image holds the layout's bytes of, and
// the update order.
const comp_pass_calls kSectionCalls = {nullptr, upi_comp_sector_start, sector_readable, order_place, nullptr, nullptr};
}  // namespace

void comp_bind_section_calls(comp_layout *target, comp_layout *source) {
  target->calls = &kSectionCalls;
  source->calls = &kSectionCalls;
}

uint32_t upi_comp_fetch_source(uint32_t from, uint32_t to, uint8_t *destination) {
  const section_record *r = vcmG.section;
  if (to < from || to > r->old_total) return core_status_keep_first(KV_ERR_CORRUPT);
  return read_layout_view(&comp_source_layout, from, to, destination, old_bytes_there);
}

uint32_t upi_comp_produce_target(uint32_t x, uint32_t y, uint8_t *out, uint32_t t) {
  section_record *r = vcmG.section;
  const uint32_t ss = vcmG.sector_size;
  const uint32_t first = t > 0 ? t - 1 : 0;
  for (uint32_t u = first; u <= t + 1 && u < r->new_sectors; u++) {
    const uint32_t k = r->position[u];
    if (k >= r->order_count) continue;
    for (uint32_t i = r->piece_first[k]; i < r->piece_first[k + 1]; i++) {
      const copy_piece &p = r->pieces[i];
      const move_record &m = r->moves[p.record];
      const uint32_t pt = m.target + p.record_offset;
      const uint32_t lo = pt > x ? pt : x;
      const uint32_t hi = min32(pt + p.length, y);
      if (lo >= hi) continue;
      uint8_t *dst = out + (lo - x);
      const uint32_t skip = lo - pt;
      uint32_t status = 0;
      if (p.buffer_position == PIECE_NOTHING) {
        kv_memset(dst, 0, hi - lo);
      } else if (p.buffer_position != PIECE_FROM_IMAGE && p.source_position < first_old_place()) {
        // The old sector is overwritten: the bytes were kept.
        const uint64_t at = (uint64_t)p.buffer_position + skip;
        if (at + (hi - lo) > (uint64_t)vcmG.buffers_in_use * ss) return core_status_keep_first(KV_ERR_CORRUPT);
        if (kv_ram_copy)
          kv_memcpy(dst, kv_ram_copy + at, hi - lo);
        else
          status = vcmG.io.read_back_buffer((uint32_t)(at / ss), (uint32_t)(at % ss), dst, hi - lo);
      } else {
        const uint32_t source = m.source + p.record_offset + skip;
        status = upi_comp_fetch_source(source, source + (hi - lo), dst);
      }
      if (status) return core_status_keep_first(status);
    }
  }
  return vcmG.status;
}

namespace {

// The view range [*from, *to) of new sector t's carry bytes: where t starts
// inside a stored or marked chunk of the new image off a whole word of the
// view, its share begins with the 1 to 3 bytes of that word, which lie
// physically at the end of sector t - 1. False where it has none.
bool stored_carry_range(uint32_t t, uint32_t *from, uint32_t *to) {
  section_record *r = vcmG.section;
  comp_layout *T = &comp_target_layout;
  const uint32_t Z = vcmG.sector_size;
  if (t == 0 || t >= T->sector_count || t >= r->new_sectors) return false;
  const uint32_t start = section_target_start(r, t);
  comp_segment *S = comp_segment_of(T, start);
  if (S == nullptr || S > T->segments + T->segment_count || start < S->decompressed_start || S->chunk_size == 0)
    return false;
  const comp_chunk_place place = comp_chunk_holding(S, start);
  const uint32_t c = place.index;
  if (c >= place.entries || !(S->first_entry[c] & (COMP_ENTRY_STORED | COMP_ENTRY_MARKED))) return false;
  const uint64_t cd = place.decompressed_start;
  const uint64_t cs = chunk_start(T, S, c), ce = S->first_entry[c] & COMP_ENTRY_END_MASK;
  const uint64_t x = (uint64_t)t * Z;
  if (!(cs < x && x < ce)) return false;
  const uint64_t exact = cd + (x - cs);
  if (exact <= start || exact - start > 3) return false;
  *from = start;
  *to = (uint32_t)exact;
  return true;
}

// Bytes at pos of share t (written already) that the apply step must make:
// its carry bytes, while sector t - 1 still holds old bytes and neither the
// delta nor the back buffers gave a checkpoint with them, are nowhere on
// flash. 0 when none.
uint32_t carry_to_apply(section_record *r, uint32_t t, uint32_t pos, uint32_t end) {
  comp_layout *T = &comp_target_layout;
  if (t == 0 || t >= T->sector_count || new_bytes_there(r, t - 1)) return 0;
  const uint8_t *cp = T->checkpoints[t];
  if (cp != nullptr && sector_cp_length(cp) != 0) return 0;
  uint32_t from = 0, to = 0;
  if (!stored_carry_range(t, &from, &to) || pos >= to) return 0;
  return (to < end ? to : end) - pos;
}

// A run resumed at a step of [step, stop) may need new sector t's carry
// bytes while t holds its new bytes and sector t - 1, which holds them
// physically, does not yet: t is written before t - 1, before `stop`, and
// t - 1 at `step` or later. Not when the delta's target checkpoint table
// holds them.
bool carry_wanted(section_record *r, uint32_t t, uint32_t step, uint32_t stop) {
  comp_layout *T = &comp_target_layout;
  if (t == 0 || t >= r->new_sectors || t >= T->sector_count) return false;
  if (never_written(r, t) || never_written(r, t - 1)) return false;
  const uint32_t pt = r->position[t], pb = r->position[t - 1];
  if (pt >= stop || pb <= pt || pb < step) return false;
  if (T->checkpoints[t] != nullptr && T->checkpoint_state[t] != COMP_CARRY_KEPT) return false;
  uint32_t from = 0, to = 0;
  return stored_carry_range(t, &from, &to);
}

// Sector t's carry checkpoint [u16 count + 1][carry bytes][count][u16 0]:
// the one kept, else made by the apply step while t is not yet written at
// `step` (the pieces of its share are still there); null when neither, or
// when the checkpoint area is full.
const uint8_t *kept_carry(filtered_share *share, section_record *r, uint32_t t, uint32_t step) {
  comp_layout *T = &comp_target_layout;
  if (T->checkpoints[t] != nullptr && T->checkpoint_state[t] == COMP_CARRY_KEPT) return T->checkpoints[t];
  uint32_t from = 0, to = 0;
  if (r->position[t] < step || !stored_carry_range(t, &from, &to)) return nullptr;
  const uint32_t count = to - from, size = 2 + count + 1 + 2;
  if ((uint64_t)(T->checkpoint_area_end - T->checkpoint_cursor) < size) return nullptr;
  uint8_t carry[4];
  if (new_bytes_of_range(share, t, from, to, carry)) return nullptr;
  uint8_t *at = comp_checkpoint_append(T, nullptr, size);
  if (at == nullptr) return nullptr;
  ua_store_u16_le(at, count + 1);
  kv_memcpy(at + 2, carry, count);
  at[2 + count] = (uint8_t)count;
  ua_store_u16_le(at + 3 + count, 0);
  T->checkpoints[t] = at;
  T->checkpoint_state[t] = COMP_CARRY_KEPT;
  return at;
}

// The target carry records of a span filled at `step` that the next span
// of its buffer replaces at `stop`: {u16 COMP_RECORD_TARGET_CARRY | t,
// carry checkpoint} for every sector t a run resumed within the span may
// need them of, as far as the room takes them (two bytes left for the end
// of the records). The new end.
uint32_t put_target_carries(void *pass, uint8_t *buffer, uint32_t at, uint32_t room, uint32_t step, uint32_t stop) {
  filtered_share *share = &static_cast<comp_update_pass *>(pass)->share;
  section_record *r = vcmG.section;
  // The flag must not be read as a sector number of either layout.
  if (comp_source_layout.sector_count >= COMP_RECORD_TARGET_CARRY || r->new_sectors >= COMP_RECORD_TARGET_CARRY)
    return at;
  for (uint32_t t = 1; t < r->new_sectors && vcmG.status == 0; t++) {
    if (!carry_wanted(r, t, step, stop)) continue;
    const uint8_t *cp = kept_carry(share, r, t, step);
    if (cp == nullptr) continue;
    const uint32_t size = comp_sector_checkpoint_size(cp);
    if (at > room || (uint64_t)room - at < 2ull + size + 2) continue;
    ua_store_u16_le(buffer + at, COMP_RECORD_TARGET_CARRY | t);
    kv_memcpy(buffer + at + 2, cp, size);
    at += 2 + size;
  }
  return at;
}

}  // namespace

uint32_t upi_comp_produce_range(comp_update_pass *pass, uint32_t from, uint32_t to, uint8_t *out) {
  filtered_share *share = &pass->share;
  section_record *r = vcmG.section;
  comp_layout *T = &comp_target_layout;
  if (vcmG.status) return vcmG.status;
  if (r == nullptr || to < from || to > r->new_total) return core_status_keep_first(KV_ERR_CORRUPT);
  uint32_t pos = from;
  while (pos < to) {
    const uint32_t t = sector_of(T, pos);
    const uint32_t next = upi_comp_sector_start(T, t + 1);
    const uint32_t end = next > pos && next < to ? next : to;
    uint8_t *dst = out + (pos - from);
    uint32_t status;
    const uint32_t head = sector_rewritten(r, t) ? carry_to_apply(r, t, pos, end) : 0;
    if (head) {
      status = new_bytes_of_range(share, t, pos, pos + head, dst);
      if (!status && pos + head < end) status = read_layout_view(T, pos + head, end, dst + head, new_bytes_there);
    } else if (sector_rewritten(r, t))
      status = read_layout_view(T, pos, end, dst, new_bytes_there);
    else
      status = new_bytes_of_range(share, t, pos, end, dst);
    if (status) return core_status_keep_first(status);
    pos = end;
  }
  return vcmG.status;
}

void comp_lay_out_stream_positions(section_record *r) {
  if (vcmG.flags & KV_FLAG_ABSOLUTE_POSITIONS) return;
  // The shares are kept in the two free words meanwhile.
  lay_out_positions_in_update_order(r, 0, 0, DESC_FREE);
}

uint32_t upi_comp_fill_buffers(comp_update_pass *pass, uint32_t j) {
  section_record *r = vcmG.section;
  const uint32_t ss = vcmG.sector_size;
  comp_source_flag = 1;
  if (r->buffers == 0 || vcmG.buffers_in_use == 0) return 0;
  void *mark = mal_allocate_from_end(0);
  uint8_t *own = nullptr;
  comp_record_parts parts;
  comp_begin_checkpoint_parts(&parts);
  for (uint32_t b = 0; b < vcmG.buffers_in_use && b < r->buffers; b++) {
    if (r->schedule_first[b] + 1 >= r->schedule_first[b + 1]) continue;  // no span
    schedule_entry *e = const_cast<schedule_entry *>(schedule_at(r, b, j));
    if (e->start != j) continue;
    const uint32_t next = e + 1 < r->schedule + r->schedule_first[b + 1] ? e[1].start : r->changed;
    uint8_t *data = kv_ram_copy ? kv_ram_copy + (uint64_t)b * ss : nullptr;
    if (data == nullptr) {
      if (own == nullptr) own = take_end(ss);
      if (own == nullptr) return core_status_keep_first(KV_ERR_NO_RAM);
      data = own;
    }
    uint32_t status = 0;
    if (e->length == KV_SPAN_PATCHED) {
      // A whole old sector kept for the steps after it.
      uint32_t place = next >= j + 2 && e->source >= e->quotient ? e->source - e->quotient : j;
      if (place >= r->order_count) {
        mal_set_free_finish(mark);
        return core_status_keep_first(KV_ERR_CORRUPT);
      }
      const uint32_t sector = r->order[place];
      if ((uint64_t)(sector + 1) * ss <= comp_target_layout.excluded_prefix || !upi_comp_sector_changed(sector) ||
          sector >= r->old_sectors)
        continue;
      const uint64_t start = (uint64_t)sector * ss;
      const uint32_t n = vcmG.old_length - start < ss ? (uint32_t)(vcmG.old_length - start) : ss;
      kv_memset(data, 0xFF, ss);
      status = vcmG.read_source((uint32_t)start, data, n);
      if (!status) status = vcmG.io.write_back_buffer(b, data, ss);
    } else {
      // The span's pieces: those of this buffer kept for the targets at
      // places j .. next - 1.
      for (uint32_t p = j; p < next && p < r->order_count && !status; p++) {
        for (uint32_t i = r->piece_first[p]; i < r->piece_first[p + 1] && !status; i++) {
          const copy_piece &piece = r->pieces[i];
          if (piece.buffer_position == PIECE_FROM_IMAGE || piece.buffer_position == PIECE_NOTHING) continue;
          if (piece.buffer_position / ss != b) continue;
          const uint32_t off = piece.buffer_position % ss;
          if ((uint64_t)off + piece.length > ss) status = core_status_keep_first(KV_ERR_CORRUPT);
          const move_record &m = r->moves[piece.record];
          const uint32_t source = m.source + piece.record_offset;
          if (!status) status = upi_comp_fetch_source(source, source + piece.length, data + off);
        }
      }
      if (!status) {
        const uint32_t length =
            upi_comp_put_checkpoints(r, data, e, &comp_source_layout, buffer_capacity(b), &parts, &pass->calls);
        status = vcmG.status;
        if (!status) status = vcmG.io.write_back_buffer(b, data, length);
      }
    }
    if (status) {
      comp_end_checkpoint_parts(&parts);
      mal_set_free_finish(mark);
      return core_status_keep_first(status);
    }
  }
  comp_end_checkpoint_parts(&parts);
  mal_set_free_finish(mark);
  return vcmG.status;
}

namespace {

// The pass's figures start from zero.
void reset_update_figures(void) {
  kv_stats.comp_update_compressions = 0;
  kv_stats.comp_update_sectors_written = 0;
  kv_stats.comp_update_streamed = 0;
  kv_stats.comp_update_spill_room = 0;
  kv_stats.comp_update_spill_peak = 0;
}

// Ends the filter and gives back the work RAM the pass took.
void release_pass(comp_update_pass *p) {
  end_filter(&p->share, p->r);
  comp_target_layout.sector_room = 0;
  comp_source_layout.sector_room = 0;
  mal_free_start(p->start_mark);
  mal_set_free_finish(p->finish_mark);
}

// The rebuild record over the target layout and the decompressed view.
void set_up_rebuild(comp_update_pass *p) {
  section_record *r = p->r;
  const uint32_t ss = p->ss;
  const uint32_t n = p->n;
  comp_rebuild &b = p->b;
  kv_memset(&b, 0, sizeof(b));
  b.target = p->T;
  b.new_length = vcmG.new_length;
  b.calls = &p->calls;
  // Bytes a chunk gives other sectors wait in the spill list only for the
  // sectors still to be rebuilt in this run.
  b.places = r->position;
  b.place_count = r->new_sectors < r->all ? r->new_sectors : r->all;
  b.changed = n;
  // While a large chunk is fed in parts, the reads behind the view take
  // from the end of the work RAM: a chunk inflated whole, or one sector's
  // part of a large chunk with its physical bytes and checkpoint buffer.
  bool any_large = false;
  const uint64_t reserve = (uint64_t)largest_whole_chunk(&any_large) + 2ull * p->sector_room + 4ull * ss + 16384;
  b.view_reserve = reserve > 0x7FFFFFFFull ? 0x7FFFFFFFu : (uint32_t)reserve;
  p->any_large = any_large;
}

// Everything the pass takes is weighed before its first write: the
// spill list as the update order fills it (spilled bytes wait for their
// sectors' turns, so its peak depends on the order, not on one chunk),
// the sector buffer, and the most one rebuild step takes beside them. A
// section that does not fit ends here with 0x8000001e and the image and
// the back buffers untouched, never part way through.
uint32_t weigh_work_ram(comp_update_pass *p) {
  section_record *r = p->r;
  const uint32_t ss = p->ss;
  const uint32_t n = p->n;
  comp_rebuild &b = p->b;
  const uint32_t first = p->first;
  uint32_t room = 0;
  uint64_t step_need = 0;
  uint32_t status = comp_rebuild_spill_room(&b, r->order, first, n, &room);
  if (!status) status = comp_rebuild_step_need(&b, &step_need);
  uint8_t *spill = nullptr, *out = nullptr;
  if (!status) {
    room = (room + 3) & ~3u;
    const uint64_t total = (uint64_t)room + ((ss + 7ull) & ~7ull) + step_need;
    if (total > mal_free_bytes()) {
      kv_trace("Kolvane: compressed section needs 0x%08x bytes of work RAM, 0x%08x free\n",
               total > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)total, mal_free_bytes());
      status = core_status_keep_first(KV_ERR_NO_RAM);
    } else {
      spill = (uint8_t *)mal_allocate(room);
      out = take_end(ss);
      if (spill == nullptr || out == nullptr) status = core_status_keep_first(KV_ERR_NO_RAM);
    }
  }
  p->room = room;
  p->spill = spill;
  p->out = out;
  return status;
}

// The spill list goes to the rebuild, which starts from it empty.
void start_rebuild(comp_update_pass *p) {
  comp_rebuild &b = p->b;
  kv_stats.comp_update_spill_room = p->room;
  b.spill = p->spill;
  b.limit = p->spill + p->room;
  // With a large chunk in either image, the source checkpoints that the
  // back buffers keep are made in a buffer of a sector's part, not of the
  // chunk.
  comp_target_layout.sector_room = p->any_large ? p->sector_room : 0;
  comp_source_layout.sector_room = p->any_large ? p->sector_room : 0;
  comp_rebuild_start(&b);
}

// Ends the step that rebuilt sector s: its progress, the sector written
// over the old one where it changes, and the resume position past the
// step. A rebuilt sector that does not match its signature ends the pass
// before the write, the step still to be done.
uint32_t write_rebuilt_sector(comp_update_pass *p, uint32_t s) {
  section_record *r = p->r;
  comp_layout *T = p->T;
  const uint32_t ss = p->ss;
  uint8_t *out = p->out;
  vcmG.section_units += 2;
  uint32_t status = upi_progress();
  const uint64_t start = (uint64_t)s * ss;
  if (!status && start + ss > T->excluded_prefix && upi_comp_sector_changed(s)) {
    // A rebuilt sector is checked before it replaces the old one.
    const uint32_t wr = vcmG.new_length - start < ss ? (uint32_t)(vcmG.new_length - start) : ss;
    if (vcmG.operation != KV_OP_VERIFY_TARGET && signature_new(vcmG.excluded, out, (uint32_t)start, wr, 0) != r->new_signatures[s]) {
      kv_trace("Kolvane: rebuilt compressed sector 0x%08x does not match its signature\n", s);
      return core_status_keep_first(KV_ERR_TARGET_SIGNATURE);
    }
    status = vcmG.io.write_target_sector((uint32_t)start, out);
    if (!status) kv_stats.comp_update_sectors_written++;
  }
  vcmG.resume_position = (vcmG.resume_position + 2) & ~1u;
  return status;
}

// The sectors of update places first .. n - 1 in turn: the back buffers
// scheduled at a step are filled where the run has not filled them yet,
// the sector is rebuilt, and written where the run has not written it.
uint32_t rebuild_in_update_order(comp_update_pass *p) {
  section_record *r = p->r;
  const uint32_t n = p->n;
  comp_rebuild &b = p->b;
  uint32_t status = 0;
  for (uint32_t j = p->first; j < n && !status; j++) {
    const uint32_t s = r->order[j];
    const uint32_t resume = resume_step(vcmG.resume_position);
    b.step = j;
    if (2 * j >= resume) status = upi_comp_fill_buffers(p, j);
    if (!status) status = comp_rebuild_sector(&b, s, p->out);
    if (status) break;
    if (2 * j + 1 >= resume) status = write_rebuilt_sector(p, s);
  }
  return status;
}

// The rebuild's figures for tests and benchmarks.
void keep_update_figures(const comp_update_pass *p) {
  kv_stats.comp_update_compressions = p->b.compressions;
  kv_stats.comp_update_streamed = p->b.streamed;
  kv_stats.comp_update_spill_peak = p->b.spill_peak;
}

}  // namespace

uint32_t upi_comp_update_section(void) {
  comp_update_pass pass;
  kv_memset(&pass, 0, sizeof(pass));
  pass.r = vcmG.section;
  pass.T = &comp_target_layout;
  pass.ss = vcmG.sector_size;
  pass.n = pass.r->changed;
  pass.sector_room = sector_room(pass.r);
  pass.share.sector = kNoShare;
  pass.calls = {&pass, upi_comp_sector_start, sector_readable, order_place, view_callback, put_target_carries};
  reset_update_figures();
  if (vcmG.status) return vcmG.status;
  if (resume_step(vcmG.resume_position) >= 2 * pass.n) return 0;
  pass.first = places_written();
  pass.start_mark = mal_allocate(0);
  pass.finish_mark = mal_allocate_from_end(0);
  if (start_filter(&pass.share, pass.r)) {
    release_pass(&pass);
    return vcmG.status;
  }
  set_up_rebuild(&pass);
  uint32_t status = weigh_work_ram(&pass);
  if (status) {
    release_pass(&pass);
    return core_status_keep_first(status);
  }
  start_rebuild(&pass);
  status = rebuild_in_update_order(&pass);
  keep_update_figures(&pass);
  release_pass(&pass);
  return status ? core_status_keep_first(status) : vcmG.status;
}
