// ua_mkdelta: writes the increment that turns one partition image into
// another: an image delta from OLD to NEW (made by the engine tests' delta
// writer) inside a deployment package whose one update record names the
// increment type's image ("IT_AMSS" and so on), as ua_pkggen --increment
// takes it.
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kvgen.h"
#include "package_writer.h"
#include "tool_options.h"

namespace {

const char kUsage[] =
    "usage: ua_mkdelta OLD NEW -o INCREMENT [--type TYPE] [--sector-size BYTES]\n"
    "                  [--block-size BYTES] [--coding raw|lzma|zlib]\n"
    "  writes the increment that rebuilds the partition image OLD into NEW in\n"
    "  place: a delta of changed, replaced and appended bytes in a deployment\n"
    "  package for the image of increment type TYPE (0 IT_UA, 1 IT_RECOVERY,\n"
    "  2 IT_AMSS (default), 3 IT_AMSS_FS, 4 IT_DSP, 5 IT_BOOT);\n"
    "  --sector-size and --block-size: the engine's sector and the flash block\n"
    "  it writes (both 262144 by default, as the agent runs the engine);\n"
    "  --coding: how the delta's streams are stored (raw by default)\n"
    "  OLD by type: 0 the running agent copy's ELF code alone (its bytes up to\n"
    "  the end of its program headers and segments: the agent copies them into\n"
    "  the other copy, erased behind them, and rebuilds that copy); 1, 2, 4, 5\n"
    "  the partition as the phone holds it; 3 erased bytes (0xFF): the update\n"
    "  rebuilds amss_fs from an erased partition, and the verify reads it as\n"
    "  the phone holds it\n";

// The update record names of the increment types, as the agent hands them
// to the engine.
const char16_t *const kRecordNames[] = {u"IT_UA", u"IT_RECOVERY", u"IT_AMSS", u"IT_AMSS_FS", u"IT_DSP", u"IT_BOOT"};

// The agent's engine block, and the largest image a partition of the sample
// phone can hold many times over.
constexpr uint32_t kAgentBlock = 0x40000;
constexpr uint64_t kMaxImageBytes = 256u << 20;
// Equal runs shorter than this stay inside the diff run around them: a
// switch between runs costs more than a few add bytes of zero.
constexpr uint32_t kShortestCopy = 16;
// The LZMA properties byte (lc 3, lp 0, pb 2) as the coding of every stream.
constexpr int kCodingLzma = 0x5D;
constexpr int kCodingZlib = 0xFF;

bool read_file(const std::string &path, kvgen::Bytes *bytes, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (bytes->empty() || bytes->size() > kMaxImageBytes) {
    *error = path + " holds " + std::to_string(bytes->size()) + " bytes: an image has 1 to " +
             std::to_string(kMaxImageBytes) + " bytes";
    return false;
  }
  return true;
}

// The in-place script from old to new: equal bytes copied, changed bytes as
// diff runs against the same offset, bytes past the old image as literals.
// Every new byte comes from its own offset of the old image, so no sector
// needs another sector's old bytes kept in a back buffer.
kvgen::SectionScript in_place_script(const kvgen::Bytes &old_image, const kvgen::Bytes &new_image) {
  kvgen::SectionScript script;
  script.offset = 0;
  script.old_length = (uint32_t)old_image.size();
  const uint32_t common = (uint32_t)std::min(old_image.size(), new_image.size());
  uint32_t at = 0;
  while (at < common) {
    uint32_t end = at;
    if (old_image[at] == new_image[at]) {
      while (end < common && old_image[end] == new_image[end]) ++end;
      if (end - at >= kShortestCopy || end == common) {
        script.ops.push_back(kvgen::Op::copy(at, end - at));
        at = end;
        continue;
      }
    }
    // A diff run up to the next equal run long enough for a copy.
    end = at;
    uint32_t equal = 0;
    while (end < common) {
      equal = old_image[end] == new_image[end] ? equal + 1 : 0;
      ++end;
      if (equal >= kShortestCopy) {
        end -= equal;
        break;
      }
    }
    kvgen::Bytes add(end - at);
    for (uint32_t i = at; i < end; ++i) add[i - at] = (uint8_t)(new_image[i] - old_image[i]);
    script.ops.push_back(kvgen::Op::diff(at, add));
    at = end;
  }
  if (new_image.size() > common)
    script.ops.push_back(kvgen::Op::literal(kvgen::Bytes(new_image.begin() + common, new_image.end())));
  return script;
}

bool power_of_two_sectors(const std::string &value, uint32_t *out, std::string *why) {
  uint64_t v = 0;
  if (!tool_options::parse_number(value, 512, 1u << 24, &v) || (v & (v - 1)) != 0) {
    *why = "not a power of two from 512 to 16777216";
    return false;
  }
  *out = (uint32_t)v;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> files;
  std::string out;
  uint32_t type = 2;
  int coding = 0;
  kvgen::DeltaOptions options;
  options.sector_size = kAgentBlock;
  options.block_size = kAgentBlock;
  tool_options::Parser parser("ua_mkdelta", kUsage);
  parser.positionals(&files);
  parser.text("-o", &out);
  parser.number("--type", &type, 0, 5);
  parser.custom("--sector-size", [&options](const std::string &value, std::string *why) {
    return power_of_two_sectors(value, &options.sector_size, why);
  });
  parser.custom("--block-size", [&options](const std::string &value, std::string *why) {
    return power_of_two_sectors(value, &options.block_size, why);
  });
  parser.choice("--coding", &coding, {{"raw", 0}, {"lzma", kCodingLzma}, {"zlib", kCodingZlib}});
  const int parsed = parser.parse(argc, argv);
  if (parsed >= 0) return parsed;
  if (files.size() != 2) return parser.refuse("OLD and NEW are needed (got " + std::to_string(files.size()) + " files)");
  if (out.empty()) return parser.refuse("-o INCREMENT is needed");
  if (options.block_size > options.sector_size)
    return parser.refuse("--block-size " + std::to_string(options.block_size) + " is larger than the sector (" +
                         std::to_string(options.sector_size) + ")");
  options.coding = (uint32_t)coding;
  kvgen::Bytes old_image, new_image;
  std::string error;
  if (!read_file(files[0], &old_image, &error) || !read_file(files[1], &new_image, &error)) {
    fprintf(stderr, "ua_mkdelta: %s\n", error.c_str());
    return 1;
  }
  const kvgen::SectionScript script = in_place_script(old_image, new_image);
  const kvgen::Delta delta = kvgen::write_delta(old_image, {script}, options);
  const kvgen::Bytes increment =
      kvpkg::single_image_package(kRecordNames[type], delta.bytes, (uint32_t)new_image.size(), 0);
  std::ofstream file(out, std::ios::binary);
  file.write((const char *)increment.data(), (std::streamsize)increment.size());
  file.close();
  if (!file) {
    fprintf(stderr, "ua_mkdelta: cannot write %s\n", out.c_str());
    return 1;
  }
  printf("ua_mkdelta: %s: increment of type %u, %zu bytes (delta %zu bytes, %u back buffers)\n", out.c_str(), type,
         increment.size(), delta.bytes.size(), delta.num_buffers);
  return 0;
}
