// Copying the launcher into "KDL" below the temporary folder and starting
// the copy from there.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "copy_or_expand.h"

class CInitProgressDialog;

// Returns false when preparing the copy failed. `relaunch` is set when a
// copy was prepared: `program` and `parameters` then start it.
bool RelaunchFromTemp(CInitProgressDialog* splash, std::wstring* program, std::wstring* parameters,
                      bool* relaunch);

// Access rules of the copy folder in security-descriptor text form.
extern const wchar_t kCopyFolderRules[];
bool SetLauncherFolderAcl(const std::wstring& folder);

// Copies the files of sourceRoot\relative into copyRoot\relative (and, when
// `recursive`, its sub-folders). Each file goes through CopyOrExpandFile and
// is scheduled for deletion at the next restart. Stops early, keeping its
// result, when `progress` reports a cancel. 1 on success, else 0.
int CopyFolderTree(IProgressDialog* progress, const std::wstring& copyRoot, const std::wstring& sourceRoot,
                   const std::wstring& relative, bool recursive);
