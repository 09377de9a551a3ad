// Deterministic mutations of the seed corpus through the whole reader: runs
// with every compiler (the sanitizer build catches out-of-range accesses),
// where libFuzzer is not available.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zip_fuzz_target.h"

std::vector<std::vector<uint8_t>> ZipFuzzSeeds();

namespace {

TEST(ZipFuzzReplayTest, MutatedArchivesNeverCrashTheReader) {
  uint32_t x = 0x9E3779B9;
  auto next = [&x]() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (const std::vector<uint8_t>& seed : ZipFuzzSeeds()) {
    ZipFuzzOneInput(seed.data(), seed.size());
    for (int round = 0; round < 400; ++round) {
      std::vector<uint8_t> input = seed;
      switch (next() % 4) {
        case 0:  // flip a few bits
          for (int i = 0; i < 4; ++i) input[next() % input.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
          break;
        case 1:  // smash a 32-bit field with an extreme value
        {
          static const uint32_t kValues[] = {0, 0xFFFFFFFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 1};
          size_t at = next() % (input.size() - 3);
          uint32_t v = kValues[next() % 6];
          for (int i = 0; i < 4; ++i) input[at + i] = static_cast<uint8_t>(v >> (8 * i));
          break;
        }
        case 2:  // cut the archive short at the front or the back
          if (next() % 2) {
            input.erase(input.begin(), input.begin() + next() % input.size());
          } else {
            input.resize(next() % input.size());
          }
          break;
        default:  // smash a 16-bit length
        {
          size_t at = next() % (input.size() - 1);
          uint16_t v = static_cast<uint16_t>(next());
          input[at] = static_cast<uint8_t>(v);
          input[at + 1] = static_cast<uint8_t>(v >> 8);
          break;
        }
      }
      if (!input.empty()) ZipFuzzOneInput(input.data(), input.size());
    }
  }
}

}  // namespace
