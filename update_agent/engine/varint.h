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

template <typename Source>
uint32_t kv_read_varint(Source& source) {
  uint32_t v = source.u8();
  if (v < 255) return v;
  v = source.u16();
  if (v < 65535) return v;
  return source.u32();
}

template <typename Source>
int32_t kv_read_signed(Source& source) {
  const uint32_t v = kv_read_varint(source);
  const uint32_t escape = v == 0xFFFFFFFFu ? source.u32() : 0;
  return kv_signed_of_varint(v, escape);
}

#endif
