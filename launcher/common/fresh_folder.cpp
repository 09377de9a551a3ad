#include "fresh_folder.h"

#include <windows.h>
#include <shellapi.h>

namespace {

// Deletes `path` with everything below it through the shell, without any
// user interface; nothing happens when it does not exist.
void DeleteTree(const std::wstring& path) {
  // SHFileOperation wants a double-zero-terminated list.
  std::wstring from = path;
  from.push_back(L'\0');
  SHFILEOPSTRUCTW op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_NO_UI;
  SHFileOperationW(&op);
}

}  // namespace

void ScheduleDeletionAtRestart(const std::wstring& path) {
  MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

bool CreateFreshFolder(const std::wstring& path) {
  DeleteTree(path);
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  ScheduleDeletionAtRestart(path);
  return true;
}
