/*
 * Copies the launcher into "KDL" below the temporary folder and builds the command that starts the
 * copy; starting it is left to the caller. RelaunchFromTemp sets the order: folder and access
 * rules, Graphics and Drivers, theming library, splash, top-level files, Languages. The copying
 * goes through CopyFolderTree, which takes a path relative to two roots, so that one name serves
 * for source and target. The launcher's folder and path come from globals, and the loaded theming
 * library is left in another.
 */
#include "relaunch.h"

#include <sddl.h>
#include <shlwapi.h>

#include <algorithm>

#include "copy_or_expand.h"
#include "fresh_folder.h"
#include "launcher_state.h"
#include "progress_dialog.h"
#include "trace_message.h"

// Protected ("P"), so the temporary folder's inherited entries do not mix
// in, and each entry inherited by files and sub-folders.
const wchar_t kCopyFolderRules[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;AU)";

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

int CopyFolderTree(IProgressDialog* progress, const std::wstring& copyRoot, const std::wstring& sourceRoot,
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
    // Leaving here keeps `result` at 1, so a recursive caller takes the sub-folder as copied and
    // stops at its own check.
    if (ProgressCancelled(progress)) break;
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring childRelative = relative.empty() ? name : JoinPath(relative, name);
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      std::wstring target = JoinPath(copyRoot, childRelative);
      if (!CopyOrExpandFile(progress, target, JoinPath(sourceRoot, childRelative))) {
        result = 0;
        break;
      }
      ScheduleDeletionAtRestart(target);
    } else if (recursive) {
      // The sub-folder has to exist in the copy before its files are written into it.
      if (!CreateSubFolder(copyRoot, childRelative) ||
          !CopyFolderTree(progress, copyRoot, sourceRoot, childRelative, true)) {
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
  // Only the first `length` characters are compared, and GetTempPathW ends its result with a
  // backslash. With "C:\T\" (5), the folder "C:\T\KDL" matches on its first 5 characters, while
  // "C:\T" gives 4 against 5 and does not.
  if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, g_launcherFolder,
                     static_cast<int>(std::min<size_t>(lstrlenW(g_launcherFolder), length)), temp,
                     static_cast<int>(length)) == CSTR_EQUAL) {
    TraceMessage("EXE running from the TEMP folder, no relaunch");
    return true;
  }
  if (!CreateSubFolder(temp, L"KDL")) return false;
  std::wstring copyFolder = JoinPath(temp, L"KDL");
  // Set before any file is copied, so that what is created in the folder later inherits these
  // entries.
  SetLauncherFolderAcl(copyFolder);
  if (!CreateSubFolder(copyFolder, L"Graphics") ||
      !CopyFolderTree(splash, copyFolder, g_launcherFolder, L"Graphics", false) ||
      !CreateSubFolder(copyFolder, L"Drivers") ||
      !CopyFolderTree(splash, copyFolder, g_launcherFolder, L"Drivers", false))
    return false;
  // Needs the Graphics pass above, which puts the file in place; FreeLibraries in startup.cpp
  // releases the handle.
  if (!g_themingLibrary)
    g_themingLibrary = LoadLibraryW(JoinPath(JoinPath(copyFolder, L"Graphics"), L"Plenk.dll").c_str());
  if (splash) splash->StartProgressDialog(nullptr, nullptr, 0x18, nullptr);
  if (!CopyFolderTree(splash, copyFolder, g_launcherFolder, L"", false)) return false;
  if (!CreateSubFolder(copyFolder, L"Languages") ||
      !CopyFolderTree(splash, copyFolder, g_launcherFolder, L"Languages", true))
    return false;
  std::wstring copied = JoinPath(copyFolder, PathFindFileNameW(g_launcherPath));
  // A cancelled pass also counts as success, so the presence of the copied EXE decides whether
  // there is anything to start.
  if (GetFileAttributesW(copied.c_str()) == INVALID_FILE_ATTRIBUTES) {
    TraceMessage("ERROR! Could not find and copy the source EXE");
    return false;
  }
  // A backslash before the closing quote would escape it when the command line is parsed, so "D:\"
  // is passed as "D:".
  std::wstring folder = g_launcherFolder;
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  *program = copied;
  *parameters = L"/restarted /path \"" + folder + L"\"";
  *relaunch = true;
  return true;
}
