/*
 * Program entry: passes the instance to LauncherMain, whose result becomes the exit code.
 */
#include <windows.h>

#include "startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return LauncherMain(instance); }
