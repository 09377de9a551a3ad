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

// True when the module's file lies in the system folder.
bool FromTheSystemFolder(HMODULE module) {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  std::wstring path = ModulePath(module);
  std::wstring folder = std::wstring(system) + L"\\";
  return CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                              static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

TEST(SystemLibrary, LoadsFromTheSystemFolderByFullPath) {
  HMODULE wininet = LoadSystemLibrary(L"wininet.dll");
  ASSERT_NE(wininet, nullptr);
  EXPECT_TRUE(FromTheSystemFolder(wininet));
  FreeLibrary(wininet);
}

// The driver road's Plug and Play check comes from the system's setup
// library; a function the library lacks gives null and frees it.
TEST(SystemLibrary, FunctionsComeFromTheSystemFolderLibrary) {
  HMODULE library = nullptr;
  FARPROC check = LoadSystemFunction(L"setupapi.dll", "CMP_WaitNoPendingInstallEvents", &library);
  ASSERT_NE(check, nullptr);
  ASSERT_NE(library, nullptr);
  EXPECT_TRUE(FromTheSystemFolder(library));
  FreeLibrary(library);
  library = reinterpret_cast<HMODULE>(1);
  EXPECT_EQ(LoadSystemFunction(L"setupapi.dll", "NoSuchFunctionAnywhere", &library), nullptr);
  EXPECT_EQ(library, nullptr);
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
  // Nor does a function looked up through it.
  HMODULE library = reinterpret_cast<HMODULE>(1);
  EXPECT_EQ(LoadSystemFunction(L"zorvprobe.dll", "MessageBoxPlus", &library), nullptr);
  EXPECT_EQ(library, nullptr);
  SetDllDirectoryW(nullptr);
  EXPECT_EQ(LoadSystemLibrary(L""), nullptr);
  EXPECT_EQ(LoadSystemLibrary(nullptr), nullptr);
}

}  // namespace
