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

// A target file created anew for writing (no sharing).
class ArchiveOutput {
 public:
  ArchiveOutput() = default;
  ArchiveOutput(const ArchiveOutput&) = delete;
  ArchiveOutput& operator=(const ArchiveOutput&) = delete;
  ~ArchiveOutput() { Close(); }

  // `attributes` are Windows file attribute bits (read-only, hidden, system, archive).
  bool Create(const std::wstring& path, uint32_t attributes);
  bool Write(const void* data, size_t length);
  void SetTimes(const ZipFileTime& creation, const ZipFileTime& lastAccess, const ZipFileTime& lastWrite);
  void Close();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
  uint32_t attributes_ = 0;
  std::string path_;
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
