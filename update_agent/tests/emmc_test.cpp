// The eMMC stack on the simulated SD controller and card: identification,
// partition transfers checked against the image file, the command traces of
// reads and writes, injected faults, power cuts and the partition bounds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent/heap.h"
#include "board/board_io.h"
#include "board/flash.h"
#include "board/flash_device.h"
#include "board/power.h"
#include "board/sdcc.h"
#include "board/sdcc_regs.h"
#include "board/sim/sim_emmc.h"
#include "tests/support/sim_test_support.h"

namespace {

using ua_test::run_boot;

// The fields are name, first block and block count. p_a ends at 0x10000 + 0x3000 = 0x13000, the
// first block of p_b, so a transfer that overruns p_a reaches data the tests can check.
const flash_ptn ptn_a = {"p_a", 0x10000, 0x3000};  // 6 MiB
const flash_ptn ptn_b = {"p_b", 0x13000, 0x800};   // right behind it

// The seed goes in before the multiply: patterns of different seeds differ
// in (almost) every byte.
uint8_t pattern_byte(uint64_t offset, uint32_t seed) {
  // Adding 1 keeps offset 0 and seed 0 from giving a zero factor. Multiplication binds tighter
  // than ^, so both products are formed first and mixed after that; bits 29 to 36 of the last
  // product are the result.
  uint64_t x = (offset + 1) * 0x9E3779B97F4A7C15ull ^ (seed + 1) * 0xD6E8FEB86659FD93ull;
  x *= 0x9E3779B97F4A7C15ull;
  return (uint8_t)(x >> 29);
}

// Byte i belongs to position base + i. With the byte offset on the card as base, a buffer read
// from the middle of the area can be checked through pattern_byte alone.
std::vector<uint8_t> pattern(size_t size, uint64_t base, uint32_t seed) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = pattern_byte(base + i, seed);
  return out;
}

// Gives each test a freshly prepared image file and a configuration that boot() passes to the
// simulator. The file outlives a boot, so a test can write it before, let the board change it and
// read it afterwards, or boot several times on the same card contents.
class EmmcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image = ua_test::temp_path("emmc.img");
    sim_config_defaults(&config);
    // Points into image, so that string must not change while config is in use.
    config.emmc_image = image.c_str();
    config.emmc.capacity_blocks = 0x20000;  // 64 MiB
    ASSERT_TRUE(sim_emmc_prepare_image(image.c_str(), config.emmc.capacity_blocks));
  }
  void TearDown() override { unlink(image.c_str()); }

  // Works on the file directly, past the simulated card, so these bytes leave no commands and no
  // entries in the write log.
  void write_image(uint64_t offset, const std::vector<uint8_t> &data) {
    int fd = open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), (off_t)offset), (ssize_t)data.size());
    close(fd);
  }
  std::vector<uint8_t> read_image(uint64_t offset, size_t size) {
    std::vector<uint8_t> data(size);
    int fd = open(image.c_str(), O_RDONLY);
    // EXPECT rather than ASSERT, because gtest's fatal checks need a function that returns void.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread(fd, data.data(), size, (off_t)offset), (ssize_t)size);
    close(fd);
    return data;
  }
  // Expects pattern 21 in the image from byte 512 on. Boot area 0 begins with the 16 bytes at card
  // offset 0xFFFF0. A rewrite with equal data must send no erase and no write.
  sim_result boot_run_areas() {
    return boot([] {
      ASSERT_EQ(FD_Init_WithMid(0), 0);
      uint8_t *area = (uint8_t *)heap_alloc(0x100000);
      ASSERT_EQ(FD_ReadBootArea(0, 0, area), 0);
      uint64_t at = 0xFFFF0;
      for (int i = 0; i < 16; ++i) ASSERT_EQ(area[i], pattern_byte(at + i, 21)) << i;
      // Writing the same bytes back changes nothing on the card.
      sim_emmc_clear_commands();
      ASSERT_EQ(FD_WriteBootArea(0, 0, area), 0);
      for (const auto &c : sim_emmc_commands()) EXPECT_NE(c.index, 38u) << "no erase of an unchanged image";
      EXPECT_EQ(sim_emmc_write_log().size(), 0u);
      // New bytes: one erase of the image and one whole write.
      for (int i = 0; i < 16; ++i) area[i] = (uint8_t)(0xC0 + i);
      ASSERT_EQ(FD_WriteBootArea(0, 0, area), 0);
      // The log takes erases as well as writes. Both entries span 2048 blocks, the whole 1 MiB
      // image, although just 16 bytes changed.
      ASSERT_EQ(sim_emmc_write_log().size(), 2u);
      EXPECT_EQ(sim_emmc_write_log()[0].first, 1u);
      EXPECT_EQ(sim_emmc_write_log()[0].count, 2048u) << "erase";
      EXPECT_EQ(sim_emmc_write_log()[1].count, 2048u) << "write";
      uint8_t others[16];
      ASSERT_EQ(FD_ReadBootAreas(0, others), 0);
      EXPECT_EQ(others[15], 0xCF);
      EXPECT_EQ(FD_ReadBootArea(0, 1, area), FD_ERR_NOT_OPEN) << "no such area";
      EXPECT_EQ(FD_WriteBootArea(0, 0, nullptr), FD_ERR_NOT_OPEN);
    });
  }
  sim_result boot(const std::function<void()> &body) {
    sim_result result = run_boot(body, config);
    return result;
  }
  void expect_returned(const sim_result &result) { EXPECT_EQ(result.outcome, SIM_RETURNED) << result.reason; }

  std::string image;
  sim_config config;
};

// Opens the card and adds the two test partitions.
void bring_up() {
  // The partition table is filled after the card is open. If opening fails, the ASSERT leaves this
  // helper but not the calling test body, and the partitions are missing there.
  power_init();
  ASSERT_EQ(flash_init_emmc(), 0);
  flash_add_ptn(&ptn_a);
  flash_add_ptn(&ptn_b);
}

std::vector<uint32_t> command_indexes() {
  std::vector<uint32_t> out;
  for (const auto &c : sim_emmc_commands()) out.push_back(c.index);
  return out;
}

TEST_F(EmmcTest, IdentifiesASectorModeCard) {
  expect_returned(boot([] {
    sdcc_card *card = (sdcc_card *)heap_alloc(sizeof(sdcc_card));
    ASSERT_EQ(sdcc_open(card, 0, 0, 3), 0);
    EXPECT_EQ(card->ident_step, 18u);
    EXPECT_EQ(card->sector_addressing, 1u);
    EXPECT_EQ(card->capacity_blocks, 0x20000u);
    EXPECT_EQ(card->bus_width, 8u);
    EXPECT_EQ(card->clock_khz, 52000u);
    EXPECT_EQ(card->card_kind, (uint32_t)SDCC_CARD_KIND_EMMC);
    // The address sits in the upper 16 bits, as the card commands take it: address 1 becomes
    // 0x10000, the argument checked for CMD3 below.
    EXPECT_EQ(card->rca, SDCC_EMMC_RCA << 16);
    EXPECT_STREQ(card->cid.product_name, "ZSIM01");
    EXPECT_EQ(card->cid.manufacturer_id, 0x15u);
    EXPECT_EQ(card->csd.spec_version, 4u);
    EXPECT_EQ(card->erase_group_blocks, 0u) << "no erase group without the high-capacity definition";
    EXPECT_EQ(sim_emmc_state(), 4u);
    EXPECT_EQ(sim_emmc_ext_csd()[183], 2);  // 8-bit bus
    EXPECT_EQ(sim_emmc_ext_csd()[185], 1);  // high-speed timing
    // CMD0, CMD1 polls, CMD2, CMD3 with the assigned address, CMD9, CMD7, CMD16,
    // the bus-width switch, CMD13, the timing switch, CMD8, CMD13.
    std::vector<uint32_t> seq = command_indexes();
    ASSERT_GE(seq.size(), 12u);
    EXPECT_EQ(seq[0], 0u);
    EXPECT_EQ(seq[1], 1u);
    const auto &commands = sim_emmc_commands();
    for (const auto &c : commands) {
      if (c.index == 3) {
        EXPECT_EQ(c.argument, 0x10000u);
      }
      if (c.index == 6) {
        // The argument of CMD6 holds access mode, EXT_CSD index and value, a byte each: 0x03B70200
        // writes 2 to byte 0xB7 = 183, 0x03B90100 writes 1 to byte 0xB9 = 185. These are the two
        // bytes checked above.
        EXPECT_TRUE(c.argument == 0x03B70200u || c.argument == 0x03B90100u) << std::hex << c.argument;
      }
    }
    // The number of CMD1 polls depends on how long the card stays busy, so the fixed part is
    // compared from the end.
    std::vector<uint32_t> tail(seq.end() - 10, seq.end());
    EXPECT_EQ(tail, (std::vector<uint32_t>{2, 3, 9, 7, 16, 6, 13, 6, 8, 13}));
  }));
}

TEST_F(EmmcTest, IdentifiesAByteModeCard) {
  config.emmc.byte_addressing = true;
  config.emmc.capacity_blocks = 0x40000;  // 128 MiB
  // The capacity changed after SetUp, so the image has to be prepared again before data goes into
  // it.
  ASSERT_TRUE(sim_emmc_prepare_image(image.c_str(), 0x40000));
  write_image(0x5000 * 512, pattern(1024, 7, 3));
  expect_returned(boot([] {
    sdcc_card *card = (sdcc_card *)heap_alloc(sizeof(sdcc_card));
    ASSERT_EQ(sdcc_open(card, 0, 0, 3), 0);
    EXPECT_EQ(card->sector_addressing, 0u);
    EXPECT_EQ(card->capacity_blocks, 0x40000u);
    EXPECT_EQ(card->erase_group_blocks, 512u);
    std::vector<uint8_t> got(1024);
    sim_emmc_clear_commands();
    ASSERT_EQ(sdcc_read_blocks(card, 0x5000, got.data(), 2), 0);
    EXPECT_EQ(got, pattern(1024, 7, 3));
    // Byte addresses on the bus.
    ASSERT_EQ(sim_emmc_commands().size(), 2u);
    // Entry 0 is the block count and entry 1 the read. In byte mode block 0x5000 goes out as
    // 0x5000 * 512 = 0xA00000; a sector-mode card would get 0x5000.
    EXPECT_EQ(sim_emmc_commands()[1].argument, 0x5000u * 512u);
  }));
}

// Sleep-counter values at power-on just below the wrap at 2^32: the
// identification (CMD1 ready loop, command polls, state waits) and the
// transfers after it run across the wrap and must not time out there. With
// a card that stays busy for 400 CMD1 replies, 0xFFFFE1BA wraps inside the
// CMD1 ready loop.
const uint32_t wrap_start_ticks[] = {0xFFFFFFFFu, 0xFFFFFFF0u, 0xFFFFF800u, 0xFFFFE1BAu, 0xFFFFE000u, 0xFFFFC000u};

// Boots once per start value and repeats the transfers around the wrap. A timeout that compared
// absolute tick values instead of differences could give up at once, or wait far too long, when
// the counter passes from 0xFFFFFFFF to 0.
TEST_F(EmmcTest, OpensAndTransfersAcrossTheCounterWrap) {
  const std::vector<uint8_t> data = pattern(0x40000, 0, 5);
  for (uint32_t start : wrap_start_ticks) {
    SCOPED_TRACE(start);
    config.start_ticks = start;
    config.emmc.ocr_busy_replies = 400;
    config.emmc.program_busy_polls = 200;  // writes end in a long state wait
    expect_returned(boot([&data] {
      sdcc_card *card = (sdcc_card *)heap_alloc(sizeof(sdcc_card));
      ASSERT_EQ(sdcc_open(card, 0, 0, 3), 0);
      EXPECT_EQ(card->ident_step, 18u);
      // Each transfer starts just before the wrap too (one- and many-block
      // writes wait for the card's state, the read polls its commands).
      uint8_t *buffer = (uint8_t *)heap_alloc((uint32_t)data.size());
      for (uint32_t before : {1u, 40u, 700u}) {
        SCOPED_TRACE(before);
        // Unsigned subtraction sets the counter that many ticks before the wrap: 1 gives
        // 0xFFFFFFFF, 40 gives 0xFFFFFFD8 and 700 gives 0xFFFFFD44. It is repeated before each
        // transfer, because the transfer before it has moved the counter on.
        sim_clock_set_ticks(0u - before);
        memcpy(buffer, data.data(), data.size());
        ASSERT_EQ(sdcc_write_blocks(card, 0x200, buffer, 1), 0);
        sim_clock_set_ticks(0u - before);
        ASSERT_EQ(sdcc_write_blocks(card, 0x201, buffer + 512, (uint32_t)data.size() / 512 - 1), 0);
        sim_clock_set_ticks(0u - before);
        memset(buffer, 0, data.size());
        ASSERT_EQ(sdcc_read_blocks(card, 0x200, buffer, (uint32_t)data.size() / 512), 0);
        EXPECT_EQ(memcmp(buffer, data.data(), data.size()), 0);
      }
    }));
  }
}

struct transfer_case {
  uint32_t block_offset;
  uint32_t bytes;
};

// Covers an empty transfer, less than a block, exact blocks, partial tails and sizes around 1 MiB.
// The largest, 0x300000 + 1 bytes from block 1, takes 6145 blocks and ends within the 0x500000
// bytes of pattern.
const transfer_case transfer_cases[] = {
    {0, 0}, {0, 511}, {3, 512}, {5, 700}, {0, 0x100000}, {9, 0x100000 + 700}, {1, 0x300000 + 1}, {2, 1},
};

TEST_F(EmmcTest, PartitionReadsMatchTheImage) {
  uint64_t base = (uint64_t)ptn_a.start_block * 512;
  write_image(base, pattern(0x500000, base, 11));
  for (const transfer_case &c : transfer_cases) {
    expect_returned(boot([&c] {
      bring_up();
      const flash_ptn *a = flash_find_ptn("p_a");
      ASSERT_NE(a, nullptr);
      // The 64 extra bytes keep the filler 0xEE unless the read delivers more than was asked, as
      // it would if the last block were copied whole.
      uint8_t *buffer = (uint8_t *)heap_alloc(c.bytes + 64);
      memset(buffer, 0xEE, c.bytes + 64);
      EXPECT_EQ(flash_read_partition(a, buffer, a->start_block + c.block_offset, c.bytes), c.bytes);
      uint64_t at = (uint64_t)(a->start_block + c.block_offset) * 512;
      for (uint32_t i = 0; i < c.bytes; ++i)
        if (buffer[i] != pattern_byte(at + i, 11)) {
          ADD_FAILURE() << "byte " << i << " of a read of " << c.bytes;
          break;
        }
      for (uint32_t i = c.bytes; i < c.bytes + 64; ++i) ASSERT_EQ(buffer[i], 0xEE) << "read past the end";
    }));
  }
}

TEST_F(EmmcTest, PartitionWritesLandInTheImageAndKeepTheTailOfTheLastBlock) {
  uint64_t base = (uint64_t)ptn_a.start_block * 512;
  for (const transfer_case &c : transfer_cases) {
    // The area is written afresh for each case, so traces of the case before cannot be taken for
    // this one's result.
    std::vector<uint8_t> old_data = pattern(0x500000, base, 5);
    write_image(base, old_data);
    expect_returned(boot([&c, base] {
      bring_up();
      const flash_ptn *a = flash_find_ptn("p_a");
      std::vector<uint8_t> data = pattern(c.bytes, base, 99);
      uint8_t *buffer = (uint8_t *)heap_alloc(c.bytes);
      if (c.bytes) memcpy(buffer, data.data(), c.bytes);
      EXPECT_EQ(flash_write_partition(a, buffer, a->start_block + c.block_offset, c.bytes), c.bytes);
    }));
    std::vector<uint8_t> now = read_image(base, 0x500000);
    size_t from = (size_t)c.block_offset * 512;
    std::vector<uint8_t> expected = old_data;
    std::vector<uint8_t> data = pattern(c.bytes, base, 99);
    // The expected image is the old one with just the written bytes replaced, so the check covers
    // the rest of the last block and the area around the write.
    std::copy(data.begin(), data.end(), expected.begin() + from);
    ASSERT_EQ(now.size(), expected.size());
    // The full size stands for no difference. Reporting an index avoids a dump of two 5 MiB
    // vectors when they differ.
    size_t first_diff = now.size();
    for (size_t i = 0; i < now.size(); ++i)
      if (now[i] != expected[i]) {
        first_diff = i;
        break;
      }
    EXPECT_EQ(first_diff, now.size()) << "write of " << c.bytes << " bytes at block " << c.block_offset;
  }
}

// The card model hands runs of sectors to the image file in one write: what
// a finished transfer wrote is in the file at once (also a run longer than
// one such write), before the boot ends and before the next command.
TEST_F(EmmcTest, FinishedWritesAreInTheImageFileWhileTheBoardRuns) {
  uint64_t base = (uint64_t)ptn_a.start_block * 512;
  write_image(base, pattern(0x80000, base, 7));
  const size_t sizes[] = {512, 3 * 512 + 100, 300 * 512, 0x80000};
  for (size_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    expect_returned(boot([this, base, bytes] {
      bring_up();
      const flash_ptn *a = flash_find_ptn("p_a");
      // The size serves as seed, so the new data differs from what the earlier sizes left in the
      // file. The check that follows confirms this; without it a write that did nothing could
      // pass.
      std::vector<uint8_t> data = pattern(bytes, base, (uint32_t)bytes);
      ASSERT_FALSE(read_image(base, bytes) == data);
      uint8_t *buffer = (uint8_t *)heap_alloc(bytes);
      memcpy(buffer, data.data(), bytes);
      ASSERT_EQ(flash_write_partition(a, buffer, a->start_block, bytes), bytes);
      EXPECT_TRUE(read_image(base, bytes) == data);
    }));
  }
}

TEST_F(EmmcTest, WriteOf700BytesReadModifyWritesTheSecondBlock) {
  uint64_t base = (uint64_t)ptn_a.start_block * 512;
  write_image(base, pattern(2048, base, 1));
  expect_returned(boot([] {
    bring_up();
    const flash_ptn *a = flash_find_ptn("p_a");
    uint8_t *buffer = (uint8_t *)heap_alloc(700);
    memset(buffer, 0x5A, 700);
    sim_emmc_clear_commands();
    // 700 bytes are one block and 188 bytes. The second block is read first so that its last 324
    // bytes can go back unchanged.
    EXPECT_EQ(flash_write_partition(a, buffer, a->start_block, 700), 700u);
    // One whole block (CMD24), then the tail block read (CMD23+CMD18) and written back.
    EXPECT_EQ(command_indexes(), (std::vector<uint32_t>{24, 13, 23, 18, 24, 13}));
  }));
  std::vector<uint8_t> now = read_image(base, 2048);
  for (int i = 0; i < 700; ++i) ASSERT_EQ(now[i], 0x5A) << i;
  std::vector<uint8_t> old_data = pattern(2048, base, 1);
  for (int i = 700; i < 2048; ++i) ASSERT_EQ(now[i], old_data[i]) << i;
}

TEST_F(EmmcTest, CommandTracesOfReadsAndWrites) {
  expect_returned(boot([] {
    bring_up();
    const flash_ptn *a = flash_find_ptn("p_a");
    uint8_t *buffer = (uint8_t *)heap_alloc(0x100000);

    sim_emmc_clear_commands();
    ASSERT_EQ(flash_write_partition(a, buffer, a->start_block, 512), 512u);
    EXPECT_EQ(command_indexes(), (std::vector<uint32_t>{24, 13})) << "single block: CMD24, no CMD12";

    sim_emmc_clear_commands();
    ASSERT_EQ(flash_write_partition(a, buffer, a->start_block, 1024), 1024u);
    EXPECT_EQ(command_indexes(), (std::vector<uint32_t>{25, 13, 12, 13})) << "multiple blocks: CMD25 then CMD12";

    sim_emmc_clear_commands();
    ASSERT_EQ(flash_read_partition(a, buffer, a->start_block, 512), 512u);
    EXPECT_EQ(command_indexes(), (std::vector<uint32_t>{23, 18}));
    // The second block is requested although one was asked for, as it still lies within the
    // partition. At the last block of p_a, where it would belong to p_b, the request is for one
    // block; the bounds test checks that.
    EXPECT_EQ(sim_emmc_commands()[0].argument, 2u) << "a 512-byte read asks for two blocks";

    sim_emmc_clear_commands();
    ASSERT_EQ(flash_read_partition(a, buffer, a->start_block, 0x100000), 0x100000u);
    EXPECT_EQ(command_indexes(), (std::vector<uint32_t>{23, 18})) << "one 2048-block request";
    EXPECT_EQ(sim_emmc_commands()[0].argument, 2048u);
  }));
}

TEST_F(EmmcTest, FillWritesWholeMebibytesThenTheRest) {
  expect_returned(boot([] {
    bring_up();
    const flash_ptn *a = flash_find_ptn("p_a");
    size_t before = sim_emmc_write_log().size();
    // 0x1801 blocks are 3 * 2048 + 1, so three writes of 1 MiB and one of a single block are
    // expected, each starting where the last one ended.
    EXPECT_EQ(flash_fill_partition(a, a->start_block + 1, 0x1801, 0x3C), 0);
    std::vector<sim_sector_range> log(sim_emmc_write_log().begin() + before, sim_emmc_write_log().end());
    ASSERT_EQ(log.size(), 4u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(log[i].first, a->start_block + 1 + 2048u * i);
      EXPECT_EQ(log[i].count, 2048u);
    }
    EXPECT_EQ(log[3].first, a->start_block + 1 + 3 * 2048u);
    EXPECT_EQ(log[3].count, 1u);
    EXPECT_EQ(flash_erase_partition(a, a->start_block, 3), 0);
  }));
  std::vector<uint8_t> now = read_image((uint64_t)ptn_a.start_block * 512, 0x1803 * 512);
  // The erase wrote 0xFF over blocks 0 to 2, and so over the first two blocks of the fill. 0x3C
  // remains in blocks 3 to 0x1801, and block 0x1802 keeps the zero of the fresh image.
  for (size_t i = 0; i < 3 * 512; ++i) ASSERT_EQ(now[i], 0xFF) << i;
  for (size_t i = 3 * 512; i < 0x1802 * 512; ++i) ASSERT_EQ(now[i], 0x3C) << i;
  EXPECT_EQ(now[0x1802 * 512], 0);
}

TEST_F(EmmcTest, TransfersPastThePartitionEndAreRefused) {
  uint64_t b_base = (uint64_t)ptn_b.start_block * 512;
  std::vector<uint8_t> b_data = pattern(4096, b_base, 42);
  write_image(b_base, b_data);
  expect_returned(boot([] {
    bring_up();
    const flash_ptn *a = flash_find_ptn("p_a");
    uint8_t *buffer = (uint8_t *)heap_alloc(0x200000);
    memset(buffer, 0x11, 0x200000);
    // The last block that belongs to p_a, 0x12FFF. A start here is valid, and what decides is
    // whether the whole length still fits.
    uint32_t last = a->start_block + a->block_count - 1;
    size_t writes_before = sim_emmc_write_log().size();
    // 513 bytes need a second block, which would be the first one of p_b; a refusal returns 0
    // bytes and nothing is written in part.
    EXPECT_EQ(flash_write_partition(a, buffer, last, 513), 0u);
    EXPECT_EQ(flash_write_partition(a, buffer, last - 100, 0x100000), 0u);
    EXPECT_EQ(flash_fill_partition(a, last, 2, 0), -1);
    EXPECT_EQ(flash_erase_partition(a, last - 2047, 2049), -1);
    EXPECT_EQ(sim_emmc_write_log().size(), writes_before) << "nothing reached the card";
    EXPECT_EQ(flash_read_partition(a, buffer, last, 1024), 0u);
    // The start rule: the end block itself is outside, the start block inside.
    EXPECT_EQ(flash_read_partition(a, buffer, a->start_block + a->block_count, 1), 0u);
    EXPECT_EQ(flash_read_partition(a, buffer, a->start_block - 1, 1), 0u);
    EXPECT_EQ(flash_write_partition(a, buffer, last, 512), 512u);
    // The last 512 bytes of the partition read without touching the next one.
    sim_emmc_clear_commands();
    EXPECT_EQ(flash_read_partition(a, buffer, last, 512), 512u);
    EXPECT_EQ(sim_emmc_commands()[0].argument, 1u);
    // Null records are refused by every operation.
    EXPECT_EQ(flash_read_partition(nullptr, buffer, 0, 1), 0u);
    EXPECT_EQ(flash_write_partition(nullptr, buffer, 0, 1), 0u);
    EXPECT_EQ(flash_read_partition(a, nullptr, a->start_block, 1), 0u);
    EXPECT_EQ(flash_fill_partition(nullptr, 0, 1, 0), -1);
    EXPECT_EQ(flash_erase_partition(nullptr, 0, 1), -1);
    // Zero bytes also return 0, so for an empty request the result does not tell success from
    // refusal.
    EXPECT_EQ(flash_read_partition(a, buffer, a->start_block, 0), 0u);
  }));
  EXPECT_EQ(read_image(b_base, 4096), b_data) << "the next partition is unchanged";
}

TEST_F(EmmcTest, PartitionTableRules) {
  expect_returned(boot([] {
    EXPECT_EQ(flash_find_ptn("ta"), nullptr);
    EXPECT_EQ(flash_ptn_count(), 0u);
    // The names repeat after p14: record 15 is a second p0 at 1500 and record 16 a second p1 at
    // 1600. The table takes 16 records, so the last one is dropped, and a lookup returns the
    // earlier entry of a name.
    for (int i = 0; i < 17; ++i) {
      flash_ptn p = {"", (uint32_t)i * 100, 10};
      snprintf(p.name, sizeof p.name, "p%d", i % 15);
      flash_add_ptn(&p);
    }
    EXPECT_EQ(flash_ptn_count(), 16u);
    EXPECT_EQ(flash_find_ptn("p16"), nullptr);
    ASSERT_NE(flash_find_ptn("p0"), nullptr);
    EXPECT_EQ(flash_find_ptn("p0")->start_block, 0u) << "the first record of a name is found";
    EXPECT_EQ(flash_find_ptn("p1")->start_block, 100u);
    // The lookup compares case and the whole name; "p" is the start of the stored names but
    // matches none of them.
    EXPECT_EQ(flash_find_ptn("P1"), nullptr);
    EXPECT_EQ(flash_find_ptn("p"), nullptr);
  }));
}

// configure sets the fault on a copy of the test's configuration, and open_result is what
// sdcc_open must return with it. A plain function pointer is enough because the lambdas capture
// nothing.
struct fault_case {
  const char *name;
  void (*configure)(sim_emmc_config *);
  int open_result;
};

TEST_F(EmmcTest, IdentificationFaultsReturnTheirCodes) {
  // Command faults are placed by position in the command sequence. Setting ocr_busy_replies to 0
  // fixes the number of CMD1 polls, so that position 4 falls on CMD2 and 5 on CMD3. A data fault
  // at 1 hits the EXT_CSD read.
  const fault_case cases[] = {
      {"timeout on CMD2", [](sim_emmc_config *c) { c->command_timeout_at = 0; c->ocr_busy_replies = 0; c->command_timeout_at = 4; }, SDCC_ERR_TIMEOUT},
      {"CRC on CMD3", [](sim_emmc_config *c) { c->ocr_busy_replies = 0; c->command_crc_at = 5; }, SDCC_ERR_CRC},
      {"CRC on CMD2 is not trusted anyway", [](sim_emmc_config *c) { c->ocr_busy_replies = 0; c->command_crc_at = 4; }, 0},
      {"never ready", [](sim_emmc_config *c) { c->never_ready = true; }, SDCC_ERR_IDENT_TIMEOUT},
      {"zero OCR", [](sim_emmc_config *c) { c->zero_ocr = true; }, SDCC_ERR_IDENT_TIMEOUT},
      {"old card", [](sim_emmc_config *c) { c->spec_version = 3; }, SDCC_ERR_CARD_TOO_OLD},
      {"switch error", [](sim_emmc_config *c) { c->switch_error_index = 183; }, SDCC_ERR_CARD_STATUS},
      {"EXT_CSD data timeout", [](sim_emmc_config *c) { c->data_timeout_at = 1; }, SDCC_ERR_TIMEOUT},
      {"EXT_CSD data CRC", [](sim_emmc_config *c) { c->data_crc_at = 1; }, SDCC_ERR_DATA_CRC},
  };
  for (const fault_case &c : cases) {
    sim_config faulty = config;
    c.configure(&faulty.emmc);
    sim_result result = run_boot(
        [&c] {
          sdcc_card *card = (sdcc_card *)heap_alloc(sizeof(sdcc_card));
          EXPECT_EQ(sdcc_open(card, 0, 0, 3), c.open_result) << c.name;
        },
        faulty);
    EXPECT_EQ(result.outcome, SIM_RETURNED) << c.name << ": " << result.reason;
  }
}

TEST_F(EmmcTest, TransferFaultsReturnTheirCodes) {
  // Data commands are counted over the whole boot, so 2 is the read below and 3 the write. A fault
  // at 2 therefore leaves the write to succeed, which also shows that the card recovers from a
  // failed read.
  struct transfer_fault {
    const char *name;
    void (*configure)(sim_emmc_config *);
    int read_result;
    int write_result;
  } cases[] = {
      // Data command 1 is the EXT_CSD read of the identification.
      {"data timeout", [](sim_emmc_config *c) { c->data_timeout_at = 2; }, SDCC_ERR_TIMEOUT, 0},
      {"data CRC", [](sim_emmc_config *c) { c->data_crc_at = 2; }, SDCC_ERR_DATA_CRC, 0},
      {"write data timeout", [](sim_emmc_config *c) { c->data_timeout_at = 3; }, 0, SDCC_ERR_TIMEOUT},
      {"write data CRC", [](sim_emmc_config *c) { c->data_crc_at = 3; }, 0, SDCC_ERR_DATA_CRC},
      {"stuck programming", [](sim_emmc_config *c) { c->stuck_programming = true; }, 0, SDCC_ERR_TIMEOUT},
  };
  for (const auto &c : cases) {
    sim_config faulty = config;
    c.configure(&faulty.emmc);
    sim_result result = run_boot(
        [&c] {
          sdcc_card *card = (sdcc_card *)heap_alloc(sizeof(sdcc_card));
          ASSERT_EQ(sdcc_open(card, 0, 0, 3), 0) << c.name;
          uint8_t *buffer = (uint8_t *)heap_alloc(4096);
          sim_emmc_clear_commands();
          EXPECT_EQ(sdcc_read_blocks(card, 100, buffer, 8), c.read_result) << c.name;
          if (c.read_result) {
            EXPECT_EQ(sim_emmc_commands().back().index, 12u) << c.name << ": a failed read stops with CMD12";
          }
          EXPECT_EQ(sdcc_write_blocks(card, 100, buffer, 8), c.write_result) << c.name;
        },
        faulty);
    EXPECT_EQ(result.outcome, SIM_RETURNED) << c.name << ": " << result.reason;
  }
}

TEST_F(EmmcTest, CapacityLimits) {
  expect_returned(boot([] {
    sdcc_card *card = (sdcc_card *)heap_alloc(sizeof(sdcc_card));
    ASSERT_EQ(sdcc_open(card, 0, 0, 3), 0);
    uint8_t *buffer = (uint8_t *)heap_alloc(4096);
    sim_emmc_clear_commands();
    EXPECT_EQ(sdcc_read_blocks(card, 0x20000 - 1, buffer, 2), SDCC_ERR_OUT_OF_RANGE);
    // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would look like a valid end; the range check
    // must not rely on that sum.
    EXPECT_EQ(sdcc_read_blocks(card, 0xFFFFFFFFu, buffer, 2), SDCC_ERR_OUT_OF_RANGE) << "no wrap";
    EXPECT_TRUE(sim_emmc_commands().empty()) << "refused without a command";
    EXPECT_EQ(sdcc_read_blocks(card, 0x20000 - 2, buffer, 2), 0);
    // A write past the end fails with the card-status error, not the range error that a read
    // gives. The write after it makes sure the error does not linger.
    EXPECT_EQ(sdcc_write_blocks(card, 0x20000, buffer, 1), SDCC_ERR_CARD_STATUS);
    EXPECT_EQ(sdcc_write_blocks(card, 0x20000 - 1, buffer, 1), 0) << "the card still works";
  }));
}

TEST_F(EmmcTest, DeviceLayerRules) {
  expect_returned(boot([] {
    uint8_t *buffer = (uint8_t *)heap_alloc(512);
    EXPECT_EQ(FD_Read(0, 0, buffer, 1), FD_ERR_NO_DEVICE);
    EXPECT_EQ(FD_Init_WithMid(2), FD_ERR_NO_DEVICE);
    ASSERT_EQ(FD_Init_WithMid(0), 0);
    EXPECT_EQ(FD_OpenCount(), 1u);
    EXPECT_EQ(FD_Read(1, 0, buffer, 1), FD_ERR_NOT_OPEN);
    EXPECT_EQ(FD_Read(0, 0, buffer, 1), 0);
    uint32_t heap_before = heap_next_free();
    size_t commands_before = sim_emmc_commands().size();
    ASSERT_EQ(FD_Init_WithMid(0), 0);
    EXPECT_EQ(FD_OpenCount(), 1u);
    EXPECT_EQ(heap_next_free(), heap_before + 512u) << "same slot and record (only the EXT_CSD buffer is new)";
    EXPECT_GT(sim_emmc_commands().size(), commands_before + 10) << "the card is identified again";
    uint32_t value = 0;
    EXPECT_EQ(FD_GetBlockSize(0, &value), 0);
    EXPECT_EQ(value, 512u);
    EXPECT_EQ(FD_GetBlockCount(0, &value), 0);
    EXPECT_EQ(value, 0x20000u);
    EXPECT_EQ(FD_GetBlockCount(0, nullptr), FD_ERR_NOT_OPEN);
  }));
  sim_config faulty = config;
  faulty.emmc.never_ready = true;
  sim_result result = run_boot(
      [] {
        // A failed init must not leave a half-opened device: the count stays 0 and a read finds no
        // device.
        EXPECT_EQ(FD_Init_WithMid(0), SDCC_ERR_IDENT_TIMEOUT);
        EXPECT_EQ(FD_OpenCount(), 0u);
        uint8_t buffer[512];
        EXPECT_EQ(FD_Read(0, 0, buffer, 1), FD_ERR_NO_DEVICE) << "no node left behind";
        EXPECT_EQ(flash_init_emmc(), -1);
      },
      faulty);
  EXPECT_EQ(result.outcome, SIM_RETURNED) << result.reason;
}

TEST_F(EmmcTest, MediaIdOtherThanZeroLeavesTheCardAlone) {
  expect_returned(boot([] {
    sdcc_card *card = (sdcc_card *)heap_alloc(sizeof(sdcc_card));
    EXPECT_EQ(sdcc_open(card, 1, 0, 3), SDCC_ERR_INVALID);
    EXPECT_TRUE(sim_emmc_commands().empty());
  }));
}

// One command with a short response written straight to the controller:
// the status bits it ended with.
uint32_t raw_command(uint32_t index, uint32_t argument) {
  // Old status bits are cleared first, so what is read at the end belongs to this command. The
  // argument has to be in place before the command register is written, since the enable bit in it
  // starts the command.
  board_reg_write(SDCC_CLEAR, SDCC_ST_CLEAR_ALL);
  board_reg_write(SDCC_ARGUMENT, argument);
  board_reg_write(SDCC_COMMAND, index | SDCC_CMD_ENABLE | SDCC_CMD_RESPONSE);
  return board_reg_read(SDCC_STATUS);
}

// The card answers a command, stays silent, or stays silent and reports the
// command as illegal in its next status: a command of the wrong state or one
// it does not have is illegal; a command for another card's address is not.
TEST_F(EmmcTest, CommandsOutOfStateAreSilentAndFlaggedInTheNextStatus) {
  struct command_case {
    const char *name;
    uint32_t index;
    uint32_t argument;
    bool answered;
    bool flagged_illegal;
    uint32_t state_after;
  };
  const uint32_t own = SDCC_EMMC_RCA << MMC_RCA_SHIFT, other = (SDCC_EMMC_RCA + 1) << MMC_RCA_SHIFT;
  // Selecting another address is the one case here that changes the state: the card is deselected
  // and goes back to standby, from where CMD13 with its own address still works.
  const command_case cases[] = {
      {"identification command in transfer", MMC_CMD_ALL_SEND_CID, 0, false, true, CARD_STATE_TRANSFER},
      {"address assignment in transfer", MMC_CMD_SET_RELATIVE_ADDR, own, false, true, CARD_STATE_TRANSFER},
      {"CSD read in transfer", MMC_CMD_SEND_CSD, own, false, true, CARD_STATE_TRANSFER},
      {"command the card lacks", SD_CMD_IO_SEND_OP_COND, 0, false, true, CARD_STATE_TRANSFER},
      {"stop with nothing to stop", MMC_CMD_STOP_TRANSMISSION, 0, false, true, CARD_STATE_TRANSFER},
      {"select of another card", MMC_CMD_SELECT_CARD, other, false, false, CARD_STATE_STANDBY},
      {"status of another card", MMC_CMD_SEND_STATUS, other, false, false, CARD_STATE_TRANSFER},
      {"block length in transfer", MMC_CMD_SET_BLOCKLEN, 512, true, false, CARD_STATE_TRANSFER},
  };
  for (const command_case &c : cases) {
    expect_returned(boot([&c] {
      sdcc_card *card = (sdcc_card *)heap_alloc(sizeof(sdcc_card));
      ASSERT_EQ(sdcc_open(card, 0, 0, 3), 0);
      uint32_t status = raw_command(c.index, c.argument);
      EXPECT_EQ((status & SDCC_ST_CMD_RESPONSE_END) != 0, c.answered) << c.name;
      EXPECT_EQ((status & SDCC_ST_CMD_TIMEOUT) != 0, !c.answered) << c.name;
      EXPECT_EQ(sim_emmc_state(), c.state_after) << c.name;
      // The flag travels in the response to the next command, so the illegal one has to be
      // followed by a CMD13 and the response register read before another command replaces it.
      ASSERT_NE(raw_command(MMC_CMD_SEND_STATUS, own) & SDCC_ST_CMD_RESPONSE_END, 0u) << c.name;
      uint32_t card_status = board_reg_read(SDCC_RESPONSE(0));
      EXPECT_EQ((card_status & R1_ILLEGAL_COMMAND) != 0, c.flagged_illegal) << c.name;
      EXPECT_EQ((card_status >> R1_STATE_SHIFT) & R1_STATE_MASK, c.state_after) << c.name;
      // The flag goes with the status that reported it.
      ASSERT_NE(raw_command(MMC_CMD_SEND_STATUS, own) & SDCC_ST_CMD_RESPONSE_END, 0u) << c.name;
      EXPECT_EQ(board_reg_read(SDCC_RESPONSE(0)) & R1_ILLEGAL_COMMAND, 0u) << c.name;
    }));
  }
}

TEST_F(EmmcTest, UnalignedBuffersTransferByteWise) {
  expect_returned(boot([] {
    sdcc_card *card = (sdcc_card *)heap_alloc(sizeof(sdcc_card));
    ASSERT_EQ(sdcc_open(card, 0, 0, 3), 0);
    uint8_t *area = (uint8_t *)heap_alloc(4096);
    std::vector<uint8_t> data = pattern(1024, 0, 77);
    // Offset 3 for the write and 1 for the read give two different misalignments, so neither
    // direction can count on a word-aligned buffer.
    memcpy(area + 3, data.data(), 1024);
    ASSERT_EQ(sdcc_write_blocks(card, 300, area + 3, 2), 0);
    uint8_t *back = (uint8_t *)heap_alloc(4096);
    ASSERT_EQ(sdcc_read_blocks(card, 300, back + 1, 2), 0);
    EXPECT_EQ(std::vector<uint8_t>(back + 1, back + 1025), data);
  }));
}

TEST_F(EmmcTest, EraseThroughTheDeviceLayer) {
  write_image(0x4000 * 512, pattern(0x800 * 512, 0, 4));
  expect_returned(boot([] {
    ASSERT_EQ(FD_Init_WithMid(0), 0);
    sim_emmc_clear_commands();
    EXPECT_EQ(FD_Erase(0, 0x4010, 0x20), 0);
    EXPECT_EQ(command_indexes(), (std::vector<uint32_t>{35, 36, 38, 13}));
    EXPECT_EQ(sim_emmc_commands()[0].argument, 0x4010u);
    // CMD36 takes the last block itself, not the one behind it: 0x4010 + 0x20 - 1 = 0x402F.
    EXPECT_EQ(sim_emmc_commands()[1].argument, 0x402Fu);
    EXPECT_EQ(sim_emmc_commands()[2].argument, 0u) << "whole erase groups";
    EXPECT_EQ(FD_Erase(0, 0x20000 - 1, 2), SDCC_ERR_OUT_OF_RANGE);
    EXPECT_EQ(FD_Erase(5, 0, 1), FD_ERR_NOT_OPEN);
  }));
  std::vector<uint8_t> now = read_image(0x4000 * 512, 0x800 * 512);
  std::vector<uint8_t> old_data = pattern(0x800 * 512, 0, 4);
  for (size_t i = 0; i < now.size(); ++i) {
    // In the area that begins at 0x4000, blocks 0x10 to 0x2F were erased and read as zero; their
    // neighbours must keep the pattern.
    bool erased = i >= 0x10 * 512 && i < 0x30 * 512;
    ASSERT_EQ(now[i], erased ? 0 : old_data[i]) << i;
  }
  // A byte-addressed card with 512-block erase groups trims a range that is
  // not made of whole groups.
  config.emmc.byte_addressing = true;
  config.emmc.capacity_blocks = 0x40000;
  ASSERT_TRUE(sim_emmc_prepare_image(image.c_str(), 0x40000));
  expect_returned(boot([] {
    ASSERT_EQ(FD_Init_WithMid(0), 0);
    sim_emmc_clear_commands();
    EXPECT_EQ(FD_Erase(0, 0x4010, 0x20), 0);
    ASSERT_EQ(sim_emmc_commands().size(), 4u);
    EXPECT_EQ(sim_emmc_commands()[0].argument, 0x4010u * 512u);
    EXPECT_EQ(sim_emmc_commands()[2].argument, 1u) << "trim";
    sim_emmc_clear_commands();
    // 0x400 is a multiple of 512 and 0x200 is one full group, so a plain erase is chosen. The 0x20
    // blocks from 0x4010 above fill no group and need trim.
    EXPECT_EQ(FD_Erase(0, 0x400, 0x200), 0);
    EXPECT_EQ(sim_emmc_commands()[2].argument, 0u);
  }));
}

TEST_F(EmmcTest, BootAreasAreReadAndRewrittenOnlyWhenChanged) {
  std::vector<uint8_t> boot = pattern(0x100000, 512, 21);
  write_image(512, boot);
  expect_returned(boot_run_areas());
  std::vector<uint8_t> now = read_image(512, 0x100000);
  std::vector<uint8_t> expected = boot;
  // The vector begins at card byte 512, so card offset 0xFFFF0 is index 0xFFDF0 in it.
  for (int i = 0; i < 16; ++i) expected[0xFFFF0 - 512 + i] = (uint8_t)(0xC0 + i);
  EXPECT_EQ(now, expected);
}

struct cut_case {
  int mode;
  const char *name;
};

// For each way of failing, a first boot counts the sectors that bring-up writes, and a second boot
// starts a write of 64 sectors and loses power after 21 of them. The image file then shows what
// survived.
TEST_F(EmmcTest, PowerCutLeavesExactlyTheEarlierSectorsWritten) {
  const uint32_t first = ptn_a.start_block + 16;
  const uint32_t count = 64;
  const uint32_t cut_at = 21;
  for (cut_case c : {cut_case{SIM_CUT_CLEAN, "clean"}, {SIM_CUT_TORN, "torn"}, {SIM_CUT_GARBAGE, "garbage"}}) {
    std::vector<uint8_t> old_data = pattern(count * 512, 0, 8);
    write_image((uint64_t)first * 512, old_data);
    sim_config cut = config;
    sim_result result = run_boot(
        [] {
          bring_up();
          sim_result dummy;
          (void)dummy;
        },
        cut);
    ASSERT_EQ(result.outcome, SIM_RETURNED) << result.reason;
    uint32_t written_at_bring_up = result.emmc_sectors_written;
    cut.emmc.power_cut = true;
    // The cut position counts from the start of the boot, so the sectors written by bring_up are
    // added; the 21 sectors before the cut are then those of the test's own write.
    cut.emmc.power_cut_sector = written_at_bring_up + cut_at;
    cut.emmc.power_cut_mode = c.mode;
    result = run_boot(
        [first] {
          bring_up();
          std::vector<uint8_t> data = pattern(count * 512, 0, 9);
          uint8_t *buffer = (uint8_t *)heap_alloc(count * 512);
          memcpy(buffer, data.data(), count * 512);
          flash_write_partition(flash_find_ptn("p_a"), buffer, first, count * 512);
          // Reached only if the write returns; the cut is expected to end the boot inside
          // flash_write_partition.
          ADD_FAILURE() << "the write went on after the power cut";
        },
        cut);
    EXPECT_EQ(result.outcome, SIM_POWER_CUT) << c.name << ": " << result.reason;
    EXPECT_EQ(result.emmc_sectors_written, written_at_bring_up + cut_at);
    ASSERT_GE(result.write_log_count, 1u);
    EXPECT_EQ(result.write_log[result.write_log_count - 1].first, first);
    EXPECT_EQ(result.write_log[result.write_log_count - 1].count, cut_at);
    std::vector<uint8_t> now = read_image((uint64_t)first * 512, count * 512);
    std::vector<uint8_t> fresh = pattern(count * 512, 0, 9);
    for (uint32_t s = 0; s < count; ++s) {
      std::vector<uint8_t> sector(now.begin() + s * 512, now.begin() + (s + 1) * 512);
      std::vector<uint8_t> want_new(fresh.begin() + s * 512, fresh.begin() + (s + 1) * 512);
      std::vector<uint8_t> want_old(old_data.begin() + s * 512, old_data.begin() + (s + 1) * 512);
      // Sectors 0 to 20 hold new data and 22 to 63 old data in each mode. Sector 21 is the one
      // being written: a clean cut leaves it old, a torn one has 256 new bytes followed by 256 old
      // ones, and garbage matches neither.
      if (s < cut_at) {
        EXPECT_EQ(sector, want_new) << c.name << " sector " << s;
      } else if (s > cut_at || c.mode == SIM_CUT_CLEAN) {
        EXPECT_EQ(sector, want_old) << c.name << " sector " << s;
      } else if (c.mode == SIM_CUT_TORN) {
        EXPECT_TRUE(std::equal(sector.begin(), sector.begin() + 256, want_new.begin())) << c.name;
        EXPECT_TRUE(std::equal(sector.begin() + 256, sector.end(), want_old.begin() + 256)) << c.name;
      } else {
        EXPECT_NE(sector, want_new);
        EXPECT_NE(sector, want_old);
      }
    }
  }
}

TEST_F(EmmcTest, WriteGuardStopsAWriteOutsideTheAllowedRanges) {
  config.emmc.guard_count = 1;
  // The list names what may be written, so p_b is open and a write to p_a, the partition before
  // it, has to stop the boot.
  config.emmc.guard[0] = {ptn_b.start_block, ptn_b.block_count};
  sim_result result = run_boot([] {
    bring_up();
    uint8_t *buffer = (uint8_t *)heap_alloc(1024);
    EXPECT_EQ(flash_write_partition(flash_find_ptn("p_b"), buffer, ptn_b.start_block, 1024), 1024u);
    flash_write_partition(flash_find_ptn("p_a"), buffer, ptn_a.start_block, 512);
    ADD_FAILURE() << "the guarded write went through";
  }, config);
  EXPECT_EQ(result.outcome, SIM_WRITE_GUARD) << result.reason;
  // The reason must name the block that was hit: 0x10000, printed in decimal as 65536.
  EXPECT_NE(std::string(result.reason).find(std::to_string(ptn_a.start_block)), std::string::npos) << result.reason;
}

}  // namespace
