#include "launcher_folder.h"

#include <windows.h>

namespace testsupport {

const char kFirstAppGuid[] = "{6C1F5E1A-3B7D-4C2E-9A51-7E0D2B8F4A10}";
const char kSecondAppGuid[] = "{9B2E44D7-1F6A-4E88-B3C5-2A7D90E1C6F3}";

LauncherFolder::LauncherFolder(const wchar_t* tag) : m_folder(tag) {
  const std::wstring standins = Widen(STANDINS_DIR);
  CopyFileW(Widen(VEMTARO_EXE).c_str(), Exe().c_str(), FALSE);
  CreateDirectoryW(Child(L"Graphics").c_str(), nullptr);
  CopyFileW((standins + L"\\Graphics\\Plenk.dll").c_str(), Child(L"Graphics\\Plenk.dll").c_str(), FALSE);
  WriteFileBytes(Child(L"Graphics\\Plenk.thm"), "dialog/text=1F2A44\n");
  CreateDirectoryW(Child(L"Languages").c_str(), nullptr);
  for (const wchar_t* language : {L"ENU", L"DEU"}) {
    std::wstring folder = Child(std::wstring(L"Languages\\") + language);
    CreateDirectoryW(folder.c_str(), nullptr);
    CopyFileW((standins + L"\\Languages\\" + language + L"\\KDLResources.dll").c_str(),
              (folder + L"\\KDLResources.dll").c_str(), FALSE);
  }
  WriteAutorun(std::string("[General]\r\nAppGUID=") + kFirstAppGuid + "\r\nVersion=1.2.3\r\n");
}

void LauncherFolder::WriteAutorun(const std::string& text) { WriteFileBytes(Child(L"autorun.inf"), text); }

HWND WaitForDialog(const wchar_t* caption, unsigned timeoutMs) {
  for (unsigned waited = 0; waited < timeoutMs; waited += 50) {
    HWND found = FindWindowW(L"#32770", caption);
    if (found && IsWindowVisible(found)) return found;
    Sleep(50);
  }
  return nullptr;
}

bool WaitForDialogGone(const wchar_t* caption, unsigned timeoutMs) {
  for (unsigned waited = 0; waited < timeoutMs; waited += 50) {
    if (!FindWindowW(L"#32770", caption)) return true;
    Sleep(50);
  }
  return false;
}

void PostCommand(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

bool PickComboItem(HWND dialog, int comboId, unsigned long data) {
  HWND combo = GetDlgItem(dialog, comboId);
  LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    if (static_cast<unsigned long>(SendMessageW(combo, CB_GETITEMDATA, i, 0)) == data) {
      SendMessageW(combo, CB_SETCURSEL, i, 0);
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(comboId, CBN_SELENDOK), reinterpret_cast<LPARAM>(combo));
      return true;
    }
  }
  return false;
}

}  // namespace testsupport
