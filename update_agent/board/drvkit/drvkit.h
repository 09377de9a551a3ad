// The chip maker's driver kit as the board layer calls it: system
// environment, PMIC library and regulator control. This folder holds our own
// stand-in of the kit, which records every call it gets.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The PMIC and regulator calls return 0 for success, else the kit's nonzero
// status; the stand-in returns what kit_config_set_result set for the call
// (0 unless a test set another value).
void kit_system_env_init(void);
int pm_device_init(void);
int pm_clear_power_on_status(void);
int pm_smpld_switch(int on);
int pm_watchdog_reset_detect_switch(int on);
int pm_power_down_prepare(void);
int pm_vreg_set_level(uint32_t regulator_id, uint32_t millivolts);
int pm_vreg_switch(uint32_t command, uint32_t rail_mask);

#ifdef __cplusplus
}
#endif
