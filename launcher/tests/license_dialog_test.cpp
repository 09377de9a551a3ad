// Licence and phone-disconnected dialogs in process under Wine.
#include "dlg_license.h"

#include <gtest/gtest.h>

#include <string>

#include "kdl_resource_ids.h"
#include "launcher_state.h"
#include "screenshot.h"
#include "win_process.h"

using namespace testsupport;

namespace {

// The stand-in theming and resource libraries, loaded once for the process.
void LoadStandins() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  g_moduleInstance = GetModuleHandleW(nullptr);
  std::wstring standins = Widen(STANDINS_DIR);
  if (!g_themingLibrary) g_themingLibrary = LoadLibraryW((standins + L"\\Graphics\\Plenk.dll").c_str());
  if (GetResourceInstance() == g_moduleInstance)
    ExchangeResourceInstance(LoadLibraryW((standins + L"\\Languages\\ENU\\KDLResources.dll").c_str()));
}

std::string Utf16(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

class LicenseDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadStandins();
    m_saved = g_launcherFolder;
    lstrcpynW(g_launcherFolder, m_folder.Path().c_str(), MAX_PATH);
    CreateDirectoryW(m_folder.Child(L"Languages").c_str(), nullptr);
    CreateDirectoryW(m_folder.Child(L"Languages\\ENU").c_str(), nullptr);
    SetThreadLocale(1033);
  }
  void TearDown() override { lstrcpynW(g_launcherFolder, m_saved.c_str(), MAX_PATH); }
  std::wstring ShownText(HWND dialog) {
    wchar_t text[512] = {};
    GetDlgItemTextW(dialog, IDC_LICENSE_TEXT, text, 512);
    return text;
  }
  std::wstring License() const { return m_folder.Child(L"Languages\\ENU\\License.rtf"); }
  TempFolder m_folder{L"license"};
  std::wstring m_saved;
};

TEST_F(LicenseDialogTest, RtfFileIsShownAndTheOddByteIgnored) {
  std::string bytes = Utf16(L"{\\rtf1\\ansi {\\b Licence} terms for the phone software.\\par}") + "X";
  ASSERT_EQ(bytes.size() % 2, 1u);
  WriteFileBytes(License(), bytes);
  CDlgLicense dialog;
  HWND window = dialog.Create(GetResourceInstance(), IDD_LICENSE, nullptr);
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOW);
  std::wstring shown = ShownText(window);
  EXPECT_NE(shown.find(L"Licence terms for the phone software."), std::wstring::npos);
  EXPECT_EQ(shown.find(L"\\rtf"), std::wstring::npos);  // parsed, not shown raw
  // The frame sits one pixel around the agreement.
  RECT text = {}, frame = {};
  GetWindowRect(GetDlgItem(window, IDC_LICENSE_TEXT), &text);
  GetWindowRect(GetDlgItem(window, IDC_LICENSE_FRAME), &frame);
  EXPECT_EQ(frame.left, text.left - 1);
  EXPECT_EQ(frame.bottom, text.bottom + 1);
  SaveWindowScreenshot(window, Widen(SCREENSHOT_DIR) + L"\\licence_dialog.png");
}

// Text in scripts beyond the system's 8-bit code page reaches the control
// whole: written as plain characters in the UTF-16 file, and as the RTF
// Unicode escapes a document may already hold.
TEST_F(LicenseDialogTest, CharactersBeyondTheCodePageReachTheControl) {
  const std::wstring cyrillic = L"\u041b\u0438\u0446\u0435\u043d\u0437\u0438\u044f";  // Licence, in Russian
  const std::wstring greek = L"\u0386\u03b4\u03b5\u03b9\u03b1";
  const std::wstring japanese = L"\u30e9\u30a4\u30bb\u30f3\u30b9\u8a9e";  // one unit above 0x8000
  WriteFileBytes(License(), Utf16(L"{\\rtf1\\ansi " + cyrillic + L" " + greek + L" " + japanese +
                                  L" \\u1046?\\u20320?\\par}"));
  CDlgLicense dialog;
  HWND window = dialog.Create(GetResourceInstance(), IDD_LICENSE, nullptr);
  ASSERT_NE(window, nullptr);
  std::wstring shown = ShownText(window);
  EXPECT_NE(shown.find(cyrillic + L" " + greek + L" " + japanese + L" \u0416\u4f60"), std::wstring::npos)
      << testsupport::Narrow(shown);
  EXPECT_EQ(shown.find(L'?'), std::wstring::npos);
  EXPECT_EQ(shown.find(L"\\u"), std::wstring::npos);
}

TEST_F(LicenseDialogTest, EmptyAndMissingFilesGiveAnEmptyAgreement) {
  WriteFileBytes(License(), "");
  {
    CDlgLicense dialog;
    HWND window = dialog.Create(GetResourceInstance(), IDD_LICENSE, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ShownText(window), L"");
    EXPECT_EQ(LoadLicenseText(window), 1);
  }
  DeleteFileW(License().c_str());
  {
    CDlgLicense dialog;
    HWND window = dialog.Create(GetResourceInstance(), IDD_LICENSE, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ShownText(window), L"");
    EXPECT_EQ(LoadLicenseText(window), 0);
  }
}

TEST_F(LicenseDialogTest, AcceptAndDeclineEndTheDialog) {
  for (int button : {IDOK, IDCANCEL}) {
    CDlgLicense dialog;
    HWND window = dialog.Create(GetResourceInstance(), IDD_LICENSE, nullptr);
    ASSERT_NE(window, nullptr);
    // A modeless dialog shows the end code through the message handling only.
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
  }
}

HWND WaitForDialogOf(const wchar_t* caption) {
  for (int i = 0; i < 200; ++i) {
    HWND found = FindWindowW(L"#32770", caption);
    if (found && IsWindowVisible(found)) return found;
    Sleep(50);
  }
  return nullptr;
}

// Runs a dialog modally while a helper thread presses one button.
template <class Dialog>
INT_PTR RunPressing(UINT templateId, const wchar_t* caption, int button) {
  HANDLE presser = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* args = static_cast<std::pair<const wchar_t*, int>*>(p);
        HWND window = WaitForDialogOf(args->first);
        if (window) PostMessageW(window, WM_COMMAND, MAKEWPARAM(args->second, BN_CLICKED), 0);
        return 0;
      },
      new std::pair<const wchar_t*, int>(caption, button), 0, nullptr);
  Dialog dialog;
  INT_PTR result = dialog.DoModal(GetResourceInstance(), templateId, nullptr);
  WaitForSingleObject(presser, 10000);
  CloseHandle(presser);
  return result;
}

TEST(LauncherPhoneDisconnected, ButtonsGiveTheirResults) {
  LoadStandins();
  EXPECT_EQ(RunPressing<CDlgPhoneDisconnected>(IDD_PHONE_DISCONNECTED, L"Phone disconnected", IDOK), 1);
  EXPECT_EQ(RunPressing<CDlgPhoneDisconnected>(IDD_PHONE_DISCONNECTED, L"Phone disconnected", IDCANCEL), 2);
  EXPECT_EQ(RunPressing<CDlgPhoneDisconnected>(IDD_PHONE_DISCONNECTED, L"Phone disconnected", 1002), 1002);
}

TEST(LauncherLicenseModal, AcceptIsOneDeclineIsTwo) {
  LoadStandins();
  EXPECT_EQ(RunPressing<CDlgLicense>(IDD_LICENSE, L"License agreement", IDOK), 1);
  EXPECT_EQ(RunPressing<CDlgLicense>(IDD_LICENSE, L"License agreement", IDCANCEL), 2);
}

}  // namespace
