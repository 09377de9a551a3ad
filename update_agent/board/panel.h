// Bit-banged I2C on GPIO 131/132, the backlight LED driver at 0x36, and the
// panel operations the display front installs.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BACKLIGHT_I2C_ADDRESS 0x36u

void i2c_init(void);
// Both return 1, or 0 when a byte is not acknowledged (the bus is left idle).
int i2c_write_reg(uint8_t device, uint8_t reg, const uint8_t *bytes, int32_t count);
int i2c_read_reg(uint8_t device, uint8_t reg, uint8_t *buffer, int32_t count);
// Hands the I2C pins to the SoC's I2C block (not used by the agent).
void i2c_pins_to_hardware(void);

// The LED driver, panel and backlight calls return 0, or -1 (an I2C write
// or the panel's start-up failed). A backlight level of 0 switches the LED
// driver off; levels above 255 count as 255. Switching the panel on or off
// when it already is does nothing and returns 0.
int led_driver_on(uint32_t level);
int led_driver_off(void);

// Returns 0: the board has one panel.
int panel_probe(void);
int panel_set_backlight(uint32_t level);
int panel_lcd_on(void);
int panel_lcd_off(void);

struct panel_ops {
  int (*backlight)(uint32_t level);
  int (*lcd_on)(void);
  int (*lcd_off)(void);
};
extern const struct panel_ops board_panel_ops;

// 1 while the panel is on.
extern uint32_t lcd_state;
extern uint8_t backlight_state;

#ifdef __cplusplus
}
#endif
