// The install road run by the main dialog's install button.
#pragma once

#include <windows.h>

// Runs the whole installation; returns 1 on success, 0 on failure.
int InstallApplication(HWND countryList);
