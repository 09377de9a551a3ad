// Bounded replay of a fuzz target in every build: each seed of the target's
// generator, then deterministic mutations of it (bit flips, extreme words,
// cuts, byte runs). The target aborts on a broken invariant; the sanitizer
// build catches out-of-range accesses.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
std::vector<std::vector<uint8_t>> fuzz_seeds();

namespace {

TEST(FuzzReplay, SeedsAndMutationsKeepTheInvariants) {
  const std::vector<std::vector<uint8_t>> seeds = fuzz_seeds();
  ASSERT_FALSE(seeds.empty());
  const char *rounds_env = getenv("ZORV_FUZZ_REPLAY_ROUNDS");
  const int rounds = rounds_env ? atoi(rounds_env) : 150;
  uint32_t x = 0x2545F491u;
  auto next = [&x]() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (const std::vector<uint8_t> &seed : seeds) {
    LLVMFuzzerTestOneInput(seed.data(), seed.size());
    for (int round = 0; round < rounds && !seed.empty(); ++round) {
      std::vector<uint8_t> input = seed;
      int edits = 1 + next() % 4;
      for (int e = 0; e < edits && input.size() >= 4; ++e) {
        size_t at = next() % input.size();
        switch (next() % 4) {
          case 0: input[at] ^= (uint8_t)(1u << (next() % 8)); break;
          case 1: {
            static const uint32_t kWords[] = {0, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 1, 0xFFFFu};
            uint32_t v = kWords[next() % 6];
            at = next() % (input.size() - 3);
            for (int i = 0; i < 4; ++i) input[at + i] = (uint8_t)(v >> (8 * i));
            break;
          }
          case 2: input.resize(at + 1); break;
          default:
            for (size_t i = at; i < input.size() && i < at + 16; ++i) input[i] = (uint8_t)next();
            break;
        }
      }
      LLVMFuzzerTestOneInput(input.data(), input.size());
    }
  }
}

}  // namespace
