// File access of the archive readers: Win32 handles on Windows, POSIX
// descriptors elsewhere, so that the zip reader itself stays portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zip_reader.h"

// An archive opened for reading (read sharing, existing files only).
class ArchiveInput {
 public:
  ArchiveInput() = default;
  ArchiveInput(const ArchiveInput&) = delete;
  ArchiveInput& operator=(const ArchiveInput&) = delete;
  ~ArchiveInput() { Close(); }

  bool Open(const std::wstring& path);
  void Close();
  bool IsOpen() const;
  uint64_t Size() const { return size_; }
  // Reads exactly `length` bytes at `position`.
  bool ReadAt(uint64_t position, void* buffer, size_t length);

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  uint64_t size_ = 0;
};

// A target file written under a temporary name in the target's folder (no
// sharing) and put in place of the target only when Commit succeeds, so
// that an existing file is replaced whole, as a fresh file, or not at all.
class ArchiveOutput {
 public:
  ArchiveOutput() = default;
  ArchiveOutput(const ArchiveOutput&) = delete;
  ArchiveOutput& operator=(const ArchiveOutput&) = delete;
  // A file neither committed nor abandoned is removed.
  ~ArchiveOutput() { Discard(); }

  // `attributes` are Windows file attribute bits (read-only, hidden, system, archive).
  bool Create(const std::wstring& path, uint32_t attributes);
  bool Write(const void* data, size_t length);
  void SetTimes(const ZipFileTime& creation, const ZipFileTime& lastAccess, const ZipFileTime& lastWrite);
  // Closes the file and renames it over the target (an existing file,
  // read-only or not, is replaced). False when that fails: the temporary
  // file is removed and the target is as it was.
  bool Commit();
  // After a failed transfer: an existing target is kept and the partial file
  // removed; with no file at the target, the partial file is put there.
  void Abandon();

 private:
  void Discard();
  std::wstring target_;
  std::wstring temp_;
  bool targetExisted_ = false;
#ifdef _WIN32
  void* handle_ = nullptr;
  ZipFileTime times_[3] = {};
  bool haveTimes_ = false;
#else
  int fd_ = -1;
#endif
};

// Creates `folder` and every missing folder above it; an existing folder counts as done.
bool ArchiveCreateFolderTree(const std::wstring& folder);

// The current directory with a trailing separator.
std::wstring ArchiveCurrentFolder();

// A DOS date and time taken as local time, converted to UTC; zero when invalid.
ZipFileTime ArchiveDosTimeToUtc(uint16_t dosDate, uint16_t dosTime);

// Converts a stored entry name to UTF-16 (Windows) or UTF-32 (elsewhere):
// from UTF-8 when `utf8`, else from the OEM code page. At most `maxChars`
// characters are produced.
std::wstring ArchiveDecodeName(const char* bytes, size_t length, bool utf8, size_t maxChars);

#ifndef _WIN32
// UTF-8 form of a wide path, for the POSIX calls.
std::string ArchiveUtf8(const std::wstring& text);
#endif
