/*
 * Turns raw section streams into the coded body of a delta section. The put_ functions append
 * little-endian integers and variable-length numbers; code_stream picks stored, zlib-block or LZMA
 * coding for one stream. section_body codes six streams this way, can try further LZMA options for
 * each and keeps the shortest result, then writes the coding byte, the six coded sizes and the
 * streams. An encoder failure aborts, since it would be a fault of the test setup.
 */
#include "section_writer.h"

#include <stdlib.h>

#include <stdexcept>

#include <zlib.h>

extern "C" {
#include "LzmaEnc.h"
}

namespace kvgen {

void put_u8(Bytes& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
void put_u16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Takes 1, 3 or 7 bytes, with all-ones values as escapes to the next width: 254 is FE, 300 is FF
// 2C 01, and 65535 is FF FF FF followed by the four bytes FF FF 00 00. The values 255 and 65535
// themselves must therefore use the longer form.
void put_varint(Bytes& out, uint32_t v) {
  if (v < 255) {
    put_u8(out, v);
    return;
  }
  put_u8(out, 255);
  if (v < 65535) {
    put_u16(out, v);
    return;
  }
  put_u16(out, 65535);
  put_u32(out, v);
}
void put_signed(Bytes& out, int32_t v) {
  // Even codes are non-negative values, odd codes negative ones; values the
  // mapping cannot reach take the escape.
  int64_t x = v;
  // 3 becomes 6 and -3 becomes 5. Working in 64 bits keeps the negation of the smallest int32_t
  // from overflowing.
  uint64_t code = x >= 0 ? static_cast<uint64_t>(x) * 2 : static_cast<uint64_t>(-x) * 2 - 1;
  // The largest value coded directly is 0x3FFFFFFF (code 0x7FFFFFFE). From there on an all-ones
  // varint announces the raw 32-bit value, 11 bytes in all.
  if (code >= 0x7FFFFFFFull) {
    put_varint(out, 0xFFFFFFFFu);
    put_u32(out, static_cast<uint32_t>(v));
    return;
  }
  put_varint(out, static_cast<uint32_t>(code));
}
void put_bytes(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

namespace {
void* alloc_fn(void*, size_t size) { return malloc(size); }
void free_fn(void*, void* address) { free(address); }
ISzAlloc g_alloc = {alloc_fn, free_fn};
}  // namespace

Bytes lzma_encode(const Bytes& data, const LzmaOptions& options) {
  CLzmaEncHandle enc = LzmaEnc_Create(&g_alloc);
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.lc = options.lc;
  props.lp = options.lp;
  props.pb = options.pb;
  props.dictSize = options.dictionary;
  props.level = 5;
  props.fb = options.nice_length;
  LzmaEnc_SetProps(enc, &props);
  Byte header[5];
  SizeT header_size = 5;
  LzmaEnc_WriteProperties(enc, header, &header_size);
  // The header is 5 property bytes and a 64-bit unpacked size. The vector starts zeroed and only
  // the low four size bytes are filled in, so the upper four stay 0.
  Bytes out(13);
  for (int i = 0; i < 5; ++i) out[i] = header[i];
  uint32_t n = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) out[5 + i] = static_cast<uint8_t>(n >> (8 * i));
  // Leaves room for data that grows when coded; output that still does not fit makes the encoder
  // fail and abort below.
  SizeT capacity = data.size() + data.size() / 2 + 1024;
  out.resize(13 + capacity);
  SizeT produced = capacity;
  static const Byte empty = 0;
  // The 0 after the input size asks for no end marker, so a reader has to stop by the size in the
  // header. Empty input passes the address of a dummy byte instead of a possibly null pointer.
  SRes res = LzmaEnc_MemEncode(enc, out.data() + 13, &produced, data.empty() ? &empty : data.data(), data.size(), 0, nullptr,
                               &g_alloc, &g_alloc);
  LzmaEnc_Destroy(enc, &g_alloc, &g_alloc);
  if (res != SZ_OK) abort();
  out.resize(13 + produced);
  return out;
}

// zlib-block stream: u32 unpacked size, the compressed size of every
// 4096-byte block (u16), then the blocks, each a zlib stream of its own.
Bytes zlib_blocks(const Bytes& data) {
  // Sizes and blocks are gathered apart because all sizes come before the first block. 10000 bytes
  // give blocks of 4096, 4096 and 1808 and a 10-byte head; empty input gives just four zero bytes.
  Bytes head, blocks;
  put_u32(head, static_cast<uint32_t>(data.size()));
  for (size_t from = 0; from < data.size(); from += 4096) {
    const size_t n = data.size() - from < 4096 ? data.size() - from : 4096;
    uLongf size = compressBound(static_cast<uLong>(n));
    Bytes block(size);
    if (compress2(block.data(), &size, data.data() + from, static_cast<uLong>(n), 9) != Z_OK || size > 4608) abort();
    block.resize(size);
    put_u16(head, static_cast<uint32_t>(size));
    put_bytes(blocks, block);
  }
  put_bytes(head, blocks);
  return head;
}

Bytes code_stream(uint32_t coding, uint32_t index, const Bytes& data, const LzmaOptions& options) {
  if (coding == 0) return data;
  // Only streams 0 and 1 have the zlib-block form; under coding 0xFF the other streams still use
  // LZMA.
  if (coding == 0xFF && index < 2) return zlib_blocks(data);
  return lzma_encode(data, options);
}

// Even for no data the encoder emits a few closing bytes after the header. They are cut off, as
// the header's size of 0 already says that nothing follows.
Bytes lzma_empty(const LzmaOptions& options) {
  Bytes out = lzma_encode(Bytes(), options);
  out.resize(13);
  return out;
}

namespace {

bool same_options(const LzmaOptions& a, const LzmaOptions& b) {
  return a.lc == b.lc && a.lp == b.lp && a.pb == b.pb && a.dictionary == b.dictionary && a.nice_length == b.nice_length;
}

}  // namespace

// Judges long data by its first `sample` bytes alone. The 13-byte header counts against the gain,
// so very short or empty data gives false.
bool lzma_shortens(const Bytes& data, const LzmaOptions& options, size_t sample) {
  if (data.size() <= sample) return lzma_encode(data, options).size() < data.size();
  const Bytes part(data.begin(), data.begin() + static_cast<long>(sample));
  return lzma_encode(part, options).size() < part.size();
}

constexpr int kSearchPasses = 2;
LzmaOptions lzma_search(const Bytes& data, const LzmaOptions& start, int most_context, size_t sample) {
  // `part` stays empty when the data fits the sample, and the data itself is then tried without a
  // copy.
  const Bytes part = data.size() > sample ? Bytes(data.begin(), data.begin() + static_cast<long>(sample)) : Bytes();
  const Bytes& tried = part.empty() ? data : part;
  LzmaOptions best = start;
  size_t best_size = lzma_encode(tried, best).size();
  // -1 leaves the match length to the encoder's default.
  static const int kLongest[] = {-1, 64, 273};
  // Each property in turn over its values, from the best so far; again
  // while a pass shortened the stream.
  for (int pass = 0; pass < kSearchPasses; ++pass) {
    bool shorter = false;
    for (int property = 0; property < 4; ++property) {
      // lc runs over 0 to 8, lp and pb over 0 to 4, and the match length over the three entries of
      // kLongest.
      const int values = property == 3 ? 3 : property == 0 ? 9 : 5;
      for (int v = 0; v < values; ++v) {
        LzmaOptions o = best;
        if (property == 0) o.lc = v;
        if (property == 1) o.lp = v;
        if (property == 2) o.pb = v;
        if (property == 3) o.nice_length = kLongest[v];
        // The limit on lc + lp depends on the best so far, so a change to one can open values of
        // the other to the next pass.
        if (o.lc + o.lp > most_context || same_options(o, best)) continue;
        const size_t size = lzma_encode(tried, o).size();
        // A tie keeps the earlier options. Sizes are those of the sample, so the winner need not
        // be shortest for the whole data; section_body compares again on the full stream.
        if (size < best_size) {
          best = o;
          best_size = size;
          shorter = true;
        }
      }
    }
    if (!shorter) break;
  }
  return best;
}

Bytes section_body(uint32_t coding, const std::vector<Bytes>& streams, const LzmaOptions& options,
                   const LzmaOptions* per_stream, const LzmaOptions* or_else, const BodyChoices& choices) {
  Bytes body;
  put_u8(body, coding);
  std::vector<Bytes> coded;
  for (size_t i = 0; i < 6; ++i) {
    const Bytes& data = i < streams.size() ? streams[i] : Bytes();
    const bool lzma = coding != 0 && !(coding == 0xFF && i < 2);
    // Bit i stands for stream i: with mask 0x10 an empty stream 4 gets no bytes at all, not even
    // an LZMA header, and its size word is 0.
    if (data.empty() && (choices.unread_when_empty >> i & 1u)) {
      coded.push_back(Bytes());
      continue;
    }
    const LzmaOptions& first = per_stream ? per_stream[i] : options;
    if (lzma && data.empty() && choices.bare_empty) {
      coded.push_back(lzma_empty(first));
      continue;
    }
    coded.push_back(code_stream(coding, static_cast<uint32_t>(i), data, first));
    // A stream whose first bytes LZMA cannot shorten (random or already
    // packed data) gains nothing from other options but costs a whole
    // coding for each: where the search is asked for, such a stream keeps
    // its first coding.
    if (lzma && choices.search && data.size() > (32u << 10) && !lzma_shortens(data, first)) continue;
    const LzmaOptions* kept = &first;
    if (or_else && !same_options(or_else[i], first)) {
      Bytes other = code_stream(coding, static_cast<uint32_t>(i), data, or_else[i]);
      if (other.size() < coded.back().size()) {
        coded.back() = std::move(other);
        // The search below starts from whichever of the two codings was shorter.
        kept = &or_else[i];
      }
    }
    if (!lzma || !choices.search || data.empty()) continue;
    const LzmaOptions found = lzma_search(data, *kept);
    // These options were already used on the whole stream, so coding it again could gain nothing.
    if (same_options(found, first) || (or_else && same_options(found, or_else[i]))) continue;
    Bytes other = lzma_encode(data, found);
    if (other.size() < coded.back().size()) coded.back() = std::move(other);
  }
  // Every stream has a size word, even an empty one, so the first stream always starts at byte 25
  // (1 + 6 * 4) and each later one is found by adding up the sizes before it.
  for (const Bytes& c : coded) put_u32(body, static_cast<uint32_t>(c.size()));
  for (const Bytes& c : coded) put_bytes(body, c);
  return body;
}

}  // namespace kvgen
