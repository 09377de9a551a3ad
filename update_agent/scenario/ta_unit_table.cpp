#include "ta_unit_table.h"

#include "trim_area/ta_units.h"

namespace scenario {

const TaUnitRow kTaUnits[] = {
    {UNIT_SW_VERSION, "SW version text", false},
    {UNIT_CDF_VERSION, "CDF version text", false},
    {UNIT_FLASH_STARTUP_FLAG, "flash start-up and shutdown result", false},
    {UNIT_BOOT_CONFIG, "boot config (run-over and external-stop flags)", true},
    {UNIT_FOTA_STATUS, "fota status", true},
    {UNIT_FATAL_EXIT_STATUS, "fatal exit record", true},
    {UNIT_PARTITION_TABLE, "partition table", false},
};
const size_t kTaUnitCount = sizeof kTaUnits / sizeof kTaUnits[0];

const TaUnitRow *find_ta_unit(uint32_t id) {
  for (size_t i = 0; i < kTaUnitCount; i++)
    if (kTaUnits[i].id == id) return &kTaUnits[i];
  return nullptr;
}

}  // namespace scenario
