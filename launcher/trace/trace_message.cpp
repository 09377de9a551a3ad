/*
 * Turns a printf-style call into one prefixed line and delivers it to another window as a
 * WM_COPYDATA message. The first call fills g_state through g_once, and later calls reuse it.
 * TraceMessage wraps TraceMessageV, which formats the message, puts the prefix parts in front and
 * sends the result if a monitor was found.
 */
#include "trace_message.h"

#include <windows.h>

#include <cstring>

namespace {

// Limit of the Windows formatter (wvsprintf): 1024 characters with the zero.
constexpr int kLineCapacity = 1024;

struct TraceState {
  char fileName[MAX_PATH];
  char dateText[100];
  char timeText[100];
  HWND monitor;  // null: no monitor for this run
  // Holds the longest parts: 259 + 99 + 99 characters, 5 of punctuation and the zero take 463 of
  // the 480 bytes.
  char prefix[MAX_PATH + 220];
};

TraceState g_state;
// The once-per-run values are filled under a one-time initialisation, so
// threads tracing at start-up never see them half written.
INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK InitTraceState(PINIT_ONCE, PVOID, PVOID*) {
  TraceState& s = g_state;
  std::memset(&s, 0, sizeof s);

  char modulePath[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(nullptr, modulePath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) modulePath[MAX_PATH - 1] = '\0';
  const char* name = modulePath;
  for (const char* p = modulePath; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  lstrcpynA(s.fileName, name, MAX_PATH);

  HANDLE file = CreateFileA(modulePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    FILETIME written = {};
    BOOL gotTime = GetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);
    SYSTEMTIME st = {};
    // No time-zone conversion: the prefix shows the UTC time of the build.
    if (gotTime && FileTimeToSystemTime(&written, &st)) {
      if (!GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE | LOCALE_NOUSEROVERRIDE, &st,
                          nullptr, s.dateText, sizeof s.dateText))
        s.dateText[0] = '\0';
      if (!GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT | LOCALE_NOUSEROVERRIDE,
                          &st, nullptr, s.timeText, sizeof s.timeText))
        s.timeText[0] = '\0';
    }
  }
  wsprintfA(s.prefix, "<%s-%s %s> ", s.fileName, s.dateText, s.timeText);

  s.monitor = FindWindowA(nullptr, "Pardwin");
  // Success is reported even without a monitor, because FALSE would leave g_once open and repeat
  // the whole set-up on the next call.
  return TRUE;
}

}  // namespace

void TraceMessageV(const char* format, va_list args) {
  InitOnceExecuteOnce(&g_once, InitTraceState, nullptr, nullptr);

  char message[kLineCapacity];
  message[0] = '\0';
  wvsprintfA(message, format ? format : "", args);
  message[kLineCapacity - 1] = '\0';

  char line[kLineCapacity];
  line[0] = '\0';
  // The prefix counts towards the 1023 characters: after a 40-character prefix, 983 remain for the
  // message.
  wsprintfA(line, "<%s-%s %s> %s", g_state.fileName, g_state.dateText, g_state.timeText, message);
  line[kLineCapacity - 1] = '\0';

  HWND monitor = g_state.monitor;
  if (!monitor) return;
  COPYDATASTRUCT data = {};
  data.dwData = 0;
  data.cbData = static_cast<DWORD>(std::strlen(line) + 1);
  data.lpData = line;
  // SendMessageA returns only after the receiver has handled the message, so the stack buffer
  // outlives its use; the tracing thread waits that long.
  SendMessageA(monitor, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

void TraceMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceMessageV(format, args);
  va_end(args);
}

// g_state keeps its old values until the next trace call refills it. No other thread may be
// tracing meanwhile.
void TraceResetForTest() { InitOnceInitialize(&g_once); }

const char* TracePrefixForTest() { return g_state.prefix; }
