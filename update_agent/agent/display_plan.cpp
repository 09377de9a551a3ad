/*
 * Turns the state of a running update into what the screen shows. display_init() fills the plan
 * once, giving each state an icon, a step and a range of percent sized by the package's data.
 * display_show_icon() then reads the current status, finds its entry and updates what differs from
 * last_shown, and display_progress() scales a percentage into the range of that entry. Both share
 * highest_progress, so the bar doesn't move back. The status reader must be set and the plan built
 * before display_show_icon(), or it fails.
 */
#include "agent/display_plan.h"

#include "agent/log.h"
#include "agent/ui.h"

static struct display_param plan[DISPLAY_PLAN_MAX];
static uint32_t plan_count;
// Set only when the whole plan is in; after a failed display_init() a new call starts over and
// overwrites entries by state.
static uint32_t plan_built;
static uint32_t plan_steps;

static uint32_t screen_set_up;
static struct display_param last_shown;
static int32_t highest_progress;

static display_status_reader status_reader;

void display_set_status_reader(display_status_reader reader) { status_reader = reader; }

uint32_t display_plan_count(void) { return plan_count; }
const struct display_param *display_plan_entry(uint32_t index) { return index < plan_count ? &plan[index] : 0; }
uint32_t display_plan_steps(void) { return plan_steps; }

struct display_param *display_find_param(uint32_t fota_state) {
  for (uint32_t i = 0; i < plan_count; ++i)
    if (plan[i].fota_state == fota_state) return &plan[i];
  return 0;
}

int set_display_param(const struct display_param *entry) {
  if (!entry) {
    LOG_ERROR("set_display_param: parameter error \n");
    return -1;
  }
  // Each state has one entry at most, so replacing works even when the table is full.
  struct display_param *existing = display_find_param(entry->fota_state);
  if (existing) {
    *existing = *entry;
    return 0;
  }
  if (plan_count >= DISPLAY_PLAN_MAX) {
    LOG_ERROR("set_display_param: param set MAX!! (set count = %d) \n", (int)plan_count);
    return -1;
  }
  plan[plan_count++] = *entry;
  return 0;
}

static int add(uint32_t state, uint32_t icon, uint32_t step, uint32_t from, uint32_t to) {
  struct display_param entry = {state, icon, step, UI_PROGRESSBAR_DETERMINATE, from, to};
  if (set_display_param(&entry) != 0) {
    LOG_ERROR("display_init: param set error (status = %x)\n", state);
    return -1;
  }
  return 0;
}

int display_init(const struct display_package_sizes *package) {
  if (!package) {
    LOG_ERROR("display_init: parameter error \n");
    return -1;
  }
  // Later calls keep the first plan, whatever sizes they bring.
  if (plan_built) {
    LOG_WARN("display_init: already display_init\n");
    return 0;
  }
  for (uint32_t i = 0; i < 6; ++i) ((uint32_t *)&last_shown)[i] = 0;
  highest_progress = 0;

  const uint32_t external = package->has_external ? 1 : 0;
  uint64_t total = 0;
  for (uint32_t i = 0; i < DISPLAY_INCREMENT_TYPES; ++i) total += package->data_size[i];

  if (add(0xFFFFFC00u, 0, 2, 0, 1)) return -1;
  // Without data there is nothing to share out, and the divisions by total below must not be
  // reached.
  if (total == 0) {
    if (external) {
      plan_steps = 3;
      if (add(0xFFFFF800u, 0, 2, 2, 99) || add(0xFFFFF000u, 0, 2, 100, 100)) return -1;
    } else {
      plan_steps = 2;
      if (add(0xFFFFF800u, 0, 2, 2, 49) || add(0xFFFFF000u, 0, 2, 50, 50) || add(0xFF000000u, 1, 2, 100, 100))
        return -1;
    }
    plan_built = 1;
    return 0;
  }

  // With an external package, verifying fills a bar of its own up to 100 and updating starts again
  // at 0; otherwise the two share one bar, up to 50 and from 51 to 100.
  const uint32_t steps = external ? 4 : 2;
  const uint64_t share = external ? 95 : 45;
  const uint32_t verified = external ? 100 : 50;
  const uint32_t update_start = external ? 0 : 51;
  plan_steps = steps;

  // Shares in 64 bits: a size times the share overflows 32 bits for
  // increments above some 45 MB.
  const uint32_t *size = package->data_size;
  uint32_t verify_share[DISPLAY_INCREMENT_TYPES], update_share[DISPLAY_INCREMENT_TYPES];
  for (uint32_t i = 0; i < DISPLAY_INCREMENT_TYPES; ++i) {
    // Rounds down, so the ranges can end short: three equal increments with share 95 get 31 each
    // and end at 5 + 93 = 98. The fixed entry for the verified state then closes the gap to 100.
    verify_share[i] = (uint32_t)((uint64_t)size[i] * share / total);
    update_share[i] = (uint32_t)((uint64_t)size[i] * (100 - update_start) / total);
  }

  if (add(0xFFFFF800u, 0, 2, 2, 4)) return -1;
  static const struct {
    // The type is an index into data_size. Type 0 is verified first and type 1 updated first, both
    // added outside the loops.
    uint32_t state, type;
  } verify_order[] = {{0xFFFFE000u, 1}, {0xFFFFC000u, 3}, {0xFFFFA000u, 2}, {0xFFFF8000u, 4}, {0xFFFF0000u, 5}},
    update_order[] = {{0xFFF00000u, 3}, {0xFFD00000u, 2}, {0xFFE00000u, 4}, {0xFFC00000u, 5}, {0xFF800000u, 0}};
  uint32_t from = 5, to = 5 + verify_share[0];
  if (add(0xFFFFF000u, 0, 2, from, to)) return -1;
  for (uint32_t i = 0; i < 5; ++i) {
    // Each range starts where the last one ended; an increment of size 0 gets a range of no width.
    from = to;
    to = from + verify_share[verify_order[i].type];
    if (add(verify_order[i].state, 0, 2, from, to)) return -1;
  }
  if (add(0xFFFE0000u, 0, 2, verified, verified)) return -1;
  from = update_start;
  to = update_start + update_share[1];
  if (add(0xFFF80000u, 1, steps, from, to)) return -1;
  for (uint32_t i = 0; i < 5; ++i) {
    from = to;
    to = from + update_share[update_order[i].type];
    if (add(update_order[i].state, 1, steps, from, to)) return -1;
  }
  if (add(0xFF000000u, 1, steps, 100, 100)) return -1;
  plan_built = 1;
  return 0;
}

int display_show_icon(void) {
  uint32_t status = 0;
  if (!status_reader || status_reader(&status) != 1) {
    LOG_ERROR("display_show_icon: fota_status_read Error\n");
    return -1;
  }
  // The low 8 bits are dropped for the lookup: 0xFFFFF005 finds 0xFFFFF000.
  const struct display_param *entry = display_find_param(status & 0xFFFFFF00u);
  if (!entry) {
    LOG_ERROR("display_show_icon: Param init Not yet\n");
    return -1;
  }
  if (!screen_set_up) {
    if (ui_setup((int)entry->icon, (int)entry->progressbar, 0.0, (int)entry->step, (int)plan_steps) != 0) {
      LOG_ERROR("display_show_icon: ui_setup error\n");
      return -1;
    }
    screen_set_up = 1;
  }
  if (entry->icon != last_shown.icon && ui_show_icon((int)entry->icon) != 0) {
    LOG_ERROR("display_show_icon: ui_show_icon error\n");
    return -1;
  }
  if (entry->step != last_shown.step && ui_show_circle((int)entry->step) != 0) {
    LOG_ERROR("display_show_icon: ui_show_circle error\n");
    return -1;
  }
  if (entry->progressbar == UI_PROGRESSBAR_DETERMINATE && (int32_t)entry->progress_from > highest_progress) {
    highest_progress = (int32_t)entry->progress_from;
    if (ui_show_progress(entry->progress_from / 100.0) != 0) {
      LOG_ERROR("display_show_icon: ui_show_progress error\n");
      return -1;
    }
  }
  // Reached only when the UI calls worked; after a failure the old values stay, so a changed icon
  // or step is tried again next time.
  last_shown = *entry;
  return 0;
}

int display_progress(uint32_t percent) {
  if (percent > 100) {
    LOG_ERROR("parameter error: progress more than 100 % \n");
    return 0;
  }
  if (last_shown.progressbar != UI_PROGRESSBAR_DETERMINATE) return (int)percent;
  int32_t from = (int32_t)last_shown.progress_from, to = (int32_t)last_shown.progress_to;
  // Multiplies before dividing to keep the precision: for 5 to 50 at 50 percent, 45 * 50 / 100 =
  // 22 gives 27.
  int32_t value = from + (to - from) * (int32_t)percent / 100;
  if (value > highest_progress) {
    highest_progress = value;
    return ui_show_progress(value / 100.0);
  }
  return value;
}

// Leaves screen_set_up unchanged, so a first display_show_icon() still does the full setup with
// the plan's steps.
void display_early_icon(void) {
  if (ui_setup(UI_ICON_UPDATE, UI_PROGRESSBAR_NONE, 0.0, 0, 0) != 0) LOG_ERROR("ui_setup  show early icon Error\n");
}

void display_error(void) {
  if (screen_set_up) {
    // Each call is tried even if one before it failed, so the error icon still gets its chance.
    if (ui_set_progressbar_progress(UI_PROGRESSBAR_NONE) != 0) LOG_ERROR("ui_set_progressbar_progress Error\n");
    if (ui_show_circle(0) != 0) LOG_ERROR("ui_set_current_step Error\n");
    if (ui_show_icon(UI_ICON_ERROR) != 0) LOG_ERROR("ui_set_bgicon show error icon Error\n");
    return;
  }
  if (ui_setup(UI_ICON_ERROR, UI_PROGRESSBAR_NONE, 0.0, 0, 0) != 0) {
    LOG_ERROR("ui_setup show error icon Error\n");
    return;
  }
  screen_set_up = 1;
}
