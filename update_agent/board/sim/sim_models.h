// Power-on and power-off of the device models attached to the simulated bus.
#pragma once

struct sim_config;

void sim_models_power_on(const sim_config *config);
void sim_models_power_off(void);

void sim_gpio_power_on(void);
