// Stand-in for the portable-device support installer. It appends its
// command line to %NET_TEST_INSTALLER_LOG% and, when %NET_TEST_INSTALLER_MODE%
// is "install", creates the file %NET_TEST_MTP_MARKER% that the tests' check
// takes as "support present".
#include <windows.h>

#include <string>

namespace {
std::wstring Env(const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n > 0 && n < 1024 ? std::wstring(value) : std::wstring();
}

void Append(const std::wstring& path, const std::wstring& text) {
  if (path.empty()) return;
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &bytes[0], n, nullptr, nullptr);
  bytes += "\n";
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}
}  // namespace

int wmain() {
  Append(Env(L"NET_TEST_INSTALLER_LOG"), GetCommandLineW());
  if (Env(L"NET_TEST_INSTALLER_MODE") == L"install") Append(Env(L"NET_TEST_MTP_MARKER"), L"installed");
  return 0;
}
