// The single way out on an error the agent cannot recover from: record the
// fatal code (unit 2403 once, and inside fota_status), show the error
// screen, erase "cache" and power the board off.
#include "agent/display_plan.h"
#include "agent/fota/fota.h"
#include "agent/log.h"
#include "board/gfx.h"
#include "board/power.h"
#include "board/timer.h"
#include "byte_order.h"
#include "trim_area/ta_units.h"
#include "trim_area/vorrel.h"

static uint32_t last_kv_error;
static int in_fatal_exit;

void set_last_kv_error(uint32_t status) { last_kv_error = status; }
uint32_t fota_last_kv_error(void) { return last_kv_error; }

void fatal_exit(uint32_t code) {
  // An abort raised by a driver during the exit's own display or flash steps
  // would enter here again: go straight to power-off instead of recursing.
  if (in_fatal_exit) power_off();
  in_fatal_exit = 1;

  LOG_INFO("Fatal error code:0x%x\n", code);
  uint32_t old_status = 0;
  if (!vorrel_read_ta_fota_status(&old_status)) {
    LOG_WARN("vorrel_read_ta_fota_status error\n");
    old_status = 0;
  }
  uint8_t record[12];
  const uint32_t words[3] = {old_status, code, last_kv_error};
  for (int w = 0; w < 3; ++w) ua_store_u32_le(record + 4 * w, words[w]);
  if (vorrel_get_unit_size(UNIT_FATAL_EXIT_STATUS) == sizeof record) {
    LOG_WARN("Valid fatal exit status exists, not overwriting\n");
  } else if (!vorrel_write_unit(UNIT_FATAL_EXIT_STATUS, record, sizeof record)) {
    LOG_ERROR("Failed updating fatal exit status (2403)\n");
  }

  uint32_t result = old_status & FOTA_RESULT_MASK;
  if (result == FOTA_RESULT_SUCCESS || result == FOTA_RESULT_IN_PROGRESS) result = FOTA_RESULT_UNDEFINED;
  uint32_t status = (code << 8) | result | (old_status & FOTA_NUMBER_MASK);
  if (!fota_status_write(status)) LOG_ERROR("unable to write fatal error code to ta\n");

  LOG_INFO("Update Agent done, got fatal error!\n\n");
  display_error();
  if (format_cache() != 0) LOG_WARN("Failed to format cache during fatal exit\n");
  mdelay(20000);
  (void)gfx_set_backlight(0);
  (void)gfx_lcd_off();
  power_off();
}

void callback_not_expected(void) {
  LOG_ERROR("Callback not expected!\n");
  fatal_exit(FATAL_CALLBACK);
}
