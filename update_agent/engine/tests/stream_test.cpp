#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/stream_reader.h"
#include "engine_test_env.h"
#include "section_writer.h"

namespace {

using kvgen::Bytes;

Bytes pattern(size_t n, uint32_t seed) {
  // Compressible but not trivial: runs of repeated phrases with noise.
  std::mt19937 rng(seed);
  Bytes out;
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "kolvane ", "sector "};
  while (out.size() < n) {
    if (rng() % 4 == 0) out.push_back(static_cast<uint8_t>(rng()));
    const char* w = words[rng() % 6];
    while (*w && out.size() < n) out.push_back(static_cast<uint8_t>(*w++));
  }
  return out;
}

struct StreamFixture : ::testing::Test {
  EngineEnv env;
  stream_reader reader;
  stream_buffer* slot = nullptr;

  // Places the coded stream at offset 37 of the delta.
  void place(uint32_t coding, const Bytes& coded) {
    env.flash.delta.assign(37, 0xAA);
    env.flash.delta.insert(env.flash.delta.end(), coded.begin(), coded.end());
    env.flash.delta.insert(env.flash.delta.end(), 50, 0xBB);
    stream_reader_setup(&reader, coding, 2, 37, static_cast<uint32_t>(coded.size()));
  }
};

TEST(EngineVarint, EncodingsTable) {
  struct Case { Bytes bytes; uint32_t value; };
  const Case cases[] = {
      {{0xFE}, 254},
      {{0xFF, 0xFF, 0x00}, 255},
      {{0xFF, 0xFE, 0xFF}, 65534},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}, 65535},
      {{0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12}, 0x12345678},
  };
  for (const Case& c : cases) {
    EngineEnv env;
    stream_buffer b = {const_cast<uint8_t*>(c.bytes.data()), static_cast<uint32_t>(c.bytes.size()), 0};
    EXPECT_EQ(buffer_read_varint(&b), c.value);
    EXPECT_EQ(b.position, c.bytes.size());
    EXPECT_EQ(vcmG.status, 0u);
    Bytes written;
    kvgen::put_varint(written, c.value);
    EXPECT_EQ(written, c.bytes);
  }
}

TEST(EngineVarint, SignedTable) {
  struct Case { Bytes bytes; int32_t value; };
  const Case cases[] = {
      {{0x01}, -1},
      {{0x02}, 1},
      {{0x00}, 0},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 1073741824},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x85, 0xFF, 0xFF, 0xFF}, -123},
  };
  for (const Case& c : cases) {
    EngineEnv env;
    stream_buffer b = {const_cast<uint8_t*>(c.bytes.data()), static_cast<uint32_t>(c.bytes.size()), 0};
    EXPECT_EQ(buffer_read_signed(&b), c.value);
    EXPECT_EQ(b.position, c.bytes.size());
  }
  for (int32_t v : {0, 1, -1, 77, -77, 1 << 29, -(1 << 29), 2147483647, -2147483647 - 1}) {
    EngineEnv env;
    Bytes w;
    kvgen::put_signed(w, v);
    stream_buffer b = {w.data(), static_cast<uint32_t>(w.size()), 0};
    EXPECT_EQ(buffer_read_signed(&b), v);
  }
}

TEST(EngineVarint, PastTheEndIsCorruptAndSticks) {
  EngineEnv env;
  Bytes bytes = {0xFF, 0xFF};
  stream_buffer b = {bytes.data(), 2, 0};
  EXPECT_EQ(buffer_read_varint(&b), 0u);
  EXPECT_EQ(vcmG.status, KV_ERR_CORRUPT);
  Bytes ok = {0x05};
  stream_buffer c = {ok.data(), 1, 0};
  EXPECT_EQ(buffer_read_u8(&c), 0u);  // sticky
}

TEST_F(StreamFixture, StoredStreamWindowsAndSeeks) {
  Bytes data = pattern(20000, 1);
  place(0, data);
  ASSERT_EQ(stream_open_reader(&reader, 0, &slot), 0u);
  EXPECT_EQ(reader.window_end - reader.window_start, 8192);
  Bytes out(20000);
  ASSERT_EQ(stream_read(&reader, out.data(), 20000), 0u);
  EXPECT_EQ(out, data);
  ASSERT_EQ(stream_seek(&reader, 8191), 0u);
  long reads = env.flash.read_calls;
  (void)reads;
  uint8_t two[2];
  ASSERT_EQ(stream_read(&reader, two, 2), 0u);
  EXPECT_EQ(two[0], data[8191]);
  EXPECT_EQ(two[1], data[8192]);
  EXPECT_EQ(reader.window_position, 8192u);
  ASSERT_EQ(stream_seek(&reader, 16385), 0u);
  EXPECT_EQ(reader.window_end - reader.window_start, 3616);
  ASSERT_EQ(stream_seek(&reader, 16384), 0u);
  EXPECT_EQ(stream_read(&reader, nullptr, 3617), KV_ERR_CORRUPT);
}

TEST_F(StreamFixture, AddAndSubtractInto) {
  Bytes data = {1, 2, 250, 7};
  place(0, data);
  ASSERT_EQ(stream_open_reader(&reader, 0, &slot), 0u);
  uint8_t d[4] = {10, 20, 10, 0};
  ASSERT_EQ(stream_add_into(&reader, d, 4), 0u);
  EXPECT_EQ(d[2], 4);
  ASSERT_EQ(stream_seek(&reader, 0), 0u);
  ASSERT_EQ(stream_subtract_into(&reader, d, 4), 0u);
  EXPECT_EQ(d[0], 10);
  EXPECT_EQ(d[2], 10);
}

// Random reads and seeks over codings 0x00, 0x05 (windowed LZMA) and 0x85
// (LZMA decoded whole) give the source bytes. The windowed reader's
// dictionary is smaller than its window (every seek back restarts the
// decoder), a few windows long (seeks back are served from it when near
// enough) or as long as the stream.
TEST_F(StreamFixture, RandomReadsAndSeeksPerCoding) {
  struct Case { uint32_t coding, dictionary; };
  const Case cases[] = {{0x00, 4096}, {0x05, 4096}, {0x05, 20000}, {0x05, 1u << 16}, {0x85, 4096}};
  for (const Case& c : cases) {
    const uint32_t coding = c.coding;
    SCOPED_TRACE(c.dictionary);
    env.reset();
    Bytes data = pattern(50000, coding + 3);
    kvgen::LzmaOptions opt;
    opt.dictionary = c.dictionary;
    Bytes coded = kvgen::code_stream(coding, 2, data, opt);
    place(coding, coded);
    stream_buffer* loaded = nullptr;
    ASSERT_EQ(stream_open_reader(&reader, coding, &loaded), 0u) << coding;
    if (coding >= 0x80) {
      ASSERT_NE(loaded, nullptr);
      ASSERT_EQ(loaded->size, data.size());
      EXPECT_EQ(0, memcmp(loaded->data, data.data(), data.size()));
    }
    std::mt19937 rng(coding);
    for (int step = 0; step < 200; ++step) {
      uint32_t pos = rng() % data.size();
      uint32_t n = rng() % 3000;
      if (pos + n > data.size()) n = static_cast<uint32_t>(data.size()) - pos;
      ASSERT_EQ(stream_seek(&reader, pos), 0u) << coding << " " << pos;
      Bytes out(n);
      ASSERT_EQ(stream_read(&reader, out.data(), n), 0u);
      ASSERT_TRUE(std::equal(out.begin(), out.end(), data.begin() + pos)) << coding << " at " << pos;
    }
    EXPECT_EQ(vcmG.status, 0u);
  }
}

// A windowed LZMA stream sought back to bytes its dictionary still holds
// goes on from the dictionary: the decoder is not restarted (it has
// decoded no more than it had), and the bytes are those of the stream,
// also across the point where the dictionary ring wraps.
TEST_F(StreamFixture, SeeksBackWithinTheDictionaryDoNotRestartTheDecoder) {
  Bytes data = pattern(60000, 21);
  kvgen::LzmaOptions opt;
  opt.dictionary = 24576;  // three windows
  place(0x05, kvgen::code_stream(0x05, 2, data, opt));
  ASSERT_EQ(stream_open_reader(&reader, 0x05, &slot), 0u);
  struct Step { uint32_t seek, length; };
  // Forward to 45000 (the ring has wrapped), back by less than the
  // dictionary, forward past what was decoded, back again.
  const Step steps[] = {{40000, 5000}, {24576, 3000}, {30000, 20000}, {36864, 100}, {49152, 8000}, {57000, 3000}};
  uint32_t most = 0;
  for (const Step& step : steps) {
    ASSERT_EQ(stream_seek(&reader, step.seek), 0u) << step.seek;
    Bytes out(step.length);
    ASSERT_EQ(stream_read(&reader, out.data(), step.length), 0u) << step.seek;
    ASSERT_TRUE(std::equal(out.begin(), out.end(), data.begin() + step.seek)) << step.seek;
    // Never fewer bytes decoded than before (a restart starts from 0),
    // and nothing beyond the window that holds the last byte read.
    const uint32_t window_end = (step.seek + step.length + 8191) / 8192 * 8192;
    EXPECT_GE(reader.decoded, most) << step.seek;
    EXPECT_LE(reader.decoded, std::max(most, window_end)) << step.seek;
    most = reader.decoded;
  }
  // Further back than the dictionary holds: restarted, still the right bytes.
  ASSERT_EQ(stream_seek(&reader, 100), 0u);
  Bytes out(500);
  ASSERT_EQ(stream_read(&reader, out.data(), 500), 0u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 100));
  EXPECT_EQ(reader.decoded, 8192u);
  EXPECT_EQ(vcmG.status, 0u);
}

TEST_F(StreamFixture, RamPerStreamFollowsTheFormula) {
  struct Case { int lc, lp; uint32_t coding; uint32_t size; };
  const Case cases[] = {{3, 0, 0x05, 30000}, {0, 2, 0x05, 30000}, {3, 0, 0x85, 30000}, {0, 0, 0x00, 30000}};
  for (const Case& c : cases) {
    env.reset();
    Bytes data = pattern(c.size, 9);
    kvgen::LzmaOptions opt;
    opt.lc = c.lc;
    opt.lp = c.lp;
    opt.dictionary = 1u << 20;  // capped at the unpacked size
    place(c.coding, kvgen::code_stream(c.coding, 2, data, opt));
    uint32_t before = mal_free_bytes();
    stream_buffer* loaded = nullptr;
    ASSERT_EQ(stream_open_reader(&reader, c.coding, &loaded), 0u);
    uint32_t used = before - mal_free_bytes();
    uint32_t expected;
    if (c.coding == 0)
      expected = 8192;
    else if (c.coding >= 0x80)
      expected = c.size + 16;  // the data, and the stream_buffer record from the end
    else
      expected = 3792 + (1536u << (c.lc + c.lp)) + 8192 + 8192 + c.size;
    EXPECT_EQ(used, (expected + 3) & ~3u) << c.coding << " lc " << c.lc << " lp " << c.lp;
  }
  EXPECT_EQ(lzma_probability_size(93), 16080u);
}

TEST_F(StreamFixture, LzmaHeaderRefusals) {
  struct Case { uint8_t props; uint32_t low, high; uint32_t status; };
  const Case cases[] = {
      {225, 100, 0, KV_ERR_CORRUPT},
      {93, 0xFFFFFFFFu, 0, KV_ERR_CORRUPT},
      {93, 100, 1, KV_ERR_CORRUPT},
  };
  for (const Case& c : cases) {
    env.reset();
    Bytes coded = kvgen::lzma_encode(pattern(100, 2));
    coded[0] = c.props;
    for (int i = 0; i < 4; ++i) coded[5 + i] = static_cast<uint8_t>(c.low >> (8 * i));
    for (int i = 0; i < 4; ++i) coded[9 + i] = static_cast<uint8_t>(c.high >> (8 * i));
    place(0x05, coded);
    EXPECT_EQ(stream_open_reader(&reader, 0x05, &slot), c.status);
    EXPECT_EQ(vcmG.status, c.status);
    uint8_t b;
    EXPECT_EQ(stream_read(&reader, &b, 1), c.status);  // sticky
  }
}

TEST_F(StreamFixture, EmptyAndNegativeSizedLzmaStreamsAreEmpty) {
  for (uint32_t low : {0u, 0x80000000u}) {
    env.reset();
    Bytes coded = kvgen::lzma_encode(Bytes());
    for (int i = 0; i < 4; ++i) coded[5 + i] = static_cast<uint8_t>(low >> (8 * i));
    place(0x85, coded);
    stream_buffer* loaded = nullptr;
    EXPECT_EQ(stream_open_reader(&reader, 0x85, &loaded), 0u);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->size, 0u);
    EXPECT_EQ(vcmG.status, 0u);
  }
}

TEST_F(StreamFixture, TruncatedOrGarbledLzmaDataFails) {
  Bytes data = pattern(20000, 5);
  Bytes coded = kvgen::lzma_encode(data);
  coded.resize(coded.size() / 2);
  place(0x85, coded);
  stream_buffer* loaded = nullptr;
  EXPECT_NE(stream_open_reader(&reader, 0x85, &loaded), 0u);
  EXPECT_NE(vcmG.status, 0u);
}

TEST_F(StreamFixture, StreamShorterThanItsHeaderIsCorrupt) {
  place(0x05, Bytes{93, 0, 0});
  EXPECT_EQ(stream_open_reader(&reader, 0x05, &slot), KV_ERR_CORRUPT);
}

TEST_F(StreamFixture, CodedReadsStayInsideTheStream) {
  Bytes data = pattern(600, 4);
  place(0, data);
  uint8_t head[512];
  EXPECT_EQ(stream_read_coded(&reader, 0, head, 512), 0u);
  EXPECT_EQ(stream_read_coded(&reader, 100, head, 512), KV_ERR_CORRUPT);
}

// This program links the engine's libraries alone, without any link option
// of the agent's build: its zlib-block streams are still read, through
// windows of one block, forward and after seeks back and across blocks.
TEST_F(StreamFixture, ZlibBlockStreamsAreReadByEveryLinkOfTheEngine) {
  const Bytes data = pattern(3 * 4096 + 1234, 17);
  const Bytes coded = kvgen::zlib_blocks(data);
  place(0xFF, coded);
  stream_reader_setup(&reader, 0xFF, 0, 37, static_cast<uint32_t>(coded.size()));
  ASSERT_EQ(stream_open_reader(&reader, 0xFF, &slot), 0u);
  EXPECT_EQ(reader.total, data.size());
  Bytes out(data.size());
  ASSERT_EQ(stream_read(&reader, out.data(), static_cast<uint32_t>(out.size())), 0u);
  EXPECT_EQ(out, data);
  for (uint32_t at : {5000u, 100u, 4095u, 3u * 4096u + 1000u}) {
    SCOPED_TRACE(at);
    ASSERT_EQ(stream_seek(&reader, at), 0u);
    uint8_t two[2];
    ASSERT_EQ(stream_read(&reader, two, 2), 0u);
    EXPECT_EQ(two[0], data[at]);
    EXPECT_EQ(two[1], data[at + 1]);
  }
  EXPECT_EQ(vcmG.status, 0u);
}

}  // namespace

namespace {

TEST_F(StreamFixture, CodingFFDecodesTheOtherStreamsWhole) {
  Bytes data = pattern(30000, 8);
  place(0xFF, kvgen::lzma_encode(data));
  stream_reader_setup(&reader, 0xFF, 3, 37, static_cast<uint32_t>(env.flash.delta.size() - 37 - 50));
  EXPECT_EQ(reader.kind, static_cast<uint32_t>(STREAM_KIND_LZMA));
  stream_buffer* loaded = nullptr;
  ASSERT_EQ(stream_open_reader(&reader, 0xFF, &loaded), 0u);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->size, data.size());
  EXPECT_EQ(0, memcmp(loaded->data, data.data(), data.size()));
  stream_reader zlib_reader;
  stream_reader_setup(&zlib_reader, 0xFF, 1, 37, 10);
  EXPECT_EQ(zlib_reader.kind, static_cast<uint32_t>(STREAM_KIND_ZBLOCK));
  EXPECT_EQ(zlib_reader.window_size, 4096u);
}

}  // namespace
