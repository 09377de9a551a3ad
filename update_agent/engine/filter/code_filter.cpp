/*
 * Adjusts the position-dependent values of a section's bytes (pointers, relative words, ARM and
 * Thumb branches and literal loads) to the place the bytes moved to, or back again in the inverse
 * direction. filter_read_header unpacks the kind ranges and decision data, and filter_setup then
 * fixes the direction. filter_sector_start must come before filter_range, and filter_save turns
 * the running state into the six words a later filter_sector_start takes. The decision streams,
 * the literal pool window and the map's correction count advance as values are visited, so the
 * order of the scan is part of the format.
 */
#include "engine/filter/code_filter.h"

#include "engine/core_state.h"
#include "engine/core_status.h"
#include "engine/engine_lib.h"
#include "engine/mal.h"
#include "engine/stream_reader.h"
#include "ua_assert.h"

namespace {

// The parts of the filter block are read as bounded buffers (stream_buffer).
// A little-endian u16, or after 0xFFFF a u32.
uint32_t part_varint16(stream_buffer* p) {
  uint32_t v = buffer_read_u16(p);
  return v == 0xFFFFu ? buffer_read_u32(p) : v;
}

// m must be a power of two. Past the top the result falls back to the highest multiple of m
// instead of wrapping to 0: round_up(0xFFFFFFFE, 4) gives 0xFFFFFFFC.
uint32_t round_up(uint32_t x, uint32_t m) {
  uint64_t r = (static_cast<uint64_t>(x) + m - 1) & ~static_cast<uint64_t>(m - 1);
  return r > 0xFFFFFFFFull ? 0xFFFFFFFFu & ~(m - 1) : static_cast<uint32_t>(r);
}

// Flips the sign bit, then takes its weight off: 0xFE with 8 bits becomes 0x7E, and less 0x80 that
// is -2. bits has to lie between 1 and 31.
int32_t sign_extend(uint32_t v, uint32_t bits) {
  uint32_t m = 1u << (bits - 1);
  v &= (1u << bits) - 1;
  return static_cast<int32_t>((v ^ m) - m);
}

// ---- buffer access (offsets of the new image) ----------------------------

uint8_t* at(filter_state* fs, uint32_t o, uint32_t n) {
  // The end is summed in 64 bits, so an offset near 4 GiB cannot wrap into the buffer. A value
  // that straddles the buffer's end counts as outside: loads answer 0 and stores drop it.
  if (o < fs->buffer_start || static_cast<uint64_t>(o) + n > fs->buffer_end) return nullptr;
  return fs->buffer + (o - fs->buffer_start);
}

}  // namespace

namespace {

uint32_t load16(filter_state* fs, uint32_t o, uint32_t* v) {
  uint8_t* b = at(fs, o, 2);
  if (!b) return 0;
  *v = kv_load_u16_le(b);
  return 1;
}
void store16(filter_state* fs, uint32_t o, uint32_t v) {
  uint8_t* b = at(fs, o, 2);
  if (b) kv_store_u16_le(b, v);
}
uint32_t load32(filter_state* fs, uint32_t o, uint32_t* v) {
  uint8_t* b = at(fs, o, 4);
  if (!b) return 0;
  *v = kv_load_u32_le(b);
  return 1;
}
void store32(filter_state* fs, uint32_t o, uint32_t v) {
  uint8_t* b = at(fs, o, 4);
  if (b) kv_store_u32_le(b, v);
}

bool pool_active(const filter_state* fs) { return fs->pool_low != FILTER_POOL_EMPTY; }
void pool_empty(filter_state* fs) {
  fs->pool_low = FILTER_POOL_EMPTY;
  fs->pool_high = FILTER_POOL_EMPTY;
}
// Grows the window [pool_low, pool_high) over the word at x. Literals at 0x120, 0x110 and 0x130
// give 0x110 to 0x134, and what lies between them counts as pool too.
void note_literal(filter_state* fs, uint32_t x) {
  uint32_t high = x > 0xFFFFFFFBu ? 0xFFFFFFFFu : x + 4;
  if (x < fs->pool_low) {
    if (!pool_active(fs)) fs->pool_high = high;
    fs->pool_low = x;
  } else if (x >= fs->pool_high) {
    fs->pool_high = high;
  }
}

// Once maps are built, each call uses up one lookup of the map's correction count. An extra or
// skipped call would hand the corrections of stream 5 to the wrong values.
uint32_t map(filter_state* fs, uint32_t o, uint32_t t) { return fs->map_fn(&fs->map, o, t); }

// New displacement of a branch at o whose old encoding reaches o + disp.
uint32_t relocated(filter_state* fs, uint32_t o, uint32_t disp) {
  // Forward, with o = 0x1100, d = 0x100 and disp = 0x20, the old target is 0x1020; if it maps to
  // 0x1140, the answer is 0x40. The inverse starts from 0x1140, and a mapped 0x1020 gives 0x1020 +
  // 0x100 - 0x1100 = 0x20.
  const uint32_t d = static_cast<uint32_t>(fs->shift);
  if (!fs->inverse) return map(fs, o, o - d + disp) - o;
  return map(fs, o, o + disp) + d - o;
}

// A branch whose target moved along with it keeps its displacement. The Thumb code asks this
// before decision_step, so such a branch uses up no decision.
bool target_in_move(const filter_state* fs, uint32_t target) {
  const move_record* m = fs->move;
  return m && target >= m->target && target - m->target < m->length;
}

// Index kind_count stands for the gap before the first entry. The last entry, or the gap when
// there are no entries, runs to 0xFFFFFFFF.
uint32_t kind_end(const filter_state* fs, uint32_t index) {
  if (index == fs->kind_count) return fs->kind_count ? fs->kinds[0].start : 0xFFFFFFFFu;
  return index + 1 < fs->kind_count ? fs->kinds[index + 1].start : 0xFFFFFFFFu;
}
uint32_t kind_start(const filter_state* fs, uint32_t index) {
  return index == fs->kind_count ? 0 : fs->kinds[index].start;
}
uint32_t kind_of(const filter_state* fs, uint32_t index) {
  return index == fs->kind_count ? FILTER_KIND_NONE : fs->kinds[index].kind;
}
// Entry whose range holds the offset (kind_count: before the first).
uint32_t kind_index_at(const filter_state* fs, uint32_t offset) {
  uint32_t lo = 0, hi = fs->kind_count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (fs->kinds[mid].start <= offset) lo = mid + 1; else hi = mid;
  }
  return lo ? lo - 1 : fs->kind_count;
}

// Turns an address into an image offset with the old range's value, maps it and takes the new
// range's value off. If both values are -0x10000, 0x10040 becomes offset 0x40, and a mapped 0x60
// is stored as 0x10060.
void pointer_word(filter_state* fs, uint32_t o) {
  uint8_t* b = at(fs, o, 4);
  if (!b) return;
  const uint32_t v = kv_load_u32_image(b);
  const range_entry* e = range_search(&fs->old_run, v);
  // range_search may answer the entry before the run, hence the lower compare. Its value is read
  // even then, so the entry in front of a run has to be readable.
  bool candidate = e >= fs->old_run.first && e < fs->old_run.first + fs->old_run.count && v < e->end;
  uint32_t value = e->value;
  if (vcmG.flags2 & KV_FLAGS2_SECOND_MAP) {
    // This stream steps for each word loaded, candidate or not, while d1 steps for candidates
    // only. decision_step must stay the left operand: a forward run ignores the answer but still
    // has to move the stream on.
    if (decision_step(&fs->d2) && fs->inverse) {
      candidate = !candidate;
      value = range_search(&fs->e_run, v)->value;
    }
  }
  // Replay takes the decision but neither maps nor writes. Testing replay before decision_step
  // would leave the stream behind.
  if (!candidate || !decision_step(&fs->d1) || fs->replay) return;
  const uint32_t n = map(fs, o, v + value);
  const range_entry* e2 = range_search(&fs->new_run, n);
  kv_store_u32_le(b, n - e2->value);
}

void pointer_words(filter_state* fs, uint32_t start, uint32_t end) {
  for (uint32_t o = round_up(start, 4); static_cast<uint64_t>(o) + 4 <= end; o += 4) pointer_word(fs, o);
}

void relative_words(filter_state* fs, uint32_t start, uint32_t end) {
  if (fs->replay) return;  // no decision and no literal: nothing to take
  const uint32_t d = static_cast<uint32_t>(fs->shift);
  for (uint32_t o = round_up(start, 4); static_cast<uint64_t>(o) + 4 <= end; o += 4) {
    uint32_t w;
    // A zero word is left alone and costs no map lookup. Other words count from their own offset,
    // so the sums below are those of relocated.
    if (!load32(fs, o, &w) || w == 0) continue;
    uint32_t n = fs->inverse ? map(fs, o, o + w) + d - o : map(fs, o, o + w - d) - o;
    store32(fs, o, n);
  }
}

// Words of a noted pool from the scan position up to pool high, or up to
// the end of the range piece when that comes first; the window is emptied
// and the scan goes on at pool high. A window whose pool low is not below
// the piece's end is never reached here: it stays for the next piece.
uint32_t leave_pool(filter_state* fs, uint32_t o, uint32_t end, bool rewrite) {
  UA_ASSERT(fs->pool_low < end);
  if (rewrite) pointer_words(fs, o, fs->pool_high < end ? fs->pool_high : end);
  // pool_high is read before pool_empty clears it. It may lie behind o, and the scan must not go
  // back.
  uint32_t next = fs->pool_high > o ? fs->pool_high : o;
  pool_empty(fs);
  return next;
}

// Branches are handled in moved bytes only. Literal loads count in new bytes too: there they take
// a decision and note their literal but are not rewritten.
void arm_word(filter_state* fs, uint32_t o) {
  uint32_t w;
  if (!load32(fs, o, &w)) return;
  const bool moved = fs->move != nullptr;
  if (moved && (w & 0x0E000000u) == 0x0A000000u) {
    if ((w >> 28) != 0xFu) {
      // The 24-bit field counts words from 8 bytes past the instruction: 0xEA000002 reaches 2 * 4
      // + 8 = 16 bytes on. A relocated displacement of 0x40 is stored as (0x40 - 8) >> 2 = 0xE.
      uint32_t disp = static_cast<uint32_t>(sign_extend(w, 24)) * 4u + 8u;
      if (!decision_step(&fs->d1) || fs->replay) return;
      uint32_t r = relocated(fs, o, disp);
      store32(fs, o, (w & 0xFF000000u) | (((r - 8u) >> 2) & 0x00FFFFFFu));
    } else {
      // In this form bit 24 adds a halfword to the target. (r & 2) << 23 puts it back into bit 24,
      // which the mask 0xFE000000 has cleared.
      uint32_t disp = static_cast<uint32_t>(sign_extend(w, 24)) * 4u + ((w >> 24) & 1u) * 2u + 8u;
      if (!decision_step(&fs->d1) || fs->replay) return;
      uint32_t r = relocated(fs, o, disp);
      store32(fs, o, (w & 0xFE000000u) | ((r & 2u) << 23) | (((r - 8u) >> 2) & 0x00FFFFFFu));
    }
    return;
  }
  if ((w & 0x0F5F0000u) != 0x051F0000u) return;
  int32_t imm = static_cast<int32_t>(w & 0xFFCu);
  if (!(w & 0x00800000u)) imm = -imm;
  if (!decision_step(&fs->d1)) return;
  if (!moved) {
    // imm + 8 then lies between 1 and 1023: only literals ahead of the load and less than 1 KiB
    // away are noted, because the scan runs forward. The test on `ahead` below keeps the same
    // span.
    if (imm >= -7 && imm <= 1015) note_literal(fs, o + static_cast<uint32_t>(imm) + 8u);
    return;
  }
  if (fs->replay) {
    // The rewritten load reads where its offset says: its new literal.
    if (imm >= -7 && imm <= 1015) note_literal(fs, o + static_cast<uint32_t>(imm) + 8u);
    return;
  }
  const uint32_t d = static_cast<uint32_t>(fs->shift);
  int32_t imm2;
  if (!fs->inverse) {
    uint32_t n = map(fs, o, o - d + static_cast<uint32_t>(imm) + 8u);
    int32_t ahead = static_cast<int32_t>(n - o);
    if (ahead >= 1 && ahead <= 1023) note_literal(fs, n);
    imm2 = static_cast<int32_t>(n - o - 8u);
  } else {
    if (imm >= -7 && imm <= 1015) note_literal(fs, o + static_cast<uint32_t>(imm) + 8u);
    uint32_t n = map(fs, o, o + static_cast<uint32_t>(imm) + 8u);
    imm2 = static_cast<int32_t>(n + d - o - 8u);
  }
  // Clears the sign bit 23 and the offset bits but keeps the lowest two bits. An imm2 of 16 sets
  // 0x00800010, one of -16 sets 0x10 with bit 23 clear.
  uint32_t base = w & ~0x00800FFCu;
  store32(fs, o, imm2 >= 0 ? base | 0x00800000u | static_cast<uint32_t>(imm2) : base | static_cast<uint32_t>(-imm2));
}

void arm_range(filter_state* fs, uint32_t start, uint32_t end) {
  const uint32_t s = round_up(start, 4), e = end & ~3u;
  if (s >= e) return;
  // Without enable an ARM piece takes no decisions at all, whereas thumb_range still decodes its
  // instructions and only leaves the pool words unrewritten.
  if (!fs->enable) {
    pool_empty(fs);
    return;
  }
  if (fs->move && pool_active(fs) && s >= fs->pool_high) pool_empty(fs);
  uint32_t o = s;
  while (o < e && vcmG.status == 0) {
    // Words below pool_low are instructions, words from there on are data. leave_pool empties the
    // window, so the loop moves on; its answer need not be word aligned, hence the rounding.
    if (pool_active(fs) && o >= fs->pool_low) {
      o = round_up(leave_pool(fs, o, e, fs->move != nullptr), 4);
      continue;
    }
    arm_word(fs, o);
    o += 4;
  }
}

// Answers the number of bytes the halfword at o consumed.
uint32_t thumb_halfword(filter_state* fs, uint32_t o, uint32_t e) {
  uint32_t h;
  if (!load16(fs, o, &h)) return 2;
  const uint32_t op = h & 0xF800u;
  const uint32_t d = static_cast<uint32_t>(fs->shift);
  // Both forms count from the word-aligned program counter: 0x4802 at 0x100 means 0x100 + 4 + 8 =
  // 0x10C. Only the 0x4800 form loads from there, so only it notes a literal.
  if (op == 0x4800u || op == 0xA000u) {
    const uint32_t imm = (h & 0xFFu) * 4u;
    if (!decision_step(&fs->d1)) return 2;
    if (!fs->move || fs->replay) {
      // New bytes, or a load rewritten already: it reads where it says.
      if (op == 0x4800u) note_literal(fs, (o & ~3u) + 4u + imm);
      return 2;
    }
    uint32_t k, literal;
    if (!fs->inverse) {
      // The shift comes off before the alignment. With o = 0x106 and a shift of 0x102 the source
      // base is 4; aligning o first would give 2.
      uint32_t n = map(fs, o, ((o - d) & ~3u) + 4u + imm);
      k = n - (o & ~3u);
      literal = n;
    } else {
      uint32_t x = (o & ~3u) + 4u + imm;
      uint32_t n = map(fs, o, x);
      k = n - ((o - d) & ~3u);
      literal = x;
    }
    if (op == 0x4800u) note_literal(fs, literal);
    store16(fs, o, (h & 0xFF00u) | (((k - 4u) >> 2) & 0xFFu));
    return 2;
  }
  if (!fs->move) return 2;
  if ((h & 0xF000u) == 0xD000u) {
    uint32_t disp = static_cast<uint32_t>(sign_extend(h, 8)) * 2u + 4u;
    if (target_in_move(fs, o + disp) || !decision_step(&fs->d1) || fs->replay) return 2;
    uint32_t r = relocated(fs, o, disp);
    store16(fs, o, (h & 0xFF00u) | (((r - 4u) >> 1) & 0xFFu));
    return 2;
  }
  if (op == 0xE000u) {
    uint32_t disp = static_cast<uint32_t>(sign_extend(h, 11)) * 2u + 4u;
    if (target_in_move(fs, o + disp) || !decision_step(&fs->d1) || fs->replay) return 2;
    uint32_t r = relocated(fs, o, disp);
    store16(fs, o, (h & 0xF800u) | (((r - 4u) >> 1) & 0x7FFu));
    return 2;
  }
  if (op == 0xF000u) {
    // A pair cut off by the end of the piece or by the pool takes no decision here. For a pair cut
    // by the sector's end, filter_save can keep this half and filter_split_pair takes the
    // decision.
    if (static_cast<uint64_t>(o) + 2 >= e || static_cast<uint64_t>(o) + 2 >= fs->pool_low) return 2;
    uint32_t h2;
    if (!load16(fs, o + 2, &h2) || (h2 & 0xE800u) != 0xE800u) return 2;
    // The first half holds the upper 11 bits, the second the lower 11: 0xF000 0xF802 reaches 2 * 2
    // + 4 = 8. A relocated 0x1008 is stored as 0xF001 0xF802.
    uint32_t disp = static_cast<uint32_t>(sign_extend(h, 11)) * 4096u + (h2 & 0x7FFu) * 2u + 4u;
    if (target_in_move(fs, o + disp) || !decision_step(&fs->d1) || fs->replay) return 4;
    uint32_t r = relocated(fs, o, disp);
    store16(fs, o, (h & 0xF800u) | (((r - 4u) >> 12) & 0x7FFu));
    store16(fs, o + 2, (h2 & 0xF800u) | (((r - 4u) >> 1) & 0x7FFu));
    return 4;
  }
  return 2;
}

void thumb_range(filter_state* fs, uint32_t start, uint32_t end) {
  uint32_t s = round_up(start, 2);
  const uint32_t e = end & ~1u;
  if (s >= e) return;
  // Moved bytes may start inside a noted window. Pool data are words, so the start goes to a word
  // boundary, and a window that ends before it is dropped.
  if (fs->move && pool_active(fs) && s > fs->pool_low) {
    s = round_up(s, 4);
    if (s > fs->pool_high) pool_empty(fs);
  }
  uint32_t o = s;
  while (o < e && vcmG.status == 0) {
    if (pool_active(fs) && o >= fs->pool_low) {
      o = round_up(leave_pool(fs, round_up(o, 4), e, fs->move != nullptr && fs->enable), 2);
      continue;
    }
    o += thumb_halfword(fs, o, e);
  }
}

// Finds the entries that share the greatest base not above x; the list must be sorted by base. For
// bases 0, 0, 0x400, 0x400, 0x800 and x = 0x500 the run is entries 2 and 3, and the boundary is
// 0x800.
void choose_group(const range_list* list, uint32_t x, range_run* run, uint32_t* boundary) {
  const range_entry* e = list->entries;
  uint32_t lo = 0, hi = list->count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (e[mid].base <= x) lo = mid + 1; else hi = mid;
  }
  if (lo == 0) {
    run->first = e;
    run->count = 0;
    if (boundary) *boundary = e[0].base;  // the end entry's when the list is empty
    return;
  }
  const uint32_t last = lo - 1, base = e[last].base;
  uint32_t first_lo = 0, first_hi = last;
  while (first_lo < first_hi) {
    uint32_t mid = first_lo + (first_hi - first_lo) / 2;
    if (e[mid].base < base) first_lo = mid + 1; else first_hi = mid;
  }
  run->first = e + first_lo;
  run->count = lo - first_lo;
  if (boundary) *boundary = e[lo].base;  // entry after the group; the end entry after the last
}

void whole(const range_list* list, range_run* run) {
  run->first = list->entries;
  run->count = list->count;
}

}  // namespace

// Needs entries sorted by start. The range's end is not looked at, so a caller that cares about
// gaps compares x with it, as pointer_word does.
const range_entry* range_search(const range_run* run, uint32_t x) {
  uint32_t lo = 0, hi = run->count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (run->first[mid].start <= x) lo = mid + 1; else hi = mid;
  }
  return run->first + lo - 1;  // the entry before the run when none holds x
}

// ---- decision streams ----------------------------------------------------

void decision_start(decision_stream* d, const uint8_t* block, uint32_t size, uint32_t position, uint32_t initial) {
  d->block = block;
  d->size = size;
  d->position = position;
  // The sign carries the state: 5 is on with 5 answers left, -5 is off with 4 left, -1 off with
  // none. Adding 1 before negating keeps the smallest int32 in range.
  int32_t v = static_cast<int32_t>(initial);
  if (v >= 0) {
    d->on = 1;
    d->counter = static_cast<uint32_t>(v);
  } else {
    d->on = 0;
    d->counter = static_cast<uint32_t>(-(v + 1));
  }
}

// Reverses decision_start, so off with 4 left gives -5. Counters too large for the signed form are
// cut to its limit.
uint32_t decision_initial_value(const decision_stream* d) {
  if (d->on) return d->counter > 0x7FFFFFFFu ? 0x7FFFFFFFu : d->counter;
  uint32_t c = d->counter > 0x7FFFFFFEu ? 0x7FFFFFFEu : d->counter;
  return static_cast<uint32_t>(-static_cast<int32_t>(c) - 1);
}

// Answers come in alternating runs. When the counter is 0 the state flips and a new length is
// read, and that call already answers for the new run: a length of 2 covers three answers, while a
// starting counter of 2 covers two.
uint32_t decision_step(decision_stream* d) {
  const uint32_t old = d->counter;
  d->counter = old - 1;
  if (old != 0) return d->on;
  d->on ^= 1u;
  stream_buffer p = {d->block, d->block ? d->size : 0, d->position};
  d->counter = d->on ? part_varint16(&p) : buffer_read_varint(&p);
  d->position = p.position;
  if (vcmG.status) {
    // A stream that ends early rewrites nothing more.
    d->on = 0;
    d->counter = 0xFFFFFFFFu;
  }
  return d->on;
}

// ---- per section ---------------------------------------------------------

static uint32_t read_decisions(stream_buffer* p, section_record* r, uint32_t word, const uint8_t** block,
                               uint32_t* block_size) {
  // All position steps come first and all initial values after them, hence two passes over the
  // units. Word `word` gets the position in the block, word + 1 the initial value.
  uint64_t sum = 0;
  const uint32_t units = filter_unit_count(r);
  for (uint32_t j = 0; j < units; ++j) {
    sum += part_varint16(p);
    filter_unit_set(r, j, word, static_cast<uint32_t>(sum));
  }
  for (uint32_t j = 0; j < units; ++j) filter_unit_set(r, j, word + 1, static_cast<uint32_t>(buffer_read_signed(p)));
  const uint32_t n = buffer_read_varint(p);
  const uint8_t* b;
  if (vcmG.status) return vcmG.status;
  if (!buffer_take(p, n, &b)) return vcmG.status;
  // The steps are unsigned, so the last sum is the largest position and this one compare bounds
  // them all.
  if (sum > n) return core_status_corrupt();
  *block = b;
  *block_size = n;
  return 0;
}

uint32_t filter_read_header(filter_state* fs, section_record* r) {
  const filter_lists& f = r->filter;
  for (uint32_t i = 0; i < 5; ++i) fs->lists[i] = f.list[i];
  fs->list_count = f.list_count;
  fs->kinds = nullptr;
  fs->kind_count = 0;
  fs->block1 = fs->block2 = nullptr;
  fs->block1_size = fs->block2_size = 0;
  // Gives each descriptor an empty window and zeroed decision words before anything is parsed, so
  // they hold defined values even when the section has no ranges and the function returns early.
  for (uint32_t s = 0; s < r->all + 2 + (r->extra ? r->extra_count : 0); ++s) {
    sector_descriptor* d = s < r->all + 2 ? &r->descriptors[s] : &r->extra[s - r->all - 2];
    for (uint32_t i = DESC_DECISION1; i < DESC_POOL; ++i) d->w[i] = 0;
    d->w[DESC_POOL] = FILTER_POOL_EMPTY;
    d->w[DESC_POOL_SIZE] = 0xFFFFu;
  }
  if (vcmG.status) return vcmG.status;
  if (f.range_size == 0) return 0;  // no range: the filter rewrites nothing
  stream_buffer ranges = {f.block, f.range_size, 0};
  const uint32_t count = part_varint16(&ranges);
  if (vcmG.status) return vcmG.status;
  // An entry takes at least one byte of the range part and exactly one of the kind part, so a
  // larger count is refused before memory is allocated for it.
  if (count > f.range_size || count > f.kind_size) return core_status_corrupt();
  fs->kinds = static_cast<kind_entry*>(mal_allocate_from_end(count * static_cast<uint32_t>(sizeof(kind_entry))));
  if (!fs->kinds && count) return core_status_set(KV_ERR_NO_RAM);
  uint64_t start = 0;
  for (uint32_t i = 0; i < count; ++i) {
    start += buffer_read_varint(&ranges);
    // Keeps starts below 0xFFFFFFFF, which kind_end uses as the open end of the last entry.
    if (start > 0xFFFFFFFEull) return core_status_corrupt();
    fs->kinds[i].start = static_cast<uint32_t>(start);
    fs->kinds[i].kind = f.block[f.range_size + i];
  }
  if (vcmG.status) return vcmG.status;
  // Set only after all entries are read; until then the searches see an empty table.
  fs->kind_count = count;
  stream_buffer decisions = {f.block + f.range_size + f.kind_size, f.decision_size, 0};
  uint32_t status = read_decisions(&decisions, r, DESC_DECISION1, &fs->block1, &fs->block1_size);
  if (!status && (vcmG.flags2 & KV_FLAGS2_SECOND_MAP))
    status = read_decisions(&decisions, r, DESC_DECISION2, &fs->block2, &fs->block2_size);
  return status;
}

// Reads list_count and the lists, so it has to follow filter_read_header.
void filter_setup(filter_state* fs, int inverse) {
  fs->inverse = inverse ? 1u : 0u;
  const bool two = (vcmG.flags2 & KV_FLAGS2_SECOND_MAP) != 0 && fs->list_count == 5;
  const range_list* a = &fs->lists[0];
  // Without lists C to E the inverse direction searches lists A and B.
  const bool inverse_lists = fs->inverse && two;
  whole(inverse_lists ? &fs->lists[2] : &fs->lists[0], &fs->old_run);
  whole(inverse_lists ? &fs->lists[3] : &fs->lists[1], &fs->new_run);
  whole(inverse_lists ? &fs->lists[4] : &fs->lists[0], &fs->e_run);
  if (fs->inverse)
    fs->map_fn = map_lookup_inverse;
  else
    fs->map_fn = (vcmG.flags2 & KV_FLAGS2_SECOND_MAP) ? map_lookup_two : map_lookup;
  // With bases sorted, a last base other than 0 means the list has a group that starts later, so
  // filter_sector_start must pick the group for each sector. Otherwise the whole lists chosen
  // above stay in force.
  const bool grouped = a->count && a->entries[a->count - 1].base != 0;
  fs->search_mode = grouped ? 0 : FILTER_WHOLE_LIST;
  // No offset is below 0, so the first sector cannot keep a group from before.
  fs->next_boundary = 0;
  pool_empty(fs);
  fs->saved_half = 0;
}

// Restores what filter_save wrote: words 0 to 3 are the two decision streams, word 4 is pool low,
// word 5 holds the window's size below and the saved halfword above. It also clears replay, so a
// flag set earlier is lost.
void filter_sector_start(filter_state* fs, uint8_t* buffer, uint32_t buffer_start, uint32_t buffer_end, uint32_t p,
                         int32_t shift, const uint32_t words[6]) {
  fs->buffer = buffer;
  fs->buffer_start = buffer_start;
  fs->buffer_end = buffer_end;
  fs->replay = 0;
  fs->move = nullptr;
  fs->shift = shift;
  decision_start(&fs->d1, fs->block1, fs->block1_size, words[0], words[1]);
  decision_start(&fs->d2, fs->block2, fs->block2_size, words[2], words[3]);
  fs->pool_low = words[4];
  fs->pool_high = words[4] == FILTER_POOL_EMPTY ? FILTER_POOL_EMPTY : words[4] + (words[5] & 0xFFFFu);
  fs->saved_half = words[5] >> 16;
  if (fs->search_mode != FILTER_WHOLE_LIST) {
    const uint32_t old_key = p - static_cast<uint32_t>(shift);
    const bool two = (vcmG.flags2 & KV_FLAGS2_SECOND_MAP) != 0;
    const bool inverse_lists = fs->inverse && two && fs->list_count == 5;
    range_run* bounded = inverse_lists ? &fs->new_run : &fs->old_run;
    const range_list* bounded_list = inverse_lists ? &fs->lists[3] : &fs->lists[0];
    // Lists keyed by the old side are searched with the sector's source offset. While that stays
    // within the current group no new search is needed.
    bool stay = !two && bounded->count && bounded->first->base <= old_key && old_key < fs->next_boundary;
    if (!stay) choose_group(bounded_list, old_key + 1, bounded, &fs->next_boundary);
    if (inverse_lists) {
      choose_group(&fs->lists[2], p + 1, &fs->old_run, nullptr);
      choose_group(&fs->lists[4], p + 1, &fs->e_run, nullptr);
    } else {
      choose_group(&fs->lists[1], p + 1, &fs->new_run, nullptr);
    }
  }
  fs->kind_index = kind_index_at(fs, p);
}

// Cuts the span at kind boundaries and hands each piece to the scanner of its kind. A window
// survives when the span ends inside a kind, so the next call can go on with it.
uint32_t filter_range(filter_state* fs, const move_record* move, uint32_t start, uint32_t end, uint32_t enable) {
  fs->move = move;
  fs->shift = move ? static_cast<int32_t>(move->target - move->source) : 0;
  fs->enable = enable;
  if (start < fs->buffer_start) start = fs->buffer_start;
  if (end > fs->buffer_end) end = fs->buffer_end;
  uint32_t pos = start;
  while (pos < end && vcmG.status == 0) {
    uint32_t range_end = kind_end(fs, fs->kind_index);
    // The caller may have jumped since the last call. A window noted elsewhere says nothing about
    // this place, so it is dropped.
    if (pos >= range_end || pos < kind_start(fs, fs->kind_index)) {
      fs->kind_index = kind_index_at(fs, pos);
      pool_empty(fs);
      continue;
    }
    const uint32_t piece_end = end < range_end ? end : range_end;
    switch (kind_of(fs, fs->kind_index)) {
      case FILTER_KIND_POINTER:
        if (move && enable) pointer_words(fs, pos, piece_end);
        break;
      case FILTER_KIND_THUMB:
        // Called for new bytes as well, since their literal loads take decisions and note pools.
        thumb_range(fs, pos, piece_end);
        break;
      case FILTER_KIND_ARM:
        arm_range(fs, pos, piece_end);
        break;
      case FILTER_KIND_RELATIVE:
        if (move) relative_words(fs, pos, piece_end);
        break;
      default:
        break;
    }
    pos = piece_end;
    if (pos == range_end) {
      // From the gap before the first entry the scan enters entry 0. The line below keeps the
      // index within the table at its end.
      fs->kind_index = fs->kind_index == fs->kind_count ? 0 : fs->kind_index + 1;
      if (fs->kind_index >= fs->kind_count) fs->kind_index = fs->kind_count ? fs->kind_count - 1 : 0;
      pool_empty(fs);
    }
  }
  return vcmG.status;
}

// Moves past bytes without scanning them; the decision streams stay where they are.
void filter_skip(filter_state* fs, uint32_t offset) {
  pool_empty(fs);
  fs->kind_index = kind_index_at(fs, offset);
}

// Finishes a Thumb pair whose first half ended the previous sector. Only the second half, at
// offset, is written. Answers 1 when the pair was recognised, even if its decision was off.
uint32_t filter_split_pair(filter_state* fs, const move_record* move, uint32_t offset) {
  if (!fs->saved_half || !move || offset < 2) return 0;
  fs->move = move;
  fs->shift = static_cast<int32_t>(move->target - move->source);
  const uint32_t index = kind_index_at(fs, offset);
  if (kind_of(fs, index) != FILTER_KIND_THUMB) return 0;
  const uint32_t o = offset - 2;
  // A half that falls into the pool window is data, not an instruction.
  if (pool_active(fs) && offset >= fs->pool_low && o < fs->pool_high) return 0;
  if (o < kind_start(fs, index)) return 0;
  uint32_t h2;
  if (!load16(fs, offset, &h2) || (h2 & 0xE800u) != 0xE800u) return 0;
  const uint32_t h = fs->saved_half;
  const uint32_t disp = static_cast<uint32_t>(sign_extend(h, 11)) * 4096u + (h2 & 0x7FFu) * 2u + 4u;
  if (target_in_move(fs, o + disp)) return 0;
  if (decision_step(&fs->d1) && !fs->replay) {
    uint32_t r = relocated(fs, o, disp);
    store16(fs, offset, (h2 & 0xF800u) | (((r - 4u) >> 1) & 0x7FFu));
  }
  return 1;
}

uint32_t filter_save(filter_state* fs, uint32_t out[6], uint32_t sector_end, int inside_move) {
  out[0] = fs->d1.position;
  out[1] = decision_initial_value(&fs->d1);
  out[2] = fs->d2.position;
  out[3] = decision_initial_value(&fs->d2);
  out[4] = fs->pool_low;
  uint32_t last = 0;
  uint8_t* b = sector_end >= 2 ? at(fs, sector_end - 2, 2) : nullptr;
  if (b) last = static_cast<uint32_t>(kv_load_s16_image(b)) & 0xFFFFu;
  // A kept half has its top bits set, so 0 can stand for none.
  const bool keep = b && inside_move && (last & 0xF800u) == 0xF000u &&
                    kind_of(fs, kind_index_at(fs, sector_end - 2)) == FILTER_KIND_THUMB;
  fs->saved_half = keep ? last : 0;
  uint32_t size = 0xFFFFu;
  // The size shares its word with the saved half and is cut to 16 bits, so a longer window comes
  // back shortened.
  if (pool_active(fs)) size = fs->pool_high - fs->pool_low < 0xFFFFu ? fs->pool_high - fs->pool_low : 0xFFFFu;
  out[5] = (fs->saved_half << 16) | size;
  return last;
}

void filter_end(filter_state* fs) { (void)fs; }
