/*
 * Decides which files in a folder tree count as code and lists the files to be judged. A file is
 * code by its extension or by its first two bytes, and one whose bytes cannot be read is taken as
 * code too, so doubt leads to a check. The listing walks sub-folders recursively, and its result
 * tells whether the whole tree was seen.
 */
#include "code_files.h"

namespace {

// Executables, libraries and ActiveX controls, drivers, installer packages
// and patches, control-panel and screen-saver files.
const wchar_t* const kCodeExtensions[] = {L".exe", L".com", L".dll", L".ocx", L".sys", L".drv",
                                          L".msi", L".msp", L".cpl", L".scr"};

bool HasCodeExtension(const std::wstring& path) {
  // Searching for the backslash as well keeps a dot in a folder name from counting: in
  // "a.exe\readme" the backslash is found last, so there is no extension.
  size_t dot = path.find_last_of(L".\\");
  if (dot == std::wstring::npos || path[dot] != L'.') return false;
  const wchar_t* extension = path.c_str() + dot;
  for (const wchar_t* code : kCodeExtensions)
    if (lstrcmpiW(extension, code) == 0) return true;
  return false;
}

bool StartsWithImageHeader(HANDLE file) {
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return true;  // unreadable: judged as code
  char header[2] = {};
  DWORD got = 0;
  bool read = ReadFile(file, header, sizeof header, &got, nullptr) != FALSE;
  SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
  if (!read) return true;
  return got == sizeof header && header[0] == 'M' && header[1] == 'Z';
}

}  // namespace

bool IsCodeFile(const HeldFile& file) {
  return file.IsHeld() && (HasCodeExtension(file.Path()) || StartsWithImageHeader(file.Handle()));
}

bool ListFilesBelow(const std::wstring& folder, std::vector<std::wstring>* files) {
  std::wstring base = folder;
  if (!base.empty() && base.back() != L'\\') base.push_back(L'\\');
  WIN32_FIND_DATAW found = {};
  HANDLE find = FindFirstFileW((base + L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  // A sub-folder that fails makes the result false for good, but the walk goes on, since the
  // recursive call stands before the && below.
  bool complete = true;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A folder link leads out of the tree, to files nobody listed: the
      // tree cannot be vouched for.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        complete = false;
      else
        complete = ListFilesBelow(base + name, files) && complete;
    } else {
      files->push_back(base + name);
    }
  } while (FindNextFileW(find, &found));
  // FindNextFileW also returns false on a real error; only this code means that the end was
  // reached.
  if (GetLastError() != ERROR_NO_MORE_FILES) complete = false;
  FindClose(find);
  return complete;
}
