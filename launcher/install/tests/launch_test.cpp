// Starts that hand back no process: the shell (a stand-in here, since Wine
// always hands back a process for a program) either refuses the start or
// reports it as done without a process handle. The setup launch and a driver
// installer count both as failures, before any wait or exit code.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "driver_installation.h"
#include "install_test_support.h"
#include "recording_progress_dialog.h"
#include "setup_launch.h"
#include "shell_start.h"
#include "trace_message.h"
#include "win_process.h"

using namespace installtest;
using testsupport::TraceMonitor;
using testsupport::TempFolder;
using testsupport::Widen;

namespace {

BOOL g_shellResult = FALSE;
int g_shellStarts = 0;
std::wstring g_shellFile;

BOOL WINAPI StagedShell(SHELLEXECUTEINFOW* info) {
  ++g_shellStarts;
  g_shellFile = info->lpFile ? info->lpFile : L"";
  info->hProcess = nullptr;
  if (!g_shellResult) SetLastError(ERROR_FILE_NOT_FOUND);
  return g_shellResult;
}

struct ShellCase {
  const char* name;
  BOOL result;
};
void PrintTo(const ShellCase& c, std::ostream* out) { *out << c.name; }

class NoProcessLaunch : public ::testing::TestWithParam<ShellCase> {
 protected:
  void SetUp() override {
    g_shellResult = GetParam().result;
    g_shellStarts = 0;
    g_shellFile.clear();
    SetShellStartForTest(StagedShell);
    ASSERT_TRUE(m_monitor.Start(Widen(PARDWIN_EXE), m_folder.Child(L"trace.txt")));
    TraceResetForTest();  // look the monitor up again
  }
  void TearDown() override {
    SetShellStartForTest(nullptr);
    m_monitor.Stop();
    TraceResetForTest();
  }
  std::vector<std::string> Traces() {
    m_monitor.Stop();
    return m_monitor.Lines();
  }

  TempFolder m_folder{L"install_launch"};
  TraceMonitor m_monitor;
  testsupport::RecordingProgressDialog m_dialog;
  std::wstring m_program = WindowsPath(PROGRAM_STANDIN);
};

TEST_P(NoProcessLaunch, RunProgramFailsWithoutAHandle) {
  HANDLE process = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(RunProgram(L"/G:1", m_program.c_str(), nullptr, &process), 0);
  EXPECT_EQ(process, nullptr);
  EXPECT_EQ(g_shellStarts, 1);
  EXPECT_EQ(g_shellFile, m_program);
  EXPECT_TRUE(Contains(Traces(), "Launching the process failed"));
}

TEST_P(NoProcessLaunch, TheSetupLaunchFailsBeforeWaitingOrHidingTheProgress) {
  HWND progress = CreateWindowExW(0, L"STATIC", L"progress", WS_POPUP | WS_VISIBLE, 0, 0, 50, 20, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(LaunchSetup(m_program, L"/lang=ENU /quiet", &m_dialog, GetModuleHandleW(nullptr), progress), 0);
  EXPECT_EQ(g_shellStarts, 1);
  // The window is hidden only once a started setup is idle.
  EXPECT_TRUE(IsWindowVisible(progress));
  DestroyWindow(progress);
  std::vector<std::string> lines = Traces();
  EXPECT_TRUE(Contains(lines, "Launching the process failed"));
  EXPECT_FALSE(Contains(lines, "Installation finished with exit code"));
}

TEST_P(NoProcessLaunch, ADriverInstallerFailsInsteadOfCountingAsRun) {
  CDriverInstallation installation;
  installation.pollMs = 10;
  EXPECT_EQ(installation.Run(&m_dialog, nullptr, (L"\"" + m_program + L"\" /S").c_str()), E_FAIL);
  EXPECT_EQ(g_shellStarts, 1);
  EXPECT_EQ(g_shellFile, m_program);
  std::vector<std::string> lines = Traces();
  EXPECT_FALSE(Contains(lines, "terminated."));
}

INSTANTIATE_TEST_SUITE_P(Shell, NoProcessLaunch,
                         ::testing::Values(ShellCase{"ReportsDoneWithoutAProcess", TRUE},
                                           ShellCase{"RefusesTheStart", FALSE}),
                         [](const ::testing::TestParamInfo<ShellCase>& param_info) { return param_info.param.name; });

}  // namespace
