// Bounded run of the stream fuzz target in every build: seeds made by the
// writer, then mutations of them (bit flips, truncation, splices).
#include <gtest/gtest.h>

#include <random>

#include "section_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
std::vector<std::vector<uint8_t>> fuzz_seeds();

TEST(EngineStreamFuzz, BoundedMutationRunFindsNoCrash) {
  std::vector<kvgen::Bytes> seeds = fuzz_seeds();
  std::mt19937 rng(12345);
  for (int iteration = 0; iteration < 3000; ++iteration) {
    kvgen::Bytes input = seeds[iteration % seeds.size()];
    int mutations = 1 + rng() % 8;
    for (int m = 0; m < mutations; ++m) {
      switch (rng() % 4) {
        case 0: input[rng() % input.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1: input.resize(4 + rng() % (input.size() - 3)); break;
        case 2: input[4 + rng() % 13 % (input.size() - 4)] = static_cast<uint8_t>(rng()); break;
        default: input[1] = static_cast<uint8_t>(rng()); input[2] = static_cast<uint8_t>(rng()); break;
      }
      if (input.size() < 5) input.resize(5, 0);
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  SUCCEED();
}
