/*
 * Formats each line into a fixed buffer, writes it if the log is open and the level passes, then
 * reports the outcome to the observer. Repeated klog_init calls keep the first descriptor.
 */
#include "android_platform/klog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
int g_klog_fd = -1;
int g_klog_level = KLOG_DEFAULT_LEVEL;
klog_observer g_observer = nullptr;
}  // namespace

extern "C" void klog_init(void) {
  if (g_klog_fd >= 0) return;
  g_klog_fd = open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
}

extern "C" void klog_set_level(int level) { g_klog_level = level; }

extern "C" void klog_set_observer_for_testing(klog_observer observer) { g_observer = observer; }

extern "C" void klog_write(int level, const char* fmt, ...) {
  char line[512];
  va_list args;
  va_start(args, fmt);
  int length = vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  if (length < 0) return;
  // vsnprintf returns the untruncated length: a 600-character line yields 600, but only 511
  // characters are in the buffer.
  size_t size = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
  int written = 0;
  if (g_klog_fd >= 0 && level <= g_klog_level) {
    written = write(g_klog_fd, line, size) == static_cast<ssize_t>(size);
  }
  if (g_observer != nullptr) g_observer(level, line, written);
}
