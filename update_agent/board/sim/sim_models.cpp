/*
 * Starts the device models for a boot, GPIO first because that step empties the listener list;
 * power-off goes to the eMMC model alone.
 */
#include "board/sim/sim_models.h"

#include "board/sim/sim_board.h"
#include "board/sim/sim_display.h"
#include "board/sim/sim_emmc.h"

void sim_models_power_on(const sim_config *config) {
  sim_gpio_power_on();
  sim_emmc_power_on(config);
  sim_display_power_on(config);
}

void sim_models_power_off(void) { sim_emmc_power_off(); }
