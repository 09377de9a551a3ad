// End-to-end start-up of the built launcher under Wine: single instance,
// configuration, theming library binding, the main-dialog loop.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <set>
#include <string>
#include <vector>

#include "launcher_folder.h"
#include "support/cab_writer.h"
#include "support/zip_writer.h"
#include "screenshot.h"
#include "win_process.h"

using namespace testsupport;

namespace {

// Exit codes are read back as unsigned numbers, so a return value of -1 arrives as 0xFFFFFFFF.
constexpr DWORD kMinusOne = 0xFFFFFFFF;

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Returns lines.size() when nothing matches, so a caller must compare the result with the size
// before using it as an index.
size_t IndexOf(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return lines.size();
}

// Reads the window handle that the launcher records while it runs. Null stands both for a missing
// key and for a missing value, which lets tests check that the launcher has cleaned up.
HWND ReadMainWnd() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Zorv\\KDL", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return nullptr;
  DWORD value = 0, size = sizeof value, type = 0;
  LONG status = RegQueryValueExW(key, L"MainWnd", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? reinterpret_cast<HWND>(static_cast<ULONG_PTR>(value)) : nullptr;
}

// Each test runs the built launcher as a separate process from a folder prepared for that test.
// The environment variables are set before the launcher starts because a child process takes over
// its parent's environment at creation. What happened inside is read from the traces, the theming
// library's log and the registry.
class LauncherStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_monitor.Start(Widen(PARDWIN_EXE), m_folder.Child(L"trace.txt")));
    SetEnvironmentVariableW(L"PLENK_LOG", m_folder.Child(L"plenk.txt").c_str());
    SetEnvironmentVariableW(L"PLENK_ANSWERS", m_folder.Child(L"answers.txt").c_str());
  }
  void TearDown() override {
    m_monitor.Stop();
    SetEnvironmentVariableW(L"PLENK_LOG", nullptr);
    SetEnvironmentVariableW(L"PLENK_ANSWERS", nullptr);
    // Covers runs that left the key behind, so the next test cannot pick up an old window handle.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Zorv\\KDL");
  }
  // Ends the capture, so call it only after the launcher has finished; anything traced later is
  // lost.
  std::vector<std::string> Traces() {
    m_monitor.Stop();
    return m_monitor.Lines();
  }
  // Closes a main dialog through the quit confirmation.
  void Quit(const wchar_t* mainCaption, const wchar_t* quitCaption) {
    // The confirmation is answered from this same thread, so the first command must not wait until
    // the main dialog has finished handling it. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    HWND main = WaitForDialog(mainCaption);
    ASSERT_NE(main, nullptr);
    PostCommand(main, IDCANCEL);
    HWND quit = WaitForDialog(quitCaption);
    ASSERT_NE(quit, nullptr);
    PostCommand(quit, IDYES);
  }

  LauncherFolder m_folder{L"vemtaro_start"};
  TraceMonitor m_monitor;
};

TEST_F(LauncherStartup, WithoutAppGuidEndsWithZeroBeforeAnyWindow) {
  m_folder.WriteAutorun("[General]\r\nVersion=1.0\r\n");
  EXPECT_EQ(RunProcess(m_folder.Exe(), L"/restarted"), 0u);
  std::vector<std::string> lines = Traces();
  // Guards the access to lines[0] below, which would be invalid if nothing had been traced.
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("> Tirrosk started"), std::string::npos);
  EXPECT_TRUE(Contains(lines, "> ERROR: No AppGUID set in autorun.inf!"));
  EXPECT_FALSE(Contains(lines, "Loading main dialog"));
}

TEST_F(LauncherStartup, MissingThemingLibraryEndsWithMinusOne) {
  DeleteFileW(m_folder.Child(L"Graphics\\Plenk.dll").c_str());
  EXPECT_EQ(RunProcess(m_folder.Exe(), L"/restarted"), kMinusOne);
  std::vector<std::string> lines = Traces();
  EXPECT_TRUE(Contains(lines, "> Exception: module not found (Plenk.dll)\r"));
  EXPECT_FALSE(Contains(lines, "Loading main dialog"));
  EXPECT_EQ(ReadMainWnd(), nullptr);
}

TEST_F(LauncherStartup, MissingDialogTemplateEndsTheLoopInsteadOfSpinning) {
  // Without the resource library the launcher module has no template 14001.
  DeleteFileW(m_folder.Child(L"Languages\\ENU\\KDLResources.dll").c_str());
  // A loop that kept retrying the missing template would never end, so finishing with 0 is itself
  // part of the check.
  EXPECT_EQ(RunProcess(m_folder.Exe(), L"/restarted", 30000), 0u);
  std::vector<std::string> lines = Traces();
  EXPECT_TRUE(Contains(lines, "> ERROR! Resource DLL not found"));
  EXPECT_TRUE(Contains(lines, "> ERROR! The main dialog could not be shown"));
  EXPECT_TRUE(Contains(lines, "> Tirrosk ended with return code 0"));
}

TEST_F(LauncherStartup, LanguageChangeReloadsTheResourceLibraryAndQuitNoKeepsTheDialog) {
  // Started without waiting, because the test has to operate the dialogs while the launcher runs.
  HANDLE launcher = StartProcess(m_folder.Exe(), L"/restarted", m_folder.Path());
  ASSERT_NE(launcher, nullptr);
  HWND english = WaitForDialog(L"Zorv PC Software");
  ASSERT_NE(english, nullptr);
  EXPECT_EQ(ReadMainWnd(), english);
  // Gives the dialog time to paint before the picture is taken.
  Sleep(300);
  SaveWindowScreenshot(english, Widen(SCREENSHOT_DIR) + L"\\main_dialog.png");
  // 1031 is the German locale id, 0x407 in hexadecimal, which returns as 00000407 in the trace
  // checked below.
  ASSERT_TRUE(PickComboItem(english, 5021, 1031));
  HWND german = WaitForDialog(L"Zorv PC-Software");
  ASSERT_NE(german, nullptr);
  // The language change shows a dialog with the new caption, and the recorded handle must follow
  // it, or a second instance would activate the wrong window.
  EXPECT_EQ(ReadMainWnd(), german);
  // Quit answered No keeps the dialog.
  PostCommand(german, IDCANCEL);
  HWND quit = WaitForDialog(L"Beenden");
  ASSERT_NE(quit, nullptr);
  // IDCANCEL counts as not confirming; Quit() sends IDYES to end the launcher.
  PostCommand(quit, IDCANCEL);
  ASSERT_TRUE(WaitForDialogGone(L"Beenden"));
  // Leaves the launcher time to act on the answer. Checked at once, a dialog that was about to
  // close would still pass.
  Sleep(200);
  EXPECT_TRUE(IsWindow(german));
  Quit(L"Zorv PC-Software", L"Beenden");
  ASSERT_EQ(WaitForSingleObject(launcher, 30000), WAIT_OBJECT_0);
  // The start value differs from the expected 0, so a failed query cannot pass as a normal exit.
  DWORD code = 1234;
  GetExitCodeProcess(launcher, &code);
  CloseHandle(launcher);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ReadMainWnd(), nullptr);  // the key goes at the end of the run

  std::vector<std::string> lines = Traces();
  size_t first = IndexOf(lines, "Languages\\ENU\\KDLResources.dll");
  size_t second = IndexOf(lines, "Languages\\DEU\\KDLResources.dll");
  // A missing line gets the index lines.size(), so these two checks together show that both
  // libraries were loaded, English before German.
  EXPECT_LT(first, second);
  EXPECT_LT(second, lines.size());
  EXPECT_TRUE(Contains(lines, "> Loading main dialog with current locale 00000407"));
  EXPECT_TRUE(Contains(lines, "> Tirrosk ended with return code 0"));

  std::vector<std::string> plenk;
  {
    std::string all = ReadFileBytes(m_folder.Child(L"plenk.txt"));
    size_t start = 0;
    // Splits the log into lines. After a final newline start equals the size and the loop ends, so
    // no empty entry is added and plenk.back() is the last logged call.
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      plenk.push_back(all.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  ASSERT_GE(plenk.size(), 4u);
  // The order matters: the library starts, loads its theme and hooks the dialogs, and its shutdown
  // comes last, after the dialogs of both languages.
  EXPECT_EQ(plenk[0], "plkStartup 0");
  EXPECT_NE(plenk[1].find("Plenk.thm 0 -> 1"), std::string::npos);
  EXPECT_EQ(plenk[2], "GlobalSubclassDialog");
  EXPECT_EQ(plenk.back(), "plkShutdown");
}

// Polls the theming library's call log until a line containing `text`
// appears; empty when none came within the time.
std::string WaitForPlenkLine(const std::wstring& log, const std::string& text, unsigned timeoutMs = 20000) {
  // Only the pauses count towards the limit, so reading the file adds to the real wait. The
  // default of 20000 allows 400 attempts.
  for (unsigned waited = 0; waited < timeoutMs; waited += 50) {
    std::string all = ReadFileBytes(log);
    size_t at = all.find(text);
    if (at != std::string::npos) {
      // Widens the hit to its whole line: back to the character after the previous newline, or to
      // 0 on the first line, and forward to the next line end.
      size_t start = all.rfind('\n', at);
      start = start == std::string::npos ? 0 : start + 1;
      size_t end = all.find_first_of("\r\n", at);
      return all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    Sleep(50);
  }
  return {};
}

TEST_F(LauncherStartup, AboutItemShowsTheConfiguredVersionAndKeepsTheDialog) {
  // The GUID has to be present, since the launcher ends before showing a window without it. The
  // version has a text suffix to show that it is displayed as written and not read as a number.
  m_folder.WriteAutorun(std::string("[General]\r\nAppGUID=") + kFirstAppGuid + "\r\nVersion=4.5.6-beta\r\n");
  WriteFileBytes(m_folder.Child(L"answers.txt"), "1\n");  // OK
  HANDLE launcher = StartProcess(m_folder.Exe(), L"/restarted", m_folder.Path());
  ASSERT_NE(launcher, nullptr);
  HWND main = WaitForDialog(L"Zorv PC Software");
  ASSERT_NE(main, nullptr);
  // The system menu's About item sends command 16.
  PostMessageW(main, WM_SYSCOMMAND, 16, 0);
  // The command was only posted, so the test waits for the box to appear in the log before it
  // looks at the main dialog.
  std::string box = WaitForPlenkLine(m_folder.Child(L"plenk.txt"), "MessageBoxPlus text=6025");
  EXPECT_EQ(box, "MessageBoxPlus text=6025 caption=6022 style=0x0 options=1 owner=1 answer=1 | "
                 "Zorv PC Software, version 4.5.6-beta");
  // Answering the box leaves the main dialog as it was.
  EXPECT_TRUE(IsWindow(main));
  EXPECT_EQ(ReadMainWnd(), main);
  Quit(L"Zorv PC Software", L"Quit");
  ASSERT_EQ(WaitForSingleObject(launcher, 30000), WAIT_OBJECT_0);
  DWORD code = 1234;
  GetExitCodeProcess(launcher, &code);
  CloseHandle(launcher);
  EXPECT_EQ(code, 0u);
}

TEST_F(LauncherStartup, SecondInstanceActivatesTheFirstAndEndsWithZero) {
  HANDLE first = StartProcess(m_folder.Exe(), L"/restarted", m_folder.Path());
  ASSERT_NE(first, nullptr);
  HWND main = WaitForDialog(L"Zorv PC Software");
  ASSERT_NE(main, nullptr);
  // Something else takes the foreground first.
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                               nullptr, nullptr, nullptr);
  // Without this the main dialog might still be in front from its own start, and the later check
  // would prove nothing about the second instance.
  SetForegroundWindow(other);
  EXPECT_EQ(RunProcess(m_folder.Exe(), L"/restarted", 30000), 0u);
  // The change of foreground window may arrive slightly after the second process has ended.
  Sleep(200);
  EXPECT_EQ(GetForegroundWindow(), main);
  EXPECT_EQ(ReadMainWnd(), main);  // the second instance changed nothing
  DestroyWindow(other);
  Quit(L"Zorv PC Software", L"Quit");
  ASSERT_EQ(WaitForSingleObject(first, 30000), WAIT_OBJECT_0);
  CloseHandle(first);
  EXPECT_TRUE(Contains(Traces(), "> ********* Another instance is running."));
}

TEST_F(LauncherStartup, StaleMainWndActivatesNothing) {
  // The test holds the launcher's single-instance mutex itself, so the process started below takes
  // the path of a second instance although no first one has a window.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"QBX.Preinstaller");
  ASSERT_NE(mutex, nullptr);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Zorv\\KDL", 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  DWORD stale = 0x7FFF0010;
  RegSetValueExW(key, L"MainWnd", 0, REG_DWORD, reinterpret_cast<BYTE*>(&stale), sizeof stale);
  RegCloseKey(key);
  EXPECT_EQ(RunProcess(m_folder.Exe(), L"/restarted"), 0u);
  // The old value must still be there: a second instance neither repairs nor clears what the first
  // is supposed to own.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(ReadMainWnd()), stale);
  CloseHandle(mutex);
}

}  // namespace

namespace {

// Makes Wine report another Windows version through its per-application settings. The key is bound
// to the launcher's file name, so the test process itself keeps its normal version.
class LauncherVersionGate : public LauncherStartup {
 protected:
  // Call it before starting the launcher, because a running process does not pick up the change.
  void SetWineVersion(const wchar_t* version) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Vemtaro.exe", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating zero: "win2k" gives (5 + 1) * 2 = 12.
    RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                   static_cast<DWORD>((lstrlenW(version) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  void TearDown() override {
    // A setting left behind would make launcher runs in later tests see the old system too.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Vemtaro.exe");
    LauncherStartup::TearDown();
  }
};

TEST_F(LauncherVersionGate, Windows2000GetsTheUnsupportedDialogAndMinusTwo) {
  SetWineVersion(L"win2k");
  HANDLE launcher = StartProcess(m_folder.Exe(), L"/restarted", m_folder.Path());
  ASSERT_NE(launcher, nullptr);
  HWND dialog = WaitForDialog(L"Zorv PC Software");
  ASSERT_NE(dialog, nullptr);
  // The main dialog has the same caption, so a control id is needed to tell which of the two
  // dialogs came up.
  EXPECT_NE(GetDlgItem(dialog, 5001), nullptr);  // the launcher's own dialog 4000
  PostCommand(dialog, IDCANCEL);
  ASSERT_EQ(WaitForSingleObject(launcher, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(launcher, &code);
  CloseHandle(launcher);
  // This is -2 read as an unsigned number, distinct from the -1 of a missing theming library.
  EXPECT_EQ(code, 0xFFFFFFFEu);
  std::vector<std::string> lines = Traces();
  EXPECT_TRUE(Contains(lines, "> Operating system: major=5, minor=0,"));
  EXPECT_TRUE(Contains(lines, "> Telling the user that their OS is not supported"));
  EXPECT_FALSE(Contains(lines, "Loading main dialog"));
}

// A launcher folder outside the temporary folder, as on the phone's CD.
class LauncherRelaunch : public LauncherStartup {
 protected:
  void SetUp() override {
    // The base comes first because it prepares m_folder, from which the files are copied below.
    LauncherStartup::SetUp();
    wchar_t cd[MAX_PATH];
    // The process id keeps folders of simultaneous runs apart, and the removal below clears one
    // left by an earlier run with the same id.
    wsprintfW(cd, L"C:\\vemtaro_cd_%lu", GetCurrentProcessId());
    m_cd = cd;
    RemoveTree(m_cd);
    ASSERT_TRUE(CreateDirectoryW(m_cd.c_str(), nullptr));
    // The prepared folder's content, plus a sub-folder in each flat folder.
    for (const wchar_t* sub : {L"Graphics", L"Languages", L"Languages\\ENU", L"Languages\\DEU", L"Drivers",
                               L"Drivers\\x64", L"Graphics\\Extra"})
      CreateDirectoryW((m_cd + L"\\" + sub).c_str(), nullptr);
    for (const wchar_t* file : {L"Vemtaro.exe", L"autorun.inf", L"Graphics\\Plenk.dll", L"Graphics\\Plenk.thm",
                                L"Languages\\ENU\\KDLResources.dll", L"Languages\\DEU\\KDLResources.dll"})
      CopyFileW(m_folder.Child(file).c_str(), (m_cd + L"\\" + file).c_str(), FALSE);
    WriteFileBytes(m_cd + L"\\Drivers\\driver.inf", "[Version]\r\n");
    // This file and skipped.png lie in sub-folders of folders that are copied flat, so neither may
    // appear in the copy.
    WriteFileBytes(m_cd + L"\\Drivers\\x64\\skipped.inf", "x");
    WriteFileBytes(m_cd + L"\\Graphics\\Extra\\skipped.png", "x");
    WriteFileBytes(m_cd + L"\\readme.txt", "read me");
    // Files on a CD appear read-only. The copy must lose that attribute, which the relaunch test
    // checks.
    SetFileAttributesW((m_cd + L"\\readme.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    // A driver cabinet and a zip archive in the launcher folder's root.
    std::vector<CabWriterFile> cabinet(2);
    cabinet[0].nameInCabinet = "usbser.sys";
    cabinet[0].data = std::string(30000, 's');
    cabinet[1].nameInCabinet = "inf\\usbser.inf";
    cabinet[1].data = "[Version]\r\n";
    ASSERT_TRUE(CabWriterBuild(Narrow(m_cd + L"\\Drivers"), "usb.cab", cabinet));
    ZipWriterEntry notes, guide;
    notes.name = "notes.txt";
    notes.data = "notes";
    guide.name = "Docs/guide.txt";
    guide.data = std::string(20000, 'g');
    std::vector<uint8_t> zip = ZipWriterBuild({notes, guide}, ZipWriterOptions());
    ASSERT_TRUE(WriteFileBytes(m_cd + L"\\extras.zip", std::string(zip.begin(), zip.end())));
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW returns a path ending in a backslash, so the folder name is appended directly.
    // The name is the same in each test, so TearDown has to remove the folder.
    m_copy = std::wstring(temp) + L"KDL";
  }
  void TearDown() override {
    // Cleared first, because a read-only file would block the removal of the folder.
    SetFileAttributesW((m_cd + L"\\readme.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveTree(m_cd);
    RemoveTree(m_copy);
    LauncherStartup::TearDown();
  }
  bool Exists(const std::wstring& relative) {
    return GetFileAttributesW((m_copy + L"\\" + relative).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  std::wstring m_cd, m_copy;
};

TEST_F(LauncherRelaunch, CopiesItselfStartsTheCopyAndEndsWithMinusThree) {
  // The first process ends with -3 as soon as it has handed over to the copy. The test gets no
  // handle to that second process and can follow it only through its windows.
  EXPECT_EQ(RunProcess(m_cd + L"\\Vemtaro.exe", L"", 60000, m_cd), 0xFFFFFFFDu);
  // The copy runs from the temporary folder and shows the main dialog.
  Quit(L"Zorv PC Software", L"Quit");
  ASSERT_TRUE(WaitForDialogGone(L"Zorv PC Software"));
  // With no handle to wait on, this pause lets the copy finish and write its last traces before
  // the monitor stops.
  Sleep(300);

  // The exact copy: flat "Graphics" and "Drivers" (the cabinet expanded into
  // a folder named after it), the launcher's own files with the root zip's
  // content instead of the zip, and "Languages" with its sub-folders.
  EXPECT_EQ(ListTree(m_copy),
            (std::set<std::string>{"Graphics\\", "Graphics\\Plenk.dll", "Graphics\\Plenk.thm", "Drivers\\",
                                   "Drivers\\driver.inf", "Drivers\\usb\\", "Drivers\\usb\\usbser.sys",
                                   "Drivers\\usb\\inf\\", "Drivers\\usb\\inf\\usbser.inf", "Vemtaro.exe",
                                   "autorun.inf", "readme.txt", "notes.txt", "Docs\\", "Docs\\guide.txt",
                                   "Languages\\", "Languages\\ENU\\", "Languages\\ENU\\KDLResources.dll",
                                   "Languages\\DEU\\", "Languages\\DEU\\KDLResources.dll"}));
  // Comparing whole contents also catches an extraction that creates the right names but cuts the
  // data short.
  EXPECT_EQ(ReadFileBytes(m_copy + L"\\Docs\\guide.txt"), std::string(20000, 'g'));
  EXPECT_EQ(ReadFileBytes(m_copy + L"\\Drivers\\usb\\usbser.sys"), std::string(30000, 's'));
  EXPECT_EQ(GetFileAttributesW((m_copy + L"\\readme.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

  std::vector<std::string> lines = Traces();
  std::string cd = Narrow(m_cd);
  EXPECT_TRUE(Contains(lines, "> Ignoring folder \"" + cd + "\\Drivers\\x64\""));
  EXPECT_TRUE(Contains(lines, "> Ignoring folder \"" + cd + "\\Graphics\\Extra\""));
  // The copy learns through /path where it came from, with quotes so that a folder name containing
  // spaces stays one argument.
  EXPECT_TRUE(Contains(lines, "KDL\\Vemtaro.exe, parameters: /restarted /path \"" + cd + "\""));
  EXPECT_TRUE(Contains(lines, "> Extracting from " + cd + "\\Drivers\\usb.cab"));
  EXPECT_TRUE(Contains(lines, "> 2 zip items extracted"));
  EXPECT_TRUE(Contains(lines, "> Application relaunched from the TEMP folder, restarting now..."));
  EXPECT_TRUE(Contains(lines, "> Loading main dialog"));  // from the copy
  // This Wine keeps no access rules on files, so only the call is checked
  // here; the rules themselves are checked where they are built.
  EXPECT_FALSE(Contains(lines, "Failed to set the access rules"));
  EXPECT_FALSE(Contains(lines, "Failed to build the access rules"));
}

TEST_F(LauncherRelaunch, LauncherBelowTheTemporaryFolderRunsInPlace) {
  // m_folder lies below the temporary folder: no copy without "/restarted".
  HANDLE launcher = StartProcess(m_folder.Exe(), L"", m_folder.Path());
  ASSERT_NE(launcher, nullptr);
  Quit(L"Zorv PC Software", L"Quit");
  ASSERT_EQ(WaitForSingleObject(launcher, 30000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(launcher, &code);
  CloseHandle(launcher);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(Contains(Traces(), "> EXE running from the TEMP folder, no relaunch"));
  // The fixed copy folder must still lack the launcher, which confirms from the disk what the
  // trace says.
  EXPECT_FALSE(Exists(L"Vemtaro.exe"));
}

}  // namespace
