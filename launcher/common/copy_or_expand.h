// Copying one file into a folder the launcher makes below the temporary
// folder, expanding zip archives and cabinets on the way: used for the
// launcher's own copy and for the setup package fetched from a phone.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "zip_reader.h"

// True when `progress` exists and its user cancelled; the cancel is traced.
bool ProgressCancelled(IProgressDialog* progress);

// Deletes parent\name with everything in it and creates it fresh; the folder
// is scheduled for deletion at the next restart. 1 on success, else 0.
int CreateSubFolder(const std::wstring& parent, const std::wstring& name);

// A ".zip" source expands into the folder of `target`, a ".cab" source into
// the folder named like `target` without its extension; any other file is
// copied to `target` with normal attributes, its path shown as line 2 of
// `progress`. 1 on success, else 0.
int CopyOrExpandFile(IProgressDialog* progress, const std::wstring& target, const std::wstring& source);

// Extracts every item of `zip` into the folder of `target`, each name shown
// as line 2 of `progress`, the cancel checked before each. 1 when at least
// one item was extracted (or the user cancelled), 0 on a failed item or an
// archive without items. Names that would leave the folder, name devices or
// streams are refused: the item fails.
int ExtractZipToFolder(const std::wstring& target, ZipHandle zip, IProgressDialog* progress);
