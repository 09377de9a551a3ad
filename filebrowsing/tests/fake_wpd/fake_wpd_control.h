// Test controls exported by the fake portable device DLL.
#pragma once

#include <windows.h>

extern "C" {
// Serves the host folder `root`: each sub-folder is a storage (a name that
// begins with "card" is a removable-RAM storage, "nameless" has no name).
// Clears every fault and record.
typedef void(WINAPI* FakeWpdResetFn)(const wchar_t* root);
// The first Open without read-only desired access fails with E_ACCESSDENIED.
typedef void(WINAPI* FakeWpdDenyReadWriteFn)(BOOL deny);
// Read streams fail once this many bytes were served in total, and the
// device reports its removal on another thread (0: never).
typedef void(WINAPI* FakeWpdUnplugAfterFn)(ULONGLONG bytes);
// The client information of Open call `index`: name, major, minor, revision,
// quality of service and desired access (0 when absent). FALSE past the end.
typedef BOOL(WINAPI* FakeWpdClientInfoFn)(int index, wchar_t* name, DWORD capacity, DWORD* values);
// Sends an event to the advised callbacks on another thread and waits for
// it: `eventId` with a parent object id or, for storages, the storage
// category and the storage's id.
typedef void(WINAPI* FakeWpdSendEventFn)(REFGUID eventId, const wchar_t* parentId, BOOL storageCategory);
// Files report at most this many bytes as their size (0: their true size).
typedef void(WINAPI* FakeWpdReportSizeAtMostFn)(ULONGLONG bytes);
// Number of callbacks advised and not unadvised.
typedef LONG(WINAPI* FakeWpdAdvisedFn)();
}
