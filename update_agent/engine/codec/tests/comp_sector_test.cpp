// Per-sector decompression of a compressed image from sector checkpoints:
// checkpoints are left for the sectors crossed, a sector with a checkpoint
// resumes in one round, and a checkpoint's recorded history replaces the
// window.
#include <gtest/gtest.h>
#include <string.h>

#include "codec_test_support.h"
#include "comp_image_writer.h"
#include "engine/codec/comp_layout.h"
#include "engine/core_io.h"
#include "engine/core_state.h"
#include "engine/efd_services.h"
#include "engine/engine_stats.h"
#include "engine/kv_engine.h"
#include "engine/mal.h"
#include "engine/stream_reader.h"
#include "kvsim.h"
#include "engine_test_env.h"

using namespace codec_test;

namespace {

const uint32_t kSector = 2048;
const uint32_t kGap = 100;

std::vector<uint32_t> g_sector_starts;
uint32_t sector_start(comp_layout *, uint32_t k) { return g_sector_starts[k]; }

struct CompSectorTest : ::testing::Test {
  codec_test::CompatGuard compat_guard;
  kvsim::Flash flash;
  kvsim::LowMemory ram{8u << 20};
  stream_reader reader;
  comp_layout layout;
  comp_pass_calls calls;
  Bytes data, packed;
  uint8_t window[COMP_WINDOW_SIZE];
  uint32_t calls_mark = 0;

  // The engine's count of inflate rounds only grows: a test marks it, then
  // reads how many rounds came since.
  void mark_handler_calls() { calls_mark = kv_stats.comp_handler_calls; }
  uint32_t handler_calls_since_mark() const { return kv_stats.comp_handler_calls - calls_mark; }

  void SetUp() override {
    engine_env_reset(flash, ram);
    vcmG.sector_size = kSector;
    memset(&layout, 0, sizeof(layout));
    memset(&calls, 0, sizeof(calls));
    calls.sector_start = sector_start;
    layout.calls = &calls;
  }
  void TearDown() override {
    efd_mode = EFD_MODE_NONE;
    kvsim::current = nullptr;
  }

  // Image: a gap, then one segment of one chunk holding `packed`; the
  // layout and an empty checkpoint table come from stream 0.
  void build(int wrapper, uint32_t mode) {
    data = make_text(30000, 91);
    Bytes arm = make_arm_code(20000, 92);
    data.insert(data.end(), arm.begin(), arm.end());
    packed = zlib_compress(data, 9, wrapper);
    flash.image.assign(kGap, 0xEE);
    flash.image.insert(flash.image.end(), packed.begin(), packed.end());
    flash.image.resize((flash.image.size() + kSector - 1) / kSector * kSector, 0xFF);
    Bytes s;
    auto u16 = [&s](uint32_t v) {
      s.push_back((uint8_t)v);
      s.push_back((uint8_t)(v >> 8));
    };
    auto u32 = [&s](uint32_t v) {
      for (int i = 0; i < 4; i++) s.push_back((uint8_t)(v >> (8 * i)));
    };
    u16(1);
    u32(0x10000);
    u16(6);
    u32(kGap);
    u32(0x80000000u | (uint32_t)data.size());
    u32((uint32_t)packed.size());
    s.push_back(1);  // marked runs: skip the one entry
    u32(2);
    s.push_back((uint8_t)mode);
    s.push_back(9);
    u32(0x40000);  // checkpoint area
    u16(0xFFFF);
    flash.delta = s;
    stream_reader_setup(&reader, 0, 0, 0, (uint32_t)s.size());
    stream_buffer *slot = nullptr;
    ASSERT_EQ(stream_open_reader(&reader, 0, &slot), 0u);
    ASSERT_EQ(upi_comp_select_codec(1, nullptr, nullptr), 0u);
    ASSERT_EQ(upi_comp_read_layout(&layout, (uint32_t)flash.image.size(), &reader, 1), 0u);
    ASSERT_EQ(upi_comp_read_checkpoints(&layout, &reader), 0u);
    upi_comp_select_codec(1, nullptr, &layout);
    layout.window = window;
    // Decompressed sector starts: what the inflate gives from the chunk's
    // start up to the sector's physical start, down to a whole word.
    g_sector_starts.assign(layout.sector_count + 1, 0);
    Bytes out(data.size() + 16);
    static uint8_t w[32768];
    for (uint32_t k = 1; k <= layout.sector_count; k++) {
      uint64_t end = (uint64_t)k * kSector;
      if (end >= kGap + packed.size()) {
        g_sector_starts[k] = kGap + (uint32_t)data.size();
        continue;
      }
      int32_t got = z_inflate_chunk(packed.data(), out.data(), nullptr, nullptr, nullptr, nullptr, w,
                                    (uint32_t)(end - kGap), 0, nullptr, nullptr, (uint32_t)out.size());
      ASSERT_GE(got, 0);
      produced_before.resize(layout.sector_count + 1);
      produced_before[k] = (uint32_t)got;
      g_sector_starts[k] = kGap + ((uint32_t)got & ~3u);
    }
  }
  std::vector<uint32_t> produced_before;

  // Output of sector k's round: its carry bytes, then its bytes.
  void expect_sector_output(uint32_t k, const uint8_t *out) {
    uint32_t from = produced_before[k] & ~3u;
    uint32_t to = k + 1 < produced_before.size() && produced_before[k + 1] ? produced_before[k + 1]
                                                                             : (uint32_t)data.size();
    ASSERT_LE(to, data.size());
    EXPECT_EQ(0, memcmp(out, data.data() + from, to - from)) << "sector " << k;
  }
};

TEST_F(CompSectorTest, CheckpointsLeftOnTheWayAndReused) {
  build(0, 1);
  ASSERT_GE(layout.sector_count, 8u);
  Bytes out(data.size() + 16);
  // Sector 0 holds the gap and the chunk's start: nothing to resume.
  EXPECT_EQ(upi_comp_decompress_sector(0, &layout, nullptr, out.data(), COMP_READ_IMAGE), nullptr);
  mark_handler_calls();
  uint8_t *cp4 = upi_comp_decompress_sector(4, &layout, nullptr, out.data(), COMP_READ_IMAGE);
  ASSERT_NE(cp4, nullptr);
  EXPECT_EQ(vcmG.status, 0u);
  EXPECT_EQ(handler_calls_since_mark(), 5u);  // from the chunk's start in sector 0
  for (uint32_t k = 1; k <= 4; k++) EXPECT_NE(layout.checkpoints[k], nullptr) << k;
  EXPECT_EQ(layout.checkpoints[4], cp4);
  expect_sector_output(4, out.data());
  // Asked again: one round from its checkpoint.
  mark_handler_calls();
  memset(out.data(), 0, out.size());
  EXPECT_EQ(upi_comp_decompress_sector(4, &layout, nullptr, out.data(), COMP_READ_IMAGE), cp4);
  EXPECT_EQ(handler_calls_since_mark(), 1u);
  expect_sector_output(4, out.data());
  // Two sectors further: from sector 4's checkpoint, three rounds.
  mark_handler_calls();
  ASSERT_NE(upi_comp_decompress_sector(6, &layout, nullptr, out.data(), COMP_READ_IMAGE), nullptr);
  EXPECT_EQ(handler_calls_since_mark(), 3u);
  expect_sector_output(6, out.data());
}

TEST_F(CompSectorTest, RecordedHistoryReplacesTheWindow) {
  build(0, 1);
  Bytes out(data.size() + 16);
  ASSERT_NE(upi_comp_decompress_sector(5, &layout, nullptr, out.data(), COMP_READ_IMAGE), nullptr);
  // Each checkpoint 2..5 got the history its round fetched from before it.
  for (uint32_t k = 2; k <= 5; k++) {
    memset(window, 0x99, sizeof(window));  // the window no longer helps
    memset(out.data(), 0, out.size());
    mark_handler_calls();
    ASSERT_NE(upi_comp_decompress_sector(k, &layout, nullptr, out.data(), COMP_READ_IMAGE), nullptr) << k;
    EXPECT_EQ(handler_calls_since_mark(), 1u);
    EXPECT_EQ(vcmG.status, 0u) << k;
    expect_sector_output(k, out.data());
  }
}

// Sectors from 0 up to (not including) this one are rewritten: their
// physical bytes are no longer the source's.
uint32_t g_rewritten_below = 0;
int readable_from(const comp_layout *, uint32_t sector) { return sector >= g_rewritten_below; }

// A source run resumed from an earlier sector's checkpoint reads the bytes
// before its later rounds from the window. Once another inflate wrote over
// the window, those rounds would read wrong bytes: the run starts again at
// the chunk's start while the chunk's sectors are all there, and fails
// with 0x8000000d once one of them is rewritten, never giving wrong bytes.
TEST_F(CompSectorTest, ARunNeverReadsAWindowThatDoesNotHoldTheChunksBytes) {
  for (uint32_t rewritten : {0u, 1u}) {
    SCOPED_TRACE(rewritten);
    SetUp();
    build(0, 1);
    layout.source_flag = 1;
    Bytes out(data.size() + 16);
    ASSERT_NE(upi_comp_decompress_sector(4, &layout, nullptr, out.data(), COMP_READ_IMAGE), nullptr);
    ASSERT_EQ(layout.checkpoints[5], nullptr);
    // A whole window's worth of another inflate's bytes.
    memset(window, 0x99, sizeof(window));
    comp_window_written(&layout, COMP_WINDOW_SIZE);
    g_rewritten_below = rewritten;
    calls.sector_readable = readable_from;
    memset(out.data(), 0, out.size());
    mark_handler_calls();
    uint8_t *cp = upi_comp_decompress_sector(6, &layout, nullptr, out.data(), COMP_READ_IMAGE);
    calls.sector_readable = nullptr;
    if (rewritten == 0) {
      ASSERT_NE(cp, nullptr);
      EXPECT_EQ(vcmG.status, 0u);
      EXPECT_GE(handler_calls_since_mark(), 7u);  // sectors 0 to 6 again
      expect_sector_output(6, out.data());
      // Every checkpoint it crossed gives its sector again in one round.
      for (uint32_t k = 1; k <= 6; k++) {
        memset(window, 0x99, sizeof(window));
        mark_handler_calls();
        ASSERT_NE(upi_comp_decompress_sector(k, &layout, nullptr, out.data(), COMP_READ_IMAGE), nullptr) << k;
        EXPECT_EQ(handler_calls_since_mark(), 1u) << k;
        expect_sector_output(k, out.data());
      }
    } else {
      EXPECT_EQ(cp, nullptr);
      EXPECT_EQ(vcmG.status, KV_ERR_CORRUPT);
    }
  }
}

TEST_F(CompSectorTest, GzipMemberSectors) {
  build(2, 2);
  Bytes out(data.size() + 16);
  uint32_t last = layout.sector_count - 1;
  while (last > 0 && (uint64_t)last * kSector >= kGap + packed.size()) last--;
  ASSERT_NE(upi_comp_decompress_sector(last, &layout, nullptr, out.data(), COMP_READ_IMAGE), nullptr);
  expect_sector_output(last, out.data());
  EXPECT_EQ(vcmG.status, 0u);
}

TEST_F(CompSectorTest, ImageInRamAndDamagedData) {
  build(1, 0);
  Bytes out(data.size() + 16);
  // Mode -2: the physical bytes are taken from RAM by position.
  ASSERT_NE(upi_comp_decompress_sector(3, &layout, flash.image.data(), out.data(), COMP_READ_IN_RAM), nullptr);
  expect_sector_output(3, out.data());
  // A damaged sector stops with a status instead of giving a length.
  SetUp();
  build(1, 0);
  flash.image[kGap] |= 0x06;  // the first block's type becomes the invalid 3
  EXPECT_EQ(upi_comp_decompress_sector(5, &layout, nullptr, out.data(), COMP_READ_IMAGE), nullptr);
  EXPECT_EQ(vcmG.status, KV_ERR_CORRUPT);
}

struct WrittenImageCase {
  const char *name;
  uint32_t mode, param;
  Bytes header;
};

TEST_F(CompSectorTest, EverySectorOfAWrittenImage) {
  const WrittenImageCase cases[] = {{"zlib", 1, 9, {}},
                                    {"raw", 0, 6, {}},
                                    {"gzip mode 7", 7, 0xC9, {0, 0, 0, 0, 0, 2, 3}},
                                    {"raw mode 8", 8, 0xC6, {}}};
  for (const WrittenImageCase &c : cases) {
    for (bool descending : {false, true}) {
      SetUp();
      std::vector<SegmentPlan> plan(3);
      plan[0].gap = 300;
      plan[0].content = make_text(50000, 93);
      plan[0].marked = {false, false, true};  // third chunk kept raw
      plan[1].gap = 5;
      plan[1].content = make_random(9000, 94);  // incompressible: stored chunks
      plan[2].gap = 1000;
      plan[2].content = make_arm_code(30000, 95);
      plan[2].one_chunk = true;
      CompImage img = write_comp_image(plan, 8192, kSector, c.mode, c.param, c.header);
      flash.image = img.image;
      Bytes stream = img.layout;
      append_checkpoint_table(&stream, 0x40000, {});
      flash.delta = stream;
      stream_reader_setup(&reader, 0, 0, 0, (uint32_t)stream.size());
      stream_buffer *slot = nullptr;
      ASSERT_EQ(stream_open_reader(&reader, 0, &slot), 0u);
      ASSERT_EQ(upi_comp_select_codec(1, nullptr, nullptr), 0u);
      ASSERT_EQ(upi_comp_read_layout(&layout, (uint32_t)img.image.size(), &reader, 1), 0u) << c.name;
      ASSERT_EQ(upi_comp_read_checkpoints(&layout, &reader), 0u);
      upi_comp_select_codec(1, nullptr, &layout);
      ASSERT_EQ(zc_compat_mode, c.mode);
      layout.window = window;
      g_sector_starts = img.sector_starts;
      Bytes out(70000);
      int checked = 0;
      for (uint32_t i = 0; i < layout.sector_count; i++) {
        uint32_t k = descending ? layout.sector_count - 1 - i : i;
        uint8_t *cp = upi_comp_decompress_sector(k, &layout, nullptr, out.data(), COMP_READ_IMAGE);
        ASSERT_EQ(vcmG.status, 0u) << c.name << " sector " << k;
        if (cp == nullptr) continue;
        // The round's output: from the sector's decompressed start up to the
        // next sector's (or the end of its chunk).
        comp_segment *S = layout.sector_segment[k];
        uint32_t from = img.sector_starts[k];
        uint32_t to = img.sector_starts[k + 1];
        uint32_t chunk_end = S->decompressed_start + S->decompressed_length;
        if (S->chunk_size != COMP_ONE_CHUNK) {
          uint32_t c_index = (from - S->decompressed_start) / S->chunk_size;
          uint32_t e = S->decompressed_start + (c_index + 1) * S->chunk_size;
          if (e < chunk_end) chunk_end = e;
        }
        if (to > chunk_end) to = chunk_end;
        ASSERT_LE(to, img.view.size());
        ASSERT_EQ(0, memcmp(out.data(), img.view.data() + from, to - from))
            << c.name << (descending ? " descending" : " ascending") << " sector " << k;
        checked++;
      }
      EXPECT_GT(checked, 10) << c.name;
    }
  }
}

std::vector<uint32_t> g_places;
uint32_t order_place(uint32_t sector) { return g_places[sector]; }

TEST_F(CompSectorTest, SectorBoundaryFollowsTheUpdateOrder) {
  std::vector<SegmentPlan> plan(1);
  plan[0].gap = 0;
  plan[0].content = make_text(60000, 96);
  CompImage img = write_comp_image(plan, 8192, kSector, 1, 9);
  flash.image = img.image;
  Bytes stream = img.layout;
  append_checkpoint_table(&stream, 0x10000, {});
  flash.delta = stream;
  stream_reader_setup(&reader, 0, 0, 0, (uint32_t)stream.size());
  stream_buffer *slot = nullptr;
  ASSERT_EQ(stream_open_reader(&reader, 0, &slot), 0u);
  ASSERT_EQ(upi_comp_read_layout(&layout, (uint32_t)img.image.size(), &reader, 1), 0u);
  g_sector_starts = img.sector_starts;
  calls.order_place = order_place;
  g_places.resize(layout.sector_count + 1);
  // Ascending order: a straddling chunk goes forward with the earlier sector.
  for (uint32_t k = 0; k <= layout.sector_count; k++) g_places[k] = k;
  int moved = 0;
  for (uint32_t k = 1; k + 1 < layout.sector_count; k++) {
    uint32_t b = upi_comp_sector_boundary(&layout, k, 1);
    uint32_t p = img.sector_starts[k];
    EXPECT_GE(b, p) << k;
    EXPECT_EQ((b - layout.segments[1].decompressed_start) % 8192 == 0 || b == p ||
                  b == layout.segments[1].decompressed_start + layout.segments[1].decompressed_length,
              true)
        << k;
    if (b != p) moved++;
  }
  EXPECT_GT(moved, 0);
  // Descending order: it moves back to the chunk's start.
  for (uint32_t k = 0; k <= layout.sector_count; k++) g_places[k] = layout.sector_count - k;
  for (uint32_t k = 1; k + 1 < layout.sector_count; k++) {
    uint32_t b = upi_comp_sector_boundary(&layout, k, 1);
    EXPECT_LE(b, img.sector_starts[k]) << k;
    EXPECT_EQ((b - layout.segments[1].decompressed_start) % 8192, 0u) << k;
  }
}

TEST_F(CompSectorTest, BackBufferRecordsRoundTrip) {
  build(0, 1);
  // Records for sectors 2 and 3 made from the image, then read back into a
  // fresh layout as a resumed run does, and used from there.
  // Records carry their recorded histories: up to 32 KiB each.
  static uint8_t buffer[80000];
  memset(buffer, 0xFF, sizeof(buffer));
  uint32_t at = 0;
  for (uint32_t t : {2u, 3u}) {
    uint32_t n = upi_comp_checkpoint_record(t, &layout, buffer + at, sizeof(buffer) - at);
    ASSERT_GT(n, 0u) << t;
    EXPECT_EQ(layout.checkpoint_state[t], 0u);
    at += n;
  }
  EXPECT_EQ(upi_comp_checkpoint_record(4, &layout, buffer, 8), 0u);  // no room
  EXPECT_EQ(layout.checkpoint_state[4], 1u);
  buffer[at] = buffer[at + 1] = 0xFF;
  Bytes saved(buffer, buffer + at + 2);
  SetUp();
  build(0, 1);
  ASSERT_EQ(upi_comp_read_buffer_records(&layout, saved.data(), saved.data() + saved.size()), 0u);
  ASSERT_NE(layout.checkpoints[3], nullptr);
  memset(window, 0x42, sizeof(window));
  Bytes out(data.size() + 16);
  mark_handler_calls();
  ASSERT_NE(upi_comp_decompress_sector(3, &layout, nullptr, out.data(), COMP_READ_IMAGE), nullptr);
  EXPECT_EQ(handler_calls_since_mark(), 1u);
  expect_sector_output(3, out.data());
  // A damaged buffer whose record runs past its end is not copied.
  SetUp();
  build(0, 1);
  Bytes cut(saved.begin(), saved.begin() + 20);
  ASSERT_EQ(upi_comp_read_buffer_records(&layout, cut.data(), cut.data() + cut.size()), 0u);
  EXPECT_EQ(layout.checkpoints[2], nullptr);
}

// A target carry record {u16 0x4000 | sector, [u16 count + 1][carry
// bytes][count][u16 0]} is read into the target layout given beside the
// source one, and its sector's state says the engine kept it; without a
// target layout, or when its count does not match its length, it ends the
// records.
TEST_F(CompSectorTest, TargetCarryRecordsAreReadIntoTheTargetLayout) {
  const Bytes carry = {0x02, 0x40, 0x03, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0xFF, 0xFF};
  Bytes damaged = carry;
  damaged[6] = 0x01;
  struct Read {
    const char *name;
    const Bytes *records;
    bool with_target, kept;
  };
  for (const Read &c : {Read{"kept", &carry, true, true}, Read{"no target layout", &carry, false, false},
                        Read{"count off its length", &damaged, true, false}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    build(0, 1);
    comp_layout source = layout;
    ASSERT_EQ(upi_comp_read_buffer_records(&source, c.records->data(), c.records->data() + c.records->size(),
                                           c.with_target ? &layout : nullptr),
              0u);
    if (!c.kept) {
      EXPECT_EQ(layout.checkpoints[2], nullptr);
      continue;
    }
    ASSERT_NE(layout.checkpoints[2], nullptr);
    EXPECT_EQ(Bytes(layout.checkpoints[2], layout.checkpoints[2] + 7), Bytes(carry.begin() + 2, carry.begin() + 9));
    EXPECT_EQ(layout.checkpoint_state[2], COMP_CARRY_KEPT);
    EXPECT_EQ(sector_cp_carry_count(layout.checkpoints[2]), 2u);
  }
}

}  // namespace
