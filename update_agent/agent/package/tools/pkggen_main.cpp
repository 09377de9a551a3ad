// ua_pkggen: writes an update package (signed with a key made on the spot)
// and the matching public key for the simulated board's signature service.
//
//   ua_pkggen --out PKG --key-out KEY.der [--flag 0|1]
//             [--increment TYPE:FILE]... [--external SIZE]
//             [--sw TEXT] [--variant TEXT] [--revision TEXT]
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/pkggen.h"
#include "support/test_signer.h"
#include "tool_options.h"

namespace {

bool read_file(const std::string &path, std::vector<uint8_t> *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
  return (bool)out;
}

const char kUsage[] =
    "usage: ua_pkggen --out PKG --key-out KEY.der [--flag 0|1] [--increment TYPE:FILE]...\n"
    "                 [--external SIZE] [--sw TEXT] [--variant TEXT] [--revision TEXT]\n"
    "  writes an update package signed with a key made on the spot, and that key;\n"
    "  TYPE is the increment type 0 to 5 (0 the agent, 1 recovery, 2 amss,\n"
    "  3 amss_fs, 4 dsp, 5 boot) and FILE the increment (as ua_mkdelta writes it);\n"
    "  --external adds an IT_EXTERNAL increment (type 6) of SIZE bytes\n";

}  // namespace

int main(int argc, char **argv) {
  std::string out, key_out, sw = "SW", variant = "V", revision = "R";
  pkggen::Recipe recipe;
  int flag = 1;
  tool_options::Parser parser("ua_pkggen", kUsage);
  parser.text("--out", &out);
  parser.text("--key-out", &key_out);
  parser.choice("--flag", &flag, {{"0", 0}, {"1", 1}});
  parser.custom("--increment", [&recipe](const std::string &value, std::string *why) {
    const size_t colon = value.find(':');
    uint64_t type = 0;
    pkggen::Increment inc;
    if (colon == std::string::npos || !tool_options::parse_number(value.substr(0, colon), 0, 5, &type)) {
      *why = "not TYPE:FILE with a TYPE from 0 to 5";
      return false;
    }
    inc.type = (uint32_t)type;
    if (!read_file(value.substr(colon + 1), &inc.data)) {
      *why = "cannot read " + value.substr(colon + 1);
      return false;
    }
    recipe.increments.push_back(inc);
    return true;
  });
  parser.custom("--external", [&recipe](const std::string &value, std::string *why) {
    uint64_t size = 0;
    if (!tool_options::parse_number(value, 0, UINT32_MAX, &size)) {
      *why = "not a number from 0 to 4294967295";
      return false;
    }
    pkggen::Increment inc;
    inc.type = 6;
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
  recipe.security_flag = flag != 0;
  // Without the security flag the external increment's bytes are part of
  // the package (zeros); with it only its size is.
  constexpr uint32_t kMaxUnsignedExternal = 64u << 20;
  if (!recipe.security_flag)
    for (pkggen::Increment &inc : recipe.increments) {
      if (inc.type != 6) continue;
      if (*inc.data_size > kMaxUnsignedExternal)
        return parser.refuse("--external " + std::to_string(*inc.data_size) +
                             ": more than 64 MiB of bytes in a package without the security flag");
      inc.data.assign(*inc.data_size, 0);
    }
  TestSigner signer;
  recipe.meta = pkggen::meta_info(sw, variant, revision);
  recipe.signer = &signer;
  if (!write_file(out, pkggen::build(recipe)) || !write_file(key_out, signer.public_key_der())) {
    fprintf(stderr, "ua_pkggen: cannot write %s or %s\n", out.c_str(), key_out.c_str());
    return 1;
  }
  return 0;
}
