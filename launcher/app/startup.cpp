/*
 * Runs the launcher from process entry to exit code. LauncherMain looks for another instance,
 * fills the global paths and the application id, checks the operating system and calls
 * RunLauncherUi, which either prepares a copy in the temporary folder or shows the themed dialog
 * loop. A prepared copy is started only after RunLauncherUi has returned and the mutex is closed.
 * The theming and resource libraries are held in process-wide state, which FreeLibraries resets
 * before RunLauncherUi returns. A delay-loaded import that cannot be bound turns into a C++
 * exception, which ends the themed run with -1.
 */
#include "startup.h"

#include <commctrl.h>
#include <delayimp.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstdio>
#include <string>

#include "dlg_main.h"
#include "kdl_resource_ids.h"
#include "launcher_state.h"
#include "localisation.h"
#include "os_gate.h"
#include "plenk.h"
#include "progress_dialog.h"
#include "relaunch.h"
#include "trace_message.h"
#include "window_utils.h"

namespace {

constexpr DWORD kModuleNotFound = 0xC06D007E;
constexpr DWORD kProcNotFound = 0xC06D007F;

// Thrown from the delay-load failure hook, caught around the UI run.
struct DelayLoadFailure {
  DWORD code;
  // The names are copied into the record, so it does not depend on the loader's structure after
  // the hook is left.
  char module[MAX_PATH];
  bool byOrdinal;
  DWORD ordinal;
  char function[256];
};

// Throwing leaves the delay-load helper before it raises its own structured exception; for other
// notifications, null lets it carry on as usual.
FARPROC WINAPI DelayLoadFailureHook(unsigned notify, PDelayLoadInfo info) {
  if (notify != dliFailLoadLib && notify != dliFailGetProc) return nullptr;
  DelayLoadFailure failure = {};
  failure.code = notify == dliFailLoadLib ? kModuleNotFound : kProcNotFound;
  if (info && info->szDll) lstrcpynA(failure.module, info->szDll, MAX_PATH);
  if (info && notify == dliFailGetProc) {
    // Name and ordinal share a union, so this flag must be read first: taking an ordinal for a
    // name would use a small number as a pointer.
    failure.byOrdinal = !info->dlp.fImportByName;
    if (failure.byOrdinal)
      failure.ordinal = info->dlp.dwOrdinal;
    else if (info->dlp.szProcName)
      lstrcpynA(failure.function, info->dlp.szProcName, sizeof failure.function);
  }
  throw failure;
}

void FreeLibraries() {
  if (g_themingLibrary) {
    FreeLibrary(g_themingLibrary);
    g_themingLibrary = nullptr;
  }
  // The launcher's own module becomes the resource source before the old library is freed, so that
  // no lookup reaches an unloaded one. The launcher's module itself is not freed here.
  HINSTANCE previous = ExchangeResourceInstance(g_moduleInstance);
  if (previous && previous != g_moduleInstance) FreeLibrary(previous);
}

// Runs the themed main-dialog loop; a failure to bind the theming library
// arrives here as a DelayLoadFailure.
int RunThemedUi() {
  try {
    plkStartup(0, 0);
    std::wstring theme = JoinPath(JoinPath(g_launcherFolder, L"Graphics"), L"Plenk.thm");
    TraceMessage("Theme file: %ls", theme.c_str());
    if (!LoadColorScheme(theme.c_str(), 0, 0)) TraceMessage("WARNING! Failed to load theme file");
    GlobalSubclassDialog();
    g_textColor = GetUIColor("dialog/text");
    int result = RunMainDialog();
    TraceMessage("Tirrosk ended with return code %d", result);
    plkShutdown();
    return result;
  } catch (const DelayLoadFailure& failure) {
    if (failure.code == kModuleNotFound)
      TraceMessage("Exception: module not found (%s)\r\n", failure.module);
    else if (failure.byOrdinal)
      TraceMessage("Exception: entry point ordinal not found (#%d)\r\n", failure.ordinal);
    else
      TraceMessage("Exception: entry point not found (%s)\r\n", failure.function);
    // RunLauncherUi passes this on, and it becomes the process exit code.
    return -1;
  }
}

}  // namespace

void LoadResourceDll() {
  std::wstring path = GetLocalizedFilePath(L"KDLResources.dll");
  TraceMessage("Localized path for resources: %ls", path.c_str());
  HMODULE library = LoadLibraryW(path.c_str());
  if (!library) {
    // The resource library in use so far stays in place.
    TraceMessage("ERROR! Resource DLL not found");
    return;
  }
  if (library == GetResourceInstance()) return;
  // Exchange first, free second: the current resource instance must not point to an unloaded
  // library in between.
  HINSTANCE previous = ExchangeResourceInstance(library);
  if (previous && previous != g_moduleInstance) FreeLibrary(previous);
}

// Each round builds a new dialog, so after a language change the template is loaded from the newly
// set resource library. Results other than IDCANCEL and -1 show the dialog again; both ways out
// return 0.
int RunMainDialog() {
  for (;;) {
    TraceMessage("Loading main dialog with current locale %08x", GetThreadLocale());
    CDlgMain dialog;
    INT_PTR result = dialog.DoModal(GetResourceInstance(), IDD_MAIN, GetActiveWindow());
    if (result == IDCANCEL) break;
    if (result == -1) {
      // No template or no window: showing it again would fail the same way.
      TraceMessage("ERROR! The main dialog could not be shown, last error=%d", GetLastError());
      break;
    }
    if (dialog.LanguageChanged()) LoadResourceDll();
  }
  return 0;
}

int RunLauncherUi(std::wstring* program, std::wstring* parameters, bool* relaunch) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, 0xFF};
  InitCommonControlsEx(&controls);

  // The copy is started with /restarted, which sets this flag and keeps it from copying itself
  // again.
  if (!g_restarted) {
    auto* splash = new CInitProgressDialog();
    bool ok = RelaunchFromTemp(splash, program, parameters, relaunch);
    // Also reached when RelaunchFromTemp returned before starting the splash. The object begins
    // with count 1 and deletes itself at 0, hence Release and not delete.
    splash->StopProgressDialog();
    splash->Release();
    if (!ok) {
      FreeLibraries();
      return 1;
    }
    if (*relaunch) {
      FreeLibraries();
      // Becomes the exit code of the first process, unless starting the copy fails and
      // LauncherMain puts 1 in its place.
      return -3;
    }
  }
  if (!g_themingLibrary)
    g_themingLibrary = LoadLibraryW(JoinPath(JoinPath(g_launcherFolder, L"Graphics"), L"Plenk.dll").c_str());
  LoadResourceDll();
  int result = RunThemedUi();
  FreeLibraries();
  return result;
}

int LauncherMain(HINSTANCE instance) {
  __pfnDliFailureHook2 = DelayLoadFailureHook;
  TraceMessage("Tirrosk started");

  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"QBX.Preinstaller");
  // CreateMutexW returns a valid handle for an existing mutex too, so only the last error tells
  // the cases apart, and it must be read before another call changes it.
  if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
    TraceMessage("********* Another instance is running.");
    HWND running = GetRunningInstanceWindow();
    // The handle comes from the registry and may outlive its window, hence the IsWindow test.
    if (running && IsWindow(running)) SetForegroundWindow(running);
    CloseHandle(mutex);
    return 0;
  }

  g_moduleInstance = instance;
  DWORD length = GetModuleFileNameW(nullptr, g_launcherPath, MAX_PATH);
  // On a path that does not fit, the function returns the buffer size, so a length of MAX_PATH
  // means a truncated name.
  if (length == 0 || length >= MAX_PATH) {
    TraceMessage("ERROR: Failed to get the module file name!");
    if (mutex) CloseHandle(mutex);
    return 0;
  }
  lstrcpynW(g_launcherFolder, g_launcherPath, MAX_PATH);
  PathRemoveFileSpecW(g_launcherFolder);
  TraceMessage("Exe: %ls, Path: %ls", g_launcherPath, g_launcherFolder);
  lstrcpynW(g_configPath, JoinPath(g_launcherFolder, L"autorun.inf").c_str(), MAX_PATH);

  lstrcpynW(g_applicationId, ReadConfigString(L"General", L"AppGUID").c_str(), MAX_PATH);
  if (!g_applicationId[0]) {
    TraceMessage("ERROR: No AppGUID set in autorun.inf!");
    if (mutex) CloseHandle(mutex);
    return 0;
  }
  TraceMessage("AppGUID: %ws", g_applicationId);

  int argc = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    for (int i = 0; i < argc; ++i)
      if (lstrcmpiW(argv[i], L"/restarted") == 0) g_restarted = true;
    LocalFree(argv);
  }
  SetCurrentDirectoryW(g_launcherFolder);

  if (!IsOsSupported()) {
    TraceMessage("Telling the user that their OS is not supported");
    CDlgOsNotSupported dialog;
    dialog.DoModal(g_moduleInstance, IDD_OS_NOT_SUPPORTED, GetActiveWindow());
    if (mutex) CloseHandle(mutex);
    return -2;
  }

  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::wstring program, parameters;
  bool relaunch = false;
  int exitCode = RunLauncherUi(&program, &parameters, &relaunch);
  // S_FALSE (already initialised on this thread) is a success that must be balanced as well, while
  // a failed call must not be.
  if (SUCCEEDED(com)) CoUninitialize();

  if (relaunch) {
    TraceMessage("Launching %ws, parameters: %ws", program.c_str(), parameters.c_str());
    // The copy runs the same mutex check; were the handle still open, it would find another
    // instance and exit.
    if (mutex) {
      CloseHandle(mutex);
      mutex = nullptr;
    }
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    // Makes the call finish its work before it returns, since this process ends soon afterwards.
    info.fMask = SEE_MASK_NOASYNC;
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOW;
    if (ShellExecuteExW(&info)) {
      TraceMessage("Application relaunched from the TEMP folder, restarting now...");
    } else {
      TraceMessage("ERROR! Launching the process failed");
      exitCode = 1;  // the copy did not start: nothing continues the work
    }
  }
  // Removes the record of the main window, whose handle means nothing once this process has ended.
  DeleteLauncherKey();
  if (mutex) CloseHandle(mutex);
  return exitCode;
}
