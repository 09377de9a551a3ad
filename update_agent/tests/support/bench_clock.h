// Helpers shared by the benchmark programs: the calling thread's CPU time,
// the median of a run of figures, and the machine's load at a bench's start.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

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

// Prints the load averages (1, 5 and 15 minutes) beside the processor count
// and says when the last minute's load is above it: the machine is shared,
// and ratios measured in 4 KiB pages move with the load.
inline void print_load(FILE* out = stdout) {
  double load[3] = {0, 0, 0};
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  if (getloadavg(load, 3) != 3) {
    fprintf(out, "load average: not available (%ld processors)\n", processors);
    return;
  }
  const bool above = load[0] > static_cast<double>(processors);
  fprintf(out, "load average %.2f %.2f %.2f (1, 5, 15 min), %ld processors%s\n", load[0], load[1], load[2], processors,
          above ? ": ABOVE the processor count: ratios move with the load (most those in 4 KiB pages)" : "");
}

}  // namespace bench
