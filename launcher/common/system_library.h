// Loads of system libraries: always from the system folder by full path, so
// that a library of the same name beside the launcher (on the phone's
// virtual CD-ROM, in the temporary folder) is never picked up instead.
#pragma once

#include <windows.h>

// The system folder + "\" + `name`, loaded; null when that fails.
HMODULE LoadSystemLibrary(const wchar_t* name);
