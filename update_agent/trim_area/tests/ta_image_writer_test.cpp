// The test-side image writer on its own: header fields, checksum, lengths,
// and writing into an image file at an offset.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>

#include "support/ta_image_writer.h"

using namespace ta_image;

namespace {

// Reads a little-endian word. The top byte is cast before its shift because a value from 0x80 up
// would not fit a signed int.
uint32_t u32(const std::vector<uint8_t> &b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

}  // namespace

TEST(TaImageWriter, EncodesHeaderUnitsAndChecksum) {
  Block b;
  b.sequence = 7;
  b.partition = 2;
  b.units = {text_unit(2202, "abcde"), word_unit(2401, 0x11223344)};
  std::vector<uint8_t> out = encode_block(b);
  ASSERT_EQ(kBlockSize, out.size());
  EXPECT_EQ(kMagic, u32(out, 0));
  EXPECT_EQ(2, out[8]);
  EXPECT_EQ(7, out[9]);
  EXPECT_EQ(2, out[10]);
  EXPECT_EQ(0, out[11]);  // 2048 bytes
  // The checksum starts at the type byte and stops at the used length, 2040 bytes here, so the
  // erased rest of the block does not count.
  EXPECT_EQ(adler32(out.data() + 8, 2048 - 8), u32(out, 4));
  EXPECT_EQ(2202u, u32(out, 12));
  EXPECT_EQ(5u, u32(out, 16));
  EXPECT_EQ(kMagic, u32(out, 20));
  EXPECT_EQ(0xFFFFFFFFu, u32(out, 24));
  EXPECT_EQ(0, memcmp(out.data() + 28, "abcde", 5));
  // Data is padded to a multiple of 4: "abcde" fills 28 to 32, three 0xFF bytes follow, and the
  // next unit header starts at 36 with its data at 36 + 16 = 52.
  EXPECT_EQ(0xFF, out[33]);  // padding
  EXPECT_EQ(2401u, u32(out, 36));
  EXPECT_EQ(0x11223344u, u32(out, 52));
  b.corrupt_checksum = true;
  EXPECT_NE(u32(out, 4), u32(encode_block(b), 4));
  b.type = 1;
  b.corrupt_checksum = false;
  // A type 1 block uses its whole length, which has the code 0xFF.
  EXPECT_EQ(0xFF, encode_block(b)[11]);
}

TEST(TaImageWriter, AdlerReference) {
  EXPECT_EQ(1u, adler32(nullptr, 0));
  EXPECT_EQ(0x11E60398u, adler32((const uint8_t *)"Wikipedia", 9));
}

TEST(TaImageWriter, WritesIntoAFileAtAnOffset) {
  std::string path = ::testing::TempDir() + "ua_ta_image_writer.img";
  // write_at keeps existing content, so a longer file left by an earlier run would break the size
  // check.
  remove(path.c_str());
  ASSERT_TRUE(write_at(path, 0, std::vector<uint8_t>(4096, 0xAA)));
  ASSERT_TRUE(write_at(path, 1000, {1, 2, 3}));
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(4096u, got.size());
  EXPECT_EQ(0xAA, got[999]);
  EXPECT_EQ(1, got[1000]);
  EXPECT_EQ(3, got[1002]);
  EXPECT_EQ(0xAA, got[1003]);
  remove(path.c_str());
}
