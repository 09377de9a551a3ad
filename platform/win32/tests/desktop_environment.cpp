// Linked into every test program that makes windows.
//
// Under Wine the first window of a prefix starts the desktop process, and the
// first process of a persistent wine server starts the system services; both
// inherit the standard handles of the process that triggered them. When that
// is a test run by CTest, they keep CTest's output pipes open and CTest waits
// for them forever. So before any test runs, helper processes with null
// standard handles bring the services (wineboot, present under Wine only) and
// the desktop up.
#include <gtest/gtest.h>
#include <windows.h>

namespace {

void RunWithNullHandles(HANDLE nul, const wchar_t* program, const wchar_t* arguments) {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  wchar_t exe[MAX_PATH + 40];
  wsprintfW(exe, L"%s\\%s", system, program);
  if (GetFileAttributesW(exe) == INVALID_FILE_ATTRIBUTES) return;
  wchar_t commandLine[MAX_PATH + 80];
  wsprintfW(commandLine, L"%s %s", program, arguments);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi = {};
  if (CreateProcessW(exe, commandLine, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                     &si, &pi)) {
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

void StartDesktopWithNullHandles() {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inheritable, OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return;
  RunWithNullHandles(nul, L"wineboot.exe", L"");
  RunWithNullHandles(nul, L"rundll32.exe", L"user32.dll,GetDesktopWindow");
  CloseHandle(nul);
}

class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { StartDesktopWithNullHandles(); }
};

const ::testing::Environment* const g_desktop =
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

}  // namespace
