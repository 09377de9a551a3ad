// Seeds of the package fuzz target: single-image deployment packages around
// writer-made deltas, each followed by the control byte that repairs size,
// signatures and trailer.
#include <stdint.h>

#include <vector>

#include "delta_scripts.h"
#include "package_writer.h"

std::vector<std::vector<uint8_t>> fuzz_seeds() {
  std::vector<std::vector<uint8_t>> seeds;
  const kvgen::Bytes image = scripts::random_bytes(18 * 2048, 77);
  for (const scripts::Case& c : scripts::table(2048, 12)) {
    if (c.name != "swap" && c.name != "shift_insert" && c.name != "two_sections" && c.name != "reversed_order_marker" &&
        c.name != "swap_internal" && c.name != "diff_runs" && c.name != "identity")
      continue;
    kvgen::DeltaOptions o;
    o.sector_size = 2048;
    o.block_size = 1024;
    o.flags = c.flags;
    o.multi_section = c.multi;
    kvgen::Bytes p = kvpkg::single_image_package(u"amss", kvgen::write_delta(image, c.sections, o).bytes, 18 * 2048);
    p.push_back(7);
    seeds.push_back(p);
  }
  return seeds;
}
