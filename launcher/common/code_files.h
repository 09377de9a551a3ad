// Code files in a folder that came from outside (a phone's setup package):
// whatever Windows would run or load from it must be checked as a program
// is before anything of it runs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "held_file.h"

// True when the file held open is code: an executable, a library, a driver,
// an installer package, a control-panel or screen-saver file by its
// extension, or any file that starts with the "MZ" of an executable image,
// whatever its extension says (a library renamed to ".dat" is still loaded
// by whoever names it). Reads through the held handle, so what is judged is
// what stays held; the file position is left at the start.
bool IsCodeFile(const HeldFile& file);

// Every file below `folder` (all sub-folders), as full paths. False when a
// folder of the tree cannot be listed or is a link to elsewhere; `files`
// then holds what was found.
bool ListFilesBelow(const std::wstring& folder, std::vector<std::wstring>* files);
