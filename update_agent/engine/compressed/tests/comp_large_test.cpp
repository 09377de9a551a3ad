// Compressed sections through KV_Install beyond the everyday cases: a
// one-chunk segment of more than 1 MiB rebuilt under a work RAM that cannot
// hold its decompressed bytes (so the chunk goes to the deflate in parts),
// a section whose update order keeps the spilled bytes of many sectors
// waiting at once (its spill list planned before the first write, and a
// work RAM too small for the section refused before it), and sections
// whose excluded ranges cover a prefix of the image (sectors
// inside it are never written, cramfs block pointers are relative to the
// end of the prefix). Every expectation comes from the test-side writers.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "codec_test_support.h"
#include "comp_delta.h"
#include "cramfs_layout.h"
#include "engine/compressed/comp_path.h"
#include "engine/compressed/comp_update.h"
#include "engine/core_state.h"
#include "engine/image_core.h"
#include "engine/kv_engine.h"
#include "engine/engine_stats.h"
#include "image_harness.h"
#include "kvgen.h"
#include "kvsim.h"

using comp_gen::Bytes;

namespace {

const uint32_t kSector = 4096;
const uint32_t kBlock = 1024;

using comp_gen::Built;

Built build(const comp_gen::Image &old_image, const comp_gen::SectionSpec &spec) {
  return comp_gen::built_delta(comp_gen::make_section(old_image, spec), old_image.physical(),
                               old_image.spec.sector_size, kBlock);
}

struct Device {
  ImageHarness h;
  uint32_t ram;
  Device(const Built &b, uint32_t ram_size) : h(kBlock, b.device, b.backup_blocks()), ram(ram_size) {
    h.flash.delta = b.delta.bytes;
  }
  uint32_t run(uint32_t operation, long cut = -1) {
    uint32_t status = h.run(operation, cut, false, ram);
    if (status && status != kvsim::kCutStatus)
      for (const std::string &t : h.flash.traces) fprintf(stderr, "  %s", t.c_str());
    return status;
  }
};

using CompLargeTest = ::testing::Test;

// One segment that is a single chunk of 1.5 MiB of text, edited in place.
struct LargeCase {
  comp_gen::Image old_image;
  Built built;
};

LargeCase make_large_case(comp_gen::Order order, bool code, uint32_t sector_size = kSector, uint32_t area = 0) {
  comp_gen::ImageSpec spec;
  spec.sector_size = sector_size;
  spec.segments.resize(1);
  spec.segments[0].gap = 64;
  spec.segments[0].content = code ? codec_test::make_arm_code(1536 * 1024, 62) : codec_test::make_text(1536 * 1024, 61);
  spec.segments[0].one_chunk = true;
  LargeCase c{comp_gen::make_image(spec), Built()};
  const comp_gen::Segment &g = c.old_image.segments[0];
  Bytes content(c.old_image.view.begin() + g.ds, c.old_image.view.begin() + g.de);
  content[1000] ^= 0x21;
  content[700000] ^= 0x02;
  content[content.size() - 5] ^= 0x40;
  comp_gen::SectionSpec edit;
  edit.type = 6;
  edit.order = order;
  comp_gen::SegmentEdit e;
  e.gap = 64;
  e.one_chunk = true;
  e.ops = comp_gen::edited_copy(c.old_image, 0, 0, content);
  edit.segments.push_back(e);
  // The source checkpoints of a one-chunk segment cost about 9.5 KB per
  // physical sector (history bytes): 768 KiB holds the 74 sectors of the
  // text, the 194 sectors of the less compressible machine code need the
  // writer's formula (about 9 KB per sector + 32 KiB). An area too small
  // for them ends the update with 0x8000000d at the first back buffer.
  edit.checkpoint_area = area ? area : code ? 0 : 768u << 10;
  // Records of all of them would take some 700 KiB of back buffers, whose
  // RAM copy the tight work RAM below does not hold: one buffer for each
  // sector after one written, as the resume comment below describes.
  edit.keep_every_source_checkpoint = false;
  c.built = build(c.old_image, edit);
  return c;
}

// Each order's case is written once for the whole test program: the writer
// compresses the 1.5 MiB twice and makes every sector checkpoint.
const LargeCase &large_case(comp_gen::Order order, bool code = false) {
  static std::unique_ptr<LargeCase> cases[6];
  std::unique_ptr<LargeCase> &c = cases[(int)order * 2 + (code ? 1 : 0)];
  if (!c) c.reset(new LargeCase(make_large_case(order, code)));
  return *c;
}

// Work RAM for the large chunk: room for the section's fixed costs (the
// checkpoint areas, windows, tables), the chunk's physical bytes and its
// compressor, but not for its 1.5 MiB of decompressed bytes beside them.
const uint32_t kTightRam = 6u << 20;

TEST_F(CompLargeTest, AChunkOverOneMiBIsStreamedThroughKvInstall) {
  // (The descending order is updated streamed by the runs that look for the
  // part of length 0 below.)
  for (comp_gen::Order order : {comp_gen::Order::kShuffled}) {
    SCOPED_TRACE((int)order);
    const LargeCase &c = large_case(order);
    const comp_gen::Segment &g = c.old_image.segments[0];
    ASSERT_GT(g.de - g.ds, 0x100000u);
    Device d(c.built, kTightRam);
    ASSERT_EQ(d.run(KV_OP_UPDATE), 0u);
    EXPECT_TRUE(d.h.flash.image == c.built.expected);
    EXPECT_EQ(kv_stats.comp_update_streamed, 1u);
    EXPECT_EQ(kv_stats.comp_update_compressions, 1u);
    EXPECT_EQ(d.h.flash.out_of_range_writes, 0);
    // Verify-target on the old image runs the same pass and writes nothing.
    Device verify(c.built, kTightRam);
    EXPECT_EQ(verify.run(KV_OP_VERIFY_TARGET), 0u);
    EXPECT_TRUE(verify.h.flash.image == c.built.device);
  }
}

// A power cut before some block writes of the streamed update: the rerun
// produces the chunk again, inflating the sectors already written from
// their checkpoints, and still ends with the new image.
void resume_after_cuts(const LargeCase &c, uint32_t ram, bool spread) {
  Device clean(c.built, ram);
  ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u);
  ASSERT_TRUE(clean.h.flash.image == c.built.expected);
  ASSERT_EQ(kv_stats.comp_update_streamed, 1u);
  const long total = clean.h.flash.writes;
  // The target sectors are written after the back buffers, at the end.
  const long target_writes = (long)kv_stats.comp_update_sectors_written * (c.built.options.sector_size / kBlock);
  ASSERT_GT(total, target_writes + 8);
  std::vector<long> cuts = {1, 2};
  // Spread: in the back-buffer writes, in the target sectors' writes, and
  // before the very last write (a few: every run takes about a second).
  if (spread) cuts = {(total - target_writes) / 2, total - target_writes / 2, total - 1};
  for (long n : cuts) {
    SCOPED_TRACE(n);
    Device d(c.built, ram);
    ASSERT_EQ(d.run(KV_OP_UPDATE, n), kvsim::kCutStatus);
    ASSERT_EQ(d.run(KV_OP_UPDATE), 0u);
    EXPECT_TRUE(d.h.flash.image == c.built.expected);
    EXPECT_EQ(d.h.flash.out_of_range_writes, 0);
  }
}

TEST_F(CompLargeTest, AStreamedChunkResumesAfterAnEarlyCut) {
  resume_after_cuts(large_case(comp_gen::Order::kShuffled), kTightRam, false);
}

// With 4096-byte sectors a cut later in the run is not resumed for this
// chunk: a source checkpoint of this text takes about 9.3 KB with its
// history bytes, and the records of all the old sectors behind one written
// (in parts over several buffers each) would take some 700 KiB of back
// buffers, whose RAM copy the tight work RAM does not hold; the deltas here
// plan buffers only for the sector right after each one written, so the
// rerun has no way to inflate the old sectors behind the ones already
// rewritten and ends with 0x8000000d, writing nothing wrong. With 64 KiB sectors a buffer
// holds several records: the same 1.5 MiB chunk,
// of text (5 physical sectors) and of machine code (13), is streamed and
// resumes after cuts in the back-buffer writes and in the target writes.
const uint32_t kLargeSector = 64u << 10;
const uint32_t kLargeSectorRam = 6656u << 10;

TEST_F(CompLargeTest, AStreamedChunkInLargeSectorsResumesAfterACut) {
  for (bool code : {false, true}) {
    SCOPED_TRACE(code ? "machine code" : "text");
    const LargeCase c = make_large_case(comp_gen::Order::kShuffled, code, kLargeSector);
    ASSERT_EQ(c.old_image.spec.sector_size, kLargeSector);
    ASSERT_GE(c.old_image.sectors(), code ? 10u : 4u);
    resume_after_cuts(c, kLargeSectorRam, true);
  }
}

// The same section over 1.5 MiB of machine code (194 physical sectors), the
// chunk streamed: its larger checkpoint areas take more of the work RAM
// before the pass, so the tight figure is higher than the text's.
const uint32_t kCodeTightRam = 10u << 20;

TEST_F(CompLargeTest, AChunkOfCodeOverOneMiBIsStreamedThroughKvInstall) {
  const LargeCase &c = large_case(comp_gen::Order::kShuffled, true);
  const comp_gen::Segment &g = c.old_image.segments[0];
  ASSERT_GT(g.de - g.ds, 0x100000u);
  ASSERT_GT(c.built.device.size(), 180u * kSector);
  for (uint32_t ram : {kCodeTightRam, 14u << 20}) {
    SCOPED_TRACE(ram);
    Device d(c.built, ram);
    ASSERT_EQ(d.run(KV_OP_UPDATE), 0u);
    EXPECT_TRUE(d.h.flash.image == c.built.expected);
    EXPECT_EQ(kv_stats.comp_update_streamed, ram == kCodeTightRam ? 1u : 0u);
    EXPECT_EQ(kv_stats.comp_update_compressions, 1u);
    EXPECT_EQ(d.h.flash.out_of_range_writes, 0);
  }
}
// A delta whose checkpoint areas cannot hold the source checkpoints the
// run makes (the machine-code case with the text's 768 KiB): the update
// ends with 0x8000000d when the area runs out, before any target sector is
// written, under a work RAM that is ample otherwise.
TEST_F(CompLargeTest, ACheckpointAreaTooSmallEndsBeforeAnyTargetWrite) {
  const LargeCase c = make_large_case(comp_gen::Order::kShuffled, true, kSector, 768u << 10);
  Device d(c.built, 14u << 20);
  EXPECT_EQ(d.run(KV_OP_UPDATE), KV_ERR_CORRUPT);
  EXPECT_TRUE(d.h.flash.image == c.built.device);
  for (const auto &w : d.h.flash.log) EXPECT_TRUE(w.backup) << "a target write at " << w.address;
  EXPECT_EQ(d.h.flash.out_of_range_writes, 0);
}

// Work RAM just below what the streamed update needs: the section is set
// up, but next to the spill list, the chunk's physical bytes, output room
// and compressor no part of its decompressed bytes would fit. The update
// pass weighs that before its first write and ends with 0x8000001e
// (refused by the check itself, no allocation fails first): nothing is
// written, not even a back buffer. The figure is found going down from a
// RAM that suffices (5760 KiB).
TEST_F(CompLargeTest, APartOfLengthZeroEndsWithNoRam) {
  const LargeCase &c = large_case(comp_gen::Order::kDescending);
  uint32_t status = 0;
  bool allocation_failed = false;
  std::unique_ptr<Device> d;
  for (uint32_t ram = 5760u << 10; status == 0 && ram > (5u << 20); ram -= 32u << 10) {
    d.reset(new Device(c.built, ram));
    status = d->h.run(KV_OP_UPDATE, -1, false, ram);
    if (status == 0) {
      ASSERT_TRUE(d->h.flash.image == c.built.expected);
    }
  }
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(status, KV_ERR_NO_RAM);
  for (const std::string &t : d->h.flash.traces) allocation_failed = allocation_failed || t.find("Not enough memory") != std::string::npos;
  EXPECT_FALSE(allocation_failed);
  EXPECT_EQ(d->h.flash.writes, 0);
  EXPECT_TRUE(d->h.flash.image == c.built.device);
  EXPECT_EQ(d->h.flash.out_of_range_writes, 0);
}

// ---- spill list of many chunks ----------------------------------------------

// 256 KiB of text and 256 KiB of machine code in 4096-byte chunks (54
// physical sectors), a byte changed every 5000, rebuilt in a shuffled
// order: a chunk gives its bytes beyond its sector to neighbours that
// often come much later in the order, so the spill list holds the heads
// and tails of many sectors at once, far more than one chunk on either
// side of a sector.
struct MixedCase {
  comp_gen::Image old_image;
  Built built;
  uint32_t one_chunk_room;  // two of the largest chunk and four sectors
};

const MixedCase &mixed_case() {
  static std::unique_ptr<MixedCase> c;
  if (c) return *c;
  comp_gen::ImageSpec spec;
  spec.segments.resize(2);
  spec.segments[0].gap = 300;
  spec.segments[0].content = codec_test::make_text(256 * 1024, 91);
  spec.segments[1].gap = 41;
  spec.segments[1].content = codec_test::make_arm_code(256 * 1024, 92);
  c.reset(new MixedCase{comp_gen::make_image(spec), Built(), 0});
  comp_gen::SectionSpec edit = comp_gen::edited_section(
      c->old_image, 1,
      [](size_t, Bytes &content) {
        for (size_t i = 100; i < content.size(); i += 5000) content[i] ^= 0x21;
      },
      comp_gen::Order::kShuffled);
  c->built = build(c->old_image, edit);
  uint32_t largest = 0;
  for (const comp_gen::Chunk &k : c->built.section->new_image.chunks) largest = std::max(largest, k.pe - k.ps);
  c->one_chunk_room = 2 * largest + 4 * kSector + 64;
  return *c;
}

// The agent's work RAM.
const uint32_t kAgentRam = 8u << 20;

TEST_F(CompLargeTest, ASpillListOfManySectorsUpdatesInTheAgentsRam) {
  const MixedCase &c = mixed_case();
  ASSERT_EQ(c.old_image.sectors(), 54u);
  ASSERT_GT(c.built.delta.num_buffers, 150u);
  ASSERT_EQ(c.built.section->changed.size(), 54u);
  Device d(c.built, kAgentRam);
  ASSERT_EQ(d.run(KV_OP_UPDATE), 0u);
  EXPECT_TRUE(d.h.flash.image == c.built.expected);
  EXPECT_EQ(d.h.flash.out_of_range_writes, 0);
  // The room was planned from the layout and the order before the first
  // write: exactly what the list took, and more than one chunk's worth.
  EXPECT_EQ(kv_stats.comp_update_spill_room, (kv_stats.comp_update_spill_peak + 3) & ~3u);
  EXPECT_GT(kv_stats.comp_update_spill_peak, c.one_chunk_room);
  EXPECT_EQ(d.run(KV_OP_VERIFY_SOURCE), KV_ERR_SCOUT_UPDATED);
  // Verify-target on the old image runs the same pass and writes nothing.
  Device verify(c.built, kAgentRam);
  EXPECT_EQ(verify.run(KV_OP_VERIFY_TARGET), 0u);
  EXPECT_TRUE(verify.h.flash.image == c.built.device);
  EXPECT_EQ(verify.h.flash.writes, 0);
}

// Cuts before block writes spread over the run (in the back buffers and
// in the target sectors, some of them torn halfway through the block), and
// the rerun in the same RAM: every rerun plans its spill list from the
// place it resumes at and ends with the new image.
TEST_F(CompLargeTest, ASpillListOfManySectorsResumesAfterCuts) {
  const MixedCase &c = mixed_case();
  Device clean(c.built, kAgentRam);
  ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u);
  const long total = clean.h.flash.writes;
  ASSERT_GT(total, 200);
  const int kCuts = 12;
  for (int i = 0; i < kCuts; i++) {
    const long n = 1 + (total - 2) * i / (kCuts - 1);
    const bool torn = i % 3 == 1;
    SCOPED_TRACE(n);
    SCOPED_TRACE(torn ? "torn" : "clean cut");
    Device d(c.built, kAgentRam);
    ASSERT_EQ(d.h.run(KV_OP_UPDATE, n, torn, kAgentRam), kvsim::kCutStatus);
    ASSERT_EQ(d.run(KV_OP_UPDATE), 0u);
    EXPECT_TRUE(d.h.flash.image == c.built.expected);
    EXPECT_EQ(d.h.flash.out_of_range_writes, 0);
    EXPECT_LE(kv_stats.comp_update_spill_peak, kv_stats.comp_update_spill_room);
  }
}

// Below the RAM the section needs the update is refused before its first
// write, back buffers included, whatever the shortfall; from that figure on
// it completes. The figure is found by halving the range, every run along
// the way either complete or untouched; a cut run's rerun is refused the
// same way and then completes in the agent's RAM.
TEST_F(CompLargeTest, TooLittleRamForTheSectionEndsBeforeAnyWrite) {
  const MixedCase &c = mixed_case();
  auto attempt = [&](uint32_t ram) {
    Device d(c.built, ram);
    const uint32_t status = d.h.run(KV_OP_UPDATE, -1, false, ram);
    if (status == 0) {
      EXPECT_TRUE(d.h.flash.image == c.built.expected) << ram;
    } else {
      EXPECT_EQ(status, KV_ERR_NO_RAM) << ram;
      EXPECT_EQ(d.h.flash.writes, 0) << ram;
      EXPECT_TRUE(d.h.flash.image == c.built.device) << ram;
    }
    return status == 0;
  };
  uint32_t lo = 1u << 20, hi = kAgentRam;  // lo fails, hi succeeds
  ASSERT_FALSE(attempt(lo));
  ASSERT_TRUE(attempt(hi));
  while (hi - lo > 4096) {
    const uint32_t mid = (lo + (hi - lo) / 2) & ~4095u;
    if (attempt(mid)) hi = mid; else lo = mid;
  }
  fprintf(stderr, "  the section needs %u KiB of work RAM\n", hi >> 10);
  for (uint32_t below : {4096u, 64u << 10, 512u << 10}) EXPECT_FALSE(attempt(hi - below)) << below;

  Device d(c.built, kAgentRam);
  ASSERT_EQ(d.h.run(KV_OP_UPDATE, 300, false, kAgentRam), kvsim::kCutStatus);
  const long before = d.h.flash.writes;
  const Bytes cut_image = d.h.flash.image;
  EXPECT_EQ(d.h.run(KV_OP_UPDATE, -1, false, hi - (512u << 10)), KV_ERR_NO_RAM);
  EXPECT_EQ(d.h.flash.writes, before);
  EXPECT_TRUE(d.h.flash.image == cut_image);
  ASSERT_EQ(d.run(KV_OP_UPDATE), 0u);
  EXPECT_TRUE(d.h.flash.image == c.built.expected);
}

// ---- excluded prefixes ------------------------------------------------------

const uint32_t kRam = kAgentRam;
// Two whole sectors and a little more: sectors 0 and 1 lie wholly inside it,
// sector 2 holds its last bytes and the first segment's start.
const uint32_t kPrefix = 2 * kSector + 100;

comp_gen::Image prefixed_image() {
  comp_gen::ImageSpec spec;
  spec.segments.resize(2);
  spec.segments[0].gap = kPrefix + 300;
  spec.segments[0].content = codec_test::make_text(30000, 71);
  spec.segments[1].gap = 41;
  spec.segments[1].content = codec_test::make_arm_code(12000, 72);
  spec.segments[1].marked = {false, true, false};
  return comp_gen::make_image(spec);
}

// The device holds other bytes than the delta's old image inside the
// prefix (it is no part of the section's rebuild); the update rebuilds
// everything after it byte for byte and writes no sector wholly inside it.
TEST_F(CompLargeTest, AnExcludedPrefixIsNeverRewritten) {
  comp_gen::Image im = prefixed_image();
  for (comp_gen::Order order : {comp_gen::Order::kIncreasing, comp_gen::Order::kShuffled}) {
    SCOPED_TRACE((int)order);
    comp_gen::SectionSpec spec;
    spec.type = 1;
    spec.order = order;
    spec.excluded = {{0, 0, kPrefix}};
    for (size_t i = 0; i < im.segments.size(); i++) {
      const comp_gen::Segment &g = im.segments[i];
      Bytes content(im.view.begin() + g.ds, im.view.begin() + g.de);
      content[content.size() / 3] ^= 0x11;
      content[content.size() - 7] ^= 0x5A;
      if (i == 0) content[10] ^= 0x08;  // the first chunk, in the sector the prefix ends in
      comp_gen::SegmentEdit e;
      e.gap = im.spec.segments[i].gap;
      e.marked = im.spec.segments[i].marked;
      e.ops = comp_gen::edited_copy(im, i, 0, content);
      spec.segments.push_back(e);
    }
    Built b = build(im, spec);
    // The device's own bytes in the prefix, as another device would hold them.
    for (uint32_t i = 0; i < kPrefix; i++) b.device[i] = (uint8_t)(i * 7 + 3);
    b.expected = kvgen::expected_image(b.device, {b.section->script}, b.options);
    ASSERT_TRUE(std::equal(b.expected.begin() + kPrefix, b.expected.end(), b.section->new_image.physical().begin() + kPrefix));
    ASSERT_TRUE(std::equal(b.expected.begin(), b.expected.begin() + 2 * kSector, b.device.begin()));
    ASSERT_NE(std::find(b.section->changed.begin(), b.section->changed.end(), 2u), b.section->changed.end());

    Device verify(b, kRam);
    EXPECT_EQ(verify.run(KV_OP_VERIFY_TARGET), 0u);
    EXPECT_TRUE(verify.h.flash.image == b.device);
    Device d(b, kRam);
    ASSERT_EQ(d.run(KV_OP_UPDATE), 0u);
    EXPECT_TRUE(d.h.flash.image == b.expected);
    for (const auto &w : d.h.flash.log)
      if (!w.backup) {
        EXPECT_GE(w.address, 2 * kSector) << "a write inside the excluded prefix";
      }
    EXPECT_EQ(d.run(KV_OP_VERIFY_SOURCE), KV_ERR_SCOUT_UPDATED);
    // A cut and a rerun keep the prefix too.
    Device cut(b, kRam);
    ASSERT_EQ(cut.run(KV_OP_UPDATE, 2), kvsim::kCutStatus);
    ASSERT_EQ(cut.run(KV_OP_UPDATE), 0u);
    EXPECT_TRUE(cut.h.flash.image == b.expected);
  }
}

// A mkfs.cramfs image behind an excluded prefix of the partition: the
// layouts' chunk ends count from the section base, the block pointers of
// the file system from its own start, so the engine writes each pointer as
// the chunk end less the prefix; the result is mkfs.cramfs's new image
// behind the untouched prefix, and fsck.cramfs accepts it.
std::vector<comp_gen::ForeignSegment> shifted_segments(const comp_test::CramfsLayout &cl, uint32_t by) {
  std::vector<comp_gen::ForeignSegment> out;
  for (const comp_test::CramfsFile &f : cl.files) {
    comp_gen::ForeignSegment s{f.blocks_start + by, f.blocks_end + by, f.size, f.block_ends};
    for (uint32_t &e : s.chunk_ends) e += by;
    out.push_back(s);
  }
  return out;
}

// The layout stream of a cramfs image moved `by` bytes into the section:
// the first segment's gap grows by it (u16 count, u32 chunk size, u16 kind,
// then the gap).
Bytes shifted_layout(const Bytes &layout, uint32_t by) {
  Bytes out = layout;
  uint32_t gap = 0;
  for (int i = 0; i < 4; i++) gap |= (uint32_t)out[8 + i] << (8 * i);
  gap += by;
  for (int i = 0; i < 4; i++) out[8 + i] = (uint8_t)(gap >> (8 * i));
  return out;
}

TEST_F(CompLargeTest, CramfsPointersBehindAnExcludedPrefix) {
  if (!comp_test::have_cramfs_tools()) GTEST_SKIP() << "mkfs.cramfs not installed (util-linux-extra)";
  Bytes notes = codec_test::make_text(14000, 82);
  notes[9000] ^= 0x20;
  notes.insert(notes.begin() + 200, 'y');
  Bytes old_fs, new_fs;
  ASSERT_TRUE(comp_test::make_cramfs_pair(
      {{"kernel", codec_test::make_arm_code(30000, 81)}, {"notes", codec_test::make_text(14000, 82)}},
      {{"notes", notes}, {"added", codec_test::make_text(5000, 83)}}, &old_fs, &new_fs));
  size_t size = std::max(old_fs.size(), new_fs.size()) + kPrefix;
  size = (size + kSector - 1) / kSector * kSector - kPrefix;
  old_fs.resize(size, 0);
  new_fs.resize(size, 0);
  comp_test::CramfsLayout ol, nl;
  std::string error;
  ASSERT_TRUE(comp_test::cramfs_layout(old_fs, &ol, &error)) << error;
  ASSERT_TRUE(comp_test::cramfs_layout(new_fs, &nl, &error)) << error;
  // The partition: the prefix (a boot header of the delta's old image), then
  // the file system.
  Bytes prefix = codec_test::make_random(kPrefix, 84);
  auto behind = [&](const Bytes &fs) {
    Bytes image = prefix;
    image.insert(image.end(), fs.begin(), fs.end());
    return image;
  };
  auto view_behind = [&](const Bytes &view) {
    Bytes v = prefix;
    v.insert(v.end(), view.begin(), view.end());
    return v;
  };
  comp_gen::Image old_im = comp_gen::image_from_layout(behind(old_fs), shifted_layout(ol.layout, kPrefix), view_behind(ol.view),
                                                      shifted_segments(ol, kPrefix), 4096, kSector, 1);
  comp_gen::Image new_im = comp_gen::image_from_layout(behind(new_fs), shifted_layout(nl.layout, kPrefix), view_behind(nl.view),
                                                      shifted_segments(nl, kPrefix), 4096, kSector, 1);
  comp_gen::SectionSpec spec;
  spec.type = 3;
  spec.order = comp_gen::Order::kShuffled;
  spec.excluded = {{0, 0, kPrefix}};
  Built b;
  b.section = comp_gen::make_section_to(old_im, new_im, spec);
  b.options.sector_size = kSector;
  b.options.block_size = kBlock;
  b.delta = kvgen::write_delta(old_im.physical(), {b.section->script}, b.options);
  b.device = old_im.physical();
  // Another device's bytes in the sectors wholly inside the prefix.
  for (uint32_t i = 0; i < 2 * kSector; i++) b.device[i] ^= 0xA5;
  b.expected = kvgen::expected_image(b.device, {b.section->script}, b.options);
  ASSERT_TRUE(std::equal(b.expected.begin() + kPrefix, b.expected.end(), new_fs.begin()));

  Device d(b, kRam);
  ASSERT_EQ(d.run(KV_OP_UPDATE), 0u);
  EXPECT_TRUE(d.h.flash.image == b.expected);
  EXPECT_TRUE(std::equal(d.h.flash.image.begin(), d.h.flash.image.begin() + 2 * kSector, b.device.begin()));
  EXPECT_TRUE(comp_test::fsck_cramfs_accepts(d.h.flash.image.data() + kPrefix, d.h.flash.image.size() - kPrefix))
      << "fsck.cramfs refuses the result";
}

}  // namespace
