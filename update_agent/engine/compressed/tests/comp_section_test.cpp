// Compressed sections through KV_Install: the set-up reads and checks both
// layouts and checkpoint tables from stream 0, verify-source runs on the
// physical image, and every malformed layout is refused before the first
// write of the run.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "codec_test_support.h"
#include "comp_image_writer.h"
#include "cramfs_layout.h"
#include "engine/compressed/comp_path.h"
#include "engine/core_state.h"
#include "engine/engine_lib.h"
#include "engine/image_core.h"
#include "engine/kv_engine.h"
#include "image_harness.h"
#include "kvgen.h"

using codec_test::Bytes;

namespace {

const uint32_t kSector = 4096;
const uint32_t kBlock = 1024;

uint32_t le32(const Bytes &b, size_t at) {
  return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}
void set32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}
void put16(Bytes &b, uint32_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}
void put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}

// An empty checkpoint table: an area of `area` bytes and the end record.
Bytes empty_checkpoints(uint32_t area = 0) {
  Bytes b;
  put32(b, area);
  put16(b, 0xFFFF);
  return b;
}

// Puts `prefix` at the start of stream 0 of a one-section delta and marks
// the section with compression type `type`.
void make_compressed(Bytes &delta, const kvgen::DeltaOptions &options, uint32_t type, const Bytes &prefix) {
  const uint32_t internal = le32(delta, 4 * DH_NUM_INTERNAL), excluded = le32(delta, 4 * DH_EXCLUDED);
  const size_t body = KV_SECTION_HEADER_BYTES + 2 * internal + 12 * excluded;
  set32(delta, body + 1, le32(delta, body + 1) + (uint32_t)prefix.size());
  delta.insert(delta.begin() + body + 1 + 4 * KV_STREAM_COUNT, prefix.begin(), prefix.end());
  const uint32_t size = le32(delta, 4 * DH_SIZE) + (uint32_t)prefix.size();
  kvgen::patch_header_word(delta, options, -1, DH_SIZE, size);
  kvgen::patch_header_word(delta, options, -1, DH_FLAGS, le32(delta, 4 * DH_FLAGS) | type);
}

struct CompSectionTest : ::testing::Test {
  codec_test::CompImage old_image, new_image;
  kvgen::DeltaOptions options;
  kvgen::Delta delta;

  void SetUp() override { make(1, 9); }

  // Old and new images compressed under (mode, parameter), and the
  // physical delta between them.
  void make(uint32_t mode, uint32_t param) {
    std::vector<codec_test::SegmentPlan> plan(2);
    plan[0].gap = 300;
    plan[0].content = codec_test::make_text(30000, 21);
    plan[1].gap = 40;
    plan[1].content = codec_test::make_arm_code(12000, 22);
    old_image = codec_test::write_comp_image(plan, kSector, kSector, mode, param);
    plan[0].content[5000] ^= 0x5A;
    plan[1].content[100] ^= 0x11;
    new_image = codec_test::write_comp_image(plan, kSector, kSector, mode, param);
    ASSERT_EQ(old_image.image.size(), new_image.image.size());
    // The physical delta of the two images; the section carries the
    // layouts in front of its literals.
    kvgen::SectionScript script;
    script.old_length = (uint32_t)old_image.image.size();
    Bytes rest(new_image.image.begin(), new_image.image.end());
    script.ops.push_back(kvgen::Op::literal(rest));
    options.sector_size = kSector;
    options.block_size = kBlock;
    delta = kvgen::write_delta(old_image.image, {script}, options);
  }

  Bytes layouts(const Bytes &target, const Bytes &source, const Bytes &target_checkpoints = empty_checkpoints(),
                const Bytes &source_checkpoints = empty_checkpoints()) {
    Bytes b(target);
    b.insert(b.end(), source.begin(), source.end());
    b.insert(b.end(), target_checkpoints.begin(), target_checkpoints.end());
    b.insert(b.end(), source_checkpoints.begin(), source_checkpoints.end());
    return b;
  }

  // One run of `operation` over the old image; expects nothing written.
  uint32_t run(uint32_t operation, uint32_t type, const Bytes &prefix, const Bytes &device) {
    Bytes d = delta.bytes;
    make_compressed(d, options, type, prefix);
    ImageHarness h(kBlock, device, (delta.num_buffers + 1) * (kSector / kBlock));
    h.flash.delta = d;
    Bytes backup = h.flash.backup;
    uint32_t status = h.run(operation);
    EXPECT_EQ(h.flash.image, device) << "the image was written";
    EXPECT_EQ(h.flash.backup, backup) << "a back buffer was written";
    return status;
  }
};

TEST_F(CompSectionTest, VerifySourceAcceptsTheOldImageAndRefusesAnother) {
  Bytes prefix = layouts(new_image.layout, old_image.layout);
  EXPECT_EQ(run(KV_OP_VERIFY_SOURCE, 1, prefix, old_image.image), 0u);
  EXPECT_EQ(run(KV_OP_VERIFY_SOURCE, 3, prefix, old_image.image), 0u);
  EXPECT_EQ(run(KV_OP_VERIFY_SOURCE, 14, prefix, old_image.image), 0u);
  // The delta is made on the physical bytes and carries no decompressed
  // sector sizes: an image that fails the whole-source check goes to the
  // scout, which cannot read such tables. Refused, nothing written.
  EXPECT_NE(run(KV_OP_VERIFY_SOURCE, 1, prefix, new_image.image), 0u);
}

TEST_F(CompSectionTest, VerifySourceOfRawAndGzipMemberImages) {
  // Raw deflate under a zImage section, gzip members under a pkzip one.
  const uint32_t cases[][3] = {{0, 6, 6}, {8, 0xC9, 11}, {7, 9, 4}};
  for (auto &c : cases) {
    SCOPED_TRACE(c[0]);
    make(c[0], c[1]);
    Bytes prefix = layouts(new_image.layout, old_image.layout);
    EXPECT_EQ(run(KV_OP_VERIFY_SOURCE, c[2], prefix, old_image.image), 0u);
    EXPECT_NE(run(KV_OP_VERIFY_SOURCE, c[2], prefix, new_image.image), 0u);
  }
}

TEST_F(CompSectionTest, RefusedTypesWriteNothing) {
  Bytes prefix = layouts(new_image.layout, old_image.layout);
  for (uint32_t type : {2u, 5u, 7u, 8u, 9u, 10u, 12u, 13u, 15u}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(run(KV_OP_UPDATE, type, prefix, old_image.image), KV_ERR_COMPRESSION);
    EXPECT_EQ(run(KV_OP_VERIFY_SOURCE, type, prefix, old_image.image), KV_ERR_COMPRESSION);
  }
}

TEST_F(CompSectionTest, MalformedLayoutsAreRefusedBeforeTheFirstWrite) {
  const Bytes &good = new_image.layout;
  const size_t chunks = 6 + 14 * 2;  // first chunk length, after both segment headers
  struct Case {
    const char *name;
    std::function<Bytes()> prefix;
    uint32_t status;
  };
  const Case cases[] = {
      {"chunk size 0",
       [&] {
         Bytes t = good;
         set32(t, 2, 0);
         return layouts(t, old_image.layout);
       },
       KV_ERR_CORRUPT},
      {"codec kind without a handler",
       [&] {
         Bytes s = old_image.layout;
         s[6] = 5;
         return layouts(good, s);
       },
       KV_ERR_CORRUPT},
      {"chunk past its segment",
       [&] {
         Bytes t = good;
         t[chunks] = 0xFE;
         t[chunks + 1] = 0xFF;
         return layouts(t, old_image.layout);
       },
       KV_ERR_CORRUPT},
      {"layout cut short",
       [&] { return Bytes(good.begin(), good.begin() + 20); },
       KV_ERR_CORRUPT},
      {"checkpoint for a sector past the count",
       [&] {
         Bytes c;
         put32(c, 64);
         put16(c, 999);
         put16(c, 2);
         put16(c, 0);
         put16(c, 0xFFFF);
         return layouts(good, old_image.layout, c);
       },
       KV_ERR_CORRUPT},
      {"checkpoint area too small",
       [&] {
         Bytes c;
         put32(c, 4);
         put16(c, 2);
         put16(c, 8);
         for (int i = 0; i < 8; i++) c.push_back(0);
         put16(c, 0xFFFF);
         return layouts(good, old_image.layout, empty_checkpoints(), c);
       },
       KV_ERR_NO_RAM},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t got = run(KV_OP_UPDATE, 1, c.prefix(), old_image.image);
    // A cut stream reads as corrupt or as past its end, never as success.
    if (std::string(c.name) == "layout cut short")
      EXPECT_NE(got, 0u);
    else
      EXPECT_EQ(got, c.status) << std::hex << got;
  }
}

// A cramfs image made by mkfs.cramfs, and the same file system with a few
// files changed: verify-source through KV_Install accepts the old image
// and refuses the new one.
TEST(CompSectionCramfs, VerifySourceOfAMkfsImage) {
  if (!comp_test::have_cramfs_tools()) GTEST_SKIP() << "mkfs.cramfs not installed (util-linux-extra)";
  Bytes changed = codec_test::make_text(12000, 32);
  changed[7000] ^= 0x20;
  Bytes old_image, new_image;
  ASSERT_TRUE(comp_test::make_cramfs_pair(
      {{"busy", codec_test::make_arm_code(50000, 31)}, {"notes", codec_test::make_text(12000, 32)}},
      {{"notes", changed}, {"extra", codec_test::make_text(3000, 33)}}, &old_image, &new_image));
  size_t size = std::max(old_image.size(), new_image.size());
  size = (size + kSector - 1) / kSector * kSector;
  old_image.resize(size, 0);
  new_image.resize(size, 0);
  comp_test::CramfsLayout old_layout, new_layout;
  std::string error;
  ASSERT_TRUE(comp_test::cramfs_layout(old_image, &old_layout, &error)) << error;
  ASSERT_TRUE(comp_test::cramfs_layout(new_image, &new_layout, &error)) << error;

  kvgen::DeltaOptions options;
  options.sector_size = kSector;
  options.block_size = kBlock;
  kvgen::SectionScript script;
  script.old_length = (uint32_t)old_image.size();
  script.ops.push_back(kvgen::Op::literal(new_image));
  kvgen::Delta delta = kvgen::write_delta(old_image, {script}, options);
  Bytes prefix = new_layout.layout;
  prefix.insert(prefix.end(), old_layout.layout.begin(), old_layout.layout.end());
  for (int i = 0; i < 2; i++) {
    Bytes c = empty_checkpoints();
    prefix.insert(prefix.end(), c.begin(), c.end());
  }
  make_compressed(delta.bytes, options, 3, prefix);
  for (const Bytes *device : {&old_image, &new_image}) {
    ImageHarness h(kBlock, *device, (delta.num_buffers + 1) * (kSector / kBlock));
    h.flash.delta = delta.bytes;
    // A delta on the physical bytes (no decompressed sector sizes): the new
    // image goes to the scout, which refuses its tables.
    const uint32_t status = h.run(KV_OP_VERIFY_SOURCE);
    if (device == &old_image)
      EXPECT_EQ(status, 0u);
    else
      EXPECT_NE(status, 0u);
    EXPECT_EQ(h.flash.image, *device);
  }
}

}  // namespace
