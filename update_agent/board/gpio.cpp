/*
 * Translates a pin number into its bank's registers and a bit, then changes level and direction by
 * reading the register, altering that bit and writing it back. Setters ignore a pin that
 * gpio_bank_of does not serve.
 */
#include "board/gpio.h"

#include "board/clock.h"
#include "board/memory_map.h"

#define G1(off) (GPIO1_BASE + (off))
#define G2(off) (GPIO2_BASE + (off))

// The bit base is not always the first pin: pin 8 is bit 8 in the first row, while pin 34 is bit
// 34 - 16 = 18 in the second.
static const struct gpio_bank_regs gpio_banks[] = {
    {4, 15, 0, G1(0x00), G1(0x34), G1(0x10), G1(0x20), G1(0x24)},
    {16, 42, 16, G2(0x00), G2(0x20), G2(0x08), G2(0x10), G2(0x14)},
    {43, 67, 43, G1(0x04), G1(0x38), G1(0x14), G1(0x20), G1(0x24)},
    {68, 94, 68, G1(0x08), G1(0x3C), G1(0x18), G1(0x20), G1(0x24)},
    {95, 106, 95, G1(0x0C), G1(0x40), G1(0x1C), G1(0x20), G1(0x24)},
    {107, 132, 107, G1(0x50), G1(0x44), G1(0x54), G1(0x20), G1(0x24)},
};

const struct gpio_bank_regs *gpio_bank_of(uint32_t pin) {
  // Pins 99 to 103 fall inside the 95 to 106 row, so they have to be refused before the search.
  if (pin < 4 || pin > 132 || (pin >= 99 && pin <= 103)) return 0;
  for (uint32_t i = 0; i < sizeof gpio_banks / sizeof gpio_banks[0]; ++i)
    if (pin >= gpio_banks[i].first_pin && pin <= gpio_banks[i].last_pin) return &gpio_banks[i];
  return 0;
}

static uint32_t pin_bit(const struct gpio_bank_regs *bank, uint32_t pin) {
  return 1u << (pin - bank->bit_base);
}

static void update_bit(uint32_t reg, uint32_t bit, int set) {
  uint32_t value = reg_read(reg);
  reg_write_sync(set ? (value | bit) : (value & ~bit), reg);
}

// A value or direction of -1 and a negative function leave that setting as it is.
void gpio_config(uint32_t pin, int32_t direction, int32_t function, int32_t value) {
  const struct gpio_bank_regs *bank = gpio_bank_of(pin);
  if (!bank) return;
  uint32_t bit = pin_bit(bank, pin);
  // The level goes out before the direction, so a pin that becomes an output starts at the
  // requested level.
  if (value != -1) update_bit(bank->output, bit, value == 1);
  if (direction != -1) update_bit(bank->output_enable, bit, direction == 1);
  if (function >= 0) {
    // The config register is shared by many pins, so the pin has to be selected first.
    reg_write_sync(pin, bank->select);
    reg_write_sync(((uint32_t)function * 4u) & 0x2Cu, bank->config);
  }
}

void gpio_set_direction(uint32_t pin, uint32_t output) {
  const struct gpio_bank_regs *bank = gpio_bank_of(pin);
  if (bank) update_bit(bank->output_enable, pin_bit(bank, pin), output != 0);
}

void gpio_set_value(uint32_t pin, uint32_t level) {
  const struct gpio_bank_regs *bank = gpio_bank_of(pin);
  if (bank) update_bit(bank->output, pin_bit(bank, pin), level != 0);
}

void gpio_set_direction_2(uint32_t pin, uint32_t output) { gpio_set_direction(pin, output); }
void gpio_set_value_2(uint32_t pin, uint32_t level) { gpio_set_value(pin, level); }

uint32_t gpio_get_value(uint32_t pin) {
  const struct gpio_bank_regs *bank = gpio_bank_of(pin);
  if (!bank) return 0;
  return (reg_read(bank->input) & pin_bit(bank, pin)) ? 1u : 0u;
}

// Does the same register steps as gpio_config(GPIO_PS_HOLD, 1, 0, 0), with the bank written out:
// pin 25 is bit 25 - 16 = 9.
void ps_hold_low(void) {
  const uint32_t bit = 1u << (GPIO_PS_HOLD - 16);
  reg_write_sync(reg_read(G2(0x00)) & ~bit, G2(0x00));
  reg_write_sync(reg_read(G2(0x08)) | bit, G2(0x08));
  reg_write_sync(GPIO_PS_HOLD, G2(0x10));
  reg_write_sync(0, G2(0x14));
}
