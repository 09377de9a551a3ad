// Physical target sectors rebuilt from the decompressed view: byte-exact
// against the test-side writer's images in any update order, each chunk
// compressed once, and a chunk that does not recompress to its length
// refused instead of written.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>

#include "codec_test_support.h"
#include "comp_image_writer.h"
#include "cramfs_layout.h"
#include "engine/codec/comp_layout.h"
#include "engine/compressed/comp_path.h"
#include "engine/compressed/comp_rebuild.h"
#include "engine/core_io.h"
#include "engine/core_state.h"
#include "engine/efd_services.h"
#include "engine/image_core.h"
#include "engine/kv_engine.h"
#include "engine/mal.h"
#include "engine/stream_reader.h"
#include "kvsim.h"
#include "engine_test_env.h"

using namespace codec_test;

namespace {

const uint32_t kSector = 2048;

uint32_t from_view(void *user, uint32_t from, uint32_t to, uint8_t *out) {
  const Bytes &view = *(const Bytes *)user;
  if (to > view.size() || from > to) return KV_ERR_CORRUPT;
  memcpy(out, view.data() + from, to - from);
  return 0;
}

// The rebuild's calls over a view held whole in memory.
comp_pass_calls view_calls(const Bytes *view) {
  comp_pass_calls calls;
  memset(&calls, 0, sizeof(calls));
  calls.pass = (void *)view;
  calls.target_view = from_view;
  return calls;
}

struct CompRebuildTest : ::testing::Test {
  codec_test::CompatGuard compat_guard;
  kvsim::Flash flash;
  kvsim::LowMemory ram{8u << 20};
  stream_reader reader;
  // The section's live target layout: the deflater takes its member header
  // from that layout's blob.
  comp_layout &layout = comp_target_layout;
  Bytes spill_area = Bytes(1u << 20);

  void SetUp() override {
    engine_env_reset(flash, ram);
    vcmG.sector_size = kSector;
    memset(&layout, 0, sizeof(layout));
  }
  void TearDown() override {
    efd_mode = EFD_MODE_NONE;
    kvsim::current = nullptr;
  }

  void load(const CompImage &img, uint32_t type) {
    flash.image = img.image;
    flash.delta = img.layout;
    stream_reader_setup(&reader, 0, 0, 0, (uint32_t)img.layout.size());
    stream_buffer *slot = nullptr;
    ASSERT_EQ(stream_open_reader(&reader, 0, &slot), 0u);
    ASSERT_EQ(upi_comp_select_codec(type, nullptr, nullptr, cramfs_fix_pointers), 0u);
    ASSERT_EQ(upi_comp_read_layout(&layout, (uint32_t)img.image.size(), &reader, 1), 0u);
    ASSERT_EQ(upi_comp_select_codec(type, nullptr, &layout, cramfs_fix_pointers), 0u);
  }

  // Every sector in the given order; returns the image put together.
  Bytes rebuild(const CompImage &img, const Bytes &view, const std::vector<uint32_t> &order, uint32_t *status,
                uint32_t *compressions) {
    comp_rebuild b{};
    b.target = &layout;
    b.new_length = (uint32_t)img.image.size();
    b.spill = spill_area.data();
    b.limit = spill_area.data() + spill_area.size();
    const comp_pass_calls calls = view_calls(&view);
    b.calls = &calls;
    comp_rebuild_start(&b);
    Bytes out(img.image.size(), 0);
    *status = 0;
    for (uint32_t s : order) {
      *status = comp_rebuild_sector(&b, s, out.data() + (size_t)s * vcmG.sector_size);
      if (*status) break;
    }
    *compressions = b.compressions;
    return out;
  }
};

CompImage mixed_image(uint32_t mode, uint32_t param) {
  std::vector<SegmentPlan> plan(4);
  plan[0].gap = 37;
  plan[0].content = make_text(40000, 1);  // chunks span several sectors
  plan[1].gap = 5;
  plan[1].content = make_arm_code(20000, 2);
  plan[1].marked = {false, true, false};
  plan[2].gap = 300;
  plan[2].content = make_random(3000, 3);  // stays stored
  plan[2].one_chunk = true;
  plan[3].gap = 2100;  // a gap longer than a sector
  plan[3].content = make_text(9000, 4);
  plan[3].one_chunk = true;
  CompImage img = write_comp_image(plan, 8192, kSector, mode, param);
  // The view goes on with the bytes after the last segment, to the end of
  // the image.
  img.view.insert(img.view.end(), img.image.begin() + img.chunk_ends.back(), img.image.end());
  return img;
}

TEST_F(CompRebuildTest, EveryOrderGivesTheImageAndCompressesEachChunkOnce) {
  const uint32_t modes[][2] = {{1, 9}, {0, 6}, {8, 0xC9}};
  for (auto &m : modes) {
    SCOPED_TRACE(m[0]);
    SetUp();
    CompImage img = mixed_image(m[0], m[1]);
    load(img, 1);
    const uint32_t n = (uint32_t)(img.image.size() / kSector);
    uint32_t compressed_chunks = 0;
    for (uint32_t i = 0; i < layout.entry_count; i++)
      compressed_chunks += (layout.chunk_table[i] & (COMP_ENTRY_STORED | COMP_ENTRY_MARKED)) == 0;
    std::vector<uint32_t> up(n), down(n), shuffled(n);
    for (uint32_t k = 0; k < n; k++) up[k] = k, down[k] = n - 1 - k, shuffled[k] = k;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(m[0] + 5));
    for (const auto *order : {&up, &down, &shuffled}) {
      uint32_t status = 0, compressions = 0;
      Bytes got = rebuild(img, img.view, *order, &status, &compressions);
      ASSERT_EQ(status, 0u);
      for (uint32_t k = 0; k < n; k++)
        ASSERT_TRUE(std::equal(got.begin() + k * kSector, got.begin() + (k + 1) * kSector,
                               img.image.begin() + k * kSector))
            << "sector " << k;
      EXPECT_EQ(compressions, compressed_chunks);
    }
  }
}

// A cut loses the spill list: the sectors not yet written are produced
// again from their chunks. After a cut before every sector of the order
// the image is still the writer's.
TEST_F(CompRebuildTest, ACutBeforeAnySectorLosesOnlyTheSpillList) {
  CompImage img = mixed_image(1, 9);
  load(img, 1);
  const uint32_t n = (uint32_t)(img.image.size() / kSector);
  std::vector<uint32_t> order(n);
  for (uint32_t k = 0; k < n; k++) order[k] = k;
  std::shuffle(order.begin(), order.end(), std::mt19937(77));
  comp_rebuild b{};
  b.target = &layout;
  b.new_length = (uint32_t)img.image.size();
  b.spill = spill_area.data();
  b.limit = spill_area.data() + spill_area.size();
  const comp_pass_calls calls = view_calls(&img.view);
  b.calls = &calls;
  for (uint32_t cut = 0; cut < n; cut++) {
    SCOPED_TRACE(cut);
    Bytes out(img.image.size(), 0);
    comp_rebuild_start(&b);
    for (uint32_t j = 0; j < n; j++) {
      if (j == cut) comp_rebuild_start(&b);  // the run starts again here
      ASSERT_EQ(comp_rebuild_sector(&b, order[j], out.data() + (size_t)order[j] * kSector), 0u);
    }
    ASSERT_TRUE(out == img.image);
  }
}

TEST_F(CompRebuildTest, AChunkThatDoesNotRecompressToItsLengthIsRefused) {
  CompImage img = mixed_image(1, 9);
  load(img, 1);
  // Random bytes in place of the first chunk's text: far longer compressed.
  Bytes view = img.view;
  const comp_segment &S = layout.segments[1];
  Bytes noise = make_random(4000, 9);
  std::copy(noise.begin(), noise.end(), view.begin() + S.decompressed_start);
  uint32_t status = 0, compressions = 0;
  std::vector<uint32_t> order(img.image.size() / kSector);
  for (uint32_t k = 0; k < order.size(); k++) order[k] = k;
  rebuild(img, view, order, &status, &compressions);
  EXPECT_EQ(status, KV_ERR_CORRUPT);
  // A different compression level gives other bytes of another length.
  SetUp();
  img = mixed_image(1, 9);
  load(img, 1);
  zc_compat_param = 1;
  rebuild(img, img.view, order, &status, &compressions);
  EXPECT_EQ(status, KV_ERR_CORRUPT);
}

// A chunk of 1.5 MiB under a work RAM that cannot hold it: it is fed to its
// compressor in parts and still gives the writer's bytes; with no room for
// any part the sector ends with 0x8000001e.
TEST_F(CompRebuildTest, AChunkOverOneMiBIsStreamedUnderTightWorkRam) {
  std::vector<SegmentPlan> plan(1);
  plan[0].gap = 64;
  plan[0].content = make_text(1536 * 1024, 51);
  plan[0].one_chunk = true;
  CompImage img = write_comp_image(plan, 8192, kSector, 1, 9);
  img.view.insert(img.view.end(), img.image.begin() + img.chunk_ends.back(), img.image.end());
  load(img, 1);
  const uint32_t physical = img.chunk_ends.back() - 64;
  const uint32_t m = (uint32_t)plan[0].content.size();
  std::vector<uint32_t> order(img.image.size() / kSector);
  for (uint32_t k = 0; k < order.size(); k++) order[k] = (uint32_t)order.size() - 1 - k;
  // Leave room for the chunk's physical bytes twice, the compressor's own
  // state and a part well below the chunk's length.
  const uint32_t keep = 2 * physical + (512u << 10);
  ASSERT_LT(keep, m);
  ASSERT_GT(mal_free_bytes(), keep);
  ASSERT_NE(mal_allocate(mal_free_bytes() - keep), nullptr);
  comp_rebuild b{};
  b.target = &layout;
  b.new_length = (uint32_t)img.image.size();
  b.spill = spill_area.data();
  b.limit = spill_area.data() + spill_area.size();
  const comp_pass_calls calls = view_calls(&img.view);
  b.calls = &calls;
  comp_rebuild_start(&b);
  Bytes out(img.image.size());
  for (uint32_t s : order) ASSERT_EQ(comp_rebuild_sector(&b, s, out.data() + (size_t)s * kSector), 0u) << s;
  EXPECT_EQ(b.streamed, 1u);
  EXPECT_EQ(b.compressions, 1u);
  EXPECT_TRUE(out == img.image);

  // No room left for a part.
  SetUp();
  load(img, 1);
  ASSERT_NE(mal_allocate(mal_free_bytes() - (2 * physical + 48 + 300 * 1024)), nullptr);
  comp_rebuild_start(&b);
  uint32_t status = 0;
  for (uint32_t s : order)
    if ((status = comp_rebuild_sector(&b, s, out.data() + (size_t)s * kSector)) != 0) break;
  EXPECT_EQ(status, KV_ERR_NO_RAM);
}

TEST_F(CompRebuildTest, DamagedViewsAndSectorsPastTheImageGiveAStatus) {
  CompImage img = mixed_image(1, 9);
  load(img, 1);
  Bytes shorter(img.view.begin(), img.view.begin() + 1000);
  uint32_t status = 0, compressions = 0;
  rebuild(img, shorter, {3}, &status, &compressions);
  EXPECT_EQ(status, KV_ERR_CORRUPT);
  SetUp();
  load(img, 1);
  rebuild(img, img.view, {(uint32_t)(img.image.size() / kSector)}, &status, &compressions);
  EXPECT_EQ(status, KV_ERR_CORRUPT);
}

}  // namespace

namespace {

// A cramfs image made by mkfs.cramfs, rebuilt from its decompressed view
// (block pointers read as zero) in descending sector order: the callback
// writes the pointers from the chunk ends, and every block recompresses to
// the bytes mkfs.cramfs wrote.
TEST_F(CompRebuildTest, AMkfsCramfsImageIsRebuiltBitExactly) {
  if (!comp_test::have_cramfs_tools()) GTEST_SKIP() << "mkfs.cramfs not installed (util-linux-extra)";
  char tmpl[] = "/tmp/ua_cramfs_rebuild_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, root = dir + "/root";
  mkdir(root.c_str(), 0755);
  const std::pair<const char *, Bytes> files[] = {{"/busy", make_arm_code(60000, 41)},
                                                  {"/notes", make_text(20000, 42)},
                                                  {"/noise", make_random(5000, 43)}};
  for (auto &f : files) {
    FILE *out = fopen((root + f.first).c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fwrite(f.second.data(), 1, f.second.size(), out);
    fclose(out);
  }
  Bytes image = comp_test::make_cramfs(root);
  system(("rm -rf '" + dir + "'").c_str());
  ASSERT_FALSE(image.empty());
  vcmG.sector_size = 4096;
  image.resize((image.size() + 4095) / 4096 * 4096, 0);
  comp_test::CramfsLayout cl;
  std::string error;
  ASSERT_TRUE(comp_test::cramfs_layout(image, &cl, &error)) << error;
  CompImage img;
  img.image = image;
  img.layout = cl.layout;
  load(img, 3);
  std::vector<uint32_t> order;
  for (uint32_t k = (uint32_t)(image.size() / 4096); k > 0; k--) order.push_back(k - 1);
  uint32_t status = 0, compressions = 0;
  Bytes got = rebuild(img, cl.view, order, &status, &compressions);
  ASSERT_EQ(status, 0u);
  ASSERT_EQ(got.size(), image.size());
  size_t differ = 0;
  for (size_t i = 0; i < got.size(); i++)
    if (got[i] != image[i] && differ++ < 8) ADD_FAILURE() << "byte " << i << " " << (int)got[i] << " " << (int)image[i];
  EXPECT_EQ(differ, 0u);
}

}  // namespace
