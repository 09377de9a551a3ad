// Process entry of the launcher and the steps around its user interface.
#pragma once

#include <windows.h>

#include <string>

// The body of wWinMain; returns the exit code.
int LauncherMain(HINSTANCE instance);
int RunLauncherUi(std::wstring* program, std::wstring* parameters, bool* relaunch);
void LoadResourceDll();
int RunMainDialog();
