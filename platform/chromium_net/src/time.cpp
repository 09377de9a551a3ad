#include "base/time.h"

#include <atomic>
#include <sys/time.h>

namespace base {
namespace {
std::atomic<Time::ClockSource> g_clock_source{nullptr};
}  // namespace

Time Time::Now() {
  ClockSource source = g_clock_source.load(std::memory_order_acquire);
  if (source != nullptr) return Time(source());
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return Time(static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec + kTimeTToMicrosecondsOffset);
}

void Time::SetClockSourceForTesting(ClockSource source) {
  g_clock_source.store(source, std::memory_order_release);
}

}  // namespace base
