// zlib-block streams through the engine's stream reader: head parsing, block
// table, windowed reads and seeks, and refusal of damaged heads and blocks.
#include <gtest/gtest.h>
#include <string.h>

#include "codec_test_support.h"
#include "engine/codec/zblock.h"
#include "engine/codec/zcodec.h"
#include "engine/core_io.h"
#include "engine/core_state.h"
#include "engine/efd_services.h"
#include "engine/kv_engine.h"
#include "engine/mal.h"
#include "engine/stream_reader.h"
#include "kvsim.h"
#include "engine_test_env.h"

using namespace codec_test;

namespace {

// Test-side writer of a zlib-block stream: each 4096-byte block compressed
// on its own with system zlib in the given framing (0 zlib, 1 raw, 2 gzip).
Bytes zblock_stream_of(const Bytes &data, int wrapper) {
  // Sizes go into head while the compressed bytes collect in body, because every size must come
  // before the first block. The last block takes what is left: 20000 bytes give four blocks of
  // 4096 and one of 3616. T and the sizes are written low byte first.
  uint32_t blocks = zblock_count((uint32_t)data.size());
  Bytes head, body;
  for (int i = 0; i < 4; i++) head.push_back((uint8_t)(data.size() >> (8 * i)));
  for (uint32_t b = 0; b < blocks; b++) {
    size_t from = (size_t)b * 4096, n = data.size() - from < 4096 ? data.size() - from : 4096;
    Bytes block = zlib_compress(Bytes(data.begin() + from, data.begin() + from + n), 9, wrapper);
    head.push_back((uint8_t)block.size());
    head.push_back((uint8_t)(block.size() >> 8));
    body.insert(body.end(), block.begin(), block.end());
  }
  head.insert(head.end(), body.begin(), body.end());
  return head;
}

struct ZblockTest : ::testing::Test {
  codec_test::CompatGuard compat_guard;
  kvsim::Flash flash;
  kvsim::LowMemory ram{4u << 20};
  stream_reader reader;

  void SetUp() override {
    engine_env_reset(flash, ram);
  }
  // These globals outlast the fixture, so they are put back before flash and ram are destroyed.
  void TearDown() override {
    efd_mode = EFD_MODE_NONE;
    kvsim::current = nullptr;
  }
  // Puts the coded stream at delta offset 41 between filler bytes, so an offset counted from the
  // delta's start instead of the stream's, or a read past its end, picks up wrong data. The 41
  // passed to the reader must match the length of the leading filler.
  void place(const Bytes &coded) {
    flash.delta.assign(41, 0xAA);
    flash.delta.insert(flash.delta.end(), coded.begin(), coded.end());
    flash.delta.insert(flash.delta.end(), 64, 0xBB);
    stream_reader_setup(&reader, 0xFF, 0, 41, (uint32_t)coded.size());
  }
  // Gives no status: a failed read shows up in vcmG.status, which callers check afterwards.
  Bytes read_all(uint32_t n) {
    Bytes out(n);
    if (n) stream_read(&reader, out.data(), n);
    return out;
  }
};

TEST_F(ZblockTest, HeadSizes) {
  EXPECT_EQ(zblock_count(4096), 1u);
  EXPECT_EQ(zblock_head_size(4096), 6u);
  EXPECT_EQ(zblock_count(4097), 2u);
  EXPECT_EQ(zblock_head_size(4097), 8u);
  EXPECT_EQ(zblock_count(0), 0u);
  // The largest total needs 64-bit rounding; in 32 bits, adding 4095 would wrap and the count
  // would come out as 0.
  EXPECT_EQ(zblock_count(0xFFFFFFFFu), 1048576u);
}

struct FramingCase {
  uint32_t mode;
  int wrapper;
};

TEST_F(ZblockTest, ReadsEveryFramingOfTheModes) {
  // The framing the decoder expects follows zc_compat_mode: zlib for 1, raw for 0 and 8, gzip for
  // 2, 3, 7 and 9. The mode is therefore set before the open.
  const FramingCase cases[] = {{1, 0}, {0, 1}, {8, 1}, {2, 2}, {3, 2}, {7, 2}, {9, 2}};
  Bytes data = make_text(300000, 71);  // head longer than the first 512-byte read
  for (const FramingCase &c : cases) {
    SetUp();
    zc_compat_mode = c.mode;
    place(zblock_stream_of(data, c.wrapper));
    ASSERT_EQ(zblock_open(&reader, 1), 0u) << c.mode;
    Bytes got = read_all((uint32_t)data.size());
    EXPECT_EQ(vcmG.status, 0u) << c.mode;
    EXPECT_TRUE(got == data) << c.mode;
  }
}

TEST_F(ZblockTest, OpenThroughStreamReaderAndSeek) {
  Bytes data = make_arm_code(20000, 72);
  place(zblock_stream_of(data, 0));
  stream_buffer *slot = nullptr;
  ASSERT_EQ(stream_open_reader(&reader, 0xFF, &slot), 0u);
  EXPECT_EQ(reader.total, 20000u);
  EXPECT_EQ(reader.block_table[0], 41u + 14u);  // head of 4 + 2 x 5 bytes
  // The positions jump back and forth between blocks and touch their edges: 4095 is the last byte
  // of block 0, 8192 the first of block 2, and 19999 the last byte of the stream.
  for (uint32_t pos : {12345u, 100u, 4095u, 19999u, 8192u}) {
    stream_seek(&reader, pos);
    EXPECT_EQ(stream_read_u8(&reader), data[pos]) << pos;
  }
  EXPECT_EQ(vcmG.status, 0u);
}

// An empty stream is just the 4-byte head with T = 0. Opening it must succeed although
// zblock_refill_window refuses every position when there are no blocks.
TEST_F(ZblockTest, EmptyAndShortStreams) {
  place(zblock_stream_of(Bytes(), 0));
  EXPECT_EQ(zblock_open(&reader, 1), 0u);
  EXPECT_EQ(reader.total, 0u);
  SetUp();
  place(zblock_stream_of(Bytes{1, 2, 3}, 0));
  ASSERT_EQ(zblock_open(&reader, 1), 0u);
  EXPECT_TRUE(read_all(3) == (Bytes{1, 2, 3}));
}

struct DamageCase {
  const char *name;
  size_t offset;  // in the coded stream
  uint8_t value;
  bool at_open;   // refused when opening (head) or at the first refill
};

TEST_F(ZblockTest, DamagedStreamsAreRefused) {
  Bytes data = make_text(10000, 73);  // three blocks
  // With three blocks the head is 10 bytes: T at 0 to 3, then sizes at 4, 6 and 8. Offsets 5 and 9
  // are thus the high bytes of the first and last size. Setting byte 2 to 0x10 turns T into
  // 1058576, which would need 259 blocks and a 522-byte head.
  const DamageCase cases[] = {
      {"negative block size", 5, 0x80, true},
      {"block size above the limit", 5, 0x12, true},  // 0x12xx > 4608
      {"sizes past the stream", 9, 0x0F, true},
      {"total beyond the head", 2, 0x10, true},
      {"block gives too little", 0, 0xFF, false},     // T's low byte lowered: last block too long
      {"corrupt block data", 11, 0x00, false},
  };
  for (const DamageCase &c : cases) {
    SetUp();
    Bytes coded = zblock_stream_of(data, 0);
    if (c.offset == 0) {
      // The last block still unpacks to 1808 bytes, but this T leaves room for only 1807, so the
      // mismatch appears only when that block is decoded.
      coded[0] = (uint8_t)(coded[0] - 1);  // T = 9999
    } else if (c.offset == 11) {
      // Block 0 starts at offset 10, so its two-byte zlib header stays intact and the deflate data
      // after it is changed.
      for (int i = 0; i < 6; i++) coded[12 + i] ^= 0x5A;  // inside block 0
    } else {
      coded[c.offset] = c.value;
    }
    place(coded);
    uint32_t status = zblock_open(&reader, 1);
    // Damage inside a block may already be refused by the open, which decodes the first window;
    // otherwise reading all 9999 bytes forces every block through the decoder.
    if (!c.at_open && status == 0) {
      read_all(4096 * 3 > 9999 ? 9999 : 0);
      status = vcmG.status;
    }
    EXPECT_EQ(status, KV_ERR_CORRUPT) << c.name;
  }
}

TEST_F(ZblockTest, BlockMustGiveExactlyItsLength) {
  // A block holding 4000 bytes where 4096 are expected.
  Bytes data = make_text(8192, 74);
  Bytes coded = zblock_stream_of(data, 0);
  Bytes short_block = zlib_compress(Bytes(data.begin(), data.begin() + 4000), 9, 0);
  uint32_t first = coded[4] | (coded[5] << 8);
  // Only the first size and the first block are replaced. T stays 8192 and the second block is
  // copied from its old place, so the table remains consistent and only the decoded length is
  // wrong.
  Bytes rebuilt(coded.begin(), coded.begin() + 8);
  rebuilt[4] = (uint8_t)short_block.size();
  rebuilt[5] = (uint8_t)(short_block.size() >> 8);
  rebuilt.insert(rebuilt.end(), short_block.begin(), short_block.end());
  rebuilt.insert(rebuilt.end(), coded.begin() + 8 + first, coded.end());
  place(rebuilt);
  EXPECT_EQ(zblock_open(&reader, 1), KV_ERR_CORRUPT);
}

}  // namespace
