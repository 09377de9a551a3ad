#include "engine/codec/comp_spill.h"

#include <string.h>

#include "byte_order.h"

namespace {

const uint32_t kUsed = 1, kFree = 0, kEnd = 0xFFFF;

uint8_t *list_end(uint8_t *list) {
  uint8_t *p = list;
  while (ua_load_u16_le(p) != kEnd) p += ua_load_u32_le(p + 2);
  return p;
}

void write_used(uint8_t *at, uint32_t size, int32_t key, const uint8_t *data, uint32_t length) {
  ua_store_u16_le(at, kUsed);
  ua_store_u32_le(at + 2, size);
  ua_store_u32_le(at + 6, (uint32_t)key);
  ua_store_u32_le(at + 10, length);
  memcpy(at + SPILL_HEADER, data, length);
}

// Moves the used records down over the free ones, each cut to its own
// size, and ends the list after them: the list then takes the bytes of its
// live records and the end marker, whatever order they were taken in.
// Returns the new end marker.
uint8_t *compact(uint8_t *list) {
  uint8_t *to = list;
  uint8_t *p = list;
  while (ua_load_u16_le(p) != kEnd) {
    const uint32_t size = ua_load_u32_le(p + 2);
    if (ua_load_u16_le(p) == kUsed) {
      const uint32_t own = SPILL_HEADER + ua_load_u32_le(p + 10);
      if (to != p) memmove(to, p, own);
      ua_store_u32_le(to + 2, own);
      to += own;
    }
    p += size;
  }
  ua_store_u16_le(to, kEnd);
  return to;
}

// Places one record; returns the bytes added at the end, or 0xFFFFFFFF.
uint32_t place(uint8_t *list, int32_t key, const uint8_t *data, uint32_t length, const uint8_t *limit) {
  const uint32_t need = length + SPILL_HEADER;
  uint8_t *run = nullptr;
  uint32_t run_size = 0;
  uint8_t *p = list;
  while (ua_load_u16_le(p) != kEnd) {
    uint32_t size = ua_load_u32_le(p + 2);
    if (ua_load_u16_le(p) == kFree) {
      if (run == nullptr) {
        run = p;
        run_size = 0;
      }
      run_size += size;
      if (run_size >= need) {
        uint32_t rest = run_size - need;
        if (rest >= SPILL_FREE_MIN) {
          write_used(run, need, key, data, length);
          ua_store_u16_le(run + need, kFree);
          ua_store_u32_le(run + need + 2, rest);
        } else {
          write_used(run, run_size, key, data, length);
        }
        return 0;
      }
    } else {
      run = nullptr;
    }
    p += size;
  }
  // Free records that no new record could use are given back before the
  // list is said to be full.
  if (limit != nullptr && (uint64_t)(limit - p) < (uint64_t)need + 2) p = compact(list);
  if (limit != nullptr && (uint64_t)(limit - p) < (uint64_t)need + 2) return 0xFFFFFFFFu;
  write_used(p, need, key, data, length);
  ua_store_u16_le(p + need, kEnd);
  return need;
}

}  // namespace

int32_t spill_head_key(uint32_t sector) { return (int32_t)sector; }
int32_t spill_tail_key(uint32_t sector) { return -4 - (int32_t)sector; }

void spill_clear(uint8_t *list) { ua_store_u16_le(list, kEnd); }

uint32_t spill_size(const uint8_t *list) { return (uint32_t)(list_end((uint8_t *)list) - list) + 2; }

const uint8_t *spill_take(uint8_t *list, int32_t key, uint32_t *length) {
  for (uint8_t *p = list; ua_load_u16_le(p) != kEnd; p += ua_load_u32_le(p + 2)) {
    if (ua_load_u16_le(p) == kUsed && (int32_t)ua_load_u32_le(p + 6) == key) {
      ua_store_u16_le(p, kFree);
      if (length) *length = ua_load_u32_le(p + 10);
      return p + SPILL_HEADER;
    }
  }
  return nullptr;
}

uint32_t spill_put(uint8_t *list, uint32_t k, const uint8_t *bytes, uint32_t length, uint32_t tail,
                   uint32_t sector_size, const uint8_t *limit) {
  if (sector_size == 0) return 0xFFFFFFFFu;
  uint32_t grown = 0, at = 0;
  uint32_t sector = k;
  if (tail && length > 0 && k > 0) {
    uint32_t first = length % sector_size;
    uint32_t r = first != 0 ? place(list, spill_tail_key(k - 1), bytes, first, limit)
                            : place(list, spill_head_key(k - 1), bytes, sector_size, limit);
    if (r == 0xFFFFFFFFu) return r;
    grown += r;
    at = first != 0 ? first : sector_size;
  }
  while (at < length) {
    uint32_t n = length - at < sector_size ? length - at : sector_size;
    uint32_t r = place(list, spill_head_key(sector), bytes + at, n, limit);
    if (r == 0xFFFFFFFFu) return r;
    grown += r;
    at += n;
    sector++;
  }
  return grown;
}
