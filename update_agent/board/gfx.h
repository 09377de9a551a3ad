// The display front: one 320x480 RGB565 canvas pushed to the panel, and the
// panel and backlight switches.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GFX_WIDTH 320u
#define GFX_HEIGHT 480u
#define GFX_PIXELS (GFX_WIDTH * GFX_HEIGHT)

// Powers the display up, clears the canvas, switches the panel on and the
// backlight to full: 1 when the panel came on, 0 when the display was open
// already, -1 when the panel is missing or does not come on.
int gfx_open(uint16_t clear_colour);
// The canvas (GFX_PIXELS pixels, row after row), null while the display is closed.
uint16_t *gfx_get_canvas(void);
void gfx_clear(uint16_t colour);
void gfx_flush(void);
// The panel operations: 0, or -1 (also while the display is closed).
int gfx_lcd_on(void);
int gfx_lcd_off(void);
int gfx_set_backlight(uint32_t level);

#ifdef __cplusplus
}
#endif
