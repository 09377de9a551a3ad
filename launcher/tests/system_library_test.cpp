// System libraries load from the system folder only: a library of the same
// name that a bare-name load would find first (beside the program, in a DLL
// search folder) is never taken.
#include "system_library.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "win_process.h"

using namespace testsupport;

namespace {

std::wstring ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  return path;
}

// A library this build made, as a Wine path ("Z:" + the Unix path).
std::wstring BuiltLibrary() {
  std::wstring path = L"Z:";
  for (const char* c = PLENK_DLL; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  return path;
}

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH] = {};
  GetSystemDirectoryW(folder, MAX_PATH);
  return folder;
}

TEST(SystemLibrary, LoadsFromTheSystemFolderByFullPath) {
  HMODULE wininet = LoadSystemLibrary(L"wininet.dll");
  ASSERT_NE(wininet, nullptr);
  std::wstring path = ModulePath(wininet);
  std::wstring folder = SystemFolder() + L"\\";
  EXPECT_EQ(CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                 static_cast<int>(folder.size()), TRUE),
            CSTR_EQUAL);
  FreeLibrary(wininet);
}

TEST(SystemLibrary, IgnoresALibraryOfTheNameOutsideTheSystemFolder) {
  TempFolder folder(L"syslib");
  std::wstring planted = folder.Child(L"zorvprobe.dll");
  ASSERT_TRUE(CopyFileW(BuiltLibrary().c_str(), planted.c_str(), FALSE));
  ASSERT_TRUE(SetDllDirectoryW(folder.Path().c_str()));
  // A bare-name load would take the planted copy...
  HMODULE byName = LoadLibraryW(L"zorvprobe.dll");
  EXPECT_NE(byName, nullptr);
  if (byName) FreeLibrary(byName);
  // ...the system-folder load does not.
  EXPECT_EQ(LoadSystemLibrary(L"zorvprobe.dll"), nullptr);
  SetDllDirectoryW(nullptr);
  EXPECT_EQ(LoadSystemLibrary(L""), nullptr);
  EXPECT_EQ(LoadSystemLibrary(nullptr), nullptr);
}

}  // namespace
