// Unit access layer and typed units over the flash driver and a fake disk.
#include <gtest/gtest.h>

#include "support/fake_agent.h"
#include "ta_image_fixture.h"
#include "trim_area/ta_units.h"
#include "trim_area/vorrel.h"

using ta_image::bytes_unit;
using ta_image::text_unit;
using ta_image::word_unit;

namespace {

// The units code keeps one open session that outlives a test, since vorrel_open and vorrel_close
// take no handle. The fixture therefore closes it before and after each test. SetUp also resets
// the fake, so a test starts with no image until it puts one there.
class UnitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vorrel_close();
    fake::reset();
  }
  void TearDown() override { vorrel_close(); }
  // Builds one slot holding the units the typed readers look for. The last four boot config bytes,
  // 00 10 00 00, correspond to the expected flag 0x100000 with the highest byte first, whereas
  // word units store the lowest byte first.
  void standard_image() {
    put_ta_image({ta_slot({word_unit(UNIT_FOTA_STATUS, 0xFFFFFCF0u), text_unit(UNIT_SW_VERSION, "1234567890_AB12"),
                           text_unit(UNIT_CDF_VERSION, "1001-2002_R3A"), word_unit(UNIT_FLASH_STARTUP_FLAG, 0x55),
                           bytes_unit(UNIT_BOOT_CONFIG, {0xAC, 0xBD, 0x05, 0x81, 0x00, 0x10, 0x00, 0x00}),
                           bytes_unit(UNIT_PARTITION_TABLE, {1, 2, 3, 4, 5, 6})})});
  }
  // Ends the session and starts a new one, so a value held only by the old session cannot satisfy
  // a later read. It needs an open session, because vorrel_close returns 0 otherwise. A failed
  // ASSERT here leaves only this helper, and the calling test carries on.
  void reopen() {
    ASSERT_EQ(1, vorrel_close());
    ASSERT_EQ(1, vorrel_open());
  }
};

}  // namespace

TEST_F(UnitsTest, ReadsTheAgentsUnits) {
  standard_image();
  ASSERT_EQ(1, vorrel_open());
  uint32_t word = 0;
  ASSERT_EQ(1, vorrel_read_ta_fota_status(&word));
  EXPECT_EQ(0xFFFFFCF0u, word);
  ASSERT_EQ(1, vorrel_read_ta_flash_startup_shutdown_result(&word));
  EXPECT_EQ(0x55u, word);
  char sw[64] = {0}, cdf[64] = {0};
  ASSERT_EQ(1, vorrel_read_version(sw, cdf));
  EXPECT_STREQ("1234567890_AB12", sw);
  EXPECT_STREQ("1001-2002_R3A", cdf);
  boot_config bc;
  ASSERT_EQ(1, boot_config_read(&bc));
  EXPECT_EQ(0x100000u, bc.flag);
  EXPECT_EQ(5u, bc.partition5);
  EXPECT_EQ(6u, get_partition_table_size());
  uint8_t table[6];
  ASSERT_EQ(1, read_partition_table(table, 6));
  EXPECT_EQ(6, table[5]);
}

// The image is valid, so each failure comes from the missing vorrel_open and not from the data.
TEST_F(UnitsTest, NotOpenedFailsEverything) {
  standard_image();
  uint8_t b[4];
  uint32_t w;
  EXPECT_EQ(0, vorrel_close());
  EXPECT_EQ(0, vorrel_flush());
  EXPECT_EQ(0, vorrel_write_unit(1, b, 4));
  EXPECT_EQ(0, vorrel_read_unit(UNIT_FOTA_STATUS, b, 4));
  EXPECT_EQ(0u, vorrel_get_unit_size(UNIT_FOTA_STATUS));
  EXPECT_EQ(0, vorrel_read_ta_fota_status(&w));
  EXPECT_TRUE(fake::logged("get unit size error\n"));
}

TEST_F(UnitsTest, BlankTrimAreaDoesNotOpen) {
  EXPECT_EQ(0, vorrel_open());
  EXPECT_EQ(0, vorrel_close());
}

TEST_F(UnitsTest, FotaStatusWriteCreatesTheUnitAndIsDurable) {
  // The slot needs some other unit so that the area opens while the status unit is still absent.
  put_ta_image({ta_slot({text_unit(UNIT_SW_VERSION, "x")})});
  ASSERT_EQ(1, vorrel_open());
  ASSERT_EQ(1, fota_status_write(0xFFFFF8F1u));
  EXPECT_TRUE(fake::logged("fota status unit is empty, will create unit\n"));
  EXPECT_EQ("WARN ", fake::tag_of("fota status unit is empty"));
  // A flush returns 0 when nothing is pending, which shows that fota_status_write already flushed
  // its own change.
  EXPECT_EQ(0, vorrel_flush());  // nothing written since
  reopen();
  uint32_t w = 0;
  ASSERT_EQ(1, vorrel_read_ta_fota_status(&w));
  EXPECT_EQ(0xFFFFF8F1u, w);
  // Drops the message logged by the first write, so the check below sees only the second one,
  // which finds the unit present.
  fake::clear_log();
  ASSERT_EQ(1, fota_status_write(0xFFFFF0F1u));
  EXPECT_FALSE(fake::logged("fota status unit is empty, will create unit\n"));
}

// Word units hold one to four bytes in these cases, lowest byte first, and missing high bytes
// count as zero. Five bytes are refused.
TEST_F(UnitsTest, WordUnitSizes) {
  struct {
    std::vector<uint8_t> bytes;
    int ok;
    uint32_t value;
  } cases[] = {{{0x34, 0x12}, 1, 0x1234u},
               {{0x01}, 1, 1u},
               {{1, 2, 3, 4}, 1, 0x04030201u},
               {{1, 2, 3, 4, 5}, 0, 0}};
  for (auto &c : cases) {
    vorrel_close();
    fake::reset();
    put_ta_image({ta_slot({bytes_unit(UNIT_FOTA_STATUS, c.bytes), bytes_unit(UNIT_FLASH_STARTUP_FLAG, c.bytes)})});
    ASSERT_EQ(1, vorrel_open());
    // The preset exposes high bytes left untouched: for the unit 34 12 the result must be 0x1234,
    // not 0xDEAD1234.
    uint32_t w = 0xDEADBEEF;
    EXPECT_EQ(c.ok, vorrel_read_ta_fota_status(&w));
    if (c.ok) {
      EXPECT_EQ(c.value, w);
    }
    w = 0xDEADBEEF;
    EXPECT_EQ(c.ok, vorrel_read_ta_flash_startup_shutdown_result(&w));
    if (c.ok) {
      EXPECT_EQ(c.value, w);
    }
    if (!c.ok) {
      EXPECT_TRUE(fake::logged("get unit size error\n"));
      EXPECT_TRUE(fake::logged("get flash startup flag unit size error\n"));
    }
  }
}

TEST_F(UnitsTest, VersionTextsStayTerminated) {
  // With 64-byte buffers, 63 characters leave room for the terminator and 64 do not.
  std::string longest(63, 'v'), too_long(64, 'w');
  put_ta_image({ta_slot({text_unit(UNIT_SW_VERSION, longest), text_unit(UNIT_CDF_VERSION, too_long)})});
  ASSERT_EQ(1, vorrel_open());
  char sw[64] = {0}, cdf[64] = {0};
  // One bad text fails the whole call, yet the software version that did fit is still delivered.
  EXPECT_EQ(0, vorrel_read_version(sw, cdf));
  EXPECT_EQ(longest, std::string(sw));
  EXPECT_TRUE(fake::logged("get cdf_version unit size error\n"));
  EXPECT_EQ(0, cdf[63]);
  vorrel_close();
  fake::reset();
  put_ta_image({ta_slot({text_unit(UNIT_CDF_VERSION, "c")})});
  ASSERT_EQ(1, vorrel_open());
  EXPECT_EQ(0, vorrel_read_version(sw, cdf));
  EXPECT_TRUE(fake::logged("get sw_version unit size error\n"));
}

TEST_F(UnitsTest, BootConfigReadRefusals) {
  struct {
    std::vector<uint8_t> unit;
    bool present;
    const char *message;
  } cases[] = {{{}, false, "get unit size error\n"},
               {std::vector<uint8_t>(65, 0xAC), true, "Vorrel unit size is larger than buffer\n"},
               {{0xAC, 0xBD, 0x05, 0x81, 0x00}, true, "Unable to parse boot config\n"},
               {{0xAC, 0xBD, 0x02, 0x99, 0x00}, true, "Unable to parse boot config\n"}};
  for (auto &c : cases) {
    vorrel_close();
    fake::reset();
    // The extra unit keeps the slot from being empty in the case without a boot config, so the
    // open succeeds and the refusal comes from boot_config_read.
    std::vector<ta_image::Unit> units = {text_unit(1, "keep the block")};
    if (c.present) units.push_back(bytes_unit(UNIT_BOOT_CONFIG, c.unit));
    put_ta_image({ta_slot(units)});
    ASSERT_EQ(1, vorrel_open());
    boot_config bc;
    EXPECT_EQ(0, boot_config_read(&bc));
    EXPECT_TRUE(fake::logged(c.message)) << c.message;
  }
}

TEST_F(UnitsTest, BootConfigWriteRoundTrip) {
  put_ta_image({ta_slot({text_unit(1, "x")})});
  ASSERT_EQ(1, vorrel_open());
  boot_config bc = {0x100000, 7, 9, 4};
  ASSERT_EQ(1, boot_config_write(&bc));
  reopen();
  EXPECT_EQ(28u, vorrel_get_unit_size(UNIT_BOOT_CONFIG));
  // Left without initial values, so the zero expected in partition0 has to be set by
  // boot_config_read.
  boot_config back;
  ASSERT_EQ(1, boot_config_read(&back));
  EXPECT_EQ(0x100000u, back.flag);
  EXPECT_EQ(7u, back.partition5);
  EXPECT_EQ(9u, back.partition3);
  EXPECT_EQ(0u, back.partition0);  // never written
}

TEST_F(UnitsTest, OpenSucceedsAfterTwoFailuresAndFailsOnTheThird) {
  // An open attempt whose first block header does not read, tried again at
  // once, fails there: two failed reads per failed attempt.
  for (int failing_opens : {0, 1, 2, 3}) {
    vorrel_close();
    fake::reset();
    standard_image();
    // Set after the image is in place, because reset comes first in each round. With 2 failing
    // opens, 4 reads fail and the third attempt succeeds; with 3, 6 reads fail and vorrel_open
    // gives up.
    fake::disk().fail_reads = 2 * failing_opens;
    EXPECT_EQ(failing_opens < 3 ? 1 : 0, vorrel_open()) << failing_opens;
  }
}

TEST_F(UnitsTest, WriteSucceedsAfterTwoFailuresAndFailsOnTheThird) {
  // A unit that makes its block grow needs an allocation; make it fail.
  for (int failures : {1, 2, 3}) {
    vorrel_close();
    fake::reset();
    standard_image();
    ASSERT_EQ(1, vorrel_open());
    std::vector<uint8_t> big(3000, 0x42);
    fake::fail_allocs = failures;
    EXPECT_EQ(failures < 3 ? 1 : 0, vorrel_write_unit(9000, big.data(), (uint32_t)big.size())) << failures;
    // Cleared so that leftover failures cannot affect the flush. vorrel_write_unit leaves its
    // change pending, so the flush returns 1 after a successful write and 0 when the write was
    // given up.
    fake::fail_allocs = 0;
    EXPECT_EQ(failures < 3 ? 1 : 0, vorrel_flush()) << failures;
  }
}

TEST_F(UnitsTest, FlushFailureIsReported) {
  standard_image();
  ASSERT_EQ(1, vorrel_open());
  // Large enough to outlast any retries, so the write cannot get through. It must return to 0
  // before the reopen.
  fake::disk().fail_writes = 1000;
  EXPECT_EQ(0, fota_status_write(0xFFFFF8F0u));
  EXPECT_TRUE(fake::logged("flash error\n"));
  fake::disk().fail_writes = 0;
  reopen();
  uint32_t w = 0;
  ASSERT_EQ(1, vorrel_read_ta_fota_status(&w));
  EXPECT_EQ(0xFFFFFCF0u, w);  // the old value stays
}
