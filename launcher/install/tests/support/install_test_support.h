// Doubles and helpers shared by the install road's tests.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace installtest {

// Windows path of a build path given by CMake ("/..." becomes "Z:\...").
std::wstring WindowsPath(const char* path);
// Lines of a UTF-8 text file.
std::vector<std::string> ReadLines(const std::wstring& path);
bool Contains(const std::vector<std::string>& lines, const std::string& text);
size_t IndexOf(const std::vector<std::string>& lines, const std::string& text);

// Puts a setup package named `fileName` into "Morbiquen\Applications" below
// `storageRoot` (a phone's volume or storage), making the folders: a zip with
// "Setup.exe" (a copy of `setupProgram`) that ends with `exitCode` and, when
// `marker` is not empty, "data/marker.txt" holding it; then every `extras`
// entry (a name in the package and its bytes).
struct PackageFile {
  std::string name;
  std::string data;
};
void PutSetupPackage(const std::wstring& storageRoot, const std::wstring& fileName,
                     const std::wstring& setupProgram, int exitCode, const std::string& marker,
                     const std::vector<PackageFile>& extras = {});

}  // namespace installtest
