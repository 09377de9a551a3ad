// Unpacking the fetched application setup and running it.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "held_file.h"

// Starts `program` with the shell (no verb, SW_SHOW, `owner`); 1 with the
// process handle in `process` (closed by the caller), 0 when it could not
// start or no process handle came back.
int RunProgram(const wchar_t* parameters, const wchar_t* program, HWND owner, HANDLE* process);

// The folder a phone's setup package is expanded into: "KDL\Setup" below
// the temporary folder, without a trailing backslash; empty when the
// temporary folder is not known.
std::wstring SetupUnpackFolder();

// A setup package (any extension but ".exe") is renamed to ".zip" when
// needed and expanded into a fresh "KDL\Setup" below the temporary folder
// as the launcher's own copy expands its archives: each item on line 2,
// the cancel checked between items, item names kept inside the folder; a
// package without items, or with an item named like a device or a stream,
// fails. `outPath` gets that folder with a trailing backslash. A ".exe" is its own
// `outPath`. For the first application the theming library is copied from
// `graphicsFolder` beside the setup. 1, or 0 on failure or cancel.
int UnpackSetup(IProgressDialog* dialog, HINSTANCE resources, std::wstring* outPath, bool firstApplication,
                const std::wstring& fetchedFile, const std::wstring& graphicsFolder);

// Runs the setup, waits until it is idle for input, 1500 ms more, hides the
// progress window, and waits for its end: 1 for exit code 0. A checked
// setup comes `held` (see HeldFile); it is let go once the process has
// started (or failed to).
int LaunchSetup(const std::wstring& program, const std::wstring& parameters, IProgressDialog* dialog,
                HINSTANCE resources, HWND progressWindow, HeldFile* held = nullptr);

