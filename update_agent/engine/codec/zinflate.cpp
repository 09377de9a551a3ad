// DEFLATE decoder of the engine. The state machine below pulls input bytes
// only when the next code needs them, so that the registers at the end of a
// call describe the stream position exactly and a checkpoint taken there can
// be resumed. Runs of literals and matches with plenty of input and output
// room go through a fast loop that reads ahead a word at a time but hands
// back what it read ahead, so every call ends with the registers the state
// machine alone would have left, and every code obeys the same history rules.
#include "engine/codec/zinflate.h"

#include <stddef.h>
#include <string.h>

#include "engine/codec/zcodec.h"

namespace kvz {
namespace {

enum { CODES = 0, LENS = 1, DISTS = 2 };

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kLenLenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// lens_clean when the code lengths are all zero.
const uint32_t kLensClean = 0x4C454E30u;
const uint32_t kEntrySymbolLength = 256u << 8;  // the symbol bit that marks lengths and the block end

// The direct-table entry of a symbol (see huff_table); 0 for the symbols
// the decoder refuses, which then take the canonical search.
constexpr uint32_t table_entry(uint32_t sym, uint32_t len, int kind) {
  if (kind == LENS && sym > 256) {
    if (sym > 285) return 0;
    return len | (uint32_t)kLengthExtra[sym - 257] << 4 | sym << 8 | (uint32_t)kLengthBase[sym - 257] << 17;
  }
  if (kind == DISTS) {
    if (sym > 29) return 0;
    return len | (uint32_t)kDistExtra[sym] << 4 | sym << 8 | (uint32_t)kDistBase[sym] << 17;
  }
  return len | sym << 8;
}

// Builds a decoding table from code lengths. Over-subscribed sets are
// refused; an incomplete set only when it has exactly one code and is not the
// code-length code. Returns 0 or -1. Also run at compile time for the fixed
// codes.
constexpr int huff_build(huff_table *h, const uint16_t *lens, uint32_t n, int kind) {
  uint16_t offs[17] = {};
  for (uint32_t i = 0; i < 16; i++) h->count[i] = 0;
  for (uint32_t i = 0; i < n; i++) h->count[lens[i] & 15]++;
  uint32_t max = 15;
  while (max >= 1 && h->count[max] == 0) max--;
  const uint32_t index_bits = max < KVZ_FAST_BITS ? max : KVZ_FAST_BITS;
  const uint32_t mask = (1u << index_bits) - 1u;
  h->mask = (uint16_t)mask;
  for (uint32_t i = 0; i <= mask; i++) h->fast[i] = 0;
  if (max == 0) {
    h->empty = kind == CODES ? 1 : 2;
    return 0;
  }
  h->empty = 0;
  int32_t left = 1;
  for (uint32_t len = 1; len <= 15; len++) {
    left <<= 1;
    left -= h->count[len];
    if (left < 0) return -1;
  }
  if (left > 0 && (kind == CODES || n - h->count[0] != 1)) return -1;
  offs[1] = 0;
  for (uint32_t len = 1; len < 16; len++) offs[len + 1] = (uint16_t)(offs[len] + h->count[len]);
  for (uint32_t sym = 0; sym < n; sym++)
    if (lens[sym] != 0) h->symbol[offs[lens[sym]]++] = (uint16_t)sym;
  // Direct table: canonical codes in increasing order, bit-reversed. `rev`
  // is the current code with its bits reversed; stepping to the next code
  // adds one at its last bit (bit len - 1 of rev) and carries downwards,
  // and a longer code length appends a zero bit, which leaves rev as it is.
  uint32_t rev = 0, index = 0;
  for (uint32_t len = 1; len <= index_bits; len++) {
    for (uint32_t k = 0; k < h->count[len]; k++, index++) {
      const uint32_t entry = table_entry(h->symbol[index], len, kind);
      if (entry != 0)
        for (uint32_t fill = rev; fill <= mask; fill += 1u << len) h->fast[fill] = entry;
      uint32_t bit = 1u << (len - 1);
      while (rev & bit) {
        rev ^= bit;
        bit >>= 1;
      }
      rev |= bit;
    }
  }
  return 0;
}

constexpr huff_table fixed_code(int kind) {
  huff_table t{};
  uint16_t lens[288] = {};
  uint32_t n = 0;
  if (kind == LENS) {
    while (n < 144) lens[n++] = 8;
    while (n < 256) lens[n++] = 9;
    while (n < 280) lens[n++] = 7;
    while (n < 288) lens[n++] = 8;
  } else {
    while (n < 32) lens[n++] = 5;
  }
  huff_build(&t, lens, n, kind);
  return t;
}

// The fixed codes.
constexpr huff_table kFixedLengths = fixed_code(LENS);
constexpr huff_table kFixedDistances = fixed_code(DISTS);

// Decodes the next code from the bit buffer without consuming it.
// 1: *sym and *len set; 0: more bits are needed; -1: invalid code.
int huff_peek(const huff_table *h, uint32_t hold, uint32_t bits, uint32_t *sym, uint32_t *len) {
  // No code yet (see inflate_state::lcode): a code without symbols, which
  // no bits decode; once 15 bits are there the code is invalid.
  if (h == nullptr) return bits < 15 ? 0 : -1;
  if (h->empty) {
    if (bits < 1) return 0;
    if (h->empty == 2) return -1;
    *sym = 0;
    *len = 1;
    return 1;
  }
  uint32_t entry = h->fast[hold & h->mask];
  if (entry != 0) {
    if ((entry & 15u) > bits) return 0;
    *sym = (entry >> 8) & 0x1FFu;
    *len = entry & 15u;
    return 1;
  }
  int32_t code = 0, first = 0, index = 0;
  for (uint32_t l = 1; l <= 15; l++) {
    if (l > bits) return 0;
    code |= (int32_t)((hold >> (l - 1)) & 1u);
    int32_t count = h->count[l];
    if (code - first < count) {
      *sym = h->symbol[index + (code - first)];
      *len = l;
      return 1;
    }
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  return -1;
}

// The entry of a code that the direct table does not hold (longer than its
// index, or refused), decoded from at least 15 bits held; 0 when the
// decoder refuses it.
uint32_t slow_entry(const huff_table *h, uint32_t hold, int kind) {
  uint32_t sym = 0, len = 0;
  if (huff_peek(h, hold, 32, &sym, &len) < 0) return 0;
  return table_entry(sym, len, kind);
}

// Fast decoding of literals and matches while at least 8 input bytes and
// room for the longest match remain. It decodes exactly what the state
// machine would, in the same order and with the same history rules, and
// leaves the registers as the state machine would have left them at the same
// code boundary: the input bytes that it read ahead into the bit buffer are
// handed back, so the bit buffer holds only what a byte-at-a-time pull would
// hold. Anything out of the ordinary (an invalid or missing code, a source
// before the history limit, a distance the state machine refuses) stops it
// before that code, which the state machine then decodes itself.
// 64-bit hosts keep a 64-bit bit buffer refilled a word at a time; 32-bit
// targets (the ARM image) a 32-bit one refilled byte-wise, up to three times
// per code. KVZ_INFLATE_NARROW_BITS gives the latter on a host, for its tests.
#if UINTPTR_MAX > 0xFFFFFFFFu && !defined(KVZ_INFLATE_NARROW_BITS)
#define FAST_WIDE 1
#else
#define FAST_WIDE 0
#endif

#if FAST_WIDE
inline uint64_t load_le_word(const uint8_t *p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
#else
  uint64_t v = 0;
  for (unsigned i = 0; i < sizeof v; i++) v |= (uint64_t)p[i] << (8 * i);
  return v;
#endif
}
#endif

// Input bytes a code (literal/length with its extra bits, distance with its
// extra bits: at most 48 bits) may need, and output room for the longest match.
#if FAST_WIDE
const uint32_t kFastInput = 8;  // one word load per code
#else
const uint32_t kFastInput = 12;  // up to three refills of single bytes per code
#endif
const uint32_t kFastOutput = 258;

struct fast_regs {
  const uint8_t *next;
  uint32_t have;
  uint8_t *put;
  uint32_t left;
  uint32_t hold;
  uint32_t bits;
};

// Copies a match of `length` bytes from `from` to `to` as a forward byte
// copy would (sources may overlap the destination when the distance is
// short), a word or two at a time. Each chunk is read whole before it is
// written, and its source lies wholly before its destination: with a
// distance of 16 (8) or more that holds for 16- (8-) byte chunks as they
// come; a shorter distance first copies bytes one at a time until the
// pattern before the destination is a whole number of periods of at least 8
// bytes, then copies chunks from that far back. The last chunk is placed to
// end exactly at the match end, overlapping the one before it with the same
// bytes: nothing past the match is written.
inline void copy8(uint8_t *to, const uint8_t *from) {
  uint8_t w[8];
  memcpy(w, from, 8);
  memcpy(to, w, 8);
}

inline void copy16(uint8_t *to, const uint8_t *from) {
  uint8_t w[16];
  memcpy(w, from, 16);
  memcpy(to, w, 16);
}

inline void copy4(uint8_t *to, const uint8_t *from) {
  uint8_t w[4];
  memcpy(w, from, 4);
  memcpy(to, w, 4);
}

inline void copy2(uint8_t *to, const uint8_t *from) {
  uint8_t w[2];
  memcpy(w, from, 2);
  memcpy(to, w, 2);
}

inline void copy_match(uint8_t *to, const uint8_t *from, uint32_t length, uint32_t dist) {
  uint8_t *const end = to + length;
  if (dist >= 8) {
    if (length <= 8) {
      // Two chunks from each end, overlapping in the middle.
      if (length >= 4) {
        copy4(to, from);
        copy4(end - 4, end - 4 - dist);
      } else if (length >= 2) {
        copy2(to, from);
        copy2(end - 2, end - 2 - dist);
      } else if (length == 1) {
        *to = *from;
      }
      return;
    }
    if (dist >= 16 && length >= 16) {
      while ((uint32_t)(end - to) >= 32) {
        copy16(to, to - dist);
        copy16(to + 16, to + 16 - dist);
        to += 32;
      }
      if ((uint32_t)(end - to) >= 16) {
        copy16(to, to - dist);
        to += 16;
      }
      if (to != end) copy16(end - 16, end - 16 - dist);
      return;
    }
    do {
      copy8(to, to - dist);
      to += 8;
    } while ((uint32_t)(end - to) >= 8);
    if (to != end) copy8(end - 8, end - 8 - dist);
    return;
  }
  if (dist == 1 && length >= 16) {
    uint8_t w[16];
    memset(w, *from, 16);
    do {
      memcpy(to, w, 16);
      to += 16;
    } while ((uint32_t)(end - to) >= 16);
    if (to != end) memcpy(end - 16, w, 16);
    return;
  }
  // A distance below 8: bytes one at a time until the pattern before the
  // destination is `period` bytes, a multiple of the distance of at least 8.
  uint32_t period = dist;
  while (period < 8) period += dist;
  if (length < period - dist + 8) {
    while (length--) *to++ = *from++;
    return;
  }
  for (uint32_t i = dist; i < period; i++) *to++ = *from++;
  do {
    copy8(to, to - period);
    to += 8;
  } while ((uint32_t)(end - to) >= 8);
  if (to != end) copy8(end - 8, end - 8 - period);
}

// A back-reference `back` bytes before this call's output reads the window:
// how far before the stream's first output byte that is, kept at its most.
inline void note_window_reach(inflate_state *state, uint32_t back, uint32_t total_entry) {
  if (back > total_entry && back - total_entry > state->window_reach) state->window_reach = back - total_entry;
}

// The checks of a match whose source is not wholly in this call's output or
// whose stream has a history limit after its start; 0 when the state machine
// must take it.
inline bool match_allowed(const zc_stream *strm, const inflate_state *state, uint32_t dist, uint32_t produced,
                          uint32_t total_entry) {
  if (state->dist_check && dist > state->whave + produced) return false;
  if ((int64_t)total_entry + produced - dist < (int64_t)strm->history_limit) return false;
  if (dist > produced && (state->window == nullptr || dist - produced > state->wsize)) return false;
  return true;
}

// Copies the part of a match that lies in the window: the part up to its
// wrap point, then its start, then this call's output, as the state machine
// takes them one piece at a time. Returns the new output position; *length
// is what is left to copy from this call's output.
uint8_t *copy_from_window(inflate_state *state, uint8_t *put, uint32_t *length, uint32_t back,
                          uint32_t total_entry) {
  note_window_reach(state, back, total_entry);
  uint32_t n = *length;
  while (n && back) {
    const uint8_t *from;
    uint32_t copy;
    if (back > state->write) {
      copy = back - state->write;
      from = state->window + (state->wsize - copy);
    } else {
      copy = back;
      from = state->window + (state->write - back);
    }
    if (copy > n) copy = n;
    if (from + copy <= put || from >= put + copy) {
      memcpy(put, from, copy);
      put += copy;
    } else {
      for (uint32_t i = 0; i < copy; i++) *put++ = from[i];
    }
    n -= copy;
    back -= copy;
  }
  *length = n;
  return put;
}

#if FAST_WIDE
// Every iteration starts with a refill to at least 56 bits, enough for a
// whole literal/length code, its extra bits, a distance code and its extra
// bits. A match is decoded into temporaries and the bit buffer is advanced
// only once it is accepted, so a stop leaves the buffer at the code's start.
void inflate_fast(zc_stream *strm, inflate_state *state, fast_regs *r, uint32_t out, uint32_t total_entry) {
  const uint8_t *in = r->next;
  const uint8_t *const in_start = in;
  const uint8_t *const in_last = in + (r->have - kFastInput);  // the last start of a word load
  uint8_t *put = r->put;
  uint8_t *const out_start = put - (out - r->left);  // this call's first output byte
  uint8_t *const out_end = put + r->left;
  uint8_t *const out_last = out_end - kFastOutput;  // the last start with room for any match
  uint64_t hold = r->hold;
  uint32_t bits = r->bits;
  const huff_table *const lcode = state->lcode;
  const huff_table *const dcode = state->dcode;
  const uint32_t *const lfast = lcode->fast;
  const uint32_t *const dfast = dcode->fast;
  const uint32_t lmask = lcode->mask, dmask = dcode->mask;
  // No history limit after the stream's start: a source in this call's
  // output needs no further check.
  const bool near_free = (int64_t)total_entry >= (int64_t)strm->history_limit;
  // The registers of the last whole code, as the state machine keeps them.
  uint32_t st_length = state->length, st_offset = state->offset, st_extra = state->extra;

  while (in <= in_last && put <= out_last) {
    // Whole bytes above the bits held.
    hold |= load_le_word(in) << bits;
    in += (63u - bits) >> 3;
    bits |= 56u;
    uint32_t e = lfast[hold & lmask];
    if (e == 0 && (e = slow_entry(lcode, (uint32_t)hold, LENS)) == 0) break;
    if ((e & kEntrySymbolLength) == 0) {
      // A literal, and up to two more while they take no refill.
      hold >>= e & 15u;
      bits -= e & 15u;
      *put++ = (uint8_t)(e >> 8);
      st_length = (e >> 8) & 0xFFu;
      e = lfast[hold & lmask];
      if (e == 0 || (e & kEntrySymbolLength) != 0) continue;
      hold >>= e & 15u;
      bits -= e & 15u;
      *put++ = (uint8_t)(e >> 8);
      st_length = (e >> 8) & 0xFFu;
      e = lfast[hold & lmask];
      if (e == 0 || (e & kEntrySymbolLength) != 0) continue;
      hold >>= e & 15u;
      bits -= e & 15u;
      *put++ = (uint8_t)(e >> 8);
      st_length = (e >> 8) & 0xFFu;
      continue;
    }
    const uint32_t sym = (e >> 8) & 0x1FFu;
    if (sym == 256) {
      hold >>= e & 15u;
      bits -= e & 15u;
      state->mode = TYPE;
      break;
    }
    uint64_t h = hold >> (e & 15u);
    uint32_t extra = (e >> 4) & 15u;
    uint32_t length = (e >> 17) + ((uint32_t)h & ((1u << extra) - 1u));
    h >>= extra;
    uint32_t used = (e & 15u) + extra;
    uint32_t d = dfast[h & dmask];
    if (d == 0 && (d = slow_entry(dcode, (uint32_t)h, DISTS)) == 0) break;
    h >>= d & 15u;
    extra = (d >> 4) & 15u;
    const uint32_t dist = (d >> 17) + ((uint32_t)h & ((1u << extra) - 1u));
    h >>= extra;
    used += (d & 15u) + extra;
    const uint32_t produced = (uint32_t)(put - out_start);
    if (dist > produced || !near_free) {
      if (!match_allowed(strm, state, dist, produced, total_entry)) break;
      if (dist > produced) put = copy_from_window(state, put, &length, dist - produced, total_entry);
    }
    hold = h;
    bits -= used;
    st_length = 0;
    st_offset = dist;
    st_extra = extra;
    if (length) {
      copy_match(put, put - dist, length, dist);
      put += length;
    }
  }

  // Hand back the whole bytes read ahead (only those this run pulled).
  uint32_t back_bytes = bits >> 3;
  uint32_t pulled = (uint32_t)(in - in_start);
  if (back_bytes > pulled) back_bytes = pulled;
  in -= back_bytes;
  bits -= back_bytes << 3;
  if (bits < 32) hold &= ((uint64_t)1 << bits) - 1;
  r->have -= (uint32_t)(in - in_start);
  r->next = in;
  r->left = (uint32_t)(out_end - put);
  r->put = put;
  r->hold = (uint32_t)hold;
  r->bits = bits;
  state->length = st_length;
  state->offset = st_offset;
  state->extra = st_extra;
}
#else
// A 32-bit bit buffer refilled a byte at a time as a code needs it; the
// registers at each code's start are kept for a stop before it.
void inflate_fast(zc_stream *strm, inflate_state *state, fast_regs *r, uint32_t out, uint32_t total_entry) {
  const uint8_t *next = r->next;
  const uint8_t *const fast_start = next;
  uint32_t have = r->have;
  uint8_t *put = r->put;
  uint32_t left = r->left;
  uint32_t hold = r->hold;
  uint32_t bits = r->bits;
  const huff_table *const lcode = state->lcode;
  const huff_table *const dcode = state->dcode;
  const uint32_t *const lfast = lcode->fast;
  const uint32_t *const dfast = dcode->fast;
  const uint32_t lmask = lcode->mask, dmask = dcode->mask;
  uint32_t st_length = state->length, st_offset = state->offset, st_extra = state->extra;

#define FAST_REFILL()                                      \
  do {                                                     \
    while (bits <= 24) {                                   \
      hold |= (uint32_t)(*next++) << bits;                 \
      have--;                                              \
      bits += 8;                                           \
    }                                                      \
  } while (0)
#define FAST_NEED(n)                                       \
  do {                                                     \
    if (bits < (uint32_t)(n)) FAST_REFILL();               \
  } while (0)

  while (have >= kFastInput && left >= kFastOutput) {
    const uint8_t *const code_next = next;
    const uint32_t code_have = have;
    const uint32_t code_hold = hold;
    const uint32_t code_bits = bits;
    FAST_REFILL();
    uint32_t e = lfast[hold & lmask];
    if (e == 0 && (e = slow_entry(lcode, hold, LENS)) == 0) goto bail;
    hold >>= e & 15u;
    bits -= e & 15u;
    if ((e & kEntrySymbolLength) == 0) {
      *put++ = (uint8_t)(e >> 8);
      left--;
      st_length = (e >> 8) & 0xFFu;
      continue;
    }
    if (((e >> 8) & 0x1FFu) == 256) {
      state->mode = TYPE;
      break;
    }
    {
      uint32_t extra = (e >> 4) & 15u;
      uint32_t length = (e >> 17) + (hold & ((1u << extra) - 1u));
      hold >>= extra;
      bits -= extra;
      FAST_NEED(15);
      uint32_t d = dfast[hold & dmask];
      if (d == 0 && (d = slow_entry(dcode, hold, DISTS)) == 0) goto bail;
      hold >>= d & 15u;
      bits -= d & 15u;
      extra = (d >> 4) & 15u;
      FAST_NEED(extra);
      uint32_t dist = (d >> 17) + (hold & ((1u << extra) - 1u));
      hold >>= extra;
      bits -= extra;
      uint32_t produced = out - left;
      if (!match_allowed(strm, state, dist, produced, total_entry)) goto bail;
      left -= length;
      st_length = 0;
      st_offset = dist;
      st_extra = extra;
      if (dist > produced) put = copy_from_window(state, put, &length, dist - produced, total_entry);
      if (length) {
        copy_match(put, put - dist, length, dist);
        put += length;
      }
      continue;
    }
  bail:
    next = code_next;
    have = code_have;
    hold = code_hold;
    bits = code_bits;
    break;
  }
#undef FAST_REFILL
#undef FAST_NEED

  // Hand back the whole bytes read ahead (only those this run pulled).
  uint32_t back_bytes = bits >> 3;
  uint32_t pulled = (uint32_t)(next - fast_start);
  if (back_bytes > pulled) back_bytes = pulled;
  next -= back_bytes;
  have += back_bytes;
  bits -= back_bytes << 3;
  if (bits < 32) hold &= (1u << bits) - 1u;
  r->next = next;
  r->have = have;
  r->put = put;
  r->left = left;
  r->hold = hold;
  r->bits = bits;
  state->length = st_length;
  state->offset = st_offset;
  state->extra = st_extra;
}
#endif

void capture_bytes(const uint8_t *p, uint32_t n) {
  if (zc_gzip_capture == nullptr) return;
  while (n > 0 && zc_gzip_capture_count < ZC_GZIP_CAPTURE_SIZE) {
    zc_gzip_capture[zc_gzip_capture_count++] = *p++;
    n--;
  }
}

void capture_hold(uint32_t hold, uint32_t nbytes) {
  uint8_t b[4];
  for (uint32_t i = 0; i < nbytes; i++) b[i] = (uint8_t)(hold >> (8 * i));
  capture_bytes(b, nbytes);
}

// Keeps the last window-size bytes of output for later back-references.
int update_window(zc_stream *strm, inflate_state *state, uint32_t out) {
  if (state->window == nullptr) {
    if (strm->zalloc == nullptr) return 1;
    state->window = (uint8_t *)strm->zalloc(1u << state->wbits);
    if (state->window == nullptr) return 1;
  }
  if (state->wsize == 0) {
    state->wsize = 1u << state->wbits;
    state->write = 0;
    state->whave = 0;
  }
  uint32_t copy = out - strm->avail_out;
  if (copy >= state->wsize) {
    memmove(state->window, strm->next_out - state->wsize, state->wsize);
    state->write = 0;
    state->whave = state->wsize;
  } else {
    uint32_t dist = state->wsize - state->write;
    if (dist > copy) dist = copy;
    if (state->window + state->write != strm->next_out - copy)
      memmove(state->window + state->write, strm->next_out - copy, dist);
    copy -= dist;
    if (copy) {
      memmove(state->window, strm->next_out - copy, copy);
      state->write = copy;
      state->whave = state->wsize;
    } else {
      state->write += dist;
      if (state->write == state->wsize) state->write = 0;
      if (state->whave < state->wsize) state->whave += dist;
    }
  }
  return 0;
}

// A stored block's bytes and those of the stored blocks that follow it, as
// long as each is whole in the input and the output room: the same copies
// and the same registers afterwards as the state machine's, which with no
// bits held reads a stored header as one byte (the block-start bit buffer),
// then the two length words. Between the copies only these locals are
// touched: a long copy pushes the decoder's state out of the data cache,
// and reading it back after every block costs more than the block's own
// decoding. A header it does not take (another block type, damaged
// lengths, a block that does not fit) is left to the state machine. Kept
// out of line: its few locals then stay in registers across the copies, and
// the decoder's own loops keep the registers they are compiled with.
struct stored_regs {
  const uint8_t *next;
  uint32_t have;
  uint8_t *put;
  uint32_t left;
  uint32_t length;  // bytes of the current block, whole in the input and the room
  uint32_t last;    // in: the current block's last flag; out: the last block's
  // The header byte of the last block begun here and the input after it
  // (nullptr when none was).
  uint32_t header;
  const uint8_t *header_end;
};

__attribute__((noinline)) void copy_stored_run(stored_regs *r) {
  const uint8_t *next = r->next;
  uint8_t *put = r->put;
  uint32_t have = r->have, left = r->left, length = r->length, last = r->last;
  uint32_t header = 0;
  const uint8_t *header_end = nullptr;
  for (;;) {
    memcpy(put, next, length);
    next += length;
    put += length;
    have -= length;
    left -= length;
    if (last || have < 5 || (next[0] & 6u) != 0) break;
    const uint32_t n = (uint32_t)next[1] | (uint32_t)next[2] << 8;
    const uint32_t check = (uint32_t)next[3] | (uint32_t)next[4] << 8;
    if (n != (check ^ 0xFFFFu) || n > have - 5 || n > left) break;
    header = next[0];
    header_end = next + 1;
    last = header & 1u;
    next += 5;
    have -= 5;
    length = n;
  }
  r->next = next;
  r->have = have;
  r->put = put;
  r->left = left;
  r->last = last;
  r->header = header;
  r->header_end = header_end;
}

// Saves the input bytes read since the block start (or since the start of
// this call when the block began in an earlier one) behind what earlier calls
// saved. Returns 0, or -1 when they do not fit.
int save_header_bytes(zc_stream *strm, const uint8_t *block_start, const uint8_t *call_start,
                      const uint8_t *next) {
  const uint8_t *from = block_start != nullptr ? block_start : call_start;
  uint32_t before = block_start != nullptr ? 0u : strm->hdr_count_prev;
  uint32_t n = (uint32_t)(next - from);
  if ((uint64_t)before + n > ZC_SAVED_HEADER_SIZE) return -1;
  if (n > 0 && strm->hdr_saved + before != from) memmove(strm->hdr_saved + before, from, n);
  strm->hdr_count = (uint16_t)(before + n);
  return 0;
}

}  // namespace

int inflateReset(zc_stream *strm) {
  if (strm == nullptr || strm->state == nullptr) return ZC_STREAM_ERROR;
  inflate_state *state = (inflate_state *)strm->state;
  strm->total_in = strm->total_out = state->total = 0;
  strm->msg = nullptr;
  state->mode = HEAD;
  state->last = 0;
  state->havedict = 0;
  state->wsize = 0;
  state->whave = 0;
  state->write = 0;
  state->window_reach = 0;
  state->hold = 0;
  state->bits = 0;
  return ZC_OK;
}

namespace {

// Clears everything before the code lengths; both codes become the code
// without symbols (no table).
inline void clear_registers(inflate_state *state) { zero_bytes(state, offsetof(inflate_state, lens_clean)); }

// The wrapper a stream opened with `window_bits` takes under the current
// compatibility mode (the sign taken off the bits).
inline uint32_t wrap_for(int window_bits) {
  const uint32_t mode = zc_compat_mode;
  if (window_bits < 0) return 0;
  if (zc_mode_inflates_gzip_only(mode)) return 2;
  if (mode == ZC_MODE_RAW_IN_GZIP_PER_FLUSH) return 0;
  return (uint32_t)(window_bits >> 4) + 1;
}

// The record's part of an init: no capture buffer, no message, no opaque
// word without an allocator.
inline void init_record(zc_stream *strm) {
  zc_gzip_capture = nullptr;
  strm->msg = nullptr;
  if (strm->zalloc == nullptr) strm->opaque = nullptr;
}

// The state's part: the registers cleared (which leaves the state as
// inflateReset leaves it: mode HEAD, no window, no bits, no history), the
// code lengths clean and the wrapper set.
inline void init_state(inflate_state *state, uint32_t wrap) {
  // The tables (9 KiB) are cleared only as far as a code without symbols
  // needs: each build fills its own.
  clear_registers(state);
  if (state->lens_clean != kLensClean) {
    memset(state->lens, 0, sizeof(state->lens));
    state->lens_clean = kLensClean;
  }
  state->wrap = wrap;
}

}  // namespace

int inflateInit2_(zc_stream *strm, int window_bits, const char *version, int stream_size) {
  if (version == nullptr || version[0] != '1' || stream_size != ZC_STREAM_RECORD_SIZE)
    return ZC_VERSION_ERROR;
  if (strm == nullptr) return ZC_STREAM_ERROR;
  init_record(strm);
  inflate_state *state = (inflate_state *)strm->state;
  if (state == nullptr) return ZC_STREAM_ERROR;
  init_state(state, wrap_for(window_bits));
  if (window_bits < 0) window_bits = -window_bits;
  if (window_bits < 8 || window_bits > 15) {
    strm->state = nullptr;
    return ZC_STREAM_ERROR;
  }
  state->wbits = (uint32_t)window_bits;
  strm->total_in = strm->total_out = 0;
  return ZC_OK;
}

void inflate_open(zc_stream *strm, inflate_state *state, int raw) {
  init_record(strm);
  strm->state = state;
  init_state(state, wrap_for(raw ? -15 : 15));
  state->wbits = 15;
  state->dist_check = 1;
  strm->total_in = strm->total_out = 0;
}

int inflateEnd(zc_stream *strm) {
  if (strm == nullptr || strm->state == nullptr || strm->zfree == nullptr) return ZC_STREAM_ERROR;
  inflate_state *state = (inflate_state *)strm->state;
  if (state->window != nullptr) strm->zfree(state->window);
  state->window = nullptr;
  strm->state = nullptr;
  return ZC_OK;
}

#define PULLBYTE()                                  \
  do {                                              \
    if (have == 0) goto inf_leave;                  \
    have--;                                         \
    hold += (uint32_t)(*next++) << bits;            \
    bits += 8;                                      \
  } while (0)
#define NEEDBITS(n)                                 \
  do {                                              \
    while (bits < (uint32_t)(n)) PULLBYTE();        \
  } while (0)
// Four bytes at once when the bit buffer is empty: the same sum as four
// byte pulls.
#define NEED32BITS()                                                                            \
  do {                                                                                          \
    if (bits == 0 && have >= 4) {                                                               \
      hold += (uint32_t)next[0] | (uint32_t)next[1] << 8 | (uint32_t)next[2] << 16 |            \
              (uint32_t)next[3] << 24;                                                          \
      next += 4;                                                                                \
      have -= 4;                                                                                \
      bits = 32;                                                                                \
    } else {                                                                                    \
      NEEDBITS(32);                                                                             \
    }                                                                                           \
  } while (0)
#define BITS(n) (hold & ((1u << (n)) - 1u))
#define DROPBITS(n)                                 \
  do {                                              \
    hold >>= (n);                                   \
    bits -= (uint32_t)(n);                          \
  } while (0)
#define INITBITS()                                  \
  do {                                              \
    hold = 0;                                       \
    bits = 0;                                       \
  } while (0)
#define BYTEBITS()                                  \
  do {                                              \
    hold >>= bits & 7u;                             \
    bits -= bits & 7u;                              \
  } while (0)

int inflate(zc_stream *strm, int flush) {
  if (strm == nullptr || strm->state == nullptr) return ZC_STREAM_ERROR;
  if ((strm->next_out == nullptr && strm->avail_out != 0) || (strm->next_in == nullptr && strm->avail_in != 0))
    return ZC_STREAM_ERROR;
  inflate_state *state = (inflate_state *)strm->state;
  if (strm->next_in != nullptr && strm->avail_in > 3) memcpy(state->last_in, strm->next_in + strm->avail_in - 4, 4);
  // Without an allocation callback (a caller that supplies every buffer,
  // such as the zlib-block reader) the member header is not captured.
  if (state->wrap == 2 && zc_gzip_capture == nullptr && strm->zalloc != nullptr) {
    zc_gzip_capture = (uint8_t *)strm->zalloc(ZC_GZIP_CAPTURE_SIZE);
    if (zc_gzip_capture == nullptr) return ZC_MEM_ERROR;
  }
  zc_gzip_capture_count = 0;

  const uint8_t *next = strm->next_in;
  const uint8_t *const call_start = next;
  const uint8_t *block_start = nullptr;  // set when a block starts in this call
  uint8_t *put = strm->next_out;
  uint32_t have = strm->avail_in;
  uint32_t left = strm->avail_out;
  uint32_t hold = state->hold;
  uint32_t bits = state->bits;
  const uint32_t in = have;
  uint32_t out = left;
  const uint32_t total_entry = strm->total_out;
  int ret = ZC_OK;
  uint32_t sym = 0, len = 0, copy = 0;

  for (;;) {
    switch (state->mode) {
      case HEAD:
        if (state->wrap == 0) {
          state->mode = TYPEDO;
          break;
        }
        NEEDBITS(16);
        if ((state->wrap & 2) && zc_compat_mode != ZC_MODE_RAW && (hold == 0x8B1Fu || hold == 0xF1B8u)) {
          INITBITS();
          state->mode = FLAGS;
          break;
        }
        state->flags = 0;
        if (!(state->wrap & 1) || ((BITS(8) << 8) + (hold >> 8)) % 31) {
          strm->msg = "incorrect header check";
          state->mode = BAD;
          break;
        }
        if (BITS(4) != 8) {
          strm->msg = "unknown compression method";
          state->mode = BAD;
          break;
        }
        DROPBITS(4);
        if (BITS(4) + 8 > state->wbits) {
          strm->msg = "invalid window size";
          state->mode = BAD;
          break;
        }
        state->mode = (hold & 0x200) ? DICTID : TYPE;
        INITBITS();
        break;
      case FLAGS:
        NEEDBITS(16);
        state->flags = hold;
        if ((state->flags & 0xFF) != 8) {
          strm->msg = "unknown compression method";
          state->mode = BAD;
          break;
        }
        if (state->flags & 0xE000) {
          strm->msg = "unknown header flags set";
          state->mode = BAD;
          break;
        }
        capture_hold(hold >> 8, 1);
        INITBITS();
        state->mode = TIME;
        /* fall through */
      case TIME:
        NEED32BITS();
        capture_hold(hold, 4);
        INITBITS();
        state->mode = OS;
        /* fall through */
      case OS:
        NEEDBITS(16);
        capture_hold(hold, 2);
        INITBITS();
        state->mode = EXLEN;
        /* fall through */
      case EXLEN:
        if (state->flags & 0x0400) {
          NEEDBITS(16);
          state->length = hold;
          capture_hold(hold, 2);
          INITBITS();
        }
        state->mode = EXTRA;
        /* fall through */
      case EXTRA:
        if (state->flags & 0x0400) {
          copy = state->length;
          if (copy > have) copy = have;
          if (copy) {
            capture_bytes(next, copy);
            have -= copy;
            next += copy;
            state->length -= copy;
          }
          if (state->length) goto inf_leave;
        }
        state->mode = NAME;
        /* fall through */
      case NAME:
        if (state->flags & 0x0800) {
          if (have == 0) goto inf_leave;
          copy = 0;
          do {
            len = next[copy++];
          } while (len && copy < have);
          capture_bytes(next, copy);
          have -= copy;
          next += copy;
          if (len) goto inf_leave;
        }
        state->mode = COMMENT;
        /* fall through */
      case COMMENT:
        if (state->flags & 0x1000) {
          if (have == 0) goto inf_leave;
          copy = 0;
          do {
            len = next[copy++];
          } while (len && copy < have);
          capture_bytes(next, copy);
          have -= copy;
          next += copy;
          if (len) goto inf_leave;
        }
        state->mode = HCRC;
        /* fall through */
      case HCRC:
        if (state->flags & 0x0200) {
          NEEDBITS(16);
          capture_hold(hold, 2);
          INITBITS();
        }
        state->mode = TYPE;
        break;
      case DICTID:
        NEED32BITS();
        INITBITS();
        state->mode = DICT;
        /* fall through */
      case DICT:
        if (state->havedict == 0) {
          ret = ZC_NEED_DICT;
          goto inf_leave;
        }
        state->mode = TYPE;
        /* fall through */
      case TYPE:
      case TYPEDO:
        if (state->last) {
          BYTEBITS();
          state->mode = CHECK;
          break;
        }
        NEEDBITS(3);
        // Block start: what a checkpoint needs to read this block's header again.
        strm->hdr_count = 0;
        strm->hdr_count_prev = 0;
        strm->blk_bits = bits;
        strm->blk_hold = hold;
        block_start = next;
        state->last = BITS(1);
        DROPBITS(1);
        switch (BITS(2)) {
          case 0:
            state->mode = STORED;
            break;
          case 1:
            state->lcode = &kFixedLengths;
            state->dcode = &kFixedDistances;
            state->mode = LEN;
            break;
          case 2:
            state->mode = TABLE;
            break;
          default:
            strm->msg = "invalid block type";
            state->mode = BAD;
        }
        DROPBITS(2);
        break;
      case STORED:
        BYTEBITS();
        NEED32BITS();
        if ((hold & 0xFFFF) != ((hold >> 16) ^ 0xFFFF)) {
          strm->msg = "invalid stored block lengths";
          state->mode = BAD;
          break;
        }
        state->length = hold & 0xFFFF;
        INITBITS();
        state->mode = COPY;
        /* fall through */
      case COPY:
        copy = state->length;
        // A run needs a block after this one; a last block is copied below.
        if (copy != 0 && copy <= have && copy <= left && bits == 0 && hold == 0 && state->last == 0) {
          stored_regs run = {next, have, put, left, copy, state->last, 0, nullptr};
          copy_stored_run(&run);
          next = run.next;
          have = run.have;
          put = run.put;
          left = run.left;
          if (run.header_end != nullptr) {
            // The last block begun in the run, as its header left the
            // registers and the record.
            strm->hdr_count = 0;
            strm->hdr_count_prev = 0;
            strm->blk_bits = 8;
            strm->blk_hold = run.header;
            block_start = run.header_end;
            state->last = run.last;
          }
          state->length = 0;
          state->mode = TYPE;
          break;
        }
        if (copy) {
          if (copy > have) copy = have;
          if (copy > left) copy = left;
          if (copy == 0) goto inf_leave;
          memcpy(put, next, copy);
          have -= copy;
          next += copy;
          left -= copy;
          put += copy;
          state->length -= copy;
          break;
        }
        state->mode = TYPE;
        break;
      case TABLE:
        NEEDBITS(14);
        state->nlen = BITS(5) + 257;
        DROPBITS(5);
        state->ndist = BITS(5) + 1;
        DROPBITS(5);
        state->ncode = BITS(4) + 4;
        DROPBITS(4);
        if (state->nlen > 286 || state->ndist > 30) {
          strm->msg = "too many length or distance symbols";
          state->mode = BAD;
          break;
        }
        state->have = 0;
        state->mode = LENLENS;
        /* fall through */
      case LENLENS:
        state->lens_clean = 0;
        while (state->have < state->ncode) {
          NEEDBITS(3);
          state->lens[kLenLenOrder[state->have++]] = (uint16_t)BITS(3);
          DROPBITS(3);
        }
        while (state->have < 19) state->lens[kLenLenOrder[state->have++]] = 0;
        state->lcode = &state->lencode;
        if (huff_build(&state->lencode, state->lens, 19, CODES)) {
          strm->msg = "invalid code lengths set";
          state->mode = BAD;
          break;
        }
        state->have = 0;
        state->mode = CODELENS;
        /* fall through */
      case CODELENS:
        state->lens_clean = 0;
        while (state->have < state->nlen + state->ndist) {
          int r;
          for (;;) {
            r = huff_peek(state->lcode, hold, bits, &sym, &len);
            if (r != 0) break;
            PULLBYTE();
          }
          if (r < 0) {
            strm->msg = "invalid code lengths set";
            state->mode = BAD;
            break;
          }
          if (sym < 16) {
            DROPBITS(len);
            state->lens[state->have++] = (uint16_t)sym;
          } else {
            uint32_t value;
            if (sym == 16) {
              NEEDBITS(len + 2);
              DROPBITS(len);
              if (state->have == 0) {
                strm->msg = "invalid bit length repeat";
                state->mode = BAD;
                break;
              }
              value = state->lens[state->have - 1];
              copy = 3 + BITS(2);
              DROPBITS(2);
            } else if (sym == 17) {
              NEEDBITS(len + 3);
              DROPBITS(len);
              value = 0;
              copy = 3 + BITS(3);
              DROPBITS(3);
            } else {
              NEEDBITS(len + 7);
              DROPBITS(len);
              value = 0;
              copy = 11 + BITS(7);
              DROPBITS(7);
            }
            if (state->have + copy > state->nlen + state->ndist) {
              strm->msg = "invalid bit length repeat";
              state->mode = BAD;
              break;
            }
            while (copy--) state->lens[state->have++] = (uint16_t)value;
          }
        }
        if (state->mode == BAD) break;
        state->lcode = &state->lencode;
        if (huff_build(&state->lencode, state->lens, state->nlen, LENS)) {
          strm->msg = "invalid literal/lengths set";
          state->mode = BAD;
          break;
        }
        state->dcode = &state->distcode;
        if (huff_build(&state->distcode, state->lens + state->nlen, state->ndist, DISTS)) {
          strm->msg = "invalid distances set";
          state->mode = BAD;
          break;
        }
        // The block's code tables are complete: keep the header's bytes.
        if (save_header_bytes(strm, block_start, call_start, next)) {
          strm->msg = "invalid code lengths set";
          state->mode = BAD;
          break;
        }
        strm->hdr_count_prev = 0;
        if (state->restore) {
          // The header was read again from a checkpoint: its bits are spent.
          hold = 0;
          bits = 0;
        }
        state->mode = LEN;
        /* fall through */
      case LEN: {
        // The fast loop puts input bytes above the bits held with an or,
        // which is the state machine's sum only while no bit above them
        // is set; set bits there (a damaged checkpoint's) are left to the
        // state machine, whose pulls carry them into the bits it decodes.
        // It also needs both codes' tables.
        if (have >= kFastInput && left >= kFastOutput && (bits >= 32 || (hold >> bits) == 0) &&
            state->lcode != nullptr && state->dcode != nullptr) {
          fast_regs fr = {next, have, put, left, hold, bits};
          inflate_fast(strm, state, &fr, out, total_entry);
          next = fr.next;
          have = fr.have;
          put = fr.put;
          left = fr.left;
          hold = fr.hold;
          bits = fr.bits;
          if (state->mode != LEN) break;
        }
        int r;
        for (;;) {
          r = huff_peek(state->lcode, hold, bits, &sym, &len);
          if (r != 0) break;
          PULLBYTE();
        }
        if (r < 0 || sym > 285) {
          strm->msg = "invalid literal/length code";
          state->mode = BAD;
          break;
        }
        DROPBITS(len);
        if (sym < 256) {
          state->length = sym;
          state->mode = LIT;
          break;
        }
        if (sym == 256) {
          state->mode = TYPE;
          break;
        }
        state->length = kLengthBase[sym - 257];
        state->extra = kLengthExtra[sym - 257];
        state->mode = LENEXT;
      }
        /* fall through */
      case LENEXT:
        if (state->extra) {
          NEEDBITS(state->extra);
          state->length += BITS(state->extra);
          DROPBITS(state->extra);
        }
        state->mode = DIST;
        /* fall through */
      case DIST: {
        int r;
        for (;;) {
          r = huff_peek(state->dcode, hold, bits, &sym, &len);
          if (r != 0) break;
          PULLBYTE();
        }
        if (r < 0 || sym > 29) {
          strm->msg = "invalid distance code";
          state->mode = BAD;
          break;
        }
        DROPBITS(len);
        state->offset = kDistBase[sym];
        state->extra = kDistExtra[sym];
        state->mode = DISTEXT;
      }
        /* fall through */
      case DISTEXT:
        if (state->extra) {
          NEEDBITS(state->extra);
          state->offset += BITS(state->extra);
          DROPBITS(state->extra);
        }
        if (state->dist_check && state->offset > state->whave + out - left) {
          strm->msg = "invalid distance too far back";
          state->mode = BAD;
          break;
        }
        state->mode = MATCH;
        /* fall through */
      case MATCH: {
        // Registers restored from a damaged checkpoint may describe no copy.
        if (state->length == 0) {
          state->mode = LEN;
          break;
        }
        if (state->offset == 0) {
          strm->msg = "invalid distance too far back";
          state->mode = BAD;
          break;
        }
        if (left == 0) goto inf_leave;
        uint32_t produced = out - left;
        int64_t position = (int64_t)total_entry + produced - state->offset;
        int64_t limit = strm->history_limit;
        const uint8_t *from;
        uint32_t record = 0;  // bytes of this copy also appended at the output-copy pointer
        if (position < limit) {
          // The source lies before the history limit: the whole part before
          // it comes from the external history, or is recorded for it.
          int64_t before = limit - position;
          copy = state->length;
          if ((int64_t)copy > before) copy = (uint32_t)before;
          if (copy > left) copy = left;
          if (!state->dist_check) {
            if (strm->ext_history == nullptr || copy > state->hist_left) {
              strm->msg = "invalid distance too far back";
              state->mode = BAD;
              break;
            }
            from = strm->ext_history;
            strm->ext_history += copy;
            state->hist_left -= copy;
          } else if (state->offset > produced) {
            uint32_t back = state->offset - produced;
            note_window_reach(state, back, total_entry);
            if (state->window == nullptr || back > state->wsize) {
              strm->msg = "invalid distance too far back";
              state->mode = BAD;
              break;
            }
            if (back > state->write) {
              back -= state->write;
              from = state->window + (state->wsize - back);
            } else {
              from = state->window + (state->write - back);
            }
            if (copy > back) copy = back;
          } else {
            from = put - state->offset;
          }
          if (strm->out_copy != nullptr) {
            if (copy > state->copy_left) {
              strm->msg = "invalid distance too far back";
              state->mode = BAD;
              break;
            }
            // Recorded once copied (below): a source that overlaps the
            // match itself holds its bytes only then.
            record = copy;
          }
        } else if (state->offset > produced) {
          uint32_t back = state->offset - produced;
          note_window_reach(state, back, total_entry);
          if (state->window == nullptr || back > state->wsize) {
            strm->msg = "invalid distance too far back";
            state->mode = BAD;
            break;
          }
          if (back > state->write) {
            back -= state->write;
            from = state->window + (state->wsize - back);
          } else {
            from = state->window + (state->write - back);
          }
          copy = back;
          if (copy > state->length) copy = state->length;
        } else {
          from = put - state->offset;
          copy = state->length;
        }
        if (copy > left) copy = left;
        left -= copy;
        state->length -= copy;
        do {
          *put++ = *from++;
        } while (--copy);
        if (record != 0) {
          memcpy(strm->out_copy, put - record, record);
          strm->out_copy += record;
          state->copy_left -= record;
        }
        if (state->length == 0) state->mode = LEN;
        break;
      }
      case LIT:
        if (left == 0) goto inf_leave;
        *put++ = (uint8_t)state->length;
        left--;
        state->mode = LEN;
        break;
      case CHECK:
        if (state->wrap) {
          // The check word is read and not compared.
          NEED32BITS();
          out -= left;
          strm->total_out += out;
          state->total += out;
          out = left;
          INITBITS();
        }
        state->mode = LENGTH;
        /* fall through */
      case LENGTH:
        if (state->wrap && state->flags) {
          NEED32BITS();
          if (state->wrap != 2 && hold != state->total) {
            strm->msg = "incorrect length check";
            state->mode = BAD;
            break;
          }
          INITBITS();
        }
        state->mode = DONE;
        /* fall through */
      case DONE:
        ret = ZC_STREAM_END;
        goto inf_leave;
      case BAD:
        ret = ZC_DATA_ERROR;
        goto inf_leave;
      case MEM:
        return ZC_MEM_ERROR;
      default:
        return ZC_STREAM_ERROR;
    }
  }

inf_leave:
  // A call that ends inside a dynamic header keeps what it read of it.
  if (have == 0 && (state->mode == TABLE || state->mode == LENLENS || state->mode == CODELENS)) {
    if (save_header_bytes(strm, block_start, call_start, next) == 0) {
      strm->hdr_count_prev = strm->hdr_count;
    } else {
      strm->msg = "invalid code lengths set";
      state->mode = BAD;
      ret = ZC_DATA_ERROR;
    }
  }
  strm->next_out = put;
  strm->avail_out = left;
  strm->next_in = next;
  strm->avail_in = have;
  state->hold = hold;
  state->bits = bits;
  if (state->wsize || (state->mode < CHECK && out != strm->avail_out)) {
    if (update_window(strm, state, out)) {
      state->mode = MEM;
      return ZC_MEM_ERROR;
    }
  }
  uint32_t consumed = in - strm->avail_in;
  out -= strm->avail_out;
  strm->total_in += consumed;
  strm->total_out += out;
  state->total += out;
  strm->data_type = (int32_t)(state->bits + (state->last ? 64 : 0) + (state->mode == TYPE ? 128 : 0));
  if (((consumed == 0 && out == 0) || flush == ZC_FINISH) && ret == ZC_OK) ret = ZC_BUF_ERROR;
  return ret;
}

}  // namespace kvz
