// The engine's inflate: a DEFLATE decoder that runs without checksums, leaves
// behind what a later run needs to resume in the middle of a stream, can take
// back-references from a caller-supplied history and keeps the header of a
// gzip member for the recompressor.
#ifndef ENGINE_CODEC_ZINFLATE_H
#define ENGINE_CODEC_ZINFLATE_H

#include <string.h>

#include "engine/codec/zc_stream.h"

namespace kvz {

// Decoder modes; checkpoint records carry these numbers.
enum inflate_mode {
  HEAD = 0, FLAGS, TIME, OS, EXLEN, EXTRA, NAME, COMMENT, HCRC, DICTID, DICT,
  TYPE, TYPEDO, STORED, COPY, TABLE, LENLENS, CODELENS, LEN, LENEXT, DIST,
  DISTEXT, MATCH, LIT, CHECK, LENGTH, DONE, BAD, MEM, SYNC
};

#define KVZ_FAST_BITS 10

// A canonical Huffman code: a direct table for codes up to KVZ_FAST_BITS
// and the counts and sorted symbols for longer ones. A direct entry holds
// the code length in bits 0-3, the count of extra bits that follow the code
// in bits 4-7, the symbol in bits 8-16 and, for a length or distance code,
// the base value its extra bits are added to in bits 17-31; 0 means the
// index starts a longer code, or a symbol the decoder refuses (literal/length
// 286 and 287, distance 30 and 31), which the canonical search decodes.
struct huff_table {
  uint16_t count[16];
  uint16_t symbol[320];
  uint16_t empty;                      // no symbol has a length
  // The direct table's index mask: 2^min(longest code, KVZ_FAST_BITS) - 1;
  // only that many entries are filled.
  uint16_t mask;
  uint32_t fast[1 << KVZ_FAST_BITS];
};

struct inflate_state {
  uint32_t mode;
  uint32_t last;
  uint32_t wrap;       // bit 0 zlib, bit 1 gzip
  uint32_t havedict;
  uint32_t flags;      // gzip header flags, 0 for zlib
  uint32_t check;      // never computed; kept for the record
  uint32_t total;
  uint32_t wbits;
  uint32_t wsize;
  uint32_t whave;
  uint32_t write;
  uint8_t *window;
  uint32_t hold;
  uint32_t bits;
  uint32_t length;
  uint32_t offset;
  uint32_t extra;
  uint32_t ncode;
  uint32_t nlen;
  uint32_t ndist;
  uint32_t have;
  // Engine additions.
  uint32_t dist_check;   // refuse distances before the available history
  uint32_t restore;      // a saved dynamic header is being read again
  uint8_t last_in[4];    // last four input bytes of the latest call
  uint32_t hist_left;    // bytes left at the external history pointer
  uint32_t copy_left;    // room left at the output-copy pointer
  // How far before the first byte this stream put out the back-references
  // read the window (0: not before it).
  uint32_t window_reach;
  // The codes in use: the tables below, or the fixed codes, built at
  // compile time; null before a block header gave one, which decodes as a
  // code without symbols (every code invalid once 15 bits are there).
  const huff_table *lcode;
  const huff_table *dcode;
  // An init clears everything above as a block (clear_registers in
  // zinflate.cpp; a field that must outlive an init goes below). The code
  // lengths below are cleared only when a dynamic header has written them
  // since the last clearing (lens_clean is not kLensClean): a stream's
  // results never depend on an earlier stream's. The tables are not
  // cleared: a code points at one only once this stream's header has built
  // it, so no stream reads another's.
  uint32_t lens_clean;
  uint16_t lens[320];
  huff_table lencode;
  huff_table distcode;
};

// Zeroes `n` bytes at `p`, `n` a constant, as pieces of at most 64 bytes:
// compilers store those with a few wide moves, where a larger block takes a
// string instruction or a call whose start-up costs more than the stores.
inline void zero_bytes(void *p, size_t n) {
  uint8_t *b = (uint8_t *)p;
  for (; n > 64; n -= 64, b += 64) memset(b, 0, 64);
  memset(b, 0, n);
}

int inflateInit2_(zc_stream *strm, int window_bits, const char *version, int stream_size);
int inflateReset(zc_stream *strm);
// What inflateInit2_(strm, raw ? -15 : 15, ...) followed by zc_open's
// setting of the distance check leaves, over `state`, without the checks of
// the arguments: the codec's own streams pass nothing those checks refuse.
void inflate_open(zc_stream *strm, inflate_state *state, int raw);
int inflate(zc_stream *strm, int flush);
int inflateEnd(zc_stream *strm);

}  // namespace kvz

#endif
