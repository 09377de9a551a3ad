// A program is checked and then started by its path. Between the two, the
// file must stay what was checked: it is held open with a share mode that
// lets others read and run it but not write, replace, rename or delete it,
// from before the check until the process has started.
#pragma once

#include <windows.h>

#include <string>

class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile() { Release(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Opens `path` for reading, sharing it for reading only. False (with the
  // system's error code left in GetLastError) when it cannot be opened, also
  // when someone else has it open for writing or deleting.
  bool Hold(const std::wstring& path);
  void Release();

  bool IsHeld() const { return m_file != INVALID_HANDLE_VALUE; }
  HANDLE Handle() const { return m_file; }
  const std::wstring& Path() const { return m_path; }

 private:
  HANDLE m_file = INVALID_HANDLE_VALUE;
  std::wstring m_path;
};
