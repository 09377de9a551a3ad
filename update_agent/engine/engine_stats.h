#ifndef UA_ENGINE_ENGINE_STATS_H
#define UA_ENGINE_ENGINE_STATS_H

#include <stdint.h>

// Figures the engine counts for its tests and benchmarks. Nothing in the
// engine reads them back, so they stay apart from the engine state that a
// run and its resume depend on. Running counts only grow: a reader takes
// the count before and after what it measures. The figures of the last
// compressed update pass are set anew by each pass.
struct kv_engine_stats {
  // Running counts.
  uint32_t comp_handler_calls;    // inflate rounds of the compressed layout's sector reads
  uint32_t comp_view_inflations;  // inflations made by comp_read_view

  // The last compressed update pass.
  uint32_t comp_update_compressions;     // chunks given to their compressor
  uint32_t comp_update_sectors_written;  // sectors written
  uint32_t comp_update_streamed;         // chunks fed to their compressor in parts
  uint32_t comp_update_spill_room;       // room given to the spill list
  uint32_t comp_update_spill_peak;       // the most of it the list took
};

extern kv_engine_stats kv_stats;

#endif
