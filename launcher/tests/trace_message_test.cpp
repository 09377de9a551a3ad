/*
 * Tests trace lines at the receiving end. Three tests run a copy of the trace client as a child
 * process and read what the Pardwin monitor wrote; the last one traces from threads of this
 * process to a window that records WM_COPYDATA. The copy has a fixed name and write time, so
 * ExpectedPrefix can compute the start of each line. Where lines are expected, the monitor must be
 * ready before the client starts, and it is stopped before its file is read.
 */
#include "trace_message.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "win_process.h"

using testsupport::TempFolder;
using testsupport::TraceMonitor;

namespace {

std::wstring ClientExe() { return testsupport::Widen(TRACE_CLIENT_EXE); }
std::wstring PardwinExe() { return testsupport::Widen(PARDWIN_EXE); }

// A copy of the trace client named "tracer.exe" with a known last-write
// time: 2021-03-04 15:06:07 UTC.
std::wstring PrepareTracer(const TempFolder& folder) {
  std::wstring copy = folder.Child(L"tracer.exe");
  EXPECT_TRUE(CopyFileW(ClientExe().c_str(), copy.c_str(), FALSE));
  SYSTEMTIME st = {};
  st.wYear = 2021;
  st.wMonth = 3;
  st.wDay = 4;
  st.wHour = 15;
  st.wMinute = 6;
  st.wSecond = 7;
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  // Access to the attributes is all SetFileTime needs.
  HANDLE file = CreateFileW(copy.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  // Only the last-write time changes; the null pointers leave the creation and access times alone.
  SetFileTime(file, nullptr, nullptr, &ft);
  CloseHandle(file);
  return copy;
}

// The date and time must stay equal to those in PrepareTracer. The date's form follows the user's
// locale, so it is formatted here instead of being written out, and LOCALE_NOUSEROVERRIDE ignores
// personal changes to that locale.
std::string ExpectedPrefix() {
  SYSTEMTIME st = {};
  st.wYear = 2021;
  st.wMonth = 3;
  st.wDay = 4;
  st.wHour = 15;
  st.wMinute = 6;
  st.wSecond = 7;
  char date[100] = {};
  GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE | LOCALE_NOUSEROVERRIDE, &st, nullptr, date,
                 sizeof date);
  char time[100] = {};
  GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT | LOCALE_NOUSEROVERRIDE, &st,
                 nullptr, time, sizeof time);
  // The hour shows the UTC time of the file in 24-hour form.
  EXPECT_EQ(std::string(time).substr(0, 8), "15:06:07");
  return std::string("<tracer.exe-") + date + " " + time + "> ";
}

TEST(LauncherTrace, LineCarriesFileNameAndItsLastWriteTimeInUtc) {
  TempFolder folder(L"trace_format");
  std::wstring tracer = PrepareTracer(folder);
  TraceMonitor monitor;
  ASSERT_TRUE(monitor.Start(PardwinExe(), folder.Child(L"lines.txt")));
  ASSERT_EQ(testsupport::RunProcess(tracer, L"format"), 0u);
  monitor.Stop();
  std::vector<std::string> lines = monitor.Lines();
  // A failed ASSERT leaves the test at once; here it also keeps lines[0] from being read when
  // nothing arrived.
  ASSERT_EQ(lines.size(), 1u);
  // The monitor flags a record whose length is not text + zero or whose
  // data word is not 0; a clean line proves both.
  EXPECT_EQ(lines[0], ExpectedPrefix() +
                          "n=-42 u=7 hex=0000beef wide=Wide ws=Text narrow=plain");
}

TEST(LauncherTrace, OverlongMessageIsCutAt1023Characters) {
  TempFolder folder(L"trace_long");
  std::wstring tracer = PrepareTracer(folder);
  TraceMonitor monitor;
  ASSERT_TRUE(monitor.Start(PardwinExe(), folder.Child(L"lines.txt")));
  ASSERT_EQ(testsupport::RunProcess(tracer, L"long"), 0u);
  monitor.Stop();
  std::vector<std::string> lines = monitor.Lines();
  ASSERT_EQ(lines.size(), 1u);
  std::string prefix = ExpectedPrefix();
  // The limit includes the prefix: with a prefix of 30 characters, 993 of the message's 2000
  // remain.
  ASSERT_EQ(lines[0].size(), 1023u);
  EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
  // The client's message starts with a single 'A', which shows that the cut took nothing from its
  // beginning.
  EXPECT_EQ(lines[0][prefix.size()], 'A');
  EXPECT_EQ(lines[0].find_first_not_of('x', prefix.size() + 1), std::string::npos);
}

TEST(LauncherTrace, MonitorStartedAfterTheFirstLineReceivesNothing) {
  TempFolder folder(L"trace_late");
  std::wstring tracer = PrepareTracer(folder);
  // Both events must exist before the client starts, as it opens them by name and exits with 3 if
  // one is missing. They are manual-reset, so a signal set before the other side waits is not
  // lost.
  HANDLE traced = CreateEventW(nullptr, TRUE, FALSE, L"TraceLateTraced");
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, L"TraceLateGo");
  HANDLE client = testsupport::StartProcess(tracer, L"late TraceLateTraced TraceLateGo");
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(WaitForSingleObject(traced, 30000), WAIT_OBJECT_0);
  TraceMonitor monitor;
  ASSERT_TRUE(monitor.Start(PardwinExe(), folder.Child(L"lines.txt")));
  // Releases the client only when the monitor is ready, so its second line is traced with a
  // monitor present, and still none may arrive.
  SetEvent(go);
  // The client has to finish before the monitor stops; otherwise an empty file would prove nothing
  // about the second line.
  ASSERT_EQ(WaitForSingleObject(client, 30000), WAIT_OBJECT_0);
  CloseHandle(client);
  monitor.Stop();
  EXPECT_TRUE(monitor.Lines().empty());
  CloseHandle(traced);
  CloseHandle(go);
}

// In-process monitor window on its own thread, for the threading test.
class InProcessMonitor {
 public:
  InProcessMonitor() {
    m_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_thread = std::thread([this] { Run(); });
    // The window is created on the other thread, so m_window may be used only after this event.
    WaitForSingleObject(m_ready, 10000);
  }
  ~InProcessMonitor() {
    // A window can be destroyed only by the thread that created it, so the request is posted to
    // that thread; WM_CLOSE also ends its message loop, without which join would not return.
    PostMessageW(m_window, WM_CLOSE, 0, 0);
    m_thread.join();
    CloseHandle(m_ready);
  }
  std::vector<std::string> m_lines;  // written on the monitor thread only

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null for the messages sent during CreateWindowExW, which therefore go to DefWindowProcW.
    auto* self = reinterpret_cast<InProcessMonitor*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_COPYDATA && self) {
      auto* data = reinterpret_cast<COPYDATASTRUCT*>(lParam);
      // The data is valid only while the message is handled, so the text is copied, up to its
      // terminating zero.
      self->m_lines.emplace_back(static_cast<const char*>(data->lpData));
      return TRUE;
    }
    if (msg == WM_CLOSE) {
      DestroyWindow(hwnd);
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  void Run() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"InProcessPardwin";
    RegisterClassW(&wc);
    m_window = CreateWindowExW(0, wc.lpszClassName, L"Pardwin", WS_OVERLAPPED, 0, 0, 10, 10,
                               nullptr, nullptr, wc.hInstance, nullptr);
    // Set before the event is signalled, so no record sent after the constructor returns meets a
    // null pointer.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetEvent(m_ready);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }
  HANDLE m_ready = nullptr;
  HWND m_window = nullptr;
  std::thread m_thread;
};

TEST(LauncherTrace, ThreadsTracingAtTheFirstCallAllSeeOneMonitorAndPrefix) {
  // The threads are to compete for the first trace call, so state from earlier calls in this
  // process has to go first.
  TraceResetForTest();
  std::vector<std::string> lines;
  {
    InProcessMonitor monitor;
    // Holds the threads back until all eight exist, so that their first calls fall close together.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([t, &go] {
        while (!go) Sleep(0);
        for (int i = 0; i < 20; ++i) TraceMessage("thread %d line %d", t, i);
      });
    go = true;
    for (auto& thread : threads) thread.join();
    // Copied after the senders are joined, when no more records come in, and before the monitor
    // goes out of scope.
    lines = monitor.m_lines;
  }
  // 8 threads with 20 lines each make 160; a thread that missed the monitor at its first call
  // would leave the count short.
  ASSERT_EQ(lines.size(), 160u);
  std::string prefix = TracePrefixForTest();
  ASSERT_FALSE(prefix.empty());
  for (const std::string& line : lines) EXPECT_EQ(line.substr(0, prefix.size()), prefix);
  // Leaves no trace state behind that refers to the monitor window, which is destroyed by now.
  TraceResetForTest();
}

}  // namespace
