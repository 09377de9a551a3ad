// Seeds of the package reader fuzz target: packages of both layouts
// (security flag set and clear) with one or several image increments, an
// external increment, a package without signature and one with slack.
#include <stdint.h>

#include <vector>

#include "support/pkggen.h"

namespace {

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = (uint8_t)(seed + i * 7);
  return v;
}

pkggen::Increment image(uint32_t type, size_t size) {
  pkggen::Increment inc;
  inc.type = type;
  inc.data = pattern(size, (uint8_t)(type * 31 + 1));
  return inc;
}

}  // namespace

std::vector<std::vector<uint8_t>> fuzz_seeds() {
  std::vector<std::vector<uint8_t>> seeds;
  pkggen::Increment external;
  external.type = 6;
  external.data_size = 4096;
  const std::vector<std::vector<pkggen::Increment>> sets = {
      {image(2, 300)},
      {image(2, 200), image(3, 120)},
      {image(0, 64), image(1, 64), image(4, 40), image(5, 32)},
      {image(2, 100), external},
      {external},
  };
  for (bool flag : {true, false}) {
    for (size_t i = 0; i < sets.size(); i++) {
      pkggen::Recipe r;
      r.security_flag = flag;
      r.increments = sets[i];
      r.meta = pkggen::meta_info("SW1", "V", "R");
      r.signature = pattern(256, 9);
      if (!flag) r.pre_meta = {1, 2, 3};
      if (i == 1) r.slack = 40;
      seeds.push_back(pkggen::build(r));
    }
    pkggen::Recipe unsigned_package;
    unsigned_package.security_flag = flag;
    unsigned_package.increments = {image(2, 80)};
    seeds.push_back(pkggen::build(unsigned_package));
  }
  return seeds;
}
