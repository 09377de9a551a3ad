// Section-body streams: the per-stream windowed reader `stream_reader`
// (stored, LZMA and zlib-block codings), the whole-stream view
// `stream_buffer`, and the primitive reads every consumer uses. Every read
// is bounded by the stream's length: a read past it, or a malformed header,
// stores KV_ERR_CORRUPT in the core status, which then sticks.
#ifndef UA_ENGINE_STREAM_READER_H
#define UA_ENGINE_STREAM_READER_H

#include <stdint.h>

#include "engine/core_state.h"
#include "engine/engine_lib.h"
#include "engine/varint.h"

#define STREAM_WINDOW_SIZE 8192u
#define STREAM_LZMA_INPUT_SIZE 8192u
#define STREAM_LZMA_HEADER_SIZE 13u
#define STREAM_ZBLOCK_WINDOW_SIZE 4096u
#define STREAM_ZBLOCK_INPUT_SIZE 4608u

#define STREAM_KIND_STORED 0u
#define STREAM_KIND_LZMA 1u
#define STREAM_KIND_ZBLOCK 2u

struct stream_reader;
typedef uint32_t (*stream_refill_fn)(stream_reader* reader);
typedef uint32_t (*stream_open_fn)(stream_reader* reader, int allocate);

struct stream_buffer {
  const uint8_t* data;
  uint32_t size;
  uint32_t position;
};

struct stream_reader {
  uint32_t kind;
  uint32_t compressed_left;   // LZMA input still to feed
  uint32_t next_offset;       // delta offset of the next compressed read
  uint32_t total;             // bytes the stream delivers
  uint8_t* cursor;
  uint32_t window_position;   // stream position of window_start
  uint8_t* window_start;
  uint8_t* window_end;
  uint8_t* input;             // LZMA input buffer
  uint8_t* state;             // LZMA probabilities, or the zlib-block input buffer
  uint32_t compressed_length; // LZMA data after the 13-byte header
  uint32_t first_offset;      // delta offset of the stream's first byte
  uint32_t length;            // stream length in the delta
  uint32_t* block_table;      // zlib blocks: B + 1 delta offsets
  stream_refill_fn refill;
  stream_open_fn open;
  uint32_t window_size;
  uint32_t whole;             // decoded whole into RAM: one window spans the stream
  // LZMA adapter state.
  uint8_t* dictionary;
  uint32_t dictionary_size;
  uint32_t input_position;
  uint32_t input_length;
  uint32_t decoded;           // bytes the decoder has produced since its start
  uint32_t properties;        // lc, lp, pb packed as the header byte
  uint32_t probability_size;
  void* user;                 // free for a plugged-in reader (zlib blocks)
  alignas(void*) uint8_t decoder[192];
};

// zlib-block readers (zblock_stream.cpp): the open and refill operations of
// streams 0 and 1 under coding 0xFF, inflating with the engine's codec.
extern "C" uint32_t zblock_open(stream_reader* reader, int allocate);
extern "C" uint32_t zblock_refill(stream_reader* reader);

// Set-up and opening. `coding` is the section's coding byte, `index` the
// stream's number within the section.
void stream_reader_setup(stream_reader* reader, uint32_t coding, uint32_t index, uint32_t delta_offset, uint32_t length);
uint32_t stream_open_reader(stream_reader* reader, uint32_t coding, stream_buffer** slot);
uint32_t stream_open(uint32_t index);
stream_buffer* stream_load(uint32_t index);
stream_buffer* stream_load_reader(stream_reader* reader, stream_buffer** slot);
uint32_t decompressZ(stream_reader* reader, stream_buffer* buffer);
uint32_t initLzma(stream_reader* reader, int whole, void** mark_out);
uint32_t raw_open(stream_reader* reader, int allocate);
uint32_t raw_refill(stream_reader* reader);
uint32_t lzma_refill(stream_reader* reader);
uint32_t lzma_read_input(stream_reader* reader, uint8_t** buffer, uint32_t* size);

// Reads a range of the stream's coded bytes (offset from the stream start)
// with the core's delta read, refusing anything past the stream's length.
uint32_t stream_read_coded(stream_reader* reader, uint32_t offset, uint8_t* destination, uint32_t size);

// Reads through the window.
uint32_t stream_read(stream_reader* reader, uint8_t* destination, uint32_t n);
uint32_t stream_read_u8(stream_reader* reader);
uint32_t stream_read_u16(stream_reader* reader);
uint32_t stream_read_u32(stream_reader* reader);
uint32_t stream_read_varint(stream_reader* reader);
int32_t stream_read_signed(stream_reader* reader);
uint32_t stream_position(const stream_reader* reader);
uint32_t stream_seek(stream_reader* reader, uint32_t position);
// Adds (or subtracts) the next n bytes of the stream into destination,
// across windows; stream_add_into and stream_subtract_into take bytes
// inside the window in place, without the call.
uint32_t stream_combine_across(stream_reader* reader, uint8_t* destination, uint32_t n, bool add);
inline uint32_t stream_combine_into(stream_reader* reader, uint8_t* destination, uint32_t n, bool add) {
  if (!vcmG.status && n <= static_cast<uint32_t>(reader->window_end - reader->cursor)) {
    if (add)
      kv_add_bytes(destination, reader->cursor, n);
    else
      kv_subtract_bytes(destination, reader->cursor, n);
    reader->cursor += n;
    return 0;
  }
  return stream_combine_across(reader, destination, n, add);
}
inline uint32_t stream_add_into(stream_reader* reader, uint8_t* destination, uint32_t n) {
  return stream_combine_into(reader, destination, n, true);
}
inline uint32_t stream_subtract_into(stream_reader* reader, uint8_t* destination, uint32_t n) {
  return stream_combine_into(reader, destination, n, false);
}
uint32_t stream_skip(stream_reader* reader, uint32_t n);

// Reads on a whole stream in RAM.
// Takes the next n bytes of the buffer (false, and the engine status
// corrupt, when fewer are left).
bool buffer_take(stream_buffer* buffer, uint32_t n, const uint8_t** bytes);
uint32_t buffer_read_u8(stream_buffer* buffer);
uint32_t buffer_read_u16(stream_buffer* buffer);
uint32_t buffer_read_u32(stream_buffer* buffer);
// The next variable-length number, read a byte at a time within the bounds;
// buffer_read_varint reads a number in place, without the call, where the
// longest kind fits in what is left.
uint32_t buffer_read_varint_bytewise(stream_buffer* buffer);
inline uint32_t buffer_read_varint(stream_buffer* buffer) {
  if (!vcmG.status && buffer->position <= buffer->size && buffer->size - buffer->position >= KV_VARINT_MAX_BYTES) {
    uint32_t v;
    buffer->position = static_cast<uint32_t>(kv_varint_at(buffer->data + buffer->position, &v) - buffer->data);
    return v;
  }
  return buffer_read_varint_bytewise(buffer);
}
int32_t buffer_read_signed(stream_buffer* buffer);
uint32_t buffer_position(const stream_buffer* buffer);

// RAM a windowed LZMA reader takes for a header (probabilities, window,
// input, dictionary).
uint32_t lzma_probability_size(uint32_t properties);

#endif
