// Bounded fuzz run: mutations of valid streams of every framing through
// codec_fuzz_one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "codec_test_support.h"

// Puts four random control bytes before a valid stream, damages the stream with up to three edits
// and runs it through the decoder. One generator drives every choice, so the same seed and run
// count repeat the run. Decoder results are not compared: only a crash or a sanitizer stop fails
// the test.
extern "C" int codec_fuzz_one(const uint8_t *data, size_t size);

using namespace codec_test;

namespace {

TEST(CodecInflateFuzz, MutatedStreamsWithCheckpoints) {
  std::vector<Bytes> seeds;
  std::vector<int> framing;
  Bytes text = make_text(6000, 81), arm = make_arm_code(3000, 82);
  for (int wrapper = 0; wrapper < 3; wrapper++) {
    seeds.push_back(zlib_compress(text, 9, wrapper));
    seeds.push_back(zlib_compress(arm, 1, wrapper));
    seeds.push_back(zlib_compress(text, 6, wrapper, 4));
    seeds.push_back(zlib_compress(make_random(500, 83), 6, wrapper));
    // One entry per stream pushed above, so framing[pick] stays the wrapper of seeds[pick].
    framing.insert(framing.end(), 4, wrapper);
  }
  // Mode indexes of the fuzz input whose framing fits each wrapper.
  const uint8_t fitting[3][2] = {{1, 7}, {0, 5}, {2, 4}};
  // A longer run by hand: UA_CODEC_FUZZ_RUNS and UA_CODEC_FUZZ_SEED.
  const char *runs_env = getenv("UA_CODEC_FUZZ_RUNS"), *seed_env = getenv("UA_CODEC_FUZZ_SEED");
  // A xorshift state of zero would stay zero, so the low bit is forced on; seeds 6 and 7 give the
  // same run.
  uint32_t rng = seed_env ? (uint32_t)strtoul(seed_env, nullptr, 0) | 1u : 12345u;
  auto next = [&rng]() {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return rng;
  };
  const int kRuns = runs_env ? atoi(runs_env) : 20000;
  for (int run = 0; run < kRuns; run++) {
    size_t pick = next() % seeds.size();
    const Bytes &seed = seeds[pick];
    Bytes input(4);
    for (auto &b : input) b = (uint8_t)next();
    if (next() % 4 != 0) input[0] = fitting[framing[pick]][next() % 2];
    input.insert(input.end(), seed.begin(), seed.end());
    int edits = next() % 4;
    for (int e = 0; e < edits && input.size() > 4; e++) {
      size_t at = 4 + next() % (input.size() - 4);
      switch (next() % 4) {
        case 0: input[at] ^= (uint8_t)(1u << (next() % 8)); break;
        case 1: input[at] = (uint8_t)next(); break;
        // Position at is at least 4, so the control bytes survive; a cut to 4 ends the edits.
        case 2: input.resize(at); break;
        default: input.insert(input.begin() + (long)at, (uint8_t)next()); break;
      }
    }
    codec_fuzz_one(input.data(), input.size());
  }
  SUCCEED();
}

}  // namespace
