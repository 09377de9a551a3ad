// The compressed-section delta writer against its own model: the geometry
// it takes from the codec writer's images, the share of each sector under
// the boundary rule, and a read-back of the streams it wrote that must give
// the new decompressed view.
#include <gtest/gtest.h>

#include "codec_test_support.h"
#include "comp_delta.h"
#include "kvgen.h"

using comp_gen::Bytes;

namespace {

const uint32_t kSector = 4096;

comp_gen::ImageSpec two_segments(uint32_t gap0, uint32_t gap1, uint32_t mode = 1, uint32_t param = 9) {
  comp_gen::ImageSpec spec;
  spec.segments.resize(2);
  spec.segments[0].gap = gap0;
  spec.segments[0].content = codec_test::make_text(30000, 11);
  spec.segments[1].gap = gap1;
  spec.segments[1].content = codec_test::make_arm_code(14000, 12);
  spec.mode = mode;
  spec.param = param;
  return spec;
}

// Every segment copied with a few bytes changed in each.
comp_gen::SectionSpec small_edits(const comp_gen::Image &old_image) {
  comp_gen::SectionSpec spec;
  for (size_t i = 0; i < old_image.segments.size(); i++) {
    const comp_gen::Segment &g = old_image.segments[i];
    Bytes content(old_image.view.begin() + g.ds, old_image.view.begin() + g.de);
    content[content.size() / 3] ^= 0x5A;
    content[content.size() / 2] ^= 0x21;
    comp_gen::SegmentEdit e;
    e.gap = old_image.spec.segments[i].gap;
    e.ops = comp_gen::edited_copy(old_image, i, 0, content);
    spec.segments.push_back(e);
  }
  return spec;
}

TEST(CompDeltaWriter, GeometryFollowsTheCodecWriter) {
  comp_gen::Image im = comp_gen::make_image(two_segments(300, 41));
  ASSERT_EQ(im.segments.size(), 2u);
  EXPECT_EQ(im.segments[0].ps, 300u);
  EXPECT_EQ(im.segments[0].ds, 300u);
  // Gap 41 after a 4-aligned end: three bytes of padding in front of it.
  EXPECT_EQ(im.segments[1].ds, im.segments[0].de + 44);
  EXPECT_EQ(im.view.size(), im.starts.back());
  EXPECT_EQ(im.physical().size() % kSector, 0u);
  for (uint32_t k = 0; k < im.sectors(); k++) {
    SCOPED_TRACE(k);
    // Inside chunks the starts are the codec writer's.
    bool in_chunk = false;
    for (const comp_gen::Chunk &c : im.chunks) in_chunk |= c.ps <= k * kSector && k * kSector < c.pe;
    if (in_chunk) {
      EXPECT_EQ(im.starts[k], im.written.sector_starts[k]);
    }
    EXPECT_LE(im.starts[k], im.starts[k + 1]);
  }
  // Gap bytes keep their offset to the next segment in the view.
  const comp_gen::Segment &s1 = im.segments[1];
  for (uint32_t x = im.segments[0].pe; x < s1.ps; x++) EXPECT_EQ(im.view[x + (s1.ds - s1.ps)], im.physical()[x]);
  // The bytes after the last segment are taken as they are.
  for (uint32_t x = s1.pe; x < im.physical().size(); x++) EXPECT_EQ(im.view[x + (s1.de - s1.pe)], im.physical()[x]);
}

TEST(CompDeltaWriter, TheWrittenSectionReadsBackToTheNewView) {
  for (uint32_t gap1 : {40u, 41u, 5000u}) {
    SCOPED_TRACE(gap1);
    comp_gen::Image old_image = comp_gen::make_image(two_segments(300, gap1));
    auto sec = comp_gen::make_section(old_image, small_edits(old_image));
    ASSERT_FALSE(sec->changed.empty());
    kvgen::DeltaOptions options;
    options.sector_size = kSector;
    kvgen::Delta delta = kvgen::write_delta(old_image.physical(), {sec->script}, options);
    Bytes view;
    std::string error;
    ASSERT_TRUE(kvgen::replay_section(delta.bytes, old_image.view, (uint32_t)sec->view.stream0_prefix.size(), 16, &view,
                                      &error))
        << error;
    EXPECT_EQ(view, sec->new_image.view);
    EXPECT_EQ(kvgen::expected_image(old_image.physical(), {sec->script}, options), sec->new_image.physical());
    // A damaged run length no longer reads back to the view.
    Bytes bad = delta.bytes;
    const uint32_t excluded = 0, internal = 0;
    size_t body = 100 + 12 * excluded + 2 * internal;
    size_t s2 = body + 25;
    for (int i = 0; i < 2; i++) s2 += bad[body + 1 + 4 * i] | (bad[body + 2 + 4 * i] << 8) | (bad[body + 3 + 4 * i] << 16);
    bad[s2 + 10] ^= 0x01;
    Bytes other;
    bool read = kvgen::replay_section(bad, old_image.view, (uint32_t)sec->view.stream0_prefix.size(), 16, &other, &error);
    EXPECT_TRUE(!read || other != sec->new_image.view);
  }
}

}  // namespace

namespace {

// A chunk that straddles the start of sector s goes wholly to whichever of
// s - 1 and s is written first.
TEST(CompDeltaWriter, AStraddlingChunkGoesToTheSectorWrittenFirst) {
  comp_gen::Image im = comp_gen::make_image(two_segments(300, 41));
  uint32_t s = 0;
  for (uint32_t k = 1; k < im.sectors() && !s; k++)
    if (im.mid_chunk[k]) s = k;
  ASSERT_NE(s, 0u);
  const comp_gen::Chunk *c = nullptr;
  for (const comp_gen::Chunk &ch : im.chunks)
    if (ch.ps < s * kSector && s * kSector < ch.pe) c = &ch;
  ASSERT_NE(c, nullptr);
  std::vector<uint32_t> position(im.sectors());
  for (uint32_t k = 0; k < im.sectors(); k++) position[k] = k;
  // Increasing order: s - 1 first, its share runs to the chunk's end.
  EXPECT_EQ(comp_gen::share_start(im, position, s), c->de);
  // Sector s before s - 1: its share starts at the chunk's start.
  std::swap(position[s], position[s - 1]);
  EXPECT_EQ(comp_gen::share_start(im, position, s), c->ds);
  EXPECT_EQ(comp_gen::share_start(im, position, 0), 0u);
  EXPECT_EQ(comp_gen::share_start(im, position, im.sectors()), im.view.size());
}

// Growth, shrink and every order: the plan keeps every piece whose old
// sector is written first in buffers of its own, and the streams read back.
TEST(CompDeltaWriter, PlansForGrowthShrinkAndEveryOrder) {
  comp_gen::Image old_image = comp_gen::make_image(two_segments(300, 5000));
  const comp_gen::Segment &g0 = old_image.segments[0];
  const uint32_t len0 = g0.de - g0.ds;
  struct Case {
    const char *name;
    std::vector<kvgen::Op> ops;
  } cases[] = {
      {"insert", {comp_gen::copy_of(old_image, 0, 0, 9000), kvgen::Op::literal(codec_test::make_text(7000, 3)),
                  comp_gen::copy_of(old_image, 0, 9000, len0 - 9000)}},
      {"remove", {comp_gen::copy_of(old_image, 0, 0, 5000), comp_gen::copy_of(old_image, 0, 17000, len0 - 17000)}},
  };
  for (const Case &c : cases)
    for (comp_gen::Order order : {comp_gen::Order::kIncreasing, comp_gen::Order::kDescending, comp_gen::Order::kShuffled}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE((int)order);
      comp_gen::SectionSpec spec = small_edits(old_image);
      spec.segments[0].ops = c.ops;
      spec.order = order;
      auto sec = comp_gen::make_section(old_image, spec);
      kvgen::DeltaOptions options;
      options.sector_size = kSector;
      kvgen::Delta delta = kvgen::write_delta(old_image.physical(), {sec->script}, options);
      ASSERT_EQ(delta.plans.size(), 1u);
      EXPECT_GT(delta.plans[0].kept_bytes, 0u);
      EXPECT_GE(delta.plans[0].buffers, delta.plans[0].kept_bytes / kSector + 1);
      Bytes view;
      std::string error;
      ASSERT_TRUE(kvgen::replay_section(delta.bytes, old_image.view, (uint32_t)sec->view.stream0_prefix.size(), 16,
                                        &view, &error))
          << error;
      EXPECT_EQ(view, sec->new_image.view);
    }
}

}  // namespace
