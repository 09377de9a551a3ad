// Bounded run of the delta fuzz target: writer-made deltas, each mutated
// (bit flips in the headers and the section tables, truncation, word
// overwrites) with the signature repaired so the parse is reached.
#include <gtest/gtest.h>

#include <random>

#include "delta_scripts.h"

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
std::vector<std::vector<uint8_t>> fuzz_seeds();
extern uint32_t delta_fuzz_last_status;
extern long delta_fuzz_last_writes;

TEST(EngineDeltaFuzz, BoundedMutationRunFindsNoCrash) {
  std::vector<kvgen::Bytes> seeds = fuzz_seeds();
  // UA_ENGINE_FUZZ_SEEDS=dir writes the seeds as a libFuzzer corpus.
  kvgen::write_seed_corpus(seeds, "seed");
  std::mt19937 rng(4242);
  std::map<uint32_t, int> statuses;
  int runs_that_wrote = 0;
  for (int iteration = 0; iteration < 1500; ++iteration) {
    kvgen::Bytes d = seeds[iteration % seeds.size()];
    int mutations = 1 + rng() % 4;
    for (int m = 0; m < mutations; ++m) {
      size_t limit = rng() % 2 ? std::min<size_t>(d.size(), 400) : d.size();
      kvgen::mutate_once(d, rng, limit);
    }
    if (rng() % 8) kvgen::fix_signature(d);
    LLVMFuzzerTestOneInput(d.data(), d.size());
    ++statuses[delta_fuzz_last_status];
    if (delta_fuzz_last_writes) ++runs_that_wrote;
  }
  // The mutations reach the section parse, not only the signature check.
  EXPECT_GT(statuses.size(), 5u);
  EXPECT_GT(runs_that_wrote, 20);
  for (const auto& s : statuses) printf("status 0x%08x: %d runs\n", s.first, s.second);
}
