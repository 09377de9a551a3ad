/*
 * Places dialogs on the screen, gives them icons, and keeps a registry value through which a
 * second launcher process finds the first one's window. RecordMainWnd writes the handle,
 * GetRunningInstanceWindow reads it back in LauncherMain, and DeleteLauncherKey removes the key
 * when the launcher ends. The value is a bare number that can outlast its window, so a reader has
 * to test it with IsWindow.
 */
#include "window_utils.h"

#include <shlwapi.h>

#include "launcher_state.h"
#include "trace_message.h"

namespace {
const wchar_t kLauncherKey[] = L"Software\\Zorv\\KDL";
constexpr int kIconGroup = 1000;
}  // namespace

void CenterDialog(HWND window) {
  if (!window) return;
  RECT reference = {};
  HWND parent = GetParent(window);
  // A minimised window reports a position far off the screen, so it is no use as a reference.
  if (parent && IsWindowVisible(parent) && !IsIconic(parent))
    GetWindowRect(parent, &reference);
  else
    GetWindowRect(GetDesktopWindow(), &reference);
  RECT own = {};
  GetWindowRect(window, &own);
  RECT work = {};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const LONG width = own.right - own.left;
  const LONG height = own.bottom - own.top;
  LONG left = reference.left + ((reference.right - reference.left) - width) / 2;
  LONG top = reference.top + ((reference.bottom - reference.top) - height) / 2;
  // Right and bottom are corrected before left and top, so a window larger than the work area
  // keeps its upper left corner visible: with a work area of 0 to 800 and a width of 1000, left
  // becomes -200 and then 0.
  if (left + width > work.right) left = work.right - width;
  if (top + height > work.bottom) top = work.bottom - height;
  if (left < work.left) left = work.left;
  if (top < work.top) top = work.top;
  SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void SetDialogIcons(HWND window) {
  if (!window) return;
  // LR_SHARED icons belong to the system and must not be destroyed, so no handle is kept for
  // clean-up.
  HANDLE big = LoadImageW(g_moduleInstance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON,
                          GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_SHARED);
  HANDLE small = LoadImageW(g_moduleInstance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON,
                            GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED);
  if (big) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (small) SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  SetForegroundWindow(window);
}

void RecordMainWnd(HWND window) {
  if (!window) {
    DeleteLauncherKey();
    return;
  }
  HKEY key = nullptr;
  // Opens the key when it already exists, so a later window overwrites the value of an earlier
  // one.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kLauncherKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    TraceMessage("ERROR! Could not create the registry key for the main window");
    return;
  }
  // Window handles are 32-bit values also in 64-bit processes.
  DWORD value = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(window));
  RegSetValueExW(key, L"MainWnd", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

void DeleteLauncherKey() { SHDeleteKeyW(HKEY_CURRENT_USER, kLauncherKey); }

HWND GetRunningInstanceWindow() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kLauncherKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return nullptr;
  DWORD type = 0, value = 0, size = sizeof value;
  LONG status = RegQueryValueExW(key, L"MainWnd", nullptr, &type,
                                 reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // A value of another type or size is treated as missing, so that no partly filled number is
  // taken for a handle.
  if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return nullptr;
  return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(value));
}
