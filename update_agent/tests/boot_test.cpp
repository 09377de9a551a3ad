// Start-up: the translation table against the memory map, and the exception
// handlers.
#include <gtest/gtest.h>

#include <vector>

#include "agent/log.h"
#include "board/power.h"
#include "boot/exceptions.h"
#include "boot/mmu_table.h"
#include "tests/support/sim_test_support.h"

namespace {

// Expected attribute of each 1 MiB section, from the memory map: cached
// write-through for the image up to the end of heap A and for heap B, the
// display section uncached, everything else uncached.
uint32_t expected_attributes(uint32_t section) {
  uint32_t address = section << 20;
  if (address == 0x01800000u) return 0xDF2;
  if (address >= 0x01600000u && address < 0x0F000000u) return 0xDFA;
  if (address >= 0x20000000u && address < 0x30000000u) return 0xDFA;
  return 0xDF2;
}

TEST(BootTest, TranslationTableMapsEverySectionOneToOne) {
  std::vector<uint32_t> table(4096, 0xDEADBEEF);
  mmu_build_table(table.data());
  for (uint32_t i = 0; i < 4096; ++i) {
    ASSERT_EQ(table[i] >> 20, i) << "entry " << i;
    ASSERT_EQ(table[i] & 0xFFFFF, expected_attributes(i)) << "entry 0x" << std::hex << i;
  }
  // Spot checks of the boundaries.
  EXPECT_EQ(table[0x15], 0x01500DF2u);
  EXPECT_EQ(table[0x16], 0x01600DFAu);
  EXPECT_EQ(table[0x17], 0x01700DFAu);
  EXPECT_EQ(table[0x18], 0x01800DF2u);
  EXPECT_EQ(table[0x19], 0x01900DFAu);
  EXPECT_EQ(table[0x50], 0x05000DFAu);  // stack and the table itself
  EXPECT_EQ(table[0xEF], 0x0EF00DFAu);
  EXPECT_EQ(table[0xF0], 0x0F000DF2u);
  EXPECT_EQ(table[0x1FF], 0x1FF00DF2u);
  EXPECT_EQ(table[0x200], 0x20000DFAu);
  EXPECT_EQ(table[0x2FF], 0x2FF00DFAu);
  EXPECT_EQ(table[0x300], 0x30000DF2u);
  EXPECT_EQ(table[0xA06], 0xA0600DF2u);
  EXPECT_EQ(table[0xFFF], 0xFFF00DF2u);
}

struct exception_case {
  void (*handler)(void);
  const char *text;
};

void run_handler(void *ctx) {
  console_set_putc(console_null_putc);
  ((exception_case *)ctx)->handler();
}

TEST(BootTest, ExceptionHandlersLogAndHalt) {
  exception_case cases[] = {
      {exception_undefined_instruction, "!!EXCEPTION!! : Undefined Instruction."},
      {exception_prefetch_abort, "!!EXCEPTION!! : Prefetch Abort."},
      {exception_data_abort, "!!EXCEPTION!! : Data Abort."},
  };
  for (exception_case &c : cases) {
    sim_result result{};
    sim_run_inline(nullptr, run_handler, &c, &result);
    EXPECT_EQ(result.outcome, SIM_HALT) << c.text;
    auto lines = ua_test::split_lines(sim_log_text());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("WARN  [", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - strlen(c.text)), c.text);
    EXPECT_EQ(sim_log_text().substr(sim_log_text().size() - 2), "\r\n");
  }
}

}  // namespace
