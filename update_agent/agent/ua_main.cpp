/*
 * Runs the agent once from board set-up to restart. Failures of power or eMMC set-up do not stop
 * it and the update run's result is dropped, so the reboot follows whenever fota_main returns.
 */
#include "agent/ua_main.h"

#include "agent/log.h"
#include "board/flash.h"
#include "board/gfx.h"
#include "board/power.h"
#include "board/timer.h"
#include "engine/kv_engine.h"


enum { KV_VERSION_BUFFER_SIZE = 68 };

void ua_main(void) {
  (void)board_early_init();
  board_init();
  console_set_putc(console_null_putc);
  LOG_RAW(".\n.\n");
  LOG_INFO("Starting Image Update Agent (%s %s)\n", __DATE__, __TIME__);

  char version[KV_VERSION_BUFFER_SIZE];
  for (int i = 0; i < KV_VERSION_BUFFER_SIZE; ++i) version[i] = 0;
  KV_GetVersion(version);
  // Ends the text inside the buffer for the %s below, even if all 68 bytes were filled.
  version[KV_VERSION_BUFFER_SIZE - 1] = 0;
  LOG_INFO("Using KV version %s\n", version);

  (void)power_init();
  if (flash_init_emmc() != 0) LOG_ERROR("flash_init_emmc() failed.\n");

  (void)fota_main();

  (void)gfx_set_backlight(0);
  (void)gfx_lcd_off();
  LOG_INFO("Image Update Agent done, Rebooting...\n\n");
  mdelay(1000);
  reboot(0);
}
