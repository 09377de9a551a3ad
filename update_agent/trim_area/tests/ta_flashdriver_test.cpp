// Flash driver: geometry, the shape of its partition calls, unaligned access
// against a plain model of the "ta" bytes, erase and its parameter checks.
#include <gtest/gtest.h>
#include <string.h>

#include <random>

#include "support/fake_agent.h"
#include "trim_area/ta_flashdriver.h"

namespace {

const uint32_t kTaStart = 0x801;

// Starts each test on a fresh 0x1000-sector "ta", which is 0x1000 * 512 / 0x20000 = 16 erase
// blocks. The call list is emptied after the driver's init, so the tests count only the partition
// calls of their own operation.
class FlashDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset(0x1000);
    ta_fd_init();
    fake::disk().calls.clear();
  }
  // Looks at the fake disk directly, past the driver, so a test can prepare or check flash content
  // without adding to the recorded calls.
  uint8_t *ta_bytes() { return fake::disk().sectors.data() + (size_t)kTaStart * 512; }
};

}  // namespace

TEST(TaFlashDriverGeometry, BlockCountFromPartitionSize) {
  // Sizes round down to whole 0x20000-byte blocks (256 sectors), and only counts from 1 to 255
  // pass: 0x1FF sectors still give 1 block, 0xFF give 0 and 256 * 256 give 256, both refused.
  struct {
    uint32_t sectors;
    int ok;
    uint32_t blocks;
  } cases[] = {{0x1000, 1, 16}, {0x100, 1, 1}, {0xFF, 0, 0}, {0x1FF, 1, 1}, {255 * 256, 1, 255}, {256 * 256, 0, 0}};
  for (auto &c : cases) {
    fake::reset(c.sectors);
    ta_fd_init();
    // A nonzero start value shows that the driver itself stores the 0 expected in base.
    uint32_t base = 9, size = 0, count = 0;
    EXPECT_EQ(c.ok, ta_fd_geometry(&base, &size, &count)) << c.sectors;
    if (c.ok) {
      EXPECT_EQ(0u, base);
      EXPECT_EQ(0x20000u, size);
      EXPECT_EQ(c.blocks, count);
    } else {
      char expect[64];
      snprintf(expect, sizeof expect, "ta_nbrofblks[0x%08x] is uncorrect\n", c.sectors * 512 >> 17);
      EXPECT_TRUE(fake::logged(expect)) << c.sectors;
    }
  }
}

TEST(TaFlashDriverInit, WithoutTaEveryOperationFails) {
  fake::reset();
  fake::disk().table.clear();
  ta_fd_init();
  uint8_t buf[16] = {0};
  uint32_t a, b, c;
  EXPECT_EQ(0, ta_fd_geometry(&a, &b, &c));
  EXPECT_EQ(0, ta_fd_read(0, buf, 16));
  EXPECT_EQ(0, ta_fd_write(0, buf, 16));
  EXPECT_EQ(0, ta_fd_erase(0));
  EXPECT_EQ(0, ta_fd_is_bad(0));
  // Each of the five calls above must log the error once. The log is what tells failure apart for
  // ta_fd_is_bad, which also answers 0 for a good block.
  int failures = 0;
  for (auto &l : fake::log_lines()) failures += l.text == "Failed to initialize\n" && l.tag == "ERROR";
  EXPECT_EQ(5, failures);
  EXPECT_TRUE(fake::disk().calls.empty());
}

TEST_F(FlashDriverTest, AlignedReadIsOneDirectPartitionRead) {
  uint8_t buf[12];
  // Offset 0x20000 is sector 0x100 of "ta". With an aligned start the length is passed on as it
  // is, 12 bytes, not rounded up to a sector.
  ASSERT_EQ(1, ta_fd_read(0x20000, buf, 12));
  ASSERT_EQ(1u, fake::disk().calls.size());
  EXPECT_EQ('r', fake::disk().calls[0].op);
  EXPECT_EQ(kTaStart + 0x100, fake::disk().calls[0].start_block);
  EXPECT_EQ(12u, fake::disk().calls[0].bytes);
}

TEST_F(FlashDriverTest, UnalignedReadGoesThroughOneBlock) {
  for (int i = 0; i < 512; i++) ta_bytes()[0x20000 + i] = (uint8_t)i;
  uint8_t buf[100];
  // 0x20010 lies 16 bytes into its sector and the 100 bytes end inside it, so one 512-byte read
  // serves the request and buf starts with the pattern's byte 16.
  ASSERT_EQ(1, ta_fd_read(0x20010, buf, 100));
  ASSERT_EQ(1u, fake::disk().calls.size());
  EXPECT_EQ(kTaStart + 0x100, fake::disk().calls[0].start_block);
  EXPECT_EQ(512u, fake::disk().calls[0].bytes);
  for (int i = 0; i < 100; i++) EXPECT_EQ((uint8_t)(16 + i), buf[i]);
}

TEST_F(FlashDriverTest, UnalignedReadAcrossBlocks) {
  uint8_t buf[600];
  // 0x1F0 is 496, so the first sector supplies only 16 bytes through a full read; the other 584
  // start on a sector boundary and come in one direct read, although they pass 512 bytes.
  ASSERT_EQ(1, ta_fd_read(0x1F0, buf, 600));
  ASSERT_EQ(2u, fake::disk().calls.size());
  EXPECT_EQ(kTaStart, fake::disk().calls[0].start_block);
  EXPECT_EQ(512u, fake::disk().calls[0].bytes);
  EXPECT_EQ(kTaStart + 1, fake::disk().calls[1].start_block);
  EXPECT_EQ(600u - 16u, fake::disk().calls[1].bytes);
}

TEST_F(FlashDriverTest, RandomAccessMatchesAPlainModel) {
  const uint32_t size = 16 * 0x20000;
  std::vector<uint8_t> model(ta_bytes(), ta_bytes() + size);
  std::mt19937 rng(7);
  for (int i = 0; i < 300; i++) {
    // Lengths up to 1500 mix requests inside one sector with ones over several. The fixed seed
    // repeats the same sequence on every run, so a failing offset can be reproduced.
    uint32_t len = rng() % 1500 + 1;
    uint32_t at = rng() % (size - len);
    if (i % 3 == 0) {
      std::vector<uint8_t> data(len);
      for (auto &b : data) b = (uint8_t)rng();
      ASSERT_EQ(1, ta_fd_write(at, data.data(), len));
      memcpy(model.data() + at, data.data(), len);
    } else {
      std::vector<uint8_t> got(len);
      ASSERT_EQ(1, ta_fd_read(at, got.data(), len));
      ASSERT_EQ(0, memcmp(got.data(), model.data() + at, len)) << at << " " << len;
    }
  }
  // Comparing everything at the end also catches a write that damaged neighbouring bytes which no
  // later read happened to cover.
  EXPECT_EQ(0, memcmp(model.data(), ta_bytes(), size));
  // Nothing outside "ta" was touched.
  for (uint32_t i = 0; i < 512; i++) EXPECT_EQ(0xFF, ta_bytes()[size + i]);
}

TEST_F(FlashDriverTest, RangeChecks) {
  const uint32_t end = 16 * 0x20000;
  uint8_t buf[4] = {1, 2, 3, 4};
  // A range may end exactly at the partition's end; one byte further, or a start at the end
  // itself, is refused.
  EXPECT_EQ(1, ta_fd_read(end - 4, buf, 4));
  EXPECT_EQ(0, ta_fd_read(end - 3, buf, 4));
  EXPECT_EQ(0, ta_fd_write(end, buf, 1));
  EXPECT_EQ(0, ta_fd_read(0xFFFFFFFFu, buf, 4));  // the end would wrap 32 bits
  EXPECT_TRUE(fake::logged("Parameter error\n"));
}

TEST_F(FlashDriverTest, EraseFillsTheWholeBlock) {
  memset(ta_bytes() + 0x20000, 0x11, 0x20000);
  ASSERT_EQ(1, ta_fd_erase(0x20000));
  // The erase is a single write of 0xFF over all 256 sectors, not one call per sector.
  ASSERT_EQ(1u, fake::disk().calls.size());
  EXPECT_EQ('w', fake::disk().calls[0].op);
  EXPECT_EQ(kTaStart + 0x100, fake::disk().calls[0].start_block);
  EXPECT_EQ(0x20000u, fake::disk().calls[0].bytes);
  for (uint32_t i = 0; i < 0x20000; i++) ASSERT_EQ(0xFF, ta_bytes()[0x20000 + i]);
  // Erase takes only offsets that are multiples of 0x20000 and lie inside "ta"; 16 * 0x20000 is
  // the first one behind it.
  EXPECT_EQ(0, ta_fd_erase(0x20001));
  EXPECT_TRUE(fake::logged("Parameter error, block = 0x00020001\n"));
  EXPECT_EQ(0, ta_fd_erase(16 * 0x20000));
  EXPECT_EQ(0, ta_fd_is_bad(0x20001));
  EXPECT_EQ(0, ta_fd_is_bad(0x40000));
  fake::disk().fail_writes = 1;
  EXPECT_EQ(0, ta_fd_erase(0));
}

TEST_F(FlashDriverTest, FailuresAreReported) {
  uint8_t buf[8];
  fake::disk().fail_reads = 1;
  // Offset 0x10 is inside a sector, so both this read and the write below take the path through a
  // whole sector.
  EXPECT_EQ(0, ta_fd_read(0x10, buf, 8));
  EXPECT_TRUE(fake::logged("Failed to read block!\n"));
  fake::disk().fail_writes = 1;
  EXPECT_EQ(0, ta_fd_write(0x10, buf, 8));
  EXPECT_TRUE(fake::logged("Failed to write block!\n"));
}

TEST_F(FlashDriverTest, AllocAndFree) {
  EXPECT_EQ(nullptr, ta_fd_alloc(0));
  void *p = ta_fd_alloc(40);
  ASSERT_NE(nullptr, p);
  // The driver's buffers start on a 32-byte boundary, even when the size, here 40, is no multiple
  // of 32.
  EXPECT_EQ(0u, (uintptr_t)p % 32);
  ta_fd_free(p);
  ta_fd_free(nullptr);
  EXPECT_EQ((void *)ta_fd_write, (void *)ta_flashdriver.write);
  EXPECT_EQ((void *)ta_fd_alloc, (void *)ta_flashdriver.alloc);
}
