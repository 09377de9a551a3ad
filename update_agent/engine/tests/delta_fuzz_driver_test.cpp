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
extern uint32_t delta_fuzz_last_status;
extern long delta_fuzz_last_writes;

TEST(EngineDeltaFuzz, BoundedMutationRunFindsNoCrash) {
  std::vector<kvgen::Bytes> seeds;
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
  // UA_ENGINE_FUZZ_SEEDS=dir writes the seeds as a libFuzzer corpus.
  if (const char* dir = getenv("UA_ENGINE_FUZZ_SEEDS")) {
    for (size_t i = 0; i < seeds.size(); ++i) {
      std::string path = std::string(dir) + "/seed" + std::to_string(i);
      if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(seeds[i].data(), 1, seeds[i].size(), f);
        fclose(f);
      }
    }
  }
  std::mt19937 rng(4242);
  std::map<uint32_t, int> statuses;
  int runs_that_wrote = 0;
  for (int iteration = 0; iteration < 1500; ++iteration) {
    kvgen::Bytes d = seeds[iteration % seeds.size()];
    int mutations = 1 + rng() % 4;
    for (int m = 0; m < mutations; ++m) {
      size_t limit = rng() % 2 ? std::min<size_t>(d.size(), 400) : d.size();
      switch (rng() % 4) {
        case 0: d[rng() % limit] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1: d[rng() % limit] = static_cast<uint8_t>(rng()); break;
        case 2: {
          size_t at = (rng() % (limit / 4)) * 4;
          uint32_t v = rng() % 3 == 0 ? 0xFFFFFFFFu : (rng() % 2 ? rng() % 64 : rng());
          for (int i = 0; i < 4 && at + i < d.size(); ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
          break;
        }
        default: d.resize(std::max<size_t>(100, d.size() - rng() % 64)); break;
      }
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
