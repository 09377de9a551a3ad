/*
 * Encodes the filter's inputs (kind ranges, decision runs, range lists, maps) as bytes and grafts
 * them into a finished delta. script_delta has kvgen write a plain delta and computes sector
 * checksums for both the bytes the ops build and the wanted image. splice_filter then joins the
 * encoded parts into streams 1, 4 and 5, and splice swaps the checksums in stream 3 and rebuilds
 * lengths, size and CRC. one_range_filter and one_range_filter_delta run this path for an image
 * under a single kind. The writer and the filter's reader share no state but the byte layout, so
 * field order matters throughout.
 */
#include "filter_writer.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "engine/engine_lib.h"
#include "kvgen.h"

namespace fwriter {

using kvgen::put_bytes;
using kvgen::put_signed;
using kvgen::put_u16;
using kvgen::put_u32;
using kvgen::put_u8;
using kvgen::put_varint;

// 0xFFFF marks the long form, so the value 0xFFFF itself must take it: 0xFFFE needs two bytes,
// 0xFFFF needs six.
void put_varint16(Bytes& out, uint32_t v) {
  if (v < 0xFFFF) {
    put_u16(out, v);
    return;
  }
  put_u16(out, 0xFFFF);
  put_u32(out, v);
}

// Run-length codes the decisions. For {1,1,0,0,0,1} the runs are 2, 3, 1: initial is 2, the off
// run is stored as varint 2, and the closing on run as a varint16 holding kLong.
Decisions encode_decisions(const std::vector<bool>& d) {
  Decisions out;
  // No decisions means no runs, and d[0] below must not be read; the caller gets a default
  // Decisions.
  if (d.empty()) return out;
  std::vector<uint32_t> runs;
  size_t i = 0;
  while (i < d.size()) {
    size_t j = i;
    while (j < d.size() && d[j] == d[i]) ++j;
    runs.push_back(static_cast<uint32_t>(j - i));
    i = j;
  }
  const uint32_t kLong = 0x7FFFFFF0u;
  bool on = d[0];
  // The initial run covers its candidates exactly; the last one runs on.
  uint32_t first = runs.size() == 1 ? kLong : runs[0];
  // The sign carries the first state: an on run of 3 gives 3, an off run of 3 gives -4. The extra
  // -1 keeps off values negative even for a zero count.
  out.initial = on ? static_cast<int32_t>(first) : -static_cast<int32_t>(first) - 1;
  for (size_t r = 1; r < runs.size(); ++r) {
    on = !on;
    // Later runs are stored less one, since a run has at least one candidate. The last run is
    // stretched to kLong so that candidates past the end of d keep its state.
    uint32_t value = r + 1 == runs.size() ? kLong : runs[r] - 1;
    // On and off runs use different codings, so the reader has to track the state to know which
    // one comes next.
    if (on) put_varint16(out.bytes, value); else put_varint(out.bytes, value);
  }
  return out;
}

// Writes stream offsets, initial values, total size, then the streams. Offsets are stored as
// steps: streams of 3, 5 and 2 bytes start at 0, 3 and 8, written as 0, 3, 5.
static void decision_part(Bytes& out, const std::vector<UnitDecisions>& units) {
  std::vector<Decisions> coded;
  for (const UnitDecisions& u : units) coded.push_back(encode_decisions(u.decisions));
  uint32_t previous = 0, position = 0;
  for (const Decisions& c : coded) {
    put_varint16(out, position - previous);
    previous = position;
    position += static_cast<uint32_t>(c.bytes.size());
  }
  for (const Decisions& c : coded) put_signed(out, c.initial);
  put_varint(out, position);
  for (const Decisions& c : coded) put_bytes(out, c.bytes);
}

// Kinds must be sorted by start, because starts are written as unsigned gaps and a step back would
// wrap. The second set of units follows the first directly in the decision part.
FilterBlock filter_block(const std::vector<Kind>& kinds, const std::vector<UnitDecisions>& units,
                         const std::vector<UnitDecisions>* second) {
  FilterBlock b;
  put_varint16(b.range, static_cast<uint32_t>(kinds.size()));
  uint32_t previous = 0;
  for (const Kind& k : kinds) {
    put_varint(b.range, k.start - previous);
    previous = k.start;
    b.kind.push_back(k.kind);
  }
  decision_part(b.decision, units);
  if (second) decision_part(b.decision, *second);
  return b;
}

Bytes grouped_list(const std::vector<Group>& groups) {
  Bytes out;
  put_u16(out, static_cast<uint32_t>(groups.size()));
  // The sizes of all groups come before any entry, and an empty group is present only through its
  // zero here; its base_increment is not written.
  for (const Group& g : groups) put_varint(out, static_cast<uint32_t>(g.entries.size()));
  put_u8(out, 1);
  for (const Group& g : groups) {
    if (g.entries.empty()) continue;
    put_u32(out, g.base_increment);
    // Gaps restart at 0 in each group, so the first entry carries its full start. Entries must be
    // sorted and must not overlap: 0x10-0x20 then 0x28-0x30 gives gap 0x10, length 0x10, gap 8,
    // length 8.
    uint32_t previous_end = 0;
    for (const RangeEntry& e : g.entries) {
      put_varint(out, e.start - previous_end);
      put_varint(out, e.end - e.start);
      put_u32(out, static_cast<uint32_t>(e.value));
      previous_end = e.end;
    }
  }
  return out;
}

// Unlike grouped_list, stores absolute starts and ends. The count is a single byte, which limits a
// list to 255 entries.
Bytes plain_list(const std::vector<RangeEntry>& entries) {
  Bytes out;
  put_u8(out, static_cast<uint32_t>(entries.size()));
  for (const RangeEntry& e : entries) {
    put_u32(out, e.start);
    put_u32(out, e.end);
    put_u32(out, static_cast<uint32_t>(e.value));
  }
  return out;
}

// The three part sizes sit between the lists and the parts, since the parts carry no total length
// of their own. Empty inverse lists add no bytes.
Bytes stream1_prefix(const Bytes& list_a, const Bytes& list_b, const FilterBlock& block, const Bytes& inverse_lists) {
  Bytes out = list_a;
  put_bytes(out, list_b);
  put_bytes(out, inverse_lists);
  put_u32(out, static_cast<uint32_t>(block.range.size()));
  put_u32(out, static_cast<uint32_t>(block.kind.size()));
  put_u32(out, static_cast<uint32_t>(block.decision.size()));
  put_bytes(out, block.range);
  put_bytes(out, block.kind);
  put_bytes(out, block.decision);
  return out;
}

// Keys must ascend, as their gaps are unsigned; values may go either way. (0x100, 5), (0x180, 2)
// becomes 0x100, +5, 0x80, -3. The value difference is taken unsigned to avoid signed overflow.
static void pairs(Bytes& s4, const std::vector<MapPair>& entries) {
  uint32_t key = 0;
  int32_t value = 0;
  for (const MapPair& p : entries) {
    put_varint(s4, p.key - key);
    put_signed(s4, static_cast<int32_t>(static_cast<uint32_t>(p.value) - static_cast<uint32_t>(value)));
    key = p.key;
    value = p.value;
  }
}

void map_streams(const Maps& m, Bytes* s4, Bytes* s5) {
  s4->clear();
  s5->clear();
  pairs(*s4, m.main);
  if (m.two) pairs(*s4, m.second);
  // The main count is stored plus 2, so an empty map writes 2; the second map's count is stored as
  // it is.
  put_u32(*s5, static_cast<uint32_t>(m.main.size() + 2));
  if (m.two) put_u32(*s5, static_cast<uint32_t>(m.second.size()));
  const uint32_t k = static_cast<uint32_t>(m.units.size());
  put_varint(*s5, k);
  // Unit data is coded ahead of time because the offsets, which need its sizes, are written before
  // it.
  std::vector<Bytes> data(k);
  for (uint32_t j = 0; j < k; ++j)
    for (const Correction& c : m.units[j].corrections) {
      put_signed(data[j], c.value);
      put_varint(data[j], c.count);
    }
  // Offsets of units 1 to K-1 relative to the position behind the first
  // unit's count; the first unit's data follows that count directly.
  Bytes first_count;
  put_varint(first_count, k ? m.units[0].initial_count : 0);
  // With a one-byte first count and data of 4, 6 and 2 bytes, units 1 and 2 start at 5 and 11,
  // written as steps 5 and 6.
  uint32_t previous = 0, position = static_cast<uint32_t>(first_count.size() + (k ? data[0].size() : 0));
  for (uint32_t j = 1; j < k; ++j) {
    put_varint(*s5, position - previous);
    previous = position;
    position += static_cast<uint32_t>(data[j].size());
  }
  for (uint32_t j = 1; j < k; ++j) put_varint(*s5, m.units[j].initial_count);
  // Offsets count from behind the offsets and counts (P); the first unit's
  // count sits at P.
  put_bytes(*s5, first_count);
  for (uint32_t j = 0; j < k; ++j) put_bytes(*s5, data[j]);
}

// Bitwise CRC-32 with the reflected polynomial; the mask is all ones when the low bit is set. Zero
// bytes give 0.
uint32_t delta_crc(const uint8_t* data, size_t size) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    c ^= data[i];
    for (int b = 0; b < 8; ++b) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// The top byte is widened to unsigned before the shift, so a value of 0x80 or more does not reach
// the sign bit of an int.
static uint32_t get32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
static void set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Replaces the filter's parts of a stored delta and aborts if its layout is not the expected one.
// writer_new and new_sigs must have the same length, because the signatures are overwritten in
// place.
void splice(Bytes& delta, const Bytes& prefix, const Bytes& s4, const Bytes& s5, const std::vector<uint32_t>& old_sigs,
            const std::vector<uint32_t>& writer_new, const std::vector<uint32_t>& new_sigs) {
  const uint32_t excluded = get32(delta, 16), internal = get32(delta, 28);
  // The body begins behind two tables whose counts are in the header: counts of 1 and 4 give 100 +
  // 12 + 8 = 120.
  const size_t body = 100 + 12 * excluded + 2 * internal;
  if (delta[body] != 0) abort();  // stored streams only
  std::vector<Bytes> streams(6);
  // Skips the method byte and six 4-byte lengths, 25 bytes in all, to reach the first stream.
  size_t at = body + 25;
  for (int i = 0; i < 6; ++i) {
    uint32_t length = get32(delta, body + 1 + 4 * i);
    streams[i].assign(delta.begin() + at, delta.begin() + at + length);
    at += length;
  }
  if (streams[1].size() < 16) abort();
  Bytes s1 = prefix;
  // The first 16 bytes of the writer's stream 1 give way to the prefix; the rest is kept behind
  // it.
  s1.insert(s1.end(), streams[1].begin() + 16, streams[1].end());
  streams[1] = s1;
  streams[4] = s4;
  streams[5] = s5;
  Bytes want, put;
  for (uint32_t v : old_sigs) put_u32(want, v);
  put = want;
  for (uint32_t v : writer_new) put_u32(want, v);
  for (uint32_t v : new_sigs) put_u32(put, v);
  // Searching for old and new signatures together makes a chance match unlikely; the old ones are
  // written back unchanged.
  auto it = std::search(streams[3].begin(), streams[3].end(), want.begin(), want.end());
  if (it == streams[3].end()) abort();
  std::copy(put.begin(), put.end(), it);
  Bytes out(delta.begin(), delta.begin() + body + 1);
  for (int i = 0; i < 6; ++i) put_u32(out, static_cast<uint32_t>(streams[i].size()));
  for (int i = 0; i < 6; ++i) put_bytes(out, streams[i]);
  // The size is set before padding, so it leaves the padding out, and before the CRC, which covers
  // the size word and stops at the unpadded end.
  set32(out, 4, static_cast<uint32_t>(out.size()));
  while (out.size() % 4) out.push_back(0);
  set32(out, 0, delta_crc(out.data() + 4, get32(out, 4) - 4));
  delta = out;
}

// The old count rounds up and a short last sector is hashed at its real length: 0x2800 bytes in
// 0x1000 sectors give three, the last of 0x800. Each of the new_sectors must start within both new
// images.
SectorSignatures sector_signatures(const Bytes& old_section, const Bytes& writer_new, const Bytes& filtered_new,
                                   uint32_t sector_size, uint32_t new_sectors) {
  auto crc_of = [sector_size](const Bytes& data, uint32_t s) {
    size_t start = static_cast<size_t>(s) * sector_size;
    size_t n = std::min<size_t>(sector_size, data.size() - start);
    return delta_crc(data.data() + start, n);
  };
  SectorSignatures out;
  const uint32_t old_count = static_cast<uint32_t>((old_section.size() + sector_size - 1) / sector_size);
  for (uint32_t s = 0; s < old_count; ++s) out.old_sectors.push_back(crc_of(old_section, s));
  for (uint32_t s = 0; s < new_sectors; ++s) {
    out.writer_new.push_back(crc_of(writer_new, s));
    out.filtered_new.push_back(crc_of(filtered_new, s));
  }
  return out;
}

InsertionDelta script_delta(const Bytes& old_image, const kvgen::SectionScript& script, const Bytes& new_image,
                            uint32_t sector_size, uint32_t block_size, uint32_t new_sectors, SectionBits bits) {
  kvgen::SectionScript s = script;
  s.extra_flags |= bits.flags;
  s.filtered = &new_image;
  kvgen::DeltaOptions options;
  options.sector_size = sector_size;
  options.block_size = block_size;
  kvgen::Delta d = kvgen::write_delta(old_image, {s}, options);
  if (bits.flags2) kvgen::patch_header_word(d.bytes, options, -1, DH_FLAGS2, bits.flags2);
  InsertionDelta out;
  out.delta = d.bytes;
  out.buffers = d.num_buffers;
  out.order = d.plans[0].order;
  // The old section is read from the start of the image, so a script passed here has to describe a
  // section at offset 0.
  Bytes old_section(old_image.begin(), old_image.begin() + s.old_length);
  // section_content gives the bytes before filtering, whose checksums splice looks for; new_image
  // gives those it puts in their place.
  out.signatures = sector_signatures(old_section, kvgen::section_content(old_section, s), new_image, sector_size,
                                     new_sectors);
  return out;
}

// Bytes from head on move up by inserted: with head 0x800 and 0x10 inserted, old 0x800 lands at
// 0x810. new_image must therefore hold old_size + inserted bytes.
InsertionDelta insertion_delta(const Bytes& old_image, uint32_t old_size, const Bytes& new_image, uint32_t head,
                               uint32_t inserted, uint32_t sector_size, uint32_t block_size, uint32_t new_sectors,
                               SectionBits bits) {
  kvgen::SectionScript script;
  script.offset = 0;
  script.old_length = old_size;
  script.ops.push_back(kvgen::Op::copy(0, head));
  script.ops.push_back(kvgen::Op::literal(Bytes(new_image.begin() + head, new_image.begin() + head + inserted)));
  script.ops.push_back(kvgen::Op::copy(head, old_size - head));
  return script_delta(old_image, script, new_image, sector_size, block_size, new_sectors, bits);
}

// Call it once per delta: each call cuts 16 bytes from the front of stream 1 and replaces the
// signatures that the search relies on.
void splice_filter(Bytes& delta, const Bytes& list_a, const Bytes& list_b, const FilterBlock& block,
                   const Maps& maps, const SectorSignatures& signatures, const Bytes& inverse_lists) {
  Bytes s4, s5;
  map_streams(maps, &s4, &s5);
  splice(delta, stream1_prefix(list_a, list_b, block, inverse_lists), s4, s5, signatures.old_sectors,
         signatures.writer_new, signatures.filtered_new);
}

// Adding the value to a pointer gives its image offset: with base 0x08000000, 0x08001234 becomes
// 0x1234. reach lengthens the ranges past the image's end.
ProgramLists program_lists(uint32_t base, uint32_t old_size, uint32_t new_size, uint32_t reach) {
  const int32_t to_offset = -static_cast<int32_t>(base);
  ProgramLists l;
  l.a = grouped_list({{0, {{base, base + old_size + reach, to_offset}}}});
  l.b = plain_list({{0, new_size + reach, to_offset}});
  // Inverse direction: the old side holds the new image's pointers, the new
  // side turns old image offsets back into pointers.
  l.inverse = grouped_list({{0, {{base, base + new_size + reach, to_offset}}}});
  put_bytes(l.inverse, plain_list({{0, old_size + reach, to_offset}}));
  put_bytes(l.inverse, plain_list({{base, base + new_size + reach, to_offset}}));
  return l;
}

void one_range_filter(InsertionDelta& d, uint32_t old_size, uint32_t new_size, uint8_t kind, uint32_t base,
                      uint32_t sector_size, SectionBits bits, const std::vector<UnitDecisions>* second) {
  // Rounds down, so new_size should be a whole number of sectors for the units to cover it.
  const uint32_t sectors = new_size / sector_size;
  const bool two = (bits.flags2 & kSecondMap) != 0;
  // A lone false becomes one off run of kLong, so by default the second direction leaves its
  // candidates alone. Without kSecondMap, second is ignored.
  std::vector<UnitDecisions> units(sectors), unchanged(sectors, UnitDecisions{{false}});
  FilterBlock block = filter_block({{0, kind}}, units, two ? (second ? second : &unchanged) : nullptr);
  ProgramLists lists = program_lists(base, old_size, new_size, 0);
  Maps maps;
  maps.two = two;
  maps.units.assign(sectors, MapUnit());
  splice_filter(d.delta, lists.a, lists.b, block, maps, d.signatures, two ? lists.inverse : Bytes());
}

InsertionDelta one_range_filter_delta(const Bytes& old_image, uint32_t old_size, const Bytes& new_image,
                                      uint32_t head, uint32_t inserted, uint8_t kind, uint32_t base,
                                      uint32_t sector_size, uint32_t block_size, SectionBits bits) {
  const uint32_t new_size = static_cast<uint32_t>(new_image.size());
  const uint32_t sectors = new_size / sector_size;
  InsertionDelta d =
      insertion_delta(old_image, old_size, new_image, head, inserted, sector_size, block_size, sectors, bits);
  // The same bits go to both steps, because the header flag and the second map's extra parts have
  // to agree.
  one_range_filter(d, old_size, new_size, kind, base, sector_size, bits);
  return d;
}

// Binary mode keeps the bytes unaltered; a file that can't be opened reads as empty.
Bytes read_build_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Takes lines of the form "0800012c T main". Lines with fewer than three fields are skipped, a
// repeated name keeps its last address, and a first field that isn't hex makes stoul throw.
std::map<std::string, uint32_t> read_build_symbols(const std::string& path) {
  std::map<std::string, uint32_t> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string address, type, name;
    if (s >> address >> type >> name) out[name] = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
  }
  return out;
}

}  // namespace fwriter
