// Licence and phone-disconnected dialogs in process under Wine.
#include "dlg_license.h"

#include <gtest/gtest.h>

#include <richedit.h>

#include <string>

#include "kdl_resource_ids.h"
#include "launcher_folder.h"
#include "launcher_state.h"
#include "localisation.h"
#include "screenshot.h"
#include "win_process.h"

using namespace testsupport;

namespace {

// The stand-in theming and resource libraries, loaded once for the process.
void LoadStandins() {
  // The flag is set before the loads, so a library that fails to load is not tried again by a
  // later test.
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  // This must come before the comparison below, which takes a resource instance equal to the
  // module as the sign that no language library is in place yet.
  g_moduleInstance = GetModuleHandleW(nullptr);
  std::wstring standins = Widen(STANDINS_DIR);
  if (!g_themingLibrary) g_themingLibrary = LoadLibraryW((standins + L"\\Graphics\\Plenk.dll").c_str());
  if (GetResourceInstance() == g_moduleInstance)
    ExchangeResourceInstance(LoadLibraryW((standins + L"\\Languages\\ENU\\KDLResources.dll").c_str()));
}

// Reinterprets the code units as bytes, low byte first and with no byte order mark. Windows has a
// two-byte wchar_t, so "ab" becomes four bytes. The length is passed explicitly, because the zero
// high bytes would otherwise end the string early.
std::string Utf16(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// Points the launcher at a temporary folder holding Languages\ENU, so that each test decides what
// License.rtf contains, or whether it exists at all. The launcher folder is a global shared with
// the other tests, hence the save in SetUp and the restore in TearDown.
class LicenseDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadStandins();
    m_saved = g_launcherFolder;
    lstrcpynW(g_launcherFolder, m_folder.Path().c_str(), MAX_PATH);
    CreateDirectoryW(m_folder.Child(L"Languages").c_str(), nullptr);
    CreateDirectoryW(m_folder.Child(L"Languages\\ENU").c_str(), nullptr);
    // 1033 is US English, matching the ENU folder made above. A test that changes the thread's
    // locale has to put it back itself, since TearDown restores the folder only.
    SetThreadLocale(1033);
  }
  void TearDown() override { lstrcpynW(g_launcherFolder, m_saved.c_str(), MAX_PATH); }
  // Holds 511 characters and the terminator; longer text is cut off, which the short agreements
  // used here do not reach.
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
  // The extra "X" is half of a UTF-16 unit, so the file cannot be divided evenly into characters.
  std::string bytes = Utf16(L"{\\rtf1\\ansi {\\b Licence} terms for the phone software.\\par}") + "X";
  ASSERT_EQ(bytes.size() % 2, 1u);
  WriteFileBytes(License(), bytes);
  CDlgLicense dialog;
  HWND window = dialog.Create(GetResourceInstance(), IDD_LICENSE, nullptr);
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOW);
  std::wstring shown = ShownText(window);
  // The blank after the bold control word is its delimiter and not text, so the bold group joins
  // the rest with a single space.
  EXPECT_NE(shown.find(L"Licence terms for the phone software."), std::wstring::npos);
  EXPECT_EQ(shown.find(L"\\rtf"), std::wstring::npos);  // parsed, not shown raw
  // The frame sits one pixel around the agreement.
  RECT text = {}, frame = {};
  // Both rectangles are in screen coordinates, so their edges can be compared directly.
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
  // The last character is U+8A9E, or 35486. RTF's Unicode escape takes a signed 16-bit number, in
  // which that value is written as 35486 - 65536 = -30050.
  const std::wstring japanese = L"\u30e9\u30a4\u30bb\u30f3\u30b9\u8a9e";  // one unit above 0x8000
  // The two escapes are decimal: 1046 is U+0416 and 20320 is U+4F60, the pair expected at the end
  // of the shown text. The "?" after each is the substitute for readers without Unicode and must
  // be skipped.
  WriteFileBytes(License(), Utf16(L"{\\rtf1\\ansi " + cyrillic + L" " + greek + L" " + japanese +
                                  L" \\u1046?\\u20320?\\par}"));
  CDlgLicense dialog;
  HWND window = dialog.Create(GetResourceInstance(), IDD_LICENSE, nullptr);
  ASSERT_NE(window, nullptr);
  std::wstring shown = ShownText(window);
  EXPECT_NE(shown.find(cyrillic + L" " + greek + L" " + japanese + L" \u0416\u4f60"), std::wstring::npos)
      << testsupport::Narrow(shown);
  // A question mark would mean either that an escape's substitute was shown or that a character
  // was lost in a conversion to the code page.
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
    // The control is empty in both cases, so only the return value tells them apart: 1 for a file
    // that exists but is empty, 0 below once it has been deleted.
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
  // Covers both buttons without a modal loop; the values they return are checked by
  // LauncherLicenseModal below.
  for (int button : {IDOK, IDCANCEL}) {
    CDlgLicense dialog;
    HWND window = dialog.Create(GetResourceInstance(), IDD_LICENSE, nullptr);
    ASSERT_NE(window, nullptr);
    // A modeless dialog shows the end code through the message handling only.
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
  }
}

// Polls 200 times at 50 ms, about ten seconds, and returns null if nothing turned up. The class
// #32770 is the system's dialog class, and the visibility check passes over a dialog that has been
// created but not yet shown.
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
  // The helper has to start first, because DoModal blocks this thread until a button ends the
  // dialog.
  HANDLE presser = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* args = static_cast<std::pair<const wchar_t*, int>*>(p);
        HWND window = WaitForDialogOf(args->first);
        // Posted and not sent, so the helper does not wait for the dialog to handle the command;
        // the modal loop picks it up from its queue.
        if (window) PostMessageW(window, WM_COMMAND, MAKEWPARAM(args->second, BN_CLICKED), 0);
        return 0;
      },
      new std::pair<const wchar_t*, int>(caption, button), 0, nullptr);
  Dialog dialog;
  INT_PTR result = dialog.DoModal(GetResourceInstance(), templateId, nullptr);
  // Lets the helper finish before the result is returned, so that it does not overlap with the
  // next call, which may look for the same caption.
  WaitForSingleObject(presser, 10000);
  CloseHandle(presser);
  return result;
}

TEST(LauncherPhoneDisconnected, ButtonsGiveTheirResults) {
  LoadStandins();
  EXPECT_EQ(RunPressing<CDlgPhoneDisconnected>(IDD_PHONE_DISCONNECTED, L"Phone disconnected", IDOK), 1);
  EXPECT_EQ(RunPressing<CDlgPhoneDisconnected>(IDD_PHONE_DISCONNECTED, L"Phone disconnected", IDCANCEL), 2);
  // This button ends the dialog with its own control id as the result.
  EXPECT_EQ(RunPressing<CDlgPhoneDisconnected>(IDD_PHONE_DISCONNECTED, L"Phone disconnected", 1002), 1002);
}

TEST(LauncherLicenseModal, AcceptIsOneDeclineIsTwo) {
  LoadStandins();
  // The captions come from the English resource library, so LoadStandins has to run before the
  // helper can find the dialog by name.
  EXPECT_EQ(RunPressing<CDlgLicense>(IDD_LICENSE, L"License agreement", IDOK), 1);
  EXPECT_EQ(RunPressing<CDlgLicense>(IDD_LICENSE, L"License agreement", IDCANCEL), 2);
}

// What a person meets when the licence dialog comes up, read by a helper
// thread while the dialog runs modally: which control has the focus and what
// the agreement has selected.
struct LicenceOpening {
  std::wstring language;  // names its screenshot
  bool shown = false;
  bool textHasFocus = false;
  // Neither value can pass the test's check for 0, so a selection that was never read is not
  // mistaken for a caret at the start.
  CHARRANGE selection = {-1, -1};
  LONG textLength = 0;
};

// Searches by control and not by caption, because the caption differs between languages. It walks
// the top-level dialogs, continuing after the last one found, until a visible one contains the
// agreement control. The results go into the caller's struct, which must outlive this thread.
DWORD WINAPI ReadTheOpeningAndAccept(LPVOID p) {
  auto* seen = static_cast<LicenceOpening*>(p);
  HWND dialog = nullptr;
  for (int i = 0; i < 200 && !dialog; ++i) {
    for (HWND found = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); found && !dialog;
         found = FindWindowExW(nullptr, found, L"#32770", nullptr))
      if (IsWindowVisible(found) && GetDlgItem(found, IDC_LICENSE_TEXT)) dialog = found;
    if (!dialog) Sleep(50);
  }
  if (!dialog) return 0;
  Sleep(300);  // what the dialog manager does on showing and activating it is done
  seen->shown = true;
  HWND text = GetDlgItem(dialog, IDC_LICENSE_TEXT);
  GUITHREADINFO gui = {};
  gui.cbSize = sizeof gui;
  // GetFocus would report on the calling thread only, so the focus is read from the thread that
  // owns the dialog.
  seen->textHasFocus = GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &gui) && gui.hwndFocus == text;
  SendMessageW(text, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&seen->selection));
  seen->textLength = static_cast<LONG>(GetWindowTextLengthW(text));
  SaveWindowScreenshot(dialog, Widen(SCREENSHOT_DIR) + L"\\licence_opening_" + seen->language + L".png");
  // Comes last, since accepting closes the dialog and its controls could no longer be read.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return 0;
}

// In every language the agreement opens with the focus, the caret at its
// start and nothing selected (not its whole text selected).
TEST_F(LicenseDialogTest, OpensWithTheCaretAtTheStartAndNothingSelected) {
  const std::vector<std::wstring> languages = LauncherLanguages();
  ASSERT_FALSE(languages.empty());
  for (const std::wstring& language : languages) {
    SCOPED_TRACE(Narrow(language));
    const LCID lcid = LanguageToLcid(language.c_str());
    ASSERT_NE(lcid, 0u);
    // The locale, the licence file and the resource library are all switched to the same language
    // before the dialog is created.
    SetThreadLocale(lcid);
    CreateDirectoryW(m_folder.Child(L"Languages\\" + language).c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(m_folder.Child(L"Languages\\" + language + L"\\License.rtf"),
                               Utf16(L"{\\rtf1\\ansi {\\b Licence} terms for the phone software.\\par}")));
    HMODULE library =
        LoadLibraryW((Widen(STANDINS_DIR) + L"\\Languages\\" + language + L"\\KDLResources.dll").c_str());
    ASSERT_NE(library, nullptr);
    HINSTANCE previous = ExchangeResourceInstance(library);
    LicenceOpening seen;
    seen.language = language;
    HANDLE reader = CreateThread(nullptr, 0, ReadTheOpeningAndAccept, &seen, 0, nullptr);
    CDlgLicense dialog;
    const INT_PTR result = dialog.DoModal(GetResourceInstance(), IDD_LICENSE, nullptr);
    // The helper writes to seen, which lives in this loop's scope, so it is given time to finish
    // before the values are read.
    WaitForSingleObject(reader, 10000);
    CloseHandle(reader);
    // The previous instance goes back before the library is freed; otherwise the launcher would be
    // left with a handle to an unloaded module. Both steps precede the assertion below, so a
    // failure there leaves no foreign language in place.
    ExchangeResourceInstance(previous);
    FreeLibrary(library);
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(result, IDOK);
    // An empty agreement would also report a selection of 0 to 0, so the checks below mean
    // something only when there is text.
    EXPECT_GT(seen.textLength, 20);  // the agreement was there to be selected
    EXPECT_TRUE(seen.textHasFocus);
    EXPECT_EQ(seen.selection.cpMin, 0);
    EXPECT_EQ(seen.selection.cpMax, 0);
  }
  SetThreadLocale(1033);
}

}  // namespace
