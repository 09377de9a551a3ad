// The options the simulator and the emulated-core runner share: the PMIC's
// init answer and the board time after which a boot counts as hung, read
// with the tools' shared parser.
#ifndef UA_BOARD_SIM_BOARD_TOOL_OPTIONS_H
#define UA_BOARD_SIM_BOARD_TOOL_OPTIONS_H

#include <stdint.h>

#include <string>

#include "board/sim/sim_board.h"
#include "tool_options.h"

// --pmic-fail CODE sets config->pm_device_init_result (a 32-bit number, may
// be negative); --budget-ms MS sets *budget_ms and *budget_given.
inline void add_board_tool_options(tool_options::Parser &parser, sim_config *config, uint32_t *budget_ms,
                                   bool *budget_given) {
  parser.custom("--pmic-fail", [config](const std::string &value, std::string *why) {
    int64_t code = 0;
    if (!tool_options::parse_signed_number(value, INT32_MIN, INT32_MAX, &code)) {
      *why = "not a 32-bit number";
      return false;
    }
    config->pm_device_init_result = (int32_t)code;
    return true;
  });
  parser.custom("--budget-ms", [budget_ms, budget_given](const std::string &value, std::string *why) {
    uint64_t ms = 0;
    if (!tool_options::parse_number(value, 1, UINT32_MAX, &ms)) {
      *why = "not a number from 1 to 4294967295";
      return false;
    }
    *budget_ms = (uint32_t)ms;
    *budget_given = true;
    return true;
  });
}

#endif
