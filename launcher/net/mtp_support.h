// Portable-device support on the PC (checked, fetched and installed when
// missing) and the launcher's internet check.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

// True when the portable-device manager can be created.
bool IsMtpInstalled();

// Fetches the support installer from `supportUrl` ([Web] MtpSupport.Http.Url)
// as "MTPInstaller.exe" into the copy folder, checks its signature, runs it
// with "/Q:a", waits for it and checks again. `progressWindow` owns the
// no-internet box. Returns 1 when the support is present afterwards.
int InstallMtpSupport(IProgressDialog** slot, IProgressDialog* dialog, HWND progressWindow,
                      HINSTANCE resources, const std::wstring& supportUrl, const std::wstring& userAgent);

// True when the PC reaches the internet (Network List Manager, else the
// connected state plus a name lookup).
bool IsInternetAvailable();

// 1 when online; otherwise tells the user (strings 6008/6009 of `resources`)
// and returns 0.
int CheckInternetConnection(HWND owner, HINSTANCE resources);

// Test seams: replace the portable-device and the internet checks (null
// restores the system's).
void SetMtpCheckForTest(bool (*check)());
void SetInternetCheckForTest(bool (*check)());
