// The progress screens: a background picture, a row of step dots and a
// 252x20 progress bar on the 320x480 canvas, repainted from four settings.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ui_image {
  uint32_t width;
  uint32_t height;
  const uint16_t *pixels;  // rows one after the other
};

#define UI_ICON_UPDATE 0
#define UI_ICON_INSTALL 1
#define UI_ICON_ERROR 2
#define UI_ICON_NONE 3

#define UI_PROGRESSBAR_NONE 0
#define UI_PROGRESSBAR_INDETERMINATE 1
#define UI_PROGRESSBAR_DETERMINATE 2

enum ui_image_index {
  UI_IMAGE_BACKGROUND_0 = 0,
  UI_IMAGE_BACKGROUND_1 = 1,
  UI_IMAGE_BACKGROUND_2 = 2,
  UI_IMAGE_NONE = 3,
  UI_IMAGE_BAR_LEFT_EMPTY = 4,
  UI_IMAGE_BAR_COLUMN_EMPTY = 5,
  UI_IMAGE_BAR_RIGHT_EMPTY = 6,
  UI_IMAGE_BAR_LEFT_FILLED = 7,
  UI_IMAGE_BAR_COLUMN_FILLED = 8,
  UI_IMAGE_BAR_RIGHT_FILLED = 9,
  UI_IMAGE_BAR_OUTLINE = 10,
  UI_IMAGE_DOT_AHEAD = 11,
  UI_IMAGE_DOT_REACHED = 12,
  UI_IMAGE_COUNT = 13,
};

// The image table in the order above (entry 3 is null).
extern const struct ui_image *const ui_images[UI_IMAGE_COUNT];

// Screen geometry.
#define UI_BACKGROUND_TOP 60
#define UI_BACKGROUND_HEIGHT 240
#define UI_DOTS_Y 300
#define UI_DOTS_LEFT 80
#define UI_DOTS_WIDTH 160
#define UI_BAR_WIDTH 252
#define UI_BAR_HEIGHT 20
#define UI_BAR_X ((320 - UI_BAR_WIDTH) / 2)
#define UI_BAR_Y (360 - UI_BAR_HEIGHT)

// Every int call returns 0, or -1 (logged) for a value out of range or a
// null pointer; a refused value leaves the setting as it was.

// Opens the canvas, takes the four settings and paints: -1 when the canvas
// does not open (the settings are then not taken).
int ui_setup(int icon, int progressbar, double fraction, int step, int steps);
// A setter below, then a repaint when it took the value.
int ui_show_icon(int icon);
int ui_show_circle(int step);
int ui_show_progress(double fraction);
int ui_set_progressbar_progress(int progressbar);

// The settings without a repaint: icon 0..3, step 0..steps, fraction
// 0.0..1.0, bar none or determinate (indeterminate is refused).
int ui_set_bgicon(int icon);
int ui_set_current_step(int step);
int ui_set_progress(double fraction);
int ui_set_progressbar(int progressbar);

int ui_get_icon(int *icon);
int ui_get_progress(double *fraction);
int ui_get_progressbar(int *progressbar);
// Returns 0; the screen keeps its last picture.
int ui_close(void);

void ui_blit(const struct ui_image *image, int x, int y);
void ui_fill_rect(uint16_t colour, int x, int y, int width, int height);
void ui_repaint(void);

#ifdef __cplusplus
}
#endif
