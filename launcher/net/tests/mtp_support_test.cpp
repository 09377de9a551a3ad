// Portable-device support and the internet check. The installer is a
// stand-in served by the loopback server; its "installation" creates a
// marker file that the test's portable-device check looks for.
#include <gtest/gtest.h>

#include "download.h"
#include "kdl_resource_ids.h"
#include "mtp_support.h"
#include "net_test_support.h"
#include "program_verifier.h"
#include "trace_message.h"

using namespace nettest;

namespace {

// File-scope state, because the checks below are free functions with no access to the fixture.
// SetUp assigns the marker path, turns the connection on and zeroes the count, so nothing carries
// over from one test to the next.
std::wstring g_marker;
bool g_online = true;
int g_verified = 0;

bool MarkerCheck() { return GetFileAttributesW(g_marker.c_str()) != INVALID_FILE_ATTRIBUTES; }
bool OnlineCheck() { return g_online; }
// Counting the calls lets a test tell a program that was checked and refused from one that never
// got as far as the check.
bool AcceptAll(const std::wstring&) {
  ++g_verified;
  return true;
}
bool RefuseAll(const std::wstring&) {
  ++g_verified;
  return false;
}

// The buffer takes 511 characters and a terminator; LoadStringW cuts longer text. Because it
// starts zeroed, an id missing from the module gives an empty string.
std::wstring LoadText(HINSTANCE module, UINT id) {
  wchar_t text[512] = {};
  LoadStringW(module, id, text, 512);
  return text;
}

class MtpSupportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The theming library is loaded by full path before any call, as the
    // launcher does; its message boxes answer from a file and log each call.
    s_plenk = LoadLibraryW(WinePath(PLENK_DLL).c_str());
    // Mapping the module as data is enough for LoadStringW and runs none of the module's own code.
    s_resources = LoadLibraryExW(WinePath(KDLRESOURCES_ENU_DLL).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }
  void SetUp() override {
    // A failed ASSERT in SetUp makes gtest skip the test body, so a missing library or server is
    // reported here and not as a string of odd mismatches.
    ASSERT_NE(s_plenk, nullptr);
    ASSERT_NE(s_resources, nullptr);
    ASSERT_GT(ServerPort(), 0);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::wstring state = StateFolder();
    g_marker = state + L"\\mtp_marker.txt";
    m_installerLog = state + L"\\installer_log.txt";
    m_plenkLog = state + L"\\plenk_log.txt";
    std::wstring answers = state + L"\\plenk_answers.txt";
    // A leftover marker would make the first support check succeed, and leftover logs would upset
    // the tests that expect them to be empty.
    DeleteFileW(g_marker.c_str());
    DeleteFileW(m_installerLog.c_str());
    DeleteFileW(m_plenkLog.c_str());
    WriteFileBytes(answers, "1\n1\n1\n");
    // The same path goes into g_marker, so the installer and MarkerCheck meet on one file. A child
    // process gets the environment as it stands when it is created, so the installer's variables
    // must be set before Install is called.
    SetEnvironmentVariableW(L"NET_TEST_MTP_MARKER", g_marker.c_str());
    SetEnvironmentVariableW(L"NET_TEST_INSTALLER_LOG", m_installerLog.c_str());
    SetEnvironmentVariableW(L"PLENK_LOG", m_plenkLog.c_str());
    SetEnvironmentVariableW(L"PLENK_ANSWERS", answers.c_str());
    // This copy is the one behind the address /files/MTPInstaller.exe. FALSE lets it overwrite the
    // copy of an earlier test.
    ASSERT_TRUE(CopyFileW(WinePath(TEST_INSTALLER_EXE).c_str(), (state + L"\\files\\MTPInstaller.exe").c_str(),
                          FALSE));
    g_online = true;
    g_verified = 0;
    SetMtpCheckForTest(MarkerCheck);
    SetInternetCheckForTest(OnlineCheck);
    SetProgramVerifierForTest(AcceptAll);
    TraceResetForTest();
  }
  void TearDown() override {
    // The hooks outlive the fixture object. Null puts the system's own checks back, so a later
    // test does not run against these replacements.
    SetMtpCheckForTest(nullptr);
    SetInternetCheckForTest(nullptr);
    SetProgramVerifierForTest(nullptr);
    SetEnvironmentVariableW(L"NET_TEST_INSTALLER_MODE", nullptr);
    DeleteFileW((CopyFolderPath() + L"MTPInstaller.exe").c_str());
    TraceResetForTest();
    CoUninitialize();
  }
  int Install(const std::wstring& url) {
    return InstallMtpSupport(&m_slot, &m_dialog, nullptr, s_resources, url, L"");
  }

  static HMODULE s_plenk;
  static HINSTANCE s_resources;
  std::wstring m_installerLog, m_plenkLog;
  IProgressDialog* m_slot = nullptr;
  // Gtest builds a new fixture object for each test, so the recorded lines start empty; a test
  // that installs more than once must clear them itself.
  RecordingProgressDialog m_dialog;
};
HMODULE MtpSupportTest::s_plenk = nullptr;
HINSTANCE MtpSupportTest::s_resources = nullptr;

TEST_F(MtpSupportTest, TheSystemCheckFindsNoSupportOnThisSystem) {
  // SetUp has put MarkerCheck in place, so it must be taken out again to reach the real check.
  SetMtpCheckForTest(nullptr);
  EXPECT_FALSE(IsMtpInstalled());
}

// The result comes from checking again after the run, not from the installer having started. With
// "install" the first check finds no marker, the installer creates it and the second check gives
// 1. With "noop" the installer is started in the same way and logs its switches, but no marker
// appears, so the result is 0.
TEST_F(MtpSupportTest, InstallerRunsSilentlyAndTheRepeatedCheckDecides) {
  struct Case {
    const wchar_t* mode;
    int result;
    const char* trace;
  } cases[] = {
      {L"install", 1, "MTP successfully installed."},
      {L"noop", 0, "MTP still not installed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.mode));
    // SetUp runs once for both cases. Without this, the marker left by "install" would make the
    // first check of "noop" succeed, and "MTP not installed." would never be traced.
    DeleteFileW(g_marker.c_str());
    DeleteFileW(m_installerLog.c_str());
    SetEnvironmentVariableW(L"NET_TEST_INSTALLER_MODE", c.mode);
    m_dialog.m_lines.clear();
    TraceCapture trace;
    EXPECT_EQ(Install(Url(L"/files/MTPInstaller.exe")), c.result);
    EXPECT_EQ(g_verified, 1);
    g_verified = 0;
    std::string log = ReadFileBytes(m_installerLog);
    EXPECT_NE(log.find("MTPInstaller.exe"), std::string::npos) << log;
    EXPECT_NE(log.find("/Q:a"), std::string::npos) << log;
    // These lines are looked up one by one, so their order is not checked; only the last one
    // differs between the cases.
    for (const char* line : {"MTP not installed.", "Downloading MTP support...",
                             "Downloading MTP support finished.", "Launching MTP install...",
                             "MTP install launched.", c.trace})
      EXPECT_TRUE(trace.Contains(line)) << line;
    std::vector<std::wstring> lines = {LoadText(s_resources, IDS_MTP_MISSING),
                                       LoadText(s_resources, IDS_MTP_DOWNLOADING),
                                       LoadText(s_resources, IDS_MTP_INSTALLING)};
    // Comparing whole vectors fixes the number and the order of the lines shown to the user:
    // missing, downloading, installing.
    EXPECT_EQ(m_dialog.m_lines, lines);
    EXPECT_TRUE(ReadFileBytes(m_plenkLog).empty());  // no box when online
    TraceResetForTest();
  }
}

TEST_F(MtpSupportTest, AnInstallerWithoutAValidSignatureIsNotRun) {
  SetProgramVerifierForTest(RefuseAll);
  // In this mode an installer that did run would leave its log, so the empty log below shows that
  // it was never started.
  SetEnvironmentVariableW(L"NET_TEST_INSTALLER_MODE", L"install");
  TraceCapture trace;
  EXPECT_EQ(Install(Url(L"/files/MTPInstaller.exe")), 0);
  // One call shows that the download succeeded and that the refusal, not an earlier failure, gave
  // the 0.
  EXPECT_EQ(g_verified, 1);
  EXPECT_TRUE(ReadFileBytes(m_installerLog).empty());
  EXPECT_TRUE(trace.Contains("could not be verified"));
  EXPECT_TRUE(trace.Contains("MTP installation launch failed."));
  EXPECT_FALSE(trace.Contains("MTP install launched."));
}

TEST_F(MtpSupportTest, OfflineTellsTheUserAndFetchesNothing) {
  g_online = false;
  // Only the difference counts, as the server's request list may already hold entries from before
  // this test.
  size_t requests = ServerRequests().size();
  TraceCapture trace;
  EXPECT_EQ(Install(Url(L"/files/MTPInstaller.exe")), 0);
  EXPECT_TRUE(trace.Contains("MTP not installed."));
  EXPECT_TRUE(trace.Contains("No internet connection available!"));
  EXPECT_FALSE(trace.Contains("Downloading MTP support..."));
  EXPECT_EQ(ServerRequests().size(), requests);
  std::string box = ReadFileBytes(m_plenkLog);
  EXPECT_NE(box.find("MessageBoxPlus text=6009 caption=6008 style=0x30 options=1"), std::string::npos) << box;
  EXPECT_EQ(g_verified, 0);
}

TEST_F(MtpSupportTest, EmptyUrlFailedDownloadAndCancel) {
  {
    TraceCapture trace;
    EXPECT_EQ(Install(L""), 0);
    EXPECT_TRUE(trace.Contains("MtpSupport.Http.Url is empty!"));
  }
  TraceResetForTest();
  {
    TraceCapture trace;
    EXPECT_EQ(Install(Url(L"/files/NoSuchInstaller.exe")), 0);
    EXPECT_TRUE(trace.Contains("MTP download failed."));
  }
  TraceResetForTest();
  {
    // The user cancels as the last piece arrives: the download completes,
    // then the cancel is seen and nothing runs.
    struct CancelAtTheEnd : RecordingProgressDialog {
      STDMETHODIMP SetProgress(DWORD completed, DWORD total) override {
        if (total > 0 && completed == total) m_end = 1;
        return RecordingProgressDialog::SetProgress(completed, total);
      }
      STDMETHODIMP_(BOOL) HasUserCancelled() override {
        if (m_end == 1) {
          m_end = 2;  // the download's own check of the last piece
          return FALSE;
        }
        return m_end == 2;
      }
      int m_end = 0;
    } dialog;
    SetEnvironmentVariableW(L"NET_TEST_INSTALLER_MODE", L"install");
    TraceCapture trace;
    EXPECT_EQ(InstallMtpSupport(&m_slot, &dialog, nullptr, s_resources, Url(L"/files/MTPInstaller.exe"), L""), 0);
    EXPECT_FALSE(dialog.m_progress.empty());
    EXPECT_FALSE(trace.Contains("Downloading MTP support finished."));
  }
  // Nothing resets the count or the log within this test, so these two lines speak for all three
  // blocks above.
  EXPECT_EQ(g_verified, 0);
  EXPECT_TRUE(ReadFileBytes(m_installerLog).empty());
}

TEST_F(MtpSupportTest, CheckInternetConnectionAnswersAndWarns) {
  EXPECT_EQ(CheckInternetConnection(nullptr, s_resources), 1);
  // The log is still empty here, so the box found further down can only come from the offline
  // call.
  EXPECT_TRUE(ReadFileBytes(m_plenkLog).empty());
  g_online = false;
  TraceCapture trace;
  EXPECT_EQ(CheckInternetConnection(nullptr, s_resources), 0);
  EXPECT_TRUE(trace.Contains("No internet connection available!"));
  EXPECT_NE(ReadFileBytes(m_plenkLog).find("text=6009 caption=6008 style=0x30"), std::string::npos);
  // The system's own check: this test system always reports a connection.
  SetInternetCheckForTest(nullptr);
  EXPECT_TRUE(IsInternetAvailable());
}

}  // namespace
