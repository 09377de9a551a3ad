// Run-time library hooks of the bare-metal image: an abort from the library
// or the driver kit is a fatal exit; the division-by-zero signal is ignored
// so the division yields 0.
#include "agent/fota/fota.h"

extern "C" __attribute__((noreturn)) void abort(void) { fatal_exit(FATAL_ABORT); }
extern "C" int raise(int signal) {
  (void)signal;
  return 0;
}
