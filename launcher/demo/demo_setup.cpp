// The setup package of the demo phone: says that it ran, with the command
// line the launcher gave it, and ends with 0 (installed).
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR arguments, int) {
  std::wstring text = L"Krundell Suite was installed from the phone.\n\nThis is the demo phone's setup; the launcher "
                      L"started it with:\n";
  text += arguments && arguments[0] ? arguments : L"(no arguments)";
  MessageBoxW(nullptr, text.c_str(), L"Krundell Suite Setup", MB_OK | MB_ICONINFORMATION);
  return 0;
}
