// GPIO configuration and line access on the SoC's GPIO banks, and PS_HOLD.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GPIO_BACKLIGHT_ENABLE 8u
#define GPIO_PS_HOLD 25u
#define GPIO_PANEL_RESET 34u
#define GPIO_I2C_CLOCK 131u
#define GPIO_I2C_DATA 132u

void gpio_config(uint32_t pin, int32_t direction, int32_t function, int32_t value);
void gpio_set_direction(uint32_t pin, uint32_t output);
void gpio_set_value(uint32_t pin, uint32_t level);
// Same behaviour as the two setters above (second entry points).
void gpio_set_direction_2(uint32_t pin, uint32_t output);
void gpio_set_value_2(uint32_t pin, uint32_t level);
// The pin's input level, 1 or 0 (0 for a pin no bank serves).
uint32_t gpio_get_value(uint32_t pin);
void ps_hold_low(void);

// Bank registers of a served pin; returns 0 for a pin no operation serves.
struct gpio_bank_regs {
  uint32_t first_pin;
  uint32_t last_pin;
  uint32_t bit_base;  // pin number of bit 0
  uint32_t output;
  uint32_t input;
  uint32_t output_enable;
  uint32_t select;
  uint32_t config;
};
const struct gpio_bank_regs *gpio_bank_of(uint32_t pin);

#ifdef __cplusplus
}
#endif
