// The install button's road end to end with the built launcher under Wine:
// scripted answers, the trace monitor, the stand-in restore-point library
// in the prefix's system folder and stand-in driver installers.
#include <gtest/gtest.h>
#include <windows.h>
#include <setupapi.h>

#include <string>
#include <vector>

#include "install_test_support.h"
#include "launcher_folder.h"
#include "win_process.h"

using namespace testsupport;
using installtest::Contains;
using installtest::IndexOf;
using installtest::PutSetupPackage;
using installtest::ReadLines;
using installtest::WindowsPath;

namespace {

// Copies of the programs signed for this run (see sign_programs.sh):
// NAME_a.exe by "Zorv Test Publisher", NAME_b.exe by another publisher under
// the same root, which the prefix trusts.
std::wstring Signed(const char* name) { return WindowsPath((std::string(SIGNING_STATE) + "/" + name).c_str()); }

const wchar_t kManagerKey[] = L"Software\\Classes\\CLSID\\{0AF10CEC-2ECD-4B92-9581-34F6AE0637F3}";
const wchar_t kOverrideKey[] = L"Software\\Wine\\AppDefaults\\Vemtaro.exe\\DllOverrides";

void SetString(HKEY root, const wchar_t* path, const wchar_t* name, const std::wstring& value) {
  HKEY key;
  if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// The visible main dialog (the progress dialog has the same caption, but
// no install button).
HWND WaitForMainDialog(unsigned timeoutMs = 60000) {
  for (unsigned waited = 0; waited < timeoutMs; waited += 50) {
    for (HWND found = FindWindowExW(nullptr, nullptr, L"#32770", L"Zorv PC Software"); found;
         found = FindWindowExW(nullptr, found, L"#32770", L"Zorv PC Software"))
      if (IsWindowVisible(found) && GetDlgItem(found, 5022)) return found;
    Sleep(50);
  }
  return nullptr;
}

class VemtaroInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_monitor.Start(Widen(PARDWIN_EXE), m_scratch.Child(L"trace.txt")));
    SetEnvironmentVariableW(L"PLENK_LOG", m_scratch.Child(L"plenk.txt").c_str());
    SetEnvironmentVariableW(L"PLENK_ANSWERS", m_scratch.Child(L"answers.txt").c_str());
    SetEnvironmentVariableW(L"SRCLIENT_LOG", m_scratch.Child(L"srclient.txt").c_str());
    SetEnvironmentVariableW(L"INSTALL_PROGRAM_LOG", m_scratch.Child(L"programs.txt").c_str());
    // The stand-in restore-point library in place of the system's, which
    // Vemtaro.exe takes as the native one.
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    m_systemLibrary = std::wstring(system) + L"\\srclient.dll";
    m_savedLibrary = m_scratch.Child(L"srclient.saved");
    m_hadLibrary = CopyFileW(m_systemLibrary.c_str(), m_savedLibrary.c_str(), FALSE) != FALSE;
    ASSERT_TRUE(CopyFileW(WindowsPath(SRCLIENT_STANDIN).c_str(), m_systemLibrary.c_str(), FALSE));
    SetString(HKEY_CURRENT_USER, kOverrideKey, L"srclient", L"native");
  }
  void TearDown() override {
    m_monitor.Stop();
    if (m_hadLibrary) CopyFileW(m_savedLibrary.c_str(), m_systemLibrary.c_str(), FALSE);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Vemtaro.exe");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kManagerKey);
    for (const wchar_t* name : {L"PLENK_LOG", L"PLENK_ANSWERS", L"SRCLIENT_LOG", L"INSTALL_PROGRAM_LOG"})
      SetEnvironmentVariableW(name, nullptr);
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Zorv\\KDL");
  }
  void RegisterPortableDeviceSupport() {
    std::wstring path = std::wstring(kManagerKey) + L"\\InprocServer32";
    SetString(HKEY_LOCAL_MACHINE, path.c_str(), nullptr, WindowsPath(MTP_PRESENT_STANDIN));
    SetString(HKEY_LOCAL_MACHINE, path.c_str(), L"ThreadingModel", L"Both");
  }
  void Installer(const std::wstring& name) {
    CopyFileW(WindowsPath(PROGRAM_STANDIN).c_str(), m_folder.Child(name).c_str(), FALSE);
  }
  bool WaitForBox(const std::string& text, unsigned timeoutMs = 60000) {
    for (unsigned waited = 0; waited < timeoutMs; waited += 100) {
      if (ReadFileBytes(m_scratch.Child(L"plenk.txt")).find(text) != std::string::npos) return true;
      Sleep(100);
    }
    return false;
  }
  // Starts the launcher and presses install in its main dialog; the
  // launcher's process, or null when it did not come up.
  HANDLE PressInstall() {
    HANDLE process = StartProcess(m_folder.Exe(), L"/restarted");
    EXPECT_NE(process, nullptr);
    if (!process) return nullptr;
    HWND main = WaitForMainDialog();
    EXPECT_NE(main, nullptr);
    if (main) PostCommand(main, 5022);
    return process;
  }
  // Closes the main dialog that came back after the road, confirming the quit.
  static void QuitFromMainDialog() {
    HWND main = WaitForMainDialog();
    EXPECT_NE(main, nullptr);
    if (main) PostCommand(main, IDCANCEL);
    HWND quit = WaitForDialog(L"Quit");
    if (quit) PostCommand(quit, IDYES);
  }
  // The launcher's exit code; one that does not end in time is ended with 99.
  static DWORD WaitForExit(HANDLE process, DWORD timeoutMs = 60000) {
    DWORD code = 0xFEEDBEEF;
    if (WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
    else TerminateProcess(process, 99);
    CloseHandle(process);
    return code;
  }
  // Presses install, waits for the road to end at `lastBox`, then closes the
  // main dialog that came back; returns the exit code.
  DWORD InstallThenQuit(const std::string& lastBox) {
    HANDLE process = PressInstall();
    if (!process) return 0xDEADBEEF;
    EXPECT_TRUE(WaitForBox(lastBox)) << lastBox;
    QuitFromMainDialog();
    return WaitForExit(process);
  }
  std::vector<std::string> Traces() {
    m_monitor.Stop();
    return m_monitor.Lines();
  }

  LauncherFolder m_folder{L"vemtaro_install"};
  TempFolder m_scratch{L"vemtaro_install_scratch"};
  TraceMonitor m_monitor;
  std::wstring m_systemLibrary, m_savedLibrary;
  bool m_hadLibrary = false;
};

// A portable-device phone that the launcher's own device enumeration finds:
// a root device of the portable-device class with the portable-device
// interface in Wine's SetupAPI, and the fake device behind the class ids.
class FakePhone {
 public:
  explicit FakePhone(const std::wstring& root) {
    const GUID deviceClass = {0xEEC5AD98, 0x8080, 0x425F, {0x92, 0x2A, 0xDA, 0xBF, 0x3D, 0xE3, 0xF6, 0x9A}};
    const GUID interfaceClass = {0x6AC27878, 0xA6FA, 0x4155, {0xBA, 0x85, 0xF9, 0x8F, 0x49, 0x1D, 0x4F, 0x33}};
    // A run that was ended half-way leaves its device in the prefix: remove
    // it through a list of its own, which is gone before the device is made
    // again.
    HDEVINFO staleSet = SetupDiCreateDeviceInfoList(&deviceClass, nullptr);
    SP_DEVINFO_DATA stale = {};
    stale.cbSize = sizeof stale;
    if (SetupDiOpenDeviceInfoW(staleSet, kInstanceId, nullptr, 0, &stale)) SetupDiRemoveDevice(staleSet, &stale);
    SetupDiDestroyDeviceInfoList(staleSet);
    m_set = SetupDiCreateDeviceInfoList(&deviceClass, nullptr);
    m_device.cbSize = sizeof m_device;
    m_made = SetupDiCreateDeviceInfoW(m_set, kInstanceId, &deviceClass, nullptr, nullptr, 0, &m_device) &&
             SetupDiRegisterDeviceInfo(m_set, &m_device, 0, nullptr, nullptr, nullptr);
    SP_DEVICE_INTERFACE_DATA item = {};
    item.cbSize = sizeof item;
    if (m_made && SetupDiCreateDeviceInterfaceW(m_set, &m_device, &interfaceClass, nullptr, 0, &item)) {
      alignas(8) BYTE buffer[1024];
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      if (SetupDiGetDeviceInterfaceDetailW(m_set, &item, detail, sizeof buffer, nullptr, nullptr)) {
        std::wstring link = detail->DevicePath;
        link[0] = link[1] = link[3] = L'#';
        m_classKey = L"System\\CurrentControlSet\\Control\\DeviceClasses\\{6AC27878-A6FA-4155-BA85-F98F491D4F33}";
        HKEY control;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (m_classKey + L"\\" + link + L"\\#\\Control").c_str(), 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &control, nullptr) == ERROR_SUCCESS) {
          DWORD linked = 1;
          RegSetValueExW(control, L"Linked", 0, REG_DWORD, reinterpret_cast<BYTE*>(&linked), sizeof linked);
          RegCloseKey(control);
        }
      }
    }
    std::wstring shim = WindowsPath(FAKE_PHONE_SHIM);
    for (const wchar_t* clsid : kClassIds) {
      std::wstring path = std::wstring(L"Software\\Classes\\CLSID\\") + clsid + L"\\InprocServer32";
      SetString(HKEY_LOCAL_MACHINE, path.c_str(), nullptr, shim);
      SetString(HKEY_LOCAL_MACHINE, path.c_str(), L"ThreadingModel", L"Both");
    }
    SetEnvironmentVariableW(L"FAKE_PHONE_DLL", WindowsPath(FAKE_WPD_DLL).c_str());
    SetEnvironmentVariableW(L"FAKE_PHONE_ROOT", root.c_str());
  }
  ~FakePhone() {
    if (m_made) SetupDiRemoveDevice(m_set, &m_device);
    SetupDiDestroyDeviceInfoList(m_set);
    if (!m_classKey.empty()) RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_classKey.c_str());
    for (const wchar_t* clsid : kClassIds)
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(L"Software\\Classes\\CLSID\\") + clsid).c_str());
    SetEnvironmentVariableW(L"FAKE_PHONE_DLL", nullptr);
    SetEnvironmentVariableW(L"FAKE_PHONE_ROOT", nullptr);
  }
  bool Made() const { return m_made; }

 private:
  static constexpr const wchar_t* kInstanceId = L"ROOT\\ZORVFAKEPHONE\\0000";
  static constexpr const wchar_t* kClassIds[4] = {
      L"{728A21C5-3D9E-48D7-9810-864848F0F404}", L"{0C15D503-D017-47CE-9016-7B3F978721CC}",
      L"{DE2D022D-2480-43BE-97F0-D1FA2CF98F4F}", L"{08A99E2F-6D6D-4B80-AF5A-BAF2BCBE4CB9}"};
  HDEVINFO m_set = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA m_device = {};
  bool m_made = false;
  std::wstring m_classKey;
};

// The launcher folder's autorun names the second application, whose setup
// package (version 3.1) the phone holds; no program has run yet.
void OfferPhoneSetupOfSecondApp(LauncherFolder& folder, const TempFolder& scratch) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  CreateDirectoryW((std::wstring(temp) + L"KDL").c_str(), nullptr);
  folder.WriteAutorun(std::string("[General]\r\nAppGUID=") + kSecondAppGuid + "\r\nVersion=1.2.3\r\n[" +
                      kSecondAppGuid + "]\r\nSetupPkgFile=KrundellSuite_%Version%.zip\r\n"
                      "SetupCmdline=/lang=%Locale% /quiet\r\n");
  DeleteFileW(scratch.Child(L"programs.txt").c_str());
}

struct SetupCase {
  int setupExitCode;
  DWORD launcherExitCode;  // after the quit when the main dialog comes back
  bool mainDialogBack;
};

TEST_F(VemtaroInstall, SetupFromThePhoneRunsWithItsCommandLineAndItsExitCodeDecides) {
  RegisterPortableDeviceSupport();
  const SetupCase cases[] = {{0, 0, false}, {5, 0, true}};
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.setupExitCode);
    TempFolder phone(L"vemtaro_fake_phone");
    std::wstring storage = phone.Child(L"Phone memory");
    CreateDirectoryW(storage.c_str(), nullptr);
    PutSetupPackage(storage, L"KrundellSuite_3.1.zip", Signed("setup_a.exe"), c.setupExitCode, "");
    FakePhone device(phone.Path());
    ASSERT_TRUE(device.Made());
    OfferPhoneSetupOfSecondApp(m_folder, m_scratch);
    WriteFileBytes(m_scratch.Child(L"answers.txt"), "6\n");

    HANDLE process = PressInstall();
    ASSERT_NE(process, nullptr);
    if (c.mainDialogBack) {
      for (int i = 0; i < 600 && ReadLines(m_scratch.Child(L"programs.txt")).empty(); ++i) Sleep(100);
      QuitFromMainDialog();
    }
    EXPECT_EQ(WaitForExit(process, 90000), c.launcherExitCode);
    std::vector<std::string> runs = ReadLines(m_scratch.Child(L"programs.txt"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], "Setup.exe|/lang=ENU /quiet");
  }
  std::vector<std::string> lines = Traces();
  EXPECT_TRUE(Contains(lines, "File 1: Version: 3.1"));
  EXPECT_TRUE(Contains(lines, "Installation finished with exit code: 0x00000000"));
  EXPECT_TRUE(Contains(lines, "Installation finished with exit code: 0x00000005"));
}

// The setup out of the phone's package, and every other code file of the
// package, runs only with a trusted signature and, when the launcher is
// signed, the launcher's publisher's key; a refused one is reported in a
// message box, nothing runs and the main dialog comes back.
TEST_F(VemtaroInstall, SetupFromThePhoneRunsOnlyWithTheLaunchersPublisher) {
  RegisterPortableDeviceSupport();
  struct Case {
    const char* name;
    const char* launcher;  // null: the unsigned build
    const char* setup;     // null: the unsigned stand-in
    const char* extraName;     // another file of the package, or null
    const char* extraProgram;  // its content: a signed program, or null for the unsigned stand-in
    bool runs;
  };
  const Case cases[] = {
      {"unsigned launcher, unsigned setup", nullptr, nullptr, nullptr, nullptr, false},
      {"signed launcher, its publisher", "vemtaro_a.exe", "setup_a.exe", nullptr, nullptr, true},
      {"signed launcher, other publisher", "vemtaro_a.exe", "setup_b.exe", nullptr, nullptr, false},
      // The publisher's name under another trusted root, with another key.
      {"signed launcher, its publisher's twin", "vemtaro_a.exe", "setup_twin.exe", nullptr, nullptr, false},
      // The package's other code files pass the same check.
      {"signed setup, unsigned library beside it", "vemtaro_a.exe", "setup_a.exe", "Helper.dll", nullptr, false},
      {"signed setup, unsigned image under a data name", "vemtaro_a.exe", "setup_a.exe", "data/helper.dat", nullptr,
       false},
      {"signed setup, library of the twin", "vemtaro_a.exe", "setup_a.exe", "Helper.dll", "setup_twin.exe", false},
      {"signed setup, signed library beside it", "vemtaro_a.exe", "setup_a.exe", "Helper.dll", "setup_a.exe", true},
  };
  const std::wstring unsignedLauncher = m_scratch.Child(L"Vemtaro.unsigned.exe");
  ASSERT_TRUE(CopyFileW(m_folder.Exe().c_str(), unsignedLauncher.c_str(), FALSE));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(CopyFileW(c.launcher ? Signed(c.launcher).c_str() : unsignedLauncher.c_str(),
                          m_folder.Exe().c_str(), FALSE));
    TempFolder phone(L"vemtaro_fake_phone");
    std::wstring storage = phone.Child(L"Phone memory");
    CreateDirectoryW(storage.c_str(), nullptr);
    std::vector<installtest::PackageFile> extras;
    if (c.extraName)
      extras.push_back({c.extraName, ReadFileBytes(c.extraProgram ? Signed(c.extraProgram)
                                                                  : WindowsPath(PROGRAM_STANDIN))});
    PutSetupPackage(storage, L"KrundellSuite_3.1.zip", c.setup ? Signed(c.setup) : WindowsPath(PROGRAM_STANDIN), 0,
                    "", extras);
    FakePhone device(phone.Path());
    ASSERT_TRUE(device.Made());
    OfferPhoneSetupOfSecondApp(m_folder, m_scratch);
    DeleteFileW(m_scratch.Child(L"plenk.txt").c_str());
    if (c.runs) {
      WriteFileBytes(m_scratch.Child(L"answers.txt"), "6\n");
      HANDLE process = PressInstall();
      ASSERT_NE(process, nullptr);
      EXPECT_EQ(WaitForExit(process, 90000), 0u);
      std::vector<std::string> runs = ReadLines(m_scratch.Child(L"programs.txt"));
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0], "Setup.exe|/lang=ENU /quiet");
    } else {
      WriteFileBytes(m_scratch.Child(L"answers.txt"), "1\n6\n");
      EXPECT_EQ(InstallThenQuit("text=6029 caption=6030 style=0x10"), 0u);
      EXPECT_TRUE(ReadLines(m_scratch.Child(L"programs.txt")).empty());
    }
  }
  std::vector<std::string> lines = Traces();
  EXPECT_TRUE(Contains(lines, "WinVerifyTrust() refused"));
  EXPECT_TRUE(Contains(lines, "is signed by Other Test Publisher, not by the launcher's publisher Zorv Test Publisher"));
  EXPECT_TRUE(Contains(lines, "is signed by Zorv Test Publisher, not by the launcher's publisher Zorv Test Publisher "
                              "(another signing key)"));
  EXPECT_TRUE(Contains(lines, "Helper.dll was refused: its signature could not be verified."));
  EXPECT_TRUE(Contains(lines, "helper.dat was refused: its signature could not be verified."));
  EXPECT_TRUE(Contains(lines, "was refused: its signature could not be verified."));
  EXPECT_TRUE(Contains(lines, "Installation finished with exit code: 0x00000000"));
}

TEST_F(VemtaroInstall, DriversUnderARestorePointThenNoSetupBringsTheMainDialogBack) {
  RegisterPortableDeviceSupport();
  Installer(L"drv_a.exe");
  Installer(L"drv_b.exe");
  Installer(L"drv_c.exe");
  CreateDirectoryW(m_folder.Child(L"Drivers").c_str(), nullptr);
  m_folder.WriteAutorun(std::string("[General]\r\nAppGUID=") + kSecondAppGuid +
                        "\r\nVersion=1.2.3\r\n"
                        "[CurrentPhonex64]\r\n1=\"%MorbiquenPath%\\drv_a.exe\" /S\r\n"
                        "2=%MorbiquenPath%\\drv_b.exe /path \"%MorbiquenPath%\\Drivers\"\r\n"
                        "[AllPhonex64]\r\n1=%MorbiquenPath%\\drv_c.exe /all\r\n"
                        "[CurrentPhonex86]\r\n1=%MorbiquenPath%\\drv_x86.exe\r\n");
  WriteFileBytes(m_scratch.Child(L"answers.txt"), "1\n6\n");
  EXPECT_EQ(InstallThenQuit("text=6018 caption=6014"), 0u);

  std::vector<std::string> runs = ReadLines(m_scratch.Child(L"programs.txt"));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], "drv_a.exe|/S");
  EXPECT_EQ(runs[1], "drv_b.exe|/path \"" + Narrow(m_folder.Child(L"Drivers")) + "\"");
  EXPECT_EQ(runs[2], "drv_c.exe|/all");
  std::vector<std::string> calls = ReadLines(m_scratch.Child(L"srclient.txt"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rfind("event=102 type=0 ", 0), 0u);
  EXPECT_NE(calls[0].find("desc=Morbiquen"), std::string::npos);
  EXPECT_EQ(calls[1].rfind("event=103 type=0 ", 0), 0u);
  EXPECT_EQ(calls[0].substr(calls[0].find("seq=")), calls[1].substr(calls[1].find("seq=")));

  std::vector<std::string> lines = Traces();
  size_t mtp = IndexOf(lines, "Checking MTP installation finished.");
  size_t restore = IndexOf(lines, "Creating restore point finished.");
  size_t pnp = IndexOf(lines, "Wait for PnP Install ending finished.");
  size_t none = IndexOf(lines, "No application setup available on phone/web!");
  EXPECT_LT(mtp, restore);
  EXPECT_LT(restore, pnp);
  EXPECT_LT(pnp, none);
  EXPECT_LT(none, lines.size());
  EXPECT_TRUE(Contains(lines, "QueryAndDownloadAppSetup() failed!"));
}

TEST_F(VemtaroInstall, WithoutPortableDeviceSupportTheRoadEndsBeforeTheDrivers) {
  Installer(L"drv_a.exe");
  m_folder.WriteAutorun(std::string("[General]\r\nAppGUID=") + kSecondAppGuid +
                        "\r\nVersion=1.2.3\r\n[CurrentPhonex64]\r\n1=%MorbiquenPath%\\drv_a.exe\r\n");
  WriteFileBytes(m_scratch.Child(L"answers.txt"), "6\n");
  HANDLE process = PressInstall();
  ASSERT_NE(process, nullptr);
  // The road ends at once and the main dialog comes back.
  bool ended = false;
  for (int i = 0; i < 300 && !ended; ++i) {
    Sleep(100);
    ended = ReadFileBytes(m_scratch.Child(L"trace.txt")).find("Checking MTP installation failed.") != std::string::npos;
  }
  EXPECT_TRUE(ended);
  QuitFromMainDialog();
  EXPECT_EQ(WaitForExit(process), 0u);
  EXPECT_TRUE(ReadLines(m_scratch.Child(L"programs.txt")).empty());
  EXPECT_TRUE(ReadLines(m_scratch.Child(L"srclient.txt")).empty());
}

}  // namespace
