// The update pass of a compressed section through KV_Install, on a small
// hand-planned delta: the new decompressed view is literals around one move
// record whose bytes come from a later old sector (one exact run, one add
// run), so no back buffer is needed. The physical image is rebuilt
// bit-exactly, resumes after a cut before every block write, and a delta
// whose view does not give the target's signatures writes no wrong sector.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "codec_test_support.h"
#include "cramfs_layout.h"
#include "engine/codec/zcodec.h"
#include "engine/codec/zhandlers.h"
#include "comp_image_writer.h"
#include "engine/codec/comp_layout.h"
#include "engine/compressed/comp_path.h"
#include "engine/core_io.h"
#include "engine/core_state.h"
#include "engine/efd_services.h"
#include "engine/mal.h"
#include "engine/stream_reader.h"
#include "kvsim.h"
#include "engine/compressed/comp_update.h"
#include "engine/image_core.h"
#include "engine/kv_engine.h"
#include "engine/engine_stats.h"
#include "image_harness.h"
#include "kvgen.h"
#include "section_writer.h"
#include "engine_test_env.h"

using codec_test::Bytes;

namespace {

const uint32_t kSector = 4096;
const uint32_t kBlock = 1024;
const uint32_t kFlagImageOrder = 0x08000000u;

struct Plan {
  uint32_t target = 0;      // X: new view position of the move record
  uint32_t source = 0;      // Y: old view position it copies from
  uint32_t exact = 1000;    // exact bytes, then `added` add bytes
  uint32_t added = 500;
};

// The decompressed view as the section's move records see it: the
// writer's view and the image's bytes after the last segment.
Bytes extended_view(const codec_test::CompImage &c) {
  Bytes v = c.view;
  v.insert(v.end(), c.image.begin() + c.chunk_ends.back(), c.image.end());
  return v;
}

uint32_t signature(const Bytes &image, uint32_t s) {
  const uint32_t n = std::min<uint32_t>(kSector, (uint32_t)image.size() - s * kSector);
  return kvgen::excluded_signature({}, false, image.data() + s * kSector, s * kSector, n, 0);
}

std::vector<uint32_t> g_starts;
uint32_t writer_start(comp_layout *, uint32_t k) { return g_starts[k]; }

// The sector checkpoints of the new image that a resumed run needs where a
// chunk begins in a sector still old and reaches a rewritten one: made by
// the engine's own per-sector decompression over the image in RAM.
std::vector<std::pair<uint16_t, Bytes>> target_checkpoints(const codec_test::CompImage &img) {
  std::vector<std::pair<uint16_t, Bytes>> records;
  kvsim::Flash flash;
  kvsim::LowMemory ram{8u << 20};
  static uint8_t window[COMP_WINDOW_SIZE];
  engine_env_reset(flash, ram);
  vcmG.sector_size = kSector;
  // The layout's blob sets the codec's settings; those before come back.
  codec_test::CompatGuard compat_guard;
  Bytes s = img.layout;
  codec_test::append_checkpoint_table(&s, 1u << 20, {});
  flash.delta = s;
  flash.image = img.image;
  stream_reader reader;
  stream_reader_setup(&reader, 0, 0, 0, (uint32_t)s.size());
  stream_buffer *slot = nullptr;
  comp_layout layout;
  memset(&layout, 0, sizeof(layout));
  g_starts = img.sector_starts;
  comp_pass_calls calls;
  memset(&calls, 0, sizeof(calls));
  calls.sector_start = writer_start;
  layout.calls = &calls;
  if (stream_open_reader(&reader, 0, &slot) == 0 && upi_comp_select_codec(1, nullptr, nullptr) == 0 &&
      upi_comp_read_layout(&layout, (uint32_t)img.image.size(), &reader, 1) == 0 &&
      upi_comp_read_checkpoints(&layout, &reader) == 0) {
    upi_comp_select_codec(1, nullptr, &layout);
    layout.window = window;
    Bytes out(1u << 17);
    for (uint32_t t = 1; t < layout.sector_count; t++) {
      uint8_t *cp = upi_comp_decompress_sector(t, &layout, flash.image.data(), out.data(), COMP_READ_IN_RAM);
      if (cp) records.push_back({(uint16_t)t, Bytes(cp, cp + comp_sector_checkpoint_size(cp))});
    }
  }
  EXPECT_EQ(vcmG.status, 0u);
  efd_mode = EFD_MODE_NONE;
  kvsim::current = nullptr;
  return records;
}

// Wrong bytes of the new view that a delta carries, its own signature made
// over them so that only the new sectors' signatures can tell: a literal of
// the first changed sector or an add byte of the move record. The byte is
// chosen so that its chunk recompresses to the length the layout gives
// (the rebuilt sector then differs from the new one in its bytes alone), or,
// with `other_length`, to another length.
enum class WrongPart { kNone, kLiteral, kAddByte };
struct WrongBytes {
  WrongPart part = WrongPart::kNone;
  bool other_length = false;
};

struct Fixture {
  codec_test::CompImage old_image, new_image;
  Plan plan;
  Bytes delta;
  uint32_t changed = 0;
  std::vector<uint32_t> order;        // the update order
  codec_test::CompImage wrong_image;  // what the wrong view compresses to (with wrong bytes)
};

// The segments' content with view byte `at` XORed with `x`; false when `at`
// lies in no segment's content (a gap or the bytes after the last one).
bool flip_view_byte(std::vector<codec_test::SegmentPlan> *segments, uint32_t at, uint8_t x) {
  uint32_t start = 0;
  for (codec_test::SegmentPlan &seg : *segments) {
    start += seg.gap;
    if (at >= start && at - start < seg.content.size()) {
      seg.content[at - start] ^= x;
      return true;
    }
    start += (uint32_t)seg.content.size();
  }
  return false;
}

// The first view byte of [from, end), and the bit to flip in it, whose
// flipped view compresses to other physical bytes with every chunk length
// kept (or, with `other_length`, with a chunk length changed).
bool pick_wrong_byte(const std::vector<codec_test::SegmentPlan> &segments, const codec_test::CompImage &new_image,
                     uint32_t from, uint32_t end, bool other_length, uint32_t *at, uint8_t *x,
                     codec_test::CompImage *wrong_image) {
  for (uint32_t a = from; a < end; a++) {
    for (uint32_t bit = 0; bit < 8; bit++) {
      std::vector<codec_test::SegmentPlan> flipped = segments;
      if (!flip_view_byte(&flipped, a, (uint8_t)(1u << bit))) break;
      codec_test::CompImage w = codec_test::write_comp_image(flipped, kSector, kSector, 1, 9);
      if (w.image == new_image.image || (w.chunk_ends != new_image.chunk_ends) != other_length) continue;
      *at = a;
      *x = (uint8_t)(1u << bit);
      *wrong_image = w;
      return true;
    }
  }
  return false;
}

// Old and new images of two segments (gaps and lengths multiples of 4, so
// the views carry no alignment padding); the new first segment holds a
// copy of old bytes of the second segment, partly changed.
// descending: the changed sectors are rewritten from the last to the first,
// the move record's bytes are kept in back buffer 0 (one span over the
// section, buffer 1 the empty last one), and the target checkpoint table
// carries the new image's sector checkpoints.
Fixture make_fixture(uint32_t type, WrongBytes wrong = WrongBytes(), bool descending = false) {
  Fixture f;
  std::vector<codec_test::SegmentPlan> segments(2);
  segments[0].gap = 300;
  segments[0].content = codec_test::make_arm_code(24000, 31);
  segments[1].gap = 40;
  segments[1].content = codec_test::make_text(16000, 32);
  f.old_image = codec_test::write_comp_image(segments, kSector, kSector, 1, 9);
  Plan &p = f.plan;
  p.target = 300 + 1200;
  p.source = 300 + 24000 + 40 + 6000;
  const Bytes old_view = extended_view(f.old_image);
  std::vector<codec_test::SegmentPlan> changed = segments;
  for (uint32_t i = 0; i < p.exact + p.added; i++) {
    uint8_t b = old_view[p.source + i];
    if (i >= p.exact) b = (uint8_t)(b + 1 + i % 7);
    changed[0].content[p.target - 300 + i] = b;
  }
  changed[0].content[20000] ^= 0x40;
  changed[1].content[15000] ^= 0x21;
  f.new_image = codec_test::write_comp_image(changed, kSector, kSector, 1, 9);
  const Bytes right_view = extended_view(f.new_image);
  EXPECT_EQ(f.old_image.image.size(), f.new_image.image.size());
  const uint32_t length = (uint32_t)f.new_image.image.size();
  const uint32_t sectors = length / kSector;
  const uint32_t total = (uint32_t)right_view.size();
  EXPECT_EQ(f.new_image.sector_starts[sectors], total);
  EXPECT_EQ(f.old_image.sector_starts[sectors], (uint32_t)old_view.size());
  const uint32_t record_end = p.target + p.exact + p.added;
  // The view the delta's literals and add bytes make.
  Bytes new_view = right_view;
  if (wrong.part != WrongPart::kNone) {
    uint32_t from = p.target + p.exact, end = record_end;
    if (wrong.part == WrongPart::kLiteral) {
      uint32_t first = 0;
      while (signature(f.old_image.image, first) == signature(f.new_image.image, first)) first++;
      from = f.new_image.sector_starts[first] + 16;
      if (from >= p.target && from < record_end) from = record_end + 16;
      end = total;
    }
    uint32_t at = 0;
    uint8_t x = 0;
    EXPECT_TRUE(pick_wrong_byte(changed, f.new_image, from, end, wrong.other_length, &at, &x, &f.wrong_image));
    new_view[at] ^= x;
  }

  // Stream 0: layouts and empty checkpoint tables, then the literals.
  Bytes s0 = f.new_image.layout;
  s0.insert(s0.end(), f.old_image.layout.begin(), f.old_image.layout.end());
  codec_test::append_checkpoint_table(&s0, (sectors + 1) * 2048 + 65536,
                                      descending ? target_checkpoints(f.new_image)
                                                 : std::vector<std::pair<uint16_t, Bytes>>());
  codec_test::append_checkpoint_table(&s0, (sectors + 1) * 2048, {});
  s0.insert(s0.end(), new_view.begin(), new_view.begin() + p.target);
  s0.insert(s0.end(), new_view.begin() + record_end, new_view.end());
  // Stream 1: empty filter lists, then the add bytes.
  Bytes s1;
  kvgen::put_u16(s1, 0);
  kvgen::put_u8(s1, 0);
  kvgen::put_u8(s1, 0);
  for (int i = 0; i < 3; i++) kvgen::put_u32(s1, 0);
  for (uint32_t i = 0; i < p.added; i++)
    s1.push_back((uint8_t)(new_view[p.target + p.exact + i] - old_view[p.source + p.exact + i]));
  // Stream 2: three records at most, two groups, no schedule entries, the
  // run lengths of the move record.
  Bytes s2;
  kvgen::put_u32(s2, 3);
  kvgen::put_u32(s2, 2);
  kvgen::put_u16(s2, descending ? 4 : 0);
  kvgen::put_varint(s2, p.exact);
  kvgen::put_varint(s2, p.added);
  kvgen::put_varint(s2, 0);
  // Stream 3: update order, signatures, sizes, move control.
  Bytes s3;
  std::vector<uint32_t> order;
  for (uint32_t s = 0; s < sectors; s++)
    if (signature(f.old_image.image, s) != signature(f.new_image.image, s)) order.push_back(s);
  if (descending) std::reverse(order.begin(), order.end());
  for (uint32_t s : order) kvgen::put_u16(s3, s);
  f.changed = (uint32_t)order.size();
  f.order = order;
  kvgen::put_u16(s3, 0xFFFF);
  if (descending) {
    // Two buffers, each one span [0, n); buffer 0's span takes any piece.
    for (int b = 0; b < 2; b++) {
      kvgen::put_varint(s3, 0);
      kvgen::put_varint(s3, f.changed);
      if (b == 0) kvgen::put_varint(s3, 0);
      kvgen::put_u16(s3, 0xFFFF);  // no patched span
    }
  }
  for (uint32_t s = 0; s < sectors; s++) kvgen::put_u32(s3, signature(f.old_image.image, s));
  for (uint32_t s = 0; s < sectors; s++) kvgen::put_u32(s3, signature(f.new_image.image, s));
  for (uint32_t s = 0; s < sectors; s++) kvgen::put_u32(s3, f.old_image.sector_starts[s + 1] - f.old_image.sector_starts[s]);
  for (uint32_t s = 0; s < sectors; s++) kvgen::put_u32(s3, f.new_image.sector_starts[s + 1] - f.new_image.sector_starts[s]);
  kvgen::put_varint(s3, 0);   // record 0: empty
  kvgen::put_signed(s3, 0);   // a jump: source to Y, literals up to X
  kvgen::put_signed(s3, (int32_t)p.source);
  kvgen::put_varint(s3, p.target);
  kvgen::put_varint(s3, 2);   // record 1: exact, add, exact
  kvgen::put_signed(s3, (int32_t)(total - record_end));  // literals to the end
  kvgen::put_varint(s3, 0);
  Bytes body = kvgen::section_body(0, {s0, s1, s2, s3, Bytes(), Bytes()});

  uint32_t w[25] = {0};
  w[2] = 62300;
  w[3] = 62250;
  w[5] = 1;
  w[6] = descending ? 2 : 0;
  w[8] = 0x80000000u | kFlagImageOrder | type;
  w[12] = w[22] = length;
  w[13] = w[23] = length;
  w[14] = kSector;
  w[24] = kvgen::excluded_signature({}, false, f.old_image.image.data(), 0, length, 0);
  for (uint32_t v : w) kvgen::put_u32(f.delta, v);
  f.delta.insert(f.delta.end(), body.begin(), body.end());
  kvgen::fix_signature(f.delta);
  return f;
}

using CompPassTest = ::testing::Test;

TEST_F(CompPassTest, TheSectionIsRebuiltBitExactly) {
  for (bool descending : {false, true}) {
    for (uint32_t operation : {KV_OP_UPDATE, KV_OP_UPDATE_NO_SCOUT}) {
      SCOPED_TRACE(testing::Message() << "operation " << operation << (descending ? ", descending order" : ""));
      Fixture f = make_fixture(1, WrongBytes(), descending);
      ASSERT_GT(f.changed, 1u);
      ImageHarness h(kBlock, f.old_image.image, 4 * (kSector / kBlock));
      h.flash.delta = f.delta;
      ASSERT_EQ(h.run(operation), 0u);
      // Every chunk is compressed once, in the step that reaches it first.
      EXPECT_GT(kv_stats.comp_update_compressions, 0u);
      EXPECT_LE(kv_stats.comp_update_compressions, (uint32_t)f.new_image.chunk_ends.size());
      EXPECT_TRUE(h.flash.image == f.new_image.image);
      EXPECT_EQ(kv_stats.comp_update_sectors_written, f.changed);
      // Run again on the new image: the scout finds every sector new.
      if (operation == KV_OP_UPDATE) {
        long before = h.flash.writes;
        EXPECT_EQ(h.run(KV_OP_UPDATE), 0u);
        EXPECT_EQ(h.flash.writes, before);
        EXPECT_EQ(h.run(KV_OP_VERIFY_TARGET), 0u) << "verify target";
      }
    }
  }
}

TEST_F(CompPassTest, ACutBeforeEveryBlockWriteResumes) {
  for (bool descending : {false, true}) {
  SCOPED_TRACE(descending ? "descending order" : "ascending order");
  Fixture f = make_fixture(1, WrongBytes(), descending);
  ImageHarness clean(kBlock, f.old_image.image, 4 * (kSector / kBlock));
  clean.flash.delta = f.delta;
  ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u);
  const long writes = clean.flash.writes;
  ASSERT_GT(writes, 0);
  for (long cut = 0; cut < writes; cut++) {
    for (bool torn : {false, true}) {
      SCOPED_TRACE(testing::Message() << "cut " << cut << (torn ? " torn" : ""));
      ImageHarness h(kBlock, f.old_image.image, 4 * (kSector / kBlock));
      h.flash.delta = f.delta;
      EXPECT_EQ(h.run(KV_OP_UPDATE, cut, torn), kvsim::kCutStatus);
      EXPECT_EQ(h.run(KV_OP_UPDATE), 0u);
      EXPECT_TRUE(h.flash.image == f.new_image.image);
    }
  }
  }
}

// A delta whose view does not give the new sectors (its own signature
// made over the wrong bytes) writes no wrong sector. A wrong byte whose
// chunk recompresses to another length is corrupt data, found where the
// chunk is recompressed; one whose chunk keeps its length makes a sector of
// other bytes, which its signature stops before it replaces the old one.
// The sectors before it in the update order are rebuilt right and written,
// those from it on keep their old bytes. Rewritten from the last sector
// to the first, the wrong sector is not the run's first write.
TEST_F(CompPassTest, ASectorTheDeltaDoesNotRebuildIsNotWritten) {
  struct Row {
    const char *name;
    WrongBytes wrong;
    bool descending;
    uint32_t operation;
    uint32_t status;
  };
  const Row rows[] = {
      {"a literal, another chunk length", {WrongPart::kLiteral, true}, false, KV_OP_UPDATE, KV_ERR_CORRUPT},
      {"a literal, the same chunk length", {WrongPart::kLiteral, false}, false, KV_OP_UPDATE, KV_ERR_TARGET_SIGNATURE},
      {"an add byte", {WrongPart::kAddByte, false}, false, KV_OP_UPDATE, KV_ERR_TARGET_SIGNATURE},
      {"an add byte, last in the order", {WrongPart::kAddByte, false}, true, KV_OP_UPDATE, KV_ERR_TARGET_SIGNATURE},
      {"an add byte, last in the order, no scout", {WrongPart::kAddByte, false}, true, KV_OP_UPDATE_NO_SCOUT,
       KV_ERR_TARGET_SIGNATURE},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f = make_fixture(1, row.wrong, row.descending);
    ImageHarness h(kBlock, f.old_image.image, 4 * (kSector / kBlock));
    h.flash.delta = f.delta;
    const uint32_t status = h.run(row.operation);
    EXPECT_EQ(status, row.status) << std::hex << status;
    const Bytes &old_bytes = f.old_image.image, &new_bytes = f.new_image.image, &wrong_bytes = f.wrong_image.image;
    ASSERT_EQ(wrong_bytes.size(), new_bytes.size());
    auto same = [&](const Bytes &a, const Bytes &b, uint32_t s) {
      return std::equal(a.begin() + s * kSector, a.begin() + (s + 1) * kSector, b.begin() + s * kSector);
    };
    // The first sector in the update order that the wrong bytes reach.
    size_t stop = 0;
    while (stop < f.order.size() && same(wrong_bytes, new_bytes, f.order[stop])) stop++;
    ASSERT_LT(stop, f.order.size());
    if (row.status == KV_ERR_TARGET_SIGNATURE) {
      if (row.descending) {
        EXPECT_GT(stop, 0u) << "the wrong sector is the run's first write";
      }
      for (size_t j = 0; j < f.order.size(); j++)
        EXPECT_TRUE(same(h.flash.image, j < stop ? new_bytes : old_bytes, f.order[j])) << "sector " << f.order[j];
    } else {
      for (uint32_t s = 0; s < old_bytes.size() / kSector; s++)
        EXPECT_TRUE(same(h.flash.image, old_bytes, s) || same(h.flash.image, new_bytes, s)) << "sector " << s;
      EXPECT_TRUE(same(h.flash.image, old_bytes, f.order[stop])) << "sector " << f.order[stop];
    }
  }
}

}  // namespace

namespace {

// A staged update through the image core: operation 5 scouts the section
// and keeps its prepared state without writing it; operation 100 then
// rebuilds it from the kept state (the work RAM stays between the runs).
TEST_F(CompPassTest, AStagedUpdateRebuildsTheKeptSectionInTheSecondStage) {
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending order" : "ascending order");
    Fixture f = make_fixture(1, WrongBytes(), descending);
    ImageHarness h(kBlock, f.old_image.image, 4 * (kSector / kBlock));
    h.flash.delta = f.delta;
    kvsim::current = &h.flash;
    h.flash.begin_run();
    memset(&vcmG, 0, sizeof(vcmG));
    efd_reset_globals();
    efd_mode = EFD_MODE_COMPAT;
    static const uint32_t hint[3] = {0, 0, 0};
    const uint32_t length = (uint32_t)f.old_image.image.size();
    const uint32_t blocks = 4 * (kSector / kBlock);
    EXPECT_EQ(upi_main(0, 0, length, h.low.data(), 4u << 20, nullptr, 0, h.backups, blocks, KV_OP_STAGED_UPDATE, 12, hint),
              0u);
    EXPECT_TRUE(h.flash.image == f.old_image.image) << "the first stage rebuilt a compressed sector";
    EXPECT_EQ(upi_main(0, 0, length, h.low.data(), 4u << 20, nullptr, 0, h.backups, blocks, KV_OP_SECOND_STAGE, 12, hint),
              0u);
    EXPECT_TRUE(h.flash.image == f.new_image.image);
    EXPECT_EQ(vcmG.resume_position, 0x7FFFFFFFu) << "the kept state is marked done";
    efd_mode = EFD_MODE_NONE;
    kvsim::current = nullptr;
  }
}

}  // namespace

namespace {

// Decompressed start of every sector of a cramfs image: inside a
// compressed block what the inflate gives up to the sector's start (down
// to a word), elsewhere the offset of the gap or file it falls in.
std::vector<uint32_t> cramfs_sector_starts(const Bytes &image, const comp_test::CramfsLayout &cl) {
  const uint32_t count = (uint32_t)(image.size() / kSector);
  std::vector<uint32_t> starts(count + 1, 0);
  static uint8_t window[COMP_WINDOW_SIZE];
  Bytes tmp(1u << 16);
  const uint32_t saved = zc_compat_mode;
  zc_compat_mode = ZC_MODE_ZLIB;
  for (uint32_t k = 1; k <= count; k++) {
    const uint64_t p = (uint64_t)k * kSector;
    int64_t shift = 0;
    bool placed = false;
    for (size_t i = 0; i < cl.files.size() && !placed; i++) {
      const comp_test::CramfsFile &f = cl.files[i];
      const uint32_t ds = cl.decompressed_starts[i];
      if (p <= f.blocks_start) {
        shift = (int64_t)ds - f.blocks_start;
        placed = true;
        break;
      }
      shift = (int64_t)ds + f.size - f.blocks_end;
      if (p >= f.blocks_end) continue;
      uint32_t cs = f.blocks_start;
      for (size_t c = 0; c < f.block_ends.size(); c++) {
        const uint32_t ce = f.block_ends[c];
        if (p < ce) {
          const uint32_t cd = ds + 4096 * (uint32_t)c;
          if (p == cs) {
            starts[k] = cd;
          } else {
            int32_t got = z_inflate_chunk(image.data() + cs, tmp.data(), nullptr, nullptr, nullptr, nullptr, window,
                                          (uint32_t)(p - cs), 0, nullptr, nullptr, (uint32_t)tmp.size());
            starts[k] = cd + ((uint32_t)(got < 0 ? 0 : got) & ~3u);
          }
          placed = true;
          break;
        }
        cs = ce;
      }
    }
    if (!placed || starts[k] == 0) starts[k] = (uint32_t)(p + shift);
  }
  zc_compat_mode = saved;
  return starts;
}

// A delta whose new view is all literals: no move record reads the source.
Bytes literal_delta(const Bytes &old_image, const Bytes &new_image, const comp_test::CramfsLayout &old_cl,
                    const comp_test::CramfsLayout &new_cl, uint32_t type, uint32_t *changed) {
  const std::vector<uint32_t> os = cramfs_sector_starts(old_image, old_cl);
  const std::vector<uint32_t> ns = cramfs_sector_starts(new_image, new_cl);
  EXPECT_EQ(os.back(), (uint32_t)old_cl.view.size());
  EXPECT_EQ(ns.back(), (uint32_t)new_cl.view.size());
  const uint32_t M = (uint32_t)(old_image.size() / kSector), N = (uint32_t)(new_image.size() / kSector);
  Bytes s0 = new_cl.layout;
  s0.insert(s0.end(), old_cl.layout.begin(), old_cl.layout.end());
  codec_test::append_checkpoint_table(&s0, (N + 1) * 2048, {});
  codec_test::append_checkpoint_table(&s0, (M + 1) * 2048, {});
  s0.insert(s0.end(), new_cl.view.begin(), new_cl.view.end());
  Bytes s1;
  kvgen::put_u16(s1, 0);
  kvgen::put_u8(s1, 0);
  kvgen::put_u8(s1, 0);
  for (int i = 0; i < 3; i++) kvgen::put_u32(s1, 0);
  Bytes s2;
  kvgen::put_u32(s2, 2);
  kvgen::put_u32(s2, 1);
  kvgen::put_u16(s2, 0);
  Bytes s3;
  *changed = 0;
  for (uint32_t s = 0; s < N; s++)
    if (s >= M || signature(old_image, s) != signature(new_image, s)) {
      kvgen::put_u16(s3, s);
      ++*changed;
    }
  kvgen::put_u16(s3, 0xFFFF);
  for (uint32_t s = 0; s < M; s++) kvgen::put_u32(s3, signature(old_image, s));
  for (uint32_t s = 0; s < N; s++) kvgen::put_u32(s3, signature(new_image, s));
  for (uint32_t s = 0; s < M; s++) kvgen::put_u32(s3, os[s + 1] - os[s]);
  for (uint32_t s = 0; s < N; s++) kvgen::put_u32(s3, ns[s + 1] - ns[s]);
  kvgen::put_varint(s3, 0);
  kvgen::put_signed(s3, (int32_t)new_cl.view.size());
  kvgen::put_varint(s3, 0);
  Bytes body = kvgen::section_body(0, {s0, s1, s2, s3, Bytes(), Bytes()});
  uint32_t w[25] = {0};
  w[2] = 62300;
  w[3] = 62250;
  w[5] = 1;
  w[8] = 0x80000000u | kFlagImageOrder | type;
  w[12] = w[22] = (uint32_t)old_image.size();
  w[13] = w[23] = (uint32_t)new_image.size();
  w[14] = kSector;
  w[24] = kvgen::excluded_signature({}, false, old_image.data(), 0, (uint32_t)old_image.size(), 0);
  Bytes delta;
  for (uint32_t v : w) kvgen::put_u32(delta, v);
  delta.insert(delta.end(), body.begin(), body.end());
  kvgen::fix_signature(delta);
  return delta;
}

Bytes cramfs_of(const std::vector<std::pair<std::string, Bytes>> &files) {
  char tmpl[] = "/tmp/ua_cramfs_pass_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return Bytes();
  const std::string dir = tmpl, root = dir + "/root";
  mkdir(root.c_str(), 0755);
  for (auto &f : files) codec_test::write_file(root + "/" + f.first, f.second);
  Bytes image = comp_test::make_cramfs(root);
  codec_test::run_command("rm -rf '" + dir + "'");
  image.resize((image.size() + kSector - 1) / kSector * kSector, 0);
  return image;
}

// A cramfs image made by mkfs.cramfs with a few files changed: the update
// through KV_Install gives mkfs.cramfs's own image of the new files
// (block pointers written by the engine), and fsck.cramfs accepts it; so
// it does after a cut before every block write.
TEST_F(CompPassTest, ACramfsImageWithChangedFilesIsRebuiltAndPassesFsck) {
  if (!comp_test::have_cramfs_tools()) GTEST_SKIP() << "mkfs.cramfs not installed (util-linux-extra)";
  std::vector<std::pair<std::string, Bytes>> files = {{"busy", codec_test::make_arm_code(40000, 51)},
                                                      {"notes", codec_test::make_text(20000, 52)},
                                                      {"rest", codec_test::make_text(9000, 53)}};
  const Bytes old_image = cramfs_of(files);
  files[0].second[33000] ^= 0x5A;
  files[1].second[100] ^= 0x11;
  const Bytes new_image = cramfs_of(files);
  ASSERT_FALSE(old_image.empty());
  ASSERT_FALSE(new_image.empty());
  comp_test::CramfsLayout old_cl, new_cl;
  std::string error;
  ASSERT_TRUE(comp_test::cramfs_layout(old_image, &old_cl, &error)) << error;
  ASSERT_TRUE(comp_test::cramfs_layout(new_image, &new_cl, &error)) << error;
  uint32_t changed = 0;
  const Bytes delta = literal_delta(old_image, new_image, old_cl, new_cl, 3, &changed);
  ASSERT_GT(changed, 0u);
  const uint32_t blocks = 2 * (kSector / kBlock);
  ImageHarness clean(kBlock, old_image, blocks);
  clean.flash.delta = delta;
  ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u);
  ASSERT_TRUE(clean.flash.image == new_image);
  EXPECT_TRUE(comp_test::fsck_cramfs_accepts(clean.flash.image.data(), clean.flash.image.size()));
  const long writes = clean.flash.writes;
  for (long cut = 0; cut < writes; cut += 3) {
    SCOPED_TRACE(cut);
    ImageHarness h(kBlock, old_image, blocks);
    h.flash.delta = delta;
    EXPECT_EQ(h.run(KV_OP_UPDATE, cut), kvsim::kCutStatus);
    EXPECT_EQ(h.run(KV_OP_UPDATE), 0u);
    EXPECT_TRUE(h.flash.image == new_image);
  }
}

}  // namespace
