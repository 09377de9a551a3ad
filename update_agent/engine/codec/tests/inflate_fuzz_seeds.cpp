// Seeds of the inflate fuzz target: zlib streams of text, ARM code and
// random bytes in every framing, behind mode, cut and damage bytes that fit
// the framing.
#include <stdint.h>

#include <vector>

#include "codec_test_support.h"

using codec_test::Bytes;

std::vector<std::vector<uint8_t>> fuzz_seeds() {
  std::vector<std::vector<uint8_t>> seeds;
  Bytes text = codec_test::make_text(6000, 81), arm = codec_test::make_arm_code(3000, 82);
  Bytes random = codec_test::make_random(500, 83);
  // Mode indexes of the fuzz input whose framing fits each wrapper.
  const uint8_t fitting[3][2] = {{1, 7}, {0, 5}, {2, 4}};
  for (int wrapper = 0; wrapper < 3; wrapper++) {
    const Bytes streams[] = {codec_test::zlib_compress(text, 9, wrapper), codec_test::zlib_compress(arm, 1, wrapper),
                             codec_test::zlib_compress(text, 6, wrapper, 4), codec_test::zlib_compress(random, 6, wrapper)};
    for (const Bytes& stream : streams) {
      for (int m = 0; m < 2; m++) {
        uint32_t cut = (uint32_t)(stream.size() / (2 + m));
        Bytes input = {fitting[wrapper][m], (uint8_t)cut, (uint8_t)(cut >> 8), (uint8_t)(17 * (m + 1))};
        input.insert(input.end(), stream.begin(), stream.end());
        seeds.push_back(input);
      }
    }
  }
  return seeds;
}
