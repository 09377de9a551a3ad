#include "ta_unit_table.h"

#include <string>

#include "scenario.h"
#include "trim_area/ta_units.h"

namespace scenario {

namespace {

std::vector<uint8_t> le32(uint32_t v) {
  std::vector<uint8_t> b(4);
  for (int i = 0; i < 4; ++i) b[i] = (uint8_t)(v >> (8 * i));
  return b;
}

void put_le32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}

std::vector<uint8_t> text(const std::string &t) { return std::vector<uint8_t>(t.begin(), t.end()); }

// Version 3, the big-endian length of the entries, then one 36-byte entry
// per partition: id at 4, first block at 12, block count at 16.
std::vector<uint8_t> partition_table(const Scenario &s) {
  const uint32_t length = (uint32_t)s.partitions.size() * 36;
  std::vector<uint8_t> b(4 + length, 0);
  b[0] = 0, b[1] = 3;
  b[2] = (uint8_t)(length >> 8), b[3] = (uint8_t)length;
  for (size_t i = 0; i < s.partitions.size(); ++i) {
    const size_t e = 4 + 36 * i;
    put_le32(b, e + 4, (uint32_t)s.partitions[i].id);
    put_le32(b, e + 12, s.partitions[i].first);
    put_le32(b, e + 16, s.partitions[i].count);
  }
  return b;
}

std::vector<uint8_t> fota_status(const Scenario &s) { return le32(s.fota_status); }

// The flash start-up and shut-down result: 0, a clean one.
std::vector<uint8_t> flash_startup_flag(const Scenario &) { return le32(0); }

std::vector<uint8_t> sw_version(const Scenario &s) { return text(s.sw_version); }
std::vector<uint8_t> cdf_version(const Scenario &s) { return text(s.cdf_version); }

// The stream's magic AC BD, then the flag's override unit {5, 0x81, flag
// big-endian} when a flag is set. The partition values start at their
// defaults (5 for partition 5, 3 for partition 3), which the stream leaves out.
std::vector<uint8_t> boot_config(const Scenario &s) {
  std::vector<uint8_t> b = {0xAC, 0xBD};
  if (s.boot_config_flag != 0) {
    b.push_back(5);
    b.push_back(0x81);
    for (int i = 3; i >= 0; --i) b.push_back((uint8_t)(s.boot_config_flag >> (8 * i)));
  }
  return b;
}

}  // namespace

const TaUnitRow kTaUnits[] = {
    {UNIT_PARTITION_TABLE, "partition table", false, partition_table},
    {UNIT_FOTA_STATUS, "fota status", true, fota_status},
    {UNIT_FLASH_STARTUP_FLAG, "flash start-up and shutdown result", false, flash_startup_flag},
    {UNIT_SW_VERSION, "SW version text", false, sw_version},
    {UNIT_CDF_VERSION, "CDF version text", false, cdf_version},
    {UNIT_BOOT_CONFIG, "boot config (run-over and external-stop flags)", true, boot_config},
    // Written by the fatal exit only, once.
    {UNIT_FATAL_EXIT_STATUS, "fatal exit record", true, nullptr},
};
const size_t kTaUnitCount = sizeof kTaUnits / sizeof kTaUnits[0];

const TaUnitRow *find_ta_unit(uint32_t id) {
  for (size_t i = 0; i < kTaUnitCount; i++)
    if (kTaUnits[i].id == id) return &kTaUnits[i];
  return nullptr;
}

}  // namespace scenario
