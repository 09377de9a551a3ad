/*
 * Turns a fetched setup into a running process, and its exit code into 1 or 0. UnpackSetup comes
 * first: it hands back the fetched ".exe" itself, or the folder a package was expanded into.
 * LaunchSetup then takes the full program path, starts it through RunProgram and blocks until that
 * process ends. A cancel and a failure both come back as 0, so the result alone does not tell them
 * apart.
 */
#include "setup_launch.h"

#include <shellapi.h>
#include <shlwapi.h>

#include "copy_or_expand.h"
#include "install_progress.h"
#include "install_rules.h"
#include "kdl_resource_ids.h"
#include "shell_start.h"
#include "trace_message.h"

namespace {

// The dot belongs to the extension on both sides, and case does not count: "SETUP.EXE" matches
// ".exe".
bool HasExtension(const std::wstring& path, const wchar_t* extension) {
  return lstrcmpiW(FileExtension(path).c_str(), extension) == 0;
}

}  // namespace

int RunProgram(const wchar_t* parameters, const wchar_t* program, HWND owner, HANDLE* process) {
  *process = nullptr;
  TraceMessage("Launching %ls with parameters [%ls]", program, parameters ? parameters : L"");
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  // Without this flag the shell leaves hProcess null, and the check below would take each start
  // for a failure.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.hwnd = owner;
  info.lpFile = program;
  info.lpParameters = parameters;
  info.nShow = SW_SHOW;
  // A launch that hands back no process (a document opened by a running
  // program) has no exit code to wait for: a failure too.
  if (!ShellStart(&info) || !info.hProcess) {
    TraceMessage("Launching the process failed");
    return 0;
  }
  *process = info.hProcess;
  return 1;
}

// The launcher's folder below the temporary folder, empty when there is none.
static std::wstring KdlFolder() {
  wchar_t temp[MAX_PATH] = {};
  DWORD length = GetTempPathW(MAX_PATH, temp);
  // A result of MAX_PATH or more is the size needed, with no usable path in the buffer. A good
  // path ends with a backslash, so "KDL" is appended directly.
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  return std::wstring(temp) + L"KDL";
}

std::wstring SetupUnpackFolder() {
  std::wstring kdl = KdlFolder();
  return kdl.empty() ? kdl : kdl + L"\\Setup";
}

int UnpackSetup(IProgressDialog* dialog, HINSTANCE resources, std::wstring* outPath, bool firstApplication,
                const std::wstring& fetchedFile, const std::wstring& graphicsFolder) {
  ShowProgressStep(dialog, resources, IDS_UNPACKING_SETUP);
  std::wstring besideSetup;
  if (!HasExtension(fetchedFile, L".exe")) {
    std::wstring kdl = KdlFolder();
    if (kdl.empty()) {
      TraceMessage("ERROR! Failed to get the TEMP folder");
      return 0;
    }
    if (!CreateSubFolder(kdl, L"Setup")) {
      TraceMessage("ERROR! Failed to create Setup folder!");
      return 0;
    }
    std::wstring folder = kdl + L"\\Setup\\";
    std::wstring archive = fetchedFile;
    if (!HasExtension(archive, L".zip")) {
      // "Setup.pkg" loses its last 4 characters and becomes "Setup.zip"; a name without an
      // extension just gains ".zip". A "Setup.zip" left from an earlier run is replaced.
      archive = fetchedFile.substr(0, fetchedFile.size() - FileExtension(fetchedFile).size()) + L".zip";
      if (!MoveFileExW(fetchedFile.c_str(), archive.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        TraceMessage("ERROR! Failed to rename %ws", fetchedFile.c_str());
        return 0;
      }
    }
    // The package expands into the folder of the target named here; the
    // archive itself stays where it is.
    std::wstring name = archive.substr(archive.find_last_of(L'\\') + 1);
    if (!CopyOrExpandFile(dialog, folder + name, archive)) return 0;
    *outPath = folder;
    besideSetup = folder;
  } else {
    *outPath = fetchedFile;
    std::wstring folder = fetchedFile;
    size_t separator = folder.find_last_of(L'\\');
    // The backslash is kept, since the library's name is appended directly.
    besideSetup = separator == std::wstring::npos ? std::wstring() : folder.substr(0, separator + 1);
  }
  if (UserCancelled(dialog)) return 0;
  if (firstApplication) {
    std::wstring source = graphicsFolder + L"\\Plenk.dll";
    std::wstring target = besideSetup + L"Plenk.dll";
    if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) {
      TraceMessage("ERROR! Failed to copy \"%ls\" to \"%ls\", last error=%d", source.c_str(), target.c_str(),
                   static_cast<int>(GetLastError()));
      return 0;
    }
    if (UserCancelled(dialog)) return 0;
  }
  TraceMessage("Ready to launch Setup.");
  return 1;
}

int LaunchSetup(const std::wstring& program, const std::wstring& parameters, IProgressDialog* dialog,
                HINSTANCE resources, HWND progressWindow, HeldFile* held) {
  ShowProgressStep(dialog, resources, IDS_UNPACKING_SETUP);
  if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
    TraceMessage("ERROR! %ws not found", program.c_str());
    if (held) held->Release();
    return 0;
  }
  HANDLE process = nullptr;
  int started = RunProgram(parameters.c_str(), program.c_str(), progressWindow, &process);
  // Let go before the result is looked at, so a failed start does not leave the file held either.
  if (held) held->Release();
  if (!started) return 0;
  WaitForInputIdle(process, INFINITE);
  Sleep(1500);
  if (progressWindow) ShowWindow(progressWindow, SW_HIDE);
  WaitForSingleObject(process, INFINITE);
  DWORD exitCode = 1;
  // An exit code that cannot be read counts as a failure.
  if (!GetExitCodeProcess(process, &exitCode)) exitCode = 1;
  TraceMessage("Installation finished with exit code: 0x%08x", static_cast<unsigned>(exitCode));
  CloseHandle(process);
  return exitCode == 0 ? 1 : 0;
}
