// Byte-order helpers of the update agent: 16- and 32-bit loads and stores in
// little- and big-endian order, one byte at a time.
//
// Flash blocks, packages, deltas and card registers are read from byte
// buffers at any offset, and the phone's start code turns alignment faults
// on, so no helper here reads or writes a wider word than a byte. Every
// part of the agent (board, trim area, engine, agent) uses these; the
// engine's own kv_load_u32_le and friends are built on them.
//
// Plain C as well as C++: the functions are static inline, without state.
// 16-bit loads return uint32_t (as the engine's do), so arithmetic on the
// result stays unsigned; the s16 loads sign-extend.
#ifndef UA_BYTE_ORDER_H
#define UA_BYTE_ORDER_H

#include <stdint.h>

static inline uint32_t ua_load_u16_le(const uint8_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }

static inline int32_t ua_load_s16_le(const uint8_t *p) { return (int32_t)(int16_t)ua_load_u16_le(p); }

static inline uint32_t ua_load_u32_le(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline void ua_store_u16_le(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

static inline void ua_store_u32_le(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

static inline uint32_t ua_load_u16_be(const uint8_t *p) { return ((uint32_t)p[0] << 8) | (uint32_t)p[1]; }

static inline int32_t ua_load_s16_be(const uint8_t *p) { return (int32_t)(int16_t)ua_load_u16_be(p); }

static inline uint32_t ua_load_u32_be(const uint8_t *p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

static inline void ua_store_u16_be(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}

static inline void ua_store_u32_be(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

// The 32-bit word with its four bytes in the other order.
static inline uint32_t ua_swap_u32(uint32_t w) {
  return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
}

#endif
