#include "held_file.h"

bool HeldFile::Hold(const std::wstring& path) {
  Release();
  // No FILE_SHARE_WRITE and no FILE_SHARE_DELETE: while this handle is open,
  // opening the file for writing, replacing it, renaming it and deleting it
  // all fail with a sharing violation. Starting it only reads it.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  m_file = file;
  m_path = path;
  return true;
}

void HeldFile::Release() {
  if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
  m_file = INVALID_HANDLE_VALUE;
  m_path.clear();
}
