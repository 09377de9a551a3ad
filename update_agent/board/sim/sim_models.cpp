#include "board/sim/sim_models.h"

#include "board/sim/sim_board.h"

void sim_models_power_on(const sim_config *config) {
  (void)config;
  sim_gpio_power_on();
}

void sim_models_power_off(void) {}
