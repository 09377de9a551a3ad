// Copying the launcher into "KDL" below the temporary folder and starting
// the copy from there.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "zip_reader.h"

class CInitProgressDialog;

// Returns false when preparing the copy failed. `relaunch` is set when a
// copy was prepared: `program` and `parameters` then start it.
bool RelaunchFromTemp(CInitProgressDialog* splash, std::wstring* program, std::wstring* parameters,
                      bool* relaunch);

// Access rules of the copy folder in security-descriptor text form.
extern const wchar_t kCopyFolderRules[];
bool SetLauncherFolderAcl(const std::wstring& folder);

// Deletes parent\name with everything in it and creates it fresh; the folder
// is scheduled for deletion at the next restart. 1 on success, else 0.
int CreateSubFolder(const std::wstring& parent, const std::wstring& name);

// Copies the files of sourceRoot\relative into copyRoot\relative (and, when
// `recursive`, its sub-folders). Each file goes through CopyOrExpandFile and
// is scheduled for deletion at the next restart. Stops early, keeping its
// result, when `progress` reports a cancel. 1 on success, else 0.
int CopyFolderTree(IProgressDialog* progress, const std::wstring& copyRoot, const std::wstring& sourceRoot,
                   const std::wstring& relative, bool recursive);

// A ".zip" source expands into the folder of `target`, a ".cab" source into
// the folder named like `target` without its extension; any other file is
// copied to `target` with normal attributes, its path shown as line 2 of
// `progress`. 1 on success, else 0.
int CopyOrExpandFile(IProgressDialog* progress, const std::wstring& target, const std::wstring& source);

// Extracts every item of `zip` into the folder of `target`, each name shown
// as line 2 of `progress`. 1 when at least one item was extracted (or the
// user cancelled), 0 on a failed item or an archive without items.
int ExtractZipToFolder(const std::wstring& target, ZipHandle zip, IProgressDialog* progress);
