// Saves what a window shows on the screen as a PNG file, so a person can
// look at the dialogs a test run drew.
#pragma once

#include <windows.h>

#include <string>

bool SaveWindowScreenshot(HWND window, const std::wstring& pngPath);
