/*
 * Builds a folder the launcher can run from and gives tests the means to find and operate its
 * dialogs. The constructor creates each directory before copying into it and ends with a default
 * autorun.inf, which a test may replace through WriteAutorun. The dialog helpers look windows up
 * by class and caption, polling every 50 ms, and hand over commands by posting them.
 */
#include "launcher_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace testsupport {

const char kFirstAppGuid[] = "{6C1F5E1A-3B7D-4C2E-9A51-7E0D2B8F4A10}";
const char kSecondAppGuid[] = "{9B2E44D7-1F6A-4E88-B3C5-2A7D90E1C6F3}";

std::vector<std::wstring> LauncherLanguages() {
  std::vector<std::wstring> languages;
  const std::wstring all = Widen(KDL_LANGUAGES);
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find(L' ', start);
    if (end == std::wstring::npos) end = all.size();
    // Drops the empty piece between two spaces: "en  de" gives [0,2), then the empty [3,3), then
    // [4,6), so only "en" and "de" are kept.
    if (end > start) languages.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return languages;
}

namespace {

// Copies a file of the build into the folder; a file the build did not make
// fails the test that lays out the folder.
void CopyIntoFolder(const std::wstring& from, const std::wstring& to) {
  // The failure is recorded without ending the test, so the layout goes on and one run reports
  // every file that could not be copied.
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE))
    ADD_FAILURE() << "cannot copy " << Narrow(from) << " to " << Narrow(to) << " (error " << GetLastError()
                  << "): is it built?";
}

}  // namespace

LauncherFolder::LauncherFolder(const wchar_t* tag) : m_folder(tag) {
  const std::wstring standins = Widen(STANDINS_DIR);
  CopyIntoFolder(Widen(VEMTARO_EXE), Exe());
  CreateDirectoryW(Child(L"Graphics").c_str(), nullptr);
  CopyIntoFolder(standins + L"\\Graphics\\Plenk.dll", Child(L"Graphics\\Plenk.dll"));
  WriteFileBytes(Child(L"Graphics\\Plenk.thm"), "dialog/text=1F2A44\n");
  CreateDirectoryW(Child(L"Languages").c_str(), nullptr);
  for (const std::wstring& language : LauncherLanguages()) {
    std::wstring folder = Child(L"Languages\\" + language);
    CreateDirectoryW(folder.c_str(), nullptr);
    CopyIntoFolder(standins + L"\\Languages\\" + language + L"\\KDLResources.dll", folder + L"\\KDLResources.dll");
  }
  WriteAutorun(std::string("[General]\r\nAppGUID=") + kFirstAppGuid + "\r\nVersion=1.2.3\r\n");
}

void LauncherFolder::WriteAutorun(const std::string& text) { WriteFileBytes(Child(L"autorun.inf"), text); }

HWND WaitForDialog(const wchar_t* caption, unsigned timeoutMs) {
  // Only the sleeps are counted: 120 ms means looks at 0, 50 and 100, and a time-out of 0 returns
  // null without looking.
  for (unsigned waited = 0; waited < timeoutMs; waited += 50) {
    HWND found = FindWindowW(L"#32770", caption);
    // A dialog exists before it is shown, so a hidden one is polled again.
    if (found && IsWindowVisible(found)) return found;
    Sleep(50);
  }
  return nullptr;
}

bool WaitForDialogGone(const wchar_t* caption, unsigned timeoutMs) {
  for (unsigned waited = 0; waited < timeoutMs; waited += 50) {
    // Visibility does not count here: a hidden dialog that still exists is not gone.
    if (!FindWindowW(L"#32770", caption)) return true;
    Sleep(50);
  }
  return false;
}

void PostCommand(HWND dialog, int id) {
  // Posting returns at once, so the caller is not held up when the command's handler opens a modal
  // dialog.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

bool PickComboItem(HWND dialog, int comboId, unsigned long data) {
  HWND combo = GetDlgItem(dialog, comboId);
  LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    // The cast reduces the result to the 32 bits of `data`, so a sign-extended 64-bit value still
    // matches.
    if (static_cast<unsigned long>(SendMessageW(combo, CB_GETITEMDATA, i, 0)) == data) {
      // CB_SETCURSEL sends no notification to the parent, so the dialog must be told separately.
      SendMessageW(combo, CB_SETCURSEL, i, 0);
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(comboId, CBN_SELENDOK), reinterpret_cast<LPARAM>(combo));
      return true;
    }
  }
  return false;
}

}  // namespace testsupport
