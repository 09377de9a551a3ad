// The engine inflate against system zlib, and its changes: no checksums,
// gzip detection by mode, header capture, saved dynamic headers, external
// history.
#include <gtest/gtest.h>
#include <algorithm>
#include <string.h>

#include <string>

#include "codec_test_support.h"
#include "engine/codec/zcodec.h"
#include "engine/codec/zhandlers.h"
#include "engine/codec/zinflate.h"

using namespace codec_test;

namespace {

struct ModeCase {
  uint32_t mode;
  int wrapper;  // 0 zlib, 1 raw, 2 gzip
};

// Every mode with its framing: zlib in the initial mode 1 and the modes
// without their own behaviour, raw data in modes 0 and 8, gzip members in
// modes 2, 3, 7 and 9.
const ModeCase kModes[] = {{1, 0}, {4, 0}, {5, 0}, {6, 0}, {0, 1}, {8, 1}, {2, 2}, {3, 2}, {7, 2}, {9, 2}};

class InflateTest : public ::testing::Test {
 protected:
  codec_test::CompatGuard compat_guard;
};

TEST_F(InflateTest, EqualsSystemZlibOverCorpusInEveryMode) {
  for (const ModeCase &mc : kModes) {
    for (const CorpusItem &item : corpus()) {
      for (int level : {1, 6, 9}) {
        Bytes packed = zlib_compress(item.data, level, mc.wrapper);
        Bytes out;
        int32_t r = engine_inflate(packed, mc.mode, &out);
        ASSERT_EQ(r, (int32_t)item.data.size()) << item.name << " mode " << mc.mode << " level " << level;
        ASSERT_TRUE(out == item.data) << item.name << " mode " << mc.mode;
      }
    }
  }
}

TEST_F(InflateTest, StoredAndFixedBlocksDecode) {
  for (const CorpusItem &item : corpus()) {
    for (int strategy : {0, 4 /* fixed codes */}) {
      Bytes packed = zlib_compress(item.data, strategy == 0 ? 0 : 6, 0, strategy);
      Bytes out;
      ASSERT_EQ(engine_inflate(packed, 1, &out), (int32_t)item.data.size()) << item.name;
      ASSERT_TRUE(out == item.data);
    }
  }
}

TEST_F(InflateTest, ChecksumsAreNotVerified) {
  Bytes data = make_text(5000, 9);
  Bytes z = zlib_compress(data, 6, 0);
  z[z.size() - 1] ^= 0x55;  // Adler-32 trailer
  Bytes out;
  EXPECT_EQ(engine_inflate(z, 1, &out), 5000);
  Bytes g = zlib_compress(data, 6, 2);
  g[g.size() - 6] ^= 0x55;  // CRC-32 trailer
  g[g.size() - 2] ^= 0x01;  // length trailer: not compared under the gzip-only wrapper
  EXPECT_EQ(engine_inflate(g, 2, &out), 5000);
  EXPECT_TRUE(out == data);
}

TEST_F(InflateTest, LengthCheckedOnlyWhenGzipWasDetected) {
  Bytes data = make_text(3000, 10);
  Bytes g = zlib_compress(data, 6, 2);
  g[g.size() - 4] ^= 0x01;
  // A member found by automatic detection gets its length compared.
  static kvz::inflate_state st;
  zc_stream s;
  memset(&s, 0, sizeof(s));
  s.state = &st;
  s.zalloc = arena_alloc;
  s.zfree = arena_release;
  arena_reset();
  ASSERT_EQ(kvz::inflateInit2_(&s, 15, "1.2.3", ZC_STREAM_RECORD_SIZE), ZC_OK);
  st.wrap = 3;  // zlib or gzip, detected from the stream
  Bytes out(10000);
  s.next_in = g.data();
  s.avail_in = (uint32_t)g.size();
  s.next_out = out.data();
  s.avail_out = (uint32_t)out.size();
  EXPECT_EQ(kvz::inflate(&s, 0), ZC_DATA_ERROR);
  EXPECT_STREQ(s.msg, "incorrect length check");
}

TEST_F(InflateTest, AlternativeGzipMagicAccepted) {
  Bytes data = make_text(2000, 11);
  Bytes g = zlib_compress(data, 9, 2);
  g[0] = 0xB8;
  g[1] = 0xF1;
  Bytes out;
  EXPECT_EQ(engine_inflate(g, 7, &out), 2000);
  EXPECT_TRUE(out == data);
}

TEST_F(InflateTest, ModeZeroNeverTakesGzip) {
  Bytes data = make_text(2000, 12);
  Bytes g = zlib_compress(data, 9, 2);
  static kvz::inflate_state st;
  zc_stream s;
  memset(&s, 0, sizeof(s));
  s.state = &st;
  zc_compat_mode = ZC_MODE_RAW;
  // Even a wrapper that would detect gzip refuses the member in mode 0.
  ASSERT_EQ(kvz::inflateInit2_(&s, 15, "1.2.3", ZC_STREAM_RECORD_SIZE), ZC_OK);
  st.wrap = 3;  // zlib or gzip, detected from the stream
  Bytes out(10000);
  s.next_in = g.data();
  s.avail_in = (uint32_t)g.size();
  s.next_out = out.data();
  s.avail_out = (uint32_t)out.size();
  EXPECT_EQ(kvz::inflate(&s, 0), ZC_DATA_ERROR);
  EXPECT_STREQ(s.msg, "incorrect header check");
}

TEST_F(InflateTest, InitChecks) {
  static kvz::inflate_state st;
  zc_stream s;
  memset(&s, 0, sizeof(s));
  s.state = &st;
  EXPECT_EQ(kvz::inflateInit2_(&s, 15, nullptr, ZC_STREAM_RECORD_SIZE), ZC_VERSION_ERROR);
  EXPECT_EQ(kvz::inflateInit2_(&s, 15, "2.0", ZC_STREAM_RECORD_SIZE), ZC_VERSION_ERROR);
  EXPECT_EQ(kvz::inflateInit2_(&s, 15, "1.2.3", ZC_STREAM_RECORD_SIZE - 4), ZC_VERSION_ERROR);
  EXPECT_EQ(kvz::inflateInit2_(&s, 31, "1.2.3", ZC_STREAM_RECORD_SIZE), ZC_STREAM_ERROR);
  EXPECT_EQ(s.state, nullptr);
  s.state = &st;
  EXPECT_EQ(kvz::inflateInit2_(&s, 7, "1.2.3", ZC_STREAM_RECORD_SIZE), ZC_STREAM_ERROR);
  s.state = &st;
  EXPECT_EQ(kvz::inflateInit2_(&s, -15, "1.2.3", ZC_STREAM_RECORD_SIZE), ZC_OK);
  EXPECT_EQ(st.wrap, 0u);
  zc_compat_mode = ZC_MODE_RAW_IN_GZIP_PER_FLUSH;
  EXPECT_EQ(kvz::inflateInit2_(&s, 15, "1.2.3", ZC_STREAM_RECORD_SIZE), ZC_OK);
  EXPECT_EQ(st.wrap, 0u);
  zc_compat_mode = ZC_MODE_GZIP_PER_FLUSH;
  EXPECT_EQ(kvz::inflateInit2_(&s, 15, "1.2.3", ZC_STREAM_RECORD_SIZE), ZC_OK);
  EXPECT_EQ(st.wrap, 2u);
  zc_compat_mode = ZC_MODE_ZLIB;
  EXPECT_EQ(kvz::inflateInit2_(&s, 15, "1.2.3", ZC_STREAM_RECORD_SIZE), ZC_OK);
  EXPECT_EQ(st.wrap, 1u);
}

TEST_F(InflateTest, ZcOpenFramingFollowsMode) {
  static kvz::inflate_state st;
  zc_stream s;
  memset(&s, 0, sizeof(s));
  s.state = &st;
  zc_compat_mode = ZC_MODE_RAW;
  zc_init(&s, 0, nullptr, nullptr);
  EXPECT_EQ(st.wrap, 0u);
  EXPECT_EQ(st.dist_check, 1u);
  zc_compat_mode = ZC_MODE_ZLIB;
  s.state = &st;
  zc_init(&s, 0, nullptr, nullptr);
  EXPECT_EQ(st.wrap, 1u);
}

struct BadCase {
  const char *name;
  Bytes stream;
  const char *msg;
};

TEST_F(InflateTest, CorruptStreamsGiveZlibMessages) {
  const BadCase cases[] = {
      {"header check", {0x78, 0x9D, 0x03, 0x00}, "incorrect header check"},
      {"method", {0x77, 0x09, 0x03, 0x00}, "unknown compression method"},
      {"window size", {0x88, 0x1C, 0x03, 0x00}, "invalid window size"},
      {"block type", {0x78, 0x9C, 0x07}, "invalid block type"},
      {"stored lengths", {0x78, 0x9C, 0x01, 0x05, 0x00, 0x00, 0x00}, "invalid stored block lengths"},
      {"too many symbols", {0x78, 0x9C, 0xFD, 0xFF, 0xFF}, "too many length or distance symbols"},
      {"code lengths set", {0x78, 0x9C, 0x05, 0x00, 0x92, 0x04}, "invalid code lengths set"},
  };

  for (const BadCase &c : cases) {
    static kvz::inflate_state st;
    zc_stream s;
    memset(&s, 0, sizeof(s));
    s.state = &st;
    zc_init(&s, 0, arena_alloc, arena_release);
    Bytes out(1000);
    s.next_in = c.stream.data();
    s.avail_in = (uint32_t)c.stream.size();
    s.next_out = out.data();
    s.avail_out = (uint32_t)out.size();
    int r = zc_inflate(&s, 0);
    if (c.msg != nullptr) {
      EXPECT_EQ(r, ZC_DATA_ERROR) << c.name;
      EXPECT_STREQ(s.msg, c.msg) << c.name;
    } else {
      EXPECT_NE(r, ZC_STREAM_END) << c.name;
    }
  }
}

TEST_F(InflateTest, DistanceTooFarBackOnlyWithDistanceCheck) {
  // Raw fixed block: literal 'a', then a match of length 3 at distance 2.
  Bytes data = {'a', 'b', 'a', 'b', 'a'};
  Bytes raw = zlib_compress(data, 9, 1);
  Bytes out;
  EXPECT_EQ(engine_inflate(raw, 0, &out), 5);
  // Cut the first literal off by hand is not possible bit-wise; instead a
  // stream whose first code is a match: fixed block, length 3, distance 1.
  // bits: BFINAL 1, BTYPE 01, code 257 (0000001, 7 bits), dist code 0 (00000), EOB.
  Bytes bad = {0x03, 0x02, 0x00, 0x00};
  {
    static kvz::inflate_state st;
    zc_stream s;
    memset(&s, 0, sizeof(s));
    s.state = &st;
    zc_compat_mode = ZC_MODE_RAW;
    zc_init(&s, 0, arena_alloc, arena_release);
    Bytes o(100);
    s.next_in = bad.data();
    s.avail_in = 4;
    s.next_out = o.data();
    s.avail_out = 100;
    EXPECT_EQ(zc_inflate(&s, 0), ZC_DATA_ERROR);
    EXPECT_STREQ(s.msg, "invalid distance too far back");
  }
}

// Runs a raw stream with a history limit: with `history` null the sources
// before the limit are recorded (distance check on), otherwise they are read
// from it (distance check off).
int history_run(const Bytes &raw, int32_t limit, const Bytes *history, Bytes *out, Bytes *recorded) {
  static kvz::inflate_state st;
  zc_stream s;
  memset(&s, 0, sizeof(s));
  s.state = &st;
  zc_compat_mode = ZC_MODE_RAW;
  arena_reset();
  zc_init(&s, 0, arena_alloc, arena_release);
  s.history_limit = limit;
  Bytes rec(70000);
  if (history != nullptr) {
    st.dist_check = 0;
    s.ext_history = history->data();
    st.hist_left = (uint32_t)history->size();
  } else {
    s.out_copy = rec.data();
    st.copy_left = (uint32_t)rec.size();
  }
  out->assign(5000, 0);
  s.next_in = raw.data();
  s.avail_in = (uint32_t)raw.size();
  s.next_out = out->data();
  s.avail_out = (uint32_t)out->size();
  int r = zc_inflate(&s, 0);
  out->resize(s.total_out);
  if (recorded) recorded->assign(rec.data(), s.out_copy ? s.out_copy : rec.data());
  return r;
}

// One raw stream decoded in two phases: the first `split` input bytes in one
// call into one buffer, then the rest into a second buffer (so that matches
// reach back into the window), either in one call or a byte per call. A call
// with fewer than eight input bytes is decoded code by code by the state
// machine alone; a long call goes through the fast loop. Both must leave the
// same registers, output, recorded history and saved header at every byte.
struct SplitRun {
  kvz::inflate_state *st;
  zc_stream s;
  Bytes out1, out2, rec;
  int last = ZC_OK;

  SplitRun(kvz::inflate_state *state, const Bytes &raw, size_t split, int32_t limit, const Bytes *history)
      : st(state), out1(300000), out2(300000), rec(300000) {
    memset(&s, 0, sizeof(s));
    s.state = st;
    zc_init(&s, 0, arena_alloc, arena_release);
    s.history_limit = limit;
    if (history != nullptr) {
      st->dist_check = 0;
      s.ext_history = history->data();
      st->hist_left = (uint32_t)history->size();
    } else {
      st->dist_check = 1;
      if (limit > 0) {
        s.out_copy = rec.data();
        st->copy_left = (uint32_t)rec.size();
      }
    }
    s.next_in = raw.data();
    s.avail_in = (uint32_t)split;
    s.next_out = out1.data();
    s.avail_out = (uint32_t)out1.size();
    last = zc_inflate(&s, 0);
    s.next_out = out2.data();
    s.avail_out = (uint32_t)out2.size();
  }
  ~SplitRun() { zc_end(&s, 0); }
  void feed(const uint8_t *p, size_t n) {
    if (last < 0 || last == ZC_STREAM_END) return;
    s.next_in = p;
    s.avail_in = (uint32_t)n;
    last = zc_inflate(&s, 0);
  }
};

void expect_same_registers(const SplitRun &a, const SplitRun &b, const std::string &where) {
  EXPECT_EQ(a.last, b.last) << where;
  EXPECT_EQ(a.st->mode, b.st->mode) << where;
  EXPECT_EQ(a.st->last, b.st->last) << where;
  EXPECT_EQ(a.st->hold, b.st->hold) << where;
  EXPECT_EQ(a.st->bits, b.st->bits) << where;
  EXPECT_EQ(a.st->length, b.st->length) << where;
  EXPECT_EQ(a.st->offset, b.st->offset) << where;
  EXPECT_EQ(a.st->extra, b.st->extra) << where;
  EXPECT_EQ(a.s.total_in, b.s.total_in) << where;
  ASSERT_EQ(a.s.total_out, b.s.total_out) << where;
  EXPECT_EQ(a.s.blk_bits, b.s.blk_bits) << where;
  EXPECT_EQ(a.s.blk_hold, b.s.blk_hold) << where;
  ASSERT_EQ(a.s.hdr_count, b.s.hdr_count) << where;
  EXPECT_EQ(a.s.hdr_count_prev, b.s.hdr_count_prev) << where;
  EXPECT_EQ(0, memcmp(a.s.hdr_saved, b.s.hdr_saved, a.s.hdr_count)) << where;
  EXPECT_EQ(a.s.msg == nullptr, b.s.msg == nullptr) << where;
  if (a.s.msg != nullptr && b.s.msg != nullptr) {
    EXPECT_STREQ(a.s.msg, b.s.msg) << where;
  }
  size_t produced = (size_t)(a.s.next_out - a.out2.data());
  ASSERT_EQ(produced, (size_t)(b.s.next_out - b.out2.data())) << where;
  EXPECT_TRUE(std::equal(a.out2.begin(), a.out2.begin() + produced, b.out2.begin())) << where;
  ptrdiff_t recorded = a.s.out_copy ? a.s.out_copy - a.rec.data() : 0;
  ASSERT_EQ(recorded, b.s.out_copy ? b.s.out_copy - b.rec.data() : 0) << where;
  EXPECT_TRUE(std::equal(a.rec.begin(), a.rec.begin() + recorded, b.rec.begin())) << where;
  EXPECT_EQ(a.st->hist_left, b.st->hist_left) << where;
}

TEST_F(InflateTest, LongCallsLeaveTheRegistersOfCodeByCodeDecoding) {
  static kvz::inflate_state st_whole, st_bytes;
  zc_compat_mode = ZC_MODE_RAW;
  Bytes mixed = corpus().back().data;
  Bytes damaged = zlib_compress(mixed, 9, 1);
  damaged[damaged.size() / 2] ^= 0x24;
  struct Case {
    std::string name;
    Bytes raw;
  };
  std::vector<Case> cases;
  for (const CorpusItem &item : corpus()) {
    if (item.data.size() < 1000) continue;
    cases.push_back({item.name + " level 1", zlib_compress(item.data, 1, 1)});
    cases.push_back({item.name + " level 9", zlib_compress(item.data, 9, 1)});
  }
  cases.push_back({"mixed fixed codes", zlib_compress(mixed, 6, 1, 4)});
  cases.push_back({"mixed damaged", damaged});
  for (const Case &c : cases) {
    const size_t split = c.raw.size() / 3;
    // Output positions of the second phase start near 80000 for the mixed
    // file: a limit past that has sources before it recorded, or read back.
    for (int variant = 0; variant < 3; variant++) {
      arena_reset();
      int32_t limit = 0;
      Bytes history;
      if (variant > 0) {
        SplitRun probe(&st_whole, c.raw, split, 0, nullptr);
        limit = (int32_t)probe.s.total_out + 3000;
      }
      if (variant == 2) {
        SplitRun record(&st_whole, c.raw, split, limit, nullptr);
        record.feed(c.raw.data() + split, c.raw.size() - split);
        history.assign(record.rec.data(), record.s.out_copy);
      }
      SplitRun bytes(&st_bytes, c.raw, split, limit, variant == 2 ? &history : nullptr);
      const size_t rest = c.raw.size() - split;
      size_t stride = rest / 37 + 1;
      for (size_t k = 1; k <= rest; k++) {
        bytes.feed(c.raw.data() + split + k - 1, 1);
        if (k % stride != 0 && k != rest && k > 16) continue;
        SplitRun whole(&st_whole, c.raw, split, limit, variant == 2 ? &history : nullptr);
        whole.feed(c.raw.data() + split, k);
        expect_same_registers(whole, bytes, c.name + " variant " + std::to_string(variant) + " at " +
                                                std::to_string(split + k));
        if (HasFatalFailure()) return;
      }
      if (c.name != "mixed damaged") {
        EXPECT_EQ(bytes.last, ZC_STREAM_END) << c.name;
      }
    }
  }
}

// A bit buffer restored from a damaged checkpoint may hold set bits above
// its count. A long call decodes such a stream as the state machine does
// code by code, whatever the bits (cuts inside compressed data).
TEST_F(InflateTest, BitsAboveTheCountDecodeAsCodeByCode) {
  static kvz::inflate_state st_whole, st_bytes;
  zc_compat_mode = ZC_MODE_RAW;
  int cases = 0;
  for (const CorpusItem &item : corpus()) {
    if (item.data.size() < 1000) continue;
    for (int level : {1, 9}) {
      const Bytes raw = zlib_compress(item.data, level, 1);
      for (size_t split : {raw.size() / 5, raw.size() / 3, raw.size() / 2, raw.size() * 2 / 3, raw.size() * 4 / 5}) {
        for (uint32_t garbage : {0xA5A5A5A5u, 0xFFFFFFFFu, 0x80000000u}) {
          arena_reset();
          SplitRun whole(&st_whole, raw, split, 0, nullptr);
          SplitRun bytes(&st_bytes, raw, split, 0, nullptr);
          if (whole.last != ZC_OK || st_whole.mode != kvz::LEN || st_whole.bits >= 32) continue;
          cases++;
          st_whole.hold |= garbage << st_whole.bits;
          st_bytes.hold |= garbage << st_bytes.bits;
          whole.feed(raw.data() + split, raw.size() - split);
          for (size_t k = split; k < raw.size(); k++) bytes.feed(raw.data() + k, 1);
          expect_same_registers(whole, bytes, item.name + " level " + std::to_string(level) + " split " +
                                                  std::to_string(split) + " garbage " + std::to_string(garbage));
          if (HasFatalFailure()) return;
        }
      }
    }
  }
  EXPECT_GE(cases, 30);
}

TEST_F(InflateTest, ExternalHistoryServesSourcesBeforeTheLimit) {
  // The last match (at output 1000, length 10) has its source at 990.
  Bytes data = make_text(990, 21);
  const char *unique = "QWERTYUIOPQWERTYUIOP";
  data.insert(data.end(), unique, unique + 20);
  Bytes raw = zlib_compress(data, 9, 1);
  Bytes out, recorded;
  ASSERT_EQ(history_run(raw, 1000, nullptr, &out, &recorded), ZC_STREAM_END);
  ASSERT_TRUE(out == data);
  ASSERT_GE(recorded.size(), 10u);
  EXPECT_EQ(0, memcmp(recorded.data() + recorded.size() - 10, unique, 10));
  // Reading the recorded bytes back reproduces the output; altering the
  // last ten shows where the match at 990 took its bytes from.
  Bytes replay;
  ASSERT_EQ(history_run(raw, 1000, &recorded, &replay, nullptr), ZC_STREAM_END);
  EXPECT_TRUE(replay == data);
  Bytes altered = recorded;
  for (size_t i = altered.size() - 10; i < altered.size(); i++) altered[i] = 0xEE;
  ASSERT_EQ(history_run(raw, 1000, &altered, &replay, nullptr), ZC_STREAM_END);
  for (int i = 0; i < 10; i++) EXPECT_EQ(replay[1000 + i], 0xEE);
  EXPECT_TRUE(Bytes(replay.begin(), replay.begin() + 1000) == Bytes(data.begin(), data.begin() + 1000));
}

TEST_F(InflateTest, ExternalHistoryReadIsBounded) {
  Bytes data = make_text(990, 22);
  const char *unique = "QWERTYUIOPQWERTYUIOP";
  data.insert(data.end(), unique, unique + 20);
  Bytes raw = zlib_compress(data, 9, 1);
  Bytes out, recorded;
  ASSERT_EQ(history_run(raw, 1000, nullptr, &out, &recorded), ZC_STREAM_END);
  recorded.pop_back();
  EXPECT_EQ(history_run(raw, 1000, &recorded, &out, nullptr), ZC_DATA_ERROR);
}

TEST_F(InflateTest, GzipHeaderCapturedInOrder) {
  // A member with extra field, name, comment and header CRC.
  Bytes data = make_text(1000, 13);
  Bytes raw = zlib_compress(data, 6, 1);
  Bytes m = {0x1F, 0x8B, 0x08, 0x1E, 0x11, 0x22, 0x33, 0x44, 0x02, 0x03, 0x03, 0x00, 'X', 'Y', 'Z',
             'n', 'a', 'm', 'e', 0x00, 'c', 0x00, 0xAB, 0xCD};
  Bytes expected(m.begin() + 3, m.end());
  m.insert(m.end(), raw.begin(), raw.end());
  for (int i = 0; i < 8; i++) m.push_back(0);
  static kvz::inflate_state st;
  zc_stream s;
  memset(&s, 0, sizeof(s));
  s.state = &st;
  zc_compat_mode = ZC_MODE_GZIP;
  arena_reset();
  zc_init(&s, 0, arena_alloc, arena_release);
  Bytes out(5000);
  s.next_in = m.data();
  s.avail_in = (uint32_t)m.size();
  s.next_out = out.data();
  s.avail_out = (uint32_t)out.size();
  EXPECT_EQ(zc_inflate(&s, 0), ZC_STREAM_END);
  ASSERT_NE(zc_gzip_capture, nullptr);
  ASSERT_EQ(zc_gzip_capture_count, expected.size());
  EXPECT_EQ(0, memcmp(zc_gzip_capture, expected.data(), expected.size()));
}

TEST_F(InflateTest, GzipCaptureStopsAtItsBuffer) {
  Bytes data = make_text(100, 14);
  Bytes raw = zlib_compress(data, 6, 1);
  Bytes m = {0x1F, 0x8B, 0x08, 0x08, 0, 0, 0, 0, 0, 3};
  for (int i = 0; i < 500; i++) m.push_back('n');
  m.push_back(0);
  m.insert(m.end(), raw.begin(), raw.end());
  for (int i = 0; i < 8; i++) m.push_back(0);
  uint8_t guard_area[ZC_GZIP_CAPTURE_SIZE + 16];
  memset(guard_area, 0x5A, sizeof(guard_area));
  zc_compat_mode = ZC_MODE_GZIP_ALIAS;
  static kvz::inflate_state st;
  zc_stream s;
  memset(&s, 0, sizeof(s));
  s.state = &st;
  zc_init(&s, 0, nullptr, nullptr);
  zc_gzip_capture = guard_area;  // an existing capture buffer
  Bytes out(500);
  s.next_in = m.data();
  s.avail_in = (uint32_t)m.size();
  s.next_out = out.data();
  s.avail_out = (uint32_t)out.size();
  EXPECT_EQ(zc_inflate(&s, 0), ZC_STREAM_END);
  EXPECT_EQ(zc_gzip_capture_count, ZC_GZIP_CAPTURE_SIZE);
  for (size_t i = ZC_GZIP_CAPTURE_SIZE; i < sizeof(guard_area); i++) EXPECT_EQ(guard_area[i], 0x5A);
  zc_gzip_capture = nullptr;
}

// Writes a block with the fixed codes: literals and matches as the caller
// lists them (codes sent from their first bit, extra bits from their
// lowest); then, if asked, empty stored blocks.
class FixedBlockWriter {
 public:
  explicit FixedBlockWriter(bool final_block) {
    put_bits(final_block ? 1 : 0, 1);
    put_bits(1, 2);  // fixed codes
  }
  void literal(uint8_t b) { symbol(b); }
  void match(uint32_t length, uint32_t dist) {
    static const uint16_t kLenFirst[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint16_t kDistFirst[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                            33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                            1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    uint32_t i = 28;
    while (length < kLenFirst[i]) i--;
    const uint32_t len_extra = i < 8 || i == 28 ? 0 : (i - 4) / 4;
    symbol(257 + i);
    put_bits(length - kLenFirst[i], len_extra);
    uint32_t j = 29;
    while (dist < kDistFirst[j]) j--;
    put_code(j, 5);
    put_bits(dist - kDistFirst[j], j < 4 ? 0 : (j - 2) / 2);
  }
  void end_block() { symbol(256); }
  void empty_stored_block(bool final_block) {
    put_bits(final_block ? 1 : 0, 1);
    put_bits(0, 2);
    if (count_ != 0) put_bits(0, 8 - count_);
    for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) out_.push_back(b);
  }
  Bytes finish() {
    if (count_ != 0) out_.push_back((uint8_t)acc_);
    return out_;
  }

 private:
  void put_bits(uint32_t value, uint32_t n) {
    acc_ |= value << count_;
    count_ += n;
    while (count_ >= 8) {
      out_.push_back((uint8_t)acc_);
      acc_ >>= 8;
      count_ -= 8;
    }
  }
  void put_code(uint32_t code, uint32_t len) {
    for (uint32_t b = len; b-- > 0;) put_bits((code >> b) & 1u, 1);
  }
  void symbol(uint32_t sym) {
    if (sym < 144) put_code(0x30 + sym, 8);
    else if (sym < 256) put_code(0x190 + sym - 144, 9);
    else if (sym < 280) put_code(sym - 256, 7);
    else put_code(0xC0 + sym - 280, 8);
  }
  Bytes out_;
  uint32_t acc_ = 0, count_ = 0;
};

// Matches of every short distance and of lengths around each chunk size of
// the copies, against a byte-at-a-time copy; the room after the output is
// left as it was. The block ends with a short match and is followed by
// empty stored blocks, so that a long call decodes that match with input to
// spare and puts out nothing after it.
TEST_F(InflateTest, MatchesOfEveryShapeEqualAByteCopyAndWriteNothingPastThem) {
  FixedBlockWriter w(false);
  Bytes model;
  for (uint32_t i = 0; i < 400; i++) {
    const uint8_t b = (uint8_t)(i * 7 + i / 13);
    w.literal(b);
    model.push_back(b);
  }
  const uint32_t dists[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                            23, 24, 31, 32, 33, 47, 48, 64, 100, 255, 256, 258, 300, 399};
  const uint32_t lengths[] = {3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  13,  14,  15,  16,  17,  18,
                              19, 20, 23, 24, 31, 32, 33, 40, 47, 48, 49, 64, 100, 200, 257, 258};
  uint32_t n = 0;
  for (uint32_t dist : dists) {
    for (uint32_t length : lengths) {
      w.match(length, dist);
      for (uint32_t k = 0; k < length; k++) model.push_back(model[model.size() - dist]);
      const uint8_t b = (uint8_t)(0x41 + n++ % 50);
      w.literal(b);
      model.push_back(b);
    }
  }
  w.match(3, 8);
  for (uint32_t k = 0; k < 3; k++) model.push_back(model[model.size() - 8]);
  w.end_block();
  w.empty_stored_block(false);
  w.empty_stored_block(false);
  w.empty_stored_block(true);
  const Bytes raw = w.finish();
  Bytes by_zlib;
  ASSERT_TRUE(zlib_uncompress(raw, 1, &by_zlib));
  ASSERT_TRUE(by_zlib == model);

  zc_compat_mode = ZC_MODE_RAW;
  for (uint32_t slack : {0u, 1u, 7u, 300u}) {
    arena_reset();
    Bytes out(model.size() + slack, 0xA5);
    static uint8_t window[32768];
    int32_t r = z_inflate_chunk(raw.data(), out.data(), nullptr, nullptr, nullptr, nullptr, window,
                                (uint32_t)raw.size(), 0, arena_alloc, arena_release, (uint32_t)out.size());
    ASSERT_EQ(r, (int32_t)model.size()) << "slack " << slack;
    EXPECT_TRUE(std::equal(model.begin(), model.end(), out.begin())) << "slack " << slack;
    EXPECT_EQ(std::count(out.begin() + model.size(), out.end(), 0xA5), (ptrdiff_t)slack) << "slack " << slack;
  }
  // Input in pieces: every call stops with room left after its output,
  // which keeps what it held.
  static kvz::inflate_state st;
  zc_stream s;
  memset(&s, 0, sizeof(s));
  s.state = &st;
  arena_reset();
  zc_init(&s, 0, arena_alloc, arena_release);
  Bytes out(model.size() + 300, 0xA5);
  s.next_out = out.data();
  s.avail_out = (uint32_t)out.size();
  int r = ZC_OK;
  for (size_t at = 0; at < raw.size() && r == ZC_OK; at += 37) {
    s.next_in = raw.data() + at;
    s.avail_in = (uint32_t)std::min<size_t>(37, raw.size() - at);
    r = zc_inflate(&s, ZC_NO_FLUSH);
    const size_t done = (size_t)(s.next_out - out.data());
    ASSERT_EQ(std::count(out.begin() + done, out.end(), 0xA5), (ptrdiff_t)(out.size() - done)) << "at " << at;
  }
  EXPECT_EQ(r, ZC_STREAM_END);
  EXPECT_TRUE(std::equal(model.begin(), model.end(), out.begin()));
  zc_end(&s, 0);
}

TEST_F(InflateTest, OutputBoundedByDestination) {
  Bytes data = make_text(10000, 15);
  Bytes z = zlib_compress(data, 6, 0);
  Bytes out;
  EXPECT_EQ(engine_inflate(z, 1, &out, 9999), -1);
  EXPECT_EQ(engine_inflate(z, 1, &out, 10000), 10000);
}

TEST_F(InflateTest, DynamicHeaderSplitAcrossCallsIsSavedWhole) {
  Bytes data = make_text(20000, 16);
  Bytes raw = zlib_compress(data, 9, 1);
  // The first block is dynamic; its header ends well past byte 40.
  ASSERT_EQ((raw[0] >> 1) & 3, 2);
  static kvz::inflate_state st;
  zc_stream s;
  memset(&s, 0, sizeof(s));
  s.state = &st;
  zc_compat_mode = ZC_MODE_RAW;
  arena_reset();
  zc_init(&s, 0, arena_alloc, arena_release);
  Bytes out(30000);
  s.next_out = out.data();
  s.avail_out = (uint32_t)out.size();
  s.next_in = raw.data();
  s.avail_in = 20;
  EXPECT_EQ(zc_inflate(&s, 0), ZC_OK);
  EXPECT_EQ(st.mode, (uint32_t)kvz::CODELENS);
  // The first byte went into the bit buffer before the block start.
  EXPECT_EQ(s.hdr_count, 19u);
  EXPECT_EQ(s.hdr_count_prev, 19u);
  s.avail_in = (uint32_t)raw.size() - 20;
  EXPECT_EQ(zc_inflate(&s, 0), ZC_STREAM_END);
  // Decoding the same header in one call saves the same bytes.
  zc_stream one;
  memset(&one, 0, sizeof(one));
  static kvz::inflate_state st1;
  one.state = &st1;
  zc_init(&one, 0, arena_alloc, arena_release);
  Bytes o1(30000);
  one.next_in = raw.data();
  one.avail_in = 200;
  one.next_out = o1.data();
  one.avail_out = (uint32_t)o1.size();
  zc_inflate(&one, 0);
  ASSERT_GE(st1.mode, (uint32_t)kvz::LEN);
  ASSERT_GT(one.hdr_count, 20u);
  // s went on past further blocks; compare with a fresh two-call run that
  // stops right after the header instead.
  zc_stream two;
  memset(&two, 0, sizeof(two));
  static kvz::inflate_state st2;
  two.state = &st2;
  zc_init(&two, 0, arena_alloc, arena_release);
  Bytes o2(30000);
  two.next_out = o2.data();
  two.avail_out = (uint32_t)o2.size();
  two.next_in = raw.data();
  two.avail_in = 20;
  zc_inflate(&two, 0);
  two.avail_in = 180;
  zc_inflate(&two, 0);
  ASSERT_EQ(two.hdr_count, one.hdr_count);
  EXPECT_EQ(0, memcmp(two.hdr_saved, one.hdr_saved, one.hdr_count));
  EXPECT_EQ(two.hdr_count_prev, 0u);
}

}  // namespace

// Every handler call gives the work RAM back to where it found it, whether
// the decoder takes memory (a window the caller does not supply for a
// stream that goes on past the call, a gzip member's header capture) or
// nothing at all, and the output is right.
TEST_F(InflateTest, HandlerGivesBackAllMemoryItTakes) {
  const Bytes data = make_text(70000, 41);
  static uint8_t window[32768];
  struct Case {
    uint32_t mode;
    int wrapper;  // zlib_compress: 0 zlib, 1 raw, 2 gzip
    bool own_window;
    bool cut;  // only the first half of the stream is given
  };
  const Case cases[] = {{ZC_MODE_ZLIB, 0, true, false}, {ZC_MODE_ZLIB, 0, false, false},
                        {ZC_MODE_ZLIB, 0, true, true},  {ZC_MODE_ZLIB, 0, false, true},
                        {ZC_MODE_RAW, 1, true, true},   {ZC_MODE_RAW, 1, false, true},
                        {ZC_MODE_GZIP, 2, true, false}, {ZC_MODE_GZIP, 2, false, true}};
  for (const Case &c : cases) {
    const Bytes packed = zlib_compress(data, 6, c.wrapper);
    const uint32_t given = c.cut ? (uint32_t)packed.size() / 2 : (uint32_t)packed.size();
    arena_reset();
    void *below = arena_alloc(16);  // something of the caller's beneath the call
    ASSERT_NE(below, nullptr);
    const size_t used_before = arena_used();
    zc_compat_mode = c.mode;
    Bytes out(data.size());
    int32_t r = z_inflate_chunk(packed.data(), out.data(), nullptr, nullptr, nullptr, nullptr,
                                c.own_window ? window : nullptr, given, 0, arena_alloc, arena_release,
                                (uint32_t)out.size());
    compat_reset();
    const std::string what = std::to_string(c.mode) + (c.own_window ? " window" : " no window") + (c.cut ? " cut" : "");
    if (c.cut) {
      ASSERT_GT(r, 0) << what;
      ASSERT_LT(r, (int32_t)data.size()) << what;
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + r, data.begin())) << what;
    } else {
      EXPECT_EQ(r, (int32_t)data.size()) << what;
      EXPECT_EQ(out, data) << what;
    }
    EXPECT_EQ(arena_used(), used_before) << what;
  }
}

namespace {

// A stored block: the header bits (final flag, type 0) in a byte of their
// own, then the length, its complement and the bytes.
void put_stored(Bytes *raw, const Bytes &data, bool final, bool damaged = false) {
  raw->push_back(final ? 0x01 : 0x00);
  const uint32_t n = (uint32_t)data.size();
  const uint32_t check = (n ^ 0xFFFFu) ^ (damaged ? 0x0100u : 0u);
  raw->insert(raw->end(), {(uint8_t)n, (uint8_t)(n >> 8), (uint8_t)check, (uint8_t)(check >> 8)});
  raw->insert(raw->end(), data.begin(), data.end());
}

// One decoder over a raw stream with a fixed output room.
struct RoomRun {
  zc_stream s;
  Bytes out;
  int last = ZC_OK;
  RoomRun(kvz::inflate_state *state, size_t room) : out(room, 0) {
    memset(&s, 0, sizeof(s));
    s.state = state;
    zc_init(&s, 0, arena_alloc, arena_release);
  }
  ~RoomRun() { zc_end(&s, 0); }
  void feed(const uint8_t *p, size_t n) {
    if (last < 0 || last == ZC_STREAM_END) return;
    s.next_in = p;
    s.avail_in = (uint32_t)n;
    s.next_out = out.data() + s.total_out;
    s.avail_out = (uint32_t)(out.size() - s.total_out);
    last = zc_inflate(&s, 0);
  }
};

}  // namespace

// Stored blocks one after another, decoded in one call, leave the registers,
// the block-start record and the output that a byte per call leaves, at
// every cut of the input and whatever the output room: runs of short and
// empty blocks, a fixed block between them (a stored header that does not
// start a byte), damaged lengths, a block that does not fit, a final block
// with bytes after it.
TEST_F(InflateTest, StoredBlockRunsLeaveTheRegistersOfByteByByteDecoding) {
  static kvz::inflate_state st_whole, st_bytes;
  zc_compat_mode = ZC_MODE_RAW;
  const Bytes a = make_random(300, 71), b = make_random(1000, 72);
  struct Case {
    std::string name;
    Bytes raw;
    Bytes data;  // what the stream holds, for a whole run with room
    bool ends;
  };
  std::vector<Case> cases;
  for (int variant = 0; variant < 3; variant++) {
    Case c;
    c.name = variant == 0 ? "runs" : variant == 1 ? "damaged lengths" : "cut";
    Bytes *raw = &c.raw;
    put_stored(raw, Bytes(), false);
    put_stored(raw, Bytes{0x5A}, false);
    put_stored(raw, a, false);
    put_stored(raw, Bytes(a.begin(), a.begin() + 7), false, variant == 1);
    // A fixed block holding only its end code, then a stored block whose
    // three header bits follow it in the same byte.
    raw->insert(raw->end(), {0x02, 0x00, 40, 0, (uint8_t)~40, 0xFF});
    raw->insert(raw->end(), b.begin(), b.begin() + 40);
    put_stored(raw, Bytes(), false);
    put_stored(raw, b, true);
    raw->insert(raw->end(), {0xAB, 0xCD});  // after the final block
    if (variant == 2) raw->resize(raw->size() - 500);
    c.data = Bytes{0x5A};
    c.data.insert(c.data.end(), a.begin(), a.end());
    c.data.insert(c.data.end(), a.begin(), a.begin() + 7);
    c.data.insert(c.data.end(), b.begin(), b.begin() + 40);
    c.data.insert(c.data.end(), b.begin(), b.end());
    c.ends = variant == 0;
    cases.push_back(c);
  }
  for (const Case &c : cases) {
    for (size_t room : {(size_t)5, (size_t)320, (size_t)4000}) {
      arena_reset();
      RoomRun bytes(&st_bytes, room);
      for (size_t k = 1; k <= c.raw.size(); k++) {
        // The byte decoder takes each byte in its own call, as long as it
        // takes every byte given.
        if (bytes.s.total_in == k - 1) bytes.feed(c.raw.data() + k - 1, 1);
        // The arena gives memory back by marks: this run's window goes back
        // at the end of the step.
        struct MarkGuard {
          void *mark = arena_alloc(0);
          ~MarkGuard() { arena_release(mark); }
        } mark_guard;
        RoomRun whole(&st_whole, room);
        whole.feed(c.raw.data(), k);
        const std::string where = c.name + " room " + std::to_string(room) + " at " + std::to_string(k);
        // A call that moves nothing answers a buffer error, whatever the
        // state: only the other answers are the decoder's.
        auto answer = [](int r) { return r == ZC_BUF_ERROR ? ZC_OK : r; };
        ASSERT_EQ(answer(whole.last), answer(bytes.last)) << where;
        ASSERT_EQ(st_whole.mode, st_bytes.mode) << where;
        EXPECT_EQ(st_whole.last, st_bytes.last) << where;
        EXPECT_EQ(st_whole.hold, st_bytes.hold) << where;
        EXPECT_EQ(st_whole.bits, st_bytes.bits) << where;
        EXPECT_EQ(st_whole.length, st_bytes.length) << where;
        ASSERT_EQ(whole.s.total_in, bytes.s.total_in) << where;
        ASSERT_EQ(whole.s.total_out, bytes.s.total_out) << where;
        EXPECT_EQ(whole.s.blk_bits, bytes.s.blk_bits) << where;
        EXPECT_EQ(whole.s.blk_hold, bytes.s.blk_hold) << where;
        EXPECT_EQ(whole.s.hdr_count, bytes.s.hdr_count) << where;
        EXPECT_EQ(whole.s.hdr_count_prev, bytes.s.hdr_count_prev) << where;
        EXPECT_EQ(whole.s.msg == nullptr, bytes.s.msg == nullptr) << where;
        EXPECT_TRUE(std::equal(whole.out.begin(), whole.out.begin() + whole.s.total_out, c.data.begin())) << where;
        if (HasFatalFailure()) return;
      }
    }
    arena_reset();
    RoomRun once(&st_whole, 4000);
    once.feed(c.raw.data(), c.raw.size());
    if (c.ends) {
      EXPECT_EQ(once.last, ZC_STREAM_END) << c.name;
      EXPECT_EQ(once.s.total_out, c.data.size()) << c.name;
      EXPECT_EQ(once.s.avail_in, 2u) << c.name;  // the bytes after the final block stay
    } else if (c.name == "damaged lengths") {
      EXPECT_EQ(once.last, ZC_DATA_ERROR);
      EXPECT_STREQ(once.s.msg, "invalid stored block lengths");
    } else {
      EXPECT_EQ(once.last, ZC_OK) << c.name;
    }
  }
}

// A checkpoint that resumes inside a block without its header (none saved)
// has no code tables: the stream's codes fail, even when an earlier stream
// left tables of the same block behind in the engine's state.
TEST_F(InflateTest, ResumeWithoutItsHeaderHasNoTablesOfAnEarlierStream) {
  zc_compat_mode = ZC_MODE_RAW;
  const Bytes data = make_text(20000, 73);
  const Bytes raw = zlib_compress(data, 9, 1);
  ASSERT_EQ((raw[0] >> 1) & 3, 2);  // a dynamic block
  static uint8_t window[32768];
  Bytes out(data.size());
  for (uint8_t mode : {(uint8_t)kvz::LEN, (uint8_t)kvz::DIST, (uint8_t)kvz::CODELENS}) {
    arena_reset();
    // The whole stream first: its tables stay in the engine's state.
    ASSERT_EQ(z_inflate_chunk(raw.data(), out.data(), nullptr, nullptr, nullptr, nullptr, window, (uint32_t)raw.size(),
                              0, arena_alloc, arena_release, (uint32_t)out.size()),
              (int32_t)data.size());
    // Then a resume at a code boundary past the header, with no header
    // bytes: mode `mode`, no bits, a length to copy for the distance state.
    uint8_t record[ZC_CHECKPOINT_FIXED_SIZE] = {};
    record[0] = 8 + 33;  // the record's length word: C + 33, C = 8 (no header bytes)
    record[2] = mode;
    record[13] = 3;  // length
    record[33] = 8;
    const size_t at = raw.size() / 2;
    int32_t r = z_inflate_chunk(raw.data() + at, out.data(), record, nullptr, nullptr, nullptr, window,
                                (uint32_t)(raw.size() - at), 0, arena_alloc, arena_release, (uint32_t)out.size());
    EXPECT_EQ(r, -1) << "mode " << (int)mode;
  }
}
