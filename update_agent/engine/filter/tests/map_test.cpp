// Address maps built from streams 4 and 5 of a section body on the
// simulated flash: lookups, explicit corrections, per-sector positions and
// malformed map data.
#include <gtest/gtest.h>

#include "engine/filter/address_map.h"
#include "engine/stream_reader.h"
#include "filter_env.h"

namespace {

using fwriter::Bytes;

struct MapEnv {
  EngineEnv env;
  section_record r{};
  std::vector<move_record> moves{{0x7fffffffu, 0x7fffffffu, 0}};
  std::vector<move_group> groups{{0, 0, 0}, {0x7fffffffu, 0, 0}};
  std::vector<uint16_t> order;
  std::vector<sector_descriptor> descriptors;
  stream_reader* readers;
  stream_buffer** loaded;
  map_state m{};

  explicit MapEnv(uint32_t sectors = 4) {
    vcmG.old_length = vcmG.new_length = 0x10000;
    r.moves = moves.data();
    r.groups = groups.data();
    r.group_count = 1;
    r.all = r.new_sectors = r.order_count = sectors;
    for (uint32_t s = 0; s < sectors; ++s) order.push_back(static_cast<uint16_t>(sectors - 1 - s));
    r.order = order.data();
    descriptors.assign(sectors + 2, sector_descriptor());
    r.descriptors = descriptors.data();
    readers = static_cast<stream_reader*>(mal_allocate_record(6 * sizeof(stream_reader)));
    loaded = static_cast<stream_buffer**>(mal_allocate_record(6 * sizeof(stream_buffer*)));
    vcmG.readers = readers;
    vcmG.loaded = loaded;
  }
  // Streams 4 and 5 stored in the delta.
  uint32_t build(const Bytes& s4, const Bytes& s5) {
    env.flash.delta.assign(16, 0);
    env.flash.delta.insert(env.flash.delta.end(), s4.begin(), s4.end());
    env.flash.delta.insert(env.flash.delta.end(), s5.begin(), s5.end());
    for (int i = 0; i < 6; ++i) loaded[i] = nullptr;
    vcmG.coding = 0;
    stream_reader_setup(&readers[4], 0, 4, 16, static_cast<uint32_t>(s4.size()));
    stream_reader_setup(&readers[5], 0, 5, 16 + static_cast<uint32_t>(s4.size()), static_cast<uint32_t>(s5.size()));
    return map_build(&m, &r);
  }
  uint32_t build(const fwriter::Maps& maps) {
    Bytes s4, s5;
    fwriter::map_streams(maps, &s4, &s5);
    return build(s4, s5);
  }
  void start_sector(uint32_t s) {
    map_sector_start(&m, descriptors[s].w[DESC_MAP_POSITION], descriptors[s].w[DESC_MAP_COUNT]);
  }
};

fwriter::Maps maps_with(std::vector<fwriter::MapPair> main, uint32_t units) {
  fwriter::Maps maps;
  maps.main = std::move(main);
  maps.units.assign(units, fwriter::MapUnit());
  return maps;
}

TEST(AddressMap, SingleEntryCountReadsNothingMore) {
  MapEnv e;
  Bytes s5;
  kvgen::put_u32(s5, 1);
  s5.push_back(0xFF);  // would be a malformed K
  ASSERT_EQ(e.build(Bytes(), s5), 0u);
  EXPECT_EQ(e.m.built, 0u);
  EXPECT_EQ(stream_position(&e.readers[5]), 4u);
  EXPECT_EQ(map_lookup(&e.m, 0, 0x1234), 0x1234u);
}

TEST(AddressMap, EmptyMapStreamMeansNoMaps) {
  MapEnv e;
  ASSERT_EQ(e.build(Bytes(), Bytes()), 0u);
  EXPECT_EQ(e.m.built, 0u);
}

TEST(AddressMap, TwoEntriesGiveTheMoveShift) {
  MapEnv e;
  e.moves = {{0x100, 0x180, 0x100}, {0x7fffffffu, 0x7fffffffu, 0}};
  e.groups = {{0, 0, 1}, {0x7fffffffu, 1, 0}};
  e.r.moves = e.moves.data();
  e.r.groups = e.groups.data();
  e.r.move_count = 1;
  ASSERT_EQ(e.build(maps_with({}, 4)), 0u);
  EXPECT_EQ(e.m.main_count, 2u);
  e.start_sector(e.order[0]);
  EXPECT_EQ(map_lookup(&e.m, 0, 0x120), 0x1A0u);
  EXPECT_EQ(map_lookup(&e.m, 0, 0x80), 0x80u);
}

TEST(AddressMap, SearchTakesTheLastKeyAtOrBelow) {
  MapEnv e;
  ASSERT_EQ(e.build(maps_with({{0x100, 4}, {0x200, -8}}, 4)), 0u);
  e.start_sector(e.order[0]);
  EXPECT_EQ(map_lookup(&e.m, 0, 0x180), 0x184u);
  EXPECT_EQ(map_lookup(&e.m, 0, 0x200), 0x1F8u);
  EXPECT_EQ(map_lookup(&e.m, 0, 0xFF), 0xFFu);
  EXPECT_EQ(map_lookup(&e.m, 0, 0x100), 0x104u);
}

TEST(AddressMap, CorrectionsOverrideEveryNthLookupPerSector) {
  MapEnv e;
  fwriter::Maps maps = maps_with({{0x100, 4}}, 4);
  // Unit 1 (the second sector of the update order): the first lookup is a
  // correction of +0x40, the next one comes two lookups later.
  maps.units[1].initial_count = 0;
  maps.units[1].corrections = {{0x40, 2}, {-0x10, 100}};
  maps.units[2].initial_count = 1;
  maps.units[2].corrections = {{0x7, 100}};
  ASSERT_EQ(e.build(maps), 0u);
  e.start_sector(e.order[1]);
  EXPECT_EQ(map_lookup(&e.m, 0, 0x10), 0x50u);
  EXPECT_EQ(map_lookup(&e.m, 0, 0x10), 0x10u);
  EXPECT_EQ(map_lookup(&e.m, 0, 0x110), 0x100u);  // correction replaces the map's +4
  uint32_t saved[2];
  map_sector_save(&e.m, saved);
  e.start_sector(e.order[2]);
  EXPECT_EQ(map_lookup(&e.m, 0, 0x10), 0x10u);
  EXPECT_EQ(map_lookup(&e.m, 0, 0x10), 0x17u);
  // Back to the saved place of unit 1: the next lookups continue there.
  map_sector_start(&e.m, saved[0], saved[1]);
  EXPECT_EQ(map_lookup(&e.m, 0, 0x110), 0x114u);
  map_section_end(&e.m);
  EXPECT_EQ(stream_position(&e.readers[5]), e.m.end);
}

// In a compressed section the map units are the new sectors in image
// order, and the build leaves the reader at the first sector's data.
TEST(AddressMap, CompressedSectionUnitsAreTheSectorsInImageOrder) {
  MapEnv e;
  uint32_t old_starts[5] = {0, 0x1000, 0x2000, 0x3000, 0x4000};
  e.r.old_starts = old_starts;
  fwriter::Maps maps = maps_with({}, 4);
  maps.units[0].initial_count = 0;
  maps.units[0].corrections = {{0x20, 100}};
  maps.units[2].initial_count = 1;
  maps.units[2].corrections = {{-0x8, 100}};
  ASSERT_EQ(e.build(maps), 0u);
  // The first lookup after the build is unit 0's correction.
  EXPECT_EQ(map_lookup(&e.m, 0, 0x10), 0x30u);
  e.start_sector(2);
  EXPECT_EQ(map_lookup(&e.m, 0, 0x10), 0x10u);
  EXPECT_EQ(map_lookup(&e.m, 0, 0x10), 0x8u);
  e.start_sector(1);
  EXPECT_EQ(map_lookup(&e.m, 0, 0x10), 0x10u);
  EXPECT_EQ(vcmG.status, 0u);
}

TEST(AddressMap, TwoMapsAndTheInverseLookup) {
  MapEnv e;
  vcmG.flags2 = KV_FLAGS2_SECOND_MAP;
  fwriter::Maps maps = maps_with({{0x100, 0x10}}, 4);
  maps.two = true;
  maps.second = {{0x300, 2}};
  ASSERT_EQ(e.build(maps), 0u);
  e.start_sector(e.order[0]);
  EXPECT_EQ(map_lookup_two(&e.m, 0, 0x120), 0x130u);
  // Inverse map keys move by their value: 0x100 + 0x10 = 0x110.
  EXPECT_EQ(map_lookup_inverse(&e.m, 0, 0x130), 0x120u);
  EXPECT_EQ(map_lookup_inverse(&e.m, 0, 0x310), 0x2FEu);
  vcmG.flags2 = 0;
}

// Keys moved by their values change their order here (0x100 moves to
// 0x400, 0x200 back to 0x80): the inverse map is sorted again, and each
// inverse lookup undoes the forward one.
TEST(AddressMap, TheInverseMapIsSortedByItsMovedKeys) {
  MapEnv e;
  vcmG.flags2 = KV_FLAGS2_SECOND_MAP;
  fwriter::Maps maps = maps_with({{0x100, 0x300}, {0x200, -0x180}, {0x300, 0}, {0x400, 0x40}}, 4);
  maps.two = true;
  maps.second = {{0xF000, 0}};
  ASSERT_EQ(e.build(maps), 0u);
  e.start_sector(e.order[0]);
  const struct {
    uint32_t old_address, new_address;
  } pairs[] = {{0x40, 0x40}, {0x120, 0x420}, {0x210, 0x90}, {0x350, 0x350}, {0x410, 0x450}};
  for (const auto& p : pairs) {
    EXPECT_EQ(map_lookup_two(&e.m, 0, p.old_address), p.new_address) << std::hex << p.old_address;
    EXPECT_EQ(map_lookup_inverse(&e.m, 0, p.new_address), p.old_address) << std::hex << p.new_address;
  }
  vcmG.flags2 = 0;
}

// A delta read that fails while the maps are read ends the build with the
// read's own status, whichever read it is: a step that finds the stream
// missing after it (stream 4 not loaded) keeps the read's status first
// instead of putting one of its own (no room) in its place.
TEST(AddressMap, AFailedDeltaReadEndsTheBuildWithTheReadsStatus) {
  fwriter::Maps maps = maps_with({{0x100, 0x300}, {0x200, -0x180}}, 4);
  maps.two = true;
  maps.second = {{0xF000, 0}};
  long reads = 0;
  {
    MapEnv e;
    vcmG.flags2 = KV_FLAGS2_SECOND_MAP;
    ASSERT_EQ(e.build(maps), 0u);
    reads = e.env.flash.delta_read_count;
  }
  // Stream 5's count first, then stream 4 loaded whole.
  ASSERT_GE(reads, 2);
  for (long n = 0; n < reads; ++n) {
    MapEnv e;
    vcmG.flags2 = KV_FLAGS2_SECOND_MAP;
    e.env.flash.fail_delta_read = n;
    EXPECT_EQ(e.build(maps), kvsim::kReadFailure) << "read " << n;
    EXPECT_TRUE(e.env.flash.read_went_wrong) << "read " << n;
    EXPECT_EQ(vcmG.status, kvsim::kReadFailure) << "read " << n;
  }
  vcmG.flags2 = 0;
}

struct BadMap {
  const char* name;
  Bytes s4, s5;
};

Bytes u32s(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words) kvgen::put_u32(b, w);
  return b;
}

TEST(AddressMap, MalformedMapDataIsRefused) {
  Bytes k0 = u32s({2});
  k0.push_back(0);  // K = 0
  Bytes k_big = u32s({2});
  k_big.push_back(9);  // more units than sectors
  Bytes short_offsets = u32s({2});
  short_offsets.push_back(3);  // K = 3, offsets missing
  Bytes beyond = u32s({2});
  beyond.insert(beyond.end(), {2, 200, 0, 0});  // unit 1 starts past the stream
  const BadMap cases[] = {
      {"entry count beyond stream 4", Bytes(), u32s({0x40000000u})},
      {"huge entry count", Bytes(4, 0), u32s({0xFFFFFFFFu})},
      {"no unit count", Bytes(), u32s({2})},
      {"zero units", Bytes(), k0},
      {"too many units", Bytes(), k_big},
      {"truncated offsets", Bytes(), short_offsets},
      {"offset past the stream", Bytes(), beyond},
      {"truncated count", Bytes(), Bytes{2, 0}},
      {"key past the sentinel", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}, u32s({3})},
  };
  for (const BadMap& c : cases) {
    MapEnv e;
    EXPECT_EQ(e.build(c.s4, c.s5), KV_ERR_CORRUPT) << c.name;
  }
}

TEST(AddressMap, CorrectionReadPastTheStreamIsRefused) {
  MapEnv e;
  fwriter::Maps maps = maps_with({}, 4);
  maps.units[0].initial_count = 0;  // first lookup reads a correction that is not there
  ASSERT_EQ(e.build(maps), 0u);
  e.start_sector(e.order[3]);
  e.m.count = 1;
  stream_seek(&e.readers[5], e.readers[5].total);
  map_lookup(&e.m, 0, 0x10);
  EXPECT_EQ(vcmG.status, KV_ERR_CORRUPT);
}

}  // namespace
