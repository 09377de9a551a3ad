// The trim-area units of the simulated phone, one row each: its id, what it
// holds, and whether a run of the agent writes it. The image writer puts
// the units in and makes the units no run writes part of the expectation;
// the end checks hold those to their first bytes and refuse a unit that is
// in no row, so a unit the agent starts writing shows there until it has
// its row.
#ifndef UA_SCENARIO_TA_UNIT_TABLE_H
#define UA_SCENARIO_TA_UNIT_TABLE_H

#include <stddef.h>
#include <stdint.h>

namespace scenario {

struct TaUnitRow {
  uint32_t id;
  const char *holds;
  bool agent_writes;
};

extern const TaUnitRow kTaUnits[];
extern const size_t kTaUnitCount;

// The row of a unit id; null when the table has none.
const TaUnitRow *find_ta_unit(uint32_t id);

}  // namespace scenario

#endif
