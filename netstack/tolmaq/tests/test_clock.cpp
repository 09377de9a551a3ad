/*
 * Drives the browser's time base from one atomic counter; the value is stored before the reader is
 * installed, so its first read sees it.
 */
#include "test_clock.h"

#include <atomic>

#include "base/time.h"

namespace tolmaq_test {
namespace {
std::atomic<int64_t> g_now{0};
int64_t ReadNow() { return g_now.load(); }
}  // namespace

void SetNow(int64_t now) {
  g_now.store(now);
  base::Time::SetClockSourceForTesting(ReadNow);
}

void AdvanceNow(int64_t microseconds) { g_now.fetch_add(microseconds); }

void ReleaseClock() { base::Time::SetClockSourceForTesting(nullptr); }

}  // namespace tolmaq_test
