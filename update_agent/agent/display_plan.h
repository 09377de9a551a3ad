// The display plan: what the progress screen shows in each fota state
// (background, current step dot, bar kind and the bar's share of the run),
// built once per start from the increments of the update package.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct display_param {
  uint32_t fota_state;
  uint32_t icon;
  uint32_t step;
  uint32_t progressbar;
  uint32_t progress_from;
  uint32_t progress_to;
};

#define DISPLAY_PLAN_MAX 24u
#define DISPLAY_INCREMENT_TYPES 6u

// What the plan needs of the package: whether it holds an external
// increment, and the data size of each increment type 0..5 (0 when absent).
struct display_package_sizes {
  uint32_t has_external;
  uint32_t data_size[DISPLAY_INCREMENT_TYPES];
};

// Reads the fota status word (1 on success, as the unit access layer does).
typedef int (*display_status_reader)(uint32_t *fota_status);
void display_set_status_reader(display_status_reader reader);

// Builds the plan once (a second call keeps it and returns 0): 0, or -1 for
// a null package or a plan that does not fit DISPLAY_PLAN_MAX entries.
int display_init(const struct display_package_sizes *package);
// Adds the entry, or replaces the one of the same fota state: 0, or -1 for a
// null entry or a full plan.
int set_display_param(const struct display_param *entry);
// The entry of a fota state, null when the plan has none.
struct display_param *display_find_param(uint32_t fota_state);
// Shows the entry of the current fota state (the screen is set up on first
// use): 0, or -1 when the status cannot be read, the state has no entry or a
// screen call fails.
int display_show_icon(void);
// Moves the bar to percent (0..100) of the current entry's share of the run.
// Returns what the engine's progress callback passes on: the result of the
// repaint (0 or -1) when the bar moved forward; else the bar's whole-run
// percent, unchanged; percent itself when the entry shows no bar; 0 (logged)
// for a percent above 100.
int display_progress(uint32_t percent);
// Failures of these two are logged only.
void display_early_icon(void);
void display_error(void);

// The plan as built, for diagnostics.
uint32_t display_plan_count(void);
const struct display_param *display_plan_entry(uint32_t index);
uint32_t display_plan_steps(void);

#ifdef __cplusplus
}
#endif
