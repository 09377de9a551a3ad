// The display chain of the simulated board: the DSI controller (command DMA
// from the command buffer, packets decoded into DCS commands), the panel
// (reset line, sleep, display on, pixel format, window), the display
// processor (a frame captured on each command-mode kick), and the backlight
// LED driver behind an edge-level I2C decoder on GPIO 131/132.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "board/sim/sim_board.h"

struct sim_dcs_command {
  uint64_t time_ns;
  uint8_t data_type;           // 0x05, 0x15, 0x39, 0x06
  std::vector<uint8_t> bytes;  // DCS command byte, then its parameters
  bool powered;                // rails, clocks and reset were as required
};

struct sim_frame {
  uint64_t time_ns;
  uint32_t address;
  uint32_t width;
  uint32_t height;
  bool panel_on;  // sleep-out and display-on had been sent
  std::vector<uint16_t> pixels;
};

struct sim_reset_edge {
  uint64_t time_ns;
  int level;
};

struct sim_i2c_write {
  uint64_t time_ns;
  uint8_t reg;
  uint8_t value;
};

void sim_display_power_on(const sim_config *config);

const std::vector<sim_dcs_command> &sim_panel_commands(void);
const std::vector<sim_reset_edge> &sim_panel_reset_edges(void);
const std::vector<sim_frame> &sim_display_frames(void);
bool sim_panel_awake(void);     // sleep-out received
bool sim_panel_display_on(void);
uint8_t sim_panel_pixel_format(void);
void sim_panel_window(uint32_t *x0, uint32_t *x1, uint32_t *y0, uint32_t *y1);

// Backlight LED driver at I2C address 0x36.
uint8_t sim_led_register(uint8_t reg);
const std::vector<sim_i2c_write> &sim_led_writes(void);
uint32_t sim_i2c_starts(void);
uint32_t sim_i2c_stops(void);
uint32_t sim_i2c_nacks(void);
bool sim_backlight_lit(void);

// Writes frames as raw RGB565 and PNG files into a folder.
bool sim_write_png(const std::string &path, const uint16_t *pixels, uint32_t width, uint32_t height);
