// Decompressed reads of a real cramfs image made by mkfs.cramfs: every
// file's blocks are one segment, the block pointers read as zero.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "codec_test_support.h"
#include "cramfs_layout.h"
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

namespace {

const uint32_t kSector = 4096;

// The ASSERT returns from this helper only; a caller carries on with the next file.
void write_file(const std::string &path, const codec_test::Bytes &b) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}

// Holds the scratch tree, the expected contents and the engine state for one test. The paths in
// contents are the ones the walker reports, with a leading slash and no root folder.
struct CramfsViewTest : ::testing::Test {
  codec_test::CompatGuard compat_guard;
  kvsim::Flash flash;
  kvsim::LowMemory ram{8u << 20};
  stream_reader reader;
  comp_layout layout;
  uint8_t window[COMP_WINDOW_SIZE];
  std::string dir;
  std::vector<std::pair<std::string, codec_test::Bytes>> contents;

  void SetUp() override {
    // Skipping here leaves dir empty, and TearDown still runs, which is why it checks dir before
    // removing anything.
    if (!comp_test::have_cramfs_tools()) GTEST_SKIP() << "mkfs.cramfs not installed (util-linux-extra)";
    char tmpl[] = "/tmp/ua_cramfs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::string root = dir + "/root";
    mkdir(root.c_str(), 0755);
    // Has to exist before the files below /bin are written.
    mkdir((root + "/bin").c_str(), 0755);
    // The contents differ from one another, so no two files share data and each gets its own
    // segment. Sizes range from 3 bytes, one short block, to 70000 bytes, which is 18 blocks.
    contents = {{"/bin/busy", codec_test::make_arm_code(70000, 11)},
                {"/readme", codec_test::make_text(10000, 12)},
                {"/noise", codec_test::make_random(9000, 13)},
                {"/tiny", codec_test::Bytes{'h', 'i', '\n'}},
                {"/bin/log", codec_test::make_text(33000, 14)}};
    for (auto &c : contents) write_file(root + c.first, c.second);
    engine_env_reset(flash, ram);
    vcmG.sector_size = kSector;
    memset(&layout, 0, sizeof(layout));
  }
  void TearDown() override {
    efd_mode = EFD_MODE_NONE;
    kvsim::current = nullptr;
    if (!dir.empty()) system(("rm -rf '" + dir + "'").c_str());
  }
};

TEST_F(CramfsViewTest, SourceViewOfAMkfsImage) {
  codec_test::Bytes image = comp_test::make_cramfs(dir + "/root");
  ASSERT_FALSE(image.empty());
  // Filled with zeros up to a whole number of 4096-byte sectors. The expected view is built from
  // the padded image, so the padding is part of the comparison.
  image.resize((image.size() + kSector - 1) / kSector * kSector, 0);
  comp_test::CramfsLayout cl;
  std::string error;
  ASSERT_TRUE(comp_test::cramfs_layout(image, &cl, &error)) << error;
  // A file lost by the walker or wrongly merged with another would show up here, before the engine
  // is involved.
  ASSERT_EQ(cl.files.size(), contents.size());

  flash.image = image;
  flash.delta = cl.layout;
  stream_reader_setup(&reader, 0, 0, 0, (uint32_t)cl.layout.size());
  stream_buffer *slot = nullptr;
  ASSERT_EQ(stream_open_reader(&reader, 0, &slot), 0u);
  // Selected without a layout so that the stream can be read, and again below once the layout is
  // filled.
  ASSERT_EQ(upi_comp_select_codec(3, nullptr, nullptr, cramfs_fix_pointers), 0u);
  ASSERT_EQ(upi_comp_read_layout(&layout, (uint32_t)image.size(), &reader, 1), 0u);
  ASSERT_EQ(upi_comp_select_codec(3, nullptr, &layout, cramfs_fix_pointers), 0u);
  // The selection must have installed the callback, or the pointer tables would come through
  // unzeroed.
  ASSERT_EQ(comp_post_process, cramfs_fix_pointers);
  layout.window = window;
  layout.source_flag = 1;
  ASSERT_EQ(chunk_cache_init(), 0u);
  ASSERT_EQ(layout.segment_count, cl.files.size());

  codec_test::Bytes view(cl.view.size());
  // One read over the whole view, gaps, padding and tail included.
  ASSERT_EQ(comp_read_view(&layout, 0, (uint32_t)view.size(), view.data()), 0u);
  EXPECT_EQ(view, cl.view);
  // Each file's contents sit at its segment's decompressed start.
  for (size_t i = 0; i < cl.files.size(); i++) {
    // Segment 0 is not one of the files, so file i is found at index i + 1.
    const comp_segment &S = layout.segments[i + 1];
    EXPECT_EQ(S.decompressed_start, cl.decompressed_starts[i]);
    bool found = false;
    for (auto &c : contents)
      if (cl.files[i].path == c.first) {
        found = true;
        ASSERT_EQ(S.decompressed_length, c.second.size());
        EXPECT_TRUE(std::equal(c.second.begin(), c.second.end(), view.begin() + S.decompressed_start)) << c.first;
      }
    // Catches a path that the walker put together wrongly, which the comparison by content alone
    // would pass over.
    EXPECT_TRUE(found) << cl.files[i].path;
  }
  // A range that crosses sectors within one block inflates the block once.
  const comp_segment &big = layout.segments[1];
  uint32_t before = kv_stats.comp_view_inflations;
  codec_test::Bytes part(3000);
  // Five reads that start at 0, 500, 1000, 1500 and 2000 and cover 1000 bytes each. The last ends
  // at 3000, so all stay in the segment's first 4096-byte block.
  for (uint32_t at = 0; at < 4096; at += 1000) {
    ASSERT_EQ(comp_read_view(&layout, big.decompressed_start + at / 2, big.decompressed_start + at / 2 + 1000,
                             part.data()), 0u);
  }
  // One inflation and not zero: the block is expected to have left the cache during the read of
  // the whole view.
  EXPECT_EQ(kv_stats.comp_view_inflations - before, 1u);
}

TEST_F(CramfsViewTest, GeneratedImagePassesFsck) {
  codec_test::Bytes image = comp_test::make_cramfs(dir + "/root");
  ASSERT_FALSE(image.empty());
  // Uses the image exactly as mkfs.cramfs wrote it, without sector padding.
  EXPECT_TRUE(comp_test::fsck_cramfs_accepts(image.data(), image.size()));
}

}  // namespace
