// Stand-in installer or setup for tests. Appends one line to the file named
// by INSTALL_PROGRAM_LOG: "<own file name>|<arguments>"; then, from files
// beside itself named after it: "<exe>.sleep" (milliseconds to wait before
// ending) and "<exe>.exit" (the exit code, default 0).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string ReadSmallFile(const std::wstring& path) {
  std::string text;
  if (FILE* f = _wfopen(path.c_str(), L"rb")) {
    char buffer[64] = {};
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    text.assign(buffer, n);
    std::fclose(f);
  }
  return text;
}

std::string Utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR arguments, int) {
  // Become idle for input at once, as a setup showing its window would.
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring exe = self;
  std::wstring name = exe.substr(exe.find_last_of(L'\\') + 1);
  wchar_t log[MAX_PATH] = {};
  DWORD n = GetEnvironmentVariableW(L"INSTALL_PROGRAM_LOG", log, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"install_program_log");
    WaitForSingleObject(mutex, 10000);
    if (FILE* f = _wfopen(log, L"ab")) {
      std::fprintf(f, "%s|%s\n", Utf8(name).c_str(), Utf8(arguments ? arguments : L"").c_str());
      std::fclose(f);
    }
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
  std::string sleep = ReadSmallFile(exe + L".sleep");
  if (!sleep.empty()) Sleep(static_cast<DWORD>(std::atol(sleep.c_str())));
  std::string code = ReadSmallFile(exe + L".exit");
  return code.empty() ? 0 : std::atoi(code.c_str());
}
