// Resume of a compressed-section update whose chunks straddle sectors
// written at different steps. A chunk is rebuilt whole; after a cut, the
// rebuild of a sector it lies in produces it again: its bytes in sectors
// still old by the apply step (their kept pieces are in the back buffers
// until their own steps), its bytes in sectors already rewritten by
// inflating their new bytes from the target's sector checkpoints.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "comp_delta.h"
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
const uint32_t kNone = 0xFFFFFFFFu;

using comp_gen::Built;

enum class Edit { kInPlace, kGrow, kShrink };

// One update: the compression (section type, deflate mode and parameter,
// gzip member header fields), the edit, the update order, and the gap in
// front of the second segment in the old and the new image.
struct Case {
  const char *name;
  uint32_t type, mode, param;
  Edit edit;
  comp_gen::Order order;
  uint32_t seed;
  uint32_t gap1, new_gap1;  // new_gap1 0: the same
  Bytes header;
};

// Two segments: text, then ARM code with a stored chunk of noise and a
// marked chunk; in the new image a few bytes of each segment change (and
// the first segment grows or shrinks).
Built build(const Case &c, const std::vector<uint32_t> &without_checkpoints = {}, bool reuse_buffers = false) {
  comp_gen::Image im = comp_gen::make_image(comp_gen::text_and_code_spec(c.mode, c.param, c.header, c.gap1, true));

  comp_gen::SectionSpec edit;
  edit.type = c.type;
  edit.order = c.order;
  edit.seed = c.seed;
  edit.without_target_checkpoints = without_checkpoints;
  edit.reuse_back_buffers = reuse_buffers;
  for (size_t i = 0; i < im.segments.size(); i++) {
    const comp_gen::Segment &g = im.segments[i];
    Bytes content(im.view.begin() + g.ds, im.view.begin() + g.de);
    if (i == 0 && c.edit == Edit::kGrow) {
      Bytes more = codec_test::make_text(6000, 44);
      content.insert(content.begin() + 9000, more.begin(), more.end());
    }
    if (i == 0 && c.edit == Edit::kShrink) content.erase(content.begin() + 4000, content.begin() + 16000);
    content[content.size() / 5] ^= 0x41;
    content[content.size() / 2] ^= 0x13;
    if (i == 0) content[content.size() - 10] ^= 0x77;
    comp_gen::SegmentEdit e;
    e.gap = i == 1 && c.new_gap1 ? c.new_gap1 : im.spec.segments[i].gap;
    e.marked = im.spec.segments[i].marked;
    e.ops = comp_gen::edited_copy(im, i, 0, content);
    edit.segments.push_back(e);
  }
  return comp_gen::built_delta(comp_gen::make_section(im, edit), im.physical(), kSector, kBlock);
}

Built build_shuffled(uint32_t seed, Edit kind = Edit::kInPlace, const std::vector<uint32_t> &without_checkpoints = {}) {
  return build({"zlib, shuffled", 1, 1, 9, kind, comp_gen::Order::kShuffled, seed, 41, 0, {}}, without_checkpoints);
}

struct Device {
  ImageHarness h;
  explicit Device(const Built &b) : h(kBlock, b.device, b.backup_blocks()) { h.flash.delta = b.delta.bytes; }
  uint32_t run(long cut = -1, bool torn = false) { return h.run(KV_OP_UPDATE, cut, torn, kRam); }
};

// Update place of every new sector (kNone: never written).
std::vector<uint32_t> places(const comp_gen::Section &s) {
  std::vector<uint32_t> place(s.new_image.sectors(), kNone);
  for (uint32_t i = 0; i < s.changed.size(); i++) place[s.changed[i]] = i;
  return place;
}

using CompResumeTest = ::testing::Test;

// Every piece is kept exactly when its old sector is overwritten no later
// than its own target sector (and that sector is changed), for its own
// target's place: its buffers are planned for that (old place, target
// place) pair. Each piece lies in its target sector's range of the new view.
TEST_F(CompResumeTest, KeepsEveryPieceForItsOwnTargetsPlace) {
  uint32_t kept = 0, read = 0;
  for (Edit kind : {Edit::kInPlace, Edit::kGrow, Edit::kShrink})
  for (uint32_t seed : {1u, 2u, 3u, 5u}) {
    SCOPED_TRACE(seed);
    SCOPED_TRACE(static_cast<int>(kind));
    Built b = build_shuffled(seed, kind);
    const comp_gen::Section &s = *b.section;
    ASSERT_EQ(b.delta.plans.size(), 1u);
    const kvgen::SectionPlan &plan = b.delta.plans[0];
    const std::vector<uint32_t> place = places(s);
    const uint32_t n = static_cast<uint32_t>(s.changed.size());
    ASSERT_EQ(plan.changed, n);
    for (const kvgen::PlannedPiece &p : plan.pieces) {
      if (p.q == kNone) {
        EXPECT_FALSE(p.kept);
        continue;
      }
      ASSERT_LT(p.k, n);
      const uint32_t sector = s.changed[p.k];
      EXPECT_GE(p.target, s.new_image.starts[sector]);
      EXPECT_LE(p.target + p.length, s.new_image.starts[sector + 1]);
      EXPECT_EQ(p.kept, p.q <= p.k) << "piece at " << p.target << " q " << p.q << " k " << p.k;
      (p.kept ? kept : read)++;
      if (!p.kept) continue;
      EXPECT_NE(std::find(plan.piece_buffers.begin(), plan.piece_buffers.end(), std::make_pair(p.q, p.k)),
                plan.piece_buffers.end());
    }
  }
  EXPECT_GT(kept, 0u);
  EXPECT_GT(read, 0u);
}

// A chunk of the new image that runs from sector t0 into a later sector
// t1 that is written first: a cut in the write of t0 (the block erased)
// makes the rerun produce the chunk again, t1's part from t1's new bytes
// through t1's checkpoint in the target's checkpoint table. The rerun ends
// with the new image. Without that checkpoint in the delta the same rerun
// stops before it writes t0, and t0 stays erased.
TEST_F(CompResumeTest, AResumedStepInflatesARewrittenSectorFromTheTargetsCheckpoint) {
  uint32_t found = 0;
  for (uint32_t seed : {1u, 2u, 3u, 5u}) {
    SCOPED_TRACE(seed);
    Built b = build_shuffled(seed);
    const comp_gen::Section &s = *b.section;
    const std::vector<uint32_t> place = places(s);
    const comp_gen::Image &ni = s.new_image;
    uint32_t t0 = kNone, t1 = kNone;
    for (const comp_gen::Chunk &c : ni.chunks) {
      if (!c.compressed || t0 != kNone) continue;
      for (uint32_t a = c.ps / kSector; a * kSector < c.pe && t0 == kNone; a++)
        for (uint32_t z = a + 1; z * kSector < c.pe && t0 == kNone; z++)
          if (place[a] != kNone && place[z] != kNone && place[z] < place[a] && z * kSector > c.ps && ni.mid_chunk[z])
            t0 = a, t1 = z;
    }
    if (t0 == kNone) continue;
    found++;
    Device clean(b);
    ASSERT_EQ(clean.run(), 0u);
    ASSERT_TRUE(clean.h.flash.image == b.expected);
    long cut = -1;
    for (size_t i = 0; i < clean.h.flash.log.size() && cut < 0; i++)
      if (!clean.h.flash.log[i].backup && clean.h.flash.log[i].address / kSector == t0) cut = static_cast<long>(i);
    ASSERT_GE(cut, 0);
    const auto cut_and_erase = [&](Device &d) {
      ASSERT_EQ(d.run(cut), kvsim::kCutStatus);
      std::fill(d.h.flash.image.begin() + t0 * kSector, d.h.flash.image.begin() + (t0 + 1) * kSector, 0xFF);
    };
    {
      Device d(b);
      cut_and_erase(d);
      const uint32_t status = d.run();
      if (status)
        for (const std::string &t : d.h.flash.traces) fprintf(stderr, "  %s", t.c_str());
      ASSERT_EQ(status, 0u);
      EXPECT_TRUE(d.h.flash.image == b.expected);
    }
    {
      Built lacking = build_shuffled(seed, Edit::kInPlace, {t1});
      Device d(lacking);
      cut_and_erase(d);
      const uint32_t status = d.run();
      EXPECT_NE(status, 0u);
      EXPECT_NE(status, kvsim::kCutStatus);
      EXPECT_TRUE(std::all_of(d.h.flash.image.begin() + t0 * kSector, d.h.flash.image.begin() + (t0 + 1) * kSector,
                              [](uint8_t x) { return x == 0xFF; }));
    }
  }
  EXPECT_GT(found, 0u);
}

// Updates under other orders, edits, gaps and codecs, cut (torn or clean)
// at every write: each rerun ends with the new image.
const Case kTornCases[] = {
      {"zlib in place, descending", 1, 1, 9, Edit::kInPlace, comp_gen::Order::kDescending, 1, 41, 0, {}},
      {"zlib shrink, shuffled", 1, 1, 9, Edit::kShrink, comp_gen::Order::kShuffled, 2, 41, 0, {}},
      {"zlib growth, shuffled", 1, 1, 9, Edit::kGrow, comp_gen::Order::kShuffled, 3, 41, 0, {}},
      {"zlib gap longer than a sector", 1, 1, 9, Edit::kInPlace, comp_gen::Order::kShuffled, 1, 5000, 6100, {}},
      {"raw deflate in place, shuffled", 6, 0, 6, Edit::kInPlace, comp_gen::Order::kShuffled, 1, 41, 0, {}},
      {"gzip member mode 7, in place, shuffled", 4, 7, 9, Edit::kInPlace, comp_gen::Order::kShuffled, 1, 41, 0,
       {0, 0, 0, 0, 0, 2, 3}},
};

void resume_after_every_cut(bool reuse_buffers, bool torn) {
  for (const Case &c : kTornCases) {
    SCOPED_TRACE(c.name);
    Built b = build(c, {}, reuse_buffers);
    if (reuse_buffers) {
      // Fewer buffers than slots: some are refilled after their slot's step.
      ASSERT_LT(b.delta.num_buffers, build(c).delta.num_buffers);
    }
    Device clean(b);
    ASSERT_EQ(clean.run(), 0u);
    ASSERT_TRUE(clean.h.flash.image == b.expected);
    const long total = clean.h.flash.writes;
    ASSERT_GT(total, 0);
    for (long n = 0; n < total; n++) {
      SCOPED_TRACE(n);
      Device d(b);
      ASSERT_EQ(d.run(n, torn), kvsim::kCutStatus);
      uint32_t status = d.run();
      if (status)
        for (const std::string &t : d.h.flash.traces) fprintf(stderr, "  %s", t.c_str());
      ASSERT_EQ(status, 0u);
      ASSERT_TRUE(d.h.flash.image == b.expected) << "image differs after a cut at write " << n;
    }
  }
}

TEST_F(CompResumeTest, ResumesAfterATornWriteAtEveryWrite) { resume_after_every_cut(false, true); }

// The same updates with back buffers that hold one slot of kept pieces
// after another, each refilled once its slot's target is written: a
// resumed run reads no kept bytes past their target's step (a rewritten
// sector's bytes come from the new image through the target's
// checkpoints), after a clean or a torn cut at every write.
TEST_F(CompResumeTest, ResumesWhenBuffersAreRefilledAfterTheirTargetsStep) {
  resume_after_every_cut(true, false);
  resume_after_every_cut(true, true);
}

}  // namespace
