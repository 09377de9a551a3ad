// Test doubles of what the trim-area code calls outside itself: heap A over
// malloc (with failure injection) and a partition layer over a RAM disk of
// 512-byte sectors that records its calls and can lose power at the k-th
// sector written. The agent's own log runs unchanged; its console output is
// captured and split into lines (prefix: the tag alone).
#ifndef UA_TRIM_AREA_TESTS_FAKE_AGENT_H
#define UA_TRIM_AREA_TESTS_FAKE_AGENT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "trim_area/ta_deps.h"

namespace fake {

struct LogLine {
  std::string tag;
  std::string text;
  bool raw;
};
std::vector<LogLine> log_lines();
void clear_log();
// True when a line (after its prefix, or raw) starts with text.
bool logged(const std::string &text);
// Tag of the first line that holds text, "" when none.
std::string tag_of(const std::string &text);

// Heap: the next n allocations fail.
extern int fail_allocs;

struct Call {
  char op;  // 'r' or 'w'
  uint32_t start_block;
  uint32_t bytes;
};

struct Disk {
  std::vector<uint8_t> sectors;  // whole device, 512-byte sectors
  std::vector<flash_ptn> table;
  std::vector<Call> calls;
  int fail_reads = 0;   // the next n partition reads fail
  int fail_writes = 0;
  uint64_t sectors_written = 0;
  uint64_t cut_at_sector = 0;  // 1-based; 0 never
  bool torn = false;           // the cut sector gets half of its new bytes
  bool powered = true;
};
Disk &disk();
// A disk with "ta" at the default place (start 0x801) of the given size.
void reset(uint32_t ta_blocks = 0x1000);

}  // namespace fake

#endif
