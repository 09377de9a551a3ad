// Log output of the update agent: one formatted line per log_printf call,
// written through a replaceable console character sink.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Console character sink: one character and the context word of the caller.
typedef void (*console_putc_fn)(int c, void *ctx);

// Flag in log_printf's first argument: print the text without any prefix.
#define LOG_FLAG_NO_PREFIX 0x80000u

// Prefix parts of log_mask, in output order.
#define LOG_MASK_TIME 32u
#define LOG_MASK_LEVEL 16u
#define LOG_MASK_TAG 64u
#define LOG_MASK_BASENAME 128u
#define LOG_MASK_FILE 1u
#define LOG_MASK_FUNCTION 2u
#define LOG_MASK_LINE 4u
#define LOG_MASK_DEFAULT 0x44u

extern int32_t log_level;
extern uint32_t log_mask;

// Prints one line when its level (low 16 bits of flags_level) is at most
// log_level. Both return 0, whether the line was printed or dropped.
int log_printf(uint32_t flags_level, const char *file, uint32_t line, const char *function,
               const char *tag, const char *format, ...);
int log_vprintf(uint32_t flags_level, const char *file, uint32_t line, const char *function,
                const char *tag, const char *format, va_list values);
// Both return the value they replace.
uint32_t log_set_mask(uint32_t mask);
int32_t log_set_level(int32_t level);

// A null sink selects one that drops every character.
void console_set_putc(console_putc_fn sink);
// Both return the characters sent to the sink (each '\n' goes out as "\r\n", two).
int console_printf(const char *format, ...);
int console_vprintf(const char *format, va_list values);

// Returns the characters sent to the sink, 0 for a null format.
int format_string(const char *format, va_list values, console_putc_fn sink, void *ctx);
// Both return the characters stored, cut to size - 1 and always terminated;
// 0 (nothing written) for a null buffer or a size of 0.
int log_snprintf(char *buffer, uint32_t size, const char *format, ...);
int log_vsnprintf(char *buffer, uint32_t size, const char *format, va_list values);
// The sleep-clock time in seconds and nanoseconds (either may be null); returns 0.
int log_timestamp(int32_t *seconds, int32_t *nanoseconds);

// Resets the column alignment state (a fresh boot starts with it cleared).
void log_reset_columns(void);

#ifdef __cplusplus
}
#endif

// Every caller logs at level 0 with its own source line and no file or function.
#define LOG_ERROR(...) log_printf(0, 0, __LINE__, 0, "ERROR", __VA_ARGS__)
#define LOG_WARN(...) log_printf(0, 0, __LINE__, 0, "WARN ", __VA_ARGS__)
#define LOG_INFO(...) log_printf(0, 0, __LINE__, 0, "Info ", __VA_ARGS__)
#define LOG_RAW(...) log_printf(LOG_FLAG_NO_PREFIX, 0, __LINE__, 0, "Info ", __VA_ARGS__)
