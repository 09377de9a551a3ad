// Seeds of the delta fuzz target: writer-made deltas of the test table
// against the target's image, plain and LZMA-coded.
#include <stdint.h>

#include <vector>

#include "delta_scripts.h"

std::vector<std::vector<uint8_t>> fuzz_seeds() {
  std::vector<std::vector<uint8_t>> seeds;
  kvgen::Bytes image = scripts::random_bytes(18 * 2048, 77);
  for (const scripts::Case& c : scripts::table(2048, 12)) {
    kvgen::DeltaOptions o;
    o.sector_size = 2048;
    o.block_size = 1024;
    o.flags = c.flags;
    o.multi_section = c.multi;
    seeds.push_back(kvgen::write_delta(image, c.sections, o).bytes);
    o.coding = 0x85;
    seeds.push_back(kvgen::write_delta(image, c.sections, o).bytes);
  }
  return seeds;
}
