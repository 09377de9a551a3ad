/*
 * Keeps the screen's settings in one static struct and paints the canvas from them. The setters
 * check and store a value, and the show calls add a repaint when it was taken. A repaint redraws
 * background and dots only after an icon or step change, but the bar each time, then flushes.
 * ui_setup has to come first: it opens the canvas and sets the step count, and until then only
 * step 0 is accepted.
 */
#include "agent/ui.h"

#include "agent/log.h"
#include "board/gfx.h"

extern const struct ui_image ui_image_bg_update;
extern const struct ui_image ui_image_bg_install;
extern const struct ui_image ui_image_bg_error;
extern const struct ui_image ui_image_bar_left_empty;
extern const struct ui_image ui_image_bar_column_empty;
extern const struct ui_image ui_image_bar_right_empty;
extern const struct ui_image ui_image_bar_left_filled;
extern const struct ui_image ui_image_bar_column_filled;
extern const struct ui_image ui_image_bar_right_filled;
extern const struct ui_image ui_image_dot_ahead;
extern const struct ui_image ui_image_dot_reached;

// The outline only gives the bar's size.
static const struct ui_image ui_image_bar_outline = {UI_BAR_WIDTH, UI_BAR_HEIGHT, 0};

// The order must follow enum ui_image_index. Icons 0 to 2 index this table directly, so the
// backgrounds have to stay in front. The outline entry has no pixels, so ui_blit refuses to paint
// it.
const struct ui_image *const ui_images[UI_IMAGE_COUNT] = {
    &ui_image_bg_update,        &ui_image_bg_install,        &ui_image_bg_error,
    0,                          &ui_image_bar_left_empty,    &ui_image_bar_column_empty,
    &ui_image_bar_right_empty,  &ui_image_bar_left_filled,   &ui_image_bar_column_filled,
    &ui_image_bar_right_filled, &ui_image_bar_outline,       &ui_image_dot_ahead,
    &ui_image_dot_reached,
};

static struct {
  int icon;
  int steps;
  int step;
  int progressbar;
  double fraction;
  // Starts at 1 so that the first repaint draws everything. Only icon and step changes set it; the
  // bar's settings need no flag because the bar is redrawn on each repaint.
  int dirty;
} ui = {0, 0, 0, 0, 0.0, 1};

int ui_set_bgicon(int icon) {
  if (icon < 0 || icon > UI_ICON_NONE) {
    LOG_ERROR("attempted to set invalid background icon: %d\n", icon);
    return -1;
  }
  if (icon != ui.icon) ui.dirty = 1;
  ui.icon = icon;
  return 0;
}

int ui_set_current_step(int step) {
  // A step equal to the step count is valid and shows all dots as reached.
  if (step < 0 || step > ui.steps) {
    LOG_ERROR("attempted to set invalid step: %d\n", step);
    return -1;
  }
  if (step != ui.step) ui.dirty = 1;
  ui.step = step;
  return 0;
}

int ui_set_progress(double fraction) {
  // The negated form also catches NaN, for which both comparisons are false.
  if (!(fraction >= 0.0 && fraction <= 1.0)) {
    LOG_ERROR("attempted to set invalid progressbar progress: %d\n", (int)(fraction * 100.0));
    return -1;
  }
  ui.fraction = fraction;
  return 0;
}

int ui_set_progressbar(int progressbar) {
  if (progressbar != UI_PROGRESSBAR_NONE && progressbar != UI_PROGRESSBAR_DETERMINATE) {
    LOG_ERROR("attempted to set invalid progressbar: %d\n", progressbar);
    if (progressbar == UI_PROGRESSBAR_INDETERMINATE) LOG_ERROR("PROGRESSBAR_INDETERMINATE currently not supported\n");
    return -1;
  }
  ui.progressbar = progressbar;
  return 0;
}

int ui_get_icon(int *icon) {
  if (!icon) {
    LOG_ERROR("icon_ptr is NULL");
    return -1;
  }
  *icon = ui.icon;
  return 0;
}

int ui_get_progress(double *fraction) {
  if (!fraction) {
    LOG_ERROR("fraction_ptr is NULL");
    return -1;
  }
  *fraction = ui.fraction;
  return 0;
}

int ui_get_progressbar(int *progressbar) {
  if (!progressbar) {
    LOG_ERROR("progressbar_ptr is NULL");
    return -1;
  }
  *progressbar = ui.progressbar;
  return 0;
}

int ui_close(void) { return 0; }

// Paints the whole image or nothing: there is no clipping, so each check must pass before the
// first pixel is written.
void ui_blit(const struct ui_image *image, int x, int y) {
  if (!image || !image->pixels) {
    LOG_ERROR("imagedata_ptr is NULL\n");
    return;
  }
  uint16_t *canvas = gfx_get_canvas();
  if (!canvas) {
    LOG_ERROR("fb_ptr is NULL\n");
    return;
  }
  if (x < 0 || y < 0) {
    LOG_ERROR("dx or dy is invalid %d, %d:\n", x, y);
    return;
  }
  // The sum is taken in 64 bits so that a huge width cannot wrap past the check. An image that
  // ends exactly at the edge is accepted.
  if ((uint64_t)x + image->width > GFX_WIDTH) {
    LOG_ERROR("screen width: %d image width: %d\n", (int)GFX_WIDTH, (int)image->width);
    LOG_ERROR("Image is too wide/to far to the side, refusing to paint.\n");
    return;
  }
  if ((uint64_t)y + image->height > GFX_HEIGHT) {
    LOG_ERROR("screen height: %d image height: %d\n", (int)GFX_HEIGHT, (int)image->height);
    LOG_ERROR("Image is too long/to far down, refusing to paint.\n");
    return;
  }
  for (uint32_t row = 0; row < image->height; ++row) {
    uint16_t *out = canvas + (uint32_t)(y + (int)row) * GFX_WIDTH + (uint32_t)x;
    const uint16_t *in = image->pixels + row * image->width;
    for (uint32_t col = 0; col < image->width; ++col) out[col] = in[col];
  }
}

void ui_fill_rect(uint16_t colour, int x, int y, int width, int height) {
  uint16_t *canvas = gfx_get_canvas();
  if (!canvas) return;
  if (x < 0 || y < 0) {
    LOG_ERROR("dx/dy is invalid (%d, %d)\n", x, y);
    return;
  }
  if (width < 0 || height < 0 || (int64_t)x + width >= (int64_t)GFX_WIDTH || (int64_t)y + height >= (int64_t)GFX_HEIGHT) {
    LOG_ERROR("width/height is invalid (%d, %d)\n", width, height);
    return;
  }
  for (int row = y; row < y + height; ++row)
    for (int col = x; col < x + width; ++col) canvas[row * (int)GFX_WIDTH + col] = colour;
}

static void draw_background(void) {
  if (!gfx_get_canvas()) return;
  gfx_clear(0);
  // With no icon the cleared canvas itself is the background.
  if (ui.icon == UI_ICON_NONE) return;
  const struct ui_image *image = ui_images[ui.icon];
  if (!image) {
    LOG_ERROR("Background: %d is NULL, cowardly refusing to paint\n", ui.icon);
    return;
  }
  // Centres the picture vertically in its band: a height of 200 gives 60 + (240 - 200) / 2 = 80 as
  // the top row.
  ui_blit(image, 0, UI_BACKGROUND_TOP + (UI_BACKGROUND_HEIGHT - (int)image->height) / 2);
}

static void draw_dots(void) {
  // Step 0 means no dots at all. The check on the step count also keeps the division below from
  // dividing by zero.
  if (ui.step == 0 || ui.steps <= 0) return;
  ui_fill_rect(0, 0, UI_DOTS_Y, UI_DOTS_WIDTH, 16);
  int spacing = UI_DOTS_WIDTH / ui.steps;
  for (int i = 0; i < ui.steps; ++i) {
    const struct ui_image *dot = ui_images[i < ui.step ? UI_IMAGE_DOT_REACHED : UI_IMAGE_DOT_AHEAD];
    // Centres a dot, taken as 16 pixels wide, in its share of the row. With 4 steps the spacing is
    // 40 and the dots start at x = 92, 132, 172 and 212. Above 10 steps the spacing falls below 16
    // and neighbouring dots overlap.
    ui_blit(dot, UI_DOTS_LEFT + (spacing - 16) / 2 + i * spacing, UI_DOTS_Y);
  }
}

// Builds the bar from a left cap at offset 0, single columns at offsets 4 to 247 and a right cap
// at offset 248. These offsets expect caps 4 pixels wide and columns 1 pixel wide. With no bar
// selected, the fill alone wipes the old one.
static void draw_bar(void) {
  ui_fill_rect(0, UI_BAR_X, UI_BAR_Y, UI_BAR_WIDTH, UI_BAR_HEIGHT);
  if (ui.progressbar != UI_PROGRESSBAR_DETERMINATE) return;
  // Rounds down to whole pixels: 0.5 gives 126, so columns 4 to 125 are filled and 126 to 247
  // empty. The left cap fills from 1 pixel on, the right cap only from 249.
  int filled = (int)(UI_BAR_WIDTH * ui.fraction);
  ui_blit(ui_images[filled ? UI_IMAGE_BAR_LEFT_FILLED : UI_IMAGE_BAR_LEFT_EMPTY], UI_BAR_X, UI_BAR_Y);
  for (int k = 4; k + 4 < UI_BAR_WIDTH; ++k)
    ui_blit(ui_images[filled > k ? UI_IMAGE_BAR_COLUMN_FILLED : UI_IMAGE_BAR_COLUMN_EMPTY], UI_BAR_X + k, UI_BAR_Y);
  ui_blit(ui_images[filled > UI_BAR_WIDTH - 4 ? UI_IMAGE_BAR_RIGHT_FILLED : UI_IMAGE_BAR_RIGHT_EMPTY],
          UI_BAR_X + UI_BAR_WIDTH - 4, UI_BAR_Y);
}

// The background goes first because it clears the canvas, and dots and bar are then painted over
// it.
void ui_repaint(void) {
  if (ui.dirty) {
    draw_background();
    draw_dots();
  }
  draw_bar();
  gfx_flush();
  ui.dirty = 0;
}

int ui_setup(int icon, int progressbar, double fraction, int step, int steps) {
  if (gfx_open(0) < 0) {
    LOG_WARN("Failed to initialize graphics\n");
    return -1;
  }
  // Must be set before ui_set_current_step, which checks the step against it. The setters' results
  // are dropped, so a refused value keeps the earlier setting and the call still returns 0.
  ui.steps = steps;
  (void)ui_set_bgicon(icon);
  (void)ui_set_progressbar(progressbar);
  (void)ui_set_progress(fraction);
  (void)ui_set_current_step(step);
  ui_repaint();
  return 0;
}

int ui_show_icon(int icon) {
  int result = ui_set_bgicon(icon);
  if (result == 0) ui_repaint();
  return result;
}

int ui_show_circle(int step) {
  int result = ui_set_current_step(step);
  if (result == 0) ui_repaint();
  return result;
}

int ui_show_progress(double fraction) {
  int result = ui_set_progress(fraction);
  if (result == 0) ui_repaint();
  return result;
}

int ui_set_progressbar_progress(int progressbar) {
  int result = ui_set_progressbar(progressbar);
  if (result == 0) ui_repaint();
  return result;
}
