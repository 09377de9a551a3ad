// The engine deflate: bit-exact with system zlib in the zlib-compatible
// modes, and with GNU gzip and Info-ZIP zip output in the gzip-style modes.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include "codec_test_support.h"
#include "engine/codec/zcodec.h"
#include "engine/codec/zdeflate.h"

using namespace codec_test;

namespace {

class DeflateTest : public ::testing::Test {
 protected:
  codec_test::CompatGuard compat_guard;
};

TEST_F(DeflateTest, EqualsSystemZlibAtEveryLevel) {
  for (const CorpusItem &item : corpus()) {
    for (uint32_t level = 1; level <= 9; level++) {
      // Mode 1 with the level as parameter: a zlib stream.
      Bytes ours = engine_deflate(item.data, 1, level);
      Bytes theirs = zlib_compress(item.data, (int)level, 0);
      ASSERT_TRUE(ours == theirs) << item.name << " level " << level << " sizes " << ours.size() << " "
                                  << theirs.size();
      // Mode 0: raw data without trailer.
      ours = engine_deflate(item.data, 0, level);
      theirs = zlib_compress(item.data, (int)level, 1);
      ASSERT_TRUE(ours == theirs) << item.name << " raw level " << level;
    }
  }
}

TEST_F(DeflateTest, InputInPiecesGivesTheSameStream) {
  const Bytes &mixed = corpus().back().data;
  for (uint32_t level : {1u, 6u, 9u}) {
    Bytes theirs = zlib_compress(mixed, (int)level, 0);
    for (size_t piece : {1000u, 4096u, 65536u}) {
      ASSERT_TRUE(engine_deflate(mixed, 1, level, Bytes(), piece) == theirs) << level << " piece " << piece;
    }
  }
}

TEST_F(DeflateTest, OutputRoundTripsThroughSystemInflate) {
  for (uint32_t mode : {1u, 4u}) {
    for (uint32_t param : {0u, 3u, 6u, 0x46u, 0x89u, 0xC9u}) {
      for (const CorpusItem &item : corpus()) {
        Bytes ours = engine_deflate(item.data, mode, param);
        Bytes back;
        ASSERT_TRUE(zlib_uncompress(ours, 0, &back)) << item.name << " param " << param;
        ASSERT_TRUE(back == item.data);
      }
    }
  }
}

TEST_F(DeflateTest, MemberModesWriteBlobHeaderAndGzipTrailer) {
  Bytes data = make_text(20000, 51);
  Bytes blob = {0x00, 0x11, 0x22, 0x33, 0x44, 0x00, 0x03, 0x03, 0x09};  // header fields, mode, parameter
  Bytes g = engine_deflate(data, 3, 9, blob);
  ASSERT_GT(g.size(), 18u);
  const uint8_t head[] = {0x1F, 0x8B, 0x08, 0x00, 0x11, 0x22, 0x33, 0x44, 0x00, 0x03};
  EXPECT_EQ(0, memcmp(g.data(), head, sizeof(head)));
  Bytes back;
  ASSERT_TRUE(zlib_uncompress(g, 2, &back));
  EXPECT_TRUE(back == data);
  // Mode 8: raw data followed by the CRC-32 and the length. Its stream is
  // opened raw, so the deflater starts busy and the member header step never
  // runs: no header, even with a blob (the inflate side of mode 8 is raw
  // too).
  Bytes r = engine_deflate(data, 8, 9, blob);
  Bytes plain_raw = engine_deflate(data, 8, 9);
  EXPECT_TRUE(r == plain_raw);
  EXPECT_FALSE(r[0] == 0x1F && r[1] == 0x8B);
  uint32_t crc = (uint32_t)crc32(0, data.data(), (uInt)data.size());
  const uint8_t *t = r.data() + r.size() - 8;
  EXPECT_EQ((uint32_t)t[0] | (t[1] << 8) | (t[2] << 16) | ((uint32_t)t[3] << 24), crc);
  EXPECT_EQ((uint32_t)t[4] | (t[5] << 8) | (t[6] << 16) | ((uint32_t)t[7] << 24), (uint32_t)data.size());
  Bytes raw(r.begin(), r.end() - 8);
  ASSERT_TRUE(zlib_uncompress(raw, 1, &back));
  EXPECT_TRUE(back == data);
}

TEST_F(DeflateTest, Mode2And9UseGzipWrapperAndBlobHeader) {
  Bytes data = make_text(5000, 52);
  Bytes blob = {0x08, 0, 0, 0, 0, 0x02, 0x03, 'f', 0x00, 0x09, 0x09};
  for (uint32_t mode : {2u, 9u}) {
    Bytes g = engine_deflate(data, mode, 9, blob);
    const uint8_t head[] = {0x1F, 0x8B, 0x08, 0x08, 0, 0, 0, 0, 0x02, 0x03, 'f', 0x00};
    ASSERT_EQ(0, memcmp(g.data(), head, sizeof(head))) << mode;
    Bytes back;
    ASSERT_TRUE(zlib_uncompress(g, 2, &back));
    EXPECT_TRUE(back == data);
  }
}

// Producers' files made at test time, reproduced from their header fields,
// mode and parameter.
struct ProducerCase {
  const char *tool;
  const char *args;
  uint32_t param;
};

std::string write_input(const std::string &dir, const char *name, const Bytes &data) {
  std::string path = dir + "/" + name;
  write_file(path, data);
  return path;
}

TEST_F(DeflateTest, ReproducesGzipOutputBitExactly) {
  std::string dir = temp_dir();
  int checked = 0;
  for (const CorpusItem &item : corpus()) {
    if (item.data.empty()) continue;
    for (int level : {6, 9}) {
      std::string in = write_input(dir, "in.bin", item.data);
      std::string cmd = "gzip -n -" + std::to_string(level) + " -c " + in + " > " + dir + "/out.gz";
      ASSERT_EQ(run_command(cmd), 0);
      Bytes gz = read_file(dir + "/out.gz");
      ASSERT_GT(gz.size(), 18u);
      // Header fields after the method byte (no name: -n), then mode 7 and
      // the parameter: level, early block ends (0x40), large symbol buffer (0x80).
      Bytes blob(gz.begin() + 3, gz.begin() + 10);
      blob.push_back(7);
      blob.push_back((uint8_t)(0xC0 | level));
      Bytes ours = engine_deflate(item.data, 7, 0xC0u | (uint32_t)level, blob);
      size_t at = 0;
      while (at < ours.size() && at < gz.size() && ours[at] == gz[at]) at++;
      EXPECT_TRUE(ours == gz) << item.name << " gzip -" << level << " sizes " << ours.size() << " " << gz.size()
                              << " first difference at " << at;
      checked++;
    }
  }
  EXPECT_GT(checked, 0);
  run_command("rm -rf " + dir);
}

TEST_F(DeflateTest, ReproducesGzipWithNameAndTime) {
  // Without -n the member header holds the file name and time: all of it
  // travels in the blob.
  std::string dir = temp_dir();
  const Bytes &data = corpus().back().data;
  std::string in = write_input(dir, "image.bin", data);
  ASSERT_EQ(run_command("gzip -9 -c " + in + " > " + dir + "/out.gz"), 0);
  Bytes gz = read_file(dir + "/out.gz");
  ASSERT_GT(gz.size(), 20u);
  ASSERT_TRUE(gz[3] & 0x08);
  size_t end = 10;
  while (end < gz.size() && gz[end] != 0) end++;
  Bytes blob(gz.begin() + 3, gz.begin() + (long)end + 1);
  blob.push_back(7);
  blob.push_back(0xC9);
  EXPECT_TRUE(engine_deflate(data, 7, 0xC9, blob) == gz);
  run_command("rm -rf " + dir);
}

// Local file header of the first entry of a zip archive: method and
// compressed data.
bool first_zip_entry(const Bytes &zip, int *method, Bytes *data) {
  if (zip.size() < 30 || zip[0] != 'P' || zip[1] != 'K' || zip[2] != 3 || zip[3] != 4) return false;
  *method = zip[8] | (zip[9] << 8);
  uint32_t csize = zip[18] | (zip[19] << 8) | (zip[20] << 16) | ((uint32_t)zip[21] << 24);
  uint32_t nlen = zip[26] | (zip[27] << 8), xlen = zip[28] | (zip[29] << 8);
  size_t start = 30 + nlen + xlen;
  if (start + csize > zip.size()) return false;
  data->assign(zip.begin() + start, zip.begin() + start + csize);
  return true;
}

TEST_F(DeflateTest, ReproducesZipEntryBitExactly) {
  std::string dir = temp_dir();
  int checked = 0;
  for (const CorpusItem &item : corpus()) {
    if (item.data.size() < 64) continue;
    std::string in = write_input(dir, "in.bin", item.data);
    ASSERT_EQ(run_command("cd " + dir + " && rm -f out.zip && zip -q -9 -X out.zip in.bin"), 0);
    int method = -1;
    Bytes entry;
    ASSERT_TRUE(first_zip_entry(read_file(dir + "/out.zip"), &method, &entry));
    if (method != 8) continue;  // stored by the producer
    Bytes ours = engine_deflate(item.data, 8, 0xC9, Bytes{8, 0xC9});
    ASSERT_GE(ours.size(), 8u);
    ours.resize(ours.size() - 8);  // mode 8 appends CRC-32 and length
    size_t at = 0;
    while (at < ours.size() && at < entry.size() && ours[at] == entry[at]) at++;
    EXPECT_TRUE(ours == entry) << item.name << " sizes " << ours.size() << " " << entry.size()
                               << " first difference at " << at;
    checked++;
  }
  EXPECT_GT(checked, 0);
  run_command("rm -rf " + dir);
}

}  // namespace
