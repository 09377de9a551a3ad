// Sends trace lines for the trace tests:
//   trace_client format           one line with every kind of insertion
//   trace_client long             one message of 2000 characters
//   trace_client late TRACED GO   a line, sets event TRACED, waits for GO, a line
#include <windows.h>

#include <cstring>
#include <string>

#include "trace_message.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "format") == 0) {
    TraceMessage("n=%d u=%u hex=%08x wide=%ls ws=%ws narrow=%s", -42, 7u, 0xBEEFu, L"Wide",
                 L"Text", "plain");
    return 0;
  }
  if (std::strcmp(argv[1], "long") == 0) {
    std::string message(2000, 'x');
    message[0] = 'A';
    TraceMessage("%s", message.c_str());
    return 0;
  }
  if (std::strcmp(argv[1], "late") == 0 && argc >= 4) {
    TraceMessage("before the monitor");
    HANDLE traced = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[3]);
    if (!traced || !go) return 3;
    SetEvent(traced);
    WaitForSingleObject(go, 30000);
    TraceMessage("after the monitor");
    return 0;
  }
  return 2;
}
