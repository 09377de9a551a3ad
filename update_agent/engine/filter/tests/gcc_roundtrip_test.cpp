// Round trip on compiler output: two arm-none-eabi-gcc builds of the same
// small program, the second with a function inserted after the first one.
// The delta copies the old code unchanged around the new function (no add
// bytes); the filter must produce the second build exactly.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "engine/engine_lib.h"
#include "engine/filter/code_filter.h"
#include "filter_writer.h"
#include "image_harness.h"
#include "kvgen.h"

namespace {

#ifdef FILTER_GCC_DIR

using fwriter::Bytes;

constexpr uint32_t kSector = 128, kBlock = 64, kBase = 0x10000000u;

using fwriter::read_build_file;
using fwriter::read_build_symbols;

struct GccDelta {
  Bytes old_bin, new_bin, old_image, delta;
  uint32_t buffers = 0;

  // bits: the section's header bits; with a second map the delta carries
  // lists C to E, the second map and the second decision part as well.
  explicit GccDelta(fwriter::SectionBits bits = fwriter::SectionBits()) {
    const std::string dir = FILTER_GCC_DIR;
    old_bin = read_build_file(dir + "/gcc_old.bin");
    new_bin = read_build_file(dir + "/gcc_new.bin");
    auto old_sym = read_build_symbols(dir + "/gcc_old.sym"), new_sym = read_build_symbols(dir + "/gcc_new.sym");
    const uint32_t old_size = static_cast<uint32_t>(old_bin.size()), new_size = static_cast<uint32_t>(new_bin.size());
    const uint32_t head = new_sym["inserted"] - kBase, inserted = new_size - old_size;
    if (new_sym["twice"] - old_sym["twice"] != inserted) ADD_FAILURE() << "the build does not shift as one block";
    old_image = old_bin;
    old_image.resize((new_size + kSector - 1) / kSector * kSector, 0xFF);

    const uint32_t sectors = (new_size + kSector - 1) / kSector;
    fwriter::InsertionDelta d =
        fwriter::insertion_delta(old_image, old_size, new_bin, head, inserted, kSector, kBlock, sectors, bits);
    const bool two = (bits.flags2 & fwriter::kSecondMap) != 0;
    buffers = d.buffers;
    delta = d.delta;
    const fwriter::SectorSignatures& sigs = d.signatures;
    // Code is ARM up to the read-only data, which is left alone; the data
    // words are pointer words. Addresses up to the end of the zeroed data
    // (past the image) are program addresses; past the old image the map
    // carries the shift the move records cannot.
    const uint32_t rodata = new_sym["greeting"] - kBase, data = new_sym["table"] - kBase;
    std::vector<fwriter::UnitDecisions> units(sectors), second(sectors, fwriter::UnitDecisions{{false}});
    fwriter::FilterBlock block = fwriter::filter_block(
        {{0, FILTER_KIND_ARM}, {rodata, FILTER_KIND_NONE}, {data, FILTER_KIND_POINTER}}, units, two ? &second : nullptr);
    fwriter::ProgramLists lists = fwriter::program_lists(kBase, old_size, new_size, 0x1000);
    fwriter::Maps maps;
    maps.main = {{old_size, static_cast<int32_t>(inserted)}};
    if (two) {
      // The inverse lookup takes a new offset past the new image back by
      // the main map's shift, then by the move shift at that place: inside
      // the moved block (new offsets up to new_size + inserted) the move
      // shift takes off the shift a second time, which the second map puts
      // back.
      maps.two = true;
      maps.second = {{new_size, -static_cast<int32_t>(inserted)}, {new_size + inserted, 0}};
    }
    maps.units.assign(sectors, fwriter::MapUnit());
    fwriter::splice_filter(delta, lists.a, lists.b, block, maps, sigs, two ? lists.inverse : Bytes());
  }
  uint32_t blocks() const { return buffers * (kSector / kBlock) + 2; }
  bool applied(const ImageHarness& h) const { return std::equal(new_bin.begin(), new_bin.end(), h.flash.image.begin()); }
  // Where the image first differs from the new build, for the failure text.
  std::string difference(const ImageHarness& h) const {
    auto at = std::mismatch(new_bin.begin(), new_bin.end(), h.flash.image.begin());
    if (at.first == new_bin.end()) return "none";
    std::ostringstream s;
    const size_t o = static_cast<size_t>(at.first - new_bin.begin()) & ~size_t{3};
    s << "first difference at 0x" << std::hex << o << ": 0x" << kv_load_u32_le(&h.flash.image[o]) << ", new build 0x"
      << kv_load_u32_le(&new_bin[o]) << ", old build 0x" << kv_load_u32_le(&old_bin[o]);
    return s.str();
  }
};

const fwriter::BitsCase kGccVariants[] = {
    {"plain", {}},
    {"second_map", {0, fwriter::kSecondMap}},
    // A resumed run undoes the filter over the sectors already written to
    // give back the parts the buffer area's parity is rebuilt from.
    {"in_place_second_map", {fwriter::kInPlace, fwriter::kSecondMap}},
};

class GccRoundTrip : public ::testing::TestWithParam<fwriter::BitsCase> {};

TEST_P(GccRoundTrip, SecondBuildFromTheFirstWithoutAddBytes) {
  GccDelta g(GetParam().bits);
  ASSERT_FALSE(g.old_bin.empty());
  ImageHarness h(kBlock, g.old_image, g.blocks());
  h.flash.delta = g.delta;
  ASSERT_EQ(h.run(KV_OP_UPDATE), 0u);
  EXPECT_TRUE(g.applied(h)) << g.difference(h);
  ImageHarness v(kBlock, g.old_image, g.blocks());
  v.flash.delta = g.delta;
  EXPECT_EQ(v.run(KV_OP_VERIFY_TARGET), 0u);
  EXPECT_TRUE(v.flash.log.empty());
  for (bool torn : {false, true})
    for (long cut = 0; cut < h.flash.writes; ++cut) {
      ImageHarness r(kBlock, g.old_image, g.blocks());
      r.flash.delta = g.delta;
      ASSERT_EQ(r.run(KV_OP_UPDATE, cut, torn), kvsim::kCutStatus) << cut;
      ASSERT_EQ(r.run(KV_OP_UPDATE), 0u) << cut << (torn ? " torn" : "");
      EXPECT_TRUE(g.applied(r)) << "cut before write " << cut << (torn ? " torn" : "") << ", " << g.difference(r);
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, GccRoundTrip, ::testing::ValuesIn(kGccVariants),
                         fwriter::case_name<::testing::TestParamInfo<fwriter::BitsCase>>);

#endif

}  // namespace
