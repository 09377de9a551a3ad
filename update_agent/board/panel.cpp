/*
 * Drives an I2C bus in software over two GPIO lines, sets the backlight LED driver's registers
 * through it, and switches the panel on and off through the DSI calls. A backlight request runs
 * from panel_set_backlight through led_write and i2c_write_reg down to the line setters. i2c_init
 * has to run before the first transfer, because a start condition needs both lines high.
 */
#include "board/panel.h"

#include "agent/log.h"
#include "board/clock.h"
#include "board/gpio.h"
#include "board/mipi_dsi.h"
#include "board/timer.h"

uint32_t lcd_state;
uint8_t backlight_state;

// Last level given to the data and the clock line.
static uint32_t i2c_data_level;
static uint32_t i2c_clock_level;

#define I2C_PAD_REG 0xA9000114u

static void sda_high(void) {
  gpio_config(GPIO_I2C_DATA, 0, 0, -1);
  i2c_data_level = 1;
}

static void sda_low(void) {
  gpio_config(GPIO_I2C_DATA, 1, 0, 0);
  gpio_set_direction(GPIO_I2C_DATA, 1);
  gpio_set_value(GPIO_I2C_DATA, 0);
  i2c_data_level = 0;
}

static void sda_set(uint32_t level) {
  if (level)
    sda_high();
  else
    sda_low();
}

static uint32_t sda_read(void) {
  // A line still held low by this side would read as 0 whatever the device sends, so it is
  // released first.
  if (i2c_data_level == 0) sda_high();
  gpio_set_direction(GPIO_I2C_DATA, 0);
  return gpio_get_value(GPIO_I2C_DATA);
}

static void scl_set(uint32_t level) {
  gpio_set_direction(GPIO_I2C_CLOCK, 1);
  gpio_set_value(GPIO_I2C_CLOCK, level);
  i2c_clock_level = level;
}

void i2c_init(void) {
  reg_write_sync(reg_read(I2C_PAD_REG) & 0xCFFFu, I2C_PAD_REG);
  gpio_set_direction(GPIO_I2C_CLOCK, 1);
  gpio_set_direction(GPIO_I2C_DATA, 1);
  sda_high();
  scl_set(1);
}

void i2c_pins_to_hardware(void) {
  reg_write_sync(0, 0xA9900004u);
  reg_write_sync(reg_read(I2C_PAD_REG) | 0x3000000u, I2C_PAD_REG);
  gpio_config(GPIO_I2C_CLOCK, 0, 3, -1);
  gpio_config(GPIO_I2C_DATA, 0, 3, -1);
}

// Expects the idle bus, both lines high: data falling under a high clock is the start condition.
// The clock is left low so that the next data change counts as a bit.
static void i2c_start(void) {
  sda_low();
  scl_set(0);
}

// Callers pull data low beforehand, as the stop condition is data rising while the clock is high.
static void i2c_stop(void) {
  scl_set(1);
  sda_high();
}

static void i2c_clock_pulse(void) {
  scl_set(1);
  scl_set(0);
}

// Returns 1 when the byte was acknowledged.
static int i2c_write_byte(uint8_t byte) {
  for (int bit = 7; bit >= 0; --bit) {
    // Data changes while the clock is low, most significant bit first: 0x6C goes out as 0, 1, 1,
    // 0, 1, 1, 0, 0.
    sda_set((byte >> bit) & 1u);
    i2c_clock_pulse();
  }
  // Release the data line while the clock is low: releasing it with the
  // clock high would look like a stop condition when nobody acknowledges.
  sda_high();
  scl_set(1);
  uint32_t ack = sda_read();
  scl_set(0);
  return ack == 0;
}

static uint8_t i2c_read_byte(void) {
  uint8_t byte = 0;
  for (int bit = 7; bit >= 0; --bit) {
    scl_set(1);
    byte = (uint8_t)((byte << 1) | (sda_read() & 1u));
    scl_set(0);
  }
  return byte;
}

// A byte that was not acknowledged ends the transaction: a stop leaves the
// bus idle so the next transaction can start.
static int i2c_fail(void) {
  sda_low();
  i2c_stop();
  return 0;
}

int i2c_write_reg(uint8_t device, uint8_t reg, const uint8_t *bytes, int32_t count) {
  i2c_start();
  if (!i2c_write_byte((uint8_t)(device << 1))) return i2c_fail();
  if (!i2c_write_byte(reg)) return i2c_fail();
  for (int32_t i = 0; i < count; ++i)
    if (!i2c_write_byte(bytes[i])) return i2c_fail();
  sda_low();
  i2c_stop();
  return 1;
}

// Sends the register number in a write transaction, then opens a second one with the read bit set:
// device 0x36 is addressed as 0x6C, then as 0x6D. Every failure comes before the read loop, so a
// result of 0 leaves the buffer untouched.
int i2c_read_reg(uint8_t device, uint8_t reg, uint8_t *buffer, int32_t count) {
  i2c_start();
  if (!i2c_write_byte((uint8_t)(device << 1)) || !i2c_write_byte(reg)) return i2c_fail();
  sda_low();
  i2c_stop();
  i2c_start();
  if (!i2c_write_byte((uint8_t)((device << 1) | 1))) return i2c_fail();
  for (int32_t i = 0; i < count; ++i) {
    buffer[i] = i2c_read_byte();
    if (i + 1 < count) {
      sda_low();
      i2c_clock_pulse();
    }
  }
  sda_low();
  i2c_stop();
  return 1;
}

static int led_write(uint8_t reg, uint8_t value) {
  return i2c_write_reg(BACKLIGHT_I2C_ADDRESS, reg, &value, 1);
}

int led_driver_on(uint32_t level) {
  gpio_config(GPIO_BACKLIGHT_ENABLE, 1, 0, 1);
  // backlight_state is the value written to register 0x27 below; led_driver_off writes 0 there
  // without changing it.
  backlight_state |= 1;
  if (!led_write(0x2C, 0x02)) return -1;
  if (!led_write(0x40, (uint8_t)level)) return -1;
  if (!led_write(0x1F, 0x13)) return -1;
  if (!led_write(0x27, backlight_state)) return -1;
  return 0;
}

int led_driver_off(void) { return led_write(0x27, 0) ? 0 : -1; }

int panel_set_backlight(uint32_t level) {
  mdelay(50);
  // Level 0 switches the LED driver off; any other level sets its
  // brightness register and switches it on.
  int result = level == 0 ? led_driver_off() : led_driver_on(level > 255 ? 255 : level);
  if (result != 0) {
    LOG_ERROR("Unable to set backlight intensity\n");
    return -1;
  }
  return 0;
}

int panel_lcd_on(void) {
  if (lcd_state == 1) return 0;
  if (mipi_lcd_init(&panel_info) != 0) {
    LOG_ERROR("mipi_lcd_init failed\n");
    LOG_ERROR("Unable to turn lcd on\n");
    return -1;
  }
  // Set after success, so a failed start is tried again at the next call.
  lcd_state = 1;
  return 0;
}

int panel_lcd_off(void) {
  if (lcd_state == 1) {
    dsi_off();
    lcd_state = 0;
  }
  return 0;
}

int panel_probe(void) { return 0; }

const struct panel_ops board_panel_ops = {panel_set_backlight, panel_lcd_on, panel_lcd_off};
