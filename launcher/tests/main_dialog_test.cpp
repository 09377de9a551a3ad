// The main dialog in process under Wine: its system menu and the About box.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "dlg_main.h"
#include "kdl_resource_ids.h"
#include "launcher_state.h"
#include "win_process.h"

using namespace testsupport;

namespace {

class MainDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_moduleInstance = GetModuleHandleW(nullptr);
    std::wstring standins = Widen(STANDINS_DIR);
    if (!g_themingLibrary) g_themingLibrary = LoadLibraryW((standins + L"\\Graphics\\Plenk.dll").c_str());
    if (GetResourceInstance() == g_moduleInstance)
      ExchangeResourceInstance(LoadLibraryW((standins + L"\\Languages\\ENU\\KDLResources.dll").c_str()));
    m_savedFolder = g_launcherFolder;
    m_savedConfig = g_configPath;
    lstrcpynW(g_launcherFolder, m_folder.Path().c_str(), MAX_PATH);
    lstrcpynW(g_configPath, m_folder.Child(L"autorun.inf").c_str(), MAX_PATH);
    CreateDirectoryW(m_folder.Child(L"Languages").c_str(), nullptr);
    CreateDirectoryW(m_folder.Child(L"Languages\\ENU").c_str(), nullptr);
    WriteFileBytes(m_folder.Child(L"autorun.inf"), "[General]\r\nVersion=7.8.9\r\n");
    SetEnvironmentVariableW(L"PLENK_ANSWERS", m_folder.Child(L"answers.txt").c_str());
    SetEnvironmentVariableW(L"PLENK_LOG", m_folder.Child(L"plenk.txt").c_str());
  }
  // A null value removes an environment variable. The registry key is deleted so that settings
  // stored there do not reach a later test; the result is ignored, as the key may not exist.
  void TearDown() override {
    SetEnvironmentVariableW(L"PLENK_ANSWERS", nullptr);
    SetEnvironmentVariableW(L"PLENK_LOG", nullptr);
    lstrcpynW(g_launcherFolder, m_savedFolder.c_str(), MAX_PATH);
    lstrcpynW(g_configPath, m_savedConfig.c_str(), MAX_PATH);
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Zorv\\KDL");
  }
  TempFolder m_folder{L"main_dialog"};
  std::wstring m_savedFolder, m_savedConfig;
};

TEST_F(MainDialogTest, SystemMenuEndsWithTheAboutItemThatShowsTheVersion) {
  CDlgMain dialog;
  HWND window = dialog.Create(GetResourceInstance(), IDD_MAIN, nullptr);
  ASSERT_NE(window, nullptr);
  // FALSE asks for this window's own copy of the system menu; TRUE would reset it and drop added
  // items.
  HMENU menu = GetSystemMenu(window, FALSE);
  ASSERT_NE(menu, nullptr);
  int count = GetMenuItemCount(menu);
  ASSERT_GE(count, 2);
  EXPECT_TRUE(GetMenuState(menu, count - 2, MF_BYPOSITION) & MF_SEPARATOR);
  // Windows uses the low four bits of a WM_SYSCOMMAND id internally, and its own commands start at
  // 0xF000. 16 is 0x10, with those bits clear and well below that range.
  EXPECT_EQ(GetMenuItemID(menu, count - 1), 16u);
  wchar_t text[64] = {};
  GetMenuStringW(menu, count - 1, text, 64, MF_BYPOSITION);
  wchar_t expected[64] = {};
  LoadStringW(GetResourceInstance(), IDS_ABOUT_MENU, expected, 64);
  EXPECT_STREQ(text, expected);

  // The answer has to be in place before the command is sent, because SendMessage returns only
  // after the box has been dealt with.
  WriteFileBytes(m_folder.Child(L"answers.txt"), "1\n");
  SendMessageW(window, WM_SYSCOMMAND, 16, 0);
  // Other system commands keep their default handling: no further box.
  SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
  std::vector<std::string> boxes;
  std::string log = ReadFileBytes(m_folder.Child(L"plenk.txt"));
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    // A last line without a newline ends at the end of the log; start then moves past it and the
    // loop stops.
    if (end == std::string::npos) end = log.size();
    if (log.compare(start, 14, "MessageBoxPlus") == 0) boxes.push_back(log.substr(start, end - start));
    start = end + 1;
  }
  // Comparing the whole list also proves that the restore command added no second box.
  EXPECT_EQ(boxes, std::vector<std::string>{"MessageBoxPlus text=6025 caption=6022 style=0x0 options=1 owner=1 "
                                            "answer=1 | Zorv PC Software, version 7.8.9"});
  EXPECT_TRUE(IsWindow(window));
  DestroyWindow(window);
}

}  // namespace
