// ua_pkggen: writes an update package (signed with a key made on the spot)
// and the matching public key for the simulated board's signature service.
//
//   ua_pkggen --out PKG --key-out KEY.der [--flag 0|1]
//             [--increment TYPE:FILE]... [--external SIZE]
//             [--sw TEXT] [--variant TEXT] [--revision TEXT]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/pkggen.h"
#include "support/test_signer.h"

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

int usage() {
  fprintf(stderr,
          "usage: ua_pkggen --out PKG --key-out KEY.der [--flag 0|1] [--increment TYPE:FILE]...\n"
          "                 [--external SIZE] [--sw TEXT] [--variant TEXT] [--revision TEXT]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string out, key_out, sw = "SW", variant = "V", revision = "R";
  pkggen::Recipe recipe;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    std::string v = argv[++i];
    if (a == "--out") {
      out = v;
    } else if (a == "--key-out") {
      key_out = v;
    } else if (a == "--flag") {
      recipe.security_flag = v != "0";
    } else if (a == "--increment") {
      size_t colon = v.find(':');
      if (colon == std::string::npos) return usage();
      pkggen::Increment inc;
      inc.type = (uint32_t)strtoul(v.substr(0, colon).c_str(), nullptr, 0);
      if (inc.type > 5 || !read_file(v.substr(colon + 1), &inc.data)) {
        fprintf(stderr, "ua_pkggen: bad increment %s\n", v.c_str());
        return 1;
      }
      recipe.increments.push_back(inc);
    } else if (a == "--external") {
      pkggen::Increment inc;
      inc.type = 6;
      inc.data_size = (uint32_t)strtoul(v.c_str(), nullptr, 0);
      if (!recipe.security_flag) inc.data.assign(*inc.data_size, 0);
      recipe.increments.push_back(inc);
    } else if (a == "--sw") {
      sw = v;
    } else if (a == "--variant") {
      variant = v;
    } else if (a == "--revision") {
      revision = v;
    } else {
      return usage();
    }
  }
  if (out.empty() || key_out.empty()) return usage();
  TestSigner signer;
  recipe.meta = pkggen::meta_info(sw, variant, revision);
  recipe.signer = &signer;
  if (!write_file(out, pkggen::build(recipe)) || !write_file(key_out, signer.public_key_der())) {
    fprintf(stderr, "ua_pkggen: cannot write %s or %s\n", out.c_str(), key_out.c_str());
    return 1;
  }
  return 0;
}
