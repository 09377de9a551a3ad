// Kernel log writer for programs running on Linux in place of the phone's
// libcutils one. Lines are written only after klog_init() opened the kernel
// log for the process; without it every line is dropped.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define KLOG_ERROR_LEVEL 3
#define KLOG_WARNING_LEVEL 4
#define KLOG_NOTICE_LEVEL 5
#define KLOG_INFO_LEVEL 6
#define KLOG_DEBUG_LEVEL 7
#define KLOG_DEFAULT_LEVEL 3

// Opens the kernel log ("/dev/kmsg") for this process.
void klog_init(void);
// Lines above `level` are dropped (default KLOG_DEFAULT_LEVEL).
void klog_set_level(int level);
// Formats one line and writes it when the kernel log is open and `level`
// is not above the set level.
void klog_write(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Test seam: every formatted line, whether written or dropped, is also
// passed to `observer` (null removes it).
typedef void (*klog_observer)(int level, const char* text, int written);
void klog_set_observer_for_testing(klog_observer observer);

#ifdef __cplusplus
}
#endif
