// Test-side writer of section bodies: varints, stored and LZMA-coded
// streams (LZMA through the SDK encoder, with the 13-byte header written
// here), and the body head (coding byte and six lengths).
#ifndef UA_ENGINE_TESTS_SECTION_WRITER_H
#define UA_ENGINE_TESTS_SECTION_WRITER_H

#include <stddef.h>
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

// 13-byte header of an empty LZMA stream (unpacked size 0) and no coded
// bytes: the reader takes a size of 0 as an empty stream and decodes
// nothing.
Bytes lzma_empty(const LzmaOptions& options = LzmaOptions());

// Whether LZMA with `options` codes the first `sample` bytes of `data`
// (all of it when it is no longer) in fewer bytes than they hold.
bool lzma_shortens(const Bytes& data, const LzmaOptions& options, size_t sample = 32u << 10);

// The shortest LZMA coding of `data` found from `start`: the literal
// context and position bits and the position bits of matches (lc + lp at
// most `most_context`, which bounds the decoder's probability buffer) and
// the encoder's longest match are changed one at a time while that
// shortens the stream (tried on the first `sample` bytes of a longer
// stream). The dictionary stays `start`'s. Answers the options found.
LzmaOptions lzma_search(const Bytes& data, const LzmaOptions& start, int most_context = 4,
                        size_t sample = 32u << 10);

// How a body's streams are shortened beyond their options.
struct BodyChoices {
  // Empty LZMA streams as `lzma_empty`.
  bool bare_empty = false;
  // Streams (bit i: stream i) the reader never opens when they are empty:
  // written with length 0.
  uint32_t unread_when_empty = 0;
  // Every non-empty LZMA stream also coded with `lzma_search` from the
  // shorter of its choices, and the shortest kept.
  bool search = false;
};

// Coding byte, six lengths and the coded streams. Each LZMA stream names its
// own properties in its header: `per_stream`, when given, holds the options
// of each of the six streams in place of `options`, and `or_else`, when
// given, a second choice for each: a stream is coded both ways (where the
// two differ) and the shorter kept.
Bytes section_body(uint32_t coding, const std::vector<Bytes>& streams, const LzmaOptions& options = LzmaOptions(),
                   const LzmaOptions* per_stream = nullptr, const LzmaOptions* or_else = nullptr,
                   const BodyChoices& choices = BodyChoices());

}  // namespace kvgen

#endif
