// Starts the launcher from a launcher folder the way the phone's virtual
// CD-ROM would, with an optional fake portable-device phone plugged in:
//
//   vemtaro_demo_phone LAUNCHER_FOLDER PHONE_FOLDER|- [--mass-storage DRIVE]
//                      [--until-main-dialog | --walk-through FOLDER]
//
// The phone is the browsing tests' fake device serving PHONE_FOLDER (each
// sub-folder a storage), found by the launcher's own device enumeration: a
// root device of the portable-device class with the portable-device
// interface in Wine's SetupAPI, and the fake behind the class ids (through
// a shim, so it serves the folder inside the launcher's process). The
// portable-device support counts as installed (Wine has none of its own).
//
// With --mass-storage DRIVE the phone is a USB mass-storage phone instead,
// whose one volume is the drive letter DRIVE (the caller maps it onto
// PHONE_FOLDER): a root USB device served by "usbstor", a disk-drive device
// with the disk interface and a volume device with the volume interface in
// Wine's SetupAPI, and a file describing the disk as the USB device's child
// and the volume as the disk's, for the stand-in configuration manager
// (cfgmgr32.dll beside this program, in device_tree/) that the launcher
// loads in this prefix.
//
// Every run first takes out a phone an earlier run left in the prefix.
// Without --until-main-dialog it waits until the launcher has ended, takes
// the phone out again and says how the launcher ended (its exit code); with
// it, it ends once the main dialog shows
// (exit code 0; 1 when it did not show in time) and leaves the launcher up.
//
// --walk-through FOLDER walks the install road as a person would and saves
// a screenshot of each step into FOLDER: the main dialog, Install pressed,
// the licence accepted, the installation progress, the setup's own window
// closed, and the launcher ending with 0 as after a successful install; the
// banner of the main and the progress dialog must span the dialog's width.
// Each step is found by its window (class, caption, control ids), not by
// coordinates; exit code 1 names the step that did not come.
#include <windows.h>
#include <setupapi.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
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

// A root device of Wine's SetupAPI.
struct RootDevice {
  const wchar_t* instanceId;
  GUID deviceClass;
  const GUID* interfaceClass;  // null: none
  const wchar_t* service;      // null: none
};

const RootDevice kPortablePhone = {kInstanceId, kDeviceClass, &kInterfaceClass, nullptr};
const GUID kUsbClass = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kDiskDriveClass = {0x4D36E967, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID kVolumeClass = {0x71A27CDD, 0x812A, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
const GUID kDiskInterface = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID kVolumeInterface = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const RootDevice kMassStoragePhone[] = {
    {L"ROOT\\ZORVUSBPHONE\\0000", kUsbClass, nullptr, L"usbstor"},
    {L"ROOT\\ZORVPHONEDISK\\0000", kDiskDriveClass, &kDiskInterface, nullptr},
    {L"ROOT\\ZORVPHONEVOLUME\\0000", kVolumeClass, &kVolumeInterface, nullptr}};
// The storage device number the disk and its volume share.
const unsigned kPhoneDiskNumber = 7;
const wchar_t kAppOverrides[] = L"Software\\Wine\\AppDefaults\\Vemtaro.exe\\DllOverrides";

std::wstring InterfaceKey(const GUID& interfaceClass) {
  wchar_t guid[64] = {};
  StringFromGUID2(interfaceClass, guid, 64);
  return std::wstring(L"System\\CurrentControlSet\\Control\\DeviceClasses\\") + guid;
}

void RemoveDevice(const RootDevice& root) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(&root.deviceClass, nullptr);
  SP_DEVINFO_DATA device = {};
  device.cbSize = sizeof device;
  if (SetupDiOpenDeviceInfoW(set, root.instanceId, nullptr, 0, &device)) SetupDiRemoveDevice(set, &device);
  SetupDiDestroyDeviceInfoList(set);
  if (root.interfaceClass) RegDeleteTreeW(HKEY_LOCAL_MACHINE, InterfaceKey(*root.interfaceClass).c_str());
}

// Makes the device (one left by a run ended half-way is made anew); false
// when it could not be made.
bool CreateDevice(const RootDevice& root) {
  RemoveDevice(root);
  HDEVINFO set = SetupDiCreateDeviceInfoList(&root.deviceClass, nullptr);
  SP_DEVINFO_DATA device = {};
  device.cbSize = sizeof device;
  bool made = SetupDiCreateDeviceInfoW(set, root.instanceId, &root.deviceClass, nullptr, nullptr, 0, &device) &&
              SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr);
  if (made && root.service) {
    made = SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_SERVICE, reinterpret_cast<const BYTE*>(root.service),
                                             static_cast<DWORD>((lstrlenW(root.service) + 1) * sizeof(wchar_t)));
  }
  SP_DEVICE_INTERFACE_DATA item = {};
  item.cbSize = sizeof item;
  if (made && root.interfaceClass &&
      SetupDiCreateDeviceInterfaceW(set, &device, root.interfaceClass, nullptr, 0, &item)) {
    alignas(8) BYTE buffer[1024];
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (SetupDiGetDeviceInterfaceDetailW(set, &item, detail, sizeof buffer, nullptr, nullptr)) {
      // The interface counts as present only when it is linked.
      std::wstring link = detail->DevicePath;
      link[0] = link[1] = link[3] = L'#';
      HKEY control;
      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (InterfaceKey(*root.interfaceClass) + L"\\" + link + L"\\#\\Control").c_str(),
                          0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &control, nullptr) == ERROR_SUCCESS) {
        DWORD linked = 1;
        RegSetValueExW(control, L"Linked", 0, REG_DWORD, reinterpret_cast<BYTE*>(&linked), sizeof linked);
        RegCloseKey(control);
      }
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return made;
}

// Plugs the fake portable-device phone in; false when the device could not
// be made.
bool PlugInPhone(const std::wstring& root) {
  if (!CreateDevice(kPortablePhone)) return false;
  const std::wstring folder = OwnFolder();
  for (const wchar_t* classId : kDeviceClassIds) RegisterServer(classId, folder + L"\\fake_phone_shim.dll");
  SetEnvironmentVariableW(L"FAKE_PHONE_DLL", (folder + L"\\fake_wpd.dll").c_str());
  SetEnvironmentVariableW(L"FAKE_PHONE_ROOT", root.c_str());
  return true;
}

// Plugs the mass-storage phone in, its volume on `drive` ("M:"); false
// when a device could not be made or the tree file not written.
bool PlugInMassStoragePhone(const std::wstring& drive) {
  RemoveDevice(kPortablePhone);  // a portable-device phone left by a run ended half-way
  for (const RootDevice& device : kMassStoragePhone)
    if (!CreateDevice(device)) return false;
  const std::wstring folder = OwnFolder();
  const std::wstring treeFile = folder + L"\\device_tree.txt";
  FILE* tree = _wfopen(treeFile.c_str(), L"w");
  if (!tree) return false;
  std::fwprintf(tree, L"child %ls %ls\ndisk %ls %u\nvolume %ls %u %lc\n", kMassStoragePhone[0].instanceId,
                kMassStoragePhone[1].instanceId, kMassStoragePhone[1].instanceId, kPhoneDiskNumber,
                kMassStoragePhone[2].instanceId, kPhoneDiskNumber, drive.empty() ? L'?' : drive[0]);
  std::fclose(tree);
  DeleteFileW((treeFile + L".log").c_str());
  SetEnvironmentVariableW(L"ZORV_DEVICE_TREE", treeFile.c_str());
  // The stand-in goes into the prefix's system folder, where the launcher's
  // copy in the temporary folder finds it too; only the launcher loads it
  // instead of Wine's own.
  wchar_t system[MAX_PATH] = {};
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH ||
      !CopyFileW((folder + L"\\device_tree\\cfgmgr32.dll").c_str(), (std::wstring(system) + L"\\cfgmgr32.dll").c_str(),
                 FALSE))
    return false;
  SetString(HKEY_CURRENT_USER, kAppOverrides, L"cfgmgr32", L"native");
  return true;
}

// Whether the stand-in named `drive` ("M:") as the phone's volume to the
// launcher.
bool MassStorageVolumeFound(const std::wstring& drive) {
  FILE* log = _wfopen((OwnFolder() + L"\\device_tree.txt.log").c_str(), L"r");
  if (!log) return false;
  char line[128], wanted[16];
  std::snprintf(wanted, sizeof wanted, "drive %c:", drive.empty() ? '?' : static_cast<char>(drive[0]));
  bool found = false;
  while (!found && std::fgets(line, sizeof line, log)) found = std::strncmp(line, wanted, std::strlen(wanted)) == 0;
  std::fclose(log);
  return found;
}

void TakeOutMassStoragePhone() {
  for (const RootDevice& device : kMassStoragePhone) RemoveDevice(device);
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Vemtaro.exe");
}

void TakeOutPhone() {
  RemoveDevice(kPortablePhone);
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

// Whether the dialog's banner picture (control 5052) spans the dialog's
// width: a narrower one leaves a grey notch at its right.
bool BannerFills(HWND dialog, const wchar_t* which) {
  const int kBanner = 5052;
  HWND banner = GetDlgItem(dialog, kBanner);
  RECT client = {}, picture = {};
  if (!banner || !GetClientRect(dialog, &client) || !GetWindowRect(banner, &picture)) {
    std::fwprintf(stderr, L"walk-through: the %ls has no banner\n", which);
    return false;
  }
  const LONG width = picture.right - picture.left;
  if (width != client.right - client.left) {
    std::fwprintf(stderr, L"walk-through: the banner of the %ls is %ld px wide in a dialog %ld px wide\n", which,
                  width, client.right - client.left);
    return false;
  }
  return true;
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
  if (!BannerFills(main, L"main dialog")) return 1;
  Press(main, kInstallButton);

  HWND licence = WaitForDialog(kLicenceText, nullptr, 30000);
  if (!licence) return StepMissing(L"the licence dialog");
  shots = Shot(licence, folder, L"2-licence.png") && shots;
  Press(licence, IDOK);

  HWND progress = WaitForDialog(kProgressBar, nullptr, 30000);
  if (!progress) return StepMissing(L"the installation progress dialog");
  // Taken at once: the setup's window soon comes up in front of it.
  shots = Shot(progress, folder, L"3-progress.png", 100) && shots;
  if (!BannerFills(progress, L"progress dialog")) return 1;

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

// Whether a launcher window is up; `process` then holds that launcher's
// process (a handle of ours, replaced when another launcher shows one).
bool AnyLauncherWindow(HANDLE* process) {
  for (HWND found = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); found;
       found = FindWindowExW(nullptr, found, L"#32770", nullptr)) {
    DWORD id = 0;
    GetWindowThreadProcessId(found, &id);
    HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!handle) continue;
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    bool launcher = QueryFullProcessImageNameW(handle, 0, path, &size) &&
                    lstrcmpiW(std::wstring(path).substr(std::wstring(path).find_last_of(L'\\') + 1).c_str(),
                              L"Vemtaro.exe") == 0;
    if (launcher && (!*process || GetProcessId(*process) != id)) {
      if (*process) CloseHandle(*process);
      *process = handle;
    } else {
      CloseHandle(handle);
    }
    if (launcher) return true;
  }
  return false;
}

// What a launcher's exit code says.
const wchar_t* LauncherEnd(DWORD code) {
  switch (static_cast<int>(code)) {
    case 0: return L"closed, or its install ran to the end";
    case 1: return L"its copy in the temporary folder could not be made or started";
    case -1: return L"the theming library Graphics\\Plenk.dll could not be loaded";
    case -2: return L"this Windows version is not supported";
    case -3: return L"it started its copy in the temporary folder";
    default: return L"an exit code the launcher does not give";
  }
}

// Says how the launcher ended: the one that showed a window (the copy the
// first one started), else the first one.
void ReportLauncherEnd(HANDLE first, HANDLE shown) {
  HANDLE last = shown ? shown : first;
  DWORD code = STILL_ACTIVE;
  if (WaitForSingleObject(last, 30000) != WAIT_OBJECT_0 || !GetExitCodeProcess(last, &code)) {
    std::wprintf(L"the launcher has not ended; it is left running\n");
  } else {
    std::wprintf(L"the launcher ended with exit code %d: %ls\n", static_cast<int>(code), LauncherEnd(code));
    if (!shown) std::wprintf(L"(it never showed a window)\n");
  }
  std::fflush(stdout);
}

int Usage() {
  std::fwprintf(stderr, L"usage: vemtaro_demo_phone LAUNCHER_FOLDER PHONE_FOLDER|- [--mass-storage DRIVE] "
                        L"[--until-main-dialog | --walk-through FOLDER]\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return Usage();
  const std::wstring launcherFolder = argv[1];
  const std::wstring phone = argv[2];
  bool untilMainDialog = false;
  std::wstring walkThrough, massStorageDrive;
  for (int i = 3; i < argc; ++i) {
    if (lstrcmpW(argv[i], L"--until-main-dialog") == 0) {
      untilMainDialog = true;
    } else if (lstrcmpW(argv[i], L"--walk-through") == 0 && i + 1 < argc) {
      walkThrough = argv[++i];
    } else if (lstrcmpW(argv[i], L"--mass-storage") == 0 && i + 1 < argc) {
      massStorageDrive = argv[++i];
    } else {
      return Usage();
    }
  }
  const bool plugged = phone != L"-";
  const bool massStorage = plugged && !massStorageDrive.empty();

  RegisterServer(kManagerClassId, OwnFolder() + L"\\mtp_present.dll");
  // Only the phone asked for is plugged in: one an earlier run left in the
  // prefix (a screenshot run ends with the launcher up, a run can be cut off)
  // would show to the launcher as a device that does not answer.
  TakeOutPhone();
  TakeOutMassStoragePhone();
  if (plugged) {
    if (!(massStorage ? PlugInMassStoragePhone(massStorageDrive) : PlugInPhone(phone))) {
      std::fwprintf(stderr, L"the fake phone could not be plugged in\n");
      return 1;
    }
    if (massStorage)
      std::wprintf(L"fake mass-storage phone plugged in: %ls on %ls\n", phone.c_str(), massStorageDrive.c_str());
    else
      std::wprintf(L"fake phone plugged in: %ls\n", phone.c_str());
  }
  std::fflush(stdout);
  auto takeOut = [&] {
    if (massStorage)
      TakeOutMassStoragePhone();
    else if (plugged)
      TakeOutPhone();
  };

  std::wstring exe = launcherFolder + L"\\Vemtaro.exe";
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = exe.c_str();
  info.lpDirectory = launcherFolder.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info) || !info.hProcess) {
    std::fwprintf(stderr, L"could not start %ls\n", exe.c_str());
    takeOut();
    return 1;
  }
  HANDLE first = info.hProcess;

  if (!walkThrough.empty()) {
    CloseHandle(first);
    int result = WalkThrough(walkThrough);
    if (result == 0 && massStorage) {
      if (MassStorageVolumeFound(massStorageDrive))
        std::wprintf(L"the setup came from the mass-storage phone's volume %ls\n", massStorageDrive.c_str());
      else
        result = StepMissing(L"the mass-storage phone's volume (the launcher never matched it)");
    }
    takeOut();
    return result;
  }
  if (untilMainDialog) {
    CloseHandle(first);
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
  // launcher window, then until none has been up for five seconds. The
  // process of the last window seen is the one whose end counts.
  HANDLE shown = nullptr;
  for (int waited = 0; waited < 60000 && !AnyLauncherWindow(&shown); waited += 100) Sleep(100);
  for (int quiet = 0; quiet < 50;) {
    quiet = AnyLauncherWindow(&shown) ? 0 : quiet + 1;
    Sleep(100);
  }
  takeOut();
  ReportLauncherEnd(first, shown);
  if (shown) CloseHandle(shown);
  CloseHandle(first);
  return 0;
}
