// Window helpers every launcher dialog uses, and the registry value that
// names the launcher window shown at the moment.
#pragma once

#include <windows.h>

// Centres the window on its visible, non-minimised parent (else on the
// desktop), kept inside the work area; size unchanged.
void CenterDialog(HWND window);
// Sets the big and small icons from icon group 1000 of the launcher module
// and brings the window to the foreground.
void SetDialogIcons(HWND window);
// Stores the window as `MainWnd` under "Software\Zorv\KDL" (current user);
// a null window deletes the key instead.
void RecordMainWnd(HWND window);
// Deletes "Software\Zorv\KDL" with everything below it.
void DeleteLauncherKey();
// The window stored in `MainWnd`, or null when the key, the value or its
// 4-byte REG_DWORD type is missing.
HWND GetRunningInstanceWindow();
