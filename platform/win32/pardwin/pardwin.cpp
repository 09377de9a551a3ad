// Test trace monitor: a top-level window titled "Pardwin" that appends every
// WM_COPYDATA line it receives to a file, one line per message.
//
//   pardwin.exe <output file> [<ready event name>] [<seconds to live>]
//
// The ready event (when given) is set once the window exists. A record whose
// data word is not 0 or whose length does not equal the text length + 1 is
// written as "BAD-COPYDATA data=<n> length=<n> text=<...>". The monitor ends
// on WM_CLOSE or when its time to live runs out (default 120 s).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {
FILE* g_out = nullptr;

LRESULT CALLBACK MonitorProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (!data || !g_out) return FALSE;
      const char* text = static_cast<const char*>(data->lpData);
      size_t length = 0;
      while (text && length < data->cbData && text[length]) ++length;
      bool wellFormed = data->dwData == 0 && text && data->cbData == length + 1;
      if (!wellFormed)
        std::fprintf(g_out, "BAD-COPYDATA data=%lu length=%lu text=", (unsigned long)data->dwData,
                     (unsigned long)data->cbData);
      if (text) std::fwrite(text, 1, length, g_out);
      std::fputc('\n', g_out);
      std::fflush(g_out);
      return TRUE;
    }
    case WM_TIMER:
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}
}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 2;
  g_out = _wfopen(argv[1], L"ab");
  if (!g_out) return 3;

  WNDCLASSW wc = {};
  wc.lpfnWndProc = MonitorProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"PardwinTestMonitor";
  if (!RegisterClassW(&wc)) return 4;
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Pardwin", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                              100, nullptr, nullptr, instance, nullptr);
  if (!hwnd) return 5;
  unsigned seconds = argc >= 4 ? static_cast<unsigned>(_wtoi(argv[3])) : 120;
  SetTimer(hwnd, 1, seconds * 1000, nullptr);

  if (argc >= 3) {
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (ready) {
      SetEvent(ready);
      CloseHandle(ready);
    }
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  std::fclose(g_out);
  LocalFree(argv);
  return 0;
}
