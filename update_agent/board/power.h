// Board hooks, power-on set-up, and the two ends of every run: restart with a
// reason in IMEM, and power-off.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Returns 4, the value the start code expects of the board hook.
int board_early_init(void);
void board_init(void);
// Console sink that writes to the board's console port.
void console_null_putc(int c, void *ctx);

// Adds the default partitions when none are known, sets the driver kit up
// and starts the PMIC: 0, or the PMIC's nonzero result (-1 for none).
int power_init(void);
__attribute__((noreturn)) void power_off(void);
__attribute__((noreturn)) void reboot(uint32_t reason);

// 1 once pm_device_init succeeded; selects the restart path.
extern uint32_t pmic_ready;

#ifdef __cplusplus
}
#endif
