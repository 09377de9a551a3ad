// Device interface path of a present device, found by its instance identifier.
#pragma once

#include <windows.h>

// Looks through the present devices exposing interfaces of `interfaceClass`
// for the one whose instance identifier equals `instanceId` (ignoring case)
// and copies the device path of its first readable interface into `path`
// (cut to `capacity` characters). Returns 1 when found, 0 otherwise.
int GetDeviceInterfacePath(wchar_t* path, DWORD capacity, REFGUID interfaceClass, const wchar_t* instanceId);
