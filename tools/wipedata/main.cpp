// wipedata: performs a requested or unfinished data wipe and restarts the
// phone. Takes no arguments.
#include "wipe.h"

int main() {
  WipeSettings phone;
  return wipedata_run(phone);
}
