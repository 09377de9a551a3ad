// The install road in process under Wine: the phone-or-web choice through
// the whole road, the retries with scripted answers, the phone packages on
// two mass-storage phones (drives S: and T: of the prefix, mapped by the
// test command), "Setup.zip" unpacked and the setup started with its
// command line, its exit code deciding the result.
#include "install_sequence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver_installation.h"
#include "file_browsing_mtp.h"
#include "file_browsing_udisk.h"
#include "install_test_support.h"
#include "kdl_resource_ids.h"
#include "launcher_state.h"
#include "mtp_support.h"
#include "phone_setup.h"
#include "progress_dialog.h"
#include "recording_progress_dialog.h"
#include "setup_launch.h"
#include "shell_start.h"
#include "trace_message.h"
#include "win_process.h"
#include "support/zip_writer.h"

using namespace installtest;
using testsupport::Narrow;
using testsupport::ReadFileBytes;
using testsupport::TempFolder;
using testsupport::Widen;
using testsupport::WriteFileBytes;

namespace {

// Two phones that differ only in the last part of their instance ids; DriveRoots maps the first to
// S: and the second to T:.
const wchar_t kPhoneA[] = L"USB\\VID_0FCE&PID_0001\\PHONEA";
const wchar_t kPhoneB[] = L"USB\\VID_0FCE&PID_0001\\PHONEB";

// ----------------------------------------------------------- scripted world

struct World {
  std::vector<std::wstring> massStorage;  // connected mass-storage phones
  int phoneQueries = 0;
  int failCopies = 0;          // phone copies that fail before one works
  std::wstring webVersion;     // empty: no web offer
  int failDownloads = 0;       // web downloads that fail before one works
  std::vector<bool> online;    // answers of the internet check, last repeats
  size_t onlineAsked = 0;
  bool trusted = true;
  std::vector<std::wstring> refusedNames;  // file names the check refuses even when trusted
  bool mtpInstalled = true;
  int licenseAnswer = 1;
  std::vector<INT_PTR> disconnectedAnswers;
  int disconnectedShown = 0;
  std::wstring setupExe;       // the stand-in program as the web's setup
  int webExitCode = 0;
  std::vector<std::wstring> verified;
  int writableWhileChecked = 0;  // checks during which the setup could be opened for writing
};
// The functions below are installed as plain function pointers and cannot carry state of their
// own, so they reach the running test's World through this pointer. SetUp points it at the
// fixture's member and TearDown sets it back to null.
World* g_world = nullptr;

std::vector<std::wstring> ListMassStorage() {
  // Counted so that a test can tell a second look for phones from the first, or prove that the
  // phones were not asked at all.
  ++g_world->phoneQueries;
  return g_world->massStorage;
}
std::vector<std::wstring> ListNoPortableDevices() { return {}; }
std::vector<std::wstring> ListFakePortableDevice() { return {L"USB\\VID_0FCE&PID_0002\\FAKE"}; }
// Knows only the fake device's id and returns 0 for any other. The path given here is what later
// appears as the `deviceId` of a setup found on that device.
int FakeInterfacePath(wchar_t* path, DWORD capacity, REFGUID, const wchar_t* instanceId) {
  if (lstrcmpiW(instanceId, L"USB\\VID_0FCE&PID_0002\\FAKE") != 0) return 0;
  lstrcpynW(path, L"\\\\?\\usb#vid_0fce&pid_0002#fake", capacity);
  return 1;
}

// The fake portable device, registered under the class ids the portable
// device browsing object creates, serving a host folder.
typedef void(WINAPI* FakeWpdResetFn)(const wchar_t* root);
// Loads the fake and registers it on the first call that succeeds; later calls return the stored
// function. The library stays loaded, because both the registration and that pointer depend on it.
// A failed load gives null, which the calling test asserts against.
FakeWpdResetFn FakePortableDevice() {
  static FakeWpdResetFn reset = nullptr;
  if (reset) return reset;
  std::wstring dll = WindowsPath(FAKE_WPD_DLL);
  HMODULE module = LoadLibraryW(dll.c_str());
  if (!module) return nullptr;
  for (const wchar_t* clsid : {L"{728A21C5-3D9E-48D7-9810-864848F0F404}", L"{0C15D503-D017-47CE-9016-7B3F978721CC}",
                               L"{DE2D022D-2480-43BE-97F0-D1FA2CF98F4F}", L"{08A99E2F-6D6D-4B80-AF5A-BAF2BCBE4CB9}"}) {
    HKEY key;
    std::wstring path = std::wstring(L"Software\\Classes\\CLSID\\") + clsid + L"\\InprocServer32";
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      continue;
    // The size is in bytes and includes the terminating null, as REG_SZ data requires.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                   static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t)));
    const wchar_t both[] = L"Both";
    RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(both), sizeof both);
    RegCloseKey(key);
  }
  reset = reinterpret_cast<FakeWpdResetFn>(reinterpret_cast<void*>(GetProcAddress(module, "FakeWpdReset")));
  return reset;
}
HRESULT NoPortableBrowsing(IFileBrowsing**) { return E_FAIL; }

std::vector<std::wstring> DriveRoots(const wchar_t* instanceId) {
  if (lstrcmpiW(instanceId, kPhoneA) == 0) return {L"S:\\"};
  if (lstrcmpiW(instanceId, kPhoneB) == 0) return {L"T:\\"};
  return {};
}

// Copies in four steps with progress, as the system does on a real disk;
// the first `failCopies` calls fail as an unplugged phone would.
BOOL WINAPI ScriptedCopy(LPCWSTR source, LPCWSTR target, LPPROGRESS_ROUTINE progress, LPVOID data, LPBOOL,
                         DWORD) {
  // The count goes down with each failed call, so 1 means that the second copy works, while 100
  // outlasts the retries of the tests here.
  if (g_world && g_world->failCopies > 0) {
    --g_world->failCopies;
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  std::string bytes = ReadFileBytes(source);
  LARGE_INTEGER total, done, zero = {};
  total.QuadPart = static_cast<LONGLONG>(bytes.size());
  for (int step = 1; step <= 4 && progress; ++step) {
    // The last step always reports the full size, whatever the rounding: 10 bytes give 2, 5, 7 and
    // 10. The target is written only after these steps, so a cancelled copy leaves no new file
    // behind.
    done.QuadPart = total.QuadPart * step / 4;
    if (progress(total, done, zero, zero, 1, CALLBACK_CHUNK_FINISHED, nullptr, nullptr, data) == PROGRESS_CANCEL) {
      SetLastError(ERROR_REQUEST_ABORTED);
      return FALSE;
    }
  }
  return WriteFileBytes(target, bytes) ? TRUE : FALSE;
}

INT_PTR License(HWND) { return g_world->licenseAnswer; }
INT_PTR Disconnected(HWND) {
  size_t at = static_cast<size_t>(g_world->disconnectedShown++);
  // Answers are used up in order. Once they run out the dialog says cancel, so a road that asks
  // more often than expected ends instead of looping forever.
  return at < g_world->disconnectedAnswers.size() ? g_world->disconnectedAnswers[at] : IDCANCEL;
}
bool MtpInstalled() { return g_world->mtpInstalled; }
int InstallMtp(IProgressDialog*, HWND) { return 0; }
bool Online() {
  if (g_world->online.empty()) return true;
  // With {false, true} the first question gets false and each later one true, because the index
  // stops at the last entry. An empty list means online.
  size_t at = std::min(g_world->onlineAsked++, g_world->online.size() - 1);
  return g_world->online[at];
}
int CheckOnline(HWND) { return Online() ? 1 : 0; }
int QueryWeb(AppSetupList* list, IProgressDialog*, const wchar_t* language) {
  EXPECT_STREQ(language, L"ENU");
  if (g_world->webVersion.empty()) return 0;
  AppSetupInfo record;
  record.name = L"Krundell Suite";
  record.version = g_world->webVersion;
  record.installArguments = L"/web /silent";
  record.url = L"http://127.0.0.1:1/Setup.exe";
  list->push_back(record);
  return 1;
}
int DownloadWeb(const AppSetupInfo& record, std::wstring* path, IProgressDialog*) {
  EXPECT_EQ(record.url, L"http://127.0.0.1:1/Setup.exe");
  if (g_world->failDownloads > 0) {
    --g_world->failDownloads;
    return 0;
  }
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  *path = std::wstring(temp) + L"KDL\\Setup.exe";
  CopyFileW(g_world->setupExe.c_str(), path->c_str(), FALSE);
  // The exit code file lies in the shared "KDL" folder and outlives a test, so it is deleted when
  // this run wants 0; otherwise an earlier code would be used again.
  if (g_world->webExitCode) WriteFileBytes(*path + L".exit", std::to_string(g_world->webExitCode));
  else DeleteFileW((*path + L".exit").c_str());
  return 1;
}
// Stands in for the signature check. It records each path in the order asked, and a refused name
// wins even when `trusted` is set.
int Verify(const HeldFile& program) {
  g_world->verified.push_back(program.Path());
  // All sharing modes are offered, so the open can fail only because whoever holds the file does
  // not share it for writing. A success is counted and makes the test fail later on.
  HANDLE file = CreateFileW(program.Path().c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    ++g_world->writableWhileChecked;
    CloseHandle(file);
  }
  const std::wstring& path = program.Path();
  // Names are compared with the end of the path, without case, so an entry can be a file name or a
  // relative path such as "data\helper.dat". The length is compared first, to keep the pointer
  // from starting before the path.
  for (const std::wstring& name : g_world->refusedNames)
    if (path.size() >= name.size() && lstrcmpiW(path.c_str() + path.size() - name.size(), name.c_str()) == 0)
      return 0;
  return g_world->trusted ? 1 : 0;
}

// A shell that, after the check and before the start, tries to put the
// replacement in place of the setup (write, replace, rename, delete), then
// starts what is there.
struct SwapAttempts {
  std::wstring replacement;
  int succeeded = 0;
  int tried = 0;
};
SwapAttempts g_swap;
BOOL WINAPI SwappingShell(SHELLEXECUTEINFOW* info) {
  std::wstring path = info->lpFile;
  // Counted apart from the successes: no success proves something only if this shell was really
  // called.
  ++g_swap.tried;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    ++g_swap.succeeded;
    CloseHandle(file);
  }
  // Each attempt goes at the same path in its own way, and each success is counted. If one did
  // succeed, the start at the end would run the replacement or find no file.
  if (MoveFileExW(g_swap.replacement.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) ++g_swap.succeeded;
  if (MoveFileExW(path.c_str(), (path + L".old").c_str(), 0)) ++g_swap.succeeded;
  if (DeleteFileW(path.c_str())) ++g_swap.succeeded;
  return ShellExecuteExW(info);
}

// A fake driver step: the progress dialog's cancel pressed while the first
// installer runs.
class CancellingInstallation : public CDriverInstallation {
 public:
  HRESULT Run(IProgressDialog* dialog, HWND owner, const wchar_t*) override {
    ++runs;
    // SendMessageW returns only after the dialog's window has handled the command, so the cancel
    // question has been answered by the time the next line asks for the result.
    SendMessageW(owner, WM_COMMAND, IDCANCEL, 0);
    return dialog->HasUserCancelled() ? E_ABORT : S_OK;
  }
  int runs = 0;
};

// ------------------------------------------------------------------ fixture

class RoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    g_moduleInstance = GetModuleHandleW(nullptr);
    std::wstring standins = WindowsPath(STANDINS_DIR);
    g_themingLibrary = LoadLibraryW((standins + L"\\Graphics\\Plenk.dll").c_str());
    ExchangeResourceInstance(LoadLibraryW((standins + L"\\Languages\\ENU\\KDLResources.dll").c_str()));
  }

  void SetUp() override {
    // The library is loaded once for the suite, where its result is not checked; each test checks
    // it here before relying on the logged boxes.
    ASSERT_NE(g_themingLibrary, nullptr);
    g_world = &m_world;
    m_world.setupExe = WindowsPath(PROGRAM_STANDIN);
    SetEnvironmentVariableW(L"PLENK_ANSWERS", m_folder.Child(L"answers.txt").c_str());
    SetEnvironmentVariableW(L"PLENK_LOG", m_folder.Child(L"plenk.txt").c_str());
    SetEnvironmentVariableW(L"INSTALL_PROGRAM_LOG", m_folder.Child(L"programs.txt").c_str());
    WriteFileBytes(m_folder.Child(L"answers.txt"), "");

    // The launcher folder: "Graphics\Plenk.dll" and "autorun.inf".
    CreateDirectoryW(m_folder.Child(L"Graphics").c_str(), nullptr);
    CopyFileW((WindowsPath(STANDINS_DIR) + L"\\Graphics\\Plenk.dll").c_str(),
              m_folder.Child(L"Graphics\\Plenk.dll").c_str(), FALSE);
    lstrcpynW(g_launcherFolder, m_folder.Path().c_str(), MAX_PATH);
    lstrcpynW(g_configPath, m_folder.Child(L"autorun.inf").c_str(), MAX_PATH);
    // Writes the configuration file, so g_configPath has to be set before this call.
    UseApplication(kSecondApplicationId);

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    m_kdl = std::wstring(temp) + L"KDL";
    CreateDirectoryW(m_kdl.c_str(), nullptr);
    // The "KDL" folder lies below the real temporary folder and is shared by all tests. A setup
    // left there by an earlier one could pass for a result of this one.
    DeleteFileW((m_kdl + L"\\Setup.zip").c_str());
    DeleteFileW((m_kdl + L"\\Setup.exe").c_str());

    for (const wchar_t* phone : {L"S:\\Morbiquen", L"T:\\Morbiquen"}) {
      RemoveTreeKeepingRoot(phone);
    }

    PhoneDiscoverySystem& discovery = PhoneDiscoverySystemCalls();
    // The saved copy is taken before the first entry changes. `discovery` is a reference to the
    // live table, so each assignment below takes effect at once and lasts until TearDown puts the
    // copy back; the two tables after it work the same way.
    m_savedDiscovery = discovery;
    discovery.listMassStorageDevices = ListMassStorage;
    discovery.listPortableDevices = ListNoPortableDevices;
    discovery.createPortableDeviceBrowsing = NoPortableBrowsing;
    FbUDiskSystem& udisk = FbUDiskSystemCalls();
    m_savedUDisk = udisk;
    udisk.findDriveRoots = DriveRoots;
    udisk.copyFileEx = ScriptedCopy;

    InstallServices& services = InstallServicesTable();
    m_savedServices = services;
    services.showLicense = License;
    services.showPhoneDisconnected = Disconnected;
    services.isMtpInstalled = MtpInstalled;
    services.installMtpSupport = InstallMtp;
    services.checkInternetConnection = CheckOnline;
    services.isInternetAvailable = Online;
    services.queryOnlineApplications = QueryWeb;
    services.downloadOnlineSetup = DownloadWeb;
    services.verifyDownloadedProgram = Verify;
    m_pnpWait.quietMs = 20;
    m_pnpWait.stepMs = 10;
    // Points into the fixture, which goes away after the test. Restoring the saved table in
    // TearDown also removes this pointer.
    services.pnpWait = &m_pnpWait;
  }

  void TearDown() override {
    PhoneDiscoverySystemCalls() = m_savedDiscovery;
    FbUDiskSystemCalls() = m_savedUDisk;
    InstallServicesTable() = m_savedServices;
    SetEnvironmentVariableW(L"PLENK_ANSWERS", nullptr);
    SetEnvironmentVariableW(L"PLENK_LOG", nullptr);
    SetEnvironmentVariableW(L"INSTALL_PROGRAM_LOG", nullptr);
    g_world = nullptr;
  }

  static void RemoveTreeKeepingRoot(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) testsupport::RemoveTree(path);
  }

  void UseApplication(const wchar_t* id) {
    lstrcpynW(g_applicationId, id, MAX_PATH);
    // Rewrites the whole file, with m_extraConfig at its end, so a test that sets extra sections
    // has to call this again. With the ENU resources the command line below becomes "/lang=ENU
    // /quiet".
    std::string text = "[General]\r\nAppGUID=" + Narrow(id) + "\r\nVersion=1.0\r\n[" + Narrow(id) +
                       "]\r\nSetupPkgFile=KrundellSuite_%Version%.zip\r\nSetupCmdline=/lang=%Locale% /quiet\r\n" +
                       m_extraConfig;
    WriteFileBytes(g_configPath, text);
  }

  // A package on a phone: the stand-in program as "Setup.exe" ending with
  // `exitCode`, and a marker file naming the phone.
  void PutPackage(const std::wstring& drive, const std::wstring& fileName, int exitCode = 0,
                  const std::string& marker = "") {
    PutSetupPackage(drive, fileName, WindowsPath(PROGRAM_STANDIN), exitCode,
                    marker.empty() ? Narrow(drive) : marker);
  }

  // One answer for each line, in the order the boxes appear, written as the number of the button:
  // 4 is IDRETRY, 2 is IDCANCEL and 6 is IDYES.
  void Answers(const std::string& lines) { WriteFileBytes(m_folder.Child(L"answers.txt"), lines); }
  // Keeps only the message box lines of the log and cuts them before " owner=", so that tests
  // compare text, caption and style but not the window a box belongs to.
  std::vector<std::string> Boxes() {
    std::vector<std::string> boxes;
    for (const std::string& line : ReadLines(m_folder.Child(L"plenk.txt")))
      if (line.rfind("MessageBoxPlus", 0) == 0) boxes.push_back(line.substr(0, line.find(" owner=")));
    return boxes;
  }
  std::vector<std::string> Programs() { return ReadLines(m_folder.Child(L"programs.txt")); }
  std::string Marker() { return ReadFileBytes(m_kdl + L"\\Setup\\data\\marker.txt"); }
  // Runs `step` with the trace monitor up; the lines it traced.
  template <class Step>
  std::vector<std::string> TracesOf(Step step) {
    testsupport::TraceMonitor monitor;
    EXPECT_TRUE(monitor.Start(Widen(PARDWIN_EXE), m_folder.Child(L"trace.txt")));
    // The reset has to follow the start, or the trace code would go on with what it had found
    // before the monitor was up. The second reset, after the stop, keeps later traces from relying
    // on a monitor that is gone.
    TraceResetForTest();  // look the monitor up again
    step();
    monitor.Stop();
    TraceResetForTest();
    return monitor.Lines();
  }

  TempFolder m_folder{L"install_road"};
  World m_world;
  std::wstring m_kdl;
  std::string m_extraConfig;
  PnpWait m_pnpWait;
  PhoneDiscoverySystem m_savedDiscovery;
  FbUDiskSystem m_savedUDisk;
  InstallServices m_savedServices;
};

// --------------------------------------------------------------- the table

struct ChoiceCase {
  const char* name;
  const wchar_t* phoneVersion;  // on phone A; null: no package
  const wchar_t* webVersion;    // null: no web offer
  const char* expectedProgram;  // "" when nothing runs
};

// Each row puts a version on the phone, on the web or on both, and the logged arguments show which
// one ran: "/lang=ENU /quiet" comes from the configuration and "/web /silent" from the web's
// record.
TEST_F(RoadTest, PhoneOrWebChoiceThroughTheWholeRoad) {
  const ChoiceCase cases[] = {
      {"phone only", L"1.2", nullptr, "Setup.exe|/lang=ENU /quiet"},
      {"web newer", L"1.2", L"1.3", "Setup.exe|/web /silent"},
      {"equal versions", L"1.3", L"1.3", "Setup.exe|/lang=ENU /quiet"},
      {"fields as numbers", L"2.10", L"2.9", "Setup.exe|/lang=ENU /quiet"},
      {"web only", nullptr, L"1.0", "Setup.exe|/web /silent"},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTreeKeepingRoot(L"S:\\Morbiquen");
    // The log collects the runs of all rows, so it is deleted to let each row expect exactly one
    // line.
    DeleteFileW(m_folder.Child(L"programs.txt").c_str());
    // Assigned in place, so g_world keeps pointing at the same object. This clears `setupExe` too,
    // which is why it is set again.
    m_world = World();
    m_world.setupExe = WindowsPath(PROGRAM_STANDIN);
    m_world.massStorage = {kPhoneA};
    if (c.phoneVersion) PutPackage(L"S:\\", std::wstring(L"KrundellSuite_") + c.phoneVersion + L".zip");
    if (c.webVersion) m_world.webVersion = c.webVersion;
    EXPECT_EQ(InstallApplication(nullptr), 1);
    std::vector<std::string> runs = Programs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], c.expectedProgram);
    // The setup from the phone gets the same check as the web's, on the
    // program that runs, held open against writers meanwhile.
    bool web = c.expectedProgram == std::string("Setup.exe|/web /silent");
    // One check for one program: the package holds no other code file, so the setup itself is the
    // only path passed to Verify.
    ASSERT_EQ(m_world.verified.size(), 1u);
    EXPECT_EQ(m_world.verified[0], m_kdl + (web ? L"\\Setup.exe" : L"\\Setup\\Setup.exe"));
    EXPECT_EQ(m_world.writableWhileChecked, 0);
    EXPECT_TRUE(Boxes().empty());
  }
}

TEST_F(RoadTest, NothingAnywhereShowsTheNoSetupBoxWhenOnline) {
  // The phone is connected but has no package, and the web offers nothing either. With no scripted
  // answers the internet check says online, so the missing setup is reported to the user.
  m_world.massStorage = {kPhoneA};
  EXPECT_EQ(InstallApplication(nullptr), 0);
  std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "MessageBoxPlus text=6018 caption=6014 style=0x10 options=1");
  EXPECT_TRUE(Programs().empty());
}

TEST_F(RoadTest, NothingAnywhereAndOfflineShowsNoFurtherBox) {
  m_world.online = {false};
  EXPECT_EQ(InstallApplication(nullptr), 0);
  EXPECT_TRUE(Boxes().empty());  // the internet check told the user itself
}

TEST_F(RoadTest, NonZeroExitCodeFailsTheRoad) {
  m_world.massStorage = {kPhoneA};
  // The program does run, as its log line shows, but its exit code of 7 makes the whole road
  // return 0.
  PutPackage(L"S:\\", L"KrundellSuite_1.0.zip", 7);
  EXPECT_EQ(InstallApplication(nullptr), 0);
  EXPECT_EQ(Programs().size(), 1u);
}

TEST_F(RoadTest, PhoneFailsThenTheUserTakesTheWebSetup) {
  m_world.massStorage = {kPhoneA};
  PutPackage(L"S:\\", L"KrundellSuite_1.5.zip");
  m_world.webVersion = L"1.0";
  m_world.failCopies = 100;
  // The first answer sends the road back to the phones, where the copy fails again. The second
  // takes the web's 1.0, although the phone's 1.5 is newer: the user's choice overrides the
  // version comparison.
  m_world.disconnectedAnswers = {IDRETRY, IDC_USE_WEB_VERSION};
  EXPECT_EQ(InstallApplication(nullptr), 1);
  EXPECT_EQ(m_world.disconnectedShown, 2);
  EXPECT_EQ(m_world.phoneQueries, 2);  // the first query and one requery
  std::vector<std::string> runs = Programs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], "Setup.exe|/web /silent");
}

TEST_F(RoadTest, PhoneFailsOnceWithoutWebAndTheRetryWorks) {
  m_world.massStorage = {kPhoneA};
  PutPackage(L"S:\\", L"KrundellSuite_1.5.zip");
  // One failed copy, then a working one. Without a web offer the question comes from a plain
  // message box rather than the dialog that offers the web version, which is why the answer goes
  // through the answers file.
  m_world.failCopies = 1;
  Answers("4\n");  // IDRETRY
  EXPECT_EQ(InstallApplication(nullptr), 1);
  std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "MessageBoxPlus text=6023 caption=6021 style=0x15 options=1");
  EXPECT_EQ(Programs().size(), 1u);
  // The marker was unpacked from the package on S:, which proves that the second copy really
  // delivered the phone's setup.
  EXPECT_EQ(Marker(), "S:\\");
}

TEST_F(RoadTest, PhoneFailsWithoutWebAndTheUserGivesUp) {
  m_world.massStorage = {kPhoneA};
  PutPackage(L"S:\\", L"KrundellSuite_1.5.zip");
  m_world.failCopies = 100;
  // Two failed copies give two boxes. After the cancel the road ends without a setup having
  // started.
  Answers("4\n2\n");  // retry, then cancel
  EXPECT_EQ(InstallApplication(nullptr), 0);
  EXPECT_EQ(Boxes().size(), 2u);
  EXPECT_TRUE(Programs().empty());
}

TEST_F(RoadTest, PhoneGoneAtTheRequeryKeepsAskingUntilCancel) {
  m_world.massStorage = {kPhoneA};
  PutPackage(L"S:\\", L"KrundellSuite_1.5.zip");
  m_world.failCopies = 100;
  m_world.webVersion = L"1.0";
  // The phone stays in the list and each copy fails, so every retry leads back to the same
  // question. The web offer is not used by itself: without IDC_USE_WEB_VERSION the cancel ends the
  // road with nothing run.
  m_world.disconnectedAnswers = {IDRETRY, IDRETRY, IDCANCEL};
  EXPECT_EQ(InstallApplication(nullptr), 0);
  EXPECT_EQ(m_world.disconnectedShown, 3);
  EXPECT_TRUE(Programs().empty());
}

TEST_F(RoadTest, OfflineWebDownloadRetriesUntilTheConnectionIsBack) {
  m_world.webVersion = L"1.0";
  m_world.failDownloads = 1;
  // The download fails while the check says offline, which leads to the retry box instead of the
  // final one. The answer 4 retries, and the second download works because only one was set to
  // fail.
  m_world.online = {false, true};
  Answers("4\n");
  EXPECT_EQ(InstallApplication(nullptr), 1);
  std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "MessageBoxPlus text=6019 caption=6008 style=0x35 options=1");
}

TEST_F(RoadTest, OnlineWebDownloadFailureShowsTheNoSetupBox) {
  m_world.webVersion = L"1.0";
  // A second download would work, but none is tried: with the connection up, the failure counts as
  // final and the box offers no retry.
  m_world.failDownloads = 1;
  EXPECT_EQ(InstallApplication(nullptr), 0);
  std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "MessageBoxPlus text=6018 caption=6014 style=0x10 options=1");
}

// A refused setup, from the web or out of a phone's package, never runs:
// the user is told in a message box and the trace says why.
TEST_F(RoadTest, UntrustedSetupNeverRunsAndTheUserIsTold) {
  struct Case {
    const char* name;
    bool phone;
    const wchar_t* program;
  };
  const Case cases[] = {{"web", false, L"\\Setup.exe"}, {"phone", true, L"\\Setup\\Setup.exe"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTreeKeepingRoot(L"S:\\Morbiquen");
    // The box log is emptied for each case so that the single box expected below belongs to this
    // case.
    DeleteFileW(m_folder.Child(L"plenk.txt").c_str());
    m_world = World();
    m_world.setupExe = WindowsPath(PROGRAM_STANDIN);
    m_world.trusted = false;
    if (c.phone) {
      m_world.massStorage = {kPhoneA};
      PutPackage(L"S:\\", L"KrundellSuite_1.0.zip");
    } else {
      m_world.webVersion = L"1.0";
    }
    std::vector<std::string> lines = TracesOf([] { EXPECT_EQ(InstallApplication(nullptr), 0); });
    ASSERT_EQ(m_world.verified.size(), 1u);
    // The refusal concerns the path that would have been started: the downloaded file itself for
    // the web, the unpacked one for the phone.
    EXPECT_EQ(m_world.verified[0], m_kdl + c.program);
    EXPECT_TRUE(Programs().empty());
    std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "MessageBoxPlus text=6029 caption=6030 style=0x10 options=1");
    std::string refused = "ERROR! The setup " + Narrow(m_kdl + c.program) +
                          " was refused: its signature could not be verified.";
    EXPECT_TRUE(Contains(lines, refused.c_str()));
    EXPECT_TRUE(Contains(lines, "Unable to launch setup file!"));
    // RunProgram traces "Launching " before it calls the shell, so the missing line shows that no
    // start was even attempted.
    EXPECT_FALSE(Contains(lines, "Launching "));
  }
}

// Every code file of the phone's package is checked like the setup before
// the setup runs, found by its extension or by an executable's header under
// another name; one refusal and nothing runs. Other files are not checked.
TEST_F(RoadTest, EveryCodeFileOfThePhonePackageIsCheckedBeforeTheSetupRuns) {
  struct Case {
    const char* name;
    const char* file;  // in the package
    const char* data;
    bool code;
  };
  // Each row adds one file to the package. "helper.dat" is known only by its first two bytes,
  // while "Runtime.MSI" does not begin with "MZ" and is known by its extension, in any case. "M
  // notes" and "ZM" come close to the header without matching it.
  const Case cases[] = {
      {"a library beside the setup", "Helper.dll", "MZ library", true},
      {"an executable image under a data name", "data/helper.dat", "MZ\x90 image", true},
      {"an installer package in a sub-folder", "redist/Runtime.MSI", "\xD0\xCF\x11\xE0", true},
      {"a screen saver", "Phone.scr", "MZ saver", true},
      {"a control-panel file", "Phone.cpl", "MZ applet", true},
      {"a driver", "drivers/phone.sys", "MZ driver", true},
      {"a text file", "data/notes.txt", "M notes", false},
      {"a file without an extension", "LICENSE", "ZM", false},
  };
  for (const Case& c : cases) {
    for (bool refused : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (refused ? ", refused" : ", trusted"));
      RemoveTreeKeepingRoot(L"S:\\Morbiquen");
      DeleteFileW(m_folder.Child(L"plenk.txt").c_str());
      DeleteFileW(m_folder.Child(L"programs.txt").c_str());
      m_world = World();
      m_world.massStorage = {kPhoneA};
      std::wstring inFolder = Widen(c.file);
      // Names inside the archive use slashes, while the paths passed to Verify use backslashes.
      for (wchar_t& ch : inFolder)
        if (ch == L'/') ch = L'\\';
      if (refused) m_world.refusedNames = {inFolder};
      PutSetupPackage(L"S:\\", L"KrundellSuite_1.0.zip", WindowsPath(PROGRAM_STANDIN), 0, "",
                      {{c.file, c.data}});
      // A refusal matters only for a file that is checked. For the text file and "LICENSE" the
      // refused name never reaches Verify, so the setup runs in both rounds.
      const bool runs = !(refused && c.code);
      EXPECT_EQ(InstallApplication(nullptr), runs ? 1 : 0);
      EXPECT_EQ(Programs().size(), runs ? 1u : 0u);
      std::vector<std::wstring> expected = {m_kdl + L"\\Setup\\Setup.exe"};
      if (c.code) expected.push_back(m_kdl + L"\\Setup\\" + inFolder);
      // The order counts as well: the setup is checked first and the other code file after it.
      EXPECT_EQ(m_world.verified, expected);
      std::vector<std::string> boxes = Boxes();
      if (runs) {
        EXPECT_TRUE(boxes.empty());
      } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "MessageBoxPlus text=6029 caption=6030 style=0x10 options=1");
      }
    }
  }
}

// From the check until the setup's process has started, the setup can be
// neither written, replaced, renamed nor deleted; the checked one runs.
TEST_F(RoadTest, TheCheckedSetupCannotBeSwappedBeforeItStarts) {
  m_world.massStorage = {kPhoneA};
  PutPackage(L"S:\\", L"KrundellSuite_1.0.zip", 0, "checked");
  g_swap = SwapAttempts();
  g_swap.replacement = m_folder.Child(L"Other.exe");
  ASSERT_TRUE(CopyFileW(WindowsPath(PROGRAM_STANDIN).c_str(), g_swap.replacement.c_str(), FALSE));
  SetShellStartForTest(SwappingShell);
  int result = InstallApplication(nullptr);
  // Taken out before the first expectation, so that a failing one cannot leave the swapping shell
  // in place for the tests that follow.
  SetShellStartForTest(nullptr);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(g_swap.tried, 1);
  // All four attempts have to fail: opening for writing, replacing, renaming and deleting.
  EXPECT_EQ(g_swap.succeeded, 0);
  EXPECT_EQ(Programs().size(), 1u);
  EXPECT_EQ(Marker(), "checked");
  // Let go once started: the finished setup's file can be changed again.
  HANDLE file = CreateFileW((m_kdl + L"\\Setup\\Setup.exe").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  // Opened without any sharing, which works only when nobody else has the file open. A hold that
  // outlasted the launch would show here.
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

TEST_F(RoadTest, TwoPhonesWithTheSameVersionTakeTheLaterOne) {
  // Phone B is listed after phone A. With equal versions the later entry is taken, so the marker
  // has to come from T:.
  m_world.massStorage = {kPhoneA, kPhoneB};
  PutPackage(L"S:\\", L"KrundellSuite_2.0.zip", 0, "A");
  PutPackage(L"T:\\", L"KrundellSuite_2.0.zip", 0, "B");
  EXPECT_EQ(InstallApplication(nullptr), 1);
  EXPECT_EQ(Marker(), "B");
}

TEST_F(RoadTest, TwoPhonesTheNewerWins) {
  m_world.massStorage = {kPhoneA, kPhoneB};
  // 10 is greater than 9, so phone A wins although it is listed first; comparing the versions as
  // text, or just taking the last phone, would give B.
  PutPackage(L"S:\\", L"KrundellSuite_2.10.zip", 0, "A");
  PutPackage(L"T:\\", L"KrundellSuite_2.9.zip", 0, "B");
  EXPECT_EQ(InstallApplication(nullptr), 1);
  EXPECT_EQ(Marker(), "A");
}

TEST_F(RoadTest, FirstApplicationGetsItsCountryAndTheThemingLibrary) {
  UseApplication(kFirstApplicationId);
  m_world.massStorage = {kPhoneA};
  // The theming library the launcher puts beside the setup is its own: not
  // part of the package, not checked as the package's files are.
  m_world.refusedNames = {L"\\Plenk.dll"};
  PutPackage(L"S:\\", L"KrundellSuite_1.0.zip");
  HWND combo = CreateWindowExW(0, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(combo, nullptr);
  LRESULT index = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Country"));
  // The country number is the item's data, not its text; 94 is what appears after "/G:" once the
  // item is selected.
  SendMessageW(combo, CB_SETITEMDATA, index, 94);

  // Without a selection the setup still runs and gets "/G:-1".
  EXPECT_EQ(InstallApplication(combo), 1);  // nothing selected
  SendMessageW(combo, CB_SETCURSEL, index, 0);
  EXPECT_EQ(InstallApplication(combo), 1);
  std::vector<std::string> runs = Programs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], "Setup.exe|/lang=ENU /quiet /G:-1");
  EXPECT_EQ(runs[1], "Setup.exe|/lang=ENU /quiet /G:94");
  EXPECT_NE(GetFileAttributesW((m_kdl + L"\\Setup\\Plenk.dll").c_str()), INVALID_FILE_ATTRIBUTES);

  // The licence comes before everything else, so the number of program runs stays at the two from
  // above.
  m_world.licenseAnswer = 2;  // licence refused: nothing else happens
  EXPECT_EQ(InstallApplication(combo), 0);
  EXPECT_EQ(Programs().size(), 2u);
  DestroyWindow(combo);
}

TEST_F(RoadTest, MissingPortableDeviceSupportEndsTheRoad) {
  m_world.mtpInstalled = false;
  m_world.massStorage = {kPhoneA};
  PutPackage(L"S:\\", L"KrundellSuite_1.0.zip");
  EXPECT_EQ(InstallApplication(nullptr), 0);
  // The road ends before the phones are looked for: the package on S: is there but never seen.
  EXPECT_EQ(m_world.phoneQueries, 0);
  EXPECT_TRUE(Programs().empty());
}

// Offline, the portable-device support's no-internet box belongs to the
// progress window, the one launcher window shown then.
bool Offline() { return false; }
TEST_F(RoadTest, NoInternetBoxOfThePortableDeviceSupportIsOwnedByTheProgressWindow) {
  m_world.mtpInstalled = false;
  // Puts the launcher's own installer back in place of the fake one, so that its box really
  // appears. The internet check is replaced underneath it, which keeps the test independent of the
  // machine's connection.
  InstallServicesTable().installMtpSupport = m_savedServices.installMtpSupport;
  SetInternetCheckForTest(Offline);
  int result = InstallApplication(nullptr);
  SetInternetCheckForTest(nullptr);
  EXPECT_EQ(result, 0);
  std::vector<std::string> boxes;
  // Boxes() would cut off the owner, which is the point here, so the line is cut only before "
  // answer=".
  for (const std::string& line : ReadLines(m_folder.Child(L"plenk.txt")))
    if (line.rfind("MessageBoxPlus", 0) == 0) boxes.push_back(line.substr(0, line.find(" answer=")));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "MessageBoxPlus text=6009 caption=6008 style=0x30 options=1 owner=1");
}

TEST_F(RoadTest, ConfirmedCancelDuringTheDriversEndsQuietly) {
  m_extraConfig = "[CurrentPhonex64]\r\n1=a.exe\r\n2=b.exe\r\n";
  // SetUp has already written the file without the driver section, so it has to be written again.
  UseApplication(kSecondApplicationId);
  m_world.massStorage = {kPhoneA};
  PutPackage(L"S:\\", L"KrundellSuite_1.0.zip");
  CancellingInstallation installation;
  InstallServicesTable().driverInstallation = &installation;
  Answers("6\n");  // yes, cancel
  EXPECT_EQ(InstallApplication(nullptr), 0);
  // The section lists two installers. The confirmed cancel makes the first return E_ABORT, and the
  // second is never run.
  EXPECT_EQ(installation.runs, 1);
  std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);  // the cancel question only
  EXPECT_EQ(boxes[0].rfind("MessageBoxPlus text=6028 caption=6027", 0), 0u);
  // A cancel in the driver step ends the road before any phone is asked for a setup.
  EXPECT_EQ(m_world.phoneQueries, 0);
  EXPECT_TRUE(Programs().empty());
}

TEST_F(RoadTest, PackageWithAnotherExtensionIsExpandedAsZip) {
  m_world.massStorage = {kPhoneA};
  PutPackage(L"S:\\", L"KrundellSuite_1.0.zip");
  // UnpackSetup is called directly, because the phone's own package already ends in ".zip" and
  // would not take the renaming path. The dialog is null, so the unpack has to work without one.
  std::wstring odd = m_kdl + L"\\Setup.pkg";
  ASSERT_TRUE(CopyFileW(L"S:\\Morbiquen\\Applications\\KrundellSuite_1.0.zip", odd.c_str(), FALSE));
  std::wstring out;
  ASSERT_EQ(UnpackSetup(nullptr, GetResourceInstance(), &out, false, odd, m_folder.Child(L"Graphics")), 1);
  EXPECT_EQ(out, m_kdl + L"\\Setup\\");
  // The file was renamed, not just read: "Setup.pkg" is now "Setup.zip" and stays there after the
  // unpack.
  EXPECT_NE(GetFileAttributesW((m_kdl + L"\\Setup.zip").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Marker(), "S:\\");
}

// The phone's package expands as the launcher's own copy expands its
// archives: each item named on line 2 of the progress dialog and traced, the
// cancel checked between items.
std::wstring WritePackage(const std::wstring& path, const std::vector<ZipWriterEntry>& entries) {
  std::vector<uint8_t> zip = ZipWriterBuild(entries, ZipWriterOptions());
  WriteFileBytes(path, std::string(zip.begin(), zip.end()));
  return path;
}

TEST_F(RoadTest, PhonePackageExpandsItemByItemWithItsNamesAndTraces) {
  std::wstring archive = WritePackage(m_kdl + L"\\Setup.zip", {ZipWriterMakeEntry("Setup.exe", "exe"),
                                                               ZipWriterMakeEntry("data/", "", 0x10),
                                                               ZipWriterMakeEntry("data/marker.txt", "inside")});
  testsupport::RecordingProgressDialog dialog;
  std::wstring out;
  std::vector<std::string> lines = TracesOf([&] {
    EXPECT_EQ(UnpackSetup(&dialog, GetResourceInstance(), &out, false, archive, m_folder.Child(L"Graphics")), 1);
  });
  EXPECT_EQ(out, m_kdl + L"\\Setup\\");
  EXPECT_EQ(Marker(), "inside");
  // The first line is the text of the step, set by UnpackSetup itself; the items follow in archive
  // order, with their names as stored.
  std::vector<std::wstring> items(dialog.m_allLines.begin() + 1, dialog.m_allLines.end());  // after line 1
  EXPECT_EQ(items, (std::vector<std::wstring>{L"Setup.exe", L"data/", L"data/marker.txt"}));
  EXPECT_GE(dialog.m_questions, 4);  // before each item, at the end, and after the unpack
  EXPECT_TRUE(Contains(lines, "Extracting from " + Narrow(archive)));
  // The traced path mixes separators because the item's name is appended exactly as it stands in
  // the archive.
  EXPECT_TRUE(Contains(lines, "Extracted: " + Narrow(m_kdl) + "\\Setup\\data/marker.txt"));
  EXPECT_TRUE(Contains(lines, "3 zip items extracted"));
  EXPECT_TRUE(Contains(lines, "Ready to launch Setup."));
}

TEST_F(RoadTest, CancelBetweenPackageItemsStopsTheUnpack) {
  std::wstring archive =
      WritePackage(m_kdl + L"\\Setup.zip", {ZipWriterMakeEntry("1.txt", "1"), ZipWriterMakeEntry("2.txt", "2")});
  testsupport::RecordingProgressDialog dialog;
  // The first question, before "1.txt", gets no and the second gets yes.
  dialog.m_cancelAtQuestion = 2;  // before the second item
  std::wstring out;
  EXPECT_EQ(UnpackSetup(&dialog, GetResourceInstance(), &out, false, archive, m_folder.Child(L"Graphics")), 0);
  // What was unpacked before the cancel stays on the disk; nothing is rolled back.
  EXPECT_NE(GetFileAttributesW((m_kdl + L"\\Setup\\1.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW((m_kdl + L"\\Setup\\2.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Packages the unpack refuses, and names it keeps inside the folder.
TEST_F(RoadTest, EmptyOrHostilePackagesAreRefused) {
  struct Case {
    const char* label;
    std::vector<ZipWriterEntry> entries;
    int result;
    const char* trace;
  };
  // Item numbers in the traces start at 0, so "CON" as the second entry is item 1. The last row is
  // a success: climbing and absolute names are not refused but cut down to a plain path inside the
  // folder.
  const Case cases[] = {
      {"no items", {}, 0, "ERROR! No file found to extract"},
      {"device name", {ZipWriterMakeEntry("Setup.exe", "exe"), ZipWriterMakeEntry("CON", "device")}, 0,
       "ERROR! Failed to extract item 1 to "},
      {"stream name", {ZipWriterMakeEntry("Setup.exe:stream", "s")}, 0, "ERROR! Failed to extract item 0 to "},
      {"climbing names stay inside",
       {ZipWriterMakeEntry("../../escape.exe", "x"), ZipWriterMakeEntry("C:\\abs.txt", "a")}, 1,
       "2 zip items extracted"},
  };
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::wstring archive = WritePackage(m_kdl + L"\\Setup.zip", c.entries);
    std::wstring out;
    std::vector<std::string> lines = TracesOf([&] {
      EXPECT_EQ(UnpackSetup(nullptr, GetResourceInstance(), &out, false, archive, m_folder.Child(L"Graphics")),
                c.result);
    });
    EXPECT_TRUE(Contains(lines, c.trace));
    if (c.result == 0) {
      EXPECT_TRUE(Contains(lines, "ERROR! Failed to extract from " + Narrow(archive)));
    }
    // Two steps up from "KDL\Setup" is the temporary folder and one step up is "KDL"; the file may
    // appear in neither.
    EXPECT_EQ(GetFileAttributesW((std::wstring(temp) + L"escape.exe").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((m_kdl + L"\\escape.exe").c_str()), INVALID_FILE_ATTRIBUTES);
    if (c.result == 1) {
      EXPECT_NE(GetFileAttributesW((m_kdl + L"\\Setup\\escape.exe").c_str()), INVALID_FILE_ATTRIBUTES);
      EXPECT_NE(GetFileAttributesW((m_kdl + L"\\Setup\\abs.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    }
  }
}

// An empty package on the phone ends the road before anything runs.
TEST_F(RoadTest, EmptyPhonePackageEndsTheRoad) {
  m_world.massStorage = {kPhoneA};
  CreateDirectoryW(L"S:\\Morbiquen", nullptr);
  CreateDirectoryW(L"S:\\Morbiquen\\Applications", nullptr);
  // Written directly, since PutPackage would add a setup program and the package would not be
  // empty.
  WritePackage(L"S:\\Morbiquen\\Applications\\KrundellSuite_1.0.zip", {});
  std::vector<std::string> lines = TracesOf([] { EXPECT_EQ(InstallApplication(nullptr), 0); });
  EXPECT_TRUE(Contains(lines, "ERROR! No file found to extract"));
  EXPECT_TRUE(Contains(lines, "Unable to unzip setup file!"));
  // The road stops at the failed unpack, so there is nothing to check and nothing to start.
  EXPECT_TRUE(m_world.verified.empty());
  EXPECT_TRUE(Programs().empty());
}

struct MixedCase {
  const char* name;
  const wchar_t* massStorageFile;
  const wchar_t* portableFile;
  const char* expectedMarker;
};

TEST_F(RoadTest, PortableDeviceAndMassStoragePhones) {
  FakeWpdResetFn reset = FakePortableDevice();
  ASSERT_NE(reset, nullptr);
  std::wstring device = m_folder.Child(L"fake_phone");
  std::wstring storage = device + L"\\Phone memory";
  // SetUp has switched portable devices off; these three entries bring in the fake one next to the
  // phone on S:. TearDown restores them with the rest of the table.
  PhoneDiscoverySystem& discovery = PhoneDiscoverySystemCalls();
  discovery.listPortableDevices = ListFakePortableDevice;
  discovery.getDeviceInterfacePath = FakeInterfacePath;
  discovery.createPortableDeviceBrowsing = CFileBrowsingMTP::Create;
  // "2.0a" beats "2.0" because the longer version is newer when the beginnings are equal. A null
  // mass-storage file leaves S: without a package while the phone stays connected.
  const MixedCase cases[] = {
      // Equal versions: the portable device, enumerated later, wins.
      {"equal", L"KrundellSuite_2.0.zip", L"KrundellSuite_2.0.zip", "MTP"},
      {"mass storage newer", L"KrundellSuite_2.1.zip", L"KrundellSuite_2.0.zip", "S:\\"},
      {"portable device newer", L"KrundellSuite_2.0.zip", L"KrundellSuite_2.0a.zip", "MTP"},
      {"portable device only", nullptr, L"KrundellSuite_1.0.zip", "MTP"},
  };
  for (const MixedCase& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTreeKeepingRoot(L"S:\\Morbiquen");
    RemoveTreeKeepingRoot(device);
    CreateDirectoryW(device.c_str(), nullptr);
    CreateDirectoryW(storage.c_str(), nullptr);
    // The device's folder was just deleted and built anew, so the fake is pointed at it again for
    // each row.
    reset(device.c_str());
    m_world.massStorage = {kPhoneA};
    if (c.massStorageFile) PutPackage(L"S:\\", c.massStorageFile);
    PutPackage(storage + L"\\", c.portableFile, 0, "MTP");
    EXPECT_EQ(InstallApplication(nullptr), 1);
    EXPECT_EQ(Marker(), c.expectedMarker);
  }

  // The copy from the portable device reports its progress.
  AppSetupList list;
  testsupport::RecordingProgressDialog quiet;
  // Finds the package that the last row left on the device, version 1.0. The mass-storage phone
  // plays no part in this query.
  ASSERT_EQ(QueryMtpPhones(L"KrundellSuite_%Version%.zip", &list, &quiet), 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].deviceType, kSetupOnPortableDevicePhone);
  EXPECT_EQ(list[0].deviceId, L"\\\\?\\usb#vid_0fce&pid_0002#fake");
  // The path starts at the device, with the storage's name as its first part; there is no drive
  // letter.
  EXPECT_EQ(list[0].folder, L"\\Phone memory\\Morbiquen\\Applications");
  CPhoneUpdates sink;
  testsupport::RecordingProgressDialog dialog;
  std::wstring local;
  ASSERT_EQ(GetSetupFromPhone(&sink, &dialog, GetResourceInstance(), &local, list[0]), 1);
  ASSERT_GE(dialog.m_progress.size(), 2u);
  EXPECT_EQ(dialog.m_progress.back().first, static_cast<ULONGLONG>(list[0].size));
  EXPECT_EQ(ReadFileBytes(local), ReadFileBytes(storage + L"\\Morbiquen\\Applications\\" + list[0].file));
}

TEST_F(RoadTest, QueriesAndLaunchAreTraced) {
  m_world.massStorage = {kPhoneA};
  // The phone's 1.2 beats the web's 1.1, so both queries list a file and the phone's command line
  // is traced. Exit code 3 then makes the launch fail.
  PutPackage(L"S:\\", L"KrundellSuite_1.2.zip", 3);
  m_world.webVersion = L"1.1";
  std::vector<std::string> lines = TracesOf([] { EXPECT_EQ(InstallApplication(nullptr), 0); });
  const char* expected[] = {
      "Checking MTP installation finished.",
      "Checking driver installation...",
      "AutoRun.inf file contains no phone driver installation information.",
      "Checking driver installation finished.",
      "Query for phone available applications...",
      "Query for phone available applications finished:",
      "File 1: Version: 1.2",
      "Query for online available applications...",
      "Query for online available applications finished:",
      "File 1: Version: 1.1",
      "Ready to launch Setup.",
      "with parameters [/lang=ENU /quiet]",
      "Installation finished with exit code: 0x00000003",
      "Unable to launch setup file!",
  };
  // Each text is searched for from the line after the last hit, so order matters while other lines
  // may stand in between. A text that is not found leaves the position unchanged, so the remaining
  // ones are still checked.
  size_t at = 0;
  for (const char* text : expected) {
    size_t found = lines.size();
    for (size_t i = at; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) {
        found = i;
        break;
      }
    }
    EXPECT_LT(found, lines.size()) << "missing or out of order: " << text;
    if (found < lines.size()) at = found + 1;
  }
}

// ------------------------------------------------------- discovery directly

TEST_F(RoadTest, DiscoveryIgnoresOtherExtensionsAndMissingFolders) {
  m_world.massStorage = {kPhoneA, kPhoneB};  // phone B has no folder
  PutPackage(L"S:\\", L"KrundellSuite_1.0.zip");
  // Both files that do not fit carry version 9.0, so accepting either by mistake would add a
  // second, newer entry to the list.
  PutPackage(L"S:\\", L"KrundellSuite_9.0.cab");
  PutPackage(L"S:\\", L"Other_9.0.zip");
  testsupport::RecordingProgressDialog dialog;
  AppSetupList list;
  EXPECT_EQ(QueryPhoneApplications(&dialog, GetResourceInstance(), &list, L"KrundellSuite_%Version%.zip"), 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].version, L"1.0");
  EXPECT_EQ(list[0].deviceType, kSetupOnMassStoragePhone);
  EXPECT_EQ(list[0].deviceId, kPhoneA);
  EXPECT_EQ(list[0].folder, L"S:\\Morbiquen\\Applications");
  EXPECT_EQ(list[0].file, L"KrundellSuite_1.0.zip");
  EXPECT_GT(list[0].size, 0);
}

TEST_F(RoadTest, CancelDuringDiscoveryKeepsWhatWasFound) {
  m_world.massStorage = {kPhoneA, kPhoneB};
  PutPackage(L"S:\\", L"KrundellSuite_1.0.zip");
  PutPackage(L"T:\\", L"KrundellSuite_2.0.zip");
  testsupport::RecordingProgressDialog dialog;
  // The first question comes after S: has been searched. The result is 0 for the cancel, yet the
  // 1.0 found there stays in the list and T: is never read.
  dialog.m_cancelAtQuestion = 1;  // after the first volume
  AppSetupList list;
  EXPECT_EQ(QueryUDiskPhones(L"KrundellSuite_%Version%.zip", &list, &dialog), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].version, L"1.0");
}

TEST_F(RoadTest, PhoneCopyReportsProgressAndCancels) {
  m_world.massStorage = {kPhoneA};
  PutPackage(L"S:\\", L"KrundellSuite_1.0.zip");
  AppSetupList list;
  testsupport::RecordingProgressDialog quiet;
  QueryUDiskPhones(L"KrundellSuite_%Version%.zip", &list, &quiet);
  ASSERT_EQ(list.size(), 1u);

  CPhoneUpdates sink;
  testsupport::RecordingProgressDialog dialog;
  std::wstring local;
  ASSERT_EQ(GetSetupFromPhone(&sink, &dialog, GetResourceInstance(), &local, list[0]), 1);
  // The local copy is called "Setup" with the package's extension, whatever its name on the phone.
  EXPECT_EQ(local, m_kdl + L"\\Setup.zip");
  ASSERT_GE(dialog.m_progress.size(), 5u);  // the marquee and four steps
  EXPECT_EQ(dialog.m_progress.back().first, dialog.m_progress.back().second);
  // The sink refers to the dialog only during the copy; a pointer kept longer could outlive the
  // dialog.
  EXPECT_EQ(sink.m_dialog, nullptr);

  testsupport::RecordingProgressDialog cancelling;
  // The copy has to stop at the second question: exactly two are counted below, so no further step
  // was reported after the cancel.
  cancelling.m_cancelAtQuestion = 2;
  EXPECT_EQ(GetSetupFromPhone(&sink, &cancelling, GetResourceInstance(), &local, list[0]), 0);
  EXPECT_EQ(cancelling.m_questions, 2);

  AppSetupInfo web = list[0];
  // A record from the web names no file on a phone, so the copy is refused even though its other
  // fields are valid.
  web.deviceType = kSetupOnWeb;
  EXPECT_EQ(GetSetupFromPhone(&sink, &dialog, GetResourceInstance(), &local, web), 0);
}

TEST_F(RoadTest, SinkAnswersOnlyItsInterfaces) {
  CPhoneUpdates sink;
  // Starts as something other than null, so the null after the refused interface is known to have
  // been written by the call.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(sink.QueryInterface(IID_IFbEvents, &out), S_OK);
  EXPECT_EQ(out, static_cast<IFbEvents*>(&sink));
  EXPECT_EQ(sink.QueryInterface(IID_IFileBrowsing, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // The count does not move: the sink lives on the stack or in its owner, and a Release must never
  // delete it.
  EXPECT_EQ(sink.AddRef(), 1u);
  EXPECT_EQ(sink.Release(), 1u);
  // Without a dialog every event is ignored.
  FbEventData data = {sizeof(FbEventData), L"x", 10, 5};
  // 0 lets the download go on, so events that arrive with no dialog set do no harm.
  EXPECT_EQ(sink.OnFbEvent(nullptr, FbEventDownloadProgress, &data), 0);
}

}  // namespace
