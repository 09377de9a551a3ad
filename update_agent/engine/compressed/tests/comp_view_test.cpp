// Decompressed reads of an image's view through the chunk cache, excluded
// prefixes, and the cramfs block-pointer callback.
#include <gtest/gtest.h>
#include <string.h>

#include "codec_test_support.h"
#include "comp_image_writer.h"
#include "engine/codec/comp_layout.h"
#include "engine/compressed/comp_path.h"
#include "engine/core_io.h"
#include "engine/core_state.h"
#include "engine/efd_services.h"
#include "engine/kv_engine.h"
#include "engine/mal.h"
#include "engine/stream_reader.h"
#include "engine/engine_stats.h"
#include "kvsim.h"
#include "engine_test_env.h"

using namespace codec_test;

namespace {

// Serves both as the writer's sector size and as vcmG.sector_size, so the image is built with the
// sector size that the engine reads with.
const uint32_t kSector = 2048;

struct CompViewTest : ::testing::Test {
  codec_test::CompatGuard compat_guard;
  kvsim::Flash flash;
  kvsim::LowMemory ram{8u << 20};
  stream_reader reader;
  comp_layout layout;
  // layout.window is pointed at this array after each load, so it has to live as long as the
  // layout is read.
  uint8_t window[COMP_WINDOW_SIZE];

  // Also called in the middle of a test, once per codec mode, so it has to bring the engine and
  // the layout back to their starting state each time.
  void SetUp() override {
    engine_env_reset(flash, ram);
    vcmG.sector_size = kSector;
    memset(&layout, 0, sizeof(layout));
  }
  void TearDown() override {
    efd_mode = EFD_MODE_NONE;
    kvsim::current = nullptr;
  }

  // Expects a freshly reset engine and leaves the layout ready for comp_read_view. The stream is
  // opened from offset 0 of the flash delta. ASSERT failures here end only load itself, not the
  // test that called it.
  void load(const Bytes &image, const Bytes &stream, uint32_t type) {
    flash.image = image;
    flash.delta = stream;
    stream_reader_setup(&reader, 0, 0, 0, (uint32_t)stream.size());
    stream_buffer *slot = nullptr;
    ASSERT_EQ(stream_open_reader(&reader, 0, &slot), 0u);
    // The codec is chosen with no layout first, since the layout is only filled by the read that
    // follows; the second call then hands over the filled one.
    ASSERT_EQ(upi_comp_select_codec(type, nullptr, nullptr, cramfs_fix_pointers), 0u);
    ASSERT_EQ(upi_comp_read_layout(&layout, (uint32_t)image.size(), &reader, 1), 0u);
    ASSERT_EQ(upi_comp_select_codec(type, nullptr, &layout, cramfs_fix_pointers), 0u);
    // Set after the layout has been read, so that the read cannot replace these two fields.
    layout.window = window;
    layout.source_flag = 1;
    ASSERT_EQ(chunk_cache_init(), 0u);
  }

  // Reads the half-open range [a, b). One extra 0xA5 byte is kept behind the range and checked
  // afterwards, then dropped; with a equal to b that guard is the whole buffer and the result is
  // empty.
  Bytes read(uint32_t a, uint32_t b) {
    Bytes out(b - a + 1, 0xA5);
    EXPECT_EQ(comp_read_view(&layout, a, b, out.data()), 0u);
    EXPECT_EQ(out.back(), 0xA5) << "written past the range";
    out.pop_back();
    return out;
  }
};

// The 20000 bytes of text make five 4096-byte chunks and the 9000 bytes of code make three, of
// which only the middle one is marked. The gaps 37 and 5 are no multiples of 4, so segment starts
// do not line up by accident.
CompImage three_segments(uint32_t mode, uint32_t param) {
  std::vector<SegmentPlan> plan(3);
  plan[0].gap = 37;
  plan[0].content = make_text(20000, 1);
  plan[1].gap = 5;
  plan[1].content = make_arm_code(9000, 2);
  plan[1].marked = {false, true, false};
  plan[2].gap = 300;
  plan[2].content = make_random(3000, 3);  // stays stored
  plan[2].one_chunk = true;
  return write_comp_image(plan, 4096, kSector, mode, param);
}

TEST_F(CompViewTest, WholeViewAndRangesMatchTheWriter) {
  // Each pair is handed to the writer as mode and parameter; the view has to come out the same way
  // for all three.
  const uint32_t modes[][2] = {{1, 9}, {0, 6}, {8, 0xC9}};
  for (auto &m : modes) {
    SCOPED_TRACE(m[0]);
    SetUp();
    CompImage img = three_segments(m[0], m[1]);
    load(img.image, img.layout, 1);
    Bytes all = read(0, (uint32_t)img.view.size());
    ASSERT_EQ(all, img.view);
    // Ranges that start and end inside chunks, gaps and padding.
    uint32_t seed = 7;
    // a is always inside the view, while b is at most 8999 further and is cut back to the view's
    // end, so empty ranges and ranges over several chunks both occur. The shift drops the
    // generator's low bits, which repeat with short periods.
    for (int i = 0; i < 200; i++) {
      seed = seed * 1103515245u + 12345u;
      uint32_t a = (seed >> 8) % (uint32_t)img.view.size();
      seed = seed * 1103515245u + 12345u;
      uint32_t b = a + (seed >> 8) % 9000;
      if (b > img.view.size()) b = (uint32_t)img.view.size();
      Bytes got = read(a, b);
      ASSERT_TRUE(std::equal(got.begin(), got.end(), img.view.begin() + a)) << a << ".." << b;
    }
  }
}

TEST_F(CompViewTest, AChunkReadSeveralTimesIsInflatedOnce) {
  CompImage img = three_segments(1, 9);
  load(img.image, img.layout, 1);
  comp_segment *S = &layout.segments[1];
  uint32_t base = S->decompressed_start;
  uint32_t before = kv_stats.comp_view_inflations;
  // The end is exclusive, so these three reads touch only offsets 10 to 4095 of the segment, all
  // in chunk 0; one inflation must serve them all.
  read(base + 10, base + 100);
  read(base + 2000, base + 4000);  // same chunk, another move record
  read(base + 4090, base + 4096);
  EXPECT_EQ(kv_stats.comp_view_inflations - before, 1u);
  read(base + 4096, base + 4200);  // the next chunk
  EXPECT_EQ(kv_stats.comp_view_inflations - before, 2u);
  // Five further chunks push the first one out of the cache.
  for (uint32_t c = 2; c < 5; c++) read(base + c * 4096, base + c * 4096 + 1);
  // Chunks 2, 3 and 4 of the first segment have been read by now. Offsets 0 and 8192 of this one
  // add its chunks 0 and 2, which makes the five.
  comp_segment *T = &layout.segments[2];
  read(T->decompressed_start, T->decompressed_start + 1);
  read(T->decompressed_start + 8192, T->decompressed_start + 8193);
  uint32_t mid = kv_stats.comp_view_inflations;
  read(base, base + 1);
  EXPECT_EQ(kv_stats.comp_view_inflations - mid, 1u);
}

TEST_F(CompViewTest, DamagedChunksAreRefusedWithCorruptData) {
  CompImage img = three_segments(1, 9);
  // Destroy the first chunk's deflate data.
  Bytes image = img.image;
  // The first gap is 37 bytes long, so the overwriting starts just behind it. The layout stream
  // stays intact, so load succeeds and the error has to come from the read itself.
  for (uint32_t i = 40; i < 200; i++) image[i] = (uint8_t)(i * 7);
  load(image, img.layout, 1);
  Bytes out(200);
  uint32_t ds = layout.segments[1].decompressed_start;
  EXPECT_EQ(comp_read_view(&layout, ds, ds + 100, out.data()), KV_ERR_CORRUPT);
  EXPECT_EQ(vcmG.status, KV_ERR_CORRUPT);
}

// The last argument picks the first or second column as the start. Column 0 runs 0, 100, 120, 125
// without a hole and ends at 125 + 1 = 126. Column 1 jumps from 120 to 130, so the run stops at
// 120, and the later entry that starts at 120 is not joined on.
TEST(CompExcludedPrefix, RunFromZeroWithoutHoles) {
  excluded_range table[] = {{0, 0, 100}, {100, 100, 20}, {120, 130, 5}, {125, 120, 1}};
  EXPECT_EQ(comp_excluded_prefix(table, 4, 0), 126u);
  EXPECT_EQ(comp_excluded_prefix(table, 4, 1), 120u);
  excluded_range late[] = {{4, 0, 10}};
  EXPECT_EQ(comp_excluded_prefix(late, 1, 0), 0u);
  EXPECT_EQ(comp_excluded_prefix(late, 1, 1), 10u);
  EXPECT_EQ(comp_excluded_prefix(nullptr, 0, 0), 0u);
}

TEST(CompReserve, UncompressedSectionsReserveNothing) {
  comp_layout L{};
  L.entry_count = 17;
  // 17 entries need 17 + 2 = 19 for a compressed type; type 0 needs none whatever the count.
  EXPECT_EQ(upi_comp_reserve(0, &L), 0u);
  EXPECT_EQ(upi_comp_reserve(3, &L), 19u);
  EXPECT_EQ(upi_comp_sector_limit(0, &L, 4), 0x7FFFFFFFu);
}

// cramfs pointer tables: a 10000-byte file has three pointers ending at
// its physical start.
struct CramfsPointers : ::testing::Test {
  // The three chunk ends of segs[1]. The next segment's first_entry points at the fourth element,
  // so the distance between the two gives the count of 3 and puts the pointer table at 1000 - 12 =
  // 988.
  uint32_t entries[4] = {1200, 2100, 2500, 0};
  comp_segment segs[3] = {};
  comp_layout L{};
  uint8_t image[1300];
  void SetUp() override {
    segs[1].physical_start = 1000;
    segs[1].decompressed_length = 10000;
    segs[1].chunk_size = 4096;
    segs[1].first_entry = entries;
    segs[2].first_entry = entries + 3;
    L.excluded_prefix = 0;
    // A filler that no expected pointer word consists of, so bytes the callback left alone can be
    // told from bytes it wrote.
    memset(image, 0xCC, sizeof image);
  }
  uint32_t word(uint32_t at) {
    return image[at] | (image[at + 1] << 8) | (image[at + 2] << 16) | ((uint32_t)image[at + 3] << 24);
  }
};

TEST_F(CramfsPointers, TargetGapGetsTheChunkEnds) {
  // Pointers written for the target are lowered by the excluded prefix: 1200 - 100 = 1100, and
  // likewise 2000 and 2400.
  L.excluded_prefix = 100;
  EXPECT_EQ(cramfs_fix_pointers(900, 100, image, &segs[1], 0, &L), 0u);
  EXPECT_EQ(word(988), 1100u);
  EXPECT_EQ(word(992), 2000u);
  EXPECT_EQ(word(996), 2400u);
  EXPECT_EQ(image[987], 0xCC);
  EXPECT_EQ(image[1000], 0xCC);
}

TEST_F(CramfsPointers, PartialWordsAreWrittenByteByByte) {
  // The range ends at 994, two bytes into the pointer at 992. Only the low bytes of 2100 (0x0834),
  // 0x34 and 0x08, may be written; the next call starts at 994 and supplies the rest.
  cramfs_fix_pointers(900, 94, image, &segs[1], 0, &L);  // ends inside pointer 1
  EXPECT_EQ(word(988), 1200u);
  EXPECT_EQ(image[992], (uint8_t)2100);
  EXPECT_EQ(image[993], (uint8_t)(2100 >> 8));
  EXPECT_EQ(image[994], 0xCC);
  cramfs_fix_pointers(994, 50, image, &segs[1], 0, &L);
  EXPECT_EQ(word(992), 2100u);
  EXPECT_EQ(word(996), 2500u);
}

TEST_F(CramfsPointers, SourceGapIsZeroedAndOtherCasesUntouched) {
  // Bytes 990 to 993 are the upper half of pointer 0 and the lower half of pointer 1, hence zeros
  // in opposite halves of the two little-endian words.
  cramfs_fix_pointers(990, 4, image, &segs[1], 1, &L);
  EXPECT_EQ(word(988), 0x0000CCCCu);
  EXPECT_EQ(word(992), 0xCCCC0000u);
  uint8_t copy[1300];
  memcpy(copy, image, sizeof copy);
  cramfs_fix_pointers(900, 88, image, &segs[1], 0, &L);   // ends before the table
  cramfs_fix_pointers(1000, 200, image, &segs[1], 0, &L);  // inside the data
  EXPECT_EQ(memcmp(copy, image, sizeof copy), 0);
  // A stored first chunk means the segment has no pointers to rebuild, so the same range that was
  // filled before must now stay as it is.
  entries[0] |= COMP_ENTRY_STORED;
  cramfs_fix_pointers(900, 100, image, &segs[1], 0, &L);
  EXPECT_EQ(memcmp(copy, image, sizeof copy), 0);
  // With selectors 3 and 4 the callback hands its first argument back unchanged.
  EXPECT_EQ(cramfs_fix_pointers(77, 1, image, &segs[1], 3, &L), 77u);
  EXPECT_EQ(cramfs_fix_pointers(78, 1, image, &segs[1], 4, &L), 78u);
}

}  // namespace
