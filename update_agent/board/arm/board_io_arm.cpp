// The board seam on the phone: CP15 cache maintenance (ARM state); the
// register accesses are inline in board_io.h.
#include "board/board_io.h"

// The mcr instruction has no 16-bit Thumb encoding, so the functions that issue it are built in
// ARM state.
#define ARM_CODE __attribute__((target("arm")))

extern "C" ARM_CODE void board_drain_write_buffer(void) {
  __asm__ volatile("mcr p15, 0, %0, c7, c10, 4" : : "r"(0) : "memory");
}

extern "C" void board_reg_write_barrier(uint32_t address, uint32_t value) {
  board_reg_write(address, value);
  board_drain_write_buffer();
}

// Drops the lines without writing them back: data held only in the cache is lost. The clean
// operations below write it to memory first.
extern "C" ARM_CODE void board_dcache_invalidate_all(void) {
  __asm__ volatile("mcr p15, 0, %0, c7, c6, 0" : : "r"(0) : "memory");
}

extern "C" ARM_CODE void board_dcache_clean_line(uint32_t address) {
  __asm__ volatile("mcr p15, 0, %0, c7, c10, 1" : : "r"(address) : "memory");
}

extern "C" ARM_CODE void board_dcache_clean_invalidate_line(uint32_t address) {
  __asm__ volatile("mcr p15, 0, %0, c7, c14, 1" : : "r"(address) : "memory");
}

extern "C" ARM_CODE void board_dcache_invalidate_line(uint32_t address) {
  __asm__ volatile("mcr p15, 0, %0, c7, c6, 1" : : "r"(address) : "memory");
}

extern "C" void board_spin_forever(void) {
  // The volatile asm counts as a side effect, so the compiler may not assume that the loop ends
  // and remove it.
  for (;;) __asm__ volatile("" ::: "memory");
}

extern "C" void board_console_putc(int c) { (void)c; }
