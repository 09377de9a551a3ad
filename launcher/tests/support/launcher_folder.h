// A prepared launcher folder below the temporary folder: the built program,
// "autorun.inf", "Graphics" with the theming library and its theme file,
// "Languages" with the resource library of each of the launcher's languages.
// A file the build did not make fails the test that lays out the folder.
#pragma once

#include <string>
#include <vector>

#include "win_process.h"

namespace testsupport {

class LauncherFolder {
 public:
  explicit LauncherFolder(const wchar_t* tag);
  const std::wstring& Path() const { return m_folder.Path(); }
  std::wstring Child(const std::wstring& name) const { return m_folder.Child(name); }
  std::wstring Exe() const { return Child(L"Vemtaro.exe"); }
  void WriteAutorun(const std::string& text);

 private:
  TempFolder m_folder;
};

// The launcher's languages (folder names below "Languages"), as the build
// makes their resource libraries.
std::vector<std::wstring> LauncherLanguages();

// Texts of the built-in application identifiers (the first and second role).
extern const char kFirstAppGuid[];
extern const char kSecondAppGuid[];

// Waits until a dialog (class #32770) with this caption exists; null on time-out.
HWND WaitForDialog(const wchar_t* caption, unsigned timeoutMs = 20000);
bool WaitForDialogGone(const wchar_t* caption, unsigned timeoutMs = 20000);
// Posts a button command to a dialog.
void PostCommand(HWND dialog, int id);
// Selects the combo-box item whose item data is `data` and tells the dialog
// as the user's pick would (CBN_SELENDOK). False when no item has it.
bool PickComboItem(HWND dialog, int comboId, unsigned long data);

}  // namespace testsupport
