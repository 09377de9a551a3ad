// Test double of the update run: returns at once, as a run with nothing to do.
#include "agent/ua_main.h"

int fota_main(void) { return 0; }
