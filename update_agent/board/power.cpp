/*
 * Prepares partitions, driver kit and PMIC at start, and ends a run by powering off or restarting.
 * power_init sets pmic_ready, which reboot reads to decide whether the PMIC is prepared before the
 * reset. Neither power_off nor reboot returns.
 */
#include "board/power.h"

#include "agent/log.h"
#include "board/board_io.h"
#include "board/clock.h"
#include "board/drvkit/drvkit.h"
#include "board/flash.h"
#include "board/gpio.h"
#include "board/memory_map.h"

uint32_t pmic_ready;

int board_early_init(void) { return 4; }

void board_init(void) {}

void console_null_putc(int c, void *ctx) {
  (void)ctx;
  board_console_putc(c);
}

int power_init(void) {
  // Partitions already known are kept; the default list ends at an entry with an empty name.
  if (flash_ptn_count() == 0)
    for (const struct flash_ptn *ptn = flash_default_ptns; ptn->name[0]; ++ptn) flash_add_ptn(ptn);
  kit_system_env_init();
  int result = pm_device_init();
  if (result == 0) {
    pmic_ready = 1;
    return 0;
  }
  LOG_ERROR("pm_device_init error %d \n", result);
  return result ? result : -1;
}

void power_off(void) {
  int result;
  // A failed step is logged and does not stop the sequence. Both switches are set to 0 here, while
  // reboot sets them to 1.
  if (pm_clear_power_on_status() != 0) LOG_ERROR("pm_clear_power_on_status error\n");
  if (pm_smpld_switch(0) != 0) LOG_ERROR("pm_smpld_switch error\n");
  if (pm_watchdog_reset_detect_switch(0) != 0) LOG_ERROR("pm_watchdog_reset_detect_switch error\n");
  (void)pm_power_down_prepare();
  result = pm_clear_power_on_status();
  if (result != 0) LOG_ERROR("pm_clear_power_on_status error %d \n", result);
  ps_hold_low();
  LOG_INFO("wdog reset...\n");
  for (;;) reg_write_sync(1, WATCHDOG_RESET_REG);
}

static void write_restart_reason(uint32_t reason_word) {
  reg_write_sync(RESTART_MAGIC, IMEM_RESTART_MAGIC_ADDR);
  reg_write_sync(reason_word, IMEM_RESTART_REASON_ADDR);
}

void reboot(uint32_t reason) {
  // Reason 1 has its own word; 0 and all other values become the normal restart.
  uint32_t reason_word = reason == 1 ? RESTART_REASON_ONE : RESTART_REASON_NORMAL;
  if (!pmic_ready) {
    write_restart_reason(reason_word);
    LOG_INFO("Normal Watchdog reboot start \n");
    reg_write_sync(1, WATCHDOG_RESET_REG);
    board_spin_forever();
  }
  int result = pm_clear_power_on_status();
  if (result != 0) LOG_ERROR("pm_clear_power_on_status error %d \n", result);
  result = pm_smpld_switch(1);
  if (result != 0) LOG_ERROR("pm_smpld_switch error%d \n", result);
  result = pm_watchdog_reset_detect_switch(1);
  if (result != 0) LOG_ERROR("pm_watchdog_reset_detect_switch error%d\n", result);
  // The reason must be in IMEM before ps_hold_low, because code after that call may no longer run.
  write_restart_reason(reason_word);
  LOG_INFO("Set PS_HOLD to low start \n");
  ps_hold_low();
  LOG_INFO("Kick watchdog start \n");
  for (;;) reg_write_sync(1, WATCHDOG_RESET_REG);
}
