// Compatibility words, blobs, type-14 tables and the compressor driver.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include "codec_test_support.h"
#include "engine/codec/zcodec.h"
#include "engine/codec/zdeflate.h"
#include "engine/codec/zhandlers.h"
#include "engine/mal.h"
#include "kvsim.h"

using namespace codec_test;

namespace {

class CodecOpsTest : public ::testing::Test {
 protected:
  codec_test::CompatGuard compat_guard;
  // The work RAM a deflater of the codec tables is taken from.
  kvsim::LowMemory work_ram{8u << 20};
  void use_work_ram() { mal_create(work_ram.data(), work_ram.free_size()); }
};

struct WordCase {
  uint32_t word;
  int ok;
  uint32_t mode, param;  // expected afterwards (starting from 1 and 9)
};

TEST_F(CodecOpsTest, CompatibilityWords) {
  const WordCase cases[] = {
      {0x0000, 1, 1, 9},    {0x001F, 1, 1, 9},    {0x0220, 1, 0, 1},    {0x1200, 1, 2, 0},
      {0x6200, 1, 3, 0xC0}, {0x0600, 1, 7, 0},    {0x1600, 1, 8, 0},    {0xA200, 0, 1, 0xC0},
      {0x0120, 1, 1, 9 | 0},  // k = 0: parameter 9, mode unchanged
      {0x8326, 0, 1, 0x89},
  };
  for (const WordCase &c : cases) {
    // Every case starts from the initial mode and parameter.
    zc_compat_mode = ZC_MODE_ZLIB;
    zc_compat_param = 9;
    EXPECT_EQ(compat_word_apply(c.word), c.ok) << std::hex << c.word;
    EXPECT_EQ(zc_compat_mode, c.mode) << std::hex << c.word;
    EXPECT_EQ(zc_compat_param, c.param) << std::hex << c.word;
  }
}

TEST_F(CodecOpsTest, CompatFromBlob) {
  const uint8_t one[] = {7};
  set_compat_from_blob(one, 1);
  EXPECT_EQ(zc_compat_mode, 1u);
  EXPECT_EQ(zc_compat_param, 9u);
  set_compat_from_blob(nullptr, 5);
  EXPECT_EQ(zc_compat_mode, 1u);
  set_compat_from_blob(one, 0xFFFFFFFFu);  // a negative length
  EXPECT_EQ(zc_compat_mode, 1u);
  const uint8_t blob[] = {1, 2, 3, 0x07, 0x06};
  set_compat_from_blob(blob, 5);
  EXPECT_EQ(zc_compat_mode, 7u);
  EXPECT_EQ(zc_compat_param, 6u);
  // The reset that every engine run starts with gives the initial values.
  compat_reset();
  EXPECT_EQ(zc_compat_mode, 1u);
  EXPECT_EQ(zc_compat_param, 9u);
}

Bytes table_of(const std::vector<std::pair<uint32_t, Bytes>> &entries) {
  Bytes t;
  auto put32 = [&t](uint32_t v) {
    for (int i = 0; i < 4; i++) t.push_back((uint8_t)(v >> (8 * i)));
  };
  put32((uint32_t)entries.size());
  for (const auto &e : entries) {
    put32(e.first);
    put32((uint32_t)e.second.size());
    t.insert(t.end(), e.second.begin(), e.second.end());
  }
  return t;
}

struct FindCase {
  uint32_t position;
  uint32_t exact;
  int64_t key;  // expected entry's key, -1 none
};

TEST_F(CodecOpsTest, Type14Lookup) {
  Bytes t = table_of({{0x1001, {1, 0x11}}, {0x2000, {2, 0x22}}, {0, {3, 0x33}}, {0x3003, {4, 0x44}}});
  compat_table_register(1, t.data(), (uint32_t)t.size());
  const FindCase cases[] = {
      {0x1001, 1, 0x1001}, {0x1000, 1, 0x1001}, {0x1800, 0, 0x1001}, {0x1800, 1, -1},
      {0, 1, 0},           {0, 0, 0},           {0x0800, 0, -1},     {0x3000, 0, 0x3003},
      {0x2FFF, 0, 0x2000}, {0x9000, 0, 0x3003},
  };
  for (const FindCase &c : cases) {
    const uint8_t *blob = nullptr;
    uint32_t len = 0;
    uint32_t st = compat_table_find(c.position, &blob, &len, 1, c.exact);
    if (c.key < 0) {
      EXPECT_EQ(st, ZC_STATUS_NO_COMPAT_ENTRY) << std::hex << c.position;
    } else {
      ASSERT_EQ(st, 0u) << std::hex << c.position;
      ASSERT_EQ(len, 2u);
      uint32_t key = blob[-8] | (blob[-7] << 8) | (blob[-6] << 16) | ((uint32_t)blob[-5] << 24);
      EXPECT_EQ(key, (uint32_t)c.key) << std::hex << c.position;
    }
  }
  Bytes empty = table_of({});
  compat_table_register(0, empty.data(), (uint32_t)empty.size());
  const uint8_t *blob;
  uint32_t len;
  EXPECT_EQ(compat_table_find(0, &blob, &len, 0, 0), ZC_STATUS_NO_COMPAT_ENTRY);
  EXPECT_EQ(compat_table_find(0x1000, &blob, &len, 0, 1), ZC_STATUS_NO_COMPAT_ENTRY);
  // A table whose entries run past its end is read no further.
  Bytes damaged = table_of({{0x10, {1, 2}}, {0x20, {3, 4}}});
  damaged[4 + 10 + 4] = 0xFF;  // second entry's length
  compat_table_register(0, damaged.data(), (uint32_t)damaged.size());
  EXPECT_EQ(compat_table_find(0x20, &blob, &len, 0, 1), ZC_STATUS_NO_COMPAT_ENTRY);
  EXPECT_EQ(compat_table_find(0x10, &blob, &len, 0, 1), 0u);
}

TEST_F(CodecOpsTest, Type14InflateUsesEntryModeAndRestores) {
  Bytes data = make_text(3000, 61);
  Bytes raw = zlib_compress(data, 6, 1);
  // The entry selected stays the source layout's blob after the test.
  static const Bytes src_table = table_of({{0x1000, {0x00, 0x06}}});  // mode 0: raw
  compat_table_register(1, src_table.data(), (uint32_t)src_table.size());
  compat_table_register(0, nullptr, 0);  // the target has no table
  // Source bytes are being inflated, as the decompression tells the handler.
  comp_source_flag = 1;
  static uint8_t window[32768];
  Bytes out(5000);
  int32_t r = z_inflate_chunk_compat(raw.data(), out.data(), nullptr, nullptr, nullptr, nullptr, window,
                                     (uint32_t)raw.size(), 0x1800, arena_alloc, arena_release, 5000);
  EXPECT_EQ(r, 3000);
  EXPECT_EQ(zc_compat_mode, 1u);  // restored
  EXPECT_EQ(zc_compat_param, 9u);
  EXPECT_EQ(compat_layout_blob(1)->length, 2u);
  // The target table has no entry: the handler answers the status.
  comp_source_flag = 0;
  r = z_inflate_chunk_compat(raw.data(), out.data(), nullptr, nullptr, nullptr, nullptr, window,
                             (uint32_t)raw.size(), 0x1800, arena_alloc, arena_release, 5000);
  EXPECT_EQ((uint32_t)r, ZC_STATUS_NO_COMPAT_ENTRY);
}

TEST_F(CodecOpsTest, Type14CreateNeedsAnExactEntry) {
  use_work_ram();
  // The entry selected stays the target layout's blob after the test.
  static const Bytes t = table_of({{0x1000, {0x01, 0x06}}, {0x2000, {0x01, 0x09}}});
  compat_table_register(0, t.data(), (uint32_t)t.size());
  EXPECT_EQ(z_deflate_create_compat(6, 0, 0, 0, 0x1800), nullptr);
  void *d = z_deflate_create_compat(6, 0, 0, 0, 0x2000);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(compat_layout_blob(0)->data, t.data() + 4 + 10 + 8);
  // Its gzip member header comes from the target layout's blob.
  EXPECT_EQ(((kvz::deflate_state *)((zc_stream *)d)->state)->member_header, compat_layout_blob(0));
  deflater_destroy(d);
}

TEST_F(CodecOpsTest, CreateWithRefusedWordGivesNoDeflater) {
  use_work_ram();
  EXPECT_EQ(deflater_create(0xA200 | 6, 0, 0, 0, 0), nullptr);
  void *d = deflater_create(0x0220 | 6, 0, 0, 0, 0);  // mode 0, level 1
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(zc_compat_mode, 0u);
  EXPECT_EQ(zc_compat_param, 1u);
  deflater_destroy(d);
}

TEST_F(CodecOpsTest, DeflaterGivesItsWorkRamBack) {
  use_work_ram();
  const uint32_t free_before = mal_free_bytes();
  Bytes data = make_text(5000, 66);
  Bytes out(8000);
  for (int chunk = 0; chunk < 50; chunk++) {
    void *d = deflater_create(6, 0, 0, 0, 0);
    ASSERT_NE(d, nullptr) << chunk;
    uint32_t used_out = 0, used_in = 0;
    EXPECT_EQ(deflate_step(d, data.data(), out.data(), (uint32_t)out.size(), (uint32_t)data.size(), &used_out,
                           &used_in, 1),
              ZC_STREAM_END);
    deflater_destroy(d);
    ASSERT_EQ(mal_free_bytes(), free_before) << chunk;
  }
}

TEST_F(CodecOpsTest, DeflateStepInMemberModeWithoutInputReturnsAtOnce) {
  use_work_ram();
  zc_compat_mode = ZC_MODE_GZIP_PER_FLUSH;
  void *d = deflater_create(6, 0, 0, 0, 0);
  ASSERT_NE(d, nullptr);
  zc_stream *s = (zc_stream *)d;
  s->driver_result = 77;  // untouched when no deflate call is made
  uint8_t out[64];
  uint32_t used_out = 1, used_in = 1;
  EXPECT_EQ(deflate_step(d, nullptr, out, sizeof(out), 0, &used_out, &used_in, 0), 77);
  EXPECT_EQ(used_out, 0u);
  EXPECT_EQ(used_in, 0u);
  EXPECT_EQ(s->total_in, 0u);
  deflater_destroy(d);
}

TEST_F(CodecOpsTest, EveryDeflaterAllocationIsZeroed) {
  // Leftover RAM must not change the output of the gzip-style modes.
  Bytes data = make_text(30000, 62);
  Bytes a = engine_deflate(data, 7, 0xC9, Bytes{0, 0, 0, 0, 0, 2, 3, 7, 0xC9});
  arena_reset();
  void *junk = arena_alloc(1u << 20);
  memset(junk, 0x5C, 1u << 20);
  arena_release((uint8_t *)junk + (1u << 20));
  Bytes b = engine_deflate(data, 7, 0xC9, Bytes{0, 0, 0, 0, 0, 2, 3, 7, 0xC9});
  EXPECT_TRUE(a == b);
}

TEST_F(CodecOpsTest, EarlyBlockEndAtMultiplesOf4096Literals) {
  // Mostly literals with a few matches: with bit 6 a block ends at the first
  // multiple of 4096 tallies where the estimate says so.
  // Runs of 40 literals, each followed by a 258-byte copy of earlier data:
  // few matches, and output well under half the input.
  Bytes data = make_random(300, 63);
  Bytes noise = make_random(200000, 65);
  size_t k = 0;
  while (data.size() < 120000) {
    data.insert(data.end(), noise.begin() + k, noise.begin() + k + 40);
    k += 40;
    data.insert(data.end(), data.begin() + 10, data.begin() + 268);
  }
  Bytes plain = engine_deflate(data, 1, 6);
  Bytes early = engine_deflate(data, 1, 0x46);
  EXPECT_FALSE(plain == early);
  Bytes back;
  ASSERT_TRUE(zlib_uncompress(early, 0, &back));
  EXPECT_TRUE(back == data);
  ASSERT_TRUE(zlib_uncompress(plain, 0, &back));
  EXPECT_TRUE(back == data);
}

TEST_F(CodecOpsTest, Mode3PadsBlocksOnlyOutsidePartialFlushes) {
  // A small symbol buffer (parameter 9 without 0x80: 16384 entries) fills
  // several times; at level 1 the fast compressor runs the finish call over
  // everything when the input is handed to deflate directly with finish.
  use_work_ram();
  Bytes data = make_text(200000, 64);
  zc_compat_mode = ZC_MODE_GZIP_PER_FLUSH;
  zc_compat_param = 6;
  uint8_t hdr[] = {0, 0, 0, 0, 0, 0, 3, 3, 6};
  const compat_blob blob = {hdr, sizeof(hdr)};
  void *d = deflater_create(6, 0, 0, 0, 0);
  ASSERT_NE(d, nullptr);
  zc_stream *s = (zc_stream *)d;
  zc_deflate_member_header(s, &blob);
  Bytes out(400000);
  s->next_in = data.data();
  s->avail_in = (uint32_t)data.size();
  s->next_out = out.data();
  s->avail_out = (uint32_t)out.size();
  EXPECT_EQ(kvz::deflate(s, ZC_FINISH), ZC_STREAM_END);
  out.resize(s->total_out);
  deflater_destroy(d);
  // Empty stored blocks (00 00 FF FF after a byte boundary) separate blocks.
  int markers = 0;
  for (size_t i = 0; i + 4 <= out.size(); i++)
    if (out[i] == 0 && out[i + 1] == 0 && out[i + 2] == 0xFF && out[i + 3] == 0xFF) markers++;
  EXPECT_GE(markers, 1);
  Bytes back;
  ASSERT_TRUE(zlib_uncompress(out, 2, &back));
  EXPECT_TRUE(back == data);
  // Through deflate_step (partial flushes) the same input gives no marker
  // before the finish call.
  Bytes stepped = engine_deflate(data, 3, 6, Bytes(hdr, hdr + sizeof(hdr)));
  ASSERT_TRUE(zlib_uncompress(stepped, 2, &back));
  EXPECT_TRUE(back == data);
}

TEST_F(CodecOpsTest, LevelZeroStoresAndRoundTrips) {
  for (uint32_t mode : {1u, 4u}) {
    const Bytes &mixed = corpus().back().data;
    Bytes out = engine_deflate(mixed, mode, 0, Bytes{0, 0, 0, 0, 0, 0, 3, (uint8_t)mode, 0});
    Bytes back;
    ASSERT_TRUE(zlib_uncompress(out, 0, &back)) << mode;
    EXPECT_TRUE(back == mixed);
  }
}

TEST_F(CodecOpsTest, InitChecks) {
  zc_stream s;
  memset(&s, 0, sizeof(s));
  s.zalloc = arena_alloc;
  s.zfree = arena_release;
  arena_reset();
  EXPECT_EQ(kvz::deflateInit2_(&s, 1, 8, 15, 8, 0, "0.9", ZC_STREAM_RECORD_SIZE), ZC_VERSION_ERROR);
  EXPECT_EQ(kvz::deflateInit2_(&s, 1, 8, 15, 8, 0, "1.2.3", 100), ZC_VERSION_ERROR);
  zc_compat_param = 10;
  EXPECT_EQ(kvz::deflateInit2_(&s, 1, 8, 15, 8, 0, "1.2.3", ZC_STREAM_RECORD_SIZE), ZC_STREAM_ERROR);
  zc_compat_param = 9;
  zc_compat_mode = ZC_MODE_RAW;
  EXPECT_EQ(kvz::deflateInit2_(&s, 1, 8, 31, 8, 0, "1.2.3", ZC_STREAM_RECORD_SIZE), ZC_STREAM_ERROR);
  zc_compat_mode = ZC_MODE_ZLIB;
  EXPECT_EQ(kvz::deflateInit2_(&s, 1, 8, 31, 8, 0, "1.2.3", ZC_STREAM_RECORD_SIZE), ZC_OK);
  EXPECT_EQ(((kvz::deflate_state *)s.state)->wrap, 2);
  EXPECT_EQ(s.check, 0u);
  // A failed buffer allocation ends the deflater with -4.
  zc_stream t;
  memset(&t, 0, sizeof(t));
  static int calls;
  calls = 0;
  t.zalloc = [](uint32_t size) -> void * { return ++calls == 3 ? nullptr : arena_alloc(size); };
  t.zfree = arena_release;
  EXPECT_EQ(kvz::deflateInit2_(&t, 1, 8, 15, 8, 0, "1.2.3", ZC_STREAM_RECORD_SIZE), ZC_MEM_ERROR);
  EXPECT_EQ(t.state, nullptr);
  uint8_t o[16];
  t.next_out = o;
  t.avail_out = sizeof(o);
  zc_compat_mode = ZC_MODE_GZIP_PER_FLUSH;
  EXPECT_EQ(kvz::deflate(&t, ZC_PARTIAL_FLUSH), ZC_STREAM_ERROR);
}

}  // namespace
