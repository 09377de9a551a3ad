#include "engine/filter/address_map.h"

#include "engine/core_state.h"
#include "engine/core_status.h"
#include "engine/mal.h"
#include "engine/stream_reader.h"
#include "ua_assert.h"

namespace {

map_entry* alloc_entries(uint32_t count) {
  return static_cast<map_entry*>(mal_allocate_from_end(count * static_cast<uint32_t>(sizeof(map_entry))));
}

// Running sums of `pairs` {key step, value step} from stream 4 into
// entries[first...]; keys past the sentinel value are refused.
uint32_t read_pairs(stream_buffer* s4, map_entry* entries, uint32_t first, uint32_t pairs) {
  uint64_t key = 0;
  int32_t value = 0;
  for (uint32_t i = 0; i < pairs; ++i) {
    key += buffer_read_varint(s4);
    value = static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(buffer_read_signed(s4)));
    if (vcmG.status) return vcmG.status;
    if (key >= MAP_SENTINEL_KEY) return core_status_corrupt();
    entries[first + i].key = static_cast<uint32_t>(key);
    entries[first + i].value = value;
  }
  return 0;
}

bool sorted_by_key(const map_entry* a, uint32_t n) {
  for (uint32_t i = 1; i < n; ++i)
    if (a[i].key < a[i - 1].key) return false;
  return true;
}

// Stable merge sort by key through free work RAM at the allocator's start.
uint32_t sort_entries(map_entry* a, uint32_t n) {
  if (n < 2) return 0;
  if (static_cast<uint64_t>(n) * sizeof(map_entry) > mal_free_bytes()) return core_status_set(KV_ERR_NO_RAM);
  map_entry* temp = static_cast<map_entry*>(mal_allocate(0));
  for (uint32_t width = 1; width < n; width *= 2) {
    for (uint32_t lo = 0; lo < n; lo += 2 * width) {
      uint32_t mid = lo + width < n ? lo + width : n;
      uint32_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      uint32_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) temp[k++] = a[j].key < a[i].key ? a[j++] : a[i++];
      while (i < mid) temp[k++] = a[i++];
      while (j < hi) temp[k++] = a[j++];
    }
    for (uint32_t i = 0; i < n; ++i) a[i] = temp[i];
    if (width > n / 2) break;
  }
  UA_ASSERT(sorted_by_key(a, n));
  return 0;
}

int32_t cached_value(map_state* m, uint32_t t) {
  if (m->cursor && m->cursor < m->main + m->main_count - 1 && m->cursor->key <= t && t < (m->cursor + 1)->key)
    return m->cursor->value;
  const map_entry* hit = nullptr;
  int32_t v = map_search(m->main, m->main_count, t, &hit);
  if (hit) m->cursor = const_cast<map_entry*>(hit);
  return v;
}

// Reads the explicit correction due now and the count to the next one.
int32_t next_correction(map_state* m) {
  int32_t x = stream_read_signed(m->reader);
  m->count = stream_read_varint(m->reader);
  return x;
}

}  // namespace

int32_t map_search(const map_entry* entries, uint32_t count, uint32_t offset, const map_entry** hit) {
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (entries[mid].key <= offset) lo = mid + 1; else hi = mid;
  }
  if (hit) *hit = lo ? entries + lo - 1 : nullptr;
  return lo ? entries[lo - 1].value : 0;
}

namespace {

// The map counts at the start of stream 5: n (1: the section has no
// maps), whether a second map follows the main one, and its pairs.
struct map_counts {
  uint32_t n;
  bool two;
  uint32_t second;
};

// Opens the map stream and reads its counts into *c.
uint32_t read_map_counts(map_state* m, map_counts* c) {
  c->n = 1;
  c->two = false;
  c->second = 0;
  // A section body without a map stream has no maps, as N = 1 says.
  if (m->reader->length == 0) return 0;
  uint32_t status = stream_open(5);
  if (status) return status;
  if (m->reader->total == 0) return 0;  // an empty coded stream: no maps either
  const uint32_t n = stream_read_u32(m->reader);
  if (vcmG.status) return vcmG.status;
  c->n = n;
  if (n == 1) return 0;
  const bool two = (vcmG.flags2 & KV_FLAGS2_SECOND_MAP) != 0;
  const uint32_t second = two ? stream_read_u32(m->reader) : 0;
  if (vcmG.status) return vcmG.status;
  c->two = two;
  c->second = second;
  return 0;
}

// The main map (main_count entries: a zero entry, the pairs, the sentinel)
// and the second map (its pairs and the sentinel) from the running sums of
// stream 4.
uint32_t read_shift_maps(map_state* m, uint32_t main_pairs, bool two, uint32_t second) {
  // Stream 4 holds two bytes at least per pair: counts beyond it are refused
  // before anything is allocated for them.
  void* mark = mal_allocate(0);
  stream_buffer* s4 = stream_load(4);
  if (!s4) return core_status_keep_first(KV_ERR_NO_RAM);
  s4->position = 0;
  if ((static_cast<uint64_t>(main_pairs) + second) * 2 > s4->size) {
    mal_free_start(mark);
    vcmG.loaded[4] = nullptr;
    return core_status_corrupt();
  }
  const uint32_t main_count = main_pairs + 2;
  m->main = alloc_entries(main_count);
  if (two) m->second = alloc_entries(second + 1);
  if (!m->main || (two && !m->second)) return core_status_set(KV_ERR_NO_RAM);
  m->main[0].key = 0;
  m->main[0].value = 0;
  uint32_t status = read_pairs(s4, m->main, 1, main_pairs);
  m->main[main_count - 1].key = MAP_SENTINEL_KEY;
  m->main[main_count - 1].value = 0;
  if (!status && two) {
    status = read_pairs(s4, m->second, 0, second);
    m->second[second].key = MAP_SENTINEL_KEY;
    m->second[second].value = 0;
    m->second_count = second;
  }
  // Stream 4's RAM is released; its view must not be used again.
  mal_free_start(mark);
  vcmG.loaded[4] = nullptr;
  return status;
}

// Per-sector correction data, one unit per descriptor of the auxiliary
// table (filter_unit): where each unit's corrections start in stream 5
// (DESC_MAP_POSITION) and its first count (DESC_MAP_COUNT), and the end of
// the data.
uint32_t read_sector_corrections(map_state* m, section_record* r) {
  const uint32_t k = stream_read_varint(m->reader);
  if (vcmG.status) return vcmG.status;
  const bool compressed = r->old_starts != nullptr;
  const uint32_t units = filter_unit_count(r);
  if (k == 0 || k > units || (!compressed && k > r->all + 1)) return core_status_corrupt();
  sector_descriptor* d = r->descriptors;
  uint64_t sum = 0;
  for (uint32_t j = 1; j < k; ++j) {
    sum += stream_read_varint(m->reader);
    filter_unit_set(r, j, DESC_MAP_POSITION, static_cast<uint32_t>(sum));
  }
  for (uint32_t j = 1; j < k; ++j) filter_unit_set(r, j, DESC_MAP_COUNT, stream_read_varint(m->reader));
  if (vcmG.status) return vcmG.status;
  const uint32_t p = stream_position(m->reader);
  if (sum + p > m->reader->total) return core_status_corrupt();
  for (uint32_t j = 1; j < k; ++j)
    if (sector_descriptor* u = filter_unit(r, j)) u->w[DESC_MAP_POSITION] += p;
  const uint32_t end = static_cast<uint32_t>(sum) + p;
  sector_descriptor* first = filter_unit(r, 0);
  if (first == nullptr) return core_status_corrupt();
  first->w[DESC_MAP_COUNT] = stream_read_varint(m->reader);
  first->w[DESC_MAP_POSITION] = stream_position(m->reader);
  if (vcmG.status) return vcmG.status;
  m->end = first->w[DESC_MAP_POSITION] > end ? first->w[DESC_MAP_POSITION] : end;
  if (!compressed && k >= r->order_count) d[k].w[DESC_MAP_POSITION] = end;  // the record past the last sector
  for (uint32_t j = k; j < units; ++j) {
    // Sectors without correction data start at the end of it and never
    // reach a correction.
    filter_unit_set(r, j, DESC_MAP_POSITION, m->end);
    filter_unit_set(r, j, DESC_MAP_COUNT, 0xFFFFFFFEu);
  }
  return 0;
}

// Inverse map: keys moved to the new side, then sorted (stable).
uint32_t build_inverse_map(map_state* m, section_record* r) {
  const uint32_t main_count = m->main_count;
  m->inverse = alloc_entries(main_count);
  if (!m->inverse) return core_status_set(KV_ERR_NO_RAM);
  m->inverse[0] = m->main[0];
  for (uint32_t i = 1; i < main_count; ++i) {
    map_entry e = m->main[i];
    if (e.key != MAP_SENTINEL_KEY)
      e.key = e.key + static_cast<uint32_t>(e.value) + static_cast<uint32_t>(move_shift_forward(r, e.key));
    m->inverse[i] = e;
  }
  m->inverse_count = main_count;
  void* sort_mark = mal_allocate(0);
  uint32_t status = sort_entries(m->inverse, main_count);
  mal_free_start(sort_mark);
  return status;
}

}  // namespace

uint32_t map_build(map_state* m, section_record* r) {
  *m = map_state();
  m->section = r;
  m->reader = &vcmG.readers[5];
  if (vcmG.status) return vcmG.status;
  map_counts counts;
  uint32_t status = read_map_counts(m, &counts);
  if (status || counts.n == 1) return status;
  const uint32_t n = counts.n;
  const bool two = counts.two;
  const bool compressed = r->old_starts != nullptr;
  const uint32_t main_pairs = n > 2 ? n - 2 : 0;
  status = read_shift_maps(m, main_pairs, two, counts.second);
  if (status) return status;
  status = read_sector_corrections(m, r);
  if (status) return status;
  m->main_count = main_pairs + 2;
  m->cursor = m->main;
  if (two) {
    status = build_inverse_map(m, r);
    if (status) return status;
  }
  m->built = 1;
  m->count = 0xFFFFFFFFu;
  // A compressed section starts at its first sector's data.
  sector_descriptor* d = r->descriptors;
  if (compressed) map_sector_start(m, d[0].w[DESC_MAP_POSITION], d[0].w[DESC_MAP_COUNT]);
  return vcmG.status;
}

uint32_t map_lookup(map_state* m, uint32_t o, uint32_t t) {
  (void)o;
  uint32_t r = t + static_cast<uint32_t>(move_shift_forward(m->section, t));
  if (!m->built) return r;
  if (--m->count == 0) return r + static_cast<uint32_t>(next_correction(m));
  return r + static_cast<uint32_t>(cached_value(m, t));
}

uint32_t map_lookup_two(map_state* m, uint32_t o, uint32_t t) {
  (void)o;
  if (!m->built) return t + static_cast<uint32_t>(move_shift_forward(m->section, t));
  if (--m->count != 0)
    return t + static_cast<uint32_t>(map_search(m->main, m->main_count, t, nullptr)) +
           static_cast<uint32_t>(move_shift_forward(m->section, t));
  return t + static_cast<uint32_t>(next_correction(m));
}

uint32_t map_lookup_inverse(map_state* m, uint32_t o, uint32_t t) {
  (void)o;
  // Without the second map the inverse direction follows the move records.
  if (!m->built || !m->inverse) return t + static_cast<uint32_t>(move_shift_inverse(m->section, t));
  if (--m->count == 0) return t - static_cast<uint32_t>(next_correction(m));
  uint32_t v1 = static_cast<uint32_t>(map_search(m->inverse, m->inverse_count, t, nullptr));
  uint32_t v2 = static_cast<uint32_t>(map_search(m->second, m->second_count, t, nullptr));
  return t - v1 - v2 + static_cast<uint32_t>(move_shift_inverse(m->section, t - v1));
}

void map_sector_start(map_state* m, uint32_t position, uint32_t initial_count) {
  if (!m->built) return;
  stream_seek(m->reader, position);
  m->count = initial_count + 1;
}

void map_sector_save(const map_state* m, uint32_t out[2]) {
  out[0] = m->built ? stream_position(m->reader) : 0;
  out[1] = m->count - 1;
}

void map_section_end(map_state* m) {
  if (m->built && stream_position(m->reader) < m->end) stream_seek(m->reader, m->end);
}
