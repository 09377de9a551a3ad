// The filter block of stream 1: kind table and per-sector decision data
// into the descriptors, and malformed blocks refused with a status.
#include <gtest/gtest.h>

#include "filter_env.h"

namespace {

using fwriter::Bytes;

// A three-sector section just large enough for filter_read_header. `r` holds raw pointers into the
// vectors beside it, so an instance must not be copied and `order` and `descriptors` must not be
// resized once the constructor has run.
struct HeaderEnv {
  EngineEnv env;
  section_record r{};
  // Update order: the first decision unit goes to sector 2, the second to sector 0, the third to
  // sector 1.
  std::vector<uint16_t> order{2, 0, 1};
  std::vector<sector_descriptor> descriptors{5};
  Bytes block;
  filter_state fs{};

  HeaderEnv() {
    r.all = r.new_sectors = r.order_count = 3;
    r.order = order.data();
    r.descriptors = descriptors.data();
  }
  uint32_t read(const fwriter::FilterBlock& b) { return read(b.range, b.kind, b.decision); }
  // Joins the three parts back to back, with only the sizes marking where one ends and the next
  // begins, so a test can cut or swap one part alone. The bytes stay in a member because the tests
  // go on reading decisions through `fs` after this returns.
  uint32_t read(const Bytes& range, const Bytes& kind, const Bytes& decision) {
    block = range;
    block.insert(block.end(), kind.begin(), kind.end());
    block.insert(block.end(), decision.begin(), decision.end());
    r.filter.block = block.data();
    r.filter.range_size = static_cast<uint32_t>(range.size());
    r.filter.kind_size = static_cast<uint32_t>(kind.size());
    r.filter.decision_size = static_cast<uint32_t>(decision.size());
    return filter_read_header(&fs, &r);
  }
};

TEST(FilterHeader, KindTableAndPerSectorDecisions) {
  HeaderEnv e;
  std::vector<fwriter::UnitDecisions> units(3);
  units[0].decisions = {true, false, true};   // sector 2
  units[1].decisions = {false, false};        // sector 0
  units[2].decisions = {true};                // sector 1
  ASSERT_EQ(e.read(fwriter::filter_block({{0, 2}, {0x100, 1}, {0x300, 6}}, units)), 0u);
  ASSERT_EQ(e.fs.kind_count, 3u);
  EXPECT_EQ(e.fs.kinds[1].start, 0x100u);
  EXPECT_EQ(e.fs.kinds[1].kind, 1u);
  EXPECT_EQ(e.fs.kinds[2].start, 0x300u);
  const fwriter::Decisions d2 = fwriter::encode_decisions(units[0].decisions);
  // Sector 2 is first in update order, so its decisions start at position 0 of the decision block.
  EXPECT_EQ(e.descriptors[2].w[DESC_DECISION1], 0u);
  EXPECT_EQ(static_cast<int32_t>(e.descriptors[2].w[DESC_DECISION1 + 1]), d2.initial);
  // Sector 0 is the second unit and starts right behind the bytes of sector 2's unit.
  EXPECT_EQ(e.descriptors[0].w[DESC_DECISION1], d2.bytes.size());
  // Both decisions of this unit are false; the initial counter expected for it is -0x7FFFFFF1.
  EXPECT_EQ(static_cast<int32_t>(e.descriptors[0].w[DESC_DECISION1 + 1]), -0x7FFFFFF0 - 1);
  // Runs over all five descriptors, two more than the section has sectors: the pool words must be
  // set in those as well.
  for (const sector_descriptor& d : e.descriptors) {
    EXPECT_EQ(d.w[DESC_POOL], FILTER_POOL_EMPTY);
    EXPECT_EQ(d.w[DESC_POOL_SIZE], 0xFFFFu);
  }
  // The decisions of sector 2 read back from its words.
  decision_stream s;
  decision_start(&s, e.fs.block1, e.fs.block1_size, e.descriptors[2].w[DESC_DECISION1],
                 e.descriptors[2].w[DESC_DECISION1 + 1]);
  EXPECT_EQ(decision_step(&s), 1u);
  EXPECT_EQ(decision_step(&s), 0u);
  EXPECT_EQ(decision_step(&s), 1u);
  EXPECT_EQ(vcmG.status, 0u);
}

// A compressed section rebuilds its sectors chunk by chunk, not in update
// order: its decision units are its new sectors in image order.
TEST(FilterHeader, CompressedSectionUnitsAreTheSectorsInImageOrder) {
  // `order` still says 2, 0, 1 here; setting `old_starts` is what switches to image order. If
  // update order were used, sector 0 would get the second unit and its first step would give 1
  // instead of 0.
  HeaderEnv e;
  uint32_t old_starts[4] = {0, 0x1000, 0x2000, 0x3000};
  e.r.old_starts = old_starts;
  std::vector<fwriter::UnitDecisions> units(3);
  units[0].decisions = {false, true};  // sector 0
  units[1].decisions = {true, false};  // sector 1
  units[2].decisions = {false};        // sector 2
  ASSERT_EQ(e.read(fwriter::filter_block({{0, 1}}, units)), 0u);
  for (uint32_t s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    decision_stream d;
    decision_start(&d, e.fs.block1, e.fs.block1_size, e.descriptors[s].w[DESC_DECISION1],
                   e.descriptors[s].w[DESC_DECISION1 + 1]);
    for (bool want : units[s].decisions) EXPECT_EQ(decision_step(&d), want ? 1u : 0u);
  }
  // A step's result is only the decision, so an error met while stepping has to be looked for in
  // the status.
  EXPECT_EQ(vcmG.status, 0u);
}

TEST(FilterHeader, NoRangePartRewritesNothing) {
  HeaderEnv e;
  EXPECT_EQ(e.read(Bytes(), Bytes(), Bytes()), 0u);
  EXPECT_EQ(e.fs.kind_count, 0u);
}

// Each case spoils one part of a valid two-range block and keeps the others fitting, so the
// refusal comes from that defect. `Bytes(1, 2)` is one byte of value 2: too short for two ranges,
// but right for the single range of `far_start`.
TEST(FilterHeader, MalformedBlocksAreRefused) {
  std::vector<fwriter::UnitDecisions> units(3);
  const fwriter::FilterBlock good = fwriter::filter_block({{0, 2}, {0x100, 1}}, units);
  struct Case {
    const char* name;
    Bytes range, kind, decision;
  };
  Bytes many_ranges;
  fwriter::put_varint16(many_ranges, 0x10000);
  Bytes far_start = {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // one range starting at 0xFFFFFFFF
  Bytes beyond = good.decision;
  beyond[0] = 9;  // the first unit starts past the decision block
  Bytes big_block = good.decision;
  big_block.back() = 0xFE;  // block size beyond the part
  const Case cases[] = {
      {"range count beyond the part", many_ranges, good.kind, good.decision},
      {"kind part shorter than the ranges", good.range, Bytes(1, 2), good.decision},
      {"truncated range starts", Bytes(good.range.begin(), good.range.end() - 1), good.kind, good.decision},
      {"range start past the end", far_start, Bytes(1, 2), good.decision},
      {"truncated decision part", good.range, good.kind, Bytes(good.decision.begin(), good.decision.begin() + 5)},
      {"position past the block", good.range, good.kind, beyond},
      {"block past the part", good.range, good.kind, big_block},
  };
  for (const Case& c : cases) {
    // A new environment per case, so nothing a refused block left behind reaches the next one.
    HeaderEnv e;
    EXPECT_EQ(e.read(c.range, c.kind, c.decision), KV_ERR_CORRUPT) << c.name;
  }
}

}  // namespace
