#include "relaunch.h"

#include <sddl.h>
#include <shlwapi.h>

#include <algorithm>

#include "fresh_folder.h"
#include "launcher_state.h"
#include "progress_dialog.h"
#include "trace_message.h"
#include "zip_reader.h"
#include "cab_extract.h"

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

int CreateSubFolder(const std::wstring& parent, const std::wstring& name) {
  std::wstring path = JoinPath(parent, name);
  if (CreateFreshFolder(path)) return 1;
  TraceMessage("ERROR! Failed to create the new folder: %ls", path.c_str());
  return 0;
}

namespace {

bool IsCancelled(IProgressDialog* progress) {
  if (!progress || !progress->HasUserCancelled()) return false;
  TraceMessage("WARNING! User cancelled a in progress dialog");
  return true;
}

void ShowLine2(IProgressDialog* progress, const wchar_t* text) {
  if (progress) progress->SetLine(2, text, TRUE, nullptr);
}

int ExpandCabinet(const std::wstring& target, const std::wstring& source) {
  CabExtractor cab;
  CabInit(&cab);
  int result = 0;
  if (CabOpen(&cab, source.c_str()) != S_OK) {
    TraceMessage("ERROR! Failed to open %ws for extraction", source.c_str());
  } else {
    TraceMessage("Extracting from %ws", source.c_str());
    // "x.cab" expands into the folder "x" beside it.
    std::wstring folder = target;
    const wchar_t* extension = PathFindExtensionW(folder.c_str());
    folder.resize(static_cast<size_t>(extension - folder.c_str()));
    if (CabExtract(&cab, folder.c_str()) == S_OK)
      result = 1;
    else
      TraceMessage("ERROR! Failed to extract from %ws", source.c_str());
  }
  CabClose(&cab);
  return result;
}

}  // namespace

int ExtractZipToFolder(const std::wstring& target, ZipHandle zip, IProgressDialog* progress) {
  std::wstring folder = target;
  size_t cut = folder.find_last_of(L"\\/");
  folder.resize(cut == std::wstring::npos ? 0 : cut);
  int extracted = 0;
  for (uint64_t index = 0;; ++index) {
    if (IsCancelled(progress)) return 1;
    ZipItem item;
    if (ZipGetItem(zip, &item, index) != ZIP_OK) break;
    // The reader's item names never climb above the folder, and the
    // extraction refuses any target that would still leave it.
    std::wstring itemTarget = JoinPath(folder, item.name);
    ShowLine2(progress, item.name);
    if (ZipExtractItem(zip, itemTarget.c_str(), index) != ZIP_OK) {
      TraceMessage("ERROR! Failed to extract item %d to %ls", static_cast<int>(index), itemTarget.c_str());
      return 0;
    }
    TraceMessage("Extracted: %ls", itemTarget.c_str());
    ++extracted;
  }
  if (extracted > 0) {
    TraceMessage("%d zip items extracted", extracted);
    return 1;
  }
  TraceMessage("ERROR! No file found to extract");
  return 0;
}

int CopyOrExpandFile(IProgressDialog* progress, const std::wstring& target, const std::wstring& source) {
  const wchar_t* extension = PathFindExtensionW(source.c_str());
  if (lstrcmpiW(extension, L".zip") == 0) {
    ZipHandle zip = ZipOpen(source.c_str());
    if (!zip) {
      TraceMessage("ERROR! Failed to open %ws for extraction", source.c_str());
      return 0;
    }
    TraceMessage("Extracting from %ws", source.c_str());
    int result = ExtractZipToFolder(target, zip, progress);
    if (!result) TraceMessage("ERROR! Failed to extract from %ws", source.c_str());
    ZipClose(zip);
    return result;
  }
  if (lstrcmpiW(extension, L".cab") == 0) return ExpandCabinet(target, source);

  ShowLine2(progress, source.c_str());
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
    if (IsCancelled(progress)) break;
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
      !CopyFolderTree(splash, copyFolder, g_launcherFolder, L"Graphics", false) ||
      !CreateSubFolder(copyFolder, L"Drivers") ||
      !CopyFolderTree(splash, copyFolder, g_launcherFolder, L"Drivers", false))
    return false;
  if (!g_themingLibrary)
    g_themingLibrary = LoadLibraryW(JoinPath(JoinPath(copyFolder, L"Graphics"), L"Plenk.dll").c_str());
  if (splash) splash->StartProgressDialog(nullptr, nullptr, 0x18, nullptr);
  if (!CopyFolderTree(splash, copyFolder, g_launcherFolder, L"", false)) return false;
  if (!CreateSubFolder(copyFolder, L"Languages") ||
      !CopyFolderTree(splash, copyFolder, g_launcherFolder, L"Languages", true))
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
