/*
 * Ranks a host by its idle time per hit, and counts visits so that repeats within the timeout add
 * no further hit.
 */
#include "host_stat_record.h"

#include <limits>

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Stored rows may carry any time value: sums and differences saturate
// instead of wrapping.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  // Overflow needs operands of equal sign, so b alone tells the direction.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMax : kMin;
  return sum;
}

int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t difference;
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? kMax : kMin;
  return difference;
}

}  // namespace

int64_t HostStatRecord::Score(int64_t now) const {
  if (hit_count < 1) return kMax;
  return SaturatingSub(now, lastaccesstime) / hit_count;
}

void HostStatRecord::Hit(int64_t now, int64_t timeout) {
  if (now < lastaccesstime) return;
  // With lasthittime 1000 and timeout 100, a visit at 1100 only moves lastaccesstime; one at 1101
  // counts.
  if (SaturatingAdd(lasthittime, timeout) < now) {
    if (hit_count < std::numeric_limits<int32_t>::max()) ++hit_count;
    lasthittime = now;
  }
  lastaccesstime = now;
}
