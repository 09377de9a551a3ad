/*
 * Reads an archive at given offsets and writes each output through a temporary file in the
 * target's folder, which a rename then puts in place. An output goes through Create, Write as
 * often as needed, optionally SetTimes, and then Commit, Abandon or Discard. A non-empty temp_
 * marks a pending output, while handle_ is set only as long as that file is open. Until Commit
 * renames, an existing target keeps its old content. The free functions supply folder creation,
 * time conversion and name decoding.
 */
#include "archive_file.h"
#include "archive_path.h"

#include <windows.h>

#include <vector>

bool ArchiveInput::Open(const std::wstring& path) {
  Close();
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null. Returning before handle_ is
  // assigned keeps null as the one mark of a closed input.
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) {
    CloseHandle(h);
    return false;
  }
  handle_ = h;
  size_ = static_cast<uint64_t>(size.QuadPart);
  return true;
}

void ArchiveInput::Close() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  size_ = 0;
}

bool ArchiveInput::IsOpen() const { return handle_ != nullptr; }

bool ArchiveInput::ReadAt(uint64_t position, void* buffer, size_t length) {
  // Subtracting after the position check avoids the wrap that position + length could have. With
  // size_ 100 and position 90, a length of 20 exceeds the remaining 10 and is refused.
  if (!handle_ || position > size_ || length > size_ - position) return false;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(position);
  if (!SetFilePointerEx(static_cast<HANDLE>(handle_), to, nullptr, FILE_BEGIN)) return false;
  char* out = static_cast<char*>(buffer);
  while (length > 0) {
    DWORD chunk = length > 0x10000000 ? 0x10000000 : static_cast<DWORD>(length);
    DWORD got = 0;
    // Success with zero bytes means end of file. It counts as failure, since the loop would
    // otherwise never finish; the buffer may then be partly filled.
    if (!ReadFile(static_cast<HANDLE>(handle_), out, chunk, &got, nullptr) || got == 0) return false;
    out += got;
    length -= got;
  }
  return true;
}

namespace {

// Mixes process, call count and clock so that concurrent writers rarely pick the same name. A
// collision is harmless because Create tries again with a new salt.
uint32_t NextSalt() {
  static LONG counter = 0;
  return (GetCurrentProcessId() * 2654435761u) ^ (static_cast<uint32_t>(InterlockedIncrement(&counter)) * 40503u) ^
         GetTickCount();
}

}  // namespace

bool ArchiveOutput::Create(const std::wstring& path, uint32_t attributes) {
  Discard();
  target_ = path;
  // Must be noted before Commit puts a file there: Commit and Abandon both choose their course by
  // it.
  targetExisted_ = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  haveTimes_ = false;
  // Other bits are dropped: 0x30 (directory and archive) becomes 0x20.
  DWORD attrs = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE);
  if (attrs == 0) attrs = FILE_ATTRIBUTE_NORMAL;
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::wstring temp = ArchiveTempNameBeside(path, NextSalt());
    // CREATE_NEW fails on an existing name, so another writer's temporary file is never
    // overwritten. A read-only attribute given here does not stop this handle from writing.
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attrs, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      temp_ = temp;
      return true;
    }
    DWORD error = GetLastError();
    // Only a taken name is worth another salt; a missing folder or denied access would fail the
    // same way each time.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return false;
}

bool ArchiveOutput::Write(const void* data, size_t length) {
  if (!handle_) return false;
  const char* in = static_cast<const char*>(data);
  while (length > 0) {
    DWORD chunk = length > 0x10000000 ? 0x10000000 : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), in, chunk, &written, nullptr) || written == 0) return false;
    in += written;
    length -= written;
  }
  return true;
}

void ArchiveOutput::SetTimes(const ZipFileTime& creation, const ZipFileTime& lastAccess,
                             const ZipFileTime& lastWrite) {
  if (!handle_) return;
  SetFileTime(static_cast<HANDLE>(handle_), &creation, &lastAccess, &lastWrite);
  // Kept because Commit may have to apply them again after this handle is closed.
  times_[0] = creation;
  times_[1] = lastAccess;
  times_[2] = lastWrite;
  haveTimes_ = true;
}

bool ArchiveOutput::Commit() {
  if (temp_.empty()) return false;
  bool ok = true;
  // The file was opened without sharing, so it must be closed before it can be renamed. A failed
  // close skips the rename.
  if (handle_) ok = CloseHandle(static_cast<HANDLE>(handle_)) != 0;
  handle_ = nullptr;
  if (ok) {
    ok = MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    // A read-only file is not replaced by a rename: clear the flag of the
    // old file for the rename and put it back when the rename still fails.
    DWORD old = ok ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(target_.c_str());
    if (!ok && old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY) &&
        !(old & FILE_ATTRIBUTE_DIRECTORY) && SetFileAttributesW(target_.c_str(), old & ~FILE_ATTRIBUTE_READONLY)) {
      ok = MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
      if (!ok) SetFileAttributesW(target_.c_str(), old);
    }
  }
  // FILE_WRITE_ATTRIBUTES alone also works on a read-only target. A failure here does not change
  // the result, as the content is already in place.
  if (ok && haveTimes_ && targetExisted_) {
    // NTFS may hand a name's old creation time to a file renamed onto it
    // shortly after; set the entry's times again on the file in place.
    HANDLE h = CreateFileW(target_.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      SetFileTime(h, &times_[0], &times_[1], &times_[2]);
      CloseHandle(h);
    }
  }
  if (!ok) DeleteFileW(temp_.c_str());
  temp_.clear();
  return ok;
}

// Ends an output that was not completed. If the target did not exist before, what was written so
// far is kept under its name; if it did, the temporary file goes and the old file stays.
void ArchiveOutput::Abandon() {
  if (temp_.empty()) return;
  if (!targetExisted_) {
    Commit();
    return;
  }
  Discard();
}

void ArchiveOutput::Discard() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  if (!temp_.empty()) {
    // The file may carry the entry's read-only flag.
    SetFileAttributesW(temp_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(temp_.c_str());
  }
  temp_.clear();
}

// Creates missing parents first by recursion. For "C:\a\b" with neither folder present it descends
// to "C:", which counts as existing, then creates "C:\a" and "C:\a\b". A file in the place of a
// folder gives false.
bool ArchiveCreateFolderTree(const std::wstring& folder) {
  std::wstring path = folder;
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  if (path.empty() || (path.size() == 2 && path[1] == L':')) return true;
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  size_t cut = path.find_last_of(L"\\/");
  if (cut != std::wstring::npos && cut > 0 && !ArchiveCreateFolderTree(path.substr(0, cut))) return false;
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  // Creation also fails when another process made the folder since the first check, so look again
  // before reporting failure.
  attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ArchiveCurrentFolder() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::wstring();
  std::vector<wchar_t> buffer(n + 1);
  // The first call counts the terminating zero, this one does not: "C:\Work" gives 8, then 7. A
  // drive root already ends in a backslash and gets no second one.
  n = GetCurrentDirectoryW(n + 1, buffer.data());
  std::wstring folder(buffer.data(), n);
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  return folder;
}

// DOS stamps hold local time. The conversion uses the system's current time zone settings, and a
// stamp that cannot be converted yields a zero time.
ZipFileTime ArchiveDosTimeToUtc(uint16_t dosDate, uint16_t dosTime) {
  FILETIME local = {0, 0};
  FILETIME utc = {0, 0};
  if (!DosDateTimeToFileTime(dosDate, dosTime, &local) || !LocalFileTimeToFileTime(&local, &utc)) {
    utc.dwLowDateTime = 0;
    utc.dwHighDateTime = 0;
  }
  return utc;
}

std::wstring ArchiveDecodeName(const char* bytes, size_t length, bool utf8, size_t maxChars) {
  if (length == 0) return std::wstring();
  UINT codePage = utf8 ? CP_UTF8 : CP_OEMCP;
  // This first call only measures; the second fills the string. Names not flagged as UTF-8 are
  // read in the OEM code page, and maxChars counts UTF-16 units.
  int n = MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(length), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring text(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(length), &text[0], n);
  if (text.size() > maxChars) text.resize(maxChars);
  return text;
}
