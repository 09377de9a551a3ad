/*
 * Recognises the parts of a progress screen by comparing pixels exactly with the pictures in
 * ui_images at the places the layout gives them. read_frame looks for the background, the dots and
 * the bar in turn and marks the area of each part it recognises as covered. The last pass then
 * wants every uncovered pixel black, so a part that is drawn wrongly also shows up as lit pixels
 * elsewhere. expected_bar computes the bar to compare with, and describe turns a reading into text
 * for failure messages.
 */
#include "tests/support/frame_checker.h"

#include <vector>

#include "agent/ui.h"

namespace ua_test {

namespace {

const int W = 320, H = 480;

// Nothing is clipped here: the caller must choose x and y so that the whole image lies inside the
// 320 x 480 frame.
bool image_at(const uint16_t *pixels, const ui_image *image, int x, int y) {
  for (uint32_t row = 0; row < image->height; ++row)
    for (uint32_t col = 0; col < image->width; ++col)
      if (pixels[(y + row) * W + x + col] != image->pixels[row * image->width + col]) return false;
  return true;
}

// x1 and y1 are exclusive.
bool black(const uint16_t *pixels, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (pixels[y * W + x] != 0) return false;
  return true;
}

}  // namespace

// Any non-zero width fills the whole left cap, and the right cap fills once the width passes 248.
// So 0.98 gives 246 and leaves it empty, while 0.99 gives 249 and the bar already looks full.
bar_look expected_bar(double fraction) {
  int filled = (int)(252 * fraction);
  bar_look look{filled != 0, 0, filled > 248};
  for (int k = 4; k + 4 < 252; ++k)
    if (filled > k) ++look.columns;
  return look;
}

frame_reading read_frame(const uint16_t *pixels) {
  frame_reading r;
  std::vector<bool> covered(W * H, false);
  auto cover = [&](int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) covered[y * W + x] = true;
  };

  // Background picture.
  for (int i = 0; i < 3; ++i) {
    const ui_image *image = ui_images[i];
    // Centres the picture vertically in rows 60 to 299; a height of 200 would give y = 80.
    int y = 60 + (240 - (int)image->height) / 2;
    int x = 0;
    if (image_at(pixels, image, x, y)) {
      r.picture = i;
      cover(x, y, image->width, image->height);
      break;
    }
  }
  if (r.picture == -2 && black(pixels, 0, 60, W, 300)) r.picture = -1;
  if (r.picture == -2) r.problem += "background not recognised; ";

  // Step dots.
  if (!black(pixels, 0, 300, W, 316)) {
    // Ten is the most that fits: the spacing is then 16, the width of a dot.
    for (int n = 1; n <= 10 && r.steps == 0; ++n) {
      int spacing = 160 / n;
      int reached = 0;
      bool ok = true, ahead_seen = false;
      for (int i = 0; i < n && ok; ++i) {
        int x = 80 + (spacing - 16) / 2 + i * spacing;
        if (image_at(pixels, ui_images[UI_IMAGE_DOT_REACHED], x, 300)) {
          // Reached dots must come first, so one after a dot still ahead rules this count out.
          if (ahead_seen) ok = false;
          ++reached;
        } else if (image_at(pixels, ui_images[UI_IMAGE_DOT_AHEAD], x, 300)) {
          ahead_seen = true;
        } else {
          ok = false;
        }
      }
      if (!ok) continue;
      // Nothing else lit in the dots' row.
      std::vector<bool> dot(W * 16, false);
      for (int i = 0; i < n; ++i)
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x) dot[y * W + 80 + (spacing - 16) / 2 + i * spacing + x] = true;
      // Matching positions alone are not enough: a single dot would sit at x 152, which is also
      // the middle one of five. The other four lit dots are what rule out n = 1.
      bool clean = true;
      for (int y = 0; y < 16 && clean; ++y)
        for (int x = 0; x < W; ++x)
          if (!dot[y * W + x] && pixels[(300 + y) * W + x] != 0) {
            clean = false;
            break;
          }
      if (!clean) continue;
      r.steps = n;
      r.reached = reached;
      for (int i = 0; i < n; ++i) cover(80 + (spacing - 16) / 2 + i * spacing, 300, 16, 16);
    }
    if (r.steps == 0) r.problem += "dots not recognised; ";
  }

  // Progress bar.
  const int bx = 34, by = 340;
  if (!black(pixels, bx, by, bx + 252, by + 20)) {
    bool ok = true;
    if (image_at(pixels, ui_images[UI_IMAGE_BAR_LEFT_FILLED], bx, by))
      r.bar_left_filled = true;
    else if (!image_at(pixels, ui_images[UI_IMAGE_BAR_LEFT_EMPTY], bx, by))
      ok = false;
    bool empty_seen = false;
    for (int k = 4; k + 4 < 252 && ok; ++k) {
      if (image_at(pixels, ui_images[UI_IMAGE_BAR_COLUMN_FILLED], bx + k, by)) {
        // The filled part must be one run from the left.
        if (empty_seen) ok = false;
        ++r.bar_columns_filled;
      } else if (image_at(pixels, ui_images[UI_IMAGE_BAR_COLUMN_EMPTY], bx + k, by)) {
        empty_seen = true;
      } else {
        ok = false;
      }
    }
    if (ok && image_at(pixels, ui_images[UI_IMAGE_BAR_RIGHT_FILLED], bx + 248, by))
      r.bar_right_filled = true;
    else if (ok && !image_at(pixels, ui_images[UI_IMAGE_BAR_RIGHT_EMPTY], bx + 248, by))
      ok = false;
    // After a failure the piece counts may be partly set, so they mean something only when bar is
    // true.
    if (ok) {
      r.bar = true;
      cover(bx, by, 252, 20);
    } else {
      r.problem += "bar not recognised; ";
    }
  }

  r.rest_black = true;
  for (int i = 0; i < W * H; ++i)
    if (!covered[i] && pixels[i] != 0) {
      r.rest_black = false;
      r.problem += "lit pixel at " + std::to_string(i % W) + "," + std::to_string(i / W) + "; ";
      break;
    }
  return r;
}

// A half-filled bar with the first of two dots reached reads "picture 0, dots 1/2, bar L122r";
// capital letters mark filled caps.
std::string describe(const frame_reading &r) {
  return "picture " + std::to_string(r.picture) + ", dots " + std::to_string(r.reached) + "/" +
         std::to_string(r.steps) + ", bar " + (r.bar ? "" : "none ") + (r.bar_left_filled ? "L" : "l") +
         std::to_string(r.bar_columns_filled) + (r.bar_right_filled ? "R" : "r") +
         (r.rest_black ? "" : ", lit pixels elsewhere") + (r.problem.empty() ? "" : " (" + r.problem + ")");
}

}  // namespace ua_test
