// Starts the launcher from a launcher folder the way the phone's virtual
// CD-ROM would, with an optional fake portable-device phone plugged in:
//
//   vemtaro_demo_phone LAUNCHER_FOLDER PHONE_FOLDER|- [--until-main-dialog]
//
// The phone is the browsing tests' fake device serving PHONE_FOLDER (each
// sub-folder a storage), found by the launcher's own device enumeration: a
// root device of the portable-device class with the portable-device
// interface in Wine's SetupAPI, and the fake behind the class ids (through
// a shim, so it serves the folder inside the launcher's process). The
// portable-device support counts as installed (Wine has none of its own).
//
// Without --until-main-dialog it waits until the launcher has ended and
// takes the phone out again; with it, it ends once the main dialog shows
// (exit code 0; 1 when it did not show in time) and leaves the launcher up.
//
// --walk-through FOLDER walks the install road as a person would and saves
// a screenshot of each step into FOLDER: the main dialog, Install pressed,
// the licence accepted, the installation progress, the setup's own window
// closed, and the launcher ending with 0 as after a successful install.
// Each step is found by its window (class, caption, control ids), not by
// coordinates; exit code 1 names the step that did not come.
#include <windows.h>
#include <setupapi.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "screenshot.h"

namespace {

const wchar_t kInstanceId[] = L"ROOT\\ZORVFAKEPHONE\\0000";
const wchar_t* const kDeviceClassIds[] = {
    L"{728A21C5-3D9E-48D7-9810-864848F0F404}", L"{0C15D503-D017-47CE-9016-7B3F978721CC}",
    L"{DE2D022D-2480-43BE-97F0-D1FA2CF98F4F}", L"{08A99E2F-6D6D-4B80-AF5A-BAF2BCBE4CB9}"};
const wchar_t kManagerClassId[] = L"{0AF10CEC-2ECD-4B92-9581-34F6AE0637F3}";
const GUID kDeviceClass = {0xEEC5AD98, 0x8080, 0x425F, {0x92, 0x2A, 0xDA, 0xBF, 0x3D, 0xE3, 0xF6, 0x9A}};
const GUID kInterfaceClass = {0x6AC27878, 0xA6FA, 0x4155, {0xBA, 0x85, 0xF9, 0x8F, 0x49, 0x1D, 0x4F, 0x33}};
const wchar_t kInterfaceKey[] =
    L"System\\CurrentControlSet\\Control\\DeviceClasses\\{6AC27878-A6FA-4155-BA85-F98F491D4F33}";

// The folder of this program, where the build put the stand-ins.
std::wstring OwnFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  return folder.substr(0, folder.find_last_of(L'\\'));
}

void SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
  HKEY key;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

void RegisterServer(const std::wstring& classId, const std::wstring& dll) {
  std::wstring path = L"Software\\Classes\\CLSID\\" + classId + L"\\InprocServer32";
  SetString(HKEY_LOCAL_MACHINE, path, nullptr, dll);
  SetString(HKEY_LOCAL_MACHINE, path, L"ThreadingModel", L"Both");
}

void RemoveDevice() {
  HDEVINFO set = SetupDiCreateDeviceInfoList(&kDeviceClass, nullptr);
  SP_DEVINFO_DATA device = {};
  device.cbSize = sizeof device;
  if (SetupDiOpenDeviceInfoW(set, kInstanceId, nullptr, 0, &device)) SetupDiRemoveDevice(set, &device);
  SetupDiDestroyDeviceInfoList(set);
}

// Plugs the fake phone in; false when the device could not be made.
bool PlugInPhone(const std::wstring& root) {
  RemoveDevice();  // one left by a run that was ended half-way
  HDEVINFO set = SetupDiCreateDeviceInfoList(&kDeviceClass, nullptr);
  SP_DEVINFO_DATA device = {};
  device.cbSize = sizeof device;
  bool made = SetupDiCreateDeviceInfoW(set, kInstanceId, &kDeviceClass, nullptr, nullptr, 0, &device) &&
              SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr);
  SP_DEVICE_INTERFACE_DATA item = {};
  item.cbSize = sizeof item;
  if (made && SetupDiCreateDeviceInterfaceW(set, &device, &kInterfaceClass, nullptr, 0, &item)) {
    alignas(8) BYTE buffer[1024];
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (SetupDiGetDeviceInterfaceDetailW(set, &item, detail, sizeof buffer, nullptr, nullptr)) {
      // The interface counts as present only when it is linked.
      std::wstring link = detail->DevicePath;
      link[0] = link[1] = link[3] = L'#';
      HKEY control;
      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kInterfaceKey) + L"\\" + link + L"\\#\\Control").c_str(),
                          0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &control, nullptr) == ERROR_SUCCESS) {
        DWORD linked = 1;
        RegSetValueExW(control, L"Linked", 0, REG_DWORD, reinterpret_cast<BYTE*>(&linked), sizeof linked);
        RegCloseKey(control);
      }
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  if (!made) return false;
  const std::wstring folder = OwnFolder();
  for (const wchar_t* classId : kDeviceClassIds) RegisterServer(classId, folder + L"\\fake_phone_shim.dll");
  SetEnvironmentVariableW(L"FAKE_PHONE_DLL", (folder + L"\\fake_wpd.dll").c_str());
  SetEnvironmentVariableW(L"FAKE_PHONE_ROOT", root.c_str());
  return true;
}

void TakeOutPhone() {
  RemoveDevice();
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kInterfaceKey);
  for (const wchar_t* classId : kDeviceClassIds)
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(L"Software\\Classes\\CLSID\\") + classId).c_str());
}

// The launcher's visible main dialog (the one with the install button).
HWND FindMainDialog() {
  for (HWND found = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); found;
       found = FindWindowExW(nullptr, found, L"#32770", nullptr))
    if (IsWindowVisible(found) && GetDlgItem(found, 5022) && GetDlgItem(found, 5021)) return found;
  return nullptr;
}

// Control ids of the launcher's dialogs that tell them apart.
const int kInstallButton = 5022, kLanguageList = 5021, kLicenceText = 15006, kProgressBar = 5051;
const wchar_t kSetupCaption[] = L"Krundell Suite Setup";

// A visible dialog that has control `control` (and a caption `caption`
// when given); null when there is none.
HWND FindDialog(int control, const wchar_t* caption = nullptr) {
  for (HWND found = FindWindowExW(nullptr, nullptr, L"#32770", caption); found;
       found = FindWindowExW(nullptr, found, L"#32770", caption))
    if (IsWindowVisible(found) && (control == 0 || GetDlgItem(found, control))) return found;
  return nullptr;
}

HWND WaitForDialog(int control, const wchar_t* caption, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (HWND found = FindDialog(control, caption)) return found;
    Sleep(50);
  }
  return nullptr;
}

// Presses a dialog's button as a click does: the button's own BN_CLICKED.
void Press(HWND dialog, int button) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

// `paintMs`: how long the window gets to finish painting first.
bool Shot(HWND window, const std::wstring& folder, const wchar_t* name, int paintMs = 700) {
  Sleep(paintMs);
  std::wstring path = folder + L"\\" + name;
  bool saved = SaveWindowScreenshot(window, path);
  wchar_t caption[128] = {};
  GetWindowTextW(window, caption, 128);
  std::wprintf(L"step %ls: \"%ls\"%ls\n", name, caption, saved ? L"" : L" (no screenshot)");
  std::fflush(stdout);
  return saved;
}

int StepMissing(const wchar_t* step) {
  std::fwprintf(stderr, L"walk-through: %ls did not come\n", step);
  return 1;
}

// The walk from the main dialog to the end of the launcher.
int WalkThrough(const std::wstring& folder) {
  CreateDirectoryW(folder.c_str(), nullptr);
  HWND main = WaitForDialog(kInstallButton, nullptr, 120000);
  if (!main || !GetDlgItem(main, kLanguageList)) return StepMissing(L"the main dialog");
  DWORD launcherId = 0;
  GetWindowThreadProcessId(main, &launcherId);
  HANDLE launcher = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, launcherId);
  if (!launcher) return StepMissing(L"the launcher's process");
  bool shots = Shot(main, folder, L"1-main-dialog.png");
  Press(main, kInstallButton);

  HWND licence = WaitForDialog(kLicenceText, nullptr, 30000);
  if (!licence) return StepMissing(L"the licence dialog");
  shots = Shot(licence, folder, L"2-licence.png") && shots;
  Press(licence, IDOK);

  HWND progress = WaitForDialog(kProgressBar, nullptr, 30000);
  if (!progress) return StepMissing(L"the installation progress dialog");
  // Taken at once: the setup's window soon comes up in front of it.
  shots = Shot(progress, folder, L"3-progress.png", 100) && shots;

  HWND setup = WaitForDialog(0, kSetupCaption, 120000);
  if (!setup) return StepMissing(L"the setup from the phone");
  shots = Shot(setup, folder, L"4-setup.png") && shots;
  Press(setup, IDOK);

  if (WaitForSingleObject(launcher, 60000) != WAIT_OBJECT_0) return StepMissing(L"the launcher's end");
  DWORD code = 1;
  GetExitCodeProcess(launcher, &code);
  CloseHandle(launcher);
  std::wprintf(L"step 5: the launcher ended with %lu\n", code);
  if (code != 0) return StepMissing(L"the end of a successful install (exit code 0)");
  if (!shots) return StepMissing(L"every screenshot");
  return 0;
}

bool AnyLauncherWindow() {
  for (HWND found = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); found;
       found = FindWindowExW(nullptr, found, L"#32770", nullptr)) {
    DWORD process = 0;
    GetWindowThreadProcessId(found, &process);
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (!handle) continue;
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    bool launcher = QueryFullProcessImageNameW(handle, 0, path, &size) &&
                    lstrcmpiW(std::wstring(path).substr(std::wstring(path).find_last_of(L'\\') + 1).c_str(),
                              L"Vemtaro.exe") == 0;
    CloseHandle(handle);
    if (launcher) return true;
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fwprintf(stderr, L"usage: vemtaro_demo_phone LAUNCHER_FOLDER PHONE_FOLDER|- "
                          L"[--until-main-dialog | --walk-through FOLDER]\n");
    return 2;
  }
  const std::wstring launcherFolder = argv[1];
  const std::wstring phone = argv[2];
  const bool untilMainDialog = argc > 3 && lstrcmpW(argv[3], L"--until-main-dialog") == 0;
  const std::wstring walkThrough = argc > 4 && lstrcmpW(argv[3], L"--walk-through") == 0 ? argv[4] : L"";

  RegisterServer(kManagerClassId, OwnFolder() + L"\\mtp_present.dll");
  if (phone != L"-") {
    if (!PlugInPhone(phone)) {
      std::fwprintf(stderr, L"the fake phone could not be plugged in\n");
      return 1;
    }
    std::wprintf(L"fake phone plugged in: %ls\n", phone.c_str());
  }
  std::fflush(stdout);

  std::wstring exe = launcherFolder + L"\\Vemtaro.exe";
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = exe.c_str();
  info.lpDirectory = launcherFolder.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info) || !info.hProcess) {
    std::fwprintf(stderr, L"could not start %ls\n", exe.c_str());
    if (phone != L"-") TakeOutPhone();
    return 1;
  }
  CloseHandle(info.hProcess);

  if (!walkThrough.empty()) {
    int result = WalkThrough(walkThrough);
    if (phone != L"-") TakeOutPhone();
    return result;
  }
  if (untilMainDialog) {
    for (int waited = 0; waited < 120000; waited += 100) {
      if (HWND main = FindMainDialog()) {
        Sleep(1500);  // let it finish painting
        wchar_t caption[128] = {};
        GetWindowTextW(main, caption, 128);
        std::wprintf(L"main dialog up: \"%ls\"\n", caption);
        return 0;
      }
      Sleep(100);
    }
    std::fwprintf(stderr, L"the main dialog did not show\n");
    return 1;
  }
  // The first launcher copies itself and starts the copy: wait for a
  // launcher window, then until none has been up for five seconds.
  for (int waited = 0; waited < 60000 && !AnyLauncherWindow(); waited += 100) Sleep(100);
  for (int quiet = 0; quiet < 50;) {
    quiet = AnyLauncherWindow() ? 0 : quiet + 1;
    Sleep(100);
  }
  if (phone != L"-") TakeOutPhone();
  return 0;
}
