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
extern uint32_t package_fuzz_last_status;
extern long package_fuzz_last_writes;

TEST(EnginePackageFuzz, BoundedMutationRunFindsNoCrash) {
  std::vector<kvgen::Bytes> seeds;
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
  ASSERT_GE(seeds.size(), 5u);
  // UA_ENGINE_FUZZ_SEEDS=dir writes the seeds as a libFuzzer corpus.
  if (const char* dir = getenv("UA_ENGINE_FUZZ_SEEDS")) {
    for (size_t i = 0; i < seeds.size(); ++i) {
      std::string path = std::string(dir) + "/package" + std::to_string(i);
      if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(seeds[i].data(), 1, seeds[i].size(), f);
        fclose(f);
      }
    }
  }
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
