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

}  // namespace installtest
