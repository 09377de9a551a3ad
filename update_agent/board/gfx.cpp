#include "board/gfx.h"

// The display stays closed until its drivers are in place.
int gfx_open(uint16_t clear_colour) {
  (void)clear_colour;
  return -1;
}
uint16_t *gfx_get_canvas(void) { return 0; }
void gfx_clear(uint16_t colour) { (void)colour; }
void gfx_flush(void) {}
int gfx_lcd_on(void) { return -1; }
int gfx_lcd_off(void) { return -1; }
int gfx_set_backlight(uint32_t level) {
  (void)level;
  return -1;
}
