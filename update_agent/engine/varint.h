#ifndef UA_ENGINE_VARINT_H
#define UA_ENGINE_VARINT_H

#include <stdint.h>

// The delta's variable-length numbers, read the same way from a stream and
// from an in-memory block. A number is a byte below 255; else a
// little-endian halfword below 65535; else a little-endian word. A signed
// number is a varint v: even v stands for v / 2, odd v for -(v + 1) / 2 in
// 32-bit arithmetic, and 0xFFFFFFFF is followed by the value as a word.
//
// Source is any bounded reader with u8(), u16() and u32() that give 0 once
// it has failed (the failure is kept in the engine status).

inline int32_t kv_signed_of_varint(uint32_t v, uint32_t escape) {
  if (v == 0xFFFFFFFFu) return static_cast<int32_t>(escape);
  if ((v & 1u) == 0) return static_cast<int32_t>(v / 2);
  const int32_t x = static_cast<int32_t>(v + 1u);
  return -(x / 2);
}

// The longest number: 255, 65535, then the word.
#define KV_VARINT_MAX_BYTES 7u

// Reads the number at `p`, which has at least KV_VARINT_MAX_BYTES bytes
// behind it, as kv_read_varint reads it; returns the position after it.
inline const uint8_t* kv_varint_at(const uint8_t* p, uint32_t* value) {
  const uint32_t b = p[0];
  if (b < 255) {
    *value = b;
    return p + 1;
  }
  const uint32_t h = static_cast<uint32_t>(p[1]) | static_cast<uint32_t>(p[2]) << 8;
  if (h < 65535) {
    *value = h;
    return p + 3;
  }
  *value = static_cast<uint32_t>(p[3]) | static_cast<uint32_t>(p[4]) << 8 | static_cast<uint32_t>(p[5]) << 16 |
           static_cast<uint32_t>(p[6]) << 24;
  return p + 7;
}

template <typename Source>
uint32_t kv_read_varint(Source& source) {
  uint32_t v = source.u8();
  if (v < 255) return v;
  v = source.u16();
  if (v < 65535) return v;
  return source.u32();
}

#endif
