// The signature check in front of every downloaded program.
#include <gtest/gtest.h>

#include "net_test_support.h"
#include "program_verifier.h"
#include "shell_start.h"
#include "trace_message.h"

using namespace nettest;

namespace {

std::wstring g_checkedPath;
bool g_answer = false;
bool Seam(const std::wstring& path) {
  g_checkedPath = path;
  return g_answer;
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

}  // namespace
