// Scratch folders and file helpers for the archive tests (Windows and POSIX).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh empty folder, removed with its contents at destruction.
class TestFolder {
 public:
  TestFolder();
  ~TestFolder();
  // The folder without a trailing separator.
  const std::wstring& Path() const { return path_; }
  // Path() + "/" + relative.
  std::wstring Join(const std::wstring& relative) const;

 private:
  std::wstring path_;
};

bool TestWriteFile(const std::wstring& path, const std::vector<uint8_t>& bytes);
bool TestWriteFile(const std::wstring& path, const std::string& bytes);
bool TestReadFile(const std::wstring& path, std::string* bytes);
bool TestFileExists(const std::wstring& path);
bool TestFolderExists(const std::wstring& path);
// Marks a file read-only, and on Windows also hidden and system when
// `hidden` (POSIX has no such flags: ignored there).
bool TestMarkFile(const std::wstring& path, bool readOnly, bool hidden);
bool TestIsReadOnly(const std::wstring& path);
// Every file below `folder`, as paths relative to it with "/" separators, sorted.
std::vector<std::string> TestListFiles(const std::wstring& folder);
// Changes the current directory; returns the previous one.
std::wstring TestSetCurrentFolder(const std::wstring& folder);
std::wstring TestWide(const std::string& ascii);
std::string TestNarrow(const std::wstring& text);
