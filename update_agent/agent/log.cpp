/*
 * Turns log calls into characters for one replaceable console sink. log_vprintf drops a line by
 * its level, builds the prefix in a local buffer, pads it so that message texts line up, then
 * sends prefix, padding and message through console_vprintf. format_string does the formatting for
 * console and memory buffers alike; only the sink function and its context differ. The level,
 * mask, sink and column state are plain static variables shared by all callers.
 */
#include "agent/log.h"

#include "board/board_io.h"
#include "board/memory_map.h"

// At 0 only level 0 lines pass; a negative value drops every line.
int32_t log_level = 0;
uint32_t log_mask = LOG_MASK_DEFAULT;

static void console_empty_putc(int c, void *ctx) {
  (void)c;
  (void)ctx;
}

// Never null, so the output code calls it without a check. Output is dropped until
// console_set_putc installs another sink.
static console_putc_fn console_sink = console_empty_putc;

// Column alignment: the prefix width in use, how many shorter prefixes came
// in a row, and the longest of those.
static uint32_t column_width;
static uint32_t column_short_count;
static uint32_t column_short_longest;

// A run must exceed the window, so the 40th shorter prefix in a row narrows the column.
enum { LOG_PREFIX_SIZE = 128, LOG_COLUMN_WINDOW = 39 };

void log_reset_columns(void) {
  column_width = 0;
  column_short_count = 0;
  column_short_longest = 0;
}

uint32_t log_set_mask(uint32_t mask) {
  uint32_t old = log_mask;
  log_mask = mask;
  return old;
}

int32_t log_set_level(int32_t level) {
  int32_t old = log_level;
  log_level = level;
  return old;
}

void console_set_putc(console_putc_fn sink) { console_sink = sink ? sink : console_empty_putc; }

static int put_char(console_putc_fn sink, void *ctx, char c) {
  if (c == '\n') {
    sink('\r', ctx);
    sink('\n', ctx);
    return 2;
  }
  sink((unsigned char)c, ctx);
  return 1;
}

// Sends exactly the given number of digits, highest first, with leading zeros. Higher digits are
// cut: 0x1234 with 2 digits gives "34".
static int put_hex(console_putc_fn sink, void *ctx, uint32_t value, int digits) {
  static const char hex[] = "0123456789abcdef";
  int sent = 0;
  for (int i = digits - 1; i >= 0; --i) sent += put_char(sink, ctx, hex[(value >> (i * 4)) & 0xF]);
  return sent;
}

static int put_decimal(console_putc_fn sink, void *ctx, int32_t value) {
  char digits[15];
  int n = 0;
  int sent = 0;
  // Work on the magnitude as unsigned so INT32_MIN prints correctly.
  uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
  // Digits come out lowest first and are sent in reverse below. The test at the end makes 0 print
  // as "0".
  do {
    digits[n++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) sent += put_char(sink, ctx, '-');
  while (n > 0) sent += put_char(sink, ctx, digits[--n]);
  return sent;
}

int format_string(const char *format, va_list values, console_putc_fn sink, void *ctx) {
  int sent = 0;
  if (!format) return 0;
  const char *p = format;
  while (*p) {
    if (*p != '%') {
      sent += put_char(sink, ctx, *p++);
      continue;
    }
    // Conversions are one letter, with no width or flags. After a '%' at the end of the format
    // this is the terminator, which takes the default case.
    char conversion = p[1];
    switch (conversion) {
      case 'd':
        sent += put_decimal(sink, ctx, (int32_t)va_arg(values, int));
        break;
      case 'x':
      case 'X':
        sent += put_hex(sink, ctx, va_arg(values, uint32_t), 8);
        break;
      case 'p':
        sent += put_hex(sink, ctx, (uint32_t)(uintptr_t)va_arg(values, void *), 8);
        break;
      case 'c':
        sent += put_char(sink, ctx, (char)va_arg(values, int));
        break;
      case 's': {
        const char *text = va_arg(values, const char *);
        if (!text) text = "(null)";
        while (*text) {
          // Argument text bypasses put_char, so a newline in it goes out as a single '\n'.
          sink((unsigned char)*text++, ctx);
          ++sent;
        }
        break;
      }
      case 'b':
        sent += put_hex(sink, ctx, va_arg(values, uint32_t), 2);
        break;
      case 'h':
        sent += put_hex(sink, ctx, va_arg(values, uint32_t), 4);
        break;
      default:
        // Not a conversion: the '%' goes out alone and the next character is
        // read again as ordinary text.
        sent += put_char(sink, ctx, '%');
        ++p;
        continue;
    }
    p += 2;
  }
  return sent;
}

int console_vprintf(const char *format, va_list values) {
  return format_string(format, values, console_sink, 0);
}

int console_printf(const char *format, ...) {
  va_list values;
  va_start(values, format);
  int sent = console_vprintf(format, values);
  va_end(values);
  return sent;
}

struct buffer_sink {
  char *buffer;
  uint32_t size;
  uint32_t stored;
};

static void buffer_putc(int c, void *ctx) {
  struct buffer_sink *sink = (struct buffer_sink *)ctx;
  // The last byte is kept for the terminator: size 4 stores 3 characters and drops the rest.
  if (sink->stored + 1 < sink->size) sink->buffer[sink->stored++] = (char)c;
}

// The result is the cut length, not the length the full text would have had. A '\n' in the format
// takes two bytes of the buffer.
int log_vsnprintf(char *buffer, uint32_t size, const char *format, va_list values) {
  if (size == 0 || !buffer) return 0;
  struct buffer_sink sink = {buffer, size, 0};
  format_string(format, values, buffer_putc, &sink);
  buffer[sink.stored] = 0;
  return (int)sink.stored;
}

int log_snprintf(char *buffer, uint32_t size, const char *format, ...) {
  va_list values;
  va_start(values, format);
  int stored = log_vsnprintf(buffer, size, format, values);
  va_end(values);
  return stored;
}

int log_timestamp(int32_t *seconds, int32_t *nanoseconds) {
  int32_t ticks = (int32_t)board_reg_read(SLEEP_XTAL_TIMETICK);
  if (seconds) *seconds = ticks / 32000;
  // A tick is 1/32000 s, or 31250 ns: 48000 ticks give 1 s and 500000000 ns.
  if (nanoseconds) *nanoseconds = (ticks % 32000) * 31250;
  return 0;
}

static uint32_t text_length(const char *text) {
  uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Appends one formatted part to the prefix while it still has room.
static void prefix_append(char *prefix, const char *format, ...) {
  uint32_t used = text_length(prefix);
  // Keeps the unsigned room computed below from wrapping.
  if (used > LOG_PREFIX_SIZE - 1) return;
  va_list values;
  va_start(values, format);
  log_vsnprintf(prefix + used, LOG_PREFIX_SIZE - used, format, values);
  va_end(values);
}

static const char *base_name(const char *file) {
  const char *base = file;
  for (const char *p = file; *p; ++p)
    if (*p == '/') base = p + 1;
  return base;
}

int log_vprintf(uint32_t flags_level, const char *file, uint32_t line, const char *function,
                const char *tag, const char *format, va_list values) {
  uint32_t level = flags_level & 0xFFFFu;
  // Compared in 64 bits so that a negative log_level stays negative instead of becoming a huge
  // unsigned limit.
  if ((int64_t)level > (int64_t)log_level) return 0;

  char prefix[LOG_PREFIX_SIZE];
  // prefix_append finds the end by scanning for a zero, so the buffer must start out empty.
  for (int i = 0; i < LOG_PREFIX_SIZE; ++i) prefix[i] = 0;
  char padding[LOG_PREFIX_SIZE];
  padding[0] = 0;

  if (!(flags_level & LOG_FLAG_NO_PREFIX)) {
    uint32_t mask = log_mask;
    if (mask & LOG_MASK_TIME) {
      int32_t seconds = 0, nanoseconds = 0;
      log_timestamp(&seconds, &nanoseconds);
      // "%d" has no width, so the branches write the leading zeros themselves: 7 ms after second 3
      // prints "3.007".
      int32_t ms = nanoseconds / 1000000;
      if (ms > 99)
        prefix_append(prefix, "%d.%d ", seconds, ms);
      else if (ms > 9)
        prefix_append(prefix, "%d.0%d ", seconds, ms);
      else
        prefix_append(prefix, "%d.00%d ", seconds, ms);
    }
    if (mask & LOG_MASK_LEVEL) prefix_append(prefix, "%d ", (int)level);
    if (mask & LOG_MASK_TAG) prefix_append(prefix, "%s ", tag);
    if (mask) prefix_append(prefix, "[");
    if (mask & LOG_MASK_BASENAME)
      prefix_append(prefix, "%s:", file ? base_name(file) : 0);
    else if (mask & LOG_MASK_FILE)
      prefix_append(prefix, "%s:", file);
    if (mask & LOG_MASK_FUNCTION) prefix_append(prefix, "%s:", function);
    if (mask & LOG_MASK_LINE) prefix_append(prefix, "%d", (int)line);
    if (mask) prefix_append(prefix, "]  ");

    uint32_t length = text_length(prefix);
    uint32_t pad = 0;
    // A longer prefix widens the column at once; narrowing waits for a whole run of shorter ones.
    if (length >= column_width) {
      column_width = length;
      column_short_count = 0;
      column_short_longest = 0;
    } else {
      if (length > column_short_longest) column_short_longest = length;
      ++column_short_count;
      if (column_short_count > LOG_COLUMN_WINDOW) {
        // With width 20 and forty prefixes of at most 14 characters, the first 39 are padded to 20
        // and the 40th sets the width to 14.
        column_width = column_short_longest;
        column_short_count = 0;
        column_short_longest = 0;
      }
      if (length < column_width) pad = column_width - length;
    }
    if (pad > LOG_PREFIX_SIZE - 1) pad = LOG_PREFIX_SIZE - 1;
    for (uint32_t i = 0; i < pad; ++i) padding[i] = ' ';
    padding[pad] = 0;
  }

  // Passed as an argument, so a '%' in a tag or file name is not read as a conversion.
  console_printf("%s", prefix);
  if (padding[0]) console_printf("%s", padding);
  console_vprintf(format, values);
  return 0;
}

int log_printf(uint32_t flags_level, const char *file, uint32_t line, const char *function,
               const char *tag, const char *format, ...) {
  va_list values;
  va_start(values, format);
  log_vprintf(flags_level, file, line, function, tag, format, values);
  va_end(values);
  return 0;
}
