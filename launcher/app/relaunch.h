// Copying the launcher into "KDL" below the temporary folder and starting
// the copy from there.
#pragma once

#include <windows.h>

#include <string>

class CInitProgressDialog;

// Returns false when preparing the copy failed. `relaunch` is set when a
// copy was prepared: `program` and `parameters` then start it.
bool RelaunchFromTemp(CInitProgressDialog* splash, std::wstring* program, std::wstring* parameters,
                      bool* relaunch);

// Access rules of the copy folder in security-descriptor text form.
extern const wchar_t kCopyFolderRules[];
bool SetLauncherFolderAcl(const std::wstring& folder);
