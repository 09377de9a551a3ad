// Installation of the phone drivers that "autorun.inf" lists, under a
// system restore point, followed by a wait until Plug and Play is idle.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "restore_point.h"

// The imaging device class, whose drivers a portable-device phone must not
// get once portable-device support is present.
extern const wchar_t kImagingDeviceClass[];

class CDriverInstallation {
 public:
  virtual ~CDriverInstallation() = default;
  // Runs one installer command line and waits for it, polling the dialog's
  // cancel every 500 ms: S_OK when it started and ended, E_ABORT after a
  // confirmed cancel (the installer keeps running), 0x80070002 when its
  // "/path" folder is missing, E_FAIL when it cannot be started.
  virtual HRESULT Run(IProgressDialog* dialog, HWND owner, const wchar_t* commandLine);
  // Deletes from `folder` every file that shares its base name with an INF
  // whose [Version] ClassGuid is `classGuid`. S_OK; E_INVALIDARG for null.
  virtual HRESULT RemoveClassDrivers(const wchar_t* classGuid, const wchar_t* folder);

  // Decides whether imaging-class drivers are removed before an installer
  // runs (portable-device support present). Null: never.
  bool (*isMtpInstalled)() = nullptr;
  // Poll step of the installer wait.
  DWORD pollMs = 500;
};

// The Plug and Play wait: returns once no installation has been pending for
// `quietMs`, asking every `stepMs` (while dispatching window messages).
struct PnpWait {
  DWORD quietMs = 10000;
  DWORD stepMs = 1000;
  // CMP_WaitNoPendingInstallEvents; null looks it up in the system.
  DWORD(WINAPI* waitNoPendingInstallEvents)(DWORD timeout) = nullptr;
};
void WaitForPnpInstall(const PnpWait& wait = PnpWait());

// What the driver road needs of the launcher.
struct DriverRoadContext {
  std::wstring configPath;      // "autorun.inf"
  std::wstring launcherFolder;  // replaces "%MorbiquenPath%"
  HINSTANCE resources = nullptr;
  HWND owner = nullptr;         // the progress window
  PnpWait pnpWait;
};

// The installer command lines of the two driver sections, in order; each
// section is read from key "1" up to its first missing or empty key.
std::vector<std::wstring> ReadDriverCommandLines(const std::wstring& configPath);

// Returns 1 when every installer ran or there was nothing to install, 0
// when the user cancelled.
int InstallPhoneDrivers(IProgressDialog* dialog, CDriverInstallation* installation, CRestorePoint* restorePoint,
                        const DriverRoadContext& context);
