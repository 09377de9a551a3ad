/*
 * Builds a pair of cramfs images that differ only in one program file, then the section that turns
 * the old image into the new one. A search lengthens the text before the new build until its
 * literal pools fall where the test needs them, and the old image is made with the same prefix.
 * Both images are padded to one length and kept for the process. The section is then written as an
 * ordered run of literals and copies that walks the segments of both layouts in step, so their
 * file order must agree.
 */
#include "cramfs_program.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>

#include "codec_test_support.h"
#include "cramfs_layout.h"

namespace comp_gen {

namespace {

[[noreturn]] void fault(const std::string& what) {
  fprintf(stderr, "cramfs_program: %s\n", what.c_str());
  abort();
}

// The tree: two files before the program in mkfs.cramfs's data order (names
// sorted), the program file last, so that nothing after the build moves
// with it in the views and the addresses past the build (its zeroed data)
// meet no move record of another file.
const char kProgramFile[] = "vendor_app";
// The longest text prefix the search tries.
const uint32_t kCramfsPrefixSearch = 16384;

comp_test::CramfsFiles tree(const Bytes& program_file) {
  return {{"init.rc", codec_test::make_text(2500, 61)},
          {"modes.bin", codec_test::make_arm_code(6000, 62)},
          {kProgramFile, program_file}};
}

// The text before the build: the first `length` bytes of one text, so that
// prefixes of every length read alike.
Bytes prefix_text(uint32_t length) {
  // Made once at the longest length, so `length` must not exceed kCramfsPrefixSearch.
  static const Bytes text = codec_test::make_text(kCramfsPrefixSearch, 63);
  return Bytes(text.begin(), text.begin() + length);
}

Bytes program_file(uint32_t prefix, const Bytes& build) {
  Bytes file = prefix_text(prefix);
  file.insert(file.end(), build.begin(), build.end());
  return file;
}

Bytes cramfs_of(const Bytes& file) {
  Bytes fs;
  if (!comp_test::make_cramfs_of(tree(file), &fs)) fault("mkfs.cramfs failed");
  return fs;
}

// The resize would also cut, so callers pass a size no smaller than the image.
Bytes padded(Bytes fs, size_t size) {
  fs.resize(size, 0);
  return fs;
}

// Rounds up: 5000 bytes in 4096-byte sectors give 8192, while 8192 stays 8192.
size_t whole_sectors(size_t size, uint32_t sector_size) { return (size + sector_size - 1) / sector_size * sector_size; }

}  // namespace

Image cramfs_image(const Bytes& fs, uint32_t sector_size) {
  comp_test::CramfsLayout cl;
  std::string error;
  if (!comp_test::cramfs_layout(fs, &cl, &error)) fault("not a cramfs image this reader knows: " + error);
  std::vector<ForeignSegment> segments;
  for (const comp_test::CramfsFile& f : cl.files) segments.push_back({f.blocks_start, f.blocks_end, f.size, f.block_ends});
  return image_from_layout(fs, cl.layout, cl.view, segments, 4096, sector_size, 1);
}

const CramfsProgram* cramfs_program(const std::string& isa, uint32_t sector_size) {
  static std::map<std::string, std::unique_ptr<CramfsProgram>> made;
  auto it = made.find(isa);
  if (it != made.end()) return it->second.get();
  const CodeBuild* build = test_program(isa);
  // A null result is not stored in the map, so the next call looks for the build and the tools
  // again.
  if (!build || !comp_test::have_cramfs_tools()) return nullptr;
  std::unique_ptr<CramfsProgram> pair(new CramfsProgram);
  pair->isa = isa;
  // Prefixes in steps of a word (the build's words stay word-aligned in
  // the view), from none up: the first that meets both conditions.
  bool found = false;
  Bytes new_fs;
  // A hit ends the loop before another image is built, so `new_fs` still holds the image that
  // matched.
  for (uint32_t prefix = 0; prefix <= kCramfsPrefixSearch && !found; prefix += 4) {
    new_fs = cramfs_of(program_file(prefix, build->new_bin));
    new_fs = padded(new_fs, whole_sectors(new_fs.size(), sector_size));
    const Image ni = cramfs_image(new_fs, sector_size);
    pair->tries++;
    // The program file comes last in the data order, so its segment is the last one.
    pair->segment = ni.segments.size() - 1;
    pair->prefix = prefix;
    pair->pools = pools_across_shares(*build, ni, ni.segments.back().ds + prefix);
    found = pair->pools.carried > 0 && pair->pools.lost == 0;
  }
  if (!found)
    fault("no text prefix up to " + std::to_string(kCramfsPrefixSearch) + " bytes puts the " + isa +
          " build's pools clear of the block starts where the filter starts again");
  Bytes old_fs = cramfs_of(program_file(pair->prefix, build->old_bin));
  // `new_fs` is already padded here. Taking the larger size means neither image is cut: 9000 and
  // 12288 bytes both become 12288 with 4096-byte sectors.
  const size_t size = whole_sectors(std::max(old_fs.size(), new_fs.size()), sector_size);
  pair->old_image = cramfs_image(padded(old_fs, size), sector_size);
  pair->new_image = cramfs_image(padded(new_fs, size), sector_size);
  if (pair->old_image.segments.size() != pair->new_image.segments.size())
    fault("the old and the new tree have other files");
  // The search measured an image padded for the new tree alone. A larger old tree adds sectors, so
  // the counts are taken again on the final image.
  const PoolsAcrossShares again = pools_across_shares(*build, pair->new_image, pair->program_start());
  if (again.carried != pair->pools.carried || again.lost != pair->pools.lost)
    fault("the image's padding moved the pools");
  fprintf(stderr,
          "  cramfs %s: the build after %u bytes of text in %s (%u prefixes tried); %u pool words read across a "
          "share start inside a block, none across a block start where the filter starts again\n",
          isa.c_str(), pair->prefix, kProgramFile, pair->tries, pair->pools.carried);
  // Taken before the move empties `pair`. The map keeps ownership, so callers must not delete the
  // result.
  const CramfsProgram* out = pair.get();
  made[isa] = std::move(pair);
  return out;
}

std::unique_ptr<Section> cramfs_program_section(const CramfsProgram& pair, Order order, bool update_order_streams,
                                                bool reuse_back_buffers) {
  const CodeBuild& build = *test_program(pair.isa);
  const Image &oi = pair.old_image, &ni = pair.new_image;
  const uint32_t old_size = static_cast<uint32_t>(build.old_bin.size());
  std::vector<kvgen::Op> ops;
  // End of the new view covered so far; the ops must produce that view in order without gaps.
  uint32_t at = 0;
  for (size_t i = 0; i < ni.segments.size(); ++i) {
    const Segment &o = oi.segments[i], &g = ni.segments[i];
    ops.push_back(kvgen::Op::literal(Bytes(ni.view.begin() + at, ni.view.begin() + g.ds)));
    if (i == pair.segment) {
      const uint32_t code = o.ds + pair.prefix;
      // With prefix 8, head 100 and 20 inserted bytes, this copies 108 bytes, the literal adds 20,
      // and the last copy resumes at old offset o.ds + 108 for the rest of the old build.
      ops.push_back(kvgen::Op::copy(o.ds, pair.prefix + build.head));
      ops.push_back(kvgen::Op::literal(
          Bytes(build.new_bin.begin() + build.head, build.new_bin.begin() + build.head + build.inserted)));
      ops.push_back(kvgen::Op::copy(code + build.head, old_size - build.head));
    } else {
      // Lengths are compared first, so std::equal stays inside the new segment.
      if (o.de - o.ds != g.de - g.ds ||
          !std::equal(oi.view.begin() + o.ds, oi.view.begin() + o.de, ni.view.begin() + g.ds))
        fault("a file other than the program changed");
      ops.push_back(kvgen::Op::copy(o.ds, o.de - o.ds));
    }
    at = g.de;
  }
  // What follows the last segment, including the zero padding.
  ops.push_back(kvgen::Op::literal(Bytes(ni.view.begin() + at, ni.view.end())));
  SectionSpec spec;
  spec.type = 3;
  spec.order = order;
  spec.update_order_streams = update_order_streams;
  spec.reuse_back_buffers = reuse_back_buffers;
  spec.code_filter = program_code_filter(build, pair.segment, pair.prefix);
  return make_section_from_ops(oi, ni, ops, spec);
}

}  // namespace comp_gen
