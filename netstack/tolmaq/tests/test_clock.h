// A settable clock for the browser's time base in tests.
#pragma once

#include <cstdint>

namespace tolmaq_test {

// Makes base::Time::Now() return `now` until changed or released.
void SetNow(int64_t now);
void AdvanceNow(int64_t microseconds);
void ReleaseClock();

}  // namespace tolmaq_test
