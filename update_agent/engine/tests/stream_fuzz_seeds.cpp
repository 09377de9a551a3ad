// Seeds of the stream fuzz target: one text stream in every coding (plain
// and LZMA), behind the coding and operation bytes.
#include <stdint.h>

#include <vector>

#include "section_writer.h"

std::vector<std::vector<uint8_t>> fuzz_seeds() {
  std::vector<std::vector<uint8_t>> seeds;
  kvgen::Bytes text;
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<uint8_t>("kolvane delta "[i % 14] + (i % 97 == 0)));
  for (uint8_t c = 0; c < 4; ++c) {
    kvgen::Bytes s = {c, 0x5A, 0xC3, c};
    kvgen::Bytes body = c == 0 ? text : kvgen::lzma_encode(text);
    s.insert(s.end(), body.begin(), body.end());
    seeds.push_back(s);
  }
  return seeds;
}
