#include "dlg_license.h"

#include <richedit.h>

#include <cwchar>
#include <string>
#include <vector>

#include "kdl_resource_ids.h"
#include "launcher_state.h"
#include "localisation.h"
#include "plenk.h"
#include "rtf_text.h"
#include "system_library.h"
#include "trace_message.h"
#include "window_utils.h"

CDlgLicense::CDlgLicense() : m_richEdit(LoadSystemLibrary(L"Riched20.dll")) {}

CDlgLicense::~CDlgLicense() {
  if (m_hWnd) DestroyWindow();
  if (m_richEdit) FreeLibrary(m_richEdit);
}

int LoadLicenseText(HWND dialog) {
  std::wstring path = GetLocalizedFilePath(L"License.rtf");
  TraceMessage("License agreement file: %ls", path.c_str());
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    TraceMessage("ERROR! Unable to open the license agreement file \"%ls\"", path.c_str());
    return 0;
  }
  LARGE_INTEGER size = {};
  // The size is 64-bit and capped, so a huge file cannot wrap the buffer size.
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 ||
      static_cast<ULONGLONG>(size.QuadPart) > kMaxLicenseBytes) {
    TraceMessage("ERROR! Unable to allocate memory for the license agreement");
    CloseHandle(file);
    return 0;
  }
  const DWORD even = static_cast<DWORD>(size.QuadPart) & ~1u;
  std::vector<wchar_t> text;
  try {
    text.assign(even / 2 + 1, L'\0');
  } catch (...) {
    TraceMessage("ERROR! Unable to allocate memory for the license agreement");
    CloseHandle(file);
    return 0;
  }
  DWORD read = 0;
  if (even && (!ReadFile(file, text.data(), even, &read, nullptr) || read != even)) {
    TraceMessage("ERROR! Failed to read the license agreement file \"%ls\"", path.c_str());
    // Never show what a failed read left behind.
    text.assign(1, L'\0');
  }
  text[text.size() - 1] = L'\0';
  // RTF is handed to the rich-edit control as 7-bit text, which every
  // rich-edit version reads as RTF: characters beyond ASCII travel as RTF
  // Unicode escapes, so none is lost to the system's 8-bit code page.
  bool set = false;
  if (wcsncmp(text.data(), L"{\\rtf", 5) == 0) {
    std::string rtf = RtfToSevenBit(reinterpret_cast<const uint16_t*>(text.data()), wcslen(text.data()));
    SETTEXTEX how = {ST_DEFAULT, CP_ACP};
    set = SendDlgItemMessageW(dialog, IDC_LICENSE_TEXT, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&how),
                              reinterpret_cast<LPARAM>(rtf.c_str())) != 0;
  }
  if (!set) SetDlgItemTextW(dialog, IDC_LICENSE_TEXT, text.data());
  CloseHandle(file);
  return 1;
}

LRESULT CDlgLicense::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  SetDialogIcons(m_hWnd);
  CenterDialog(m_hWnd);
  LoadLicenseText(m_hWnd);
  HWND text = GetDlgItem(m_hWnd, IDC_LICENSE_TEXT);
  HWND frame = GetDlgItem(m_hWnd, IDC_LICENSE_FRAME);
  if (text && frame) {
    RECT r = {};
    GetWindowRect(text, &r);
    MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    InflateRect(&r, 1, 1);
    SetWindowPos(frame, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The agreement gets the focus with the caret at its start and nothing
  // selected. Left to the dialog manager (answering true), the focus would
  // go to the same control with its whole text selected, as the manager
  // selects all of an edit control it gives the focus to.
  if (text) {
    ::SetFocus(text);
    SendMessageW(text, EM_SETSEL, 0, 0);
    return FALSE;
  }
  return TRUE;
}

LRESULT CDlgLicense::OnCtlColorStatic(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  if (reinterpret_cast<HWND>(lParam) != GetDlgItem(m_hWnd, IDC_LICENSE_TEXT)) {
    handled = FALSE;
    return 0;
  }
  SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

LRESULT CDlgPhoneDisconnected::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  if (HBITMAP icon = LoadThemeIcon(MAKEINTRESOURCEW(32513))) {
    HBITMAP previous = reinterpret_cast<HBITMAP>(
        SendDlgItemMessageW(m_hWnd, IDC_ERROR_PICTURE, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(icon)));
    if (previous && previous != icon) DeleteObject(previous);
    DeleteObject(icon);
  }
  HWND owner = GetWindow(m_hWnd, GW_OWNER);
  RECT reference = {};
  if (owner) {
    GetWindowRect(owner, &reference);
  } else {
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &info);
    reference = info.rcWork;
  }
  RECT own = {};
  GetWindowRect(m_hWnd, &own);
  SetWindowPos(m_hWnd, nullptr, reference.left + ((reference.right - reference.left) - (own.right - own.left)) / 2,
               reference.top + ((reference.bottom - reference.top) - (own.bottom - own.top)) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER);
  return TRUE;
}
