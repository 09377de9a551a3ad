// What the package reader and checks need of the rest of the agent: the
// log, the heaps, the partition layer, and the state machine's failure and
// screen hooks.
#ifndef UA_AGENT_PACKAGE_PACKAGE_DEPS_H
#define UA_AGENT_PACKAGE_PACKAGE_DEPS_H

#include <stdarg.h>
#include <stdint.h>

#include "trim_area/ta_deps.h"

extern "C" {
void *heap_alloc_pkg(uint32_t size);
void *heap_realloc(void *old_block, uint32_t size);
int console_vprintf(const char *format, va_list values);
struct flash_ptn *flash_find_ptn(const char *name);

// Fota state machine and screens.
void fota_fail(uint32_t status, uint32_t result);
void fatal_exit(uint32_t code);
int display_show_icon(void);
}

#define PKG_LOG_ERROR(...) log_printf(0, 0, __LINE__, 0, "ERROR", __VA_ARGS__)
#define PKG_LOG_WARN(...) log_printf(0, 0, __LINE__, 0, "WARN ", __VA_ARGS__)
#define PKG_LOG_INFO(...) log_printf(0, 0, __LINE__, 0, "Info ", __VA_ARGS__)
// Raw lines without any prefix ("NG[...]").
#define PKG_LOG_RAW(...) log_printf(0x80000u, 0, __LINE__, 0, "Info ", __VA_ARGS__)

#endif
