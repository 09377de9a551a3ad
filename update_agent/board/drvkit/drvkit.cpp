/*
 * Stands in for the driver kit: each kit call goes through kit_record, which logs it and returns
 * the result configured for its kind. The regulator, rail and watchdog calls then update the kept
 * state, but only when that result is 0. Tests and the emulator read the log and the state back.
 */
#include "board/drvkit/drvkit.h"

#include "board/clock.h"
#include "board/drvkit/drvkit_record.h"

// emu_core.cpp finds kit_results, kit_records, kit_record_total, kit_watchdog_detect, kit_vreg_mv
// and kit_rails in the image by their mangled static names. Renaming one or giving it external
// linkage makes that lookup return null, and the emulator then skips it without an error.
static int32_t kit_results[KIT_CALL_KINDS];
static struct kit_call kit_records[KIT_RECORD_CAPACITY];
static uint32_t kit_record_total;
static int kit_env_done;
static int kit_watchdog_detect;
enum { KIT_REGULATORS = 16 };
static uint32_t kit_vreg_mv[KIT_REGULATORS];
static uint32_t kit_rails;

static int32_t kit_record(uint32_t id, uint32_t arg0, uint32_t arg1) {
  int32_t result = id < KIT_CALL_KINDS ? kit_results[id] : 0;
  if (kit_record_total < KIT_RECORD_CAPACITY) {
    struct kit_call *call = &kit_records[kit_record_total];
    call->id = id;
    call->arg0 = arg0;
    call->arg1 = arg1;
    call->result = result;
  }
  // Counts on past the capacity: after 130 calls the total is 130, but only the first 128 are
  // stored. Readers therefore have to clamp it, as kit_record_count does.
  ++kit_record_total;
  return result;
}

void kit_config_set_result(uint32_t call_id, int32_t result) {
  if (call_id < KIT_CALL_KINDS) kit_results[call_id] = result;
}

void kit_config_reset(void) {
  for (uint32_t i = 0; i < KIT_CALL_KINDS; ++i) kit_results[i] = 0;
}

uint32_t kit_record_count(void) {
  return kit_record_total < (uint32_t)KIT_RECORD_CAPACITY ? kit_record_total : (uint32_t)KIT_RECORD_CAPACITY;
}

const struct kit_call *kit_record_at(uint32_t index) {
  return index < kit_record_count() ? &kit_records[index] : 0;
}

// Resets the log and the kept state but not the configured results, which only kit_config_reset
// clears.
void kit_record_clear(void) {
  kit_record_total = 0;
  kit_env_done = 0;
  kit_watchdog_detect = 0;
  for (uint32_t i = 0; i < KIT_REGULATORS; ++i) kit_vreg_mv[i] = 0;
  kit_rails = 0;
}

uint32_t kit_vreg_level(uint32_t regulator_id) {
  return regulator_id < KIT_REGULATORS ? kit_vreg_mv[regulator_id] : 0;
}
uint32_t kit_rails_on(void) { return kit_rails; }

int kit_env_ready(void) { return kit_env_done; }
int kit_watchdog_detect_on(void) { return kit_watchdog_detect; }

const char *kit_call_name(uint32_t call_id) {
  static const char *const names[KIT_CALL_KINDS] = {
      "?",
      "kit_system_env_init",
      "pm_device_init",
      "pm_clear_power_on_status",
      "pm_smpld_switch",
      "pm_watchdog_reset_detect_switch",
      "pm_power_down_prepare",
      "pm_vreg_set_level",
      "pm_vreg_switch",
  };
  // Ids start at 1, so entry 0 is a placeholder with the same text as an id out of range.
  return call_id < KIT_CALL_KINDS ? names[call_id] : "?";
}

void kit_system_env_init(void) {
  kit_record(KIT_SYSTEM_ENV_INIT, 0, 0);
  kit_env_done = 1;
}

int pm_device_init(void) {
  // The kit's bus driver to the PMIC switches its bus clocks on and one
  // clock off before the PMIC is reached.
  clock_enable(92);
  clock_enable(93);
  clock_enable(94);
  clock_enable(95);
  clock_disable(44);
  // The clock calls above have run even when a failure is configured here.
  return kit_record(KIT_PM_DEVICE_INIT, 0, 0);
}

int pm_clear_power_on_status(void) { return kit_record(KIT_PM_CLEAR_POWER_ON_STATUS, 0, 0); }

int pm_smpld_switch(int on) { return kit_record(KIT_PM_SMPLD_SWITCH, (uint32_t)on, 0); }

int pm_watchdog_reset_detect_switch(int on) {
  int32_t result = kit_record(KIT_PM_WATCHDOG_RESET_DETECT_SWITCH, (uint32_t)on, 0);
  if (result == 0) kit_watchdog_detect = on ? 1 : 0;
  return result;
}

int pm_power_down_prepare(void) { return kit_record(KIT_PM_POWER_DOWN_PREPARE, 0, 0); }

int pm_vreg_set_level(uint32_t regulator_id, uint32_t millivolts) {
  int32_t result = kit_record(KIT_PM_VREG_SET_LEVEL, regulator_id, millivolts);
  // A regulator id of 16 or more is still logged and gets the configured result; only its level is
  // not kept.
  if (result == 0 && regulator_id < KIT_REGULATORS) kit_vreg_mv[regulator_id] = millivolts;
  return result;
}

int pm_vreg_switch(uint32_t command, uint32_t rail_mask) {
  int32_t result = kit_record(KIT_PM_VREG_SWITCH, command, rail_mask);
  // Any nonzero command switches on. With rails 0x5 on, command 0 and mask 0x4 leave 0x1; rails
  // outside the mask keep their state.
  if (result == 0) kit_rails = command ? (kit_rails | rail_mask) : (kit_rails & ~rail_mask);
  return result;
}
