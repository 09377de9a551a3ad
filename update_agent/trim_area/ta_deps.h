// What the trim-area code needs of the rest of the agent: the log, heap A and
// the board's partition layer.
#ifndef UA_TRIM_AREA_TA_DEPS_H
#define UA_TRIM_AREA_TA_DEPS_H

#include "agent/heap.h"
#include "agent/log.h"
#include "board/flash.h"

#define TA_LOG_ERROR(...) LOG_ERROR(__VA_ARGS__)
#define TA_LOG_WARN(...) LOG_WARN(__VA_ARGS__)

#endif
