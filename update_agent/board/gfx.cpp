/*
 * Owns the canvas that callers draw into and puts it and the panel switches behind one open flag.
 * gfx_open has to come first: it powers the display, probes the panel and copies the operations
 * from board_panel_ops. Drawing changes only memory until gfx_flush hands the canvas to gfx_flip.
 */
#include "board/gfx.h"

#include "board/mipi_dsi.h"
#include "board/panel.h"

static uint16_t gfx_canvas[GFX_PIXELS];

static struct {
  uint32_t open;
  int (*lcd_on)(void);
  int (*lcd_off)(void);
  int (*backlight)(uint32_t level);
} display_state;

int gfx_open(uint16_t clear_colour) {
  if (display_state.open) return 0;
  display_power_up();
  i2c_init();
  if (panel_probe() < 0) {
    (void)gfx_set_backlight(255);
    return -1;
  }
  display_state.lcd_on = board_panel_ops.lcd_on;
  display_state.lcd_off = board_panel_ops.lcd_off;
  display_state.backlight = board_panel_ops.backlight;
  // Set before the calls below, because gfx_clear and gfx_set_backlight do nothing while the flag
  // is zero.
  display_state.open = 1;
  gfx_clear(clear_colour);
  int on = display_state.lcd_on ? display_state.lcd_on() : -1;
  (void)gfx_set_backlight(255);
  return on < 0 ? -1 : 1;
}

uint16_t *gfx_get_canvas(void) { return display_state.open ? gfx_canvas : 0; }

void gfx_clear(uint16_t colour) {
  if (!display_state.open) return;
  for (uint32_t i = 0; i < GFX_PIXELS; ++i) gfx_canvas[i] = colour;
}

void gfx_flush(void) {
  if (display_state.open) gfx_flip(gfx_canvas);
}

int gfx_lcd_on(void) {
  if (!display_state.open || !display_state.lcd_on) return -1;
  return display_state.lcd_on();
}

int gfx_lcd_off(void) {
  if (!display_state.open || !display_state.lcd_off) return -1;
  return display_state.lcd_off();
}

int gfx_set_backlight(uint32_t level) {
  if (!display_state.open || !display_state.backlight) return -1;
  return display_state.backlight(level);
}
