// Power-cut sweep over the store: a table of scenarios, each run once to
// count its flash writes and erases, then again with the power lost at every
// one of them (not done, half done, or half garbage), followed by a recovery
// open that is itself cut at each of its own operations.
#ifndef UA_TRIM_AREA_TESTS_POWERCUT_HARNESS_H
#define UA_TRIM_AREA_TESTS_POWERCUT_HARNESS_H

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/ram_flash.h"

namespace powercut {

constexpr uint32_t kBlockSize = 0x20000;
constexpr uint32_t kBlocks = 5;

struct Scenario {
  const char *name;
  uint32_t mode;                    // open mode of the action
  std::function<void()> setup;      // runs on a formatted buffered store, then flushed
  std::function<void()> action;     // the interrupted change (flushes itself if buffered)
  std::vector<uint32_t> ids;        // every unit the scenario touches or keeps
};

// Value of a unit, "" marks an absent one (no unit here is empty).
using Values = std::map<uint32_t, std::string>;

const std::vector<Scenario> &scenarios();

struct Result {
  uint64_t operations = 0;  // writes and erases of the uncut action
  uint64_t runs = 0;        // cut runs checked
  std::vector<std::string> failures;
};

// Runs the whole sweep of one scenario.
Result sweep(const Scenario &s, bool cut_recovery_open);

// A repair of open: the flash starts as an image from the test-side writer
// (blocks of kBlockSize, kBlocks of them) and the interrupted change is the
// open itself. Cut or not, every unit must then read as newest says.
struct Repair {
  const char *name;
  std::function<std::vector<uint8_t>()> image;
  Values newest;
};

const std::vector<Repair> &repairs();

// Cuts the repair at each of its writes and erases (not done, half done,
// half garbage), and the recovery open after each cut at each of its own.
Result sweep(const Repair &r);

}  // namespace powercut

#endif
