// Power lost at every 512-byte sector the typed writers put on the disk
// (sector not written, or written in part): the next open finds each unit
// with its old or its new value.
#include <gtest/gtest.h>

#include "support/fake_agent.h"
#include "ta_image_fixture.h"
#include "trim_area/ta_units.h"
#include "trim_area/vorrel.h"

namespace {

// Replays one update, a status write followed by a config write, once for each sector it puts on
// the fake disk and each way of losing that sector. An uncut run first counts the sectors, then
// each replay starts from the same saved bytes, loses power at sector k, gets it back and is read
// through a fresh open. The store and the fake disk are shared state, so each open is paired with
// a close before the disk is swapped.
const uint32_t kOldStatus = 0xFFFFF000u | 0xF0u;
const uint32_t kNewStatus = 0xFFFFE000u | 0xF0u;
const boot_config kOldConfig = {0, 5, 3, 0};
const boot_config kNewConfig = {0x100000, 5, 3, 0};

struct Seen {
  uint32_t status;
  boot_config config;
  std::string sw;
};

// Compares three fields only; the fourth value in the initialisers above plays no part.
bool same(const boot_config &a, const boot_config &b) {
  return a.flag == b.flag && a.partition5 == b.partition5 && a.partition3 == b.partition3;
}

void base_image() {
  fake::reset();
  put_ta_image({ta_slot({ta_image::word_unit(2401, kOldStatus), ta_image::bytes_unit(2301, {0xAC, 0xBD}),
                         ta_image::text_unit(2202, "1234567890_AB12"), ta_image::text_unit(2205, "V1_R2"),
                         ta_image::bytes_unit(66666, std::vector<uint8_t>(200, 0x66))})});
}

// Results are ignored because a cut may fail any step. The status must stay first: the test relies
// on that order. The caller closes.
void run_update() {
  if (!vorrel_open()) return;
  fota_status_write(kNewStatus);
  boot_config_write(&kNewConfig);
}

// Returns an empty string on success and leaves the store open, so the caller can write before
// closing.
std::string read_back(Seen *seen) {
  if (!vorrel_open()) return "open failed";
  if (!vorrel_read_ta_fota_status(&seen->status)) return "no fota status";
  if (!boot_config_read(&seen->config)) return "no boot config";
  char sw[64] = {0}, cdf[64] = {0};
  if (!vorrel_read_version(sw, cdf)) return "no versions";
  seen->sw = sw;
  if (get_partition_table_size() != 200) return "partition table changed";
  return "";
}

}  // namespace

TEST(TaSectorCut, FotaStatusAndBootConfigWrites) {
  vorrel_close();
  base_image();
  const std::vector<uint8_t> base = fake::disk().sectors;
  run_update();
  vorrel_close();
  const uint64_t sectors = fake::disk().sectors_written;
  // Guards against a loop that passes because the update hardly wrote anything.
  ASSERT_GT(sectors, 500u);

  uint64_t runs = 0;
  // Counts from 1, as 0 means no cut; n sectors give 2n runs.
  for (uint64_t k = 1; k <= sectors; k++) {
    for (bool torn : {false, true}) {
      std::string where = "cut at sector " + std::to_string(k) + (torn ? " torn" : "");
      fake::disk().sectors = base;
      fake::disk().sectors_written = 0;
      fake::disk().cut_at_sector = k;
      fake::disk().torn = torn;
      fake::disk().powered = true;
      run_update();
      // Closed before power returns, so closing cannot complete the interrupted update.
      vorrel_close();
      fake::disk().powered = true;
      fake::disk().cut_at_sector = 0;
      runs++;

      Seen seen;
      std::string error = read_back(&seen);
      ASSERT_EQ("", error) << where;
      ASSERT_TRUE(seen.status == kOldStatus || seen.status == kNewStatus) << where << " status " << std::hex << seen.status;
      ASSERT_TRUE(same(seen.config, kOldConfig) || same(seen.config, kNewConfig)) << where;
      // The status is written and flushed first.
      ASSERT_FALSE(same(seen.config, kNewConfig) && seen.status == kOldStatus) << where;
      ASSERT_EQ("1234567890_AB12", seen.sw) << where;
      vorrel_close();

      // A second open writes nothing; a later write works.
      std::vector<uint8_t> repaired = fake::disk().sectors;
      // Zeroed after the first open, whose repairs may write.
      fake::disk().sectors_written = 0;
      Seen again;
      ASSERT_EQ("", read_back(&again)) << where;
      ASSERT_EQ(0u, fake::disk().sectors_written) << where;
      ASSERT_EQ(seen.status, again.status) << where;
      ASSERT_EQ(1, fota_status_write(0x12345678u)) << where;
      vorrel_close();
      ASSERT_EQ("", read_back(&again)) << where;
      ASSERT_EQ(0x12345678u, again.status) << where;
      vorrel_close();
    }
  }
  RecordProperty("cut_runs", (int)runs);
}
