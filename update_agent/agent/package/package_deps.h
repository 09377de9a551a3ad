// What the package reader and checks need of the rest of the agent: the
// log, the heaps, the partition layer, and the state machine's failure and
// screen hooks.
#ifndef UA_AGENT_PACKAGE_PACKAGE_DEPS_H
#define UA_AGENT_PACKAGE_PACKAGE_DEPS_H

#include <stdint.h>

#include "agent/display_plan.h"
#include "agent/heap.h"
#include "agent/log.h"
#include "board/flash.h"

// Fota state machine: fota_fail and fatal_exit.
#include "agent/fota/fota.h"

#define PKG_LOG_ERROR(...) LOG_ERROR(__VA_ARGS__)
#define PKG_LOG_WARN(...) LOG_WARN(__VA_ARGS__)
#define PKG_LOG_INFO(...) LOG_INFO(__VA_ARGS__)
// Raw lines without any prefix ("NG[...]").
#define PKG_LOG_RAW(...) LOG_RAW(__VA_ARGS__)

#endif
