/*
 * Turns 64-bit byte counts into a progress bar's position and range.
 */
#include "progress_scale.h"

void ScaleProgress(uint64_t completed, uint64_t total, int32_t* position, int32_t* range) {
  // Clamped first, so completed stays within total through the shifts.
  if (completed > total) completed = total;
  while (total > 0x7FFFFFFFull) {
    total >>= 1;
    completed >>= 1;
  }
  *position = static_cast<int32_t>(completed);
  *range = static_cast<int32_t>(total);
}
