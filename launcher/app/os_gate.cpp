/*
 * Decides whether the launcher accepts the running Windows version and serves the dialog that
 * tells the user it does not. The reported version and a callback for the media player version go
 * to IsOsVersionAccepted, after which a key combination can still force a refusal. The dialog
 * turns one control into a markup label, whose click notification leads to OpenSupportLink and the
 * address in the configuration.
 */
#include "os_gate.h"

#include <shellapi.h>

#include <string>

#include "launcher_state.h"
#include "markup_label.h"
#include "os_version_rule.h"
#include "trace_message.h"
#include "window_utils.h"

namespace {
SHORT(WINAPI* g_keyState)(int) = GetAsyncKeyState;
}

void SetKeyStateProbeForTest(SHORT(WINAPI* probe)(int)) { g_keyState = probe ? probe : GetAsyncKeyState; }

// Returns 0 when the key or either value cannot be read; otherwise ParseMediaPlayerVersion decides
// from both.
int GetMediaPlayerVersion() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\"
                    L"{6BF52A52-394A-11d3-B153-00C04F79FAA6}",
                    0, KEY_READ, &key) != ERROR_SUCCESS)
    return 0;
  char version[200] = {};
  // A registry string may be stored without its zero. The size holds back one byte, which is
  // zeroed below, so the text ends inside the buffer.
  DWORD versionSize = sizeof version - 1, installed = 0, installedSize = sizeof installed, type = 0;
  bool haveVersion = RegQueryValueExA(key, "Version", nullptr, &type, reinterpret_cast<BYTE*>(version),
                                      &versionSize) == ERROR_SUCCESS;
  bool haveInstalled = RegQueryValueExA(key, "IsInstalled", nullptr, nullptr,
                                        reinterpret_cast<BYTE*>(&installed), &installedSize) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (!haveVersion || !haveInstalled) return 0;
  version[sizeof version - 1] = '\0';
  return ParseMediaPlayerVersion(version, installed != 0);
}

bool IsOsSupported() {
  OSVERSIONINFOEXW info = {};
  // The size tells GetVersionExW that this is the extended structure, which adds the service pack,
  // suite and product type fields.
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return false;
#pragma GCC diagnostic pop
  TraceMessage("Operating system: major=%d, minor=%d, build=%d, platform=%d, %ls (%d.%d), Suites: %08x, Type=%08x",
               info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber, info.dwPlatformId,
               info.szCSDVersion, info.wServicePackMajor, info.wServicePackMinor, info.wSuiteMask,
               info.wProductType);
  OsVersion version = {info.dwMajorVersion, info.dwMinorVersion, info.wServicePackMajor};
  // The function is passed uncalled, so the registry is read only if the rule asks for it.
  if (!IsOsVersionAccepted(version, GetMediaPlayerVersion)) return false;
  // Test override: Print Screen and Caps Lock held at start refuse any system.
  if ((g_keyState(VK_SNAPSHOT) & 0x8000) && (g_keyState(VK_CAPITAL) & 0x8000)) return false;
  return true;
}

void OpenSupportLink() {
  std::wstring url = ReadConfigString(L"Web", L"Support.Http.Url");
  if (url.empty()) {
    TraceMessage("Support.Http.Url is empty!");
    return;
  }
  TraceMessage("Support.Http.Url: %ls", url.c_str());
  // lpVerb stays null, which selects the default action for the address.
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.lpFile = url.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) TraceMessage("ERROR! Opening the link failed, last error=%d", GetLastError());
}

LRESULT CDlgOsNotSupported::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  SetDialogIcons(m_hWnd);
  CenterDialog(m_hWnd);
  AttachMarkupLabel(GetDlgItem(m_hWnd, IDC_SUPPORT_LINK));
  return TRUE;
}

LRESULT CDlgOsNotSupported::OnLinkClicked(int, NMHDR* header, BOOL&) {
  TraceMessage("Support link clicked from unsupported OS dialog");
  OpenSupportLink();
  // Handled here: the label must not also open its link text.
  reinterpret_cast<NMMARKUPLINK*>(header)->result = 1;
  return 0;
}
