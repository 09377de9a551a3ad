// The agent's handler of abstract installer slots: in the tests a call is a
// fault of the engine.
#include <stdio.h>
#include <stdlib.h>

extern "C" void callback_not_expected(void) {
  fprintf(stderr, "Callback not expected!\n");
  abort();
}
