// Small helpers for the installation progress dialog and the cancel checks
// of the install road.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

// Line 1 of the dialog = string `id` of the resource library, and a marquee.
void ShowProgressStep(IProgressDialog* dialog, HINSTANCE resources, UINT id);
// True when the dialog exists and its user confirmed a cancel.
bool UserCancelled(IProgressDialog* dialog);
// A string of the resource library (empty when missing).
std::wstring LoadResourceString(HINSTANCE resources, UINT id);
