// The browser's clock: microseconds since 1601-01-01 UTC in a signed 64-bit
// value. Tests can replace the clock source.
#pragma once

#include <cstdint>

namespace base {

class Time {
 public:
  using ClockSource = int64_t (*)();

  Time() = default;
  static Time Now();
  static Time FromInternalValue(int64_t us) { return Time(us); }
  int64_t ToInternalValue() const { return us_; }

  // Replaces the source of Now() (null restores the system clock).
  static void SetClockSourceForTesting(ClockSource source);

  // Microseconds between 1601-01-01 and 1970-01-01.
  static constexpr int64_t kTimeTToMicrosecondsOffset = 11644473600000000LL;

 private:
  explicit Time(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

}  // namespace base
