// Test double of the delta engine's entry points, linked until the engine
// library provides them.
#include <string.h>

#include "engine/kv_engine.h"

extern "C" void KV_GetVersion(char *buffer) { memcpy(buffer, "6,2,29,22", 10); }
