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

#include "engine/filter/code_filter.h"
#include "filter_writer.h"
#include "image_harness.h"
#include "kvgen.h"

namespace {

#ifdef FILTER_GCC_DIR

using fwriter::Bytes;

constexpr uint32_t kSector = 512, kBlock = 128, kBase = 0x10000000u;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::map<std::string, uint32_t> symbols(const std::string& path) {
  std::map<std::string, uint32_t> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string address, type, name;
    if (s >> address >> type >> name) out[name] = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
  }
  return out;
}

struct GccDelta {
  Bytes old_bin, new_bin, old_image, delta;
  uint32_t buffers = 0;

  GccDelta() {
    const std::string dir = FILTER_GCC_DIR;
    old_bin = read_file(dir + "/gcc_old.bin");
    new_bin = read_file(dir + "/gcc_new.bin");
    auto old_sym = symbols(dir + "/gcc_old.sym"), new_sym = symbols(dir + "/gcc_new.sym");
    const uint32_t old_size = static_cast<uint32_t>(old_bin.size()), new_size = static_cast<uint32_t>(new_bin.size());
    const uint32_t head = new_sym["inserted"] - kBase, inserted = new_size - old_size;
    if (new_sym["twice"] - old_sym["twice"] != inserted) ADD_FAILURE() << "the build does not shift as one block";
    old_image = old_bin;
    old_image.resize((new_size + kSector - 1) / kSector * kSector, 0xFF);

    const uint32_t sectors = (new_size + kSector - 1) / kSector;
    fwriter::InsertionDelta d =
        fwriter::insertion_delta(old_image, old_size, new_bin, head, inserted, kSector, kBlock, sectors);
    buffers = d.buffers;
    delta = d.delta;
    const fwriter::SectorSignatures& sigs = d.signatures;
    // Code is ARM up to the read-only data, which is left alone; the data
    // words are pointer words. Addresses up to the end of the zeroed data
    // (past the image) are program addresses; past the old image the map
    // carries the shift the move records cannot.
    const uint32_t rodata = new_sym["greeting"] - kBase, data = new_sym["table"] - kBase;
    std::vector<fwriter::UnitDecisions> units(sectors);
    fwriter::FilterBlock block = fwriter::filter_block(
        {{0, FILTER_KIND_ARM}, {rodata, FILTER_KIND_NONE}, {data, FILTER_KIND_POINTER}}, units);
    Bytes a = fwriter::grouped_list({{0, {{kBase, kBase + old_size + 0x1000, -static_cast<int32_t>(kBase)}}}});
    Bytes b = fwriter::plain_list({{0, new_size + 0x1000, -static_cast<int32_t>(kBase)}});
    fwriter::Maps maps;
    maps.main = {{old_size, static_cast<int32_t>(inserted)}};
    maps.units.assign(sectors, fwriter::MapUnit());
    fwriter::splice_filter(delta, a, b, block, maps, sigs);
  }
  uint32_t blocks() const { return buffers * (kSector / kBlock) + 2; }
  bool applied(const ImageHarness& h) const { return std::equal(new_bin.begin(), new_bin.end(), h.flash.image.begin()); }
};

TEST(GccRoundTrip, SecondBuildFromTheFirstWithoutAddBytes) {
  GccDelta g;
  ASSERT_FALSE(g.old_bin.empty());
  ImageHarness h(kBlock, g.old_image, g.blocks());
  h.flash.delta = g.delta;
  ASSERT_EQ(h.run(0), 0u);
  EXPECT_TRUE(g.applied(h));
  for (long cut = 0; cut < h.flash.writes; ++cut) {
    ImageHarness r(kBlock, g.old_image, g.blocks());
    r.flash.delta = g.delta;
    ASSERT_EQ(r.run(0, cut), kvsim::kCutStatus) << cut;
    ASSERT_EQ(r.run(0), 0u) << cut;
    EXPECT_TRUE(g.applied(r)) << "cut before write " << cut;
  }
}

#endif

}  // namespace
