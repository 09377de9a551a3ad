// Inflate checkpoints: a stream cut at any byte is resumed from the
// checkpoint left at the cut and gives exactly the bytes of one pass.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include "codec_test_support.h"
#include "engine/codec/zcodec.h"
#include "engine/codec/zhandlers.h"

using namespace codec_test;

namespace {

// The name a gzip member's header carries.
const char kMemberName[] = "rootfs.img";

// A stream with dynamic, stored and fixed blocks: level 9, then level 0,
// then fixed codes, with full flushes between; a gzip member carries a name.
Bytes multi_block_stream(int wrapper, size_t scale) {
  Bytes a = make_text(3 * scale, 31), b = make_random(scale, 32), c = make_arm_code(2 * scale, 33);
  z_stream z;
  memset(&z, 0, sizeof(z));
  deflateInit2(&z, 9, Z_DEFLATED, wrapper == 0 ? 15 : wrapper == 1 ? -15 : 31, 8, Z_DEFAULT_STRATEGY);
  gz_header header;
  memset(&header, 0, sizeof(header));
  header.name = (Bytef *)kMemberName;
  header.os = 3;
  if (wrapper == 2) deflateSetHeader(&z, &header);
  Bytes out(16 * scale + 4096);
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  z.next_in = a.data();
  z.avail_in = (uInt)a.size();
  deflate(&z, Z_FULL_FLUSH);
  deflateParams(&z, 0, Z_DEFAULT_STRATEGY);
  z.next_in = b.data();
  z.avail_in = (uInt)b.size();
  deflate(&z, Z_FULL_FLUSH);
  deflateParams(&z, 6, Z_FIXED);
  z.next_in = c.data();
  z.avail_in = (uInt)c.size();
  deflate(&z, Z_SYNC_FLUSH);
  deflateParams(&z, 6, Z_DEFAULT_STRATEGY);
  z.next_in = a.data();
  z.avail_in = (uInt)a.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes expected_of(const Bytes &stream, int wrapper) {
  Bytes out;
  EXPECT_TRUE(zlib_uncompress(stream, wrapper, &out));
  return out;
}

uint8_t g_window[32768];
uint8_t g_checkpoint[8192];

// The blob a layout holds for a gzip member: the header fields after the
// method byte (flags, time, extra flags, system, the name), then the
// compatibility mode and parameter. A resumed inflate takes the member's
// flags from it.
Bytes member_blob(const Bytes &stream, uint32_t mode) {
  Bytes blob(stream.begin() + 3, stream.begin() + 10 + sizeof kMemberName);
  blob.push_back((uint8_t)mode);
  blob.push_back(9);
  return blob;
}

// Makes `blob` the target layout's blob for the scope.
struct BlobScope {
  compat_blob saved;
  explicit BlobScope(const Bytes &blob) : saved(*compat_layout_blob(0)) {
    compat_layout_blob(0)->data = blob.data();
    compat_layout_blob(0)->length = (uint32_t)blob.size();
  }
  ~BlobScope() { *compat_layout_blob(0) = saved; }
};

// Inflates [0, cut) leaving a checkpoint, then resumes over [cut, end) from
// it with a window holding the last bytes of the first run.
bool split_and_resume(const Bytes &stream, size_t cut, uint32_t mode, const Bytes &expected, std::string *why) {
  zc_compat_mode = mode;
  arena_reset();
  Bytes out1(expected.size() + 16), out2(expected.size() + 16);
  memset(g_checkpoint, 0, sizeof(g_checkpoint));
  memset(g_window, 0x33, sizeof(g_window));
  int32_t r1 = z_inflate_chunk(stream.data(), out1.data(), nullptr, nullptr, g_checkpoint, nullptr, g_window,
                               (uint32_t)cut, 0, arena_alloc, arena_release, (uint32_t)out1.size());
  if (r1 < 0) {
    *why = "first run failed";
    return false;
  }
  if (z_checkpoint_size(g_checkpoint) == 0) {
    *why = "no checkpoint";
    return false;
  }
  uint32_t keep = r1 < 32768 ? (uint32_t)r1 : 32768u;
  memcpy(g_window + 32768 - keep, out1.data() + r1 - keep, keep);
  uint8_t cp[8192];
  memcpy(cp, g_checkpoint, sizeof(cp));
  int32_t r2 = z_inflate_chunk(stream.data() + cut, out2.data(), cp, nullptr, nullptr, nullptr, g_window,
                               (uint32_t)(stream.size() - cut), 0, arena_alloc, arena_release,
                               (uint32_t)out2.size());
  if (r2 < 0) {
    *why = "resumed run failed";
    return false;
  }
  Bytes joined(out1.begin(), out1.begin() + r1);
  joined.insert(joined.end(), out2.begin(), out2.begin() + r2);
  if (joined != expected) {
    *why = "output differs";
    return false;
  }
  if (arena_used() != 0) {
    *why = "work RAM not given back";
    return false;
  }
  return true;
}

class CheckpointTest : public ::testing::Test {
 protected:
  codec_test::CompatGuard compat_guard;
};

struct StreamCase {
  const char *name;
  int wrapper;
  uint32_t mode;
};

const StreamCase kStreams[] = {{"zlib", 0, 1}, {"raw", 1, 0}, {"raw mode 8", 1, 8}, {"gzip", 2, 2}, {"gzip mode 7", 2, 7}};

TEST_F(CheckpointTest, ResumesFromEveryByteOfSmallStreams) {
  for (const StreamCase &sc : kStreams) {
    Bytes stream = multi_block_stream(sc.wrapper, 700);
    Bytes expected = expected_of(stream, sc.wrapper);
    const Bytes blob = sc.wrapper == 2 ? member_blob(stream, sc.mode) : Bytes();
    BlobScope scope(blob);
    // The last bytes are the trailer: a cut there may end the stream.
    size_t trailer = sc.wrapper == 0 ? 4 : sc.wrapper == 2 ? 8 : 0;
    for (size_t cut = 1; cut + trailer < stream.size(); cut++) {
      std::string why;
      ASSERT_TRUE(split_and_resume(stream, cut, sc.mode, expected, &why))
          << sc.name << " cut at " << cut << " of " << stream.size() << ": " << why;
    }
  }
}

// A checkpoint taken inside a gzip member's header holds the decoder's
// extra-bits count in byte 3, not the member's flags; without header fields
// in the layout's blob the header's later fields cannot be read, and the
// resumed run fails instead of taking the name for deflate data.
TEST_F(CheckpointTest, ACheckpointInAMemberHeaderTakesTheFlagsFromTheBlob) {
  const Bytes stream = multi_block_stream(2, 700);
  const Bytes expected = expected_of(stream, 2);
  const size_t in_name = 12;  // 10 bytes of fixed fields, then the name
  std::string why;
  {
    const Bytes blob = member_blob(stream, 2);
    BlobScope scope(blob);
    ASSERT_TRUE(split_and_resume(stream, in_name, 2, expected, &why)) << why;
    EXPECT_EQ(g_checkpoint[3], 0) << "extra-bits count";
  }
  const Bytes bare = {2, 9};  // mode and parameter only
  BlobScope scope(bare);
  EXPECT_FALSE(split_and_resume(stream, in_name, 2, expected, &why));
  EXPECT_EQ(why, "resumed run failed");
}

TEST_F(CheckpointTest, ResumesFromSampledBytesOfLargeStreams) {
  const Bytes &mixed = corpus().back().data;
  for (int level : {1, 6, 9}) {
    Bytes stream = zlib_compress(mixed, level, 1);
    for (size_t cut = 1; cut < stream.size(); cut += 1013) {
      std::string why;
      ASSERT_TRUE(split_and_resume(stream, cut, 0, mixed, &why)) << "level " << level << " cut " << cut << ": " << why;
    }
  }
  Bytes stream = multi_block_stream(0, 20000);
  Bytes expected = expected_of(stream, 0);
  for (size_t cut = 1; cut + 4 < stream.size(); cut += 331) {
    std::string why;
    ASSERT_TRUE(split_and_resume(stream, cut, 1, expected, &why)) << "cut " << cut << ": " << why;
  }
}

TEST_F(CheckpointTest, ChainOfCheckpointsWithRecordedHistory) {
  // Three runs as the per-sector decompression does them: the second run
  // records the history it fetched from before its start, so that it can be
  // replayed later without the window.
  Bytes stream = multi_block_stream(1, 3000);
  Bytes expected = expected_of(stream, 1);
  zc_compat_mode = ZC_MODE_RAW;
  for (size_t cut1 = 100; cut1 + 200 < stream.size(); cut1 += 577) {
    size_t cut2 = cut1 + (stream.size() - cut1) / 2;
    arena_reset();
    Bytes out1(expected.size()), out2(expected.size()), out3(expected.size());
    uint8_t cp1[8192] = {0}, cp2[8192] = {0};
    static uint8_t history[70000];
    memset(g_window, 0, sizeof(g_window));
    int32_t r1 = z_inflate_chunk(stream.data(), out1.data(), nullptr, nullptr, cp1, nullptr, g_window,
                                 (uint32_t)cut1, 0, arena_alloc, arena_release, (uint32_t)out1.size());
    ASSERT_GT(r1, 0);
    uint32_t keep = r1 < 32768 ? (uint32_t)r1 : 32768u;
    memcpy(g_window + 32768 - keep, out1.data() + r1 - keep, keep);
    int32_t r2 = z_inflate_chunk(stream.data() + cut1, out2.data(), cp1, nullptr, cp2, history, g_window,
                                 (uint32_t)(cut2 - cut1), 0, arena_alloc, arena_release, (uint32_t)out2.size());
    ASSERT_GE(r2, 0);
    ASSERT_EQ(0, memcmp(out2.data(), expected.data() + r1, (size_t)r2));
    // Replay of run 2 from its checkpoint with the recorded history and a
    // window of garbage.
    uint8_t junk[32768];
    memset(junk, 0x77, sizeof(junk));
    int32_t r3 = z_inflate_chunk(stream.data() + cut1, out3.data(), cp1, history, nullptr, nullptr, junk,
                                 (uint32_t)(cut2 - cut1), 0, arena_alloc, arena_release, (uint32_t)out3.size());
    ASSERT_EQ(r3, r2) << "cut " << cut1;
    ASSERT_EQ(0, memcmp(out3.data(), out2.data(), (size_t)r2)) << "cut " << cut1;
  }
}

TEST_F(CheckpointTest, RecordLayout) {
  // A cut inside a fixed block: no header bytes, so C = 8 and N = 41.
  Bytes data = make_text(5000, 41);
  Bytes fixed = zlib_compress(data, 6, 1, Z_FIXED);
  zc_compat_mode = ZC_MODE_RAW;
  arena_reset();
  Bytes out(10000);
  memset(g_checkpoint, 0, sizeof(g_checkpoint));
  int32_t r = z_inflate_chunk(fixed.data(), out.data(), nullptr, nullptr, g_checkpoint, nullptr, g_window, 1000, 0,
                              arena_alloc, arena_release, 10000);
  ASSERT_GT(r, 0);
  EXPECT_EQ(g_checkpoint[0] | (g_checkpoint[1] << 8), 41);
  EXPECT_EQ(g_checkpoint[33] | (g_checkpoint[34] << 8), 8);
  EXPECT_EQ(z_checkpoint_size(g_checkpoint), 43u);
  EXPECT_EQ(0, memcmp(g_checkpoint + 25, fixed.data() + 996, 4));  // the last four input bytes
  // A run to the end of the stream leaves none.
  memset(g_checkpoint, 0, sizeof(g_checkpoint));
  r = z_inflate_chunk(fixed.data(), out.data(), nullptr, nullptr, g_checkpoint, nullptr, g_window,
                      (uint32_t)fixed.size(), 0, arena_alloc, arena_release, 10000);
  EXPECT_EQ(r, 5000);
  EXPECT_EQ(z_checkpoint_size(g_checkpoint), 0u);
}

TEST_F(CheckpointTest, DamagedRecordsAreRefused) {
  Bytes data = make_text(5000, 42);
  Bytes raw = zlib_compress(data, 9, 1);
  zc_compat_mode = ZC_MODE_RAW;
  arena_reset();
  Bytes out(10000);
  memset(g_checkpoint, 0, sizeof(g_checkpoint));
  ASSERT_GT(z_inflate_chunk(raw.data(), out.data(), nullptr, nullptr, g_checkpoint, nullptr, g_window, 500, 0,
                            arena_alloc, arena_release, 10000),
            0);
  struct Damage {
    size_t offset;
    uint8_t value;
  };
  const Damage damages[] = {{0, 0xFF}, {34, 0x7F}, {33, 0x00}, {38, 0x40}, {2, 200}, {8, 0x10}};
  for (const Damage &d : damages) {
    uint8_t cp[8192];
    memcpy(cp, g_checkpoint, sizeof(cp));
    cp[d.offset] = d.value;
    int32_t r = z_inflate_chunk(raw.data() + 500, out.data(), cp, nullptr, nullptr, nullptr, g_window,
                                (uint32_t)raw.size() - 500, 0, arena_alloc, arena_release, 10000);
    EXPECT_LT(r, 0) << "damage at " << d.offset;
  }
}

}  // namespace
