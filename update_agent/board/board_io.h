// The board seam: every register access and cache operation of the board
// drivers goes through these calls. On the target they are volatile accesses
// and CP15 operations; on the host they reach the simulated board's bus.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__arm__)
// On the phone a register access is one load or store in the caller's code:
// a call per access would cost more than the access on a polling loop.
static inline uint32_t board_reg_read(uint32_t address) { return *(volatile uint32_t *)(uintptr_t)address; }
static inline void board_reg_write(uint32_t address, uint32_t value) {
  *(volatile uint32_t *)(uintptr_t)address = value;
}
#else
uint32_t board_reg_read(uint32_t address);
void board_reg_write(uint32_t address, uint32_t value);
#endif
// Store, then drain the write buffer so the store has reached the device.
void board_reg_write_barrier(uint32_t address, uint32_t value);

void board_dcache_invalidate_all(void);
void board_drain_write_buffer(void);
void board_dcache_clean_line(uint32_t address);
void board_dcache_clean_invalidate_line(uint32_t address);
void board_dcache_invalidate_line(uint32_t address);

// Stops the processor for good (used by every "spin forever" of the agent).
__attribute__((noreturn)) void board_spin_forever(void);

// The board's console character output (empty on the phone).
void board_console_putc(int c);

#ifdef __cplusplus
}
#endif
