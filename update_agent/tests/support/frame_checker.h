// Reads a captured 320x480 frame the way a person looks at the progress
// screen: which background picture, how many step dots and which are
// reached, how far the bar is filled; and whether everything else is black.
// It knows the screen's layout and pictures, not the code that draws them.
#pragma once

#include <stdint.h>

#include <string>

namespace ua_test {

struct frame_reading {
  int picture = -2;       // 0, 1, 2; -1 none (black); -2 not recognised
  int steps = 0;          // dots on the screen (0: no dots)
  int reached = 0;        // dots drawn as reached (always the first ones)
  bool bar = false;       // the bar is drawn
  bool bar_left_filled = false;
  int bar_columns_filled = 0;  // filled columns among offsets 4..247
  bool bar_right_filled = false;
  bool rest_black = false;     // no pixel outside those parts is lit
  std::string problem;         // why a part was not recognised
};

frame_reading read_frame(const uint16_t *pixels);

// The bar a fraction must show: the pieces filled for 252 x fraction.
struct bar_look {
  bool left;
  int columns;
  bool right;
};
bar_look expected_bar(double fraction);

std::string describe(const frame_reading &reading);

}  // namespace ua_test
