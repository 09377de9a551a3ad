// End to end on the simulated eMMC, one process per boot: a boot writes the
// fota status and the boot config through the unit-access layer and loses
// power at a chosen 512-byte sector (clean, torn or garbage); the next boot
// must open the trim area and find each unit old or new, a further boot
// must change nothing and still write.
//
// CI runs a sample of the cut sectors; UA_EXHAUSTIVE=1 runs every sector
// (ctest -L exhaustive).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "agent/heap.h"
#include "board/flash.h"
#include "board/power.h"
#include "board/sim/sim_board.h"
#include "board/sim/sim_emmc.h"
#include "tests/support/sim_test_support.h"
#include "support/ta_image_writer.h"
#include "trim_area/ta_flashdriver.h"
#include "trim_area/ta_units.h"
#include "trim_area/vorrel.h"

namespace {

const uint32_t kOldStatus = 0xFFFFF000u | 0xF0u;
const uint32_t kNewStatus = 0xFFFFE000u | 0xF0u;
const uint32_t kLaterStatus = 0xFFFFC000u | 0xF0u;
const uint64_t kTaOffset = ta_image::kDefaultTaOffset;
const size_t kTaBytes = 0x1000u * 512u;

std::vector<uint8_t> base_trim_area() {
  ta_image::Slot s;
  s.blank = false;
  s.block.units = {ta_image::word_unit(UNIT_FOTA_STATUS, kOldStatus), ta_image::bytes_unit(UNIT_BOOT_CONFIG, {0xAC, 0xBD}),
                   ta_image::text_unit(UNIT_SW_VERSION, "1234567890_AB12"), ta_image::text_unit(UNIT_CDF_VERSION, "V1_R2"),
                   ta_image::word_unit(UNIT_FLASH_STARTUP_FLAG, 1),
                   ta_image::bytes_unit(UNIT_PARTITION_TABLE, std::vector<uint8_t>(120, 0x66))};
  std::vector<uint8_t> ta = ta_image::build_image({s});
  ta.resize(kTaBytes, 0xFF);
  return ta;
}

void bring_up() {
  power_init();
  ASSERT_EQ(0, flash_init_emmc());
}

// The interrupted boot: what the agent does at the end of a stage.
void update_boot() {
  bring_up();
  ASSERT_EQ(1, vorrel_open());
  fota_status_write(kNewStatus);
  boot_config cfg = {BOOT_CONFIG_FLAG_RUN_OVER, 5, 3, 0};
  boot_config_write(&cfg);
}

// A later boot: every unit must hold its old or its new value.
void check_boot() {
  bring_up();
  ASSERT_EQ(1, vorrel_open());
  uint32_t status = 0;
  ASSERT_EQ(1, vorrel_read_ta_fota_status(&status));
  ASSERT_TRUE(status == kOldStatus || status == kNewStatus) << std::hex << status;
  boot_config cfg;
  ASSERT_EQ(1, boot_config_read(&cfg));
  ASSERT_TRUE(cfg.flag == 0 || cfg.flag == BOOT_CONFIG_FLAG_RUN_OVER) << std::hex << cfg.flag;
  // The status is flushed before the boot config is written.
  ASSERT_FALSE(cfg.flag && status == kOldStatus);
  char sw[64] = {0}, cdf[64] = {0};
  ASSERT_EQ(1, vorrel_read_version(sw, cdf));
  ASSERT_STREQ("1234567890_AB12", sw);
  ASSERT_STREQ("V1_R2", cdf);
  uint32_t flag = 0;
  ASSERT_EQ(1, vorrel_read_ta_flash_startup_shutdown_result(&flag));
  ASSERT_EQ(120u, get_partition_table_size());
}

// The boot after the repairing one: its open writes nothing, and a write works.
void write_after_boot() {
  check_boot();
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(0u, sim_emmc_sectors_written()) << "second open wrote";
  ASSERT_EQ(1, vorrel_close());
  ASSERT_EQ(1, vorrel_open());
  ASSERT_EQ(1, fota_status_write(kLaterStatus));
  ASSERT_EQ(1, vorrel_close());
  ASSERT_EQ(1, vorrel_open());
  uint32_t status = 0;
  ASSERT_EQ(1, vorrel_read_ta_fota_status(&status));
  ASSERT_EQ(kLaterStatus, status);
}

class TaEmmcPowerCut : public ::testing::Test {
 protected:
  void SetUp() override {
    image = ua_test::temp_path("ta_emmc.img");
    sim_config_defaults(&config);
    config.emmc_image = image.c_str();
    config.emmc.capacity_blocks = 0x4000;  // 8 MiB: "ta" ends at block 0x1801
    ASSERT_TRUE(sim_emmc_prepare_image(image.c_str(), config.emmc.capacity_blocks));
    base = base_trim_area();
  }
  void TearDown() override { unlink(image.c_str()); }

  void restore_base() { ASSERT_TRUE(ta_image::write_at(image, kTaOffset, base)); }
  std::vector<uint8_t> trim_area_bytes() {
    std::vector<uint8_t> out(kTaBytes);
    int fd = open(image.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ((ssize_t)kTaBytes, pread(fd, out.data(), kTaBytes, (off_t)kTaOffset));
    close(fd);
    return out;
  }

  // Cuts at sector k of the update boot (counted from the first sector it
  // writes) and checks the boots after it.
  void cut_and_check(uint32_t k, int mode) {
    SCOPED_TRACE("cut at sector " + std::to_string(k) + " mode " + std::to_string(mode));
    restore_base();
    sim_config cut = config;
    cut.emmc.power_cut = true;
    cut.emmc.power_cut_sector = k;
    cut.emmc.power_cut_mode = mode;
    sim_result r = ua_test::run_boot(update_boot, cut);
    ASSERT_EQ(SIM_POWER_CUT, r.outcome) << r.reason;
    r = ua_test::run_boot(check_boot, config);
    ASSERT_EQ(SIM_RETURNED, r.outcome) << r.reason;
    r = ua_test::run_boot(write_after_boot, config);
    ASSERT_EQ(SIM_RETURNED, r.outcome) << r.reason;
  }

  uint32_t sectors_of_update(std::vector<sim_sector_range> *log) {
    restore_base();
    sim_result r = ua_test::run_boot(update_boot, config);
    EXPECT_EQ(SIM_RETURNED, r.outcome) << r.reason;
    uint32_t first = 0;
    for (uint32_t i = 0; i < r.write_log_count && i < SIM_WRITE_LOG_CAPACITY; i++) {
      log->push_back({first, r.write_log[i].count});
      first += r.write_log[i].count;
    }
    return r.emmc_sectors_written;
  }

  std::string image;
  sim_config config;
  std::vector<uint8_t> base;
};

}  // namespace

TEST_F(TaEmmcPowerCut, UncutUpdateWritesBothUnits) {
  std::vector<sim_sector_range> log;
  uint32_t n = sectors_of_update(&log);
  EXPECT_GT(n, 500u);
  sim_result r = ua_test::run_boot(
      [] {
        bring_up();
        ASSERT_EQ(1, vorrel_open());
        uint32_t status = 0;
        ASSERT_EQ(1, vorrel_read_ta_fota_status(&status));
        ASSERT_EQ(kNewStatus, status);
        boot_config cfg;
        ASSERT_EQ(1, boot_config_read(&cfg));
        ASSERT_EQ(BOOT_CONFIG_FLAG_RUN_OVER, cfg.flag);
      },
      config);
  EXPECT_EQ(SIM_RETURNED, r.outcome) << r.reason;
}

TEST_F(TaEmmcPowerCut, CutAtWrittenSectors) {
  std::vector<sim_sector_range> log;
  const uint32_t n = sectors_of_update(&log);
  ASSERT_GT(n, 0u);
  const char *all = getenv("UA_EXHAUSTIVE");
  const int modes[3] = {SIM_CUT_CLEAN, SIM_CUT_TORN, SIM_CUT_GARBAGE};
  // Sector -> the cut modes tried there.
  std::map<uint32_t, std::set<int>> cuts;
  if (all && *all == '1') {
    for (uint32_t k = 0; k < n; k++) cuts[k] = {modes[0], modes[1], modes[2]};
  } else {
    // Every mode at the first and last sector of each write request; one
    // mode in turn at every 128th sector besides.
    for (const sim_sector_range &w : log) {
      cuts[w.first] = {modes[0], modes[1], modes[2]};
      cuts[w.first + w.count - 1] = {modes[0], modes[1], modes[2]};
    }
    for (uint32_t k = 0, i = 0; k < n; k += 128, i++) cuts[k].insert(modes[i % 3]);
  }
  int runs = 0;
  for (const auto &cut : cuts) {
    for (int mode : cut.second) {
      cut_and_check(cut.first, mode);
      runs++;
      if (HasFatalFailure()) return;
    }
  }
  RecordProperty("cut_runs", runs);
}

TEST_F(TaEmmcPowerCut, DriverAccessMatchesTheImage) {
  // Unaligned reads and writes through the flash driver on the card model,
  // checked against a plain copy of the "ta" bytes and the image file.
  restore_base();
  sim_result r = ua_test::run_boot(
      [this] {
        bring_up();
        ta_fd_init();
        std::vector<uint8_t> model = base;
        std::mt19937 rng(11);
        for (int i = 0; i < 120; i++) {
          uint32_t len = rng() % 3000 + 1;
          uint32_t at = rng() % (uint32_t)(kTaBytes - len);
          uint8_t *buf = (uint8_t *)heap_alloc(len);
          if (i % 2 == 0) {
            for (uint32_t j = 0; j < len; j++) buf[j] = (uint8_t)rng();
            ASSERT_EQ(1, ta_fd_write(at, buf, len));
            memcpy(model.data() + at, buf, len);
          } else {
            ASSERT_EQ(1, ta_fd_read(at, buf, len));
            ASSERT_EQ(0, memcmp(buf, model.data() + at, len)) << at << " " << len;
          }
        }
        ASSERT_EQ(1, ta_fd_erase(0x20000));
        memset(model.data() + 0x20000, 0xFF, 0x20000);
        // The parent compares the image with this copy.
        ASSERT_TRUE(ta_image::write_at(image + ".model", 0, model));
      },
      config);
  ASSERT_EQ(SIM_RETURNED, r.outcome) << r.reason;
  std::vector<uint8_t> model(kTaBytes);
  int fd = open((image + ".model").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ((ssize_t)kTaBytes, pread(fd, model.data(), kTaBytes, 0));
  close(fd);
  unlink((image + ".model").c_str());
  EXPECT_TRUE(model == trim_area_bytes());
}
