/*
 * Switches clocks by id through a table of register bits, and runs cache operations over address
 * ranges. Both clock calls read the register, change their own bits and store through
 * reg_write_sync, which wraps the store in cache and write-buffer maintenance. An unknown id is
 * only logged.
 */
#include "board/clock.h"

#include "agent/log.h"
#include "board/board_io.h"
#include "board/memory_map.h"

struct clock_bits {
  uint32_t id;
  uint32_t reg;
  uint32_t bits;
};

// Id 233 has two entries, applied in table order; id 242 has none to write.
static const struct clock_bits clock_table[] = {
    {25, CLK_CTL_BASE + 0x000, 0x200},     {92, CLK_CTL_BASE + 0x094, 0x140000},
    {93, CLK_CTL_BASE + 0x094, 0x1400},    {94, CLK_CTL_BASE + 0x094, 0x140},
    {95, CLK_CTL_BASE + 0x094, 0x14},      {226, CLK_CTL_BASE + 0x49C, 0xB00},
    {227, CLK_CTL_BASE + 0x484, 0x200},    {228, CLK_CTL_BASE + 0x494, 0xB00},
    {229, CLK_CTL_BASE + 0x484, 0x100},    {230, CLK_CTL_BASE + 0x4F0, 0xA00},
    {233, CLK_CTL_BASE + 0x494, 0x900},    {233, CLK_CTL_BASE + 0x484, 0x400},
};

enum { CLOCK_ID_NOTHING_TO_WRITE = 242, CLOCK_ID_DISABLE_KNOWN = 44 };

// Takes the value first and the address second, the reverse of board_reg_write.
void reg_write_sync(uint32_t value, uint32_t address) {
  board_dcache_invalidate_all();
  board_drain_write_buffer();
  board_reg_write(address, value);
  board_dcache_invalidate_all();
  board_drain_write_buffer();
}

uint32_t reg_read(uint32_t address) { return board_reg_read(address); }

void clock_enable(uint32_t clock_id) {
  if (clock_id == CLOCK_ID_NOTHING_TO_WRITE) return;
  int found = 0;
  for (uint32_t i = 0; i < sizeof clock_table / sizeof clock_table[0]; ++i) {
    // The scan goes on after a match, so id 233 reaches both of its rows.
    if (clock_table[i].id != clock_id) continue;
    found = 1;
    // ORs the bits in because ids share registers: 92 to 95 all use offset 0x094, and a plain
    // store would switch the others off.
    reg_write_sync(reg_read(clock_table[i].reg) | clock_table[i].bits, clock_table[i].reg);
  }
  if (!found) LOG_WARN("unhandled clock type: %d\n", (int)clock_id);
}

void clock_disable(uint32_t clock_id) {
  if (clock_id != CLOCK_ID_DISABLE_KNOWN) {
    LOG_WARN("unhandled clock type: %d\n", (int)clock_id);
    return;
  }
  reg_write_sync(reg_read(CLK_DISABLE_REG) & ~0x200u, CLK_DISABLE_REG);
}

typedef void (*cache_line_op)(uint32_t address);

static void dcache_range(cache_line_op op, uint32_t start, int32_t length) {
  // Lines from the start rounded down while below start + length, compared
  // signed as the board's callers expect.
  int64_t end = (int64_t)(int32_t)start + length;
  for (int64_t line = (int32_t)(start & ~31u); line < end; line += 32) op((uint32_t)line);
}

void dcache_clean_range(uint32_t start, int32_t length) {
  dcache_range(board_dcache_clean_line, start, length);
}
void dcache_clean_invalidate_range(uint32_t start, int32_t length) {
  dcache_range(board_dcache_clean_invalidate_line, start, length);
}
// Lines at the ends are invalidated whole, so neighbouring data that shares them is affected too.
void dcache_invalidate_range(uint32_t start, int32_t length) {
  dcache_range(board_dcache_invalidate_line, start, length);
}
