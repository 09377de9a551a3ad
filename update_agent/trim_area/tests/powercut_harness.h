// Power-cut sweep over the store: a table of scenarios, each run once to
// count its flash writes and erases, then again with the power lost at every
// one of them (not done, half done, or half garbage), followed by a recovery
// open that is itself cut at each of its own operations.
#ifndef UA_TRIM_AREA_TESTS_POWERCUT_HARNESS_H
#define UA_TRIM_AREA_TESTS_POWERCUT_HARNESS_H

#include <stdint.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "repair_model.h"
#include "support/ram_flash.h"

namespace powercut {

constexpr uint32_t kBlockSize = 0x20000;
constexpr uint32_t kBlocks = 5;

struct Scenario {
  const char *name;
  uint32_t mode;                    // open mode of the action
  std::function<void()> setup;      // runs on a formatted buffered store, then flushed
  // The interrupted change (flushes itself if buffered); the result of its
  // last call, the one that reaches the flash. Run again, it retries.
  std::function<int()> action;
  std::vector<uint32_t> ids;        // every unit the scenario touches or keeps
};

// Value of a unit, "" marks an absent one (no unit here is empty).
using Values = std::map<uint32_t, std::string>;
// Further values a unit may read.
using Alternatives = std::map<uint32_t, std::set<std::string>>;

const std::vector<Scenario> &scenarios();

struct Result {
  uint64_t operations = 0;  // writes and erases of the uncut action
  uint64_t runs = 0;        // cut runs checked
  std::vector<std::string> failures;
  // Repairs: runs cut once (in the repair) and twice (in the repair and in
  // the recovery open), those of them after which a unit is not at its
  // newest value, and every value each unit read after a cut.
  uint64_t single_cuts = 0, double_cuts = 0;
  uint64_t single_not_newest = 0, double_not_newest = 0;
  Alternatives seen;
};

// Runs the whole sweep of one scenario.
Result sweep(const Scenario &s, bool cut_recovery_open);

// A repair of open: the flash starts as an image from the test-side writer
// and the interrupted change is the open itself. Cut or not, every unit must
// then read as newest says, or, in a layout that no order of steps repairs
// keeping every value, as may_come_back says (there "" marks a unit a cut
// may leave absent).
struct Repair {
  std::string name;
  std::function<std::vector<uint8_t>()> image;
  Values newest;
  Alternatives may_come_back = {};
  repair_model::Layout layout = {};
  uint32_t blocks = kBlocks;
  uint32_t block_size = kBlockSize;
};

const std::vector<Repair> &repairs();

// A repair over a layout of the model, one block per place.
Repair repair_of(const std::string &name, const repair_model::Layout &layout, Values newest,
                 Alternatives may_come_back = {}, uint32_t block_size = kBlockSize);

// Cuts the repair at each of its writes and erases (not done, half done,
// half garbage), and the recovery open after each cut at each of its own.
Result sweep(const Repair &r);

// The values a layout reads when the last block of a number that three or
// more blocks carry is gone, one such block at a time, beside the newest:
// what a cut may bring back where no order of steps keeps every value.
Alternatives without_a_last_block(const repair_model::Layout &layout, const Values &newest);

// A flash the open repairs, for the failure sweeps: its whole image, the
// values a sound open reads from it ("" for an absent unit), and where no
// order of steps keeps every value, the other values a unit may read.
struct FaultCase {
  std::string name;
  std::vector<uint8_t> image;
  uint32_t blocks = kBlocks;
  uint32_t block_size = kBlockSize;
  Values newest;
  Alternatives may_come_back = {};
};

// Runs of failure sweeps: layouts tried, those whose open (or change) takes
// a flash step, failures injected by operation (0 write, 1 erase, 2 read) and
// kind, the opens that answered 0 or a failure, the runs whose next open read
// another value (than the failed open's newest, or than the answering open
// read), the opens that answered 0 reading a value other than the newest, the
// runs with a failed read where a block with valid content that the sound
// open keeps was erased or overwritten, and the runs of layouts without a
// repair order where a value the README names came back.
struct FaultTally {
  static constexpr int kOps = 3;
  uint64_t layouts = 0, repairing = 0, runs = 0;
  uint64_t injected[kOps][RamFlash::kFaults] = {};
  uint64_t valid_lost = 0;  // failed reads after which a valid block the sound open keeps was erased or overwritten
  uint64_t answered_ok = 0, answered_failed = 0;
  uint64_t other_value = 0, came_back = 0;
  uint64_t layouts_off = 0;  // layouts with a run whose next open read another value
  uint64_t ok_not_newest = 0;  // opens that answered 0 reading a value other than the newest
  std::vector<std::string> failures;
  void add(const FaultTally &t);
  void print(const char *what) const;
};

// Opens the flash once sound to count the open's reads, writes and erases,
// then once per read, per write or erase and per fault kind with that
// operation failing (once, and with its block failing every later operation
// of its sort in that open), each followed by an open on the sound flash. An
// open that answers 0 must have read what that next open reads; either way
// the next open reads the newest values (or, in a layout without a repair
// order, the values may_come_back names), and after a failed read no block
// with valid content that the sound open keeps as it is was erased or
// overwritten.
void fault_sweep(const FaultCase &c, FaultTally *tally);

// The flashes a scenario's change leaves when power is lost at each of its
// writes and erases (not done, half done, half garbage), and with
// recovery_cuts also those the recovery open leaves when it is cut at each
// of its own; the same flash once.
std::vector<FaultCase> cut_states(const Scenario &s, bool recovery_cuts);

// The scenario's change with each of its writes and erases failing in each
// way (once, and with its block failing every later step), retried twice
// when it failed, as the unit-access layer does. A change that answered 0
// must be what the next open reads; one that failed leaves each unit at its
// old or its new value.
void settle_fault_sweep(const Scenario &s, FaultTally *tally);

// The same layout's fault case (the image of the test-side writer).
FaultCase fault_case_of(const Repair &r);

}  // namespace powercut

#endif
