// Test double of the delta engine's entry points, linked until the engine
// library provides them.
#include <string.h>

#include "engine/kv_engine.h"

// Weak: where the real engine is linked too, its KV_GetVersion wins.
extern "C" __attribute__((weak)) void KV_GetVersion(char *buffer) { memcpy(buffer, "6,2,29,22", 10); }
