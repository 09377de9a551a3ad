// Bounded run of the package fuzz target: packages around writer-made image
// deltas, mutated in their headers, entries, table and component deltas,
// with size, signatures and trailer mostly repaired so the parse is reached.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <random>
#include <string>

#include "delta_scripts.h"
#include "package_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
std::vector<std::vector<uint8_t>> fuzz_seeds();
extern uint32_t package_fuzz_last_status;
extern long package_fuzz_last_writes;

TEST(EnginePackageFuzz, BoundedMutationRunFindsNoCrash) {
  std::vector<kvgen::Bytes> seeds = fuzz_seeds();
  ASSERT_GE(seeds.size(), 5u);
  // UA_ENGINE_FUZZ_SEEDS=dir writes the seeds as a libFuzzer corpus.
  kvgen::write_seed_corpus(seeds, "package");
  std::mt19937 rng(9191);
  std::map<uint32_t, int> statuses;
  int runs_that_wrote = 0;
  for (int iteration = 0; iteration < 600; ++iteration) {
    kvgen::Bytes d = seeds[iteration % seeds.size()];
    const uint8_t control = d.back();
    d.pop_back();
    int mutations = 1 + rng() % 3;
    for (int m = 0; m < mutations; ++m) {
      // Mostly the package header, its entries and the component header.
      size_t limit = rng() % 3 ? std::min<size_t>(d.size() - 4, 300) : d.size() - 4;
      kvgen::mutate_once(d, rng, limit);
    }
    d.push_back(rng() % 8 ? control : static_cast<uint8_t>(rng()));
    LLVMFuzzerTestOneInput(d.data(), d.size());
    ++statuses[package_fuzz_last_status];
    if (package_fuzz_last_writes) ++runs_that_wrote;
  }
  // The mutations reach past the package checks into the core.
  EXPECT_GT(statuses.size(), 4u);
  EXPECT_GT(runs_that_wrote, 10);
  for (const auto& s : statuses) printf("status 0x%08x: %d runs\n", s.first, s.second);
}
