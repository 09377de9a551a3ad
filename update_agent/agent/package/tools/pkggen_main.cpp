// ua_pkggen: writes an update package (signed with a key made on the spot)
// and the matching public key for the simulated board's signature service.
//
//   ua_pkggen --out PKG --key-out KEY.der [--flag 0|1]
//             [--increment TYPE:FILE]... [--external SIZE]
//             [--sw TEXT] [--variant TEXT] [--revision TEXT]
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <string>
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

const char kUsage[] =
    "usage: ua_pkggen --out PKG --key-out KEY.der [--flag 0|1] [--increment TYPE:FILE]...\n"
    "                 [--external SIZE] [--sw TEXT] [--variant TEXT] [--revision TEXT]\n"
    "  writes an update package signed with a key made on the spot, and that key;\n"
    "  TYPE is the increment type 0 to 5 (0 the agent, 1 recovery, 2 amss,\n"
    "  3 amss_fs, 4 dsp, 5 boot) and FILE the increment (as ua_mkdelta writes it);\n"
    "  --external adds an IT_EXTERNAL increment (type 6) of SIZE bytes; a package\n"
    "  holds at most one increment of each type\n";

}  // namespace

int main(int argc, char **argv) {
  std::string out, key_out, sw = "SW", variant = "V", revision = "R";
  pkggen::Recipe recipe;
  std::vector<std::string> inputs;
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
  parser.custom("--increment", [&recipe, &inputs, &take_type](const std::string &value, std::string *why) {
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
  parser.text("--sw", &sw);
  parser.text("--variant", &variant);
  parser.text("--revision", &revision);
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
