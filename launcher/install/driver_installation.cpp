/*
 * Runs the phone driver installers named in a configuration file, one after another, between the
 * begin and the end of a system restore point. InstallPhoneDrivers reads the command lines, fills
 * in the launcher folder and hands each line to CDriverInstallation::Run, which starts the process
 * and polls it until it ends or the user cancels. Before a start, Run may delete imaging-class
 * driver files from the installer's folder. After the loop, cancelled or not, WaitForPnpInstall
 * waits for a quiet spell in device installation, and only then is the restore point closed.
 */
#include "driver_installation.h"

#include <cfgmgr32.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <memory>

#include "install_progress.h"
#include "install_rules.h"
#include "kdl_resource_ids.h"
#include "shell_start.h"
#include "system_library.h"
#include "trace_message.h"

const wchar_t kImagingDeviceClass[] = L"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

namespace {

bool FolderExists(const std::wstring& folder) {
  DWORD attributes = GetFileAttributesW(folder.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set and would pass the directory test, so it must be
  // ruled out first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RunningUnderWow64() {
  typedef BOOL(WINAPI * IsWow64ProcessFn)(HANDLE, PBOOL);
  // Looked up at run time: where the function does not exist, the process counts as not running
  // under WOW64.
  HMODULE kernel = GetModuleHandleW(L"kernel32");
  auto isWow64 = kernel ? reinterpret_cast<IsWow64ProcessFn>(
                              reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")))
                        : nullptr;
  BOOL wow64 = FALSE;
  return isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

void ReadSection(const std::wstring& configPath, const wchar_t* section, std::vector<std::wstring>* lines) {
  // Keys must be numbered without gaps: with keys 1, 2 and 4 the loop ends at the missing 3, and
  // key 4 is not read.
  for (int key = 1;; ++key) {
    wchar_t value[1024] = {};
    GetPrivateProfileStringW(section, std::to_wstring(key).c_str(), L"", value, 1024, configPath.c_str());
    if (value[0] == L'\0') return;
    lines->push_back(value);
  }
}

// Takes the place of the system function when the lookup finds none: it reports "nothing pending"
// at once, so WaitForPnpInstall ends after a single quiet period.
DWORD WINAPI NoPendingInstallEvents(DWORD) { return WAIT_OBJECT_0; }

// Empties the queue without blocking, so this thread's windows keep responding between the sleeps
// of WaitForPnpInstall.
void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

HRESULT CDriverInstallation::Run(IProgressDialog* dialog, HWND owner, const wchar_t* commandLine) {
  CommandLine parts = SplitCommandLine(commandLine ? commandLine : L"");
  std::wstring folder;
  if (FindDriverFolder(parts.arguments, &folder)) {
    // Checked before the start, so a line whose folder is gone launches nothing. A line without
    // "/path " skips both this check and the removal.
    if (!FolderExists(folder)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // Must come before the start, while the installer has not yet read the folder. The result is
    // not looked at: a file that cannot be deleted does not hold the installer back.
    if (isMtpInstalled && isMtpInstalled()) RemoveClassDrivers(kImagingDeviceClass, folder.c_str());
  }
  TraceMessage("Launching [%ls] with args [%ls]", parts.program.c_str(), parts.arguments.c_str());
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  // A missing installer is traced and skipped; no shell error box stops
  // the list.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.hwnd = owner;
  info.lpFile = parts.program.c_str();
  info.lpParameters = parts.arguments.c_str();
  info.nShow = SW_SHOW;
  // The shell can succeed without handing over a process, for example when a running program takes
  // the request; with nothing to wait for, that counts as a failure too.
  if (!ShellStart(&info) || !info.hProcess) return E_FAIL;
  HRESULT result = S_OK;
  // The wait returns as soon as the process ends, and a timeout only means one more look at the
  // cancel state. The exit code is not read, so S_OK says that the installer ended, not that it
  // installed anything.
  while (WaitForSingleObject(info.hProcess, pollMs) == WAIT_TIMEOUT) {
    if (UserCancelled(dialog)) {
      TraceMessage("Installation [%ls] with args [%ls] aborted.", parts.program.c_str(), parts.arguments.c_str());
      result = E_ABORT;
      break;
    }
  }
  if (result == S_OK)
    TraceMessage("Installation [%ls] with args [%ls] terminated.", parts.program.c_str(), parts.arguments.c_str());
  CloseHandle(info.hProcess);
  return result;
}

HRESULT CDriverInstallation::RemoveClassDrivers(const wchar_t* classGuid, const wchar_t* folder) {
  if (!classGuid || !folder) return E_INVALIDARG;
  TraceMessage("Removing drivers of class GUID=%ls, path=%ls", classGuid, folder);
  std::wstring base = folder;
  if (!base.empty() && base.back() != L'\\') base.push_back(L'\\');
  // Paths are collected first and deleted after both searches are closed, so no file disappears
  // from a folder that is still being enumerated.
  std::vector<std::wstring> doomed;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((base + L"*.inf").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      // In a do-while loop `continue` still evaluates the condition, so FindNextFileW moves on to
      // the next file.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      std::wstring inf = base + found.cFileName;
      wchar_t guid[260] = {};
      GetPrivateProfileStringW(L"Version", L"ClassGuid", L"", guid, 260, inf.c_str());
      if (lstrcmpiW(guid, classGuid) != 0) continue;
      TraceMessage("File found: %ls", inf.c_str());
      // "phone.inf" gives the stem "phone", and the search for "phone.*" then finds phone.sys and
      // phone.cat as well as the INF itself.
      std::wstring stem = found.cFileName;
      stem.resize(stem.size() - FileExtension(stem).size());
      WIN32_FIND_DATAW sibling;
      HANDLE siblings = FindFirstFileW((base + stem + L".*").c_str(), &sibling);
      if (siblings == INVALID_HANDLE_VALUE) continue;
      do {
        if (sibling.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::wstring name = sibling.cFileName;
        // Only "<stem>.<extension>", not "<stem>.x.y" that the pattern also finds.
        if (name.size() <= stem.size() || name.find(L'.', stem.size() + 1) != std::wstring::npos) continue;
        doomed.push_back(base + name);
      } while (FindNextFileW(siblings, &sibling));
      FindClose(siblings);
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  int deleted = 0;
  for (const std::wstring& path : doomed) {
    if (DeleteFileW(path.c_str())) {
      TraceMessage("File deleted: %ls", path.c_str());
      ++deleted;
    } else {
      TraceMessage("WARNING! Failed to delete: %ls", path.c_str());
    }
  }
  TraceMessage("%d driver file(s) deleted", deleted);
  return S_OK;
}

void WaitForPnpInstall(const PnpWait& wait) {
  DWORD(WINAPI * waitNoPending)(DWORD) = wait.waitNoPendingInstallEvents;
  HMODULE setupapi = nullptr;
  if (!waitNoPending) {
    waitNoPending = reinterpret_cast<DWORD(WINAPI*)(DWORD)>(reinterpret_cast<void*>(
        LoadSystemFunction(L"setupapi.dll", "CMP_WaitNoPendingInstallEvents", &setupapi)));
    if (!waitNoPending) waitNoPending = NoPendingInstallEvents;
  }
  // `start` marks the beginning of the current quiet period, and each poll that finds an
  // installation pending moves it to now. With the defaults, an idle system passes after about ten
  // polls of 1000 ms, while a pending installation seen at the fifth poll adds another full 10000
  // ms from there.
  ULONGLONG start = GetTickCount64();
  while (GetTickCount64() - start < wait.quietMs) {
    PumpMessages();
    Sleep(wait.stepMs);
    // A timeout of 0 only asks for the state; a longer one would block here and keep messages from
    // being dispatched.
    if (waitNoPending(0) == WAIT_TIMEOUT) start = GetTickCount64();
  }
  // The function pointer leads into this library, so it may be freed only after the last poll. The
  // handle stays null when the caller supplied the function.
  if (setupapi) FreeLibrary(setupapi);
}

std::vector<std::wstring> ReadDriverCommandLines(const std::wstring& configPath) {
  DriverSections sections = ChooseDriverSections(sizeof(void*) == 8, RunningUnderWow64());
  std::vector<std::wstring> lines;
  ReadSection(configPath, sections.currentPhone, &lines);
  ReadSection(configPath, sections.allPhones, &lines);
  return lines;
}

int InstallPhoneDrivers(IProgressDialog* dialog, CDriverInstallation* installation, CRestorePoint* restorePoint,
                        const DriverRoadContext& context) {
  ShowProgressStep(dialog, context.resources, IDS_INSTALLING_DRIVERS);
  std::vector<std::wstring> lines = ReadDriverCommandLines(context.configPath);
  // Leaves before a restore point is begun, so an empty list creates none.
  if (lines.empty()) {
    TraceMessage("AutoRun.inf file contains no phone driver installation information.");
    return 1;
  }
  for (std::wstring& line : lines) line = ReplaceAll(line, L"%MorbiquenPath%", context.launcherFolder);

  // Filled only when the caller passed no restore point; it lives at function scope because End is
  // called on it at the bottom.
  std::unique_ptr<CRestorePoint> ownRestorePoint;
  if (!restorePoint) {
    ownRestorePoint.reset(new CRestorePoint());
    restorePoint = ownRestorePoint.get();
  }
  TraceMessage("Creating restore point...");
  // A failure is only traced: the drivers are installed even without a restore point.
  if (FAILED(restorePoint->Begin(L"Morbiquen")))
    TraceMessage("Creating restore point failed.");
  else
    TraceMessage("Creating restore point finished.");

  bool cancelled = false;
  for (const std::wstring& line : lines) {
    // Asked before each start, so a cancel made between two installers keeps the next one from
    // starting.
    if (UserCancelled(dialog)) {
      cancelled = true;
      break;
    }
    TraceMessage("Installing %ws...", line.c_str());
    HRESULT result = installation->Run(dialog, context.owner, line.c_str());
    if (SUCCEEDED(result)) {
      TraceMessage("Installing %ws succeeded.", line.c_str());
    } else {
      // A missing folder or a failed start costs only this installer; the loop goes on with the
      // next line.
      TraceMessage("Installing %ws failed. Error: 0x%08x.", line.c_str(), static_cast<unsigned>(result));
      // A confirmed cancel inside the installer wait stops the list too.
      if (result == E_ABORT) {
        cancelled = true;
        break;
      }
    }
  }
  // Needed after a cancel as well, because the aborted installer keeps running and may still have
  // devices to install. End comes after the wait, so that this work falls before the restore point
  // is closed.
  TraceMessage("Wait for PnP Install ending...");
  WaitForPnpInstall(context.pnpWait);
  TraceMessage("Wait for PnP Install ending finished.");
  restorePoint->End();
  return cancelled ? 0 : 1;
}
