// The progress windows in process under Wine, with the stand-in theming
// library answering the cancel question from a script.
#include "progress_dialog.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <shlwapi.h>

#include <string>

#include "kdl_resource_ids.h"
#include "launcher_state.h"
#include "win_process.h"

using namespace testsupport;

namespace {

// The theming library and the resource library are loaded once for the whole suite and kept in
// globals. The answer script and the call log belong to one test: they lie in its own temporary
// folder and reach the library through environment variables.
class ProgressDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_moduleInstance = GetModuleHandleW(nullptr);
    std::wstring standins = Widen(STANDINS_DIR);
    if (!g_themingLibrary) g_themingLibrary = LoadLibraryW((standins + L"\\Graphics\\Plenk.dll").c_str());
    if (GetResourceInstance() == g_moduleInstance)
      ExchangeResourceInstance(LoadLibraryW((standins + L"\\Languages\\ENU\\KDLResources.dll").c_str()));
  }
  void SetUp() override {
    ASSERT_NE(g_themingLibrary, nullptr);
    SetEnvironmentVariableW(L"PLENK_ANSWERS", m_folder.Child(L"answers.txt").c_str());
    SetEnvironmentVariableW(L"PLENK_LOG", m_folder.Child(L"plenk.txt").c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"PLENK_ANSWERS", nullptr);
    SetEnvironmentVariableW(L"PLENK_LOG", nullptr);
  }
  // Counts the cancel questions in the log. The first hit must match caption, style and options as
  // well; later hits are found by the text id alone. Searching on from at + 1 steps past the hit
  // just counted.
  int Questions() {
    std::string log = ReadFileBytes(m_folder.Child(L"plenk.txt"));
    int count = 0;
    for (size_t at = log.find("MessageBoxPlus text=6028 caption=6027 style=0x34 options=1");
         at != std::string::npos; at = log.find("MessageBoxPlus text=6028", at + 1))
      ++count;
    return count;
  }
  TempFolder m_folder{L"progress"};
};

TEST_F(ProgressDialogTest, CancelAnsweredNoGoesOnAndYesStaysCancelled) {
  // One answer per line, used up in order: 7 is IDNO and 6 is IDYES.
  WriteFileBytes(m_folder.Child(L"answers.txt"), "7\n6\n");
  auto* dialog = new CInstallProgressDialog();
  dialog->StartProgressDialog(nullptr, nullptr, 0, nullptr);
  HWND window = dialog->GetHwnd();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(dialog->HasUserCancelled());  // nothing pressed: no question
  EXPECT_EQ(Questions(), 0);

  // SendMessageW returns only after the window has handled the command, so the poll on the next
  // line is sure to see the button press.
  SendMessageW(window, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(dialog->HasUserCancelled());  // answered No
  EXPECT_EQ(Questions(), 1);
  // The No has used up the press. A poll asks again only after another IDCANCEL, which is why the
  // count stays at 1 here.
  EXPECT_FALSE(dialog->HasUserCancelled());  // no new question
  EXPECT_EQ(Questions(), 1);

  SendMessageW(window, WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(dialog->HasUserCancelled());   // answered Yes
  EXPECT_TRUE(dialog->HasUserCancelled());   // stays, without asking
  EXPECT_EQ(Questions(), 2);
  dialog->StopProgressDialog();
  dialog->Release();
}

TEST_F(ProgressDialogTest, MarqueeUntilTheFirstCountThenRangeWithExactText) {
  auto* dialog = new CInstallProgressDialog();
  dialog->StartProgressDialog(nullptr, nullptr, 0, nullptr);
  HWND window = dialog->GetHwnd();
  ASSERT_NE(window, nullptr);
  HKEY key = nullptr;
  DWORD recorded = 0, size = sizeof recorded;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Zorv\\KDL", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegQueryValueExW(key, L"MainWnd", nullptr, nullptr, reinterpret_cast<BYTE*>(&recorded), &size);
  RegCloseKey(key);
  // The registry value is a DWORD. Window handles carry only 32 significant bits, even in a 64-bit
  // process, so the cast loses nothing.
  EXPECT_EQ(recorded, static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(window)));

  HWND bar = GetDlgItem(window, IDC_PROGRESS_BAR);
  EXPECT_TRUE(GetWindowLongW(bar, GWL_STYLE) & PBS_MARQUEE);
  // A total of zero gives no ratio to show, so the bar has to stay in marquee mode.
  dialog->SetProgress64(0, 0);
  EXPECT_TRUE(GetWindowLongW(bar, GWL_STYLE) & PBS_MARQUEE);

  // Both counts need more than 32 bits, while the bar works with 32-bit numbers. The scaled values
  // are left open; only their ratio of one half is checked.
  const ULONGLONG total = 10ull << 30, done = 5ull << 30;  // 10 GiB, half done
  dialog->SetProgress64(done, total);
  EXPECT_FALSE(GetWindowLongW(bar, GWL_STYLE) & PBS_MARQUEE);
  // With FALSE as its first parameter PBM_GETRANGE returns the upper limit of the range.
  LRESULT high = SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
  LRESULT position = SendMessageW(bar, PBM_GETPOS, 0, 0);
  EXPECT_GT(high, 0);
  EXPECT_EQ(position * 2, high);  // the bar shows half, not a wrapped value

  wchar_t doneText[64], totalText[64], shown[256] = {};
  StrFormatByteSize64(done, doneText, 64);
  StrFormatByteSize64(total, totalText, 64);
  GetDlgItemTextW(window, IDC_BYTE_TEXT, shown, 256);
  EXPECT_EQ(std::wstring(shown), std::wstring(doneText) + L" of " + totalText);

  dialog->SetLine(1, L"Line one", FALSE, nullptr);
  dialog->SetLine(2, L"ignored", FALSE, nullptr);
  wchar_t line[64] = {};
  GetDlgItemTextW(window, IDC_PROGRESS_LINE1, line, 64);
  EXPECT_STREQ(line, L"Line one");
  dialog->StopProgressDialog();
  EXPECT_FALSE(IsWindow(window));
  dialog->Release();
  // The window's handle was recorded under this key, so the test removes it and later tests start
  // without it.
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Zorv\\KDL");
}

TEST_F(ProgressDialogTest, StopBeforeStartReturnsAtOnce) {
  auto* dialog = new CInstallProgressDialog();
  EXPECT_EQ(dialog->StopProgressDialog(), S_OK);
  EXPECT_FALSE(dialog->HasUserCancelled());
  EXPECT_EQ(dialog->SetProgress64(1, 2), S_OK);  // no window: nothing happens
  // A new object starts with one reference, held by its creator. Zero here shows that the calls
  // above left no reference behind.
  EXPECT_EQ(dialog->Release(), 0u);
}

TEST_F(ProgressDialogTest, SplashIsALayeredPopupOfItsClass) {
  auto* splash = new CInitProgressDialog();
  splash->StartProgressDialog(nullptr, nullptr, 0x18, nullptr);
  HWND window = splash->GetHwnd();
  ASSERT_NE(window, nullptr);
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  EXPECT_STREQ(className, L"InitProgressDialog class");
  EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_TRUE(GetWindowLongW(window, GWL_STYLE) & WS_POPUP);
  RECT r = {};
  GetWindowRect(window, &r);
  EXPECT_EQ(r.right - r.left, 360);
  EXPECT_EQ(r.bottom - r.top, 200);
  IProgressDialog* shell = nullptr;
  ASSERT_EQ(splash->QueryInterface(IID_IProgressDialog, reinterpret_cast<void**>(&shell)), S_OK);
  EXPECT_EQ(shell->SetLine(1, L"x", FALSE, nullptr), E_NOTIMPL);
  // QueryInterface added a reference. Without this call the last Release could not return 0.
  shell->Release();
  splash->StopProgressDialog();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(splash->Release(), 0u);
}

TEST_F(ProgressDialogTest, ExitMessageEndsTheWindowThread) {
  auto* dialog = new CInstallProgressDialog();
  dialog->StartProgressDialog(nullptr, nullptr, 0, nullptr);
  HWND window = dialog->GetHwnd();
  ASSERT_NE(window, nullptr);
  PostMessageW(window, CDPM_EXIT, 0, 0);
  // A posted message is handled later on the window's own thread, so the test polls for up to 100
  // * 50 ms, or 5 seconds.
  for (int i = 0; i < 100 && IsWindow(window); ++i) Sleep(50);
  EXPECT_FALSE(IsWindow(window));
  // The window and its thread have already ended by themselves, and stopping must still succeed.
  EXPECT_EQ(dialog->StopProgressDialog(), S_OK);
  dialog->Release();
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Zorv\\KDL");
}

}  // namespace
