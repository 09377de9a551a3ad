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

int gfx_open(uint16_t clear_colour);
uint16_t *gfx_get_canvas(void);
void gfx_clear(uint16_t colour);
void gfx_flush(void);
int gfx_lcd_on(void);
int gfx_lcd_off(void);
int gfx_set_backlight(uint32_t level);

#ifdef __cplusplus
}
#endif
