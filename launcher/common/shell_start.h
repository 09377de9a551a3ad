// The launcher starts programs (the setup, driver installers, the portable-
// device installer) through one shell call that tests can replace: a start
// the shell reports as done without handing back a process cannot be made
// to happen with real programs under the test system.
#pragma once

#include <windows.h>
#include <shellapi.h>

// ShellExecuteExW, or the stand-in a test put in its place.
BOOL ShellStart(SHELLEXECUTEINFOW* info);

// Replaces the shell call (null restores ShellExecuteExW).
typedef BOOL(WINAPI* ShellStartFunction)(SHELLEXECUTEINFOW* info);
void SetShellStartForTest(ShellStartFunction function);
