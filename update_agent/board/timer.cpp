#include "board/timer.h"

#include "agent/log.h"
#include "board/board_io.h"
#include "board/memory_map.h"

uint32_t timetick_get(void) {
  // The counter runs on another clock: only a value read twice in a row is
  // trusted.
  uint32_t previous = board_reg_read(SLEEP_XTAL_TIMETICK);
  for (;;) {
    uint32_t now = board_reg_read(SLEEP_XTAL_TIMETICK);
    if (now == previous) return now;
    previous = now;
  }
}

uint32_t timetick_get_ms(void) { return (uint32_t)((double)timetick_get() * 31.25 / 1000.0); }

uint32_t timetick_elapsed_ms(uint32_t start_ticks) {
  uint32_t ticks = timetick_get() - start_ticks;
  return (uint32_t)((double)ticks * 31.25 / 1000.0);
}

void udelay(uint32_t microseconds) {
  uint32_t ticks = (uint32_t)((double)microseconds / 31.25 + 1.0);
  uint32_t start = timetick_get();
  for (;;) {
    uint32_t now = timetick_get();
    // Unsigned difference: a counter wrap at 2^32 does not cut the wait short.
    // A counter that went back shows as a difference of more than half the
    // range, which no wait reaches (the longest is below 2^28 ticks).
    uint32_t elapsed = now - start;
    if (elapsed >= 0x80000000u) {
      LOG_ERROR("Reset SLEEP_XTAL_TIMETICK? (%d %d)\n", (int)now, (int)start);
      return;
    }
    if (elapsed >= ticks) return;
  }
}

void mdelay(uint32_t milliseconds) {
  for (uint32_t i = 0; i < milliseconds; ++i) udelay(1000);
}

void mdelay_card(uint32_t milliseconds) { mdelay(milliseconds); }
