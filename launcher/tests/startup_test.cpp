// End-to-end start-up of the built launcher under Wine: single instance,
// configuration, theming library binding, the main-dialog loop.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "launcher_folder.h"
#include "win_process.h"

using namespace testsupport;

namespace {

constexpr DWORD kMinusOne = 0xFFFFFFFF;

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return lines.size();
}

HWND ReadMainWnd() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Zorv\\KDL", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return nullptr;
  DWORD value = 0, size = sizeof value, type = 0;
  LONG status = RegQueryValueExW(key, L"MainWnd", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? reinterpret_cast<HWND>(static_cast<ULONG_PTR>(value)) : nullptr;
}

class LauncherStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_monitor.Start(Widen(PARDWIN_EXE), m_folder.Child(L"trace.txt")));
    SetEnvironmentVariableW(L"PLENK_LOG", m_folder.Child(L"plenk.txt").c_str());
    SetEnvironmentVariableW(L"PLENK_ANSWERS", m_folder.Child(L"answers.txt").c_str());
  }
  void TearDown() override {
    m_monitor.Stop();
    SetEnvironmentVariableW(L"PLENK_LOG", nullptr);
    SetEnvironmentVariableW(L"PLENK_ANSWERS", nullptr);
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Zorv\\KDL");
  }
  std::vector<std::string> Traces() {
    m_monitor.Stop();
    return m_monitor.Lines();
  }
  // Closes a main dialog through the quit confirmation.
  void Quit(const wchar_t* mainCaption, const wchar_t* quitCaption) {
    HWND main = WaitForDialog(mainCaption);
    ASSERT_NE(main, nullptr);
    PostCommand(main, IDCANCEL);
    HWND quit = WaitForDialog(quitCaption);
    ASSERT_NE(quit, nullptr);
    PostCommand(quit, IDYES);
  }

  LauncherFolder m_folder{L"vemtaro_start"};
  TraceMonitor m_monitor;
};

TEST_F(LauncherStartup, WithoutAppGuidEndsWithZeroBeforeAnyWindow) {
  m_folder.WriteAutorun("[General]\r\nVersion=1.0\r\n");
  EXPECT_EQ(RunProcess(m_folder.Exe(), L"/restarted"), 0u);
  std::vector<std::string> lines = Traces();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("> Tirrosk started"), std::string::npos);
  EXPECT_TRUE(Contains(lines, "> ERROR: No AppGUID set in autorun.inf!"));
  EXPECT_FALSE(Contains(lines, "Loading main dialog"));
}

TEST_F(LauncherStartup, MissingThemingLibraryEndsWithMinusOne) {
  DeleteFileW(m_folder.Child(L"Graphics\\Plenk.dll").c_str());
  EXPECT_EQ(RunProcess(m_folder.Exe(), L"/restarted"), kMinusOne);
  std::vector<std::string> lines = Traces();
  EXPECT_TRUE(Contains(lines, "> Exception: module not found (Plenk.dll)\r"));
  EXPECT_FALSE(Contains(lines, "Loading main dialog"));
  EXPECT_EQ(ReadMainWnd(), nullptr);
}

TEST_F(LauncherStartup, MissingDialogTemplateEndsTheLoopInsteadOfSpinning) {
  // Without the resource library the launcher module has no template 14001.
  DeleteFileW(m_folder.Child(L"Languages\\ENU\\KDLResources.dll").c_str());
  EXPECT_EQ(RunProcess(m_folder.Exe(), L"/restarted", 30000), 0u);
  std::vector<std::string> lines = Traces();
  EXPECT_TRUE(Contains(lines, "> ERROR! Resource DLL not found"));
  EXPECT_TRUE(Contains(lines, "> ERROR! The main dialog could not be shown"));
  EXPECT_TRUE(Contains(lines, "> Tirrosk ended with return code 0"));
}

TEST_F(LauncherStartup, LanguageChangeReloadsTheResourceLibraryAndQuitNoKeepsTheDialog) {
  HANDLE launcher = StartProcess(m_folder.Exe(), L"/restarted", m_folder.Path());
  ASSERT_NE(launcher, nullptr);
  HWND english = WaitForDialog(L"Zorv PC Software");
  ASSERT_NE(english, nullptr);
  EXPECT_EQ(ReadMainWnd(), english);
  ASSERT_TRUE(PickComboItem(english, 5021, 1031));
  HWND german = WaitForDialog(L"Zorv PC-Software");
  ASSERT_NE(german, nullptr);
  EXPECT_EQ(ReadMainWnd(), german);
  // Quit answered No keeps the dialog.
  PostCommand(german, IDCANCEL);
  HWND quit = WaitForDialog(L"Beenden");
  ASSERT_NE(quit, nullptr);
  PostCommand(quit, IDCANCEL);
  ASSERT_TRUE(WaitForDialogGone(L"Beenden"));
  Sleep(200);
  EXPECT_TRUE(IsWindow(german));
  Quit(L"Zorv PC-Software", L"Beenden");
  ASSERT_EQ(WaitForSingleObject(launcher, 30000), WAIT_OBJECT_0);
  DWORD code = 1234;
  GetExitCodeProcess(launcher, &code);
  CloseHandle(launcher);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ReadMainWnd(), nullptr);  // the key goes at the end of the run

  std::vector<std::string> lines = Traces();
  size_t first = IndexOf(lines, "Languages\\ENU\\KDLResources.dll");
  size_t second = IndexOf(lines, "Languages\\DEU\\KDLResources.dll");
  EXPECT_LT(first, second);
  EXPECT_LT(second, lines.size());
  EXPECT_TRUE(Contains(lines, "> Loading main dialog with current locale 00000407"));
  EXPECT_TRUE(Contains(lines, "> Tirrosk ended with return code 0"));

  std::vector<std::string> plenk;
  {
    std::string all = ReadFileBytes(m_folder.Child(L"plenk.txt"));
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      plenk.push_back(all.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  ASSERT_GE(plenk.size(), 4u);
  EXPECT_EQ(plenk[0], "plkStartup 0");
  EXPECT_NE(plenk[1].find("Plenk.thm 0 -> 1"), std::string::npos);
  EXPECT_EQ(plenk[2], "GlobalSubclassDialog");
  EXPECT_EQ(plenk.back(), "plkShutdown");
}

TEST_F(LauncherStartup, SecondInstanceActivatesTheFirstAndEndsWithZero) {
  HANDLE first = StartProcess(m_folder.Exe(), L"/restarted", m_folder.Path());
  ASSERT_NE(first, nullptr);
  HWND main = WaitForDialog(L"Zorv PC Software");
  ASSERT_NE(main, nullptr);
  // Something else takes the foreground first.
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                               nullptr, nullptr, nullptr);
  SetForegroundWindow(other);
  EXPECT_EQ(RunProcess(m_folder.Exe(), L"/restarted", 30000), 0u);
  Sleep(200);
  EXPECT_EQ(GetForegroundWindow(), main);
  EXPECT_EQ(ReadMainWnd(), main);  // the second instance changed nothing
  DestroyWindow(other);
  Quit(L"Zorv PC Software", L"Quit");
  ASSERT_EQ(WaitForSingleObject(first, 30000), WAIT_OBJECT_0);
  CloseHandle(first);
  EXPECT_TRUE(Contains(Traces(), "> ********* Another instance is running."));
}

TEST_F(LauncherStartup, StaleMainWndActivatesNothing) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"QBX.Preinstaller");
  ASSERT_NE(mutex, nullptr);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Zorv\\KDL", 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  DWORD stale = 0x7FFF0010;
  RegSetValueExW(key, L"MainWnd", 0, REG_DWORD, reinterpret_cast<BYTE*>(&stale), sizeof stale);
  RegCloseKey(key);
  EXPECT_EQ(RunProcess(m_folder.Exe(), L"/restarted"), 0u);
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(ReadMainWnd()), stale);
  CloseHandle(mutex);
}

}  // namespace
