// Log output: the formatter's conversions, the prefix for each mask, the
// column rule, bounded formatting and the timestamp.
#include <gtest/gtest.h>
#include <stdarg.h>

#include <string>

#include "agent/log.h"
#include "board/sim/sim_board.h"

namespace {

// Everything the log sends to the console ends up here. Tests clear it between lines so that each
// comparison sees one line only.
std::string captured;
int sink_calls;
void capture_putc(int c, void *) {
  captured.push_back((char)c);
  ++sink_calls;
}

// Mask, level and column width outlast a single log call, so each test starts by setting them
// again. The threshold of 0 lets only level 0 lines through.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_power_on(nullptr);
    captured.clear();
    sink_calls = 0;
    console_set_putc(capture_putc);
    log_set_mask(LOG_MASK_DEFAULT);
    log_set_level(0);
    log_reset_columns();
  }
};

// Returns the formatter's own count of characters sent, which includes the carriage returns it
// adds.
int format_to_capture(const char *format, ...) {
  va_list values;
  va_start(values, format);
  int sent = console_vprintf(format, values);
  va_end(values);
  return sent;
}

struct format_case {
  const char *format;
  uint32_t value;
  const char *expected;
};

// Both %x and %X give eight lower-case digits, %b the low byte as two and %h the low 16 bits as
// four. Unknown conversions are echoed as they stand. There is no %% escape: in "%%d" the first
// percent sign is echoed and the second opens a %d, so the value 3 gives "%3".
TEST_F(LogTest, ConversionsPrintExactly) {
  const format_case cases[] = {
      {"%d", 0, "0"},
      {"%d", 388, "388"},
      {"%d", (uint32_t)-42, "-42"},
      {"%d", 0x80000000u, "-2147483648"},
      {"%d", 0x7FFFFFFFu, "2147483647"},
      {"%x", 0x1A, "0000001a"},
      {"%X", 0x1A, "0000001a"},
      {"%x", 0xDEADBEEFu, "deadbeef"},
      {"%X", 0xABCDEF01u, "abcdef01"},
      {"%b", 0x1234ABu, "ab"},
      {"%b", 5, "05"},
      {"%h", 0x12345678u, "5678"},
      {"%h", 0xA, "000a"},
      {"%c", 'Q', "Q"},
      {"[%d]", 7, "[7]"},
      {"%u", 5, "%u"},
      {"100%", 0, "100%"},
      {"%%d", 3, "%3"},
      {"%l", 0, "%l"},
  };
  for (const format_case &c : cases) {
    captured.clear();
    int sent = format_to_capture(c.format, c.value);
    EXPECT_EQ(captured, c.expected) << "format " << c.format;
    EXPECT_EQ(sent, (int)captured.size()) << "format " << c.format;
  }
}

TEST_F(LogTest, PointerAndTextConversions) {
  format_to_capture("%p", (void *)(uintptr_t)0x01800400u);
  EXPECT_EQ(captured, "01800400");
  captured.clear();
  format_to_capture("%s|%s", "abc", (const char *)nullptr);
  EXPECT_EQ(captured, "abc|(null)");
  captured.clear();
  // Text from %s goes out unchanged, line feeds included.
  int sent = format_to_capture("%s", "x\ny");
  EXPECT_EQ(captured, "x\ny");
  EXPECT_EQ(sent, 3);
}

TEST_F(LogTest, LineFeedBecomesCarriageReturnLineFeed) {
  // Only line feeds in the format string itself are expanded, and the added carriage return
  // counts: a, CR, LF and b make 4.
  int sent = format_to_capture("a\nb");
  EXPECT_EQ(captured, "a\r\nb");
  EXPECT_EQ(sent, 4);
  EXPECT_EQ(sink_calls, 4);
}

TEST_F(LogTest, SeveralValuesAreTakenInOrder) {
  format_to_capture("%s=%d (%x) %c", "n", -1, 255u, 'z');
  EXPECT_EQ(captured, "n=-1 (000000ff) z");
}

struct mask_case {
  uint32_t mask;
  const char *file;
  const char *function;
  const char *expected_prefix;
};

// Bit 0x40 adds the tag, 0x04 the line number, 0x02 the function, 0x01 the path as given and 0x80
// only its last component, which wins when both are set. File and function names are followed by a
// colon even without a line number. The brackets appear whenever any bit is set, so 0x40 alone
// gives "[]".
TEST_F(LogTest, PrefixFollowsTheMask) {
  const mask_case cases[] = {
      {0x44, nullptr, nullptr, "ERROR [388]  "},
      {0x40, nullptr, nullptr, "ERROR []  "},
      {0x04, nullptr, nullptr, "[388]  "},
      {0x00, nullptr, nullptr, ""},
      {0x10 | 0x44, nullptr, nullptr, "0 ERROR [388]  "},
      {0x80 | 0x04, "src/board/flash.c", nullptr, "[flash.c:388]  "},
      {0x80, "flash.c", nullptr, "[flash.c:]  "},
      {0x01 | 0x04, "src/board/flash.c", nullptr, "[src/board/flash.c:388]  "},
      {0x81, "a/b.c", nullptr, "[b.c:]  "},
      {0x02 | 0x04, nullptr, "flash_init", "[flash_init:388]  "},
      {0x02, nullptr, nullptr, "[(null):]  "},
  };
  for (const mask_case &c : cases) {
    log_set_mask(c.mask);
    // Without this, a short prefix would be padded to the width of the row before: "ERROR []  "
    // has 10 characters and would be filled up to the 13 of "ERROR [388]  ".
    log_reset_columns();
    captured.clear();
    EXPECT_EQ(log_printf(0, c.file, 388, c.function, "ERROR", "msg"), 0);
    EXPECT_EQ(captured, std::string(c.expected_prefix) + "msg") << "mask " << c.mask;
  }
}

// The clock runs at 32000 ticks a second, so 32 ticks make a millisecond. Milliseconds are
// zero-padded to three digits and cut, not rounded: 31999 ticks print as .999.
TEST_F(LogTest, TimePrefixUsesTheSleepClock) {
  struct {
    uint32_t ticks;
    const char *expected;
  } cases[] = {
      {32000 * 3 + 3200, "3.100 "},  // 100 ms
      {32000 * 2 + 320, "2.010 "},   // 10 ms
      {32000 + 32, "1.001 "},        // 1 ms
      {0, "0.000 "},
      {32000 * 12 + 31999, "12.999 "},
  };
  log_set_mask(LOG_MASK_TIME);
  for (const auto &c : cases) {
    sim_clock_set_ticks(c.ticks);
    log_reset_columns();
    captured.clear();
    log_printf(0, nullptr, 1, nullptr, "Info ", "t");
    EXPECT_EQ(captured, std::string(c.expected) + "[]  t") << c.ticks;
  }
}

TEST_F(LogTest, TimestampDividesBy32000) {
  sim_clock_set_ticks(32000 * 5 + 16000);
  int32_t seconds = -1, nanoseconds = -1;
  EXPECT_EQ(log_timestamp(&seconds, &nanoseconds), 0);
  EXPECT_EQ(seconds, 5);
  // One tick is 1000000000 / 32000 = 31250 ns, so the 16000 ticks left over make half a second.
  EXPECT_EQ(nanoseconds, 16000 * 31250);
}

TEST_F(LogTest, LevelAboveThresholdWritesNothing) {
  log_printf(1, nullptr, 10, nullptr, "Info ", "hidden\n");
  EXPECT_EQ(sink_calls, 0);
  log_set_level(1);
  log_printf(1, nullptr, 10, nullptr, "Info ", "shown");
  EXPECT_EQ(captured, "Info  [10]  shown");
  // The level is the low 16 bits taken unsigned: 0xFFFF is above any small threshold.
  captured.clear();
  // Taken as a signed 16-bit number this would be -1 and pass the threshold.
  log_printf(0xFFFF, nullptr, 10, nullptr, "Info ", "x");
  EXPECT_EQ(captured, "");
}

TEST_F(LogTest, NoPrefixFlagSkipsPrefixAndLeavesColumnsAlone) {
  log_printf(0, nullptr, 12345, nullptr, "ERROR", "a\n");  // width 15
  captured.clear();
  log_printf(LOG_FLAG_NO_PREFIX, nullptr, 1, nullptr, "ERROR", "NG[%d]\n", 3);
  EXPECT_EQ(captured, "NG[3]\r\n");
  captured.clear();
  // The next prefixed line still pads to the earlier width.
  log_printf(0, nullptr, 1, nullptr, "ERROR", "b");
  // "ERROR [1]" has 9 characters and gets six spaces to reach the width of 15. Had the unprefixed
  // line counted, the width could have changed.
  EXPECT_EQ(captured, "ERROR [1]      b");
}

TEST_F(LogTest, ColumnGrowsAtOnceAndShrinksAfterFortyShorterLines) {
  // Width 15 after a 5-digit line number; shorter prefixes ("ERROR [1]  " is
  // 11 characters) are padded to it for 39 lines.
  log_printf(0, nullptr, 12345, nullptr, "ERROR", "x");
  for (int i = 1; i <= 39; ++i) {
    captured.clear();
    // Line numbers 10..48 give 12-character prefixes, except the 20th with 13.
    uint32_t line = i == 20 ? 100 : 10 + i;
    log_printf(0, nullptr, line, nullptr, "ERROR", "x");
    // 15 characters of padded prefix plus the one-character message.
    EXPECT_EQ(captured.size(), 16u) << "line " << i;
  }
  // The 40th shorter line sets the width to the longest of those 40 (13).
  captured.clear();
  log_printf(0, nullptr, 1, nullptr, "ERROR", "x");
  // The fortieth line is itself written at the new width: 9 characters and four spaces make 13.
  EXPECT_EQ(captured, "ERROR [1]    x");
  captured.clear();
  log_printf(0, nullptr, 22, nullptr, "ERROR", "x");
  EXPECT_EQ(captured, "ERROR [22]   x");
  // A longer prefix widens the column at once.
  captured.clear();
  log_printf(0, nullptr, 1234567, nullptr, "ERROR", "x");
  // This prefix has 17 characters with its two spaces, more than 13, so it goes out without extra
  // padding.
  EXPECT_EQ(captured, "ERROR [1234567]  x");
}

// The 39 lines before have 11-character prefixes and this one has 12, so the width drops to 12
// before the line is padded. Padding to the old width would add three more spaces.
TEST_F(LogTest, FortiethShorterLineAsLongAsTheNewWidthIsNotPadded) {
  log_printf(0, nullptr, 12345, nullptr, "ERROR", "x");  // width 15
  for (int i = 0; i < 39; ++i) log_printf(0, nullptr, 1, nullptr, "ERROR", "x");
  captured.clear();
  log_printf(0, nullptr, 22, nullptr, "ERROR", "x");  // 12, the longest of the 40
  EXPECT_EQ(captured, "ERROR [22]  x");
}

// The cut falls inside the function name: the bracket and 126 letters remain, and the line number
// and closing bracket are lost. The message is still sent in full.
TEST_F(LogTest, LongPrefixIsCutAt127Characters) {
  std::string function(200, 'f');
  log_set_mask(LOG_MASK_FUNCTION | LOG_MASK_LINE);
  log_printf(0, nullptr, 5, function.c_str(), "ERROR", "|");
  ASSERT_FALSE(captured.empty());
  EXPECT_EQ(captured.back(), '|');
  EXPECT_EQ(captured.size(), 128u);  // 127 prefix characters and the message
  EXPECT_EQ(captured.substr(0, 2), "[f");
}

TEST_F(LogTest, BoundedFormatting) {
  char buffer[16];
  // The fill shows any write past the given size.
  memset(buffer, 'Z', sizeof buffer);
  // The result is the number of characters stored, without the terminator, not the full length of
  // 10 that the standard snprintf would return.
  EXPECT_EQ(log_snprintf(buffer, 4, "%s", "0123456789"), 3);
  EXPECT_STREQ(buffer, "012");
  EXPECT_EQ(buffer[4], 'Z');

  memset(buffer, 'Z', sizeof buffer);
  // With size 0 not even a terminator is written.
  EXPECT_EQ(log_snprintf(buffer, 0, "%s", "abc"), 0);
  EXPECT_EQ(buffer[0], 'Z');

  // Line feeds are expanded here too, so "n=12" plus CR and LF gives 6.
  EXPECT_EQ(log_snprintf(buffer, sizeof buffer, "n=%d\n", 12), 6);
  EXPECT_STREQ(buffer, "n=12\r\n");

  EXPECT_EQ(log_snprintf(buffer, 1, "abc"), 0);
  EXPECT_STREQ(buffer, "");
}

TEST_F(LogTest, SetMaskAndLevelReturnThePreviousValue) {
  // The first call returns the mask from SetUp, so this also pins LOG_MASK_DEFAULT to 0x44.
  EXPECT_EQ(log_set_mask(0x7), 0x44u);
  EXPECT_EQ(log_set_mask(0x44), 0x7u);
  EXPECT_EQ(log_set_level(3), 0);
  EXPECT_EQ(log_set_level(0), 3);
}

// Tags are filled to five characters so that the brackets line up. Only the first six characters
// are compared, because the line number that follows changes whenever this file is edited.
TEST_F(LogTest, TaggedMacrosUsePaddedTags) {
  LOG_WARN("w");
  EXPECT_EQ(captured.substr(0, 6), "WARN  ");
  captured.clear();
  log_reset_columns();
  LOG_INFO("i");
  EXPECT_EQ(captured.substr(0, 6), "Info  ");
}

}  // namespace
