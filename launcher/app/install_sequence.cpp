#include "install_sequence.h"

#include "trace_message.h"

int InstallApplication(HWND) {
  // The install road (licence, progress, device support, drivers, setup
  // download and launch) is not part of this build yet.
  TraceMessage("ERROR! The installation is not available in this build");
  return 0;
}
