#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "engine/engine_lib.h"

TEST(EngineCrc, AbcAndChainingMatchZlib) {
  EXPECT_EQ(kv_crc32("abc", 3, 0), 0x352441C2u);
  std::vector<uint8_t> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
  uint32_t whole = kv_crc32(data.data(), 10000, 0);
  uint32_t chained = kv_crc32(data.data() + 1234, 10000 - 1234, kv_crc32(data.data(), 1234, 0));
  EXPECT_EQ(whole, chained);
  EXPECT_EQ(whole, static_cast<uint32_t>(crc32(0, data.data(), 10000)));
  EXPECT_EQ(kv_crc32(data.data(), 0, 0x1234u), 0x1234u);
}

// The word-at-a-time loop and its byte tail: every length up to three
// slices at every alignment, and every split of a piece, against zlib.
TEST(EngineCrc, EveryLengthAlignmentAndSplitMatchesZlib) {
  std::vector<uint8_t> data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 151 + 89);
  for (uint32_t align = 0; align < 8; ++align)
    for (uint32_t length = 0; length + align <= 32; ++length)
      EXPECT_EQ(kv_crc32(data.data() + align, length, 0), static_cast<uint32_t>(crc32(0, data.data() + align, length)))
          << align << " " << length;
  for (uint32_t split = 0; split <= 64; ++split)
    EXPECT_EQ(kv_crc32(data.data() + split, 64 - split, kv_crc32(data.data(), split, 0)),
              static_cast<uint32_t>(crc32(0, data.data(), 64)))
        << split;
  const std::vector<uint8_t> ones(100, 0xFF);
  EXPECT_EQ(kv_crc32(ones.data(), 100, 0), static_cast<uint32_t>(crc32(0, ones.data(), 100)));
}

// Pieces long enough to be folded 64 bytes at a time where the CPU can
// (and from 256 bytes on 128 at a time where it multiplies 32-byte
// registers): every length across the folding steps (the four-lane start,
// whole 64-byte rounds, the 16-byte lanes after them and the byte tail; the
// wide start, whole 128-byte rounds and the 64 to 191 bytes they leave)
// at every alignment of a lane, chained splits, and a long piece, each
// against zlib and against the table-driven code the ARM image runs.
TEST(EngineCrc, LongPiecesMatchZlibAndThePortableCode) {
  std::vector<uint8_t> data(1u << 20);
  uint32_t x = 0x9E3779B9u;
  for (uint8_t& b : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  for (uint32_t align = 0; align < 16; ++align)
    for (uint32_t length = 48; length <= 720; ++length) {
      const uint32_t z = static_cast<uint32_t>(crc32(0, data.data() + align, length));
      ASSERT_EQ(kv_crc32(data.data() + align, length, 0), z) << align << " " << length;
      ASSERT_EQ(kv_crc32_portable(data.data() + align, length, 0), z) << align << " " << length;
    }
  const uint32_t whole = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  EXPECT_EQ(kv_crc32(data.data(), static_cast<uint32_t>(data.size()), 0), whole);
  EXPECT_EQ(kv_crc32_portable(data.data(), static_cast<uint32_t>(data.size()), 0), whole);
  for (uint32_t split : {1u, 63u, 64u, 65u, 4096u, 100000u}) {
    const uint32_t first = kv_crc32(data.data(), split, 0);
    EXPECT_EQ(kv_crc32(data.data() + split, static_cast<uint32_t>(data.size()) - split, first), whole) << split;
  }
  // Registers with every bit set and long runs of one byte value.
  const std::vector<uint8_t> zeros(5000, 0), ones(5000, 0xFF);
  EXPECT_EQ(kv_crc32(zeros.data(), 5000, 0xFFFFFFFFu), static_cast<uint32_t>(crc32(0xFFFFFFFFu, zeros.data(), 5000)));
  EXPECT_EQ(kv_crc32(ones.data(), 5000, 0), static_cast<uint32_t>(crc32(0, ones.data(), 5000)));
}

TEST(EngineLib, OverlappingCopiesMatchACopyThroughAnotherBuffer) {
  struct Case { uint32_t dst, src, len; };
  const Case cases[] = {{1, 0, 10}, {0, 1, 10}, {4, 0, 37}, {0, 4, 37}, {8, 4, 33}, {3, 3, 5}};
  for (const Case& c : cases) {
    alignas(4) uint8_t a[64], b[64], tmp[64];
    for (int i = 0; i < 64; ++i) a[i] = b[i] = static_cast<uint8_t>(i * 13 + 1);
    memcpy(tmp, b + c.src, c.len);
    memcpy(b + c.dst, tmp, c.len);
    kv_memcpy(a + c.dst, a + c.src, c.len);
    EXPECT_EQ(0, memcmp(a, b, 64)) << c.dst << " " << c.src;
    for (int i = 0; i < 64; ++i) a[i] = static_cast<uint8_t>(i * 13 + 1);
    kv_memmove_bytes(a + c.dst, a + c.src, c.len);
    EXPECT_EQ(0, memcmp(a, b, 64));
  }
}

// The word-at-a-time sums and differences against the byte-wise definition:
// every length up to three words at every alignment of either side, on
// bytes whose high bits and carries take every combination.
TEST(EngineLib, ByteSumsAndDifferencesMatchTheByteWiseDefinition) {
  uint8_t source[48], start[48];
  for (int i = 0; i < 48; ++i) {
    source[i] = static_cast<uint8_t>(i * 73 + 0x7F);
    start[i] = static_cast<uint8_t>(i * 151 + 0x81);
  }
  source[5] = 0xFF, start[5] = 0x01;   // carry out of the high bit
  source[6] = 0x80, start[6] = 0x80;
  source[7] = 0x00, start[7] = 0xFF;
  source[9] = 0x01, start[9] = 0x00;   // borrow through the high bit
  for (uint32_t da = 0; da < 8; ++da)
    for (uint32_t sa = 0; sa < 8; ++sa)
      for (uint32_t length = 0; length + 8 <= 32; ++length) {
        uint8_t sum[48], difference[48], want_sum[48], want_difference[48];
        memcpy(sum, start, 48);
        memcpy(difference, start, 48);
        memcpy(want_sum, start, 48);
        memcpy(want_difference, start, 48);
        for (uint32_t i = 0; i < length; ++i) {
          want_sum[da + i] = static_cast<uint8_t>(start[da + i] + source[sa + i]);
          want_difference[da + i] = static_cast<uint8_t>(start[da + i] - source[sa + i]);
        }
        kv_add_bytes(sum + da, source + sa, length);
        kv_subtract_bytes(difference + da, source + sa, length);
        ASSERT_EQ(0, memcmp(sum, want_sum, 48)) << da << " " << sa << " " << length;
        ASSERT_EQ(0, memcmp(difference, want_difference, 48)) << da << " " << sa << " " << length;
      }
  // A sum undone by the difference, over every pair of byte values.
  std::vector<uint8_t> a(65536), b(65536);
  for (uint32_t i = 0; i < 65536; ++i) a[i] = static_cast<uint8_t>(i), b[i] = static_cast<uint8_t>(i >> 8);
  std::vector<uint8_t> c = a;
  kv_add_bytes(c.data(), b.data(), 65536);
  for (uint32_t i = 0; i < 65536; ++i) ASSERT_EQ(c[i], static_cast<uint8_t>(a[i] + b[i])) << i;
  kv_subtract_bytes(c.data(), b.data(), 65536);
  EXPECT_EQ(c, a);
}

TEST(EngineLib, CompareDivisionAndRounding) {
  const uint8_t x[] = {1, 2, 200}, y[] = {1, 2, 100};
  EXPECT_EQ(kv_memcmp(x, y, 3), 100);
  EXPECT_EQ(kv_memcmp(y, x, 3), -100);
  EXPECT_EQ(kv_memcmp(x, y, 2), 0);
  EXPECT_EQ(kv_udiv(17, 5), 3u);
  EXPECT_EQ(kv_umod(17, 5), 2u);
  EXPECT_EQ(kv_min_round(1000, 700, 256), 512u);
}

TEST(EngineLib, WideStringsFoldOnlyAsciiLetters) {
  const uint16_t upper[] = {'Z', 'A', 'B', 0}, lower[] = {'z', 'a', 'b', 0};
  const uint16_t e_acute_upper[] = {0xC9, 0}, e_acute_lower[] = {0xE9, 0};
  EXPECT_EQ(kv_wcsicmp(upper, lower), 0);
  EXPECT_NE(kv_wcsicmp(e_acute_upper, e_acute_lower), 0);
  EXPECT_NE(kv_wcscmp(upper, lower), 0);
  EXPECT_EQ(kv_wcsnicmp(upper, lower, 2), 0);
  uint16_t wide[8];
  kv_widen(wide, "amss");
  EXPECT_EQ(kv_wcslen(wide), 4u);
  const uint16_t part[] = {'s', 's', 0};
  EXPECT_EQ(kv_wcsstr(wide, part), wide + 2);
  const uint16_t longer[] = {'a', 'm', 's', 's', 'x', 0};
  EXPECT_EQ(kv_wcsstr(wide, longer), nullptr);
  const uint16_t empty[] = {0};
  EXPECT_EQ(kv_wcsstr(empty, part), nullptr);
}

TEST(EngineLib, ImageOrderLoads) {
  const uint8_t bytes[] = {1, 2, 3, 4};
  kv_image_little_endian = 0;
  EXPECT_EQ(kv_load_u32_image(bytes), 0x01020304u);
  EXPECT_EQ(kv_load_s16_image(bytes), 0x0102);
  kv_image_little_endian = 1;
  EXPECT_EQ(kv_load_u32_image(bytes), 0x04030201u);
  const uint8_t negative[] = {0xFE, 0xFF};
  EXPECT_EQ(kv_load_s16_le(negative), -2);
  uint8_t out[4];
  kv_image_little_endian = 0;
  kv_store_u32_image(out, 0x0A0B0C0Du);
  EXPECT_EQ(out[0], 0x0A);
  kv_image_little_endian = 1;
}
