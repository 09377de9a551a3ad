#include "relaunch.h"

#include <sddl.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>

#include "launcher_state.h"
#include "progress_dialog.h"
#include "trace_message.h"

// Protected ("P"), so the temporary folder's inherited entries do not mix
// in, and each entry inherited by files and sub-folders.
const wchar_t kCopyFolderRules[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;AU)";

namespace {

void ScheduleDeletion(const std::wstring& path) {
  MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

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

bool SetLauncherFolderAcl(const std::wstring& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kCopyFolderRules, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    TraceMessage("ERROR! Failed to build the access rules, last error=%d", GetLastError());
    return false;
  }
  BOOL ok = SetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION, descriptor);
  if (!ok) TraceMessage("ERROR! Failed to set the access rules on %ls, last error=%d", folder.c_str(), GetLastError());
  LocalFree(descriptor);
  return ok != FALSE;
}

int CreateSubFolder(const std::wstring& parent, const std::wstring& name) {
  std::wstring path = JoinPath(parent, name);
  DeleteTree(path);
  if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
    ScheduleDeletion(path);
    return 1;
  }
  TraceMessage("ERROR! Failed to create the new folder: %ls", path.c_str());
  return 0;
}

int CopyOrExpandFile(const std::wstring& target, const std::wstring& source) {
  const wchar_t* extension = PathFindExtensionW(source.c_str());
  if (lstrcmpiW(extension, L".zip") == 0 || lstrcmpiW(extension, L".cab") == 0) {
    // Archive expansion comes with the archive readers.
    TraceMessage("ERROR! Failed to open %ws for extraction", source.c_str());
    return 0;
  }
  if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) {
    TraceMessage("ERROR! Failed to copy \"%ls\" to \"%ls\", last error=%d", source.c_str(), target.c_str(),
                 GetLastError());
    return 0;
  }
  if (!SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL))
    TraceMessage("WARNING! Failed to set attributes for \"%ls\", last error=%d", target.c_str(), GetLastError());
  TraceMessage("Copied \"%ls\" to \"%ls\"", source.c_str(), target.c_str());
  return 1;
}

int CopyFolderTree(const std::wstring& copyRoot, const std::wstring& sourceRoot,
                   const std::wstring& relative, bool recursive) {
  std::wstring sourceFolder = relative.empty() ? sourceRoot : JoinPath(sourceRoot, relative);
  std::wstring pattern = JoinPath(sourceFolder, L"*.*");
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW(pattern.c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) {
    TraceMessage("ERROR! Failed to find the source file specification: %ls", pattern.c_str());
    return 0;
  }
  int result = 1;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring childRelative = relative.empty() ? name : JoinPath(relative, name);
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      std::wstring target = JoinPath(copyRoot, childRelative);
      if (!CopyOrExpandFile(target, JoinPath(sourceRoot, childRelative))) {
        result = 0;
        break;
      }
      ScheduleDeletion(target);
    } else if (recursive) {
      if (!CreateSubFolder(copyRoot, childRelative) ||
          !CopyFolderTree(copyRoot, sourceRoot, childRelative, true)) {
        result = 0;
        break;
      }
    } else {
      TraceMessage("Ignoring folder \"%ls\"", JoinPath(sourceRoot, childRelative).c_str());
    }
  } while (FindNextFileW(find, &fd));
  FindClose(find);
  return result;
}

bool RelaunchFromTemp(CInitProgressDialog* splash, std::wstring* program, std::wstring* parameters,
                      bool* relaunch) {
  *relaunch = false;
  wchar_t temp[MAX_PATH] = {};
  DWORD length = GetTempPathW(MAX_PATH, temp);
  if (length == 0 || length >= MAX_PATH) {
    TraceMessage("ERROR! Failed to get the TEMP folder");
    return false;
  }
  TraceMessage("Checking if \"%ls\" is in \"%ls\"", g_launcherFolder, temp);
  if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, g_launcherFolder,
                     static_cast<int>(std::min<size_t>(lstrlenW(g_launcherFolder), length)), temp,
                     static_cast<int>(length)) == CSTR_EQUAL) {
    TraceMessage("EXE running from the TEMP folder, no relaunch");
    return true;
  }
  if (!CreateSubFolder(temp, L"KDL")) return false;
  std::wstring copyFolder = JoinPath(temp, L"KDL");
  SetLauncherFolderAcl(copyFolder);
  if (!CreateSubFolder(copyFolder, L"Graphics") ||
      !CopyFolderTree(copyFolder, g_launcherFolder, L"Graphics", false) ||
      !CreateSubFolder(copyFolder, L"Drivers") ||
      !CopyFolderTree(copyFolder, g_launcherFolder, L"Drivers", false))
    return false;
  if (!g_themingLibrary)
    g_themingLibrary = LoadLibraryW(JoinPath(JoinPath(copyFolder, L"Graphics"), L"Plenk.dll").c_str());
  if (splash) splash->StartProgressDialog(nullptr, nullptr, 0x18, nullptr);
  if (!CopyFolderTree(copyFolder, g_launcherFolder, L"", false)) return false;
  if (!CreateSubFolder(copyFolder, L"Languages") ||
      !CopyFolderTree(copyFolder, g_launcherFolder, L"Languages", true))
    return false;
  std::wstring copied = JoinPath(copyFolder, PathFindFileNameW(g_launcherPath));
  if (GetFileAttributesW(copied.c_str()) == INVALID_FILE_ATTRIBUTES) {
    TraceMessage("ERROR! Could not find and copy the source EXE");
    return false;
  }
  std::wstring folder = g_launcherFolder;
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  *program = copied;
  *parameters = L"/restarted /path \"" + folder + L"\"";
  *relaunch = true;
  return true;
}
