// Compression types end to end through KV_Install: an image whose chunks
// carry their own compatibility entries (type 14) rebuilt byte for byte,
// and refused with its own status when a table has no entry for a chunk;
// and images made at test time by the tools and libraries that make them
// in the field (a zip archive, a gzip member, a mkfs.cramfs image), checked
// by verify-source, verify-target and the update. Every expectation comes
// from the test-side writers and the tools, none from the engine.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "codec_test_support.h"
#include "comp_delta.h"
#include "cramfs_layout.h"
#include "engine/codec/comp_layout.h"
#include "engine/codec/zhandlers.h"
#include "engine/compressed/comp_path.h"
#include "engine/image_core.h"
#include "engine/kv_engine.h"
#include "image_harness.h"
#include "kvgen.h"
#include "kvsim.h"

using comp_gen::Bytes;

namespace {

const uint32_t kSector = 4096;
const uint32_t kBlock = 1024;
const uint32_t kRam = 8u << 20;

using comp_gen::Built;

// The delta of `section`; `edit_prefix` may change the layouts in stream 0
// after the writer made them (and its checkpoints from them).
Built finish(std::unique_ptr<comp_gen::Section> section, const Bytes &old_physical,
             const std::function<void(comp_gen::Section &)> &edit_prefix = nullptr) {
  if (edit_prefix) edit_prefix(*section);
  return comp_gen::built_delta(std::move(section), old_physical, kSector, kBlock);
}

struct Device {
  ImageHarness h;
  explicit Device(const Built &b) : h(kBlock, b.device, b.backup_blocks()) { h.flash.delta = b.delta.bytes; }
  uint32_t run(uint32_t operation) { return h.run(operation, -1, false, kRam); }
  void dump() const {
    for (const std::string &t : h.flash.traces) fprintf(stderr, "  %s", t.c_str());
  }
};

// Verify-source accepts the old image; verify-target runs the whole pass
// over it and writes nothing; the update writes the new image byte for
// byte; a second update writes nothing, and the result is no longer the
// source. Returns the updated image.
Bytes full_cycle(const Built &b) {
  Device source(b);
  EXPECT_EQ(source.run(KV_OP_VERIFY_SOURCE), 0u) << "verify source";
  Device verify(b);
  const uint32_t verified = verify.run(KV_OP_VERIFY_TARGET);
  EXPECT_EQ(verified, 0u) << "verify target";
  if (verified) verify.dump();
  EXPECT_TRUE(verify.h.flash.image == b.device) << "verify target wrote";
  Device d(b);
  const uint32_t status = d.run(KV_OP_UPDATE);
  EXPECT_EQ(status, 0u) << "update";
  if (status) {
    d.dump();
    return Bytes();
  }
  EXPECT_TRUE(d.h.flash.image == b.expected) << "image differs";
  EXPECT_EQ(d.h.flash.out_of_range_writes, 0);
  const long writes = d.h.flash.writes;
  EXPECT_EQ(d.run(KV_OP_UPDATE), 0u);
  EXPECT_EQ(d.h.flash.writes, writes);
  EXPECT_EQ(d.run(KV_OP_VERIFY_SOURCE), KV_ERR_SCOUT_UPDATED);
  return d.h.flash.image;
}

using CompTypesTest = ::testing::Test;

// ---------------------------------------------------------------------------
// Type 14: per-position compatibility tables.

// Three segments, each with its own codec: gzip members under mode 7 with a
// named header, raw deflate at level 6 (with a stored and a marked chunk),
// and gzip members under mode 7 with the literal-tally option and another
// header. The kind words carry the compatibility words that give the
// compressor those modes and parameters; the tables give the inflate its
// mode and the compressor its member header, chunk by chunk.
const uint8_t kNamedHeader[] = {0x08, 0x21, 0x43, 0x65, 0x07, 0x02, 0x03, 'k', 'e', 'r', 'n', 'e', 'l', 0};
const uint8_t kPlainHeader[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x03};

comp_gen::Image type14_image() {
  comp_gen::ImageSpec spec;
  spec.compat_table = true;
  spec.segments.resize(3);
  codec_test::SegmentPlan &a = spec.segments[0];
  a.gap = 300;
  a.content = codec_test::make_text(30000, 61);
  a.kind = 0x0726;  // mode 7, level 9
  a.mode = 7;
  a.param = 9;
  a.header_fields.assign(kNamedHeader, kNamedHeader + sizeof kNamedHeader);
  codec_test::SegmentPlan &b = spec.segments[1];
  b.gap = 41;
  b.content = codec_test::make_arm_code(9000, 62);
  Bytes noise = codec_test::make_random(4096, 63);
  b.content.insert(b.content.begin() + 4096, noise.begin(), noise.end());
  b.marked = {false, false, false, true};
  b.kind = 0x02C6;  // mode 0 (raw), level 6
  b.mode = 0;
  b.param = 6;
  codec_test::SegmentPlan &c = spec.segments[2];
  c.gap = 700;
  c.content = codec_test::make_text(14000, 64);
  c.kind = 0x6726;  // mode 7, level 9 with options 0x80 and 0x40
  c.mode = 7;
  c.param = 0xC9;
  c.header_fields.assign(kPlainHeader, kPlainHeader + sizeof kPlainHeader);
  return comp_gen::make_image(spec);
}

// Entries of a type-14 table, {key, blob}.
std::vector<std::pair<uint32_t, Bytes>> table_entries(const Bytes &table) {
  std::vector<std::pair<uint32_t, Bytes>> out;
  auto rd32 = [&](size_t at) {
    return (uint32_t)table[at] | ((uint32_t)table[at + 1] << 8) | ((uint32_t)table[at + 2] << 16) |
           ((uint32_t)table[at + 3] << 24);
  };
  const uint32_t count = rd32(0);
  size_t at = 4;
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t key = rd32(at), length = rd32(at + 4);
    out.push_back({key, Bytes(table.begin() + (long)at + 8, table.begin() + (long)(at + 8 + length))});
    at += 8 + length;
  }
  return out;
}

TEST_F(CompTypesTest, Type14ImagesCarryAnEntryPerDeflatedChunk) {
  comp_gen::Image im = type14_image();
  const auto entries = table_entries(im.written.blob);
  size_t deflated = 0, segment_keys = 0;
  for (const comp_gen::Chunk &c : im.chunks) deflated += c.compressed;
  for (const comp_gen::Segment &g : im.segments)
    for (const auto &e : entries) segment_keys += e.first == g.ps;
  EXPECT_EQ(entries.size(), deflated);
  EXPECT_EQ(segment_keys, im.segments.size());
  // The segments' members differ in their headers: no single blob serves.
  EXPECT_NE(entries.front().second, entries.back().second);
  EXPECT_NE(std::find(im.mid_chunk.begin(), im.mid_chunk.end(), true), im.mid_chunk.end());
}

TEST_F(CompTypesTest, Type14UpdatesAreByteIdentical) {
  struct Case {
    const char *name;
    void (*edit)(size_t, Bytes &);
    comp_gen::Order order;
  } const cases[] = {{"in place, shuffled", comp_gen::edit_in_place, comp_gen::Order::kShuffled},
                     {"growth, descending", comp_gen::edit_grow, comp_gen::Order::kDescending},
                     {"shrink, increasing", comp_gen::edit_shrink, comp_gen::Order::kIncreasing}};
  const comp_gen::Image im = type14_image();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Built b = finish(comp_gen::make_section(im, comp_gen::edited_section(im, 14, c.edit, c.order)), im.physical());
    ASSERT_FALSE(b.section->changed.empty());
    ASSERT_TRUE(std::equal(b.section->new_image.physical().begin(), b.section->new_image.physical().end(),
                           b.expected.begin()));
    full_cycle(b);
  }
}

// A layout's blob replaced in stream 0: `target` picks the target layout
// (first) or the source layout (second). The blob is a layout's last field,
// after its u32 length.
void replace_blob(comp_gen::Section &s, bool target, const Bytes &blob) {
  Bytes &prefix = s.view.stream0_prefix;
  const Bytes &tl = s.new_image.written.layout, &sl = s.old_image.written.layout;
  const size_t end = target ? tl.size() : tl.size() + sl.size();
  const size_t old_size = (target ? s.new_image.written.blob : s.old_image.written.blob).size();
  ASSERT_GE(end, old_size + 4);
  Bytes out(prefix.begin(), prefix.begin() + (long)(end - old_size - 4));
  for (int i = 0; i < 4; i++) out.push_back((uint8_t)(blob.size() >> (8 * i)));
  out.insert(out.end(), blob.begin(), blob.end());
  out.insert(out.end(), prefix.begin() + (long)end, prefix.end());
  prefix = out;
}

// A table holding only the entries whose key is not a segment's physical
// start: the inflate of later chunks finds an entry, the compressor of a
// segment does not.
Bytes without_segment_entries(const comp_gen::Image &im) {
  Bytes t(4, 0);
  uint32_t n = 0;
  for (const auto &e : table_entries(im.written.blob)) {
    bool at_segment = false;
    for (const comp_gen::Segment &g : im.segments) at_segment = at_segment || e.first == g.ps;
    if (at_segment) continue;
    for (int i = 0; i < 4; i++) t.push_back((uint8_t)(e.first >> (8 * i)));
    for (int i = 0; i < 4; i++) t.push_back((uint8_t)(e.second.size() >> (8 * i)));
    t.insert(t.end(), e.second.begin(), e.second.end());
    n++;
  }
  for (int i = 0; i < 4; i++) t[i] = (uint8_t)(n >> (8 * i));
  return t;
}

TEST_F(CompTypesTest, AMissingType14EntryEndsTheSectionWithItsStatus) {
  const comp_gen::Image im = type14_image();
  struct Case {
    const char *name;
    bool target;
    Bytes blob;
  };
  const std::vector<Case> cases = {
      {"no source table", false, Bytes()},
      {"empty source table", false, Bytes(4, 0)},
      {"no target table", true, Bytes()},
      {"empty target table", true, Bytes(4, 0)},
      {"target table without the segments' entries", true, Bytes()},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    Built b = finish(comp_gen::make_section(im, comp_gen::edited_section(im, 14, comp_gen::edit_in_place, comp_gen::Order::kShuffled)), im.physical(),
                     [&](comp_gen::Section &s) {
                       replace_blob(s, c.target, i + 1 == cases.size() ? without_segment_entries(s.new_image) : c.blob);
                     });
    // Verify-source reads no compressed data: the tables are not needed.
    Device source(b);
    EXPECT_EQ(source.run(KV_OP_VERIFY_SOURCE), 0u);
    for (uint32_t operation : {KV_OP_VERIFY_TARGET, KV_OP_UPDATE}) {
      SCOPED_TRACE(operation);
      Device d(b);
      EXPECT_EQ(d.run(operation), ZC_STATUS_NO_COMPAT_ENTRY);
      EXPECT_TRUE(d.h.flash.image == b.device) << "a sector was written";
    }
  }
}

// ---------------------------------------------------------------------------
// Images made by the producers' own tools and libraries.

// Segments of an image not made by the codec writer: {physical start,
// physical end, decompressed content}, each one chunk.
struct Member {
  uint32_t ps, pe;
  Bytes content;
};

// Layout stream and decompressed view of such an image: every segment one
// chunk of kind 6, no marked runs, the blob given.
void foreign_layout(const Bytes &physical, const std::vector<Member> &members, const Bytes &blob, Bytes *layout,
                    Bytes *view, std::vector<comp_gen::ForeignSegment> *segments) {
  comp_test::put16(layout, (uint32_t)members.size());
  comp_test::put32(layout, kSector);
  uint64_t P = 0, D = 0;
  for (const Member &m : members) {
    comp_test::put16(layout, 6);
    comp_test::put32(layout, (uint32_t)(m.ps - P));
    comp_test::put32(layout, 0x80000000u | (uint32_t)m.content.size());
    comp_test::put32(layout, m.pe - m.ps);
    // The alignment padding and the gap: the physical bytes in front of the
    // segment (0xFF before position 0).
    const uint64_t ds = (D + (m.ps - P) + 3) & ~3ull;
    for (uint64_t x = D; x < ds; x++) {
      const int64_t at = (int64_t)x + (int64_t)m.ps - (int64_t)ds;
      view->push_back(at < 0 ? 0xFF : physical[(size_t)at]);
    }
    view->insert(view->end(), m.content.begin(), m.content.end());
    segments->push_back({m.ps, m.pe, (uint32_t)m.content.size(), {m.pe}});
    P = m.pe;
    D = ds + m.content.size();
  }
  view->insert(view->end(), physical.begin() + (long)P, physical.end());
  comp_test::put_varint(layout, (uint32_t)members.size());  // skip every entry: none marked
  comp_test::put32(layout, (uint32_t)blob.size());
  layout->insert(layout->end(), blob.begin(), blob.end());
}

comp_gen::Image foreign_image(const Bytes &physical, const std::vector<Member> &members, const Bytes &blob,
                              uint32_t mode) {
  Bytes layout, view;
  std::vector<comp_gen::ForeignSegment> segments;
  foreign_layout(physical, members, blob, &layout, &view, &segments);
  return comp_gen::image_from_layout(physical, layout, view, segments, COMP_ONE_CHUNK, kSector, mode);
}

Bytes zlib_deflate(const Bytes &in, int level, int window_bits) {
  z_stream s;
  memset(&s, 0, sizeof s);
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&s, (uLong)in.size()) + 64);
  s.next_in = const_cast<Bytef *>(in.data());
  s.avail_in = (uInt)in.size();
  s.next_out = out.data();
  s.avail_out = (uInt)out.size();
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

void pad_to_sectors(Bytes *b, uint8_t fill) { b->resize((b->size() + kSector - 1) / kSector * kSector, fill); }

bool have_tool(const char *name) {
  return codec_test::run_command(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

// A zip archive written here over zlib's raw deflate at `level`, the way
// zip libraries write one: local headers, the entries' data, the central
// directory. Deflated entries become the layout's segments; stored entries
// and the headers are gap bytes.
struct ZipEntry {
  std::string name;
  Bytes data;
  bool deflated;
};

Bytes make_zip(const std::vector<ZipEntry> &entries, int level, std::vector<Member> *members) {
  Bytes zip, central;
  auto u16 = [](Bytes &b, uint32_t v) { comp_test::put16(&b, v); };
  auto u32 = [](Bytes &b, uint32_t v) { comp_test::put32(&b, v); };
  for (const ZipEntry &e : entries) {
    const Bytes data = e.deflated ? zlib_deflate(e.data, level, -15) : e.data;
    const uint32_t crc = (uint32_t)crc32(0, e.data.data(), (uInt)e.data.size());
    const uint32_t offset = (uint32_t)zip.size();
    auto common = [&](Bytes &b) {
      u16(b, 20);  // version needed
      u16(b, 0);   // flags
      u16(b, e.deflated ? 8 : 0);
      u16(b, 0x6000);  // time
      u16(b, 0x5A21);  // date
      u32(b, crc);
      u32(b, (uint32_t)data.size());
      u32(b, (uint32_t)e.data.size());
      u16(b, (uint32_t)e.name.size());
      u16(b, 0);  // extra field length
    };
    u32(zip, 0x04034B50);
    common(zip);
    zip.insert(zip.end(), e.name.begin(), e.name.end());
    if (e.deflated) members->push_back({(uint32_t)zip.size(), (uint32_t)(zip.size() + data.size()), e.data});
    zip.insert(zip.end(), data.begin(), data.end());
    u32(central, 0x02014B50);
    u16(central, 0x031E);  // made by: version 3.0, Unix
    common(central);
    u16(central, 0);  // comment length
    u16(central, 0);  // disk
    u16(central, 0);  // internal attributes
    u32(central, 0x81A40000u);  // external attributes: a regular file, 0644
    u32(central, offset);
    central.insert(central.end(), e.name.begin(), e.name.end());
  }
  const uint32_t central_at = (uint32_t)zip.size();
  zip.insert(zip.end(), central.begin(), central.end());
  u32(zip, 0x06054B50);
  u16(zip, 0);
  u16(zip, 0);
  u16(zip, (uint32_t)entries.size());
  u16(zip, (uint32_t)entries.size());
  u32(zip, (uint32_t)central.size());
  u32(zip, central_at);
  u16(zip, 0);
  return zip;
}

// `unzip -t` on the first `length` bytes of an image; true when the tool
// is missing (the check is then skipped).
bool unzip_accepts(const Bytes &image, size_t length) {
  if (!have_tool("unzip")) return true;
  const std::string path = codec_test::temp_dir() + "/ua_comp_types.zip";
  codec_test::write_file(path, Bytes(image.begin(), image.begin() + (long)length));
  const int status = codec_test::run_command("unzip -tq '" + path + "' >/dev/null 2>&1");
  remove(path.c_str());
  return status == 0;
}

TEST_F(CompTypesTest, AZipArchiveIsVerifiedAndUpdated) {
  const int level = 6;
  std::vector<ZipEntry> files = {{"boot/kernel.bin", codec_test::make_arm_code(40000, 71), true},
                                 {"etc/notes.txt", codec_test::make_text(12000, 72), true},
                                 {"etc/id", codec_test::make_random(300, 73), false},
                                 {"share/readme.txt", codec_test::make_text(9000, 74), true}};
  std::vector<Member> old_members, new_members;
  Bytes old_zip = make_zip(files, level, &old_members);
  files[0].data[31000] ^= 0x5A;
  files[1].data.insert(files[1].data.begin() + 100, 'x');
  files[3].data[5000] ^= 0x20;
  Bytes new_zip = make_zip(files, level, &new_members);
  const size_t new_length = new_zip.size();
  ASSERT_TRUE(unzip_accepts(old_zip, old_zip.size()));
  ASSERT_TRUE(unzip_accepts(new_zip, new_length));
  pad_to_sectors(&old_zip, 0);
  new_zip.resize(old_zip.size() > new_zip.size() ? old_zip.size() : new_zip.size(), 0);
  pad_to_sectors(&new_zip, 0);
  const Bytes blob = {0, (uint8_t)level};  // raw deflate at the archive's level
  comp_gen::Image old_im = foreign_image(old_zip, old_members, blob, 0);
  comp_gen::Image new_im = foreign_image(new_zip, new_members, blob, 0);
  comp_gen::SectionSpec spec;
  spec.type = 11;
  spec.order = comp_gen::Order::kShuffled;
  Built b = finish(comp_gen::make_section_to(old_im, new_im, spec), old_zip);
  ASSERT_TRUE(b.expected == new_zip);
  const Bytes result = full_cycle(b);
  ASSERT_FALSE(result.empty());
  EXPECT_TRUE(unzip_accepts(result, new_length)) << "unzip refuses the result";
}

// A gzip member written by zlib's gzip wrapper (a compressed kernel behind
// a boot header): the member header fields go to the blob for the
// recompressor, the layout describes the member as one chunk.
TEST_F(CompTypesTest, AGzipMemberIsVerifiedAndUpdated) {
  const Bytes header = codec_test::make_random(0x240, 81);
  Bytes kernel = codec_test::make_arm_code(60000, 82);
  Bytes text = codec_test::make_text(20000, 83);
  kernel.insert(kernel.end(), text.begin(), text.end());
  auto image_of = [&](const Bytes &content, std::vector<Member> *members) {
    Bytes image = header;
    const Bytes member = zlib_deflate(content, 9, 31);
    members->push_back({(uint32_t)image.size(), (uint32_t)(image.size() + member.size()), content});
    image.insert(image.end(), member.begin(), member.end());
    return image;
  };
  std::vector<Member> old_members, new_members;
  Bytes old_image = image_of(kernel, &old_members);
  Bytes changed = kernel;
  changed[12345] ^= 0x01;
  changed.erase(changed.begin() + 50000, changed.begin() + 50100);
  Bytes new_image = image_of(changed, &new_members);
  // The member header after the method byte: flags, time, extra flags, system.
  Bytes blob(old_image.begin() + 0x240 + 3, old_image.begin() + 0x240 + 10);
  blob.push_back(2);  // gzip member
  blob.push_back(9);
  ASSERT_EQ(old_image[0x240], 0x1F);
  pad_to_sectors(&old_image, 0xFF);
  new_image.resize(old_image.size() > new_image.size() ? old_image.size() : new_image.size(), 0xFF);
  pad_to_sectors(&new_image, 0xFF);
  comp_gen::Image old_im = foreign_image(old_image, old_members, blob, 2);
  comp_gen::Image new_im = foreign_image(new_image, new_members, blob, 2);
  comp_gen::SectionSpec spec;
  spec.type = 6;
  spec.order = comp_gen::Order::kDescending;
  Built b = finish(comp_gen::make_section_to(old_im, new_im, spec), old_image);
  ASSERT_TRUE(b.expected == new_image);
  const Bytes result = full_cycle(b);
  ASSERT_FALSE(result.empty());
  // zlib reads the rebuilt member back to the changed content.
  const Bytes member(result.begin() + 0x240, result.begin() + new_members[0].pe);
  Bytes out;
  ASSERT_TRUE(codec_test::zlib_uncompress(member, 2, &out));
  EXPECT_TRUE(out == changed);
}

// A mkfs.cramfs image: verify-target of the update (the update itself and
// verify-source are run by the cramfs update tests).
TEST_F(CompTypesTest, AMkfsCramfsUpdateIsVerified) {
  if (!comp_test::have_cramfs_tools()) GTEST_SKIP() << "mkfs.cramfs not installed (util-linux-extra)";
  Bytes notes = codec_test::make_text(12000, 92);
  notes[7000] ^= 0x20;
  Bytes old_fs, new_fs;
  ASSERT_TRUE(comp_test::make_cramfs_pair(
      {{"busy", codec_test::make_arm_code(50000, 91)}, {"notes", codec_test::make_text(12000, 92)}},
      {{"notes", notes}, {"extra", codec_test::make_text(3000, 93)}}, &old_fs, &new_fs));
  const size_t size = (std::max(old_fs.size(), new_fs.size()) + kSector - 1) / kSector * kSector;
  old_fs.resize(size, 0);
  new_fs.resize(size, 0);
  comp_test::CramfsLayout ol, nl;
  std::string error;
  ASSERT_TRUE(comp_test::cramfs_layout(old_fs, &ol, &error)) << error;
  ASSERT_TRUE(comp_test::cramfs_layout(new_fs, &nl, &error)) << error;
  auto segments = [](const comp_test::CramfsLayout &cl) {
    std::vector<comp_gen::ForeignSegment> out;
    for (const comp_test::CramfsFile &f : cl.files) out.push_back({f.blocks_start, f.blocks_end, f.size, f.block_ends});
    return out;
  };
  comp_gen::Image old_im = comp_gen::image_from_layout(old_fs, ol.layout, ol.view, segments(ol), 4096, kSector, 1);
  comp_gen::Image new_im = comp_gen::image_from_layout(new_fs, nl.layout, nl.view, segments(nl), 4096, kSector, 1);
  comp_gen::SectionSpec spec;
  spec.type = 3;
  spec.order = comp_gen::Order::kDescending;
  Built b = finish(comp_gen::make_section_to(old_im, new_im, spec), old_fs);
  ASSERT_TRUE(b.expected == new_fs);
  full_cycle(b);
}

}  // namespace
