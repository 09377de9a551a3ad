// The trim-area units of the simulated phone, one row each: its id, what it
// holds, whether a run of the agent writes it, and the bytes a scenario's
// starting image gives it. The image writer puts the units in from these
// rows and makes the units no run writes part of the expectation; the end
// checks hold those to their first bytes and refuse a unit that is in no
// row, so a unit the agent starts writing shows there until it has its row.
// The run tests hold the other side: every unit marked written is changed
// by some run of the agent.
//
// The table is the test side's own list of the agent's units, and the
// starting bytes are encoded here from the scenario, not by the agent's
// code.
#ifndef UA_SCENARIO_TA_UNIT_TABLE_H
#define UA_SCENARIO_TA_UNIT_TABLE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace scenario {

struct Scenario;

struct TaUnitRow {
  uint32_t id;
  const char *holds;
  bool agent_writes;
  // The unit's bytes in the starting image of scenario s; null: the image
  // starts without the unit.
  std::vector<uint8_t> (*start)(const Scenario &s);
};

// In the order the starting image's block holds the units.
extern const TaUnitRow kTaUnits[];
extern const size_t kTaUnitCount;

// The row of a unit id; null when the table has none.
const TaUnitRow *find_ta_unit(uint32_t id);

}  // namespace scenario

#endif
