// Recording and configuration of the driver-kit stand-in: which calls it got,
// with which arguments and results, and what results it should give.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum kit_call_id {
  KIT_SYSTEM_ENV_INIT = 1,
  KIT_PM_DEVICE_INIT,
  KIT_PM_CLEAR_POWER_ON_STATUS,
  KIT_PM_SMPLD_SWITCH,
  KIT_PM_WATCHDOG_RESET_DETECT_SWITCH,
  KIT_PM_POWER_DOWN_PREPARE,
  KIT_PM_VREG_SET_LEVEL,
  KIT_PM_VREG_SWITCH,
  KIT_CALL_KINDS
};

struct kit_call {
  uint32_t id;
  uint32_t arg0;
  uint32_t arg1;
  int32_t result;
};

enum { KIT_RECORD_CAPACITY = 128 };

// Result the stand-in returns for every later call of that kind (default 0).
void kit_config_set_result(uint32_t call_id, int32_t result);
void kit_config_reset(void);

uint32_t kit_record_count(void);
const struct kit_call *kit_record_at(uint32_t index);
void kit_record_clear(void);

// State the kit keeps: whether the environment is set up, whether the PMIC
// watchdog-reset detection is on (a PS_HOLD drop then restarts the board).
int kit_env_ready(void);
int kit_watchdog_detect_on(void);

const char *kit_call_name(uint32_t call_id);

// Regulator levels set (millivolts, 0 when never set) and the rails switched
// on by command 1 (command 0 switches them off).
uint32_t kit_vreg_level(uint32_t regulator_id);
uint32_t kit_rails_on(void);

#ifdef __cplusplus
}
#endif
