// Progress screens and the display plan, read back from the frames the
// simulated display processor captured.
#include <gtest/gtest.h>

#include <vector>

#include "agent/display_plan.h"
#include "agent/log.h"
#include "agent/ui.h"
#include "board/gfx.h"
#include "board/power.h"
#include "board/sim/sim_display.h"
#include "tests/support/frame_checker.h"
#include "tests/support/sim_test_support.h"

namespace {

using ua_test::expected_bar;
using ua_test::frame_reading;
using ua_test::read_frame;
using ua_test::run_boot;

// A failed expectation inside a boot body ends that boot with SIM_CRASHED and the reason "test
// failure", so checking the outcome here is what carries the failure back to the test.
void expect_returned(const sim_result &result) { EXPECT_EQ(result.outcome, SIM_RETURNED) << result.reason; }

// With no captured frame this records a failure and returns a default reading, with picture -2 and
// rest_black false, so the caller can go on without touching a missing frame.
frame_reading last_frame() {
  const auto &frames = sim_display_frames();
  if (frames.empty()) {
    ADD_FAILURE() << "no frame";
    return frame_reading();
  }
  return read_frame(frames.back().pixels.data());
}

void expect_bar(const frame_reading &r, double fraction) {
  ua_test::bar_look look = expected_bar(fraction);
  EXPECT_TRUE(r.bar) << ua_test::describe(r);
  EXPECT_EQ(r.bar_left_filled, look.left) << fraction;
  EXPECT_EQ(r.bar_columns_filled, look.columns) << fraction;
  EXPECT_EQ(r.bar_right_filled, look.right) << fraction;
}

// A dot's x is 80 + (spacing - 16) / 2 + i x spacing, with spacing 160 / steps in whole numbers.
// Three steps give a spacing of 53 and a first dot at 80 + 18 = 98, then 151 and 204. The literal
// lists check this apart from read_frame, which computes the same formula.
TEST(ScreensTest, DotPositionsForTwoThreeAndFourSteps) {
  for (int steps : {2, 3, 4}) {
    expect_returned(run_boot([steps] {
      ASSERT_EQ(ui_setup(UI_ICON_UPDATE, UI_PROGRESSBAR_NONE, 0.0, 1, steps), 0);
      frame_reading r = last_frame();
      EXPECT_EQ(r.picture, 0) << ua_test::describe(r);
      EXPECT_EQ(r.steps, steps) << ua_test::describe(r);
      EXPECT_EQ(r.reached, 1);
      EXPECT_FALSE(r.bar);
      EXPECT_TRUE(r.rest_black) << ua_test::describe(r);
      // The dot positions themselves, from the raw frame.
      const auto &pixels = sim_display_frames().back().pixels;
      std::vector<int> expected_x = steps == 2 ? std::vector<int>{112, 192}
                                    : steps == 3 ? std::vector<int>{98, 151, 204}
                                                 : std::vector<int>{92, 132, 172, 212};
      const ui_image *dot = ui_images[UI_IMAGE_DOT_REACHED];
      for (size_t i = 0; i < expected_x.size(); ++i) {
        const ui_image *want = i == 0 ? dot : ui_images[UI_IMAGE_DOT_AHEAD];
        int x = expected_x[i];
        // Two samples for each dot: its pixel at column 8, row 8, and one from its top row at
        // column 7. Dots start at row 300, so the first sample lies in row 308.
        EXPECT_EQ(pixels[308 * 320 + x + 8], want->pixels[8 * 16 + 8]) << "dot " << i;
        EXPECT_EQ(pixels[300 * 320 + x + 7], want->pixels[7]) << "dot " << i;
      }
      ASSERT_EQ(ui_show_circle(steps), 0);
      EXPECT_EQ(last_frame().reached, steps);
    }));
  }
}

TEST(ScreensTest, BarAtZeroHalfAndFull) {
  expect_returned(run_boot([] {
    ASSERT_EQ(ui_setup(UI_ICON_INSTALL, UI_PROGRESSBAR_DETERMINATE, 0.0, 0, 2), 0);
    frame_reading r = last_frame();
    EXPECT_EQ(r.picture, 1);
    EXPECT_EQ(r.steps, 0) << "no dots at step 0";
    // expect_bar wants the bar recognised even at zero, and read_frame takes an all-black bar area
    // as no bar, so the empty pieces have to contain lit pixels.
    expect_bar(r, 0.0);
    EXPECT_FALSE(r.bar_left_filled);
    EXPECT_EQ(r.bar_columns_filled, 0);
    ASSERT_EQ(ui_show_progress(0.5), 0);
    r = last_frame();
    expect_bar(r, 0.5);
    EXPECT_TRUE(r.bar_left_filled);
    EXPECT_EQ(r.bar_columns_filled, 122) << "offsets 4 to 125";
    EXPECT_FALSE(r.bar_right_filled);
    ASSERT_EQ(ui_show_progress(1.0), 0);
    r = last_frame();
    expect_bar(r, 1.0);
    EXPECT_EQ(r.bar_columns_filled, 244);
    EXPECT_TRUE(r.bar_right_filled);
    EXPECT_TRUE(r.rest_black) << ua_test::describe(r);
  }));
}

TEST(ScreensTest, SettersCheckTheirValues) {
  auto run = ua_test::run_boot_with_log(
      [] {
        console_set_putc(console_null_putc);
        ASSERT_EQ(ui_setup(UI_ICON_UPDATE, UI_PROGRESSBAR_DETERMINATE, 0.25, 1, 2), 0);
        double fraction = 0;
        EXPECT_EQ(ui_set_progress(1.5), -1);
        EXPECT_EQ(ui_get_progress(&fraction), 0);
        // 0.25 has an exact binary form, so plain equality works. It shows that the refused 1.5
        // did not overwrite the value given to ui_setup.
        EXPECT_EQ(fraction, 0.25);
        EXPECT_EQ(ui_set_progress(-0.1), -1);
        EXPECT_EQ(ui_set_bgicon(4), -1);
        EXPECT_EQ(ui_set_current_step(3), -1);
        EXPECT_EQ(ui_set_current_step(-1), -1);
        EXPECT_EQ(ui_set_progressbar(1), -1);
        EXPECT_EQ(ui_set_progressbar(3), -1);
        EXPECT_EQ(ui_get_icon(nullptr), -1);
        int icon = -1;
        EXPECT_EQ(ui_get_icon(&icon), 0);
        EXPECT_EQ(icon, 0);
        // The dots are 16 x 16, so 310 + 16 = 326 passes the width of 320 and, in the next call,
        // 470 + 16 = 486 passes the height of 480. The log texts below are the check for both.
        ui_blit(ui_images[UI_IMAGE_DOT_AHEAD], 310, 0);
        ui_blit(ui_images[UI_IMAGE_DOT_AHEAD], 0, 470);
        ui_blit(nullptr, 0, 0);
        // x 0 plus width 320 is exactly the screen width, and that is already refused. Had it been
        // painted, the canvas pixel checked next would be 0xFFFF.
        ui_fill_rect(0xFFFF, 0, 0, 320, 1);
        EXPECT_EQ(gfx_get_canvas()[0], 0) << "a rectangle that reaches the edge is refused";
        EXPECT_EQ(ui_close(), 0);
      },
      [] {
        sim_config c;
        sim_config_defaults(&c);
        return c;
      }());
  EXPECT_EQ(run.result.outcome, SIM_RETURNED) << run.result.reason;
  std::string log = run.raw_log;
  for (const char *text : {"attempted to set invalid progressbar progress: 150", "attempted to set invalid progressbar progress: -10",
                           "attempted to set invalid background icon: 4", "attempted to set invalid step: 3",
                           "attempted to set invalid step: -1", "attempted to set invalid progressbar: 1",
                           "PROGRESSBAR_INDETERMINATE currently not supported", "attempted to set invalid progressbar: 3",
                           "icon_ptr is NULL", "screen width: 320 image width: 16",
                           "Image is too wide/to far to the side, refusing to paint.", "screen height: 480 image height: 16",
                           "Image is too long/to far down, refusing to paint.", "imagedata_ptr is NULL",
                           "width/height is invalid (320, 1)"})
    EXPECT_NE(log.find(text), std::string::npos) << text;
}

// Pixel 10 is in the top row, outside the picture, the dots and the bar, so only a background
// repaint is expected to wipe it.
TEST(ScreensTest, SameIconAgainRepaintsOnlyTheBar) {
  expect_returned(run_boot([] {
    ASSERT_EQ(ui_setup(UI_ICON_UPDATE, UI_PROGRESSBAR_DETERMINATE, 0.5, 1, 2), 0);
    // Scribble on the canvas outside the bar: a repaint of the bar alone keeps it.
    gfx_get_canvas()[10] = 0x1234;
    ASSERT_EQ(ui_show_icon(UI_ICON_UPDATE), 0);
    EXPECT_EQ(sim_display_frames().back().pixels[10], 0x1234);
    ASSERT_EQ(ui_show_circle(1), 0);
    EXPECT_EQ(sim_display_frames().back().pixels[10], 0x1234);
    ASSERT_EQ(ui_show_icon(UI_ICON_ERROR), 0);
    EXPECT_EQ(sim_display_frames().back().pixels[10], 0) << "a new icon repaints the background";
    EXPECT_EQ(last_frame().picture, 2);
  }));
}

// --- display plan ---------------------------------------------------------

struct plan_row {
  // One expected plan entry: the state it is found by, its icon and step, and the percentages
  // where its part of the bar starts and ends. The progressbar is left out, since expect_plan
  // wants 2 in each row.
  uint32_t state, icon, step, from, to;
};

// The count is asserted first, because the loop indexes the plan by the rows' positions and a
// shorter plan would lack entries. An ASSERT here leaves only this helper, so the calling body
// goes on.
void expect_plan(const std::vector<plan_row> &rows, uint32_t steps) {
  ASSERT_EQ(display_plan_count(), rows.size());
  EXPECT_EQ(display_plan_steps(), steps);
  for (size_t i = 0; i < rows.size(); ++i) {
    const display_param *p = display_plan_entry((uint32_t)i);
    EXPECT_EQ(p->fota_state, rows[i].state) << i;
    EXPECT_EQ(p->icon, rows[i].icon) << std::hex << rows[i].state;
    EXPECT_EQ(p->step, rows[i].step) << std::hex << rows[i].state;
    EXPECT_EQ(p->progressbar, 2u);
    EXPECT_EQ(p->progress_from, rows[i].from) << std::hex << rows[i].state;
    EXPECT_EQ(p->progress_to, rows[i].to) << std::hex << rows[i].state;
  }
}

TEST(DisplayPlanTest, NoIncrementsWithAndWithoutExternal) {
  expect_returned(run_boot([] {
    display_package_sizes sizes = {1, {0, 0, 0, 0, 0, 0}};
    ASSERT_EQ(display_init(&sizes), 0);
    expect_plan({{0xFFFFFC00, 0, 2, 0, 1}, {0xFFFFF800, 0, 2, 2, 99}, {0xFFFFF000, 0, 2, 100, 100}}, 3);
    EXPECT_EQ(display_init(&sizes), 0) << "a second call keeps the plan";
  }));
  // This needs a new boot, since a second display_init in the same one would keep the first plan.
  // Here the checks stop at 50 and the closing state jumps to 100 with the other icon.
  expect_returned(run_boot([] {
    display_package_sizes sizes = {0, {0, 0, 0, 0, 0, 0}};
    ASSERT_EQ(display_init(&sizes), 0);
    expect_plan({{0xFFFFFC00, 0, 2, 0, 1}, {0xFFFFF800, 0, 2, 2, 49}, {0xFFFFF000, 0, 2, 50, 50}, {0xFF000000, 1, 2, 100, 100}}, 2);
    EXPECT_EQ(display_init(nullptr), -1);
  }));
}

TEST(DisplayPlanTest, SharesFollowTheIncrementSizes) {
  // Only IT_AMSS, no external increment: verify 5 to 50, update 51 to 100.
  expect_returned(run_boot([] {
    display_package_sizes sizes = {0, {0, 0, 1000, 0, 0, 0}};
    ASSERT_EQ(display_init(&sizes), 0);
    // States of types with size 0 stay in the plan but start and end at the same value, such as 5
    // to 5, so the bar stands still in them.
    expect_plan({{0xFFFFFC00, 0, 2, 0, 1},   {0xFFFFF800, 0, 2, 2, 4},    {0xFFFFF000, 0, 2, 5, 5},
                 {0xFFFFE000, 0, 2, 5, 5},   {0xFFFFC000, 0, 2, 5, 5},    {0xFFFFA000, 0, 2, 5, 50},
                 {0xFFFF8000, 0, 2, 50, 50}, {0xFFFF0000, 0, 2, 50, 50},  {0xFFFE0000, 0, 2, 50, 50},
                 {0xFFF80000, 1, 2, 51, 51}, {0xFFF00000, 1, 2, 51, 51},  {0xFFD00000, 1, 2, 51, 100},
                 {0xFFE00000, 1, 2, 100, 100}, {0xFFC00000, 1, 2, 100, 100}, {0xFF800000, 1, 2, 100, 100},
                 {0xFF000000, 1, 2, 100, 100}},
                2);
  }));
  // Types 1 and 2 with sizes 1 and 3: verify 11 and 33, update 12 and 36.
  expect_returned(run_boot([] {
    display_package_sizes sizes = {0, {0, 1, 3, 0, 0, 0}};
    ASSERT_EQ(display_init(&sizes), 0);
    EXPECT_EQ(display_find_param(0xFFFFE000)->progress_from, 5u);
    // Shares are cut to whole numbers: 45 x 1 / 4 gives 11, so 5 + 11 = 16, and 45 x 3 / 4 gives
    // 33, so 16 + 33 = 49. The state after them starts at 50, which takes up the lost percent.
    EXPECT_EQ(display_find_param(0xFFFFE000)->progress_to, 16u);
    EXPECT_EQ(display_find_param(0xFFFFA000)->progress_from, 16u);
    EXPECT_EQ(display_find_param(0xFFFFA000)->progress_to, 49u);
    EXPECT_EQ(display_find_param(0xFFFE0000)->progress_from, 50u);
    EXPECT_EQ(display_find_param(0xFFF80000)->progress_from, 51u);
    EXPECT_EQ(display_find_param(0xFFF80000)->progress_to, 63u);
    EXPECT_EQ(display_find_param(0xFFD00000)->progress_from, 63u);
    EXPECT_EQ(display_find_param(0xFFD00000)->progress_to, 99u);
    EXPECT_EQ(display_find_param(0xFF000000)->progress_from, 100u);
  }));
  // With an external increment: four steps, verify share 95, update from 0.
  expect_returned(run_boot([] {
    display_package_sizes sizes = {1, {1, 0, 0, 0, 0, 1}};
    ASSERT_EQ(display_init(&sizes), 0);
    EXPECT_EQ(display_plan_steps(), 4u);
    // Two equal sizes halve the verify share: 95 / 2 is cut to 47, giving 52 and then 99, and the
    // following state starts at 100.
    EXPECT_EQ(display_find_param(0xFFFFF000)->progress_to, 5u + 47u);
    EXPECT_EQ(display_find_param(0xFFFF0000)->progress_to, 52u + 47u);
    EXPECT_EQ(display_find_param(0xFFFE0000)->progress_from, 100u);
    EXPECT_EQ(display_find_param(0xFFF80000)->progress_from, 0u);
    EXPECT_EQ(display_find_param(0xFFF80000)->step, 4u);
    EXPECT_EQ(display_find_param(0xFFC00000)->progress_to, 50u);
    EXPECT_EQ(display_find_param(0xFF800000)->progress_to, 100u);
  }));
}

TEST(DisplayPlanTest, SharesOfLargeIncrementsDoNotOverflow) {
  expect_returned(run_boot([] {
    // 100 MB and 300 MB: 100e6 x 45 does not fit 32 bits.
    display_package_sizes sizes = {0, {0, 100000000u, 300000000u, 0, 0, 0}};
    ASSERT_EQ(display_init(&sizes), 0);
    // The ratio is 1 to 3 as with the small sizes, so the shares are again 11, 33, 12 and 36. A
    // product kept in 32 bits would wrap 4,500,000,000 to 205,032,704, and dividing that by
    // 400,000,000 gives 0 instead of 11.
    EXPECT_EQ(display_find_param(0xFFFFE000)->progress_to, 5u + 11u);
    EXPECT_EQ(display_find_param(0xFFFFA000)->progress_to, 16u + 33u);
    EXPECT_EQ(display_find_param(0xFFF80000)->progress_to, 51u + 12u);
    EXPECT_EQ(display_find_param(0xFFD00000)->progress_to, 63u + 36u);
  }));
}

TEST(DisplayPlanTest, TableRules) {
  auto run = ua_test::run_boot_with_log(
      [] {
        console_set_putc(console_null_putc);
        EXPECT_EQ(set_display_param(nullptr), -1);
        // The table holds 24 entries. Once states 0 to 23 fill it, a new state is refused, while
        // state 5 can still be replaced because that needs no free entry.
        for (uint32_t i = 0; i < 24; ++i) {
          display_param p = {i, 0, 0, 0, 0, 0};
          EXPECT_EQ(set_display_param(&p), 0);
        }
        display_param extra = {100, 0, 0, 0, 0, 0};
        EXPECT_EQ(set_display_param(&extra), -1);
        display_param again = {5, 1, 1, 2, 7, 9};
        EXPECT_EQ(set_display_param(&again), 0) << "a known state is replaced";
        EXPECT_EQ(display_find_param(5)->progress_to, 9u);
        EXPECT_EQ(display_plan_count(), 24u);
        display_package_sizes sizes = {0, {0, 0, 1, 0, 0, 0}};
        // The plan's first state, fffffc00, is not among 0 to 23 and no entry is free, so
        // display_init fails there, as the log check below confirms.
        EXPECT_EQ(display_init(&sizes), -1);
      },
      [] {
        sim_config c;
        sim_config_defaults(&c);
        return c;
      }());
  EXPECT_EQ(run.result.outcome, SIM_RETURNED) << run.result.reason;
  // raw_log still has the "\r\n" endings that these texts include; split_lines removes them from
  // run.lines.
  EXPECT_NE(run.raw_log.find("set_display_param: parameter error \r\n"), std::string::npos);
  EXPECT_NE(run.raw_log.find("set_display_param: param set MAX!! (set count = 24) \r\n"), std::string::npos);
  EXPECT_NE(run.raw_log.find("display_init: param set error (status = fffffc00)"), std::string::npos) << run.raw_log;
}

// read_status is a plain function and can capture nothing, so a test passes the status through
// this variable and sets it before display_show_icon.
uint32_t current_fota_status;
int read_status(uint32_t *status) {
  *status = current_fota_status;
  return 1;
}

// Each cap counts as one, so a cap that goes dark lowers the figure just as a lost column does. A
// full bar gives 244 + 2 = 246.
int bar_columns_of_last_frame() {
  frame_reading r = last_frame();
  EXPECT_TRUE(r.rest_black) << ua_test::describe(r);
  return r.bar_columns_filled + (r.bar_left_filled ? 1 : 0) + (r.bar_right_filled ? 1 : 0);
}

TEST(DisplayPlanTest, BarNeverGoesBackWithinABoot) {
  expect_returned(run_boot([] {
    display_set_status_reader(read_status);
    display_package_sizes sizes = {0, {0, 0, 1000, 0, 0, 0}};
    ASSERT_EQ(display_init(&sizes), 0);
    int shown = -1;
    // Compares each frame with the one before it; shown starts at -1 so that an empty first bar
    // passes. An ASSERT in here leaves only the lambda, yet the recorded failure still ends the
    // boot as failed.
    auto step = [&](uint32_t state, std::vector<uint32_t> progress) {
      // The plan's states have these low bits clear, so display_show_icon has to find the entry in
      // spite of them.
      current_fota_status = state | 0xF0;
      ASSERT_EQ(display_show_icon(), 0) << std::hex << state;
      int now = bar_columns_of_last_frame();
      EXPECT_GE(now, shown) << std::hex << state;
      shown = now;
      for (uint32_t p : progress) {
        display_progress(p);
        now = bar_columns_of_last_frame();
        EXPECT_GE(now, shown) << std::hex << state << " at " << p;
        shown = now;
      }
    };
    step(0xFFFFFC00, {});
    frame_reading first = last_frame();
    EXPECT_EQ(first.picture, 0);
    EXPECT_EQ(first.steps, 2);
    EXPECT_EQ(first.reached, 2);
    step(0xFFFFF800, {50, 100});
    step(0xFFFFA000, {0, 30, 60, 100});
    // A state shown again after its successor leaves the bar as it is.
    size_t frames = sim_display_frames().size();
    // The bar already stands at 50 percent, above this state's 2 to 4. With no new frame, the
    // lambda reads the old one again and sees equal counts.
    step(0xFFFFF800, {10});
    EXPECT_EQ(sim_display_frames().size(), frames) << "nothing to repaint";
    step(0xFFFE0000, {});
    step(0xFFD00000, {25, 75, 100});
    frame_reading update = last_frame();
    EXPECT_EQ(update.picture, 1);
    step(0xFF000000, {});
    frame_reading done = last_frame();
    EXPECT_TRUE(done.bar_right_filled) << "finished shows the full bar";
    size_t before_bad = sim_display_frames().size();
    // The result is 0 although nothing is painted, so 0 does not tell a caller that the bar moved.
    EXPECT_EQ(display_progress(101), 0);
    EXPECT_EQ(sim_display_frames().size(), before_bad) << "an out-of-range progress changes nothing";
  }));
}

TEST(DisplayPlanTest, ProgressInsideAStateSharesItsPart) {
  expect_returned(run_boot([] {
    display_set_status_reader(read_status);
    display_package_sizes sizes = {0, {0, 0, 1000, 0, 0, 0}};
    ASSERT_EQ(display_init(&sizes), 0);
    current_fota_status = 0xFFFFA000 | 0xF0;  // verify: 5 to 50
    ASSERT_EQ(display_show_icon(), 0);
    double fraction = 0;
    ui_get_progress(&fraction);
    EXPECT_DOUBLE_EQ(fraction, 0.05);
    EXPECT_EQ(display_progress(50), 0);
    ui_get_progress(&fraction);
    EXPECT_DOUBLE_EQ(fraction, 0.27);  // 5 + 45 x 50 / 100 = 27
    // 5 + 45 x 40 / 100 = 23 is below the 27 already shown, so the call returns 23 rather than 0.
    EXPECT_EQ(display_progress(40), 23) << "not above what was shown: the value comes back";
    current_fota_status = 0x12345600;
    EXPECT_EQ(display_show_icon(), -1);
  }));
}

TEST(DisplayPlanTest, ErrorScreenWithAndWithoutASetUpScreen) {
  expect_returned(run_boot([] {
    // Neither ui_setup nor display_init came before in this boot, so display_error has to bring up
    // the screen by itself.
    display_error();
    frame_reading r = last_frame();
    EXPECT_EQ(r.picture, 2) << ua_test::describe(r);
    EXPECT_EQ(r.steps, 0);
    EXPECT_FALSE(r.bar);
    EXPECT_TRUE(r.rest_black) << ua_test::describe(r);
  }));
  expect_returned(run_boot([] {
    display_set_status_reader(read_status);
    display_package_sizes sizes = {0, {0, 0, 1000, 0, 0, 0}};
    ASSERT_EQ(display_init(&sizes), 0);
    // This state shows icon 1 with dots and a bar, so the checks after display_error prove that
    // these were cleared, not that they were never there.
    current_fota_status = 0xFFD00000 | 0xF0;
    ASSERT_EQ(display_show_icon(), 0);
    frame_reading before = last_frame();
    EXPECT_EQ(before.picture, 1);
    EXPECT_TRUE(before.bar);
    display_error();
    frame_reading r = last_frame();
    EXPECT_EQ(r.picture, 2) << ua_test::describe(r);
    EXPECT_EQ(r.steps, 0);
    EXPECT_FALSE(r.bar);
    EXPECT_TRUE(r.rest_black) << ua_test::describe(r);
  }));
}

TEST(DisplayPlanTest, EarlyIconThenThePlansScreen) {
  expect_returned(run_boot([] {
    display_set_status_reader(read_status);
    // There is no plan yet, so the picture has to stand alone; the dots and the bar come with
    // display_show_icon after display_init.
    display_early_icon();
    frame_reading early = last_frame();
    EXPECT_EQ(early.picture, 0);
    EXPECT_EQ(early.steps, 0);
    EXPECT_FALSE(early.bar);
    display_package_sizes sizes = {0, {0, 0, 0, 0, 0, 0}};
    ASSERT_EQ(display_init(&sizes), 0);
    current_fota_status = 0xFFFFF800 | 0xF0;
    ASSERT_EQ(display_show_icon(), 0);
    frame_reading r = last_frame();
    EXPECT_EQ(r.steps, 2);
    EXPECT_TRUE(r.bar);
    EXPECT_TRUE(r.rest_black) << ua_test::describe(r);
  }));
}

}  // namespace
