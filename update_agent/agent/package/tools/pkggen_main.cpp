// ua_pkggen: writes an update package (signed with a key made on the spot)
// and the matching public key for the simulated board's signature service.
//
//   ua_pkggen --out PKG --key-out KEY.der [--flag 0|1]
//             [--increment TYPE:FILE]... [--external SIZE]
//             --sw TEXT --variant TEXT --revision TEXT [--any-increment]
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/pkggen.h"
#include "support/test_signer.h"
#include "tool_files.h"
#include "tool_options.h"

namespace {

// The largest increment data the agent's package reader takes for the
// image types.
constexpr uint64_t kMaxIncrementBytes = 0x9600000;
// The increment types: 0 to 5 the images, 6 the external increment.
constexpr uint32_t kExternalType = 6, kTypes = 7;
// The longest software version the phone reads, and the longest variant and
// revision together (its version texts hold 64 bytes: 63 characters and the
// end, and the customization text joins the two with a '_').
constexpr size_t kMaxSwText = 63, kMaxCustomizationText = 62;

// Writes a whole file; a file opened but not written whole is removed (one
// that could not be opened is left as it is).
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
  out.close();
  if (!out) (void)unlink(path.c_str());
  return (bool)out;
}

uint32_t load_u32_le(const std::vector<uint8_t> &b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

// An increment is a deployment package: its header's version word is 4, its
// size word the file's size, and its table (five words and a pair of words
// per delta) lies inside it. The engine reads these words first and ends the
// verify on the phone otherwise (result 0x50); an image, a key file or any
// other file fails here. Returns false with the cause.
bool looks_like_increment(const std::vector<uint8_t> &b, std::string *why) {
  constexpr size_t kHeaderBytes = 80;
  constexpr uint32_t kVersion = 4;
  if (b.size() < kHeaderBytes) {
    *why = std::to_string(b.size()) + " bytes, fewer than a deployment package's header";
    return false;
  }
  const uint32_t version = load_u32_le(b, 20), deltas = load_u32_le(b, 24), size = load_u32_le(b, 28),
                 table = load_u32_le(b, 32);
  if (version != kVersion || size != b.size() || deltas == 0 ||
      (uint64_t)table + 20 + 8ull * deltas > size) {
    *why = "its header is no deployment package's of its size (version word " + std::to_string(version) +
           ", size word " + std::to_string(size) + " for " + std::to_string(b.size()) + " bytes)";
    return false;
  }
  return true;
}

const char kUsage[] =
    "usage: ua_pkggen --out PKG --key-out KEY.der [--flag 0|1] [--increment TYPE:FILE]...\n"
    "                 [--external SIZE] --sw TEXT --variant TEXT --revision TEXT [--any-increment]\n"
    "  writes an update package signed with a key made on the spot, and that key;\n"
    "  TYPE is the increment type 0 to 5 (0 the agent, 1 recovery, 2 amss,\n"
    "  3 amss_fs, 4 dsp, 5 boot) and FILE the increment (as ua_mkdelta writes it);\n"
    "  --external adds an IT_EXTERNAL increment (type 6) of SIZE bytes; a package\n"
    "  holds at most one increment of each type; --sw, --variant and --revision\n"
    "  are the versions the package names, which the phone compares with its own\n"
    "  (the sample phone's: --sw SW-1.0 --variant VAR --revision R1): all three\n"
    "  are needed, --sw of at most 63 characters and --variant and --revision of\n"
    "  at most 62 together (what the phone reads); FILE must be a deployment package (ua_mkdelta OLD NEW -o FILE\n"
    "  writes one from two images); --any-increment takes every FILE as it is\n"
    "  (for a test of the phone's refusal of a broken increment)\n";

}  // namespace

int main(int argc, char **argv) {
  std::string out, key_out, sw, variant, revision;
  pkggen::Recipe recipe;
  std::vector<std::string> inputs;
  // Which --increment option each input came from, in that order.
  std::vector<std::string> input_options;
  bool any_increment = false;
  int flag = 1;
  tool_options::Parser parser("ua_pkggen", kUsage);
  parser.text("--out", &out);
  parser.text("--key-out", &key_out);
  parser.choice("--flag", &flag, {{"0", 0}, {"1", 1}});
  // The agent takes one increment of each type: a package with two of one
  // type is refused as corrupt, so the second is refused here.
  std::string given[kTypes];
  auto take_type = [&given](uint32_t type, const std::string &option, std::string *why) {
    if (!given[type].empty()) {
      *why = "the package holds an increment of type " + std::to_string(type) + " already (" + given[type] +
             "): the agent takes one of each type and refuses a package with two as corrupt";
      return false;
    }
    given[type] = option;
    return true;
  };
  parser.custom("--increment", [&recipe, &inputs, &input_options, &take_type](const std::string &value, std::string *why) {
    const size_t colon = value.find(':');
    uint64_t type = 0;
    pkggen::Increment inc;
    if (colon == std::string::npos || !tool_options::parse_number(value.substr(0, colon), 0, 5, &type)) {
      *why = "not TYPE:FILE with a TYPE from 0 to 5";
      return false;
    }
    if (!take_type((uint32_t)type, "--increment " + value, why)) return false;
    inc.type = (uint32_t)type;
    const std::string file = value.substr(colon + 1);
    if (!tool_files::read_input(file, kMaxIncrementBytes, &inc.data, why, "an increment")) return false;
    inputs.push_back(file);
    input_options.push_back("--increment " + value);
    recipe.increments.push_back(inc);
    return true;
  });
  parser.custom("--external", [&recipe, &take_type](const std::string &value, std::string *why) {
    uint64_t size = 0;
    if (!tool_options::parse_number(value, 0, UINT32_MAX, &size)) {
      *why = "not a number from 0 to 4294967295";
      return false;
    }
    if (!take_type(kExternalType, "--external " + value, why)) return false;
    pkggen::Increment inc;
    inc.type = kExternalType;
    inc.data_size = (uint32_t)size;
    recipe.increments.push_back(inc);
    return true;
  });
  bool sw_given = false, variant_given = false, revision_given = false;
  auto version_text = [](std::string *text, bool *text_given) {
    return [text, text_given](const std::string &value, std::string *) {
      *text = value;
      *text_given = true;
      return true;
    };
  };
  parser.custom("--sw", version_text(&sw, &sw_given));
  parser.custom("--variant", version_text(&variant, &variant_given));
  parser.custom("--revision", version_text(&revision, &revision_given));
  parser.flag("--any-increment", &any_increment);
  const int parsed = parser.parse(argc, argv);
  if (parsed >= 0) return parsed;
  if (out.empty() || key_out.empty()) return parser.refuse("--out and --key-out are needed");
  if (tool_files::same_file(out, key_out))
    return parser.refuse("--out " + out + " and --key-out " + key_out + " name the same file");
  for (const std::string &input : inputs)
    for (const std::string &output : {out, key_out})
      if (tool_files::same_file(input, output))
        return parser.refuse("the output " + output + " is the increment file " + input);
  for (const std::string &output : {out, key_out}) {
    std::string why;
    if (!tool_files::check_output(output, &why)) return parser.refuse(why);
  }
  if (recipe.increments.empty())
    return parser.refuse("the package would hold no increment: give --increment TYPE:FILE or --external SIZE");
  recipe.security_flag = flag != 0;
  // Without the security flag the external increment's bytes are part of
  // the package (zeros); with it only its size is.
  constexpr uint32_t kMaxUnsignedExternal = 64u << 20;
  if (!recipe.security_flag)
    for (pkggen::Increment &inc : recipe.increments) {
      if (inc.type != kExternalType) continue;
      if (*inc.data_size > kMaxUnsignedExternal)
        return parser.refuse("--external " + std::to_string(*inc.data_size) +
                             ": more than 64 MiB of bytes in a package without the security flag");
      inc.data.assign(*inc.data_size, 0);
    }
  if (!sw_given || !variant_given || !revision_given) {
    std::string missing;
    for (const auto &v : {std::make_pair("--sw", sw_given), std::make_pair("--variant", variant_given),
                          std::make_pair("--revision", revision_given)})
      if (!v.second) missing += std::string(missing.empty() ? "" : ", ") + v.first;
    return parser.refuse("no " + missing +
                         ": the package names the versions it updates, which the phone compares with its own before "
                         "anything is written and refuses when they differ (the sample phone's: --sw SW-1.0 "
                         "--variant VAR --revision R1)");
  }
  // The phone reads each version up to the tag that closes it, the software
  // version into a text of 63 characters and variant and revision, joined by
  // '_', into another: a longer text is refused there (result 0x70), and one
  // holding its own closing tag would be read as another, shorter text.
  if (sw.size() > kMaxSwText)
    return parser.refuse("--sw: " + std::to_string(sw.size()) + " characters, more than the " +
                         std::to_string(kMaxSwText) + " the phone reads; it would refuse the package (0x70)");
  if (variant.size() + revision.size() > kMaxCustomizationText)
    return parser.refuse("--variant and --revision: " + std::to_string(variant.size() + revision.size()) +
                         " characters together, more than the " + std::to_string(kMaxCustomizationText) +
                         " the phone reads; it would refuse the package (0x70)");
  for (const auto &v :
       {std::make_pair("--sw", &sw), std::make_pair("--variant", &variant), std::make_pair("--revision", &revision)}) {
    const char *closing = v.second == &variant ? "</variant>" : "</revision>";
    if (v.second->find(closing) != std::string::npos)
      return parser.refuse(std::string(v.first) + " " + *v.second + ": holds " + closing +
                           ", the tag that ends this version in the package: the phone would read only the text "
                           "before it");
  }
  if (!any_increment) {
    size_t input = 0;
    for (const pkggen::Increment &inc : recipe.increments) {
      if (inc.type == kExternalType) continue;
      std::string why;
      if (!looks_like_increment(inc.data, &why))
        return parser.refuse(input_options[input] + ": not an increment: " + why +
                             "; an increment is the deployment package ua_mkdelta OLD NEW -o FILE --type " +
                             std::to_string(inc.type) + " writes from two images (--any-increment takes it as it is)");
      ++input;
    }
  }
  TestSigner signer;
  recipe.meta = pkggen::meta_info(sw, variant, revision);
  recipe.signer = &signer;
  // A failed write leaves neither file behind (the key is written second).
  if (!write_file(out, pkggen::build(recipe))) {
    fprintf(stderr, "ua_pkggen: cannot write %s\n", out.c_str());
    return 1;
  }
  if (!write_file(key_out, signer.public_key_der())) {
    fprintf(stderr, "ua_pkggen: cannot write %s\n", key_out.c_str());
    (void)unlink(out.c_str());
    return 1;
  }
  return 0;
}
