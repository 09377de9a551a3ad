// Scratch folders the launcher makes below the temporary folder: removed with
// everything in them, made anew, and left to be deleted at the next restart.
#pragma once

#include <string>

// Asks for `path` to be deleted at the next restart.
void ScheduleDeletionAtRestart(const std::wstring& path);

// Deletes `path` with everything in it, makes it anew (empty) and schedules
// it for deletion at the next restart. False when it could not be made.
bool CreateFreshFolder(const std::wstring& path);
