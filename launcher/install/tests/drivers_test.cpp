// Phone driver installation under Wine: the restore point through a
// stand-in of the system's library, installers run in order with their
// placeholders replaced, driver-file removal, cancel, the Plug and Play wait.
#include "driver_installation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install_test_support.h"
#include "recording_progress_dialog.h"
#include "win_process.h"

using namespace installtest;
using testsupport::Narrow;
using testsupport::TempFolder;
using testsupport::WriteFileBytes;

namespace {

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class DriversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentVariableW(L"SRCLIENT_LOG", m_folder.Child(L"srclient.txt").c_str());
    SetEnvironmentVariableW(L"INSTALL_PROGRAM_LOG", m_folder.Child(L"programs.txt").c_str());
    SetEnvironmentVariableW(L"SRCLIENT_REFUSE", nullptr);
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"SRCLIENT_LOG", nullptr);
    SetEnvironmentVariableW(L"INSTALL_PROGRAM_LOG", nullptr);
    SetEnvironmentVariableW(L"SRCLIENT_REFUSE", nullptr);
  }
  // A copy of the stand-in program in the test folder.
  std::wstring Program(const std::wstring& name, int exitCode = 0, int sleepMs = 0) {
    std::wstring path = m_folder.Child(name);
    CopyFileW(WindowsPath(PROGRAM_STANDIN).c_str(), path.c_str(), FALSE);
    if (exitCode) WriteFileBytes(path + L".exit", std::to_string(exitCode));
    if (sleepMs) WriteFileBytes(path + L".sleep", std::to_string(sleepMs));
    return path;
  }
  std::vector<std::string> Programs() { return ReadLines(m_folder.Child(L"programs.txt")); }
  std::vector<std::string> RestoreCalls() { return ReadLines(m_folder.Child(L"srclient.txt")); }
  DriverRoadContext Context() {
    DriverRoadContext context;
    context.configPath = m_folder.Child(L"autorun.inf");
    context.launcherFolder = m_folder.Path();
    context.resources = GetModuleHandleW(nullptr);
    // Short times keep the Plug and Play wait from slowing each test that installs something.
    context.pnpWait.quietMs = 50;
    context.pnpWait.stepMs = 10;
    return context;
  }

  TempFolder m_folder{L"install_drivers"};
  testsupport::RecordingProgressDialog m_dialog;
};

TEST_F(DriversTest, RestorePointBeginAndEndReachTheLibrary) {
  CRestorePoint point(WindowsPath(SRCLIENT_STANDIN).c_str());
  EXPECT_EQ(point.End(), E_FAIL);  // nothing open
  EXPECT_EQ(point.Begin(nullptr), E_INVALIDARG);
  EXPECT_EQ(point.Begin(L"Morbiquen"), S_OK);
  EXPECT_TRUE(point.IsOpen());
  EXPECT_EQ(point.Begin(L"Again"), E_FAIL);  // one at a time
  EXPECT_EQ(point.End(), S_OK);
  EXPECT_FALSE(point.IsOpen());
  EXPECT_EQ(point.End(), E_FAIL);
  std::vector<std::string> calls = RestoreCalls();
  // Five of the calls above reach the object without a library call: the two End calls without an
  // open point, the null description, the second Begin and IsOpen. That leaves one begin and one
  // end.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "event=102 type=0 seq=501 desc=Morbiquen");
  // The end event carries the sequence number the library gave out at the begin, 501 here; that
  // number ties the two together.
  EXPECT_EQ(calls[1], "event=103 type=0 seq=501 desc=Morbiquen");
}

TEST_F(DriversTest, RestorePointRefusedOrMissing) {
  SetEnvironmentVariableW(L"SRCLIENT_REFUSE", L"1");
  CRestorePoint refused(WindowsPath(SRCLIENT_STANDIN).c_str());
  EXPECT_EQ(refused.Begin(L"Morbiquen"), E_FAIL);
  EXPECT_FALSE(refused.IsOpen());
  // A refused Begin leaves nothing open, so this End is turned down by the object itself and adds
  // no line to the log.
  EXPECT_EQ(refused.End(), E_FAIL);
  EXPECT_EQ(RestoreCalls().size(), 1u);  // the refused begin only

  CRestorePoint missing(m_folder.Child(L"nothing\\SRCLIENT.DLL").c_str());
  // The description is checked before the library: null gives E_INVALIDARG even on an object that
  // is disabled.
  EXPECT_EQ(missing.Begin(nullptr), E_INVALIDARG);
  EXPECT_EQ(missing.Begin(L"Morbiquen"), E_FAIL);
  EXPECT_EQ(missing.End(), E_FAIL);
}

TEST_F(DriversTest, LongDescriptionIsCut) {
  CRestorePoint point(WindowsPath(SRCLIENT_STANDIN).c_str());
  std::wstring longText(400, L'x');
  ASSERT_EQ(point.Begin(longText.c_str()), S_OK);
  point.End();
  std::vector<std::string> calls = RestoreCalls();
  ASSERT_FALSE(calls.empty());
  // The description field of RESTOREPOINTINFOW holds 256 characters with its terminating null, so
  // 255 of the 400 arrive.
  EXPECT_EQ(calls[0].substr(calls[0].find("desc=") + 5), std::string(255, 'x'));
}

TEST_F(DriversTest, RunResults) {
  CDriverInstallation installation;
  installation.pollMs = 20;
  std::wstring program = Program(L"inst.exe", 3);  // its exit code is not read
  EXPECT_EQ(installation.Run(&m_dialog, nullptr, (L"\"" + program + L"\" /S").c_str()), S_OK);
  EXPECT_EQ(installation.Run(&m_dialog, nullptr, m_folder.Child(L"absent.exe").c_str()), E_FAIL);
  // The folder after "/path" has to exist before the installer is started; its absence gives a
  // different error from an absent program.
  EXPECT_EQ(installation.Run(&m_dialog, nullptr, (program + L" /path " + m_folder.Child(L"NoSuchFolder")).c_str()),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  std::vector<std::string> runs = Programs();
  ASSERT_EQ(runs.size(), 1u);  // the missing folder stopped the third before its start
  EXPECT_EQ(runs[0], "inst.exe|/S");
}

TEST_F(DriversTest, ConfirmedCancelAbortsTheWait) {
  CDriverInstallation installation;
  installation.pollMs = 20;
  // The dialog answers no to the first question and yes to the second. With a poll every 20 ms the
  // abort comes long before the 8000 ms the installer sleeps.
  m_dialog.m_cancelAtQuestion = 2;
  std::wstring program = Program(L"slow.exe", 0, 8000);
  ULONGLONG start = GetTickCount64();
  EXPECT_EQ(installation.Run(&m_dialog, nullptr, program.c_str()), E_ABORT);
  EXPECT_LT(GetTickCount64() - start, 7000u);  // before the installer ends
  EXPECT_EQ(m_dialog.m_questions, 2);
}

TEST_F(DriversTest, ImagingClassFilesGoOnlyWithPortableDeviceSupport) {
  std::wstring drivers = m_folder.Child(L"Drivers");
  CreateDirectoryW(drivers.c_str(), nullptr);
  // This is the setup class of imaging devices; the modem file below has another class and has to
  // survive both runs.
  WriteFileBytes(drivers + L"\\camera.inf", "[Version]\r\nClassGuid={6bdd1fc6-810f-11d0-bec7-08002be2092f}\r\n");
  WriteFileBytes(drivers + L"\\camera.sys", "sys");
  WriteFileBytes(drivers + L"\\camera.cat", "cat");
  // Shares only the beginning of its name with "camera.inf". It would be lost if files were
  // matched by prefix instead of by the whole base name.
  WriteFileBytes(drivers + L"\\camera2.sys", "other base name");
  WriteFileBytes(drivers + L"\\modem.inf", "[Version]\r\nClassGuid={4D36E96D-E325-11CE-BFC1-08002BE10318}\r\n");
  WriteFileBytes(drivers + L"\\modem.sys", "sys");
  std::wstring program = Program(L"inst.exe");
  std::wstring line = program + L" /path \"" + drivers + L"\"";

  CDriverInstallation installation;
  installation.pollMs = 20;
  installation.isMtpInstalled = [] { return false; };
  EXPECT_EQ(installation.Run(&m_dialog, nullptr, line.c_str()), S_OK);
  EXPECT_TRUE(Exists(drivers + L"\\camera.inf"));
  EXPECT_TRUE(Exists(drivers + L"\\camera.sys"));

  // The same command line again: only the answer about portable device support differs, so the
  // removal below can have no other cause.
  installation.isMtpInstalled = [] { return true; };
  EXPECT_EQ(installation.Run(&m_dialog, nullptr, line.c_str()), S_OK);
  EXPECT_FALSE(Exists(drivers + L"\\camera.inf"));
  EXPECT_FALSE(Exists(drivers + L"\\camera.sys"));
  EXPECT_FALSE(Exists(drivers + L"\\camera.cat"));
  EXPECT_TRUE(Exists(drivers + L"\\camera2.sys"));
  EXPECT_TRUE(Exists(drivers + L"\\modem.inf"));
  EXPECT_TRUE(Exists(drivers + L"\\modem.sys"));
  EXPECT_EQ(installation.RemoveClassDrivers(nullptr, drivers.c_str()), E_INVALIDARG);
  // Both installers ran; the first without removal (no "/path" needed for that).
  EXPECT_EQ(Programs().size(), 2u);
}

int g_pendingAnswers = 0;
int g_pendingCalls = 0;
// Plays WaitNoPendingInstallEvents: reports pending installations as often as g_pendingAnswers
// says, then none. The timeout has to be 0, because the code under test does its own waiting in
// steps and must not block inside the call.
DWORD WINAPI ScriptedPnp(DWORD timeout) {
  EXPECT_EQ(timeout, 0u);
  ++g_pendingCalls;
  if (g_pendingAnswers > 0) {
    --g_pendingAnswers;
    return WAIT_TIMEOUT;
  }
  return WAIT_OBJECT_0;
}

TEST_F(DriversTest, PnpWaitLastsWhileInstallationsArePending) {
  g_pendingAnswers = 6;
  g_pendingCalls = 0;
  PnpWait wait;
  wait.quietMs = 60;
  wait.stepMs = 10;
  wait.waitNoPendingInstallEvents = ScriptedPnp;
  WaitForPnpInstall(wait);
  EXPECT_EQ(g_pendingAnswers, 0);
  // Six answers say pending. The wait may not end at the first quiet answer but needs 60 ms of
  // quiet in steps of 10 ms, so further calls follow.
  EXPECT_GT(g_pendingCalls, 6);  // quiet calls after the last pending one
}

TEST_F(DriversTest, InstallersRunInOrderUnderOneRestorePoint) {
  Program(L"a.exe");
  Program(L"b.exe", 5);  // failing installers do not stop the list
  Program(L"c.exe");
  Program(L"x86.exe");
  CreateDirectoryW(m_folder.Child(L"Drivers").c_str(), nullptr);
  // Three of the five entries may run. The x86 section does not apply, and in "AllPhonex64" the
  // missing key 2 ends the list before key 3, so "x86.exe" never starts.
  WriteFileBytes(m_folder.Child(L"autorun.inf"),
                 "[CurrentPhonex86]\r\n1=%MorbiquenPath%\\x86.exe\r\n"
                 "[CurrentPhonex64]\r\n1=\"%MorbiquenPath%\\a.exe\" /S\r\n"
                 "2=%MorbiquenPath%\\b.exe /path \"%MorbiquenPath%\\Drivers\"\r\n"
                 "[AllPhonex64]\r\n1=%MorbiquenPath%\\c.exe /all\r\n3=%MorbiquenPath%\\x86.exe\r\n");
  CDriverInstallation installation;
  installation.pollMs = 20;
  CRestorePoint point(WindowsPath(SRCLIENT_STANDIN).c_str());
  EXPECT_EQ(InstallPhoneDrivers(&m_dialog, &installation, &point, Context()), 1);
  std::vector<std::string> runs = Programs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], "a.exe|/S");
  EXPECT_EQ(runs[1], "b.exe|/path \"" + Narrow(m_folder.Child(L"Drivers")) + "\"");
  EXPECT_EQ(runs[2], "c.exe|/all");
  std::vector<std::string> calls = RestoreCalls();
  // One begin and one end around all three installers, not a pair for each.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rfind("event=102 type=0", 0), 0u);
  EXPECT_EQ(calls[1].rfind("event=103 type=0", 0), 0u);
  EXPECT_FALSE(point.IsOpen());
  ASSERT_FALSE(m_dialog.m_allLines.empty());
  EXPECT_EQ(m_dialog.m_progress.front(), std::make_pair(0ull, 0ull));  // marquee
}

TEST_F(DriversTest, SectionsWithoutKeyOneInstallNothing) {
  // One section lacks key 1 and the other has it empty. Both count as the end of the list, so the
  // entries under key 2 are not reached.
  WriteFileBytes(m_folder.Child(L"autorun.inf"),
                 "[CurrentPhonex64]\r\n2=%MorbiquenPath%\\a.exe\r\n[AllPhonex64]\r\n1=\r\n2=b.exe\r\n");
  Program(L"a.exe");
  CDriverInstallation installation;
  CRestorePoint point(WindowsPath(SRCLIENT_STANDIN).c_str());
  // Having nothing to install is a success, not a failure.
  EXPECT_EQ(InstallPhoneDrivers(&m_dialog, &installation, &point, Context()), 1);
  EXPECT_TRUE(Programs().empty());
  EXPECT_TRUE(RestoreCalls().empty());  // no restore point for nothing
}

TEST_F(DriversTest, CancelStopsTheListButClosesTheRestorePoint) {
  Program(L"a.exe");
  Program(L"b.exe");
  WriteFileBytes(m_folder.Child(L"autorun.inf"),
                 "[CurrentPhonex64]\r\n1=%MorbiquenPath%\\a.exe\r\n2=%MorbiquenPath%\\b.exe\r\n");
  m_dialog.m_cancelAtQuestion = 2;  // the check before the second installer
  CDriverInstallation installation;
  installation.pollMs = 30000;  // the first installer ends before any poll
  CRestorePoint point(WindowsPath(SRCLIENT_STANDIN).c_str());
  // The cancel gives 0, yet the restore point already begun still gets its end event, as the two
  // logged calls below show.
  EXPECT_EQ(InstallPhoneDrivers(&m_dialog, &installation, &point, Context()), 0);
  std::vector<std::string> runs = Programs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], "a.exe|");
  EXPECT_EQ(RestoreCalls().size(), 2u);
  EXPECT_FALSE(point.IsOpen());
}

}  // namespace
