// Test double of the delta engine's entry points, linked until the engine
// library provides them.
#include <string.h>

void KV_GetVersion(char *buffer) { memcpy(buffer, "6,2,29,22", 10); }
