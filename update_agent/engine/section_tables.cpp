#include "engine/section_tables.h"

#include "engine/core_state.h"
#include "engine/core_status.h"
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/mal.h"

namespace {

// Allocation of count x size bytes from the end, refusing products that wrap.
void* alloc_end(uint64_t count, uint32_t size) {
  uint64_t bytes = count * size;
  if (bytes > 0xFFFFFFF0ull) {
    core_status_set(KV_ERR_NO_RAM);
    return nullptr;
  }
  return mal_allocate_from_end(static_cast<uint32_t>(bytes));
}

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

uint32_t open_section_streams(uint32_t section_end) {
  uint8_t head[1 + 4 * KV_STREAM_COUNT];
  uint32_t status = vcmG.read_delta(head, vcmG.body_offset, sizeof(head));
  if (status) return status;
  vcmG.coding = head[0];
  vcmG.readers = static_cast<stream_reader*>(mal_allocate_record(KV_STREAM_COUNT * sizeof(stream_reader)));
  vcmG.loaded = static_cast<stream_buffer**>(mal_allocate_record(KV_STREAM_COUNT * sizeof(stream_buffer*)));
  if (!vcmG.readers || !vcmG.loaded) return KV_ERR_NO_RAM;
  uint64_t offset = static_cast<uint64_t>(vcmG.body_offset) + sizeof(head);
  for (uint32_t i = 0; i < KV_STREAM_COUNT; ++i) {
    uint32_t length = kv_load_u32_le(head + 1 + 4 * i);
    if (offset + length > section_end) return core_status_corrupt();  // a stream past its section
    stream_reader_setup(&vcmG.readers[i], vcmG.coding, i, static_cast<uint32_t>(offset), length);
    vcmG.loaded[i] = nullptr;
    offset += length;
  }
  return 0;
}

void lay_out_positions_in_update_order(section_record* record, uint32_t literal, uint32_t add, uint32_t scratch) {
  sector_descriptor* d = record->descriptors;
  const uint32_t literal_share = scratch, add_share = scratch + 1;
  for (uint32_t k = 0; k < record->order_count; ++k) {
    const uint32_t s = record->order[k];
    if (s >= record->new_sectors) continue;
    d[s].w[literal_share] = d[s + 1].w[DESC_LITERALS] - d[s].w[DESC_LITERALS];
    d[s].w[add_share] = d[s + 1].w[DESC_ADDS] - d[s].w[DESC_ADDS];
  }
  for (uint32_t k = 0; k < record->order_count; ++k) {
    const uint32_t s = record->order[k];
    if (s >= record->new_sectors) continue;
    d[s].w[DESC_LITERALS] = literal;
    d[s].w[DESC_ADDS] = add;
    literal += d[s].w[literal_share];
    add += d[s].w[add_share];
    d[s].w[literal_share] = d[s].w[add_share] = 0;
  }
}

uint32_t sector_end_offset(const section_record* r, uint32_t sector) {
  if (r && r->old_starts) return sector + 1 < r->all + 2 ? r->descriptors[sector + 1].w[DESC_START] : r->new_total;
  uint64_t end = (static_cast<uint64_t>(sector) + 1) * vcmG.sector_size;
  return end < vcmG.new_length ? static_cast<uint32_t>(end) : vcmG.new_length;
}

uint32_t section_target_start(const section_record* r, uint32_t sector) {
  if (r->old_starts) return sector < r->all + 2 ? r->descriptors[sector].w[DESC_START] : r->new_total;
  uint64_t start = static_cast<uint64_t>(sector) * vcmG.sector_size;
  return start < vcmG.new_length ? static_cast<uint32_t>(start) : vcmG.new_length;
}

uint32_t section_old_sector(const section_record* r, uint32_t offset, uint32_t* end) {
  const uint32_t ss = vcmG.sector_size;
  if (!r->old_starts) {
    uint32_t k = offset / ss;
    uint64_t e = (static_cast<uint64_t>(k) + 1) * ss;
    *end = e > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(e);
    return k;
  }
  const uint32_t m = r->old_sectors;
  if (offset >= r->old_total) {
    *end = 0xFFFFFFFFu;
    return m;
  }
  // The last sector whose start is at or before the offset: its range is
  // not empty.
  uint32_t lo = 0, hi = m;
  while (lo + 1 < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (r->old_starts[mid] <= offset) lo = mid; else hi = mid;
  }
  *end = r->old_starts[lo + 1];
  return lo;
}

void cursor_from_descriptor(const sector_descriptor* d, run_cursor* c) {
  c->pos = d->w[DESC_START];
  c->record = d->w[DESC_MOVE];
  c->exact = (d->w[DESC_RUNS] & DESC_RUN_EXACT) ? 1u : 0u;
  c->left = d->w[DESC_RUN_LEFT];
  c->runs_pos = d->w[DESC_RUNS] & ~DESC_RUN_EXACT;
  c->literals = d->w[DESC_LITERALS];
  c->adds = d->w[DESC_ADDS];
}

// A descriptor with every word 0 but its start offset.
static void descriptor_at(sector_descriptor* d, uint32_t start) {
  for (uint32_t i = 0; i < DESC_WORDS; ++i) d->w[i] = 0;
  d->w[DESC_START] = start;
}

static void descriptor_from_cursor(const run_cursor* c, sector_descriptor* d) {
  descriptor_at(d, c->pos);
  d->w[DESC_LITERALS] = c->literals;
  d->w[DESC_ADDS] = c->adds;
  d->w[DESC_RUNS] = c->runs_pos | (c->exact ? DESC_RUN_EXACT : 0u);
  d->w[DESC_RUN_LEFT] = c->left;
  d->w[DESC_MOVE] = c->record;
  d->w[DESC_POOL] = 0xFFFFFFFFu;
  d->w[DESC_POOL_SIZE] = 0xFFFFu;
}

// The walk keeps the cursor in locals and writes it back on every way out:
// the byte stores into the sector buffer could otherwise alias it, and every
// field would be reloaded around each run. Records, their first-run
// positions and the run stream are loaded once.
uint32_t walk_runs(const section_record* r, run_cursor* c, uint32_t end, uint8_t* buffer, uint32_t buffer_start,
                   stream_reader* literals, stream_reader* adds, int inverse) {
  uint32_t pos = c->pos, record = c->record, exact = c->exact, left = c->left, runs_pos = c->runs_pos;
  uint32_t literal_pos = c->literals, add_pos = c->adds;
  const move_record* const moves = r->moves;
  const uint32_t* const move_runs = r->move_runs;
  const uint32_t move_count = r->move_count;
  stream_buffer* const runs = r->runs;
  uint32_t status = 0;
  while (pos < end) {
    if (vcmG.status) {
      status = vcmG.status;
      break;
    }
    if (record > move_count) {
      status = core_status_corrupt();
      break;
    }
    const uint32_t target = moves[record].target;
    if (pos < target) {
      const uint32_t n = min_u32(target, end) - pos;
      if (buffer) {
        status = stream_read(literals, buffer + (pos - buffer_start), n);
        if (status) break;
      }
      literal_pos += n;
      pos += n;
      continue;
    }
    const uint32_t record_end = target + moves[record].length;
    if (pos >= record_end) {
      ++record;
      exact = 1;
      left = 0;
      runs_pos = record <= move_count ? move_runs[record] : 0;
      continue;
    }
    // The runs of this record up to its end or the walk's, without going
    // back to the record table between them. A run length is read in place
    // where the longest kind of number fits in what is left of the stream.
    const uint32_t stop = min_u32(record_end, end);
    const uint8_t* const run_bytes = runs->data;
    const uint32_t run_size = runs->size;
    for (;;) {
      if (left == 0) {
        uint32_t length;
        // (No status is kept here that the reads and adds did not return:
        // the walk checks it before each record.)
        if (runs_pos <= run_size && run_size - runs_pos >= KV_VARINT_MAX_BYTES) {
          runs_pos = static_cast<uint32_t>(kv_varint_at(run_bytes + runs_pos, &length) - run_bytes);
          runs->position = runs_pos;
        } else {
          runs->position = runs_pos;
          length = buffer_read_varint_bytewise(runs);
          if (vcmG.status) {
            status = vcmG.status;
            break;
          }
          runs_pos = runs->position;
        }
        if (length > record_end - pos) {
          status = core_status_corrupt();
          break;
        }
        if (length == 0) {
          exact ^= 1u;
          continue;
        }
        left = length;
      }
      const uint32_t n = min_u32(left, stop - pos);
      if (!exact) {
        if (buffer) {
          status = inverse ? stream_subtract_into(adds, buffer + (pos - buffer_start), n)
                           : stream_add_into(adds, buffer + (pos - buffer_start), n);
          if (status) break;
        }
        add_pos += n;
      }
      pos += n;
      left -= n;
      if (left == 0) exact ^= 1u;
      if (pos == record_end) {
        ++record;
        exact = 1;
        left = 0;
        runs_pos = record <= move_count ? move_runs[record] : 0;
        break;
      }
      if (pos >= stop) break;
    }
    if (status) break;
  }
  c->pos = pos;
  c->record = record;
  c->exact = exact;
  c->left = left;
  c->runs_pos = runs_pos;
  c->literals = literal_pos;
  c->adds = add_pos;
  return status ? status : vcmG.status;
}

// ---- stream 3: update order, schedules, signatures --------------------------

static uint32_t read_update_order(section_record* r) {
  stream_reader* st = r->tables;
  r->order = static_cast<uint16_t*>(alloc_end(2ull * r->all + 2, 2));
  r->position = static_cast<uint16_t*>(alloc_end(r->all + 2ull, 2));
  if (!r->order || !r->position) return KV_ERR_NO_RAM;
  for (uint32_t s = 0; s < r->all + 2; ++s) r->position[s] = 0xFFFF;
  uint32_t n = 0;
  for (;;) {
    uint32_t sector = stream_read_u16(st);
    if (vcmG.status) return vcmG.status;
    if (sector == 0xFFFF) break;
    // Only sectors of the new image can be written; more entries than
    // sectors cannot come from a sound delta.
    if (sector >= r->new_sectors || n >= r->all) return core_status_corrupt();
    r->order[n] = static_cast<uint16_t>(sector);
    r->position[sector] = static_cast<uint16_t>(n);
    ++n;
  }
  r->changed = n;
  uint32_t k = n;
  for (uint32_t s = 0; s < r->all; ++s)
    if (r->position[s] == 0xFFFF) {
      r->order[k] = static_cast<uint16_t>(s);
      r->position[s] = static_cast<uint16_t>(k);
      ++k;
    }
  r->order_count = k;
  if (vcmG.compression) {
    r->readable_place_x2 = static_cast<uint32_t*>(alloc_end(r->all + 2ull, 4));
    if (!r->readable_place_x2) return KV_ERR_NO_RAM;
    for (uint32_t t = 0; t < r->all + 2; ++t)
      r->readable_place_x2[t] = r->position[t] == 0xFFFF ? 0xFFFFFFFEu : 2u * r->position[t];
  }
  return 0;
}

static uint32_t read_schedules(section_record* r) {
  stream_reader* tables = r->tables;
  const uint32_t changed = r->changed;
  r->schedule = static_cast<schedule_entry*>(alloc_end(r->schedule_capacity, sizeof(schedule_entry)));
  r->schedule_first = static_cast<uint32_t*>(alloc_end(r->buffers + 1ull, 4));
  r->schedule_cursor = static_cast<uint32_t*>(alloc_end(r->buffers + 1ull, 4));
  if ((!r->schedule && r->schedule_capacity) || !r->schedule_first || !r->schedule_cursor) return KV_ERR_NO_RAM;
  uint32_t entries = 0;  // schedule entries read so far, of every buffer
  for (uint32_t buffer = 0; buffer < r->buffers; ++buffer) {
    r->schedule_first[buffer] = entries;
    // The span starts: update-order positions, each as its increment on
    // the one before, up to one at or past the changed sectors.
    uint32_t start = 0;
    do {
      uint32_t increment = stream_read_varint(tables);
      if (vcmG.status) return vcmG.status;
      if (entries >= r->schedule_capacity || increment > 0xFFFFu - start) return core_status_corrupt();
      start += increment;
      schedule_entry& entry = r->schedule[entries++];
      entry.start = static_cast<uint16_t>(start);
      entry.source = KV_NO_SOURCE;
      entry.quotient = 0;
      entry.spare = 0;
      entry.length = 0;
    } while (start < changed);
    schedule_entry* spans_of_buffer = r->schedule + r->schedule_first[buffer];
    const uint32_t spans = entries - r->schedule_first[buffer] - 1;
    for (uint32_t i = 0; i < spans; ++i) {
      const uint32_t positions = spans_of_buffer[i + 1].start - spans_of_buffer[i].start;
      if (positions < 2) {
        spans_of_buffer[i].source = spans_of_buffer[i].start;
        spans_of_buffer[i].length = vcmG.sector_size;
      } else if (buffer + 1 < r->buffers) {
        // The span's length plus one (0: the span keeps nothing), then
        // its source as quotient * positions + remainder.
        uint32_t length_plus_one = stream_read_varint(tables);
        if (length_plus_one) {
          uint32_t source_word = stream_read_varint(tables);
          uint32_t quotient = source_word / positions;
          uint64_t source = static_cast<uint64_t>(spans_of_buffer[i].start) + quotient + source_word % positions;
          if (source >= 0xFFFFu || quotient > 0xFFFFu) return core_status_corrupt();
          spans_of_buffer[i].quotient = static_cast<uint16_t>(quotient);
          spans_of_buffer[i].source = static_cast<uint16_t>(source);
          spans_of_buffer[i].length = length_plus_one - 1;
        }
      }
    }
    // The patched spans: the first one's index, then each next one as a
    // step from the one before.
    uint32_t patched = stream_read_u16(tables);
    while (vcmG.status == 0 && patched < spans) {
      spans_of_buffer[patched].length = KV_SPAN_PATCHED;
      if (spans_of_buffer[patched].source == KV_NO_SOURCE) {
        uint32_t steps_readable = stream_read_u16(tables), place = stream_read_u16(tables);
        if (steps_readable + place >= 0xFFFFu) return core_status_corrupt();
        spans_of_buffer[patched].source = static_cast<uint16_t>(steps_readable + place);
        spans_of_buffer[patched].quotient = static_cast<uint16_t>(steps_readable);
        // The old sector kept whole stays readable steps_readable steps
        // past its place.
        if (r->readable_place_x2) {
          if (place >= r->order_count) return core_status_corrupt();
          r->readable_place_x2[r->order[place]] += 2 * steps_readable + 1;
        }
      }
      // A step of 0 patches the same span again, which changes nothing
      // more: its source position is set by then, so no words follow.
      patched += stream_read_u16(tables);
    }
    if (vcmG.status) return vcmG.status;
  }
  r->schedule_first[r->buffers] = entries;
  r->schedule_count = entries;
  return 0;
}

static uint32_t read_signatures(section_record* r) {
  r->old_signatures = static_cast<uint32_t*>(alloc_end(r->all + 1ull, 4));
  r->new_signatures = static_cast<uint32_t*>(alloc_end(r->new_sectors + 1ull, 4));
  if (!r->old_signatures || !r->new_signatures) return KV_ERR_NO_RAM;
  for (uint32_t s = 0; s < r->all; ++s) r->old_signatures[s] = 0;
  for (uint32_t s = 0; s < r->old_sectors; ++s) r->old_signatures[s] = stream_read_u32(r->tables);
  for (uint32_t s = 0; s < r->new_sectors; ++s) r->new_signatures[s] = stream_read_u32(r->tables);
  return vcmG.status;
}

// Compressed sections: one u32 size per old sector, then one per new
// sector, the sector's share of its decompressed view; the starts are
// their running sums.
static uint32_t read_sizes(section_record* r) {
  r->old_starts = static_cast<uint32_t*>(alloc_end(r->old_sectors + 1ull, 4));
  if (!r->old_starts) return KV_ERR_NO_RAM;
  uint64_t sum = 0;
  for (uint32_t k = 0; k < r->old_sectors; ++k) {
    r->old_starts[k] = static_cast<uint32_t>(sum);
    sum += stream_read_u32(r->tables);
    if (sum > 0x7FFFFFFFull) return core_status_corrupt();
  }
  r->old_starts[r->old_sectors] = static_cast<uint32_t>(sum);
  r->old_total = static_cast<uint32_t>(sum);
  sum = 0;
  for (uint32_t s = 0; s < r->new_sectors; ++s) {
    descriptor_at(&r->descriptors[s], static_cast<uint32_t>(sum));
    sum += stream_read_u32(r->tables);
    if (sum > 0x7FFFFFFFull) return core_status_corrupt();
  }
  r->new_total = static_cast<uint32_t>(sum);
  for (uint32_t s = r->new_sectors; s < r->all + 2; ++s) {
    descriptor_at(&r->descriptors[s], r->new_total);
  }
  return vcmG.status;
}

// ---- move records --------------------------------------------------------------

// The descriptors of the new sectors, made while the move records are
// decoded: each holds the walk's position at its sector's start as the
// apply's walk (walk_runs) leaves it there. Inside a run: that run, its
// length left and the run stream after its length. At a run's end inside
// its record: the next run's kind, nothing left, the run stream after the
// run (zero-length runs behind it are read by the next walk). At a record's
// end or in the literals before a record: that record, exact, nothing
// left, its first run.
struct descriptor_fill {
  section_record* r;
  uint32_t next;       // the next sector to describe
  uint32_t sectors;    // sectors described: the new ones
  uint64_t boundary;   // the next sector's start, or past every offset
  void put(uint32_t pos, uint32_t record, uint32_t exact, uint32_t left, uint32_t runs_pos, uint32_t literals, uint32_t adds) {
    const run_cursor c = {pos, record, exact, left, runs_pos, literals, adds};
    descriptor_from_cursor(&c, &r->descriptors[next]);
    ++next;
    boundary = next < sectors ? r->descriptors[next].w[DESC_START] : UINT64_MAX;
  }
};

static uint32_t decode_moves(section_record* r) {
  stream_reader* tables = r->tables;
  stream_buffer* runs = r->runs;
  const uint64_t total = r->old_starts ? r->new_total : vcmG.new_length;
  int64_t source = 0;   // the walk's offset in the old image
  uint64_t target = 0;  // and in the new one
  uint32_t records = 0, group = 0;  // move records decoded; the open group
  uint32_t literals = 0, adds = 0;  // literal and add bytes before target
  descriptor_fill fill = {r, 0, r->new_sectors, r->new_sectors ? r->descriptors[0].w[DESC_START] : UINT64_MAX};
  r->groups[0].source = 0;
  r->groups[0].first = 0;
  r->groups[0].count = 0;
  runs->position = r->runs_start;
  while (target < total) {
    if (records >= r->move_capacity) return core_status_corrupt();
    move_record& move = r->moves[records];
    move.source = static_cast<uint32_t>(source);
    move.target = static_cast<uint32_t>(target);
    r->move_runs[records] = runs->position;
    // Sector starts up to the record's start: in the literals before it,
    // or at the end of the record before.
    while (fill.boundary <= target)
      fill.put(static_cast<uint32_t>(fill.boundary), records, 1, 0, runs->position,
               literals - static_cast<uint32_t>(target - fill.boundary), adds);
    uint32_t exact_runs = stream_read_varint(tables);
    bool exact = true;
    // The walk's state at the end of the last run of this record that was
    // not empty, for a sector start there that more runs follow.
    uint32_t end_exact = 1, end_runs = 0, end_adds = 0;
    while (exact_runs > 0 && vcmG.status == 0) {
      uint32_t length = buffer_read_varint(runs);
      if (length) {
        while (fill.boundary == target) fill.put(static_cast<uint32_t>(target), records, end_exact, 0, end_runs, literals, end_adds);
        const uint64_t run_end = target + length;
        while (fill.boundary < run_end) {
          const uint32_t into = static_cast<uint32_t>(fill.boundary - target);
          fill.put(static_cast<uint32_t>(fill.boundary), records, exact ? 1u : 0u, length - into, runs->position, literals,
                   exact ? adds : adds + into);
        }
      }
      source += length;
      target += length;
      if (target > total) return core_status_corrupt();
      if (!exact) adds += length;
      if (exact) --exact_runs;
      exact = !exact;
      if (length) {
        end_exact = exact ? 1u : 0u;
        end_runs = runs->position;
        end_adds = adds;
      }
    }
    if (vcmG.status) return vcmG.status;
    move.length = static_cast<uint32_t>(target - move.target);
    if (source > 0x7fffffff) return core_status_corrupt();
    ++records;
    if (target >= total) break;
    const uint64_t record_end = target;
    // The step to the next record: 0 opens a new group, at a source jump
    // and a target gap of their own; otherwise a gap on both sides, and
    // the step's bytes skipped more in the new image (> 0) or in the old
    // (< 0).
    int32_t step = stream_read_signed(tables);
    if (step == 0) {
      int32_t source_jump = stream_read_signed(tables);
      uint32_t target_gap = stream_read_varint(tables);
      source += source_jump;
      target += target_gap;
      r->groups[group].count = records - r->groups[group].first;
      if (++group >= r->group_capacity) return core_status_corrupt();
      r->groups[group].source = static_cast<uint32_t>(source < 0 ? 0 : source);
      r->groups[group].first = records;
      r->groups[group].count = 0;
    } else {
      uint32_t gap = stream_read_varint(tables);
      source += gap;
      target += gap;
      if (step > 0)
        target += static_cast<uint32_t>(step);
      else
        source += -static_cast<int64_t>(step);
    }
    if (vcmG.status) return vcmG.status;
    if (source < 0 || source > 0x7fffffff || target > total) return core_status_corrupt();
    literals += static_cast<uint32_t>(target - record_end);
  }
  r->moves[records].source = r->moves[records].target = 0x7fffffffu;
  r->moves[records].length = 0;
  r->move_runs[records] = runs->position;
  r->move_count = records;
  r->groups[group].count = records - r->groups[group].first;
  ++group;
  r->groups[group].source = 0x7fffffffu;
  r->groups[group].first = records;
  r->groups[group].count = 0;
  r->group_count = group;
  // Sector starts in the literals after the last record (or at its end),
  // then the descriptors past the new sectors: the walk's state at the end.
  while (fill.next < fill.sectors)
    fill.put(static_cast<uint32_t>(fill.boundary), records, 1, 0, runs->position,
             literals - static_cast<uint32_t>(target - fill.boundary), adds);
  const run_cursor end = {static_cast<uint32_t>(total), records, 1, 0, runs->position, literals, adds};
  for (uint32_t k = r->new_sectors; k < r->all + 2; ++k) descriptor_from_cursor(&end, &r->descriptors[k]);
  return 0;
}

// One counting pass per byte of the source word, lowest byte first, each
// keeping the order of the groups that share that byte (a byte that all
// groups share is passed over): the order every stable sort gives, in time
// linear in the groups. An edit found by a matcher has a group per move
// record, with sources that seek back and forth.
void sort_move_groups(move_group* groups, uint32_t count, move_group* spare) {
  uint32_t in_order = 1;
  for (uint32_t i = 1; i < count && in_order; ++i) in_order = groups[i].source < groups[i - 1].source ? 0 : 1;
  if (in_order) return;
  move_group* from = groups;
  move_group* to = spare;
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    uint32_t start[256];
    for (uint32_t v = 0; v < 256; ++v) start[v] = 0;
    for (uint32_t i = 0; i < count; ++i) ++start[(from[i].source >> shift) & 0xFF];
    if (start[(from[0].source >> shift) & 0xFF] == count) continue;
    uint32_t sum = 0;
    for (uint32_t v = 0; v < 256; ++v) {
      const uint32_t in_bucket = start[v];
      start[v] = sum;
      sum += in_bucket;
    }
    for (uint32_t i = 0; i < count; ++i) to[start[(from[i].source >> shift) & 0xFF]++] = from[i];
    move_group* swap = from;
    from = to;
    to = swap;
  }
  if (from != groups)
    for (uint32_t i = 0; i < count; ++i) groups[i] = from[i];
}

// The move groups sorted by source through free work RAM.
static uint32_t sort_groups(section_record* r) {
  const uint32_t n = r->group_count;
  if (n < 2) return 0;
  if (static_cast<uint64_t>(n) * sizeof(move_group) > mal_free_bytes()) return KV_ERR_NO_RAM;
  sort_move_groups(r->groups, n, static_cast<move_group*>(mal_allocate(0)));
  return 0;
}

// Stream 3 lives above the start mark that the table build sets back: the
// reader is closed with it, so that a later open reads it afresh.
static void close_tables_stream(void) {
  stream_reader* st = &vcmG.readers[3];
  stream_reader_setup(st, vcmG.coding, 3, st->first_offset, st->length);
  vcmG.loaded[3] = nullptr;
}

uint32_t build_section_tables(section_record* r, uint32_t pass) {
  const uint32_t ss = vcmG.sector_size;
  r->new_sectors = static_cast<uint32_t>((static_cast<uint64_t>(vcmG.new_length) + ss - 1) / ss);
  r->old_sectors = static_cast<uint32_t>((static_cast<uint64_t>(vcmG.old_length) + ss - 1) / ss);
  r->all = r->new_sectors > r->old_sectors ? r->new_sectors : r->old_sectors;
  if (r->all > KV_MAX_SECTORS) {
    kv_trace("Kolvane: section of 0x%08x sectors is beyond the resume range\n", r->all);
    return core_status_set(KV_ERR_LAYOUT);
  }
  r->buffers = vcmG.total_buffers;
  r->runs = stream_load(2);
  if (!r->runs) return vcmG.status ? vcmG.status : KV_ERR_NO_RAM;
  r->runs->position = 0;
  r->move_capacity = buffer_read_u32(r->runs);
  r->group_capacity = buffer_read_u32(r->runs);
  r->schedule_capacity = buffer_read_u16(r->runs);
  if (vcmG.status) return vcmG.status;
  r->runs_start = r->runs->position;
  uint64_t desc_bytes = (static_cast<uint64_t>(r->all) + 2) * sizeof(sector_descriptor);
  r->descriptors = static_cast<sector_descriptor*>(mal_allocate_internal(static_cast<uint32_t>(desc_bytes)));
  if (!r->descriptors) return KV_ERR_NO_RAM;
  void* start_mark = mal_allocate(0);
  r->tables = &vcmG.readers[3];
  uint32_t status = stream_open(3);
  if (!status) status = stream_seek(r->tables, 0);  // the tables are read from their start
  if (status) return status;
  if (pass != 0) {
    r->moves = static_cast<move_record*>(alloc_end(r->move_capacity + 1ull, sizeof(move_record)));
    r->move_runs = static_cast<uint32_t*>(alloc_end(r->move_capacity + 1ull, 4));
    r->groups = static_cast<move_group*>(alloc_end(r->group_capacity + 2ull, sizeof(move_group)));
    if (!r->moves || !r->move_runs || !r->groups) return KV_ERR_NO_RAM;
  }
  status = read_update_order(r);
  // In-place file-system sections carry no per-buffer schedules.
  if (!status && !(vcmG.flags & KV_FLAG_IN_PLACE_FS)) status = read_schedules(r);
  if (!status && (vcmG.flags & KV_FLAG_IN_PLACE_FS)) {
    r->schedule_first = static_cast<uint32_t*>(alloc_end(r->buffers + 1ull, 4));
    r->schedule_cursor = static_cast<uint32_t*>(alloc_end(r->buffers + 1ull, 4));
    if (!r->schedule_first || !r->schedule_cursor) return KV_ERR_NO_RAM;
    for (uint32_t b = 0; b <= r->buffers; ++b) r->schedule_first[b] = r->schedule_cursor[b] = 0;
    r->schedule_count = 0;
  }
  if (!status) status = read_signatures(r);
  if (status) return status;
  if (vcmG.compression) {
    status = read_sizes(r);
    if (status) return status;
  } else {
    for (uint32_t s = 0; s < r->all + 2; ++s) {
      uint64_t start = static_cast<uint64_t>(s) * ss;
      descriptor_at(&r->descriptors[s], start < vcmG.new_length ? static_cast<uint32_t>(start) : vcmG.new_length);
    }
  }
  if (pass == 0) {
    mal_free_start(start_mark);
    close_tables_stream();
    return 0;
  }
  if (r->group_capacity == 0) return core_status_corrupt();
  status = decode_moves(r);
  mal_free_start(start_mark);
  close_tables_stream();
  if (!status) status = sort_groups(r);
  return status;
}

// ---- code-filter range lists -----------------------------------------------------

static range_entry* new_list(uint64_t count, range_list* list) {
  range_entry* e = static_cast<range_entry*>(alloc_end(count + 2, sizeof(range_entry)));  // words only
  if (!e) return nullptr;
  e[0].start = e[0].end = e[0].value = e[0].base = 0;  // head entry
  list->entries = e + 1;
  list->count = static_cast<uint32_t>(count);
  e[count + 1].start = e[count + 1].end = e[count + 1].base = 0xFFFFFFFFu;
  e[count + 1].value = 0;
  return e + 1;
}

static uint32_t read_grouped_list(stream_reader* st, range_list* list) {
  uint32_t groups = stream_read_u16(st);
  if (vcmG.status) return vcmG.status;
  // Group sizes sit in RAM only for this read; at most one per stream byte.
  if (groups > st->total - stream_position(st)) return core_status_corrupt();
  uint32_t* sizes = static_cast<uint32_t*>(mal_allocate(groups * 4));
  if (!sizes && groups) return KV_ERR_NO_RAM;
  uint64_t total = 0;
  for (uint32_t g = 0; g < groups; ++g) {
    sizes[g] = stream_read_varint(st);
    total += sizes[g];
  }
  uint32_t mode = stream_read_u8(st);
  if (vcmG.status) return vcmG.status;
  if (total * 2 > st->total - stream_position(st)) return core_status_corrupt();  // two varints per entry at least
  range_entry* e = new_list(total, list);
  if (!e) return KV_ERR_NO_RAM;
  uint32_t base = 0, k = 0;
  for (uint32_t g = 0; g < groups; ++g) {
    if (sizes[g] == 0) continue;
    base += stream_read_u32(st);
    uint32_t previous_end = 0, kind = 0, repeat = 0;
    for (uint32_t i = 0; i < sizes[g]; ++i) {
      if (mode == 0 && repeat == 0) {
        kind = stream_read_u32(st);
        repeat = stream_read_u32(st);
        if (repeat == 0) repeat = 1;
      }
      uint32_t start = previous_end + stream_read_varint(st);
      uint32_t end = start + stream_read_varint(st);
      uint32_t value = mode == 0 ? kind : stream_read_u32(st) + base;
      if (mode == 0) --repeat;
      e[k].start = start;
      e[k].end = end;
      e[k].value = value;
      e[k].base = base;
      previous_end = end;
      ++k;
    }
    if (vcmG.status) return vcmG.status;
  }
  mal_free_start(sizes ? static_cast<void*>(sizes) : mal_allocate(0));
  return vcmG.status;
}

static uint32_t read_plain_list(stream_reader* st, range_list* list) {
  uint32_t count = stream_read_u8(st);
  if (vcmG.status) return vcmG.status;
  range_entry* e = new_list(count, list);
  if (!e) return KV_ERR_NO_RAM;
  for (uint32_t i = 0; i < count; ++i) {
    e[i].start = stream_read_u32(st);
    e[i].end = stream_read_u32(st);
    e[i].value = stream_read_u32(st);
    e[i].base = 0;
  }
  return vcmG.status;
}

uint32_t prepare_section_filter(section_record* r, int inverse) {
  (void)inverse;
  stream_reader* st = &vcmG.readers[1];
  uint32_t status = stream_open(1);
  if (!status) status = stream_seek(st, 0);
  if (status) return status;
  filter_lists& f = r->filter;
  status = read_grouped_list(st, &f.list[0]);
  if (status) return status;
  bool grouped = f.list[0].count && f.list[0].entries[f.list[0].count - 1].base != 0;
  status = grouped ? read_grouped_list(st, &f.list[1]) : read_plain_list(st, &f.list[1]);
  f.list_count = 2;
  if (!status && (vcmG.flags2 & KV_FLAGS2_SECOND_MAP)) {
    if (grouped) {
      status = read_grouped_list(st, &f.list[2]);
      if (!status) status = read_grouped_list(st, &f.list[3]);
      f.list[4] = f.list[2];
    } else {
      status = read_grouped_list(st, &f.list[2]);
      if (!status) status = read_plain_list(st, &f.list[3]);
      if (!status) status = read_plain_list(st, &f.list[4]);
    }
    f.list_count = 5;
  }
  if (status) return status;
  f.range_size = stream_read_u32(st);
  f.kind_size = stream_read_u32(st);
  f.decision_size = stream_read_u32(st);
  if (vcmG.status) return vcmG.status;
  uint64_t block = static_cast<uint64_t>(f.range_size) + f.kind_size + f.decision_size;
  if (block > st->total - stream_position(st)) return core_status_corrupt();
  f.block = block ? static_cast<uint8_t*>(mal_allocate_from_end(static_cast<uint32_t>(block))) : nullptr;
  if (block && !f.block) return KV_ERR_NO_RAM;
  if (block) status = stream_read(st, f.block, static_cast<uint32_t>(block));
  if (status) return status;
  r->add_base = stream_position(st);
  if (vcmG.compression == 0) {
    status = stream_open(0);
    if (!status) status = stream_seek(&vcmG.readers[0], 0);
    if (status) return status;
  }
  r->literal_base = stream_position(&vcmG.readers[0]);
  return 0;
}

// ---- searches --------------------------------------------------------------

const move_record* search_first_word(const move_record* table, uint32_t count, uint32_t key) {
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (table[mid].source <= key) lo = mid + 1; else hi = mid;
  }
  return lo ? table + lo - 1 : nullptr;
}

const move_record* search_second_word(const move_record* table, uint32_t count, uint32_t key) {
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (table[mid].target <= key) lo = mid + 1; else hi = mid;
  }
  return lo ? table + lo - 1 : nullptr;
}

// The move records of a compressed section are over its decompressed views.
static uint32_t old_total(const section_record* r) { return r->old_starts ? r->old_total : vcmG.old_length; }
static uint32_t new_total(const section_record* r) { return r->old_starts ? r->new_total : vcmG.new_length; }

int32_t move_shift_forward(const section_record* r, uint32_t old_offset) {
  if (old_offset >= old_total(r) || !r->groups) return 0;
  for (uint32_t g = r->group_count; g > 0; --g) {
    const move_group& group = r->groups[g - 1];
    if (group.source > old_offset) continue;
    for (uint32_t i = 0; i < group.count; ++i) {
      const move_record& m = r->moves[group.first + i];
      if (old_offset >= m.source && old_offset - m.source < m.length)
        return static_cast<int32_t>(m.target - m.source);
    }
  }
  return 0;
}

int32_t move_shift_inverse(const section_record* r, uint32_t new_offset) {
  if (new_offset >= new_total(r) || !r->moves) return 0;
  const move_record* m = search_second_word(r->moves, r->move_count, new_offset);
  if (!m || new_offset - m->target >= m->length) return 0;
  return static_cast<int32_t>(m->source - m->target);
}
