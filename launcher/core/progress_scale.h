// Progress-bar values for byte counts of any size (portable logic).
#pragma once

#include <cstdint>

// A progress bar takes 32-bit signed values. Both counts are shifted right
// together until the total fits, so the bar stays right for totals of 2 GiB
// and more; a completed count above the total is held at the total.
void ScaleProgress(uint64_t completed, uint64_t total, int32_t* position, int32_t* range);
