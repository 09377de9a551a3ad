// Time from the free-running 32 kHz sleep-clock counter and busy-wait delays.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The counter's ticks (31.25 us each), read until two reads agree.
uint32_t timetick_get(void);
// The counter in milliseconds.
uint32_t timetick_get_ms(void);
// Milliseconds since `start_ticks` (a value of timetick_get): the unsigned
// difference of the tick counts, so a time-out that spans the counter's wrap
// at 2^32 lasts its full length. (timetick_get_ms itself wraps from about
// 134 217 727 to 0 there, so a difference of two of its values does not.)
uint32_t timetick_elapsed_ms(uint32_t start_ticks);
void udelay(uint32_t microseconds);
void mdelay(uint32_t milliseconds);
// Same behaviour as mdelay; the card driver waits through it.
void mdelay_card(uint32_t milliseconds);

#ifdef __cplusplus
}
#endif
