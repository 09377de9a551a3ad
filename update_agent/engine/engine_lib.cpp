#include "engine/engine_lib.h"

#include <string.h>

#include "byte_order.h"
#include "engine/core_state.h"
#include "engine/core_status.h"
#include "engine/engine_stats.h"
#include "engine/mal.h"

uint32_t kv_image_little_endian = 1;

kv_engine_stats kv_stats = {};

// Copies that may overlap (either direction): the C library's memmove,
// which on every target copies whole words or vectors once the ends are
// aligned, where a loop of our own would go a word at a time at best.
void kv_memcpy(void* destination, const void* source, uint32_t length) {
  if (destination == source || length == 0) return;
  memmove(destination, source, length);
}

void kv_memmove_bytes(void* destination, const void* source, uint32_t length) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  if (d == s) return;
  if (d < s) {
    for (uint32_t i = 0; i < length; ++i) d[i] = s[i];
  } else {
    for (uint32_t i = length; i > 0; --i) d[i - 1] = s[i - 1];
  }
}

void kv_memset(void* destination, uint8_t value, uint32_t length) {
  if (length) memset(destination, value, length);
}

namespace {
// Byte-wise sums and differences a machine word at a time: the low seven
// bits of each byte are added (subtracted) with the high bit kept out of
// the way, so that no carry (borrow) crosses into the next byte, and the
// high bit is put back with an exclusive or. Words are loaded and stored
// through memcpy, so any alignment works on every target.
typedef unsigned long lane_word;
constexpr lane_word kHighBits = static_cast<lane_word>(~static_cast<lane_word>(0)) / 0xFFu * 0x80u;

inline lane_word load_lanes(const uint8_t* p) {
  lane_word w;
  memcpy(&w, p, sizeof w);
  return w;
}
inline void store_lanes(uint8_t* p, lane_word w) { memcpy(p, &w, sizeof w); }
}  // namespace

void kv_add_bytes(uint8_t* destination, const uint8_t* source, uint32_t length) {
  uint32_t i = 0;
  for (; i + sizeof(lane_word) <= length; i += sizeof(lane_word)) {
    const lane_word a = load_lanes(destination + i), b = load_lanes(source + i);
    store_lanes(destination + i, ((a & ~kHighBits) + (b & ~kHighBits)) ^ ((a ^ b) & kHighBits));
  }
  for (; i < length; ++i) destination[i] = static_cast<uint8_t>(destination[i] + source[i]);
}

void kv_subtract_bytes(uint8_t* destination, const uint8_t* source, uint32_t length) {
  uint32_t i = 0;
  for (; i + sizeof(lane_word) <= length; i += sizeof(lane_word)) {
    const lane_word a = load_lanes(destination + i), b = load_lanes(source + i);
    store_lanes(destination + i, ((a | kHighBits) - (b & ~kHighBits)) ^ ((a ^ ~b) & kHighBits));
  }
  for (; i < length; ++i) destination[i] = static_cast<uint8_t>(destination[i] - source[i]);
}

int kv_memcmp(const void* a, const void* b, uint32_t length) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (uint32_t i = 0; i < length; ++i)
    if (x[i] != y[i]) return static_cast<int>(x[i]) - static_cast<int>(y[i]);
  return 0;
}

uint32_t kv_udiv(uint32_t a, uint32_t b) { return b ? a / b : 0; }
uint32_t kv_umod(uint32_t a, uint32_t b) { return a - b * kv_udiv(a, b); }

uint32_t kv_strlen(const char* s) {
  uint32_t n = 0;
  while (s[n]) ++n;
  return n;
}

uint32_t kv_wcslen(const uint16_t* s) {
  uint32_t n = 0;
  while (s[n]) ++n;
  return n;
}

int kv_wcscmp(const uint16_t* a, const uint16_t* b) {
  while (*a && *a == *b) { ++a; ++b; }
  return static_cast<int>(*a) - static_cast<int>(*b);
}

static uint16_t fold_ascii(uint16_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint16_t>(c + 32) : c; }

int kv_wcsnicmp(const uint16_t* a, const uint16_t* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t x = fold_ascii(a[i]), y = fold_ascii(b[i]);
    if (x != y || x == 0) return static_cast<int>(x) - static_cast<int>(y);
  }
  return 0;
}

int kv_wcsicmp(const uint16_t* a, const uint16_t* b) { return kv_wcsnicmp(a, b, 0x7fffffffu); }

void kv_wcscpy(uint16_t* destination, const uint16_t* source) {
  uint32_t i = 0;
  do { destination[i] = source[i]; } while (source[i++]);
}

void kv_widen(uint16_t* destination, const char* source) {
  uint32_t i = 0;
  do { destination[i] = static_cast<uint8_t>(source[i]); } while (source[i++]);
}

const uint16_t* kv_wcsstr(const uint16_t* text, const uint16_t* part) {
  uint32_t tl = kv_wcslen(text), pl = kv_wcslen(part);
  if (tl == 0 || pl > tl) return nullptr;
  for (uint32_t i = 0; i + pl <= tl; ++i) {
    uint32_t j = 0;
    while (j < pl && text[i + j] == part[j]) ++j;
    if (j == pl) return text + i;
  }
  return nullptr;
}

// The engine's word access, on the agent's byte-order helpers.
uint32_t kv_load_u32_le(const uint8_t* p) { return ua_load_u32_le(p); }
uint32_t kv_load_u16_le(const uint8_t* p) { return ua_load_u16_le(p); }
int32_t kv_load_s16_le(const uint8_t* p) { return ua_load_s16_le(p); }
void kv_store_u32_le(uint8_t* p, uint32_t v) { ua_store_u32_le(p, v); }
void kv_store_u16_le(uint8_t* p, uint32_t v) { ua_store_u16_le(p, v); }

uint32_t kv_load_u32_image(const uint8_t* p) { return kv_image_little_endian ? ua_load_u32_le(p) : ua_load_u32_be(p); }
int32_t kv_load_s16_image(const uint8_t* p) { return kv_image_little_endian ? ua_load_s16_le(p) : ua_load_s16_be(p); }
void kv_store_u32_image(uint8_t* p, uint32_t v) {
  if (kv_image_little_endian)
    ua_store_u32_le(p, v);
  else
    ua_store_u32_be(p, v);
}

uint32_t kv_min_round(uint32_t x, uint32_t y, uint32_t m) {
  uint32_t v = x < y ? x : y;
  return m ? v - kv_umod(v, m) : v;
}

uint32_t kv_upi_version(void) { return KV_UPI_VERSION; }
uint32_t kv_scout_version(void) { return KV_SCOUT_VERSION; }

uint32_t* read_delta_header(const uint8_t* bytes) {
  uint32_t* words = static_cast<uint32_t*>(mal_allocate(DH_WORDS * 4));
  if (!words) return nullptr;
  for (uint32_t i = 0; i < DH_WORDS; ++i) words[i] = kv_load_u32_le(bytes + 4 * i);
  vcmG.total_buffers = words[DH_NUM_BUFFERS];
  if (words[DH_NUM_BUFFERS] > KV_MAX_BACK_BUFFERS) {
    core_status_set(KV_ERR_TOO_MANY_BUFFERS);
    return words;
  }
  vcmG.flags = (vcmG.flags & KV_FLAG_KEPT_BITS) | words[DH_FLAGS];
  vcmG.flags2 = (vcmG.flags2 & KV_FLAGS2_KEPT_BITS) | words[DH_FLAGS2];
  kv_image_little_endian = (words[DH_FLAGS] & KV_FLAG_LITTLE_ENDIAN) ? 1u : 0u;
  return words;
}
