// Helpers shared by the benchmark programs: the calling thread's CPU time,
// and the median of a run of figures.
#pragma once

#include <time.h>

#include <algorithm>
#include <vector>

namespace bench {

inline double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// The middle figure (the upper one of an even count); zero for none.
template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? T() : v[v.size() / 2];
}

}  // namespace bench
