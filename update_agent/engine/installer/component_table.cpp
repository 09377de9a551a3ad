// The component table (one sortable array of the run's components, searched
// by partition) and the weighted progress record.
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/installer/installer.h"

progress_record efd_progress;

namespace {

// Compares instead of subtracting, because an unsigned difference cast to int would give the wrong
// sign for values far apart, such as 0 and 0xFFFFFFFF.
int diff(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// -1 sorts after every other value.
int diff_last(uint32_t a, uint32_t b) {
  if (a == b) return 0;
  if (a == 0xFFFFFFFFu) return 1;
  if (b == 0xFFFFFFFFu) return -1;
  return diff(a, b);
}

// Partition is compared before the key is looked at, so whichever order is chosen the entries of
// one partition stay adjacent. ct_range depends on that for its binary search and for widening the
// hit.
int compare_entries(const void* pa, const void* pb, uint32_t key) {
  const uint32_t* a = static_cast<const ct_entry_words*>(pa)->w;
  const uint32_t* b = static_cast<const ct_entry_words*>(pb)->w;
  int d = diff(a[CT_PARTITION], b[CT_PARTITION]);
  if (d) return d;
  switch (key) {
    case 1: return diff(a[CT_NUMBER], b[CT_NUMBER]);
    case 2:
      d = diff_last(a[CT_START], b[CT_START]);
      return d ? d : diff(a[CT_KEY3], b[CT_KEY3]);
    case 3:
      // Key 3 runs from the highest start to the lowest, yet entries with start 0xFFFFFFFF still
      // go last. That is why they are handled before the swapped comparison, which would otherwise
      // put them first.
      if (a[CT_START] == 0xFFFFFFFFu && b[CT_START] == 0xFFFFFFFFu) return diff(b[CT_KEY3], a[CT_KEY3]);
      if (a[CT_START] == 0xFFFFFFFFu) return 1;
      if (b[CT_START] == 0xFFFFFFFFu) return -1;
      return diff(b[CT_START], a[CT_START]);
    case 4: return diff(a[CT_KEY15], b[CT_KEY15]);
    case 5:
      if (a[CT_KEY3] == 0xFFFFFFFFu) return 1;
      if (b[CT_KEY3] == 0xFFFFFFFFu) return -1;
      return diff(a[CT_KEY3], b[CT_KEY3]);
    default: return 0;
  }
}

const component_table* search_table;
// Second half of the search key of ct_find. kv_bsearch hands its comparator just one key pointer,
// so the number travels through this variable and must be set before the search starts.
uint32_t search_number;

}  // namespace

// Insertion sort: stable, in place, no work RAM. Tables hold a handful of
// components per partition.
void kv_sort(void* base, uint32_t count, uint32_t size, int (*compare)(const void*, const void*, uint32_t), uint32_t key) {
  uint8_t* bytes = static_cast<uint8_t*>(base);
  uint8_t hold[CT_ENTRY_BYTES];
  // The element being inserted is parked in hold, so anything larger than one table entry leaves
  // the array unsorted.
  if (size > sizeof(hold)) return;
  for (uint32_t i = 1; i < count; ++i) {
    kv_memcpy(hold, bytes + i * size, size);
    uint32_t j = i;
    // The strict comparison stops at an equal element, which keeps ties in their earlier order.
    // Testing j first prevents a read in front of the array.
    while (j > 0 && compare(bytes + (j - 1) * size, hold, key) > 0) {
      kv_memcpy(bytes + j * size, bytes + (j - 1) * size, size);
      --j;
    }
    kv_memcpy(bytes + j * size, hold, size);
  }
}

// Searches the half-open span from low to high, so the array must already be ordered the way
// compare orders it. Among several equal elements whichever is probed first is returned.
const void* kv_bsearch(const void* key, const void* base, uint32_t count, uint32_t size,
                       int (*compare)(const void*, const void*)) {
  if (!count || !size) return nullptr;
  uint32_t low = 0, high = count;
  const uint8_t* bytes = static_cast<const uint8_t*>(base);
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    int d = compare(key, bytes + mid * size);
    if (d == 0) return bytes + mid * size;
    if (d < 0)
      high = mid;
    else
      low = mid + 1;
  }
  return nullptr;
}

// The result points into the table itself. A later sort moves the entries, so both index and
// pointer may then denote another component.
ct_entry_words* ct_entry(component_table* table, int32_t index) {
  if (index < 0 || static_cast<uint32_t>(index) >= table->count) return nullptr;
  return &table->entries[index];
}

uint32_t ct_sort(component_table* table, uint32_t key, int force) {
  if (key < 1 || key > 5) return KV_ERR_SORT_KEY;
  // table->key remembers the current order and saves repeated sorts. After entries are changed
  // under the same key, force is needed to order them again.
  if (!force && table->key == key) return 0;
  kv_sort(table->entries, table->count, CT_ENTRY_BYTES, compare_entries, key);
  table->key = key;
  return 0;
}

// Answers 1 with the half-open index range of the partition, or 0 with both bounds at -1. Key 0 is
// refused by ct_sort and that status is ignored here, so passing 0 means the table is searched in
// its present order.
uint32_t ct_range(component_table* table, uint32_t partition, int32_t* first, int32_t* end, uint32_t key) {
  ct_sort(table, key, 0);
  *first = *end = -1;
  uint32_t low = 0, high = table->count;
  while (low < high) {
    uint32_t mid = (low + high) / 2;
    uint32_t p = table->entries[mid].w[CT_PARTITION];
    if (p < partition) {
      low = mid + 1;
    } else if (p > partition) {
      high = mid;
    } else {
      // Widens the hit in both directions. With partitions 0, 1, 1, 1, 2 the first probe is index
      // 2; a falls to 1 and b rises to 4, giving first 1 and end 4.
      uint32_t a = mid, b = mid + 1;
      while (a > 0 && table->entries[a - 1].w[CT_PARTITION] == partition) --a;
      while (b < table->count && table->entries[b].w[CT_PARTITION] == partition) ++b;
      *first = static_cast<int32_t>(a);
      *end = static_cast<int32_t>(b);
      return 1;
    }
  }
  return 0;
}

// Must rank entries just as compare_entries does for key 1, partition and then number, or the
// binary search would turn the wrong way.
static int compare_number(const void* key, const void* element) {
  const uint32_t* e = static_cast<const ct_entry_words*>(element)->w;
  const uint32_t partition = *static_cast<const uint32_t*>(key);
  int d = diff(partition, e[CT_PARTITION]);
  return d ? d : diff(search_number, e[CT_NUMBER]);
}

uint32_t ct_find(component_table* table, uint32_t partition, uint32_t number, ct_entry_words** result) {
  // This may reorder the whole table, so indexes obtained earlier under another key are stale
  // afterwards.
  ct_sort(table, 1, 0);
  search_table = table;
  search_number = number;
  const void* hit = kv_bsearch(&partition, table->entries, table->count, CT_ENTRY_BYTES, compare_number);
  const ct_entry_words* e = static_cast<const ct_entry_words*>(hit);
  if (!e || e->w[CT_PARTITION] != partition || e->w[CT_NUMBER] != number) {
    *result = nullptr;
    return KV_ERR_NOT_FOUND;
  }
  *result = const_cast<ct_entry_words*>(e);
  return 0;
}

uint32_t progress_set_range(progress_record* r, uint32_t from, uint32_t to, uint32_t total) {
  // Percentages may not run backwards: a range starting below the last reported value is refused
  // and the record stays unchanged.
  if (r->last > from || from > 100 || to > 100) {
    kv_trace("KV Error - %x - (Internal) 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x\n", KV_ERR_PROGRESS_RANGE, r->from, r->to,
             r->weight, r->weight_done, r->total, r->last, from, to);
    return KV_ERR_PROGRESS_RANGE;
  }
  // A start of 0 is reported even though last is already 0, so the callback sees the beginning of
  // the run.
  if (r->last < from || from == 0) KV_Progress(efd_user, from);
  r->from = from;
  r->to = to;
  r->total = total;
  r->last = from;
  r->weight = 0;
  r->weight_done = 0;
  return 0;
}

void progress_set_weight(progress_record* r, uint32_t weight) {
  // Starting a new weight counts the previous one as fully done, so this is called once ahead of
  // each piece of work.
  r->weight_done += r->weight;
  r->weight = weight;
  progress_update(r, 0);
}

void progress_update(progress_record* r, uint32_t p) {
  if (r->total == 0) return;
  // p is the percentage done of the current weight. With from 10, to 60, total 1000, weight_done
  // 200, weight 400 and p 50, a is (200 + 4 * 50) / 100 = 4, b is 10, and the value becomes 10 + 4
  // * 50 / 10 = 30.
  uint64_t a = (static_cast<uint64_t>(r->weight_done) + static_cast<uint64_t>(r->weight / 100) * p) / 100;
  if (a == 0) a = 1;
  uint64_t b = r->total / 100;
  // Totals below 100 would otherwise divide by zero.
  if (b == 0) b = 1;
  uint64_t value = r->from + a * (r->to - r->from) / b;
  if (value > r->to) value = r->to;
  // Rounding or a smaller p cannot pull the figure back, and the callback runs only when the value
  // has grown.
  if (value < r->last) value = r->last;
  if (value > r->last) {
    r->last = static_cast<uint32_t>(value);
    KV_Progress(efd_user, r->last);
  }
}
