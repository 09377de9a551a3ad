/*
 * Builds deployment packages in memory as byte vectors. write_component packs the records into an
 * LZMA-coded part, appends the optional second part, the payloads and two small blocks, and signs
 * the result; write_package puts such components behind a header and entries, then adds the table
 * and the trailer. Header words that depend on later positions start as zeros and are patched once
 * the layout is known. Checksums come last at both levels, because each covers the patched words.
 * The malformed variants are applied at the step they concern, so the rest of the package stays
 * consistent.
 */
#include "package_writer.h"

#include <stdlib.h>

#include <zlib.h>

namespace kvpkg {

using kvgen::put_bytes;
using kvgen::put_u32;

// The leading :: selects the zlib function; without it the call would find this wrapper. Passing
// the CRC of earlier bytes as previous continues that checksum, and 0 starts a new one.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t previous) {
  return static_cast<uint32_t>(::crc32(previous, data, static_cast<uInt>(size)));
}

namespace {

// Pads to a multiple of four of the buffer's own length: 5 bytes grow to 8, and 8 stay 8.
void pad4(Bytes& out) {
  while (out.size() % 4) out.push_back(0);
}

// Writes each UTF-16 unit low byte first, whatever the byte order of the host.
void put_u16s(Bytes& out, const std::u16string& s, bool terminate) {
  for (char16_t c : s) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminate) {
    out.push_back(0);
    out.push_back(0);
  }
}

// Length as the record words state it, with the terminating zero counted: "amss" gives 5. An empty
// string gives 0 and must then be written without a terminator.
uint32_t chars(const std::u16string& s) { return s.empty() ? 0 : static_cast<uint32_t>(s.size() + 1); }

// Overwrites four existing bytes, low byte first; the buffer must already reach at + 4.
void set_u32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes each record as 25 words followed by its variable fields, whose lengths stand in words 0
// to 9. Words not assigned here stay 0. data_offsets needs one value per record.
Bytes encode_records(const std::vector<Record>& records, const std::vector<uint32_t>& data_offsets) {
  Bytes out;
  for (size_t k = 0; k < records.size(); ++k) {
    const Record& r = records[k];
    const std::u16string own = r.partition;
    // Action 2 carries the partition name in the word 2 slot and name2 in the word 4 slot; other
    // actions have them the other way round.
    const std::u16string& name2 = r.action == 2 ? own : r.name2;
    const std::u16string name4 = r.action == 2 ? r.name2 : own;
    uint32_t w[25] = {0};
    w[0] = chars(r.path1);
    w[1] = chars(r.path2);
    w[2] = chars(name2);
    w[3] = chars(r.source3);
    w[4] = chars(name4);
    w[5] = chars(r.source5);
    w[6] = static_cast<uint32_t>(r.attr1.size());
    w[7] = static_cast<uint32_t>(r.attr2.size());
    w[8] = static_cast<uint32_t>(r.data1.size());
    w[9] = static_cast<uint32_t>(r.data2.size());
    w[10] = r.source_size;
    w[11] = r.target_size;
    w[14] = r.action;
    w[17] = r.flags;
    w[20] = data_offsets[k];
    w[24] = r.id;
    for (uint32_t v : w) put_u32(out, v);
    put_bytes(out, r.attr1);
    pad4(out);
    put_bytes(out, r.attr2);
    pad4(out);
    // The two paths follow each other without a gap, and padding comes only after the second.
    put_u16s(out, r.path1, !r.path1.empty());
    put_u16s(out, r.path2, !r.path2.empty());
    pad4(out);
    // Names in the order word 2, word 4, word 3, word 5.
    const bool cut2 = r.unterminated_name && r.action == 2, cut4 = r.unterminated_name && r.action != 2;
    if (!name2.empty()) {
      Bytes s;
      put_u16s(s, name2, true);
      // Replaces the terminator but keeps the length, so the length word still counts it. An empty
      // partition name never gets here, which leaves the flag without effect.
      if (cut2) s[s.size() - 2] = s[s.size() - 1] = 'x';
      put_bytes(out, s);
    }
    if (!name4.empty()) {
      Bytes s;
      put_u16s(s, name4, true);
      if (cut4) s[s.size() - 2] = s[s.size() - 1] = 'x';
      put_bytes(out, s);
    }
    put_u16s(out, r.source3, !r.source3.empty());
    put_u16s(out, r.source5, !r.source5.empty());
    pad4(out);
    put_bytes(out, r.data1);
    pad4(out);
    put_bytes(out, r.data2);
    pad4(out);
  }
  return out;
}

}  // namespace

Bytes write_component(const Component& c) {
  // Record data follows the compressed parts; record word 20 counts from
  // the end of the second part.
  std::vector<uint32_t> data_offsets;
  uint32_t data_size = 0;
  for (const Record& r : c.records) {
    data_offsets.push_back(data_size);
    data_size += static_cast<uint32_t>((r.payload.size() + 3) & ~size_t(3));
  }
  Bytes part1 = kvgen::lzma_encode(encode_records(c.records, data_offsets));
  // Without a second part nothing is appended, and the end offsets at 44 and 48 are equal.
  Bytes part2 = c.part2.empty() ? Bytes() : kvgen::lzma_encode(c.part2);
  Bytes out(116, 0);
  put_bytes(out, part1);
  const uint32_t part1_end = static_cast<uint32_t>(out.size());
  put_bytes(out, part2);
  const uint32_t part2_end = static_cast<uint32_t>(out.size());
  for (const Record& r : c.records) {
    put_bytes(out, r.payload);
    pad4(out);
  }
  // The two 16-byte blocks.
  const uint32_t block1 = static_cast<uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) put_u32(out, i == 2 && c.recreation ? 1u : 0u);
  const uint32_t block2 = static_cast<uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) put_u32(out, 0);
  set_u32(out, 4, c.version);
  // A record_count of 0 or more is declared as given, whatever number of records was encoded.
  set_u32(out, 8, c.record_count < 0 ? static_cast<uint32_t>(c.records.size()) : static_cast<uint32_t>(c.record_count));
  set_u32(out, 16, block1);
  set_u32(out, 20, block2);
  set_u32(out, 24, static_cast<uint32_t>(out.size()));
  set_u32(out, 44, part1_end);
  set_u32(out, 48, part2_end);
  set_u32(out, 84, c.trace84);
  set_u32(out, 88, c.trace88);
  // Covers everything after the signature word, so the other header words must be set before this.
  uint32_t sig = crc32(out.data() + 4, out.size() - 4);
  if (c.bad_signature) sig ^= 1;
  set_u32(out, 0, sig);
  return out;
}

Bytes write_package(const std::vector<Bytes>& components, const std::vector<Entry>& entries, const PackageOptions& o,
                    std::vector<uint32_t>* offsets_out) {
  Bytes out;
  const char magic[] = "KolvaneEFDPackage";
  for (int i = 0; i < 17; ++i) out.push_back(static_cast<uint8_t>(magic[i]));
  out.insert(out.end(), 3, 0);
  // Byte 19 is the last of the three zeros after the 17 characters, so the text itself stays
  // intact.
  if (o.bare_magic_change) out[19] = 1;
  put_u32(out, o.version);
  // The adjustment is signed: one entry with -1 declares 0 entries, while the entry itself is
  // still written.
  put_u32(out, static_cast<uint32_t>(static_cast<int32_t>(entries.size()) + o.count_adjust));
  put_u32(out, 0);  // size, below
  put_u32(out, 0);  // table offset, below
  out.resize(80, 0);
  for (const Entry& e : entries) {
    out.insert(out.end(), 16, 0);
    put_u32(out, e.flags);
    put_u32(out, e.component_id);
    // Only the declared number changes here; e.items decides how many 12-byte items follow. An
    // entry with 2 items takes 28 + 24 = 52 bytes.
    put_u32(out, e.declared_items < 0 ? e.items : static_cast<uint32_t>(e.declared_items));
    out.insert(out.end(), 12 * e.items, 0x5A);
  }
  std::vector<uint32_t> offsets;
  for (const Bytes& c : components) {
    pad4(out);
    offsets.push_back(static_cast<uint32_t>(out.size()));
    put_bytes(out, c);
  }
  pad4(out);
  if (offsets_out) *offsets_out = offsets;
  const uint32_t table = static_cast<uint32_t>(out.size());
  const uint32_t n = static_cast<uint32_t>(entries.size());
  put_u32(out, 0x7AB1E000u);
  put_u32(out, 0);
  if (o.split_counts) {
    // The last word takes the remainder, so the three always add up to n: 5 entries give 1, 1 and
    // 3.
    put_u32(out, n / 3);
    put_u32(out, n / 3);
    put_u32(out, n - 2 * (n / 3));
  } else {
    put_u32(out, n);
    put_u32(out, 0);
    put_u32(out, 0);
  }
  for (const Entry& e : entries) {
    // Several entries may point at one component. An index out of range gets an offset of
    // 0xFFFFFF00 and size 0.
    const bool has = e.component >= 0 && e.component < static_cast<int>(components.size());
    put_u32(out, has ? offsets[e.component] : 0xFFFFFF00u);
    put_u32(out, has ? static_cast<uint32_t>(components[e.component].size()) : 0);
  }
  // Counts the four trailer bytes that are appended only after the CRC is known.
  const uint32_t size = static_cast<uint32_t>(out.size() + 4);
  set_u32(out, 28, o.size_word < 0 ? size : static_cast<uint32_t>(o.size_word));
  set_u32(out, 32, table);
  // Computed after the header patches, so a package with a false size word or a component with a
  // bad signature still carries a matching CRC.
  uint32_t crc = crc32(out.data(), out.size());
  if (o.bad_crc) crc ^= 0x100;
  put_u32(out, crc);
  return out;
}

Bytes single_image_package(const std::u16string& partition, const Bytes& image_delta, uint32_t target_size,
                           uint32_t component_id) {
  Component c;
  Record r;
  r.partition = partition;
  r.payload = image_delta;
  r.target_size = target_size;
  c.records.push_back(r);
  Entry e;
  e.component_id = component_id;
  return write_package({write_component(c)}, {e});
}

}  // namespace kvpkg
