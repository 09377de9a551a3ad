// Loads of system libraries: always from the system folder by full path, so
// that a library of the same name beside the launcher (on the phone's
// virtual CD-ROM, in the temporary folder) is never picked up instead.
#pragma once

#include <windows.h>

// The system folder + "\" + `name`, loaded; null when that fails.
HMODULE LoadSystemLibrary(const wchar_t* name);

// The function `function` of the system library `name`, loaded as above;
// `library` gets the module to free once the function is no longer called
// (null, with a null result, when the library or the function is missing).
FARPROC LoadSystemFunction(const wchar_t* name, const char* function, HMODULE* library);
