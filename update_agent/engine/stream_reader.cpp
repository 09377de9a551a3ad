#include "engine/stream_reader.h"

#include "LzmaDec.h"
#include "engine/core_state.h"
#include "engine/core_status.h"
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/mal.h"
#include "engine/varint.h"
#include "ua_assert.h"

static_assert(sizeof(CLzmaDec) <= sizeof(static_cast<stream_reader*>(nullptr)->decoder), "decoder storage too small");

namespace {

CLzmaDec* decoder_of(stream_reader* r) { return reinterpret_cast<CLzmaDec*>(r->decoder); }

uint32_t window_length(const stream_reader* r) { return static_cast<uint32_t>(r->window_end - r->window_start); }

// Reads delta bytes for a stream: sticky status first, then the core's
// delta read, whose failure is stored.
uint32_t fetch(uint8_t* destination, uint32_t offset, uint32_t size) {
  if (vcmG.status) return vcmG.status;
  if (!vcmG.read_delta) return KV_ERR_NO_DELTA_READ;
  uint32_t status = vcmG.read_delta(destination, offset, size);
  if (status) return core_status_keep_first(status);
  return 0;
}

void trace_read(uint32_t offset, const uint8_t* data, uint32_t size) {
  if (vcmG.flags & KV_FLAG_TRACE_DELTA)
    kv_trace("Kolvane: Read from delta. offset 0x%08x size 0x%08x sig 0x%08x\n", offset, size, kv_crc32(data, size, 0));
}

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

uint32_t lzma_probability_size(uint32_t properties) {
  uint32_t lc = properties % 9, lp = (properties / 9) % 5;
  return 3792u + (1536u << (lc + lp));
}

void stream_reader_setup(stream_reader* r, uint32_t coding, uint32_t index, uint32_t delta_offset, uint32_t length) {
  kv_memset(r, 0, sizeof(*r));
  r->first_offset = delta_offset;
  r->next_offset = 0;
  r->length = length;
  r->compressed_left = length >= STREAM_LZMA_HEADER_SIZE ? length - STREAM_LZMA_HEADER_SIZE : 0;
  r->compressed_length = r->compressed_left;
  if (coding == 0) {
    r->kind = STREAM_KIND_STORED;
    r->total = length;
    r->refill = raw_refill;
    r->open = raw_open;
    r->window_size = STREAM_WINDOW_SIZE;
  } else if (coding == 0xFF && index < 2) {
    r->kind = STREAM_KIND_ZBLOCK;
    r->refill = zblock_refill;
    r->open = zblock_open;
    r->window_size = STREAM_ZBLOCK_WINDOW_SIZE;
  } else {
    r->kind = STREAM_KIND_LZMA;
    r->refill = lzma_refill;
    r->open = nullptr;
    r->window_size = STREAM_WINDOW_SIZE;
  }
}

uint32_t stream_read_coded(stream_reader* r, uint32_t offset, uint8_t* destination, uint32_t size) {
  if (static_cast<uint64_t>(offset) + size > r->length) return core_status_keep_first(KV_ERR_CORRUPT);
  return fetch(destination, r->first_offset + offset, size);
}

// ---- stored streams --------------------------------------------------------

uint32_t raw_open(stream_reader* r, int allocate) {
  r->next_offset = r->first_offset;
  if (allocate && !r->window_start) {
    r->window_start = static_cast<uint8_t*>(mal_allocate(STREAM_WINDOW_SIZE));
    if (!r->window_start) return core_status_keep_first(KV_ERR_NO_RAM);
  }
  r->window_position = 0;
  r->cursor = r->window_end = r->window_start;
  return r->refill(r);
}

uint32_t raw_refill(stream_reader* r) {
  uint32_t n = r->window_position < r->total ? min_u32(STREAM_WINDOW_SIZE, r->total - r->window_position) : 0;
  r->cursor = r->window_start;
  r->window_end = r->window_start + n;
  if (n == 0) return vcmG.status;
  uint32_t status = fetch(r->window_start, r->first_offset + r->window_position, n);
  if (status) r->window_end = r->window_start;
  return status;
}

// ---- LZMA streams ----------------------------------------------------------

uint32_t lzma_read_input(stream_reader* r, uint8_t** buffer, uint32_t* size) {
  *buffer = r->input;
  *size = 0;
  if (vcmG.status) return vcmG.status;
  uint32_t n = min_u32(r->compressed_left, STREAM_LZMA_INPUT_SIZE);
  if (n == 0) return 0;
  uint32_t status = fetch(r->input, r->next_offset, n);
  if (status) return status;
  trace_read(r->next_offset, r->input, n);
  r->next_offset += STREAM_LZMA_INPUT_SIZE;
  r->compressed_left -= n;
  *size = n;
  return 0;
}

// Decodes n bytes through the decoder's dictionary; copies them to
// destination when it is given (windowed) or leaves them in the
// dictionary, which is the output buffer (whole).
static uint32_t lzma_decode(stream_reader* r, uint8_t* destination, uint32_t n) {
  CLzmaDec* d = decoder_of(r);
  while (n > 0) {
    if (vcmG.status) return vcmG.status;
    if (d->dicPos == d->dicBufSize) d->dicPos = 0;
    SizeT limit = d->dicPos + min_u32(n, static_cast<uint32_t>(d->dicBufSize - d->dicPos));
    if (r->input_position == r->input_length) {
      uint8_t* buffer = nullptr;
      uint32_t got = 0;
      uint32_t status = lzma_read_input(r, &buffer, &got);
      if (status) return status;
      r->input_position = 0;
      r->input_length = got;
    }
    SizeT in_len = r->input_length - r->input_position;
    SizeT before = d->dicPos;
    ELzmaStatus st;
    SRes res = LzmaDec_DecodeToDic(d, limit, r->input + r->input_position, &in_len, LZMA_FINISH_ANY, &st);
    r->input_position += static_cast<uint32_t>(in_len);
    uint32_t produced = static_cast<uint32_t>(d->dicPos - before);
    if (destination && produced) {
      kv_memcpy(destination, d->dic + before, produced);
      destination += produced;
    }
    n -= produced;
    r->decoded += produced;
    if (res != SZ_OK) return core_status_keep_first(KV_ERR_LZMA_DATA);
    if (n > 0 && produced == 0) {
      bool input_left = r->input_position < r->input_length || r->compressed_left > 0;
      if (st == LZMA_STATUS_FINISHED_WITH_MARK || (in_len == 0 && !input_left) ||
          (in_len == 0 && r->input_position < r->input_length))
        return core_status_keep_first(KV_ERR_LZMA_DATA);
    }
  }
  return 0;
}

uint32_t initLzma(stream_reader* r, int whole, void** mark_out) {
  if (!vcmG.read_delta) return KV_ERR_NO_DELTA_READ;
  r->refill = lzma_refill;
  r->next_offset = r->first_offset;
  if (r->length < STREAM_LZMA_HEADER_SIZE) return core_status_keep_first(KV_ERR_CORRUPT);
  uint8_t header[STREAM_LZMA_HEADER_SIZE];
  uint32_t status = fetch(header, r->next_offset, STREAM_LZMA_HEADER_SIZE);
  if (status) return status;
  trace_read(r->next_offset, header, STREAM_LZMA_HEADER_SIZE);
  r->next_offset += STREAM_LZMA_HEADER_SIZE;
  uint32_t props = header[0];
  uint32_t dictionary = kv_load_u32_le(header + 1);
  uint32_t low = kv_load_u32_le(header + 5), high = kv_load_u32_le(header + 9);
  if (props > 224 || high != 0 || low == 0xFFFFFFFFu) return core_status_keep_first(KV_ERR_CORRUPT);
  r->compressed_left = r->compressed_length;
  r->input_position = r->input_length = 0;
  r->decoded = 0;
  if (static_cast<int32_t>(low) <= 0) {
    // Empty stream.
    r->total = 0;
    r->window_start = r->window_end = r->cursor = nullptr;
    r->window_position = 0;
    r->whole = whole ? 1u : 0u;
    return 1;
  }
  r->total = low;
  uint32_t lc = props % 9, lp = (props / 9) % 5, pb = props / 45;
  r->properties = props;
  r->probability_size = lzma_probability_size(props);
  bool restart = !whole && !mark_out;
  if (whole) {
    r->window_start = static_cast<uint8_t*>(mal_allocate(r->total));
    if (r->window_start && mark_out) *mark_out = mal_allocate(0);
    r->state = r->window_start ? static_cast<uint8_t*>(mal_allocate(r->probability_size)) : nullptr;
    r->input = r->state ? static_cast<uint8_t*>(mal_allocate(STREAM_LZMA_INPUT_SIZE)) : nullptr;
    r->dictionary = r->window_start;
    r->dictionary_size = r->total;
    r->whole = 1;
  } else if (!restart) {
    r->state = static_cast<uint8_t*>(mal_allocate(r->probability_size));
    r->window_start = r->state ? static_cast<uint8_t*>(mal_allocate(STREAM_WINDOW_SIZE)) : nullptr;
    r->input = r->window_start ? static_cast<uint8_t*>(mal_allocate(STREAM_LZMA_INPUT_SIZE)) : nullptr;
    r->dictionary_size = min_u32(dictionary, r->total);
    if (r->dictionary_size == 0) r->dictionary_size = 1;
    r->dictionary = r->input ? static_cast<uint8_t*>(mal_allocate(r->dictionary_size)) : nullptr;
    r->whole = 0;
  }
  if (!r->window_start || !r->state || !r->input || !r->dictionary) {
    kv_trace("Kolvane: Not enough RAM for initLzma\n");
    core_status_set(KV_ERR_NO_RAM);
    return KV_ERR_NO_RAM;
  }
  r->cursor = r->window_start;
  r->window_end = r->window_start;
  r->window_position = 0;
  CLzmaDec* d = decoder_of(r);
  kv_memset(d, 0, sizeof(*d));
  d->prop.lc = lc;
  d->prop.lp = lp;
  d->prop.pb = pb;
  // The decoder accepts match distances up to its dictionary size; the
  // dictionary buffer may be smaller than the header's figure, so the
  // decoder is told the buffer's size and refuses distances beyond it.
  d->prop.dicSize = r->dictionary_size;
  d->probs = reinterpret_cast<CLzmaProb*>(r->state);
  // The decoder's probability count: 1846 + 768 << (lc + lp).
  d->numProbs = 1846u + (768u << (lc + lp));
  d->dic = r->dictionary;
  d->dicBufSize = r->dictionary_size;
  LzmaDec_Init(d);
  if (whole) return 0;
  return lzma_refill(r);
}

// The decoder's dictionary is a ring of its last dicBufSize output bytes,
// the next one to be written at dicPos: the stream bytes from `position`
// up to what it has decoded are still there when they are no more than
// that many.
static bool lzma_holds(const stream_reader* r, uint32_t position) {
  const CLzmaDec* d = reinterpret_cast<const CLzmaDec*>(r->decoder);
  return r->state && !r->whole && position <= r->decoded && r->decoded - position <= d->dicBufSize;
}

// Copies n decoded bytes from stream position `position` out of the
// dictionary ring (lzma_holds(position) must be true).
static void copy_from_dictionary(const stream_reader* r, uint8_t* destination, uint32_t position, uint32_t n) {
  UA_ASSERT(lzma_holds(r, position) && n <= r->decoded - position);
  const CLzmaDec* d = reinterpret_cast<const CLzmaDec*>(r->decoder);
  const uint32_t size = static_cast<uint32_t>(d->dicBufSize);
  const uint32_t back = r->decoded - position;
  const uint32_t at = static_cast<uint32_t>(d->dicPos) >= back ? static_cast<uint32_t>(d->dicPos) - back
                                                              : static_cast<uint32_t>(d->dicPos) + size - back;
  const uint32_t first = min_u32(n, size - at);
  kv_memcpy(destination, d->dic + at, first);
  if (n > first) kv_memcpy(destination + first, d->dic, n - first);
}

uint32_t lzma_refill(stream_reader* r) {
  r->cursor = r->window_start;
  r->window_end = r->window_start;
  if (vcmG.status) return vcmG.status;
  if (r->whole) return 0;
  if (r->window_position >= r->total) return 0;
  uint32_t n = min_u32(STREAM_WINDOW_SIZE, r->total - r->window_position);
  // After a seek backwards the window's start, and maybe all of it, is
  // taken from the dictionary; the decoder goes on where it stopped.
  uint32_t kept = 0;
  if (r->decoded != r->window_position) {
    if (!lzma_holds(r, r->window_position)) return core_status_keep_first(KV_ERR_CORRUPT);
    kept = min_u32(n, r->decoded - r->window_position);
    copy_from_dictionary(r, r->window_start, r->window_position, kept);
  }
  uint32_t status = lzma_decode(r, r->window_start + kept, n - kept);
  if (status) return status;
  r->window_end = r->window_start + n;
  return 0;
}

// ---- opening and whole loads -------------------------------------------

uint32_t decompressZ(stream_reader* r, stream_buffer* buffer) {
  buffer->data = nullptr;
  buffer->size = 0;
  buffer->position = 0;
  if (r->kind == STREAM_KIND_STORED) {
    uint8_t* data = static_cast<uint8_t*>(mal_allocate(r->length));
    if (!data && r->length) {
      kv_trace("Kolvane: Not enough RAM for decompressZ\n");
      return core_status_keep_first(KV_ERR_NO_RAM);
    }
    for (uint32_t done = 0; done < r->length;) {
      uint32_t n = min_u32(STREAM_WINDOW_SIZE, r->length - done);
      uint32_t status = fetch(data + done, r->first_offset + done, n);
      if (status) return status;
      done += n;
    }
    r->whole = 1;
    r->window_start = r->cursor = data;
    r->window_end = data + r->length;
    r->window_position = 0;
    buffer->data = data;
    buffer->size = r->length;
    return 0;
  }
  if (r->kind != STREAM_KIND_LZMA) return core_status_keep_first(KV_ERR_CORRUPT);
  if (r->state && r->whole) {
    buffer->data = r->window_start;
    buffer->size = r->total;
    return 0;
  }
  void* mark = nullptr;
  uint32_t status = initLzma(r, 1, &mark);
  if (status == 1) return 0;  // empty stream
  if (status) {
    if (status == KV_ERR_NO_RAM && !r->window_start) kv_trace("Kolvane: Not enough RAM for decompressZ\n");
    return status;
  }
  status = lzma_decode(r, nullptr, r->total);
  if (status) return status;
  // Probability and input buffers are no longer needed.
  mal_free_start(mark);
  r->state = nullptr;
  r->input = nullptr;
  r->state = r->window_start;  // marks the reader as holding its decoded data
  r->window_end = r->window_start + r->total;
  r->cursor = r->window_start;
  buffer->data = r->window_start;
  buffer->size = r->total;
  return 0;
}

stream_buffer* stream_load_reader(stream_reader* r, stream_buffer** slot) {
  if (slot && *slot) return *slot;
  stream_buffer* b = static_cast<stream_buffer*>(mal_allocate_record(sizeof(stream_buffer)));
  if (!b) return nullptr;
  if (decompressZ(r, b)) return nullptr;
  if (slot) *slot = b;
  return b;
}

uint32_t stream_open_reader(stream_reader* r, uint32_t coding, stream_buffer** slot) {
  if (vcmG.status) return vcmG.status;
  if (coding >= 0x80 && r->kind == STREAM_KIND_LZMA) {
    return stream_load_reader(r, slot) ? 0 : (vcmG.status ? vcmG.status : core_status_keep_first(KV_ERR_NO_RAM));
  }
  if (r->kind == STREAM_KIND_LZMA) {
    if (r->state) return 0;
    void* first_open = nullptr;
    uint32_t status = initLzma(r, 0, &first_open);
    return status == 1 ? 0 : status;
  }
  if (r->kind == STREAM_KIND_ZBLOCK && r->state) return 0;
  return r->open(r, 1);
}

uint32_t stream_open(uint32_t index) {
  return stream_open_reader(&vcmG.readers[index], vcmG.coding, &vcmG.loaded[index]);
}

stream_buffer* stream_load(uint32_t index) { return stream_load_reader(&vcmG.readers[index], &vcmG.loaded[index]); }

// ---- reads -----------------------------------------------------------------

uint32_t stream_position(const stream_reader* r) {
  return r->window_position + static_cast<uint32_t>(r->cursor - r->window_start);
}

// Moves to the next window when the current one is used up.
static uint32_t next_window(stream_reader* r) {
  if (r->whole) return core_status_keep_first(KV_ERR_CORRUPT);
  r->window_position += r->window_size;
  const uint32_t status = r->refill(r);
  // stream_read copies from inside the window without a bound of its own.
  UA_ASSERT(status || static_cast<uint64_t>(r->window_position) + (r->window_end - r->window_start) <= r->total);
  return status;
}

uint32_t stream_read(stream_reader* r, uint8_t* destination, uint32_t n) {
  if (vcmG.status) return vcmG.status;
  // Inside the window (which never reaches past the stream's end): no
  // bound to check, no window to move.
  if (n <= static_cast<uint32_t>(r->window_end - r->cursor)) {
    if (destination && n) kv_memcpy(destination, r->cursor, n);
    r->cursor += n;
    return 0;
  }
  if (static_cast<uint64_t>(stream_position(r)) + n > r->total) return core_status_keep_first(KV_ERR_CORRUPT);
  while (n > 0) {
    uint32_t avail = static_cast<uint32_t>(r->window_end - r->cursor);
    if (avail == 0) {
      uint32_t status = next_window(r);
      if (status) return status;
      avail = static_cast<uint32_t>(r->window_end - r->cursor);
      if (avail == 0) return core_status_keep_first(KV_ERR_CORRUPT);
    }
    uint32_t take = min_u32(avail, n);
    if (destination) {
      kv_memcpy(destination, r->cursor, take);
      destination += take;
    }
    r->cursor += take;
    n -= take;
  }
  return 0;
}

uint32_t stream_skip(stream_reader* r, uint32_t n) { return stream_read(r, nullptr, n); }

uint32_t stream_read_u8(stream_reader* r) {
  uint8_t b[1] = {0};
  return stream_read(r, b, 1) ? 0 : b[0];
}

uint32_t stream_read_u16(stream_reader* r) {
  uint8_t b[2] = {0, 0};
  return stream_read(r, b, 2) ? 0 : kv_load_u16_le(b);
}

uint32_t stream_read_u32(stream_reader* r) {
  uint8_t b[4] = {0, 0, 0, 0};
  return stream_read(r, b, 4) ? 0 : kv_load_u32_le(b);
}

namespace {
// The stream as a source of the delta's variable-length numbers.
struct stream_source {
  stream_reader* r;
  uint32_t u8() { return stream_read_u8(r); }
  uint32_t u16() { return stream_read_u16(r); }
  uint32_t u32() { return stream_read_u32(r); }
};
}  // namespace

uint32_t stream_read_varint(stream_reader* r) {
  // A whole number of the longest kind inside the window: read in place.
  if (!vcmG.status && static_cast<uint32_t>(r->window_end - r->cursor) >= KV_VARINT_MAX_BYTES) {
    uint32_t v;
    r->cursor = const_cast<uint8_t*>(kv_varint_at(r->cursor, &v));
    return v;
  }
  stream_source source{r};
  return kv_read_varint(source);
}

int32_t stream_read_signed(stream_reader* r) {
  const uint32_t v = stream_read_varint(r);
  const uint32_t escape = v == 0xFFFFFFFFu ? stream_read_u32(r) : 0;
  return kv_signed_of_varint(v, escape);
}

uint32_t stream_seek(stream_reader* r, uint32_t position) {
  if (vcmG.status) return vcmG.status;
  if (position > r->total) return core_status_keep_first(KV_ERR_CORRUPT);
  if (r->window_start && position >= r->window_position && position - r->window_position <= window_length(r)) {
    r->cursor = r->window_start + (position - r->window_position);
    return 0;
  }
  if (r->whole || r->total == 0) {
    // One window spans the whole stream (none for an empty one).
    if (position != 0 && !r->window_start) return core_status_keep_first(KV_ERR_CORRUPT);
    r->window_position = 0;
    r->cursor = r->window_start ? r->window_start + position : nullptr;
    return 0;
  }
  if (r->kind == STREAM_KIND_LZMA) {
    if (position == r->total) {
      // End of the stream: an empty window there; nothing is decoded.
      r->window_position = position;
      r->window_end = r->cursor = r->window_start;
      return 0;
    }
    uint32_t target = position - position % r->window_size;
    if (target < r->window_position || r->window_end == r->window_start) {
      if (lzma_holds(r, target)) {
        // Backwards within the dictionary: the window is copied from it.
        r->window_position = target;
        uint32_t status = lzma_refill(r);
        if (status) return status;
      } else {
        // Further back: restart the decoder on its buffers; it decodes
        // window 0.
        uint32_t status = initLzma(r, 0, nullptr);
        if (status) return status;
      }
    }
    while (r->window_position < target) {
      uint32_t status = next_window(r);
      if (status) return status;
    }
    r->cursor = r->window_start + (position - r->window_position);
    if (r->cursor > r->window_end) return core_status_keep_first(KV_ERR_CORRUPT);
    return 0;
  }
  r->window_position = position - position % r->window_size;
  uint32_t status = r->refill(r);
  if (status) return status;
  r->cursor = r->window_start + (position - r->window_position);
  if (r->cursor > r->window_end) return core_status_keep_first(KV_ERR_CORRUPT);
  return 0;
}

uint32_t stream_combine_across(stream_reader* r, uint8_t* destination, uint32_t n, bool add) {
  if (vcmG.status) return vcmG.status;
  if (static_cast<uint64_t>(stream_position(r)) + n > r->total) return core_status_keep_first(KV_ERR_CORRUPT);
  while (n > 0) {
    uint32_t avail = static_cast<uint32_t>(r->window_end - r->cursor);
    if (avail == 0) {
      uint32_t status = next_window(r);
      if (status) return status;
      avail = static_cast<uint32_t>(r->window_end - r->cursor);
      if (avail == 0) return core_status_keep_first(KV_ERR_CORRUPT);
    }
    uint32_t take = min_u32(avail, n);
    if (add)
      kv_add_bytes(destination, r->cursor, take);
    else
      kv_subtract_bytes(destination, r->cursor, take);
    destination += take;
    r->cursor += take;
    n -= take;
  }
  return 0;
}


// ---- whole-stream buffers --------------------------------------------------

bool buffer_take(stream_buffer* b, uint32_t n, const uint8_t** p) {
  if (vcmG.status || n > b->size || b->position > b->size - n) {
    core_status_keep_first(KV_ERR_CORRUPT);
    return false;
  }
  *p = b->data + b->position;
  b->position += n;
  return true;
}

uint32_t buffer_read_u8(stream_buffer* b) {
  const uint8_t* p;
  return buffer_take(b, 1, &p) ? p[0] : 0;
}
uint32_t buffer_read_u16(stream_buffer* b) {
  const uint8_t* p;
  return buffer_take(b, 2, &p) ? kv_load_u16_le(p) : 0;
}
uint32_t buffer_read_u32(stream_buffer* b) {
  const uint8_t* p;
  return buffer_take(b, 4, &p) ? kv_load_u32_le(p) : 0;
}
namespace {
// The buffer as a source of the delta's variable-length numbers.
struct buffer_source {
  stream_buffer* b;
  uint32_t u8() { return buffer_read_u8(b); }
  uint32_t u16() { return buffer_read_u16(b); }
  uint32_t u32() { return buffer_read_u32(b); }
};
}  // namespace

uint32_t buffer_read_varint_bytewise(stream_buffer* b) {
  buffer_source source{b};
  return kv_read_varint(source);
}
int32_t buffer_read_signed(stream_buffer* b) {
  const uint32_t v = buffer_read_varint(b);
  const uint32_t escape = v == 0xFFFFFFFFu ? buffer_read_u32(b) : 0;
  return kv_signed_of_varint(v, escape);
}
uint32_t buffer_position(const stream_buffer* b) { return b->position; }
