#include "inflate_checkpoint.h"

#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>

namespace comp_gen {

namespace {

[[noreturn]] void fault(const char* what) {
  fprintf(stderr, "inflate_checkpoint: %s\n", what);
  abort();
}

// Decoder states as the engine's inflate numbers them (its modes are those
// of zlib 1.2.1's inflate).
enum Mode : uint8_t {
  kHead = 0,
  kFlags = 1,
  kTime = 2,
  kOs = 3,
  kExLen = 4,
  kExtra = 5,
  kName = 6,
  kComment = 7,
  kHcrc = 8,
  kType = 11,
  kStored = 13,
  kCopy = 14,
  kTable = 15,
  kLenLens = 16,
  kCodeLens = 17,
  kLen = 18,
  kLenExt = 19,
  kDist = 20,
  kDistExt = 21,
  kCheck = 24,
  kLength = 25,
};

// One thing the decoder takes in whole (a code, a field, a code with its
// extra bits), or the raw bytes of a stored block (`copy`): its bit range
// and what the decoder holds while it waits for it.
struct Element {
  uint64_t start, end;
  uint8_t mode;
  uint32_t length, offset, extra;
  uint32_t out;  // bytes produced before it
  int block;     // the block whose start the decoder noted last (-1: none)
  bool last;     // that block's last-block flag
  bool copy;
};

struct Block {
  uint64_t header;      // bit position of its three header bits
  uint32_t start_byte;  // input consumed once those bits are in the bit buffer
  bool dynamic;
  uint64_t tables_end;  // bit position where its code tables are complete (dynamic)
};

struct Match {
  uint64_t end;  // bit position where its last field ends: the copy runs there
  uint32_t out, distance, length;
};

struct Huffman {
  uint16_t count[16] = {0};
  std::vector<uint16_t> symbol;
};

Huffman build(const std::vector<uint8_t>& lengths) {
  Huffman h;
  for (uint8_t l : lengths) h.count[l]++;
  h.count[0] = 0;
  uint16_t offsets[16] = {0};
  for (int l = 1; l < 15; l++) offsets[l + 1] = offsets[l] + h.count[l];
  h.symbol.assign(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); s++)
    if (lengths[s]) h.symbol[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
  return h;
}

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The whole chunk read once: its elements, blocks, matches and output.
struct Walk {
  const std::vector<uint8_t>& in;
  uint64_t pos = 0;
  std::vector<uint8_t> out;
  std::vector<Element> elements;
  std::vector<Block> blocks;
  std::vector<Match> matches;
  uint32_t length = 0, offset = 0, extra = 0;
  bool last = false;

  explicit Walk(const std::vector<uint8_t>& input) : in(input) {}

  uint32_t bit() {
    if (pos >= in.size() * 8ull) fault("the deflate data ends early");
    const uint32_t b = (in[pos / 8] >> (pos % 8)) & 1u;
    ++pos;
    return b;
  }
  uint32_t bits(uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; i++) v |= bit() << i;
    return v;
  }
  uint32_t decode(const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int l = 1; l <= 15; l++) {
      code |= static_cast<int>(bit());
      const int count = h.count[l];
      if (code - first < count) return h.symbol[index + code - first];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    fault("an invalid code");
  }
  // Notes an element from `start` to the current position.
  void note(uint64_t start, uint8_t mode, bool copy = false) {
    elements.push_back({start, pos, mode, length, offset, extra, static_cast<uint32_t>(out.size()),
                        static_cast<int>(blocks.size()) - 1, last, copy});
  }
  void field(uint8_t mode, uint32_t n, uint32_t* value) {
    const uint64_t start = pos;
    *value = bits(n);
    note(start, mode);
  }

  // Bytes the decoder takes one at a time, up to a count or a zero byte:
  // it holds no bits while it reads them, and can stop among them.
  void byte_run(uint8_t mode, uint32_t count, bool to_zero) {
    const uint64_t start = pos;
    for (uint32_t i = 0; to_zero || i < count; i++)
      if (bits(8) == 0 && to_zero) break;
    note(start, mode, true);
  }

  // A gzip member header, field by field (method and flags, time, extra
  // flags and system, the optional extra field, name, comment and header
  // check).
  void gzip_header() {
    uint32_t magic = 0, flags = 0, ignored = 0;
    field(kHead, 16, &magic);
    if (magic != 0x8B1F) fault("not a gzip member");
    field(kFlags, 16, &flags);
    if ((flags & 0xFF) != 8) fault("not a deflated gzip member");
    field(kTime, 32, &ignored);
    field(kOs, 16, &ignored);
    if (flags & 0x0400) {
      uint32_t n = 0;
      field(kExLen, 16, &n);
      length = n;
      byte_run(kExtra, n, false);
    }
    if (flags & 0x0800) byte_run(kName, 0, true);
    if (flags & 0x1000) byte_run(kComment, 0, true);
    if (flags & 0x0200) field(kHcrc, 16, &ignored);
  }

  void dynamic_tables(Huffman* lit, Huffman* dist) {
    uint32_t head = 0;
    field(kTable, 14, &head);
    const uint32_t nlen = 257 + (head & 31), ndist = 1 + ((head >> 5) & 31), ncode = 4 + (head >> 10);
    std::vector<uint8_t> code_lengths(19, 0);
    for (uint32_t i = 0; i < ncode; i++) {
      uint32_t v = 0;
      field(kLenLens, 3, &v);
      code_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
    }
    const Huffman codes = build(code_lengths);
    std::vector<uint8_t> lengths;
    while (lengths.size() < nlen + ndist) {
      const uint64_t start = pos;
      const uint32_t sym = decode(codes);
      uint32_t repeat = 1;
      uint8_t value = static_cast<uint8_t>(sym);
      if (sym == 16) {
        if (lengths.empty()) fault("a repeat with no length before it");
        value = lengths.back();
        repeat = 3 + bits(2);
      } else if (sym == 17) {
        value = 0;
        repeat = 3 + bits(3);
      } else if (sym == 18) {
        value = 0;
        repeat = 11 + bits(7);
      }
      note(start, kCodeLens);
      for (uint32_t i = 0; i < repeat; i++) lengths.push_back(value);
    }
    if (lengths.size() != nlen + ndist) fault("code lengths run past their tables");
    *lit = build(std::vector<uint8_t>(lengths.begin(), lengths.begin() + nlen));
    *dist = build(std::vector<uint8_t>(lengths.begin() + nlen, lengths.end()));
  }

  // Literals, lengths and distances up to the end-of-block code. Each
  // element is noted with the values the decoder holds while it waits for
  // it (those of the codes before), then they change.
  void codes(const Huffman& lit, const Huffman& dist) {
    for (;;) {
      uint64_t start = pos;
      const uint32_t sym = decode(lit);
      note(start, kLen);
      if (sym < 256) {
        length = sym;
        out.push_back(static_cast<uint8_t>(sym));
        continue;
      }
      if (sym == 256) {
        length = 0;
        return;
      }
      if (sym > 285) fault("an invalid length symbol");
      length = kLengthBase[sym - 257];
      extra = kLengthExtra[sym - 257];
      uint32_t more = 0;
      field(kLenExt, extra, &more);
      length += more;
      start = pos;
      const uint32_t dsym = decode(dist);
      if (dsym > 29) fault("an invalid distance symbol");
      note(start, kDist);
      offset = kDistanceBase[dsym];
      extra = kDistanceExtra[dsym];
      field(kDistExt, extra, &more);
      offset += more;
      if (offset > out.size()) fault("a distance past the chunk's start");
      matches.push_back({pos, static_cast<uint32_t>(out.size()), offset, length});
      const size_t from = out.size() - offset;
      for (uint32_t i = 0; i < length; i++) out.push_back(out[from + i]);
    }
  }

  void run(uint32_t wrap) {
    uint32_t ignored = 0;
    if (wrap == 1) field(kHead, 16, &ignored);
    if (wrap == 2) gzip_header();
    for (;;) {
      const uint64_t header = pos;
      uint32_t type_bits = 0;
      field(kType, 3, &type_bits);
      blocks.push_back({header, static_cast<uint32_t>((header + 3 + 7) / 8), false, 0});
      last = (type_bits & 1) != 0;
      const uint32_t type = type_bits >> 1;
      if (type == 0) {
        pos = (pos + 7) & ~7ull;
        uint32_t lengths = 0;
        field(kStored, 32, &lengths);
        length = lengths & 0xFFFF;
        if ((lengths >> 16) != (~lengths & 0xFFFF)) fault("stored block lengths do not match");
        const uint64_t start = pos;
        for (uint32_t i = 0; i < length; i++) out.push_back(static_cast<uint8_t>(bits(8)));
        note(start, kCopy, true);
        elements.back().out -= length;
        length = 0;
      } else if (type == 1) {
        std::vector<uint8_t> l(288, 8);
        std::fill(l.begin() + 144, l.begin() + 256, 9);
        std::fill(l.begin() + 256, l.begin() + 280, 7);
        codes(build(l), build(std::vector<uint8_t>(30, 5)));
      } else if (type == 2) {
        Huffman lit, dist;
        dynamic_tables(&lit, &dist);
        blocks.back().dynamic = true;
        blocks.back().tables_end = pos;
        codes(lit, dist);
      } else {
        fault("an invalid block type");
      }
      if (last) break;
    }
    pos = (pos + 7) & ~7ull;
    if (wrap != 0) field(kCheck, 32, &ignored);
    if (wrap == 2) field(kLength, 32, &ignored);
  }

  // The bits [from, to) as the decoder's bit buffer holds them.
  uint32_t held(uint64_t from, uint64_t to) const {
    uint32_t v = 0;
    for (uint64_t i = from; i < to; i++) v |= static_cast<uint32_t>((in[i / 8] >> (i % 8)) & 1u) << (i - from);
    return v;
  }
};

void put_u16(CheckpointBytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(CheckpointBytes* b, uint32_t v) {
  put_u16(b, v & 0xFFFF);
  put_u16(b, v >> 16);
}

}  // namespace

bool zlib_inflates_to(const std::vector<uint8_t>& chunk, uint32_t wrap, const std::vector<uint8_t>& content) {
  z_stream z = {};
  if (inflateInit2(&z, wrap == 0 ? -15 : wrap == 1 ? 15 : 31) != Z_OK) return false;
  std::vector<uint8_t> out(content.size() + 64);
  z.next_in = const_cast<uint8_t*>(chunk.data());
  z.avail_in = static_cast<uInt>(chunk.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&z, Z_FINISH);
  const uLong produced = z.total_out;
  inflateEnd(&z);
  return result == Z_STREAM_END && produced == content.size() && std::equal(content.begin(), content.end(), out.begin());
}

uint32_t wrapper_of_mode(uint32_t mode) {
  if (mode == 0 || mode == 8) return 0;
  if (mode == 2 || mode == 3 || mode == 7 || mode == 9) return 2;
  return 1;
}

std::vector<SectorCheckpoint> chunk_checkpoints(const std::vector<uint8_t>& chunk, uint32_t wrap,
                                                const std::vector<uint8_t>& content,
                                                const std::vector<uint32_t>& offsets,
                                                const std::vector<uint32_t>& run_ends) {
  if (!zlib_inflates_to(chunk, wrap, content)) fault("zlib does not inflate the chunk to its content");
  Walk w(chunk);
  w.run(wrap);
  if (w.out != content) fault("the chunk decodes to other bytes than its content");
  std::vector<SectorCheckpoint> result;
  for (size_t i = 0; i < offsets.size(); i++) {
    const uint64_t stop = offsets[i] * 8ull;
    // The first element the input does not hold whole (elements end in
    // increasing order).
    const auto first = std::upper_bound(w.elements.begin(), w.elements.end(), stop,
                                        [](uint64_t at, const Element& x) { return at < x.end; });
    if (first == w.elements.end()) fault("a checkpoint past the deflate data");
    const Element* e = &*first;
    const bool in_copy = e->copy && stop > e->start;
    const uint32_t produced = e->out + (in_copy && e->mode == kCopy ? static_cast<uint32_t>((stop - e->start) / 8) : 0);
    const uint64_t hold_from = in_copy ? stop : e->start;
    CheckpointBytes record;
    record.push_back(e->mode);
    record.push_back(static_cast<uint8_t>(e->extra));
    record.push_back(static_cast<uint8_t>(wrap));
    put_u32(&record, static_cast<uint32_t>(stop - hold_from));
    put_u32(&record, w.held(hold_from, stop));
    // Stored bytes and a member header's extra field count down their length.
    const bool counts_down = in_copy && (e->mode == kCopy || e->mode == kExtra);
    put_u32(&record, counts_down ? static_cast<uint32_t>((e->end - stop) / 8) : e->length);
    put_u32(&record, e->offset);
    put_u32(&record, e->last ? 1u : 0u);
    for (uint32_t b = 4; b > 0; b--) record.push_back(offsets[i] >= b ? chunk[offsets[i] - b] : 0);
    for (int b = 0; b < 4; b++) record.push_back(0);  // reserved
    // The block the decoder noted last: its start and, for a dynamic
    // block, its header bytes read so far.
    CheckpointBytes header;
    uint32_t block_count = 0, block_hold = 0;
    if (e->block >= 0) {
      const Block& b = w.blocks[e->block];
      block_count = b.start_byte * 8 - static_cast<uint32_t>(b.header);
      block_hold = w.held(b.header, b.start_byte * 8ull);
      if (b.dynamic) {
        const uint32_t to = e->start < b.tables_end ? offsets[i] : static_cast<uint32_t>((b.tables_end + 7) / 8);
        header.assign(chunk.begin() + b.start_byte, chunk.begin() + to);
      }
    }
    put_u16(&record, 8 + static_cast<uint32_t>(header.size()));
    put_u32(&record, block_count);
    put_u32(&record, block_hold);
    record.insert(record.end(), header.begin(), header.end());
    const uint32_t carry = produced & 3u;
    // The history: what the matches of the next run copy from before the
    // checkpoint, in the order of the matches (a match's bytes from the
    // checkpoint on come from its own output).
    CheckpointBytes history;
    const auto from = std::upper_bound(w.matches.begin(), w.matches.end(), stop,
                                       [](uint64_t at, const Match& m) { return at < m.end; });
    for (auto m = from; m != w.matches.end() && m->end <= run_ends[i] * 8ull; ++m) {
      const uint32_t source = m->out - m->distance;
      if (source >= produced) continue;
      const uint32_t n = std::min(m->length, produced - source);
      history.insert(history.end(), w.out.begin() + source, w.out.begin() + source + n);
    }
    if (history.size() > 0xFFFF) fault("a checkpoint's history outgrows its length field");
    SectorCheckpoint cp;
    cp.offset = offsets[i];
    cp.produced = produced;
    put_u16(&cp.bytes, static_cast<uint32_t>(record.size()) + carry + 1);
    cp.bytes.insert(cp.bytes.end(), record.begin(), record.end());
    cp.bytes.insert(cp.bytes.end(), w.out.begin() + (produced - carry), w.out.begin() + produced);
    cp.bytes.push_back(static_cast<uint8_t>(carry));
    put_u16(&cp.bytes, static_cast<uint32_t>(history.size()));
    cp.bytes.insert(cp.bytes.end(), history.begin(), history.end());
    result.push_back(cp);
  }
  return result;
}

}  // namespace comp_gen
