// Test-side writer of section bodies: varints, stored and LZMA-coded
// streams (LZMA through the SDK encoder, with the 13-byte header written
// here), and the body head (coding byte and six lengths).
#ifndef UA_ENGINE_TESTS_SECTION_WRITER_H
#define UA_ENGINE_TESTS_SECTION_WRITER_H

#include <stdint.h>

#include <vector>

namespace kvgen {

using Bytes = std::vector<uint8_t>;

void put_u8(Bytes& out, uint32_t v);
void put_u16(Bytes& out, uint32_t v);
void put_u32(Bytes& out, uint32_t v);
void put_varint(Bytes& out, uint32_t v);
void put_signed(Bytes& out, int32_t v);
void put_bytes(Bytes& out, const Bytes& bytes);

struct LzmaOptions {
  int lc = 3, lp = 0, pb = 2;
  uint32_t dictionary = 1u << 16;
  // The encoder's longest match it looks for (5 to 273; -1: its default,
  // 32): longer finds long repeats (such as stretches of add bytes that
  // repeat a pattern) in fewer steps. The decoder is the same either way.
  int nice_length = -1;
};

// 13-byte header {properties, dictionary, size low, size high} then data.
Bytes lzma_encode(const Bytes& data, const LzmaOptions& options = LzmaOptions());

// A stream as it stands in a body with the given coding byte.
// Coding 0xFF codes streams 0 and 1 as zlib blocks, the others as LZMA.
Bytes zlib_blocks(const Bytes& data);
Bytes code_stream(uint32_t coding, uint32_t index, const Bytes& data, const LzmaOptions& options = LzmaOptions());

// Coding byte, six lengths and the coded streams. Each LZMA stream names its
// own properties in its header: `per_stream`, when given, holds the options
// of each of the six streams in place of `options`, and `or_else`, when
// given, a second choice for each: a stream is coded both ways (where the
// two differ) and the shorter kept.
Bytes section_body(uint32_t coding, const std::vector<Bytes>& streams, const LzmaOptions& options = LzmaOptions(),
                   const LzmaOptions* per_stream = nullptr, const LzmaOptions* or_else = nullptr);

}  // namespace kvgen

#endif
