// Rule tests of the code filter: every instruction kind with its exact
// fixed-up words, decisions, literal pools, pairs across a sector end and
// the per-sector state, on a buffer holding the new image.
#include <gtest/gtest.h>

#include "filter_env.h"

namespace {

// Block M0 moved by 0x40 holds the code; M1 (moved by 0x80) holds targets
// outside it.
const move_record kM0 = {0x000, 0x040, 0x400};
const move_record kM1 = {0x400, 0x480, 0x100};

struct MapShift {
  map_entry entries[3] = {{0, 0}, {0x80, 8}, {MAP_SENTINEL_KEY, 0}};
};

void use_map_shift(FilterEnv& f, MapShift& m) {
  f.fs.map.main = m.entries;
  f.fs.map.main_count = 3;
  f.fs.map.cursor = m.entries;
  f.fs.map.built = 1;
  f.fs.map.count = 0xFFFFFFFFu;
}

struct RuleCase {
  const char* name;
  uint32_t kind;
  uint32_t offset;
  std::vector<uint32_t> in;   // words (ARM, pointer, relative) or halfwords (Thumb)
  bool map_shift;
  std::vector<uint32_t> out;
};
// A failing row prints its name, not its bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

const RuleCase kRules[] = {
    {"arm bl inside the block", FILTER_KIND_ARM, 0x100, {0xEB000010}, false, {0xEB000010}},
    {"arm bl inside the block, map +8", FILTER_KIND_ARM, 0x100, {0xEB000010}, true, {0xEB000012}},
    {"arm conditional bl, map +8", FILTER_KIND_ARM, 0x100, {0x1B000010}, true, {0x1B000012}},
    {"arm b to another block", FILTER_KIND_ARM, 0x100, {0xEA0000D2}, false, {0xEA0000E2}},
    {"arm blx immediate to a halfword", FILTER_KIND_ARM, 0x100, {0xFB0000D2}, false, {0xFB0000E2}},
    {"arm ldr pc forward, map +8", FILTER_KIND_ARM, 0x100, {0xE59F0020}, true, {0xE59F0028}},
    {"arm ldr pc backward stays", FILTER_KIND_ARM, 0x100, {0xE51F0004}, false, {0xE51F0004}},
    {"arm ldr pc backward turns forward", FILTER_KIND_ARM, 0x100, {0xE51F0004}, true, {0xE59F0004}},
    {"arm data processing untouched", FILTER_KIND_ARM, 0x100, {0xE1A00000}, true, {0xE1A00000}},
    {"thumb ldr pc, map +8", FILTER_KIND_THUMB, 0x102, {0x4802}, true, {0x4804}},
    {"thumb ldr pc stays", FILTER_KIND_THUMB, 0x102, {0x4802}, false, {0x4802}},
    {"thumb adr, map +8", FILTER_KIND_THUMB, 0x102, {0xA002}, true, {0xA004}},
    {"thumb b.cond to another block", FILTER_KIND_THUMB, 0x43E, {0xD007}, false, {0xD027}},
    {"thumb b to another block", FILTER_KIND_THUMB, 0x43E, {0xE007}, false, {0xE027}},
    {"thumb b.cond inside the block", FILTER_KIND_THUMB, 0x102, {0xD004}, true, {0xD004}},
    {"thumb bl pair", FILTER_KIND_THUMB, 0x100, {0xF000, 0xF9AE}, false, {0xF000, 0xF9CE}},
    {"thumb blx pair", FILTER_KIND_THUMB, 0x100, {0xF000, 0xE9AE}, false, {0xF000, 0xE9CE}},
    {"thumb prefix without suffix", FILTER_KIND_THUMB, 0x100, {0xF000, 0x4600}, false, {0xF000, 0x4600}},
    {"relative word", FILTER_KIND_RELATIVE, 0x100, {0x360}, false, {0x3A0}},
    {"zero relative word", FILTER_KIND_RELATIVE, 0x100, {0}, true, {0}},
    {"pointer word", FILTER_KIND_POINTER, 0x100, {0x100000C8}, false, {0x10000108}},
    {"pointer word, map +8", FILTER_KIND_POINTER, 0x100, {0x100000C8}, true, {0x10000110}},
    {"word outside the old-side list", FILTER_KIND_POINTER, 0x100, {0x20000000}, false, {0x20000000}},
};

const std::vector<range_entry> kListA = {{0x10000000u, 0x10002000u, 0xF0000000u, 0}};
const std::vector<range_entry> kListB = {{0, 0x2000, 0xF0000000u, 0}};

class RuleTable : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleTable, FixedUpWords) {
  const RuleCase& c = GetParam();
  for (int big_endian = 0; big_endian < 2; ++big_endian) {
    if (big_endian && c.kind != FILTER_KIND_POINTER) continue;
    FilterEnv f;
    f.set_moves({kM0, kM1});
    f.kinds = {{0, static_cast<uint8_t>(c.kind)}};
    const bool thumb = c.kind == FILTER_KIND_THUMB;
    for (size_t i = 0; i < c.in.size(); ++i) {
      uint32_t o = c.offset + static_cast<uint32_t>(i) * (thumb ? 2 : 4);
      if (thumb) {
        f.put_half(o, c.in[i]);
      } else if (big_endian) {
        for (int b = 0; b < 4; ++b) f.image[o + b] = static_cast<uint8_t>(c.in[i] >> (24 - 8 * b));
      } else {
        f.put_word(o, c.in[i]);
      }
    }
    kv_image_little_endian = big_endian ? 0 : 1;
    f.start({}, kListA, kListB);
    MapShift shift;
    if (c.map_shift) use_map_shift(f, shift);
    ASSERT_EQ(filter_range(&f.fs, &f.moves[0], 0x40, 0x440, 1), 0u);
    for (size_t i = 0; i < c.out.size(); ++i) {
      uint32_t o = c.offset + static_cast<uint32_t>(i) * (thumb ? 2 : 4);
      // Pointer words are written back little-endian in either byte order.
      uint32_t want = c.out[i];
      if (big_endian && c.out[i] == c.in[i]) want = __builtin_bswap32(want);  // untouched bytes
      EXPECT_EQ(thumb ? f.half(o) : f.word(o), want) << c.name << " #" << i << (big_endian ? " big-endian" : "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RuleTable, ::testing::ValuesIn(kRules));

TEST(CodeFilter, DecisionsSelectTheCandidates) {
  FilterEnv f;
  f.set_moves({kM0, kM1});
  f.kinds = {{0, FILTER_KIND_ARM}};
  for (uint32_t o = 0x100; o < 0x118; o += 4) f.put_word(o, 0xEB000010);
  f.start({true, false, false, true, true, false});
  MapShift shift;
  use_map_shift(f, shift);
  ASSERT_EQ(filter_range(&f.fs, &f.moves[0], 0x40, 0x440, 1), 0u);
  const uint32_t want[] = {0xEB000012, 0xEB000010, 0xEB000010, 0xEB000012, 0xEB000012, 0xEB000010};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(f.word(0x100 + 4 * i), want[i]) << i;
}

TEST(CodeFilter, BranchInsideTheMoveTakesNoDecision) {
  FilterEnv f;
  f.set_moves({kM0, kM1});
  f.kinds = {{0, FILTER_KIND_THUMB}};
  f.put_half(0x102, 0xD004);  // target inside the moved block
  f.put_half(0x104, 0x4802);
  f.start({true, false});
  MapShift shift;
  use_map_shift(f, shift);
  ASSERT_EQ(filter_range(&f.fs, &f.moves[0], 0x40, 0x440, 1), 0u);
  EXPECT_EQ(f.half(0x102), 0xD004u);
  EXPECT_EQ(f.half(0x104), 0x4804u);  // took the first decision
}

TEST(CodeFilter, NewBytesOnlyNoteLiterals) {
  FilterEnv f;
  f.set_moves({kM0, kM1});
  f.kinds = {{0, FILTER_KIND_ARM}};
  f.put_word(0x600, 0xE51F0004);
  f.put_word(0x608, 0xEB000010);
  f.start();
  ASSERT_EQ(filter_range(&f.fs, nullptr, 0x600, 0x604, 1), 0u);
  EXPECT_EQ(f.word(0x600), 0xE51F0004u);
  EXPECT_EQ(f.fs.pool_low, 0x604u);
  EXPECT_EQ(f.fs.pool_high, 0x608u);
  ASSERT_EQ(filter_range(&f.fs, nullptr, 0x604, 0x60C, 1), 0u);
  EXPECT_EQ(f.word(0x608), 0xEB000010u);  // branches in new bytes are left alone
}

TEST(CodeFilter, ShiftOfTwoModFourFiltersOnlyThumbAndRelativeWords) {
  for (uint32_t kind : {FILTER_KIND_ARM, FILTER_KIND_THUMB, FILTER_KIND_RELATIVE, FILTER_KIND_POINTER}) {
    FilterEnv f;
    f.set_moves({kM0, kM1});
    f.kinds = {{0, static_cast<uint8_t>(kind)}};
    const uint32_t in = kind == FILTER_KIND_ARM ? 0xEB000010 : kind == FILTER_KIND_THUMB ? 0x4802 : kind == FILTER_KIND_RELATIVE ? 0x360 : 0x100000C8;
    if (kind == FILTER_KIND_THUMB) f.put_half(0x102, in); else f.put_word(0x100, in);
    f.start({}, kListA, kListB);
    MapShift shift;
    use_map_shift(f, shift);
    ASSERT_EQ(filter_range(&f.fs, &f.moves[0], 0x40, 0x440, 0), 0u);
    const uint32_t got = kind == FILTER_KIND_THUMB ? f.half(0x102) : f.word(0x100);
    const bool changed = got != in;
    EXPECT_EQ(changed, kind == FILTER_KIND_THUMB || kind == FILTER_KIND_RELATIVE) << kind;
  }
}

TEST(CodeFilter, ArmLiteralPoolIsReadAsPointers) {
  FilterEnv f;
  f.set_moves({kM0, kM1});
  f.kinds = {{0, FILTER_KIND_ARM}};
  f.put_word(0x100, 0xE59F0008);  // literal at new 0x118 after the map shift
  for (uint32_t o = 0x104; o < 0x118; o += 4) f.put_word(o, 0xEB000010);
  f.put_word(0x118, 0xEB000010);  // a pool word that looks like a branch
  f.put_word(0x11C, 0xEB000010);
  f.start({}, kListA, kListB);
  MapShift shift;
  use_map_shift(f, shift);
  ASSERT_EQ(filter_range(&f.fs, &f.moves[0], 0x40, 0x440, 1), 0u);
  EXPECT_EQ(f.word(0x100), 0xE59F0010u);
  for (uint32_t o = 0x104; o < 0x118; o += 4) EXPECT_EQ(f.word(o), 0xEB000012u) << o;
  EXPECT_EQ(f.word(0x118), 0xEB000010u);
  EXPECT_EQ(f.word(0x11C), 0xEB000012u);
  EXPECT_EQ(f.fs.pool_low, FILTER_POOL_EMPTY);
}

TEST(CodeFilter, ThumbLiteralPoolIsNotScannedAsCode) {
  FilterEnv f;
  f.set_moves({kM0, kM1});
  f.kinds = {{0, FILTER_KIND_THUMB}};
  f.put_half(0x102, 0x4802);  // literal at 0x10C
  f.put_half(0x10C, 0xF000);  // pool word whose halves look like a BL pair
  f.put_half(0x10E, 0xF9AE);
  f.put_half(0x110, 0xF000);  // a real pair after the pool
  f.put_half(0x112, 0xF9AE);
  f.start({}, kListA, kListB);
  ASSERT_EQ(filter_range(&f.fs, &f.moves[0], 0x40, 0x440, 1), 0u);
  EXPECT_EQ(f.half(0x10E), 0xF9AEu);
  // The pair at 0x110 (old 0xD0) reaches old 0x430 in M1: new 0x4B0.
  EXPECT_EQ(f.half(0x110), 0xF000u);
  EXPECT_EQ(f.half(0x112), 0xF9CEu);
}

TEST(CodeFilter, BlPairAcrossASectorEndMatchesOnePass) {
  // One pass over both sectors.
  FilterEnv whole;
  whole.set_moves({kM0, kM1});
  whole.kinds = {{0, FILTER_KIND_THUMB}};
  whole.put_half(0xFE, 0xF000);
  whole.put_half(0x100, 0xF9AE);
  whole.start();
  ASSERT_EQ(filter_range(&whole.fs, &whole.moves[0], 0x40, 0x140, 1), 0u);
  EXPECT_EQ(whole.half(0x100), 0xF9CEu);

  FilterEnv split;
  split.set_moves({kM0, kM1});
  split.kinds = {{0, FILTER_KIND_THUMB}};
  split.put_half(0xFE, 0xF000);
  split.put_half(0x100, 0xF9AE);
  split.start();
  ASSERT_EQ(filter_range(&split.fs, &split.moves[0], 0x40, 0x100, 1), 0u);
  EXPECT_EQ(split.half(0x100), 0xF9AEu);
  uint32_t saved[6];
  EXPECT_EQ(filter_save(&split.fs, saved, 0x100, 1), 0xF000u);
  EXPECT_EQ(saved[5] >> 16, 0xF000u);
  filter_sector_start(&split.fs, split.image.data(), 0, static_cast<uint32_t>(split.image.size()), 0x100, 0x40, saved);
  EXPECT_EQ(filter_split_pair(&split.fs, &split.moves[0], 0x100), 1u);
  ASSERT_EQ(filter_range(&split.fs, &split.moves[0], 0x102, 0x140, 1), 0u);
  EXPECT_EQ(split.image, whole.image);
}

// A sector's run of the filter ends inside a literal pool whose low lies
// before the sector's end: its words up to the end are pool words, the
// window is emptied, and the next sector's run, started from the six
// words, reads the pool's later words as code. A window whose low is not
// below the end stays for the next sector.
TEST(CodeFilter, APoolAcrossASectorEndIsLeftThereUnlessNoWordOfItIsReached) {
  FilterEnv f;
  f.set_moves({kM0, kM1});
  f.kinds = {{0, FILTER_KIND_ARM}};
  f.put_word(0x100, 0xE59F0008);  // literal at new 0x118 after the map shift
  f.put_word(0x104, 0xE59F0010);  // literal at new 0x124
  for (uint32_t o = 0x108; o < 0x130; o += 4) f.put_word(o, 0xEB000010);
  f.start({}, kListA, kListB);
  MapShift shift;
  use_map_shift(f, shift);
  uint32_t words[6] = {0, static_cast<uint32_t>(f.decisions.initial), 0, 0, FILTER_POOL_EMPTY, 0xFFFFu};
  filter_sector_start(&f.fs, f.image.data(), 0, 0x120, 0x40, 0x40, words);
  ASSERT_EQ(filter_range(&f.fs, &f.moves[0], 0x40, 0x120, 1), 0u);
  EXPECT_EQ(f.word(0x118), 0xEB000010u);  // pool words up to the end
  EXPECT_EQ(f.word(0x11C), 0xEB000010u);
  uint32_t saved[6];
  filter_save(&f.fs, saved, 0x120, 1);
  EXPECT_EQ(saved[4], FILTER_POOL_EMPTY);
  filter_sector_start(&f.fs, f.image.data() + 0x120, 0x120, 0x1000, 0x120, 0x40, saved);
  ASSERT_EQ(filter_range(&f.fs, &f.moves[0], 0x120, 0x440, 1), 0u);
  EXPECT_EQ(f.word(0x120), 0xEB000012u);  // code in the next sector
  EXPECT_EQ(f.word(0x124), 0xEB000012u);

  // The same pool with the sector ending before its low: it goes on.
  FilterEnv g;
  g.set_moves({kM0, kM1});
  g.kinds = {{0, FILTER_KIND_ARM}};
  g.put_word(0x100, 0xE59F0008);
  g.put_word(0x104, 0xE59F0010);
  for (uint32_t o = 0x108; o < 0x130; o += 4) g.put_word(o, 0xEB000010);
  g.start({}, kListA, kListB);
  MapShift shift2;
  use_map_shift(g, shift2);
  filter_sector_start(&g.fs, g.image.data(), 0, 0x110, 0x40, 0x40, words);
  ASSERT_EQ(filter_range(&g.fs, &g.moves[0], 0x40, 0x110, 1), 0u);
  filter_save(&g.fs, saved, 0x110, 1);
  EXPECT_EQ(saved[4], 0x118u);
  EXPECT_EQ(saved[5] & 0xFFFFu, 0x10u);
  filter_sector_start(&g.fs, g.image.data() + 0x110, 0x110, 0x1000, 0x110, 0x40, saved);
  ASSERT_EQ(filter_range(&g.fs, &g.moves[0], 0x110, 0x440, 1), 0u);
  for (uint32_t o = 0x118; o < 0x128; o += 4) EXPECT_EQ(g.word(o), 0xEB000010u) << o;
  EXPECT_EQ(g.word(0x128), 0xEB000012u);
}

// A walk over bytes the filter made already (a sector read back from
// flash) takes the same decision steps and notes the literals the
// rewritten loads read, and changes nothing: it ends with the state the run
// that made the bytes ended with (decision positions and counters, the
// literal pool, the first half of a BL pair).
TEST(CodeFilter, AWalkOverFilteredBytesEndsWithTheStateOfTheRunThatMadeThem) {
  struct Layout {
    uint32_t kind;
    std::vector<std::pair<uint32_t, uint32_t>> halves;  // offset, halfword
  };
  const Layout layouts[] = {
      {FILTER_KIND_ARM,
       {{0x100, 0x0008}, {0x102, 0xE59F}, {0x104, 0x0010}, {0x106, 0xEB00}, {0x108, 0x0010}, {0x10A, 0xEB00},
        {0x10C, 0x0010}, {0x10E, 0xEB00}}},
      {FILTER_KIND_THUMB,
       {{0x102, 0x4802}, {0x104, 0xF000}, {0x106, 0xF9AE}, {0x108, 0xE007}, {0x10A, 0x4801}, {0x10E, 0xF000}}},
  };
  const std::vector<bool> d = {true, false, true, true, false, true};
  for (const Layout &l : layouts) {
    SCOPED_TRACE(l.kind);
    FilterEnv made, walked;
    made.set_moves({kM0, kM1});
    made.kinds = {{0, static_cast<uint8_t>(l.kind)}};
    for (const auto &h : l.halves) made.put_half(h.first, h.second);
    made.start(d, kListA, kListB);
    MapShift s1;
    use_map_shift(made, s1);
    uint32_t words[6] = {0, static_cast<uint32_t>(made.decisions.initial), 0, 0, FILTER_POOL_EMPTY, 0xFFFFu};
    filter_sector_start(&made.fs, made.image.data(), 0, 0x110, 0x40, 0x40, words);
    ASSERT_EQ(filter_range(&made.fs, &made.moves[0], 0x40, 0x110, 1), 0u);
    uint32_t made_words[6];
    filter_save(&made.fs, made_words, 0x110, 1);
    ASSERT_NE(made_words[4], FILTER_POOL_EMPTY);  // a pool goes on past the end

    walked.set_moves({kM0, kM1});
    walked.kinds = made.kinds;
    walked.image = made.image;
    walked.start(d, kListA, kListB);
    MapShift s2;
    use_map_shift(walked, s2);
    filter_sector_start(&walked.fs, walked.image.data(), 0, 0x110, 0x40, 0x40, words);
    walked.fs.replay = 1;
    ASSERT_EQ(filter_range(&walked.fs, &walked.moves[0], 0x40, 0x110, 1), 0u);
    uint32_t walked_words[6];
    filter_save(&walked.fs, walked_words, 0x110, 1);
    EXPECT_EQ(walked.image, made.image);
    for (int i = 0; i < 6; i++) EXPECT_EQ(walked_words[i], made_words[i]) << i;
  }
}

TEST(CodeFilter, SplitPairIsRefusedOutsideThumbOrAMove) {
  FilterEnv f;
  f.set_moves({kM0, kM1});
  f.kinds = {{0, FILTER_KIND_ARM}};
  f.put_half(0x100, 0xF9AE);
  f.start();
  uint32_t words[6] = {0, 0x7FFFFFFF, 0, 0, FILTER_POOL_EMPTY, 0xF000FFFFu};
  filter_sector_start(&f.fs, f.image.data(), 0, 0x1000, 0x100, 0x40, words);
  EXPECT_EQ(filter_split_pair(&f.fs, &f.moves[0], 0x100), 0u);  // ARM range
  f.kinds = {{0, FILTER_KIND_THUMB}};
  EXPECT_EQ(filter_split_pair(&f.fs, nullptr, 0x100), 0u);      // no move
  EXPECT_EQ(f.half(0x100), 0xF9AEu);
}

TEST(CodeFilter, PerSectorStateResumesTheDecisions) {
  const std::vector<bool> d = {true, false, false, true, true, false};
  FilterEnv whole, split;
  for (FilterEnv* f : {&whole, &split}) {
    f->set_moves({kM0, kM1});
    f->kinds = {{0, FILTER_KIND_ARM}};
    for (uint32_t o = 0x100; o < 0x118; o += 4) f->put_word(o, 0xEB000010);
  }
  whole.start(d);
  MapShift s1, s2;
  use_map_shift(whole, s1);
  ASSERT_EQ(filter_range(&whole.fs, &whole.moves[0], 0x40, 0x440, 1), 0u);

  split.start(d);
  use_map_shift(split, s2);
  ASSERT_EQ(filter_range(&split.fs, &split.moves[0], 0x40, 0x10C, 1), 0u);
  uint32_t saved[6];
  filter_save(&split.fs, saved, 0x10C, 1);
  // A fresh state, as a resumed run has, started from the six words.
  filter_state resumed = split.fs;
  resumed.d1 = decision_stream();
  filter_sector_start(&resumed, split.image.data(), 0, 0x1000, 0x10C, 0x40, saved);
  ASSERT_EQ(filter_range(&resumed, &split.moves[0], 0x10C, 0x440, 1), 0u);
  EXPECT_EQ(split.image, whole.image);
}

TEST(CodeFilter, TruncatedDecisionStreamIsRefused) {
  FilterEnv f;
  f.set_moves({kM0, kM1});
  f.kinds = {{0, FILTER_KIND_ARM}};
  for (uint32_t o = 0x100; o < 0x120; o += 4) f.put_word(o, 0xEB000010);
  f.start({true, false, true, false, true});
  f.decisions.bytes.resize(1);  // the run values end early
  f.fs.d1.size = 1;
  EXPECT_EQ(filter_range(&f.fs, &f.moves[0], 0x40, 0x440, 1), KV_ERR_CORRUPT);
}

TEST(CodeFilter, GroupedListsAreSearchedOneGroupAtATime) {
  FilterEnv f;
  f.set_moves({kM0, kM1});
  f.kinds = {{0, FILTER_KIND_POINTER}};
  // Two groups: base 0 serves old offsets below 0x100, base 0x100 the rest.
  std::vector<range_entry> a = {{0x10000000u, 0x10001000u, 0xF0000000u, 0},
                                {0x20000000u, 0x20001000u, 0xE0000000u, 0x100}};
  std::vector<range_entry> b = {{0, 0x1000, 0xF0000000u, 0}, {0, 0x1000, 0xE0000000u, 0x180}};
  f.put_word(0x100, 0x100000C8);  // first group's word at old 0xC0
  f.put_word(0x200, 0x100000C8);  // the same word at old 0x1C0: second group, no candidate
  f.put_word(0x204, 0x200000C8);
  f.start({}, a, b);
  EXPECT_EQ(f.fs.search_mode, 0u);
  uint32_t words[6] = {0, 0x7FFFFFFF, 0, 0, FILTER_POOL_EMPTY, 0xFFFFu};
  filter_sector_start(&f.fs, f.image.data(), 0, 0x1000, 0x100, 0x40, words);
  ASSERT_EQ(filter_range(&f.fs, &f.moves[0], 0x100, 0x104, 1), 0u);
  EXPECT_EQ(f.word(0x100), 0x10000108u);
  filter_sector_start(&f.fs, f.image.data(), 0, 0x1000, 0x200, 0x40, words);
  ASSERT_EQ(filter_range(&f.fs, &f.moves[0], 0x200, 0x208, 1), 0u);
  EXPECT_EQ(f.word(0x200), 0x100000C8u);
  EXPECT_EQ(f.word(0x204), 0x20000108u);
}

}  // namespace
