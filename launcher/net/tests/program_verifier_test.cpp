// The signature check in front of every downloaded program.
#include <gtest/gtest.h>

#include "net_test_support.h"
#include "program_verifier.h"
#include "shell_start.h"
#include "trace_message.h"
#include "win_process.h"

using namespace nettest;

namespace {

std::wstring g_checkedPath;
bool g_answer = false;
bool Seam(const std::wstring& path) {
  g_checkedPath = path;
  return g_answer;
}

// The programs signed for this run (see sign_programs.sh): NAME_a.exe by
// the launcher's publisher, NAME_b.exe by another one under the same trusted
// root, NAME_stranger.exe self-signed in the launcher publisher's name,
// NAME_twin.exe by a certificate in the publisher's name with another key
// under a second trusted root, NAME_tampered.exe changed after signing.
std::wstring Signed(const char* name) { return WinePath(std::string(SIGNING_STATE) + "/" + name); }

// A shell that, between the check and the start, tries to put another
// program in place of the checked one, then starts what is there.
struct SwapAttempts {
  bool opened = false, replaced = false, renamed = false, deleted = false;
  DWORD openError = 0;
  std::wstring replacement;
};
SwapAttempts g_swap;
BOOL WINAPI SwappingShell(SHELLEXECUTEINFOW* info) {
  std::wstring path = info->lpFile;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  g_swap.opened = file != INVALID_HANDLE_VALUE;
  g_swap.openError = GetLastError();
  if (g_swap.opened) CloseHandle(file);
  g_swap.replaced = MoveFileExW(g_swap.replacement.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  g_swap.renamed = MoveFileExW(path.c_str(), (path + L".old").c_str(), 0) != FALSE;
  g_swap.deleted = DeleteFileW(path.c_str()) != FALSE;
  return ShellExecuteExW(info);
}

// A shell that reports the start as done but hands back no process, as for
// a document handed to a program that was already running.
int g_shellStarts = 0;
BOOL WINAPI StartedWithoutProcess(SHELLEXECUTEINFOW* info) {
  ++g_shellStarts;
  info->hProcess = nullptr;
  return TRUE;
}

class ProgramVerifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TraceResetForTest();
    m_log = StateFolder() + L"\\verifier_installer_log.txt";
    DeleteFileW(m_log.c_str());
    SetEnvironmentVariableW(L"NET_TEST_INSTALLER_LOG", m_log.c_str());
  }
  void TearDown() override {
    SetProgramVerifierForTest(nullptr);
    SetShellStartForTest(nullptr);
    SetLauncherImageForTest(L"");
    TraceResetForTest();
  }
  std::wstring m_log;
  std::wstring m_program = WinePath(TEST_INSTALLER_EXE);
};

TEST_F(ProgramVerifierTest, UnsignedAndMissingFilesAreRefusedByTheSystemCheck) {
  TraceCapture trace;
  EXPECT_FALSE(VerifyDownloadedProgram(m_program));
  EXPECT_FALSE(VerifyDownloadedProgram(StateFolder() + L"\\no_such_program.exe"));
  EXPECT_TRUE(trace.Contains("WinVerifyTrust() refused"));
  HANDLE process = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(RunVerifiedProgram(L"/Q:a", m_program, nullptr, &process), 0);
  EXPECT_EQ(process, nullptr);
  EXPECT_TRUE(ReadFileBytes(m_log).empty());
}

TEST_F(ProgramVerifierTest, ATrustedProgramRunsWithItsParameters) {
  SetProgramVerifierForTest(Seam);
  g_answer = true;
  TraceCapture trace;
  HANDLE process = nullptr;
  ASSERT_EQ(RunVerifiedProgram(L"/S /v\"quiet\"", m_program, nullptr, &process), 1);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(g_checkedPath, m_program);
  EXPECT_NE(ReadFileBytes(m_log).find("/S /v\"quiet\""), std::string::npos);
  EXPECT_TRUE(trace.Contains("Launching "));
}

TEST_F(ProgramVerifierTest, ARefusedProgramDoesNotRun) {
  SetProgramVerifierForTest(Seam);
  g_answer = false;
  TraceCapture trace;
  HANDLE process = nullptr;
  EXPECT_EQ(RunVerifiedProgram(L"", m_program, nullptr, &process), 0);
  EXPECT_EQ(process, nullptr);
  EXPECT_TRUE(ReadFileBytes(m_log).empty());
  EXPECT_TRUE(trace.Contains("could not be verified"));
  EXPECT_FALSE(trace.Contains("Launching "));
}

TEST_F(ProgramVerifierTest, AStartWithoutAProcessIsAFailure) {
  SetProgramVerifierForTest(Seam);
  g_answer = true;
  SetShellStartForTest(StartedWithoutProcess);
  g_shellStarts = 0;
  TraceCapture trace;
  HANDLE process = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(RunVerifiedProgram(L"/Q:a", m_program, nullptr, &process), 0);
  EXPECT_EQ(process, nullptr);
  EXPECT_EQ(g_shellStarts, 1);
  EXPECT_TRUE(trace.Contains("Launching the process failed"));
}

// The system check itself, on programs signed at test time with a test
// root that the prefix trusts: a valid signature chaining to that root, and
// once the launcher is signed, the launcher's publisher.
TEST_F(ProgramVerifierTest, SignedProgramsAgainstTheLaunchersOwnSignature) {
  struct Case {
    const char* name;
    const char* launcher;  // null: an unsigned launcher
    const char* program;   // null: the unsigned program
    bool trusted;
    const char* reason;    // the trace of a refusal
  };
  const Case cases[] = {
      {"unsigned launcher, trusted publisher", nullptr, "installer_a.exe", true, nullptr},
      {"unsigned launcher, other trusted publisher", nullptr, "installer_b.exe", true, nullptr},
      // Windows' own check refuses a root it does not trust; Wine's passes
      // it, and the chain check behind it refuses it.
      {"unsigned launcher, untrusted root", nullptr, "installer_stranger.exe", false, nullptr},
      // The twin's chain is trusted: only its key tells it from the publisher.
      {"unsigned launcher, publisher's twin under a second trusted root", nullptr, "installer_twin.exe", true,
       nullptr},
      {"unsigned launcher, changed after signing", nullptr, "installer_tampered.exe", false,
       "WinVerifyTrust() refused"},
      {"unsigned launcher, unsigned program", nullptr, nullptr, false, "WinVerifyTrust() refused"},
      {"signed launcher, same publisher", "launcher_a.exe", "installer_a.exe", true, nullptr},
      {"signed launcher, other publisher", "launcher_a.exe", "installer_b.exe", false,
       "not by the launcher's publisher Zorv Test Publisher"},
      {"signed launcher, its name without its root", "launcher_a.exe", "installer_stranger.exe", false, nullptr},
      {"signed launcher, its name and another key under a trusted root", "launcher_a.exe", "installer_twin.exe",
       false, "not by the launcher's publisher Zorv Test Publisher (another signing key)"},
      {"signed launcher, unsigned program", "launcher_a.exe", nullptr, false, "WinVerifyTrust() refused"},
      {"other signed launcher", "launcher_b.exe", "installer_a.exe", false,
       "not by the launcher's publisher Other Test Publisher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLauncherImageForTest(c.launcher ? Signed(c.launcher) : m_program);
    std::wstring program = c.program ? Signed(c.program) : m_program;
    TraceCapture trace;
    TraceResetForTest();  // look this case's capture window up
    EXPECT_EQ(VerifyDownloadedProgram(program), c.trusted);
    if (c.reason) {
      EXPECT_TRUE(trace.Contains(c.reason));
    }
    EXPECT_EQ(trace.Contains("could not be verified: not launched."), !c.trusted);
  }
}

TEST_F(ProgramVerifierTest, ASignedProgramOfTheLaunchersPublisherRuns) {
  SetLauncherImageForTest(Signed("launcher_a.exe"));
  HANDLE process = nullptr;
  ASSERT_EQ(RunVerifiedProgram(L"/Q:a", Signed("installer_a.exe"), nullptr, &process), 1);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
  CloseHandle(process);
  EXPECT_NE(ReadFileBytes(m_log).find("/Q:a"), std::string::npos);

  for (const char* other : {"installer_b.exe", "installer_twin.exe"}) {
    SCOPED_TRACE(other);
    process = nullptr;
    EXPECT_EQ(RunVerifiedProgram(L"/Q:a", Signed(other), nullptr, &process), 0);
    EXPECT_EQ(process, nullptr);
  }
}

// Between the check and the start the checked file can be neither written,
// replaced, renamed nor deleted; the program that starts is the one that
// was checked, and the file is free again once it has started.
TEST_F(ProgramVerifierTest, TheCheckedProgramCannotBeSwappedBeforeItStarts) {
  testsupport::TempFolder folder(L"verifier_swap");
  std::wstring program = folder.Child(L"Setup.exe");
  ASSERT_TRUE(CopyFileW(Signed("installer_a.exe").c_str(), program.c_str(), FALSE));
  g_swap = SwapAttempts();
  g_swap.replacement = folder.Child(L"Other.exe");
  ASSERT_TRUE(CopyFileW(Signed("installer_b.exe").c_str(), g_swap.replacement.c_str(), FALSE));
  const std::string checked = ReadFileBytes(program);
  SetLauncherImageForTest(Signed("launcher_a.exe"));
  SetShellStartForTest(SwappingShell);

  HANDLE process = nullptr;
  ASSERT_EQ(RunVerifiedProgram(L"/swap", program, nullptr, &process), 1);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
  CloseHandle(process);
  EXPECT_FALSE(g_swap.opened);
  EXPECT_EQ(g_swap.openError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(g_swap.replaced);
  EXPECT_FALSE(g_swap.renamed);
  EXPECT_FALSE(g_swap.deleted);
  EXPECT_EQ(ReadFileBytes(program), checked);
  EXPECT_NE(ReadFileBytes(m_log).find("/swap"), std::string::npos);

  HANDLE file = CreateFileW(program.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace
