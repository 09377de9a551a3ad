// Process-wide values of the launcher, set once at start-up.
#pragma once

#include <windows.h>

#include <string>

#include "path_join.h"

extern HINSTANCE g_moduleInstance;          // the launcher's own module
extern wchar_t g_launcherPath[MAX_PATH];    // full path of the running program
extern wchar_t g_launcherFolder[MAX_PATH];  // its folder, no trailing backslash
extern wchar_t g_configPath[MAX_PATH];      // folder + "\autorun.inf"
extern wchar_t g_applicationId[MAX_PATH];   // [General] AppGUID
extern bool g_restarted;                    // "/restarted" was given
extern HMODULE g_themingLibrary;            // "Plenk.dll" once loaded
extern COLORREF g_textColor;                // GetUIColor("dialog/text")

// The module dialogs and strings come from: the launcher at start, then the
// resource library of the current language. Read and exchanged atomically
// (the progress-dialog threads read it).
HINSTANCE GetResourceInstance();
HINSTANCE ExchangeResourceInstance(HINSTANCE instance);

// Reads a value of "autorun.inf" (empty when missing), at most `capacity`
// characters including the terminating zero.
std::wstring ReadConfigString(const wchar_t* section, const wchar_t* key, DWORD capacity = MAX_PATH);

// The two applications the launcher knows by role (compared case-insensitively
// with `AppGUID`): the first adds the licence and the country list, the
// second hides the country controls.
extern const wchar_t kFirstApplicationId[];
extern const wchar_t kSecondApplicationId[];
enum class ApplicationRole { kFirst, kSecond, kOther };
ApplicationRole CurrentApplicationRole();
