/*
 * Whole-file writes, whole-file reads and a recursive wipe, each done directly with Win32 calls
 * that open and close their own handles, so nothing is shared between calls.
 */
#include "support/test_files.h"

#include <windows.h>

namespace fbtest {

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(f);
  // A short write counts as a failure too, so true means every byte was written.
  return ok && written == bytes.size();
}

std::string ReadFileBytes(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buffer[8192];
  DWORD got;
  while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got) out.append(buffer, got);
  CloseHandle(f);
  return out;
}

void WipeFolder(const std::wstring& folder) {
  // "P:\\" is searched as "P:\\*" and "P:\\Tree" as "P:\\Tree\\*", never with a doubled backslash.
  const std::wstring base = !folder.empty() && folder.back() == L'\\' ? folder : folder + L"\\";
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((base + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    // Entering "." or ".." would recurse without end or climb out of the folder.
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    const std::wstring full = base + name;
    // A read-only attribute would make the delete fail.
    SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      WipeFolder(full);
      RemoveDirectoryW(full.c_str());
    } else {
      DeleteFileW(full.c_str());
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

}  // namespace fbtest
