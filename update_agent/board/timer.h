// Time from the free-running 32 kHz sleep-clock counter and busy-wait delays.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t timetick_get(void);
uint32_t timetick_get_ms(void);
void udelay(uint32_t microseconds);
void mdelay(uint32_t milliseconds);
// Same behaviour as mdelay; the card driver waits through it.
void mdelay_card(uint32_t milliseconds);

#ifdef __cplusplus
}
#endif
