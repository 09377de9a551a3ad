// The agent's partition table parsing, ELF code sizes, "cache" layout and
// the engine's porting functions, on the simulated board (one boot each).
#include <string.h>

#include <algorithm>
#include <array>
#include <functional>

#include <gtest/gtest.h>

#include "agent/fota/fota.h"
#include "board/flash.h"
#include "board/power.h"
#include "engine/kv_engine.h"
#include "tests/fota/fota_board.h"
#include "tests/support/sim_test_support.h"

namespace {

// Checks the agent's parsing and flash helpers at their exact limits, with the expected numbers
// written out by hand. Tests that need the partition list or the eMMC run their body through
// in_boot, while the ELF and formatting tests call the functions directly. The eMMC tests prepare
// an image file first, then in the boot start the flash driver, add partitions, and only then look
// them up for the context or layout calls. Partition list, gpWork, gpWork_size and the image
// limits are shared state that the later calls depend on, so the order of statements in a body
// matters.
std::vector<uint8_t> table_unit(uint16_t version, const std::vector<std::array<uint32_t, 3>> &entries,
                                int length_extra = 0, size_t cut = 0) {
  std::vector<uint8_t> t(4 + 36 * entries.size(), 0);
  // The length field counts the bytes after the 4-byte header. length_extra changes only this
  // field and adds no bytes to the buffer, so a caller that wants them present must resize the
  // result.
  uint32_t len = (uint32_t)(36 * entries.size() + length_extra);
  // Version and length are stored high byte first, unlike the entry words below, which are stored
  // low byte first.
  t[0] = (uint8_t)(version >> 8);
  t[1] = (uint8_t)version;
  t[2] = (uint8_t)(len >> 8);
  t[3] = (uint8_t)len;
  // Entry i starts at 4 + 36 * i and holds the id at +4, the start block at +12 and the block
  // count at +16. The id of the second entry is therefore at 4 + 36 + 4 = 44. The other entry
  // bytes stay 0.
  for (size_t i = 0; i < entries.size(); ++i)
    for (int w = 0; w < 3; ++w)
      for (int b = 0; b < 4; ++b) t[4 + 36 * i + (w == 0 ? 4 : w == 1 ? 12 : 16) + b] = (uint8_t)(entries[i][w] >> (8 * b));
  // Cutting the tail leaves the length field as it was, which gives a unit that claims more than
  // it holds.
  if (cut) t.resize(t.size() - cut);
  return t;
}

// Runs body inside one simulated boot, with the default configuration unless an image path is
// given. The configuration keeps only a pointer into image, which stays valid because the string
// outlives the run. The body must return void, since the ASSERT macros leave it with a plain
// return.
sim_result in_boot(const std::function<void()> &body, const std::string &image = std::string()) {
  sim_config config;
  sim_config_defaults(&config);
  if (!image.empty()) config.emmc_image = image.c_str();
  return ua_test::run_boot(body, config);
}

TEST(FotaParts, PartitionTableAddsKnownIdsOnly) {
  sim_result r = in_boot([] {
    // Counts are compared with this starting value, so the test does not depend on how many
    // partitions the boot already has.
    uint32_t base = flash_ptn_count();
    std::vector<uint8_t> t = table_unit(3, {{10, 100, 5}, {5, 0x2000, 0x800}, {-1u, 1, 1}});
    // Heap copy of exactly the unit's size: a read past it shows under ASan.
    std::vector<uint8_t> exact(t);
    ASSERT_EQ(0, fota_parse_partition_table(exact.data(), (uint32_t)exact.size()));
    // Id 10 is not known; id 5 adds "amss"; id -1 is "image_backup".
    ASSERT_EQ(flash_ptn_count(), base + 2);
    flash_ptn *amss = flash_find_ptn("amss");
    ASSERT_NE(amss, nullptr);
    EXPECT_EQ(amss->start_block, 0x2000u);
    EXPECT_EQ(amss->block_count, 0x800u);
    // 0x800 blocks of 512 bytes are 0x100000 bytes. A name that is not in the list gives 0, as
    // "dsp1" shows.
    EXPECT_EQ(fota_partition_bytes("amss"), 0x100000u);
    EXPECT_EQ(fota_partition_bytes("dsp1"), 0u);
  });
  EXPECT_EQ(r.outcome, SIM_RETURNED) << r.reason;
}

TEST(FotaParts, PartitionTableRefusalsAndShortUnits) {
  sim_result r = in_boot([] {
    std::vector<uint8_t> v2 = table_unit(2, {{5, 1, 1}});
    EXPECT_EQ(-1, fota_parse_partition_table(v2.data(), (uint32_t)v2.size()));
    // Three bytes cannot hold the 4-byte header, so the length field must not be read.
    uint8_t tiny[3] = {0, 3, 0};
    EXPECT_EQ(-1, fota_parse_partition_table(tiny, sizeof tiny));
    uint32_t base = flash_ptn_count();
    // The length claims two entries but the unit ends inside the second.
    std::vector<uint8_t> shortu = table_unit(3, {{5, 1, 1}, {3, 2, 2}}, 0, 10);
    std::vector<uint8_t> exact(shortu);
    // The unit has 4 + 72 - 10 = 66 bytes and the second entry starts at 40, leaving 26 of its 36
    // bytes. The parse still returns 0: the complete first entry is added and the partial one is
    // dropped.
    EXPECT_EQ(0, fota_parse_partition_table(exact.data(), (uint32_t)exact.size()));
    EXPECT_EQ(flash_ptn_count(), base + 1);
    EXPECT_EQ(flash_find_ptn("boot"), nullptr);
    // A remainder of the length below 36 is ignored.
    std::vector<uint8_t> rem = table_unit(3, {{3, 2, 2}}, 20);
    // Length is 36 + 20 = 56, and the resize supplies those 20 bytes. The unit is thus complete,
    // and only the remainder rule is exercised, not the short-unit case above.
    rem.resize(rem.size() + 20);
    EXPECT_EQ(0, fota_parse_partition_table(rem.data(), (uint32_t)rem.size()));
    EXPECT_NE(flash_find_ptn("boot"), nullptr);
  });
  EXPECT_EQ(r.outcome, SIM_RETURNED) << r.reason;
}

TEST(FotaParts, ElfCodeSize) {
  std::vector<uint8_t> elf = fota_board::elf_image(0x1100, 1);
  EXPECT_EQ(elf_code_size(elf.data(), (uint32_t)elf.size()), 0x1100u);
  // Program headers ending beyond the last segment: the table's end counts.
  std::vector<uint8_t> small = fota_board::elf_image(0x1100, 1);
  // The program header sits at 52. Its file offset (+4) becomes 0 and its file size (+16) becomes
  // 10, so the segment ends at 10, before the end of the one-entry table at 52 + 32 = 84.
  small[52 + 4] = 0;
  small[52 + 5] = 0;
  small[52 + 16] = 10;
  small[52 + 17] = 0;
  EXPECT_EQ(elf_code_size(small.data(), (uint32_t)small.size()), 52u + 32u);
  std::vector<uint8_t> none(64, 0);
  EXPECT_EQ(elf_code_size(none.data(), (uint32_t)none.size()), 0u);
  // Program headers outside the bytes read: not read, 0.
  std::vector<uint8_t> far = fota_board::elf_image(0x1100, 1);
  far[28] = 0x00;
  far[29] = 0x20;  // e_phoff 0x2000 > bytes
  std::vector<uint8_t> exact(far);
  EXPECT_EQ(elf_code_size(exact.data(), (uint32_t)exact.size()), 0u);
  std::vector<uint8_t> many = fota_board::elf_image(0x1100, 1);
  // Sets the program header count to 0xFFFF. At 32 bytes per header the table would need 2,097,120
  // bytes, far more than the buffer, so the result is 0.
  many[44] = 0xFF;
  many[45] = 0xFF;
  EXPECT_EQ(elf_code_size(many.data(), (uint32_t)many.size()), 0u);
  // Twenty bytes are fewer than the 52 of a 32-bit ELF header, so even a good image gives 0 when
  // the stated size is that short.
  EXPECT_EQ(elf_code_size(elf.data(), 20), 0u);
}

TEST(FotaParts, TraceFormattingAndItoa) {
  char b[16];
  kv_itoa(-42, b, 10);
  EXPECT_STREQ(b, "-42");
  // Base 16 prints the bit pattern without a sign, although the argument is a negative int32_t;
  // base 10 above does print the sign.
  kv_itoa((int32_t)0xDEADBEEF, b, 16);
  EXPECT_STREQ(b, "deadbeef");
  kv_itoa(0, b, 16);
  EXPECT_STREQ(b, "0");
  EXPECT_EQ(KV_Trace(0, "a %x %d %s\n", 0xABu, -3, "t"), 0u);
  // Plain %x, %d and %s are accepted, but a width such as %08x makes the call return 0xFFFFFFFF.
  EXPECT_EQ(KV_Trace(0, "0x%08x\n", 1u), 0xFFFFFFFFu);
  EXPECT_EQ(KV_Trace(0, nullptr), 0x80000002u);
  std::string longf(600, 'x');
  EXPECT_EQ(KV_Trace(0, longf.c_str()), 0u);
}

// Porting functions against a real partition on the simulated eMMC.
TEST(FotaParts, PortingFunctionsMapAddressesAndRefuseOutOfRange) {
  std::string image = ua_test::temp_path("porting.img");
  remove(image.c_str());
  fota_board::write_blocks(image, 0x8000, std::vector<uint8_t>(0x100000, 0xEE));  // behind the target
  sim_result r = in_boot(
      [] {
        (void)power_init();
        ASSERT_EQ(0, flash_init_emmc());
        flash_ptn target = {"amss", 0x6000, 0x2000};  // 4 MiB, ends at block 0x8000
        flash_ptn backup = {"image_backup", 0x9000, 0x400};
        flash_add_ptn(&target);
        flash_add_ptn(&backup);
        static uint8_t work[0x100000];
        static uint8_t delta[100];
        for (int i = 0; i < 100; ++i) delta[i] = (uint8_t)i;
        gpWork = work;
        gpWork_size = sizeof work;
        static fota_image_ctx ctx;
        ctx.partition = fota_addr(flash_find_ptn("amss"));
        ctx.image_backup = fota_addr(flash_find_ptn("image_backup"));
        ctx.delta = fota_addr(delta);
        ctx.work = fota_addr(work);
        // Sets the delta size to 100 bytes and the image size to 0x80000. These limits decide the
        // reads below: 90 + 10 = 100 is accepted and 91 + 10 = 101 is refused. The image limit
        // applies even though the work buffer is twice as large.
        fota_image_set_limits(100, 0x80000);
        uint32_t user = fota_addr(&ctx);
        uint8_t buf[256];
        EXPECT_EQ(KV_GetDelta(user, buf, 90, 10), 0u);
        EXPECT_EQ(buf[0], 90);
        EXPECT_EQ(KV_GetDelta(user, buf, 91, 10), 0x80000002u);
        // In 32 bits this sum wraps to 0x10, which would pass a plain end check against 100.
        EXPECT_EQ(KV_GetDelta(user, buf, 0xFFFFFFF0u, 0x20), 0x80000002u);
        EXPECT_EQ(KV_GetDelta(user, nullptr, 0, 1), 0x80000002u);
        EXPECT_EQ(KV_GetDelta(0, buf, 0, 1), 0x80000002u);
        EXPECT_EQ(KV_ReadImage(user, buf, 0x80000 - 16, 16), 0u);
        EXPECT_EQ(KV_ReadImage(user, buf, 0x80000 - 16, 17), 0x80000002u);
        EXPECT_EQ(KV_ReadImage(user, nullptr, 0, 1), 0x80000002u);

        static uint8_t blk[0x40000];
        memset(blk, 0x3C, sizeof blk);
        // 0x40000 maps to block 512 of the partition.
        EXPECT_EQ(KV_WriteBlock(user, 0x40000, blk), 0u);
        uint8_t sector[512];
        ASSERT_NE(0u, flash_read_partition(&target, sector, 0x6000 + 512, 512));
        EXPECT_EQ(sector[0], 0x3C);
        // The block just before the written range must not have changed, which pins the mapping to
        // exactly block 512.
        ASSERT_NE(0u, flash_read_partition(&target, sector, 0x6000 + 511, 512));
        EXPECT_NE(sector[0], 0x3C);
        // The RAM copy follows, so a read-back sees the new content.
        EXPECT_EQ(KV_ReadImage(user, buf, 0x40000, 16), 0u);
        EXPECT_EQ(buf[0], 0x3C);
        // 0x40100 is not a multiple of 512, so it has no block number and is refused.
        EXPECT_EQ(KV_WriteBlock(user, 0x40100, blk), 0x80000002u);
        // The last block ends at the partition end; one past it is refused.
        EXPECT_EQ(KV_WriteBlock(user, 0x400000 - 0x40000, blk), 0u);
        EXPECT_EQ(KV_WriteBlock(user, 0x400000, blk), 0x80000002u);
        // Only one 512-byte block remains here. The call succeeds but must drop the other 511
        // blocks, which would otherwise land at 0x8000, where the image holds 0xEE.
        EXPECT_EQ(KV_WriteBlock(user, 0x400000 - 0x200, blk), 0u) << "cut at the partition end";

        memset(blk, 0x4D, sizeof blk);
        EXPECT_EQ(KV_WriteBackupBlock(user, 0x40000, blk), 0u);
        EXPECT_EQ(KV_WriteBackupBlock(user, 0x40001, blk), 0x80000002u);
        // The area has 0x400 blocks, which is 0x80000 bytes or two engine blocks, so the valid
        // write addresses are 0 and 0x40000.
        EXPECT_EQ(KV_WriteBackupBlock(user, 0x80000, blk), 0x80000002u) << "area holds two blocks";
        EXPECT_EQ(KV_ReadBackupBlock(user, buf, 0x40000, 256), 0u);
        EXPECT_EQ(buf[255], 0x4D);
        EXPECT_EQ(KV_ReadBackupBlock(user, buf, 0x40010, 16), 0u) << "any byte address inside the area";
        EXPECT_EQ(buf[15], 0x4D);
        EXPECT_EQ(KV_ReadBackupBlock(user, buf, 0x7FF00, 0x200), 0x80000002u);
        EXPECT_EQ(KV_GetBlockSize(), 0x40000u);
        EXPECT_EQ(KV_ResetTimerA(), 0u);
        // Starts at a nonzero value so that the 0 checked below must have been written by the
        // call.
        uint32_t off = 7;
        EXPECT_EQ(KV_LocateDelta(user, 0, &off, nullptr, 0, 1), 0u);
        EXPECT_EQ(off, 0u);
      },
      image);
  EXPECT_EQ(r.outcome, SIM_RETURNED) << r.reason;
  // Nothing reached the partition behind the target.
  std::vector<uint8_t> behind = fota_board::read_blocks(image, 0x8000, 16);
  EXPECT_EQ(std::count(behind.begin(), behind.end(), 0xEE), (long)behind.size());
}

// Back-buffer reads at any byte address return exactly the bytes asked
// for: the area holds a position pattern, each read is compared with it.
TEST(FotaParts, BackupReadsAtAnyByteAddress) {
  std::string image = ua_test::temp_path("backup_reads.img");
  remove(image.c_str());
  sim_result r = in_boot(
      [] {
        (void)power_init();
        ASSERT_EQ(0, flash_init_emmc());
        flash_ptn backup = {"image_backup", 0x9000, 0x400};  // two 0x40000 buffers
        flash_add_ptn(&backup);
        static fota_image_ctx ctx;
        ctx.image_backup = fota_addr(flash_find_ptn("image_backup"));
        const uint32_t user = fota_addr(&ctx);
        // The product alone repeats every 256 bytes, so neighbouring blocks would look alike. The
        // block number mixed in tells them apart: offset 0 gives 0 and offset 512 gives 1.
        auto pattern = [](uint32_t at) { return (uint8_t)((at * 7u) ^ (at >> 9)); };
        static uint8_t blk[0x40000];
        for (uint32_t half = 0; half < 2; ++half) {
          for (uint32_t i = 0; i < sizeof blk; ++i) blk[i] = pattern(half * 0x40000 + i);
          ASSERT_EQ(KV_WriteBackupBlock(user, half * 0x40000, blk), 0u);
        }
        struct Case {
          const char *what;
          uint32_t address, size, status;
        };
        // The rows cover partial first blocks, whole blocks and partial last blocks. For example,
        // 0x1FF with size 0x10002 takes one byte, then 128 whole blocks, then one byte. In the
        // last row the 32-bit sum is 1, so an end check alone would accept it.
        const Case cases[] = {
            {"last 6 bytes of the first buffer", 0x40000 - 6, 6, 0},
            {"last 6 bytes of the area", 0x80000 - 6, 6, 0},
            {"range straddling two blocks", 0x1F0, 0x20, 0},
            {"one byte into a block, to its end", 1, 511, 0},
            {"straddling the two buffers", 0x40000 - 3, 6, 0},
            {"whole blocks", 0x200, 0x400, 0},
            {"unaligned over many blocks", 0x1FF, 0x10002, 0},
            {"a whole buffer", 0x40000, 0x40000, 0},
            {"single byte", 0x12345, 1, 0},
            {"nothing", 0x777, 0, 0},
            {"one byte past the area", 0x80000 - 6, 7, 0x80000002u},
            {"start past the area", 0x80000, 1, 0x80000002u},
            {"sum wraps", 0xFFFFFFFFu, 2, 0x80000002u},
        };
        // The 16 extra bytes keep a guard byte available behind the largest read of 0x40000.
        static uint8_t out[0x40000 + 16];
        for (const Case &c : cases) {
          memset(out, 0xC3, sizeof out);
          EXPECT_EQ(KV_ReadBackupBlock(user, out, c.address, c.size), c.status) << c.what;
          if (c.status == 0) {
            uint32_t wrong = 0;
            for (uint32_t i = 0; i < c.size; ++i) wrong += out[i] != pattern(c.address + i);
            EXPECT_EQ(wrong, 0u) << c.what;
          }
          // Never a byte beyond the size asked for.
          uint32_t spill = c.status == 0 ? c.size : 0;
          // After a refused read spill is 0, so this checks that the first output byte was left
          // alone.
          EXPECT_EQ(out[spill], 0xC3) << c.what;
        }
        uint8_t b[4];
        EXPECT_EQ(KV_ReadBackupBlock(0, b, 0, 4), 0x80000002u);
        EXPECT_EQ(KV_ReadBackupBlock(user, nullptr, 0, 4), 0x80000002u);
      },
      image);
  EXPECT_EQ(r.outcome, SIM_RETURNED) << r.reason;
}

TEST(FotaParts, CacheLayoutForAThousandBytePackage) {
  std::string image = ua_test::temp_path("layout.img");
  remove(image.c_str());
  fota_board::write_blocks(image, 0x4000, std::vector<uint8_t>(1024, 0));
  sim_result r = in_boot(
      [] {
        (void)power_init();
        ASSERT_EQ(0, flash_init_emmc());
        flash_ptn cache = {"cache", 0x4000, 1538};
        flash_add_ptn(&cache);
        // 1000 + 0x40000 bytes round up to 514 blocks. A cache of 1538 leaves 1024 blocks, which
        // is refused with -2; one more block leaves 1025, which is accepted.
        EXPECT_EQ(do_fota_init_image_backup(1000 + 0x40000, 0x80000), -2);
        flash_find_ptn("cache")->block_count = 1539;
        ASSERT_EQ(do_fota_init_image_backup(1000 + 0x40000, 0x80000), 0);
        flash_ptn *b = flash_find_ptn("image_backup");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->start_block, 0x4000u + 514u);
        EXPECT_EQ(b->block_count, 1025u);

        static uint8_t work[0x1000];
        gpWork = work;
        gpWork_size = sizeof work;
        update_package_info info = {};
        ASSERT_EQ(do_fota_init_source_elf_size(0xFFFFFCF0u, 1000, &info), 0);
        uint8_t sector[512];
        // The 1000-byte package takes two blocks, so the list starts at block 2 of the cache,
        // ahead of the backup area at block 514.
        ASSERT_NE(0u, flash_read_partition(flash_find_ptn("cache"), sector, 0x4000 + 2, 512));
        EXPECT_EQ(memcmp(sector, "SRC-ELF-SIZE-LIS", 16), 0);
        // A list already there is kept: no source partition is read.
        info.data[IT_AMSS] = 1;
        EXPECT_EQ(do_fota_init_source_elf_size(0xFFFFFCF0u, 1000, &info), 0);
        // Without the list, a missing partition fails.
        memset(sector, 0, sizeof sector);
        ASSERT_NE(0u, flash_write_partition(flash_find_ptn("cache"), sector, 0x4000 + 2, 512));
        EXPECT_EQ(do_fota_init_source_elf_size(0xFFFFFCF0u, 1000, &info), -1);
        // A package of 1539 blocks fills the whole cache and leaves no block for the list, which
        // gives -2 rather than -1.
        EXPECT_EQ(do_fota_init_source_elf_size(0xFFFFFCF0u, 1539 * 512, &info), -2);
      },
      image);
  EXPECT_EQ(r.outcome, SIM_RETURNED) << r.reason;
}

}  // namespace
