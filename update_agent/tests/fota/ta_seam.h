// Test seam between the agent and the trim area (see ta_seam.cpp): records
// the fota status words written and fails one chosen trim-area call.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace ta_seam {

enum Fn {
  kNone = 0,
  kStatusWrite,
  kOpen,
  kClose,
  kStatusRead,
  kStartupRead,
  kBootConfigRead,
  kBootConfigWrite,
  kPartitionTableRead,
  kVersionRead,
  kFnCount
};

// Status words written by later boots are appended to path ("" stops).
void record_status_words(const std::string &path);
// The nth call (from 1, counted per boot) of fn fails; kNone for none.
void fail_call(Fn fn, uint32_t nth);
void reset();
std::vector<uint32_t> status_words(const std::string &path);
// Percents handed to display_progress by the engine's porting functions
// are appended to path ("" stops); read back with status_words.
void record_progress(const std::string &path);

}  // namespace ta_seam
