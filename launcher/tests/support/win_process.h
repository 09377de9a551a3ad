// Test helpers: child processes, temporary folders and the trace monitor.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace testsupport {

// Starts a program; returns its process handle (null on failure).
HANDLE StartProcess(const std::wstring& exe, const std::wstring& arguments,
                    const std::wstring& currentDirectory = L"");
// Runs a program to its end; returns its exit code, or 0xDEADBEEF when it
// could not start and 0xFEEDBEEF when it did not end within the time.
DWORD RunProcess(const std::wstring& exe, const std::wstring& arguments,
                 DWORD timeoutMs = 60000, const std::wstring& currentDirectory = L"");

// A fresh empty folder below the temporary folder; removed with its content
// when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const wchar_t* tag);
  ~TempFolder();
  const std::wstring& Path() const { return m_path; }
  std::wstring Child(const std::wstring& name) const { return m_path + L"\\" + name; }

 private:
  std::wstring m_path;
};
void RemoveTree(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
std::string ReadFileBytes(const std::wstring& path);
// Every file and folder below `root`, relative to it with "\" separators,
// folders with a trailing "\".
std::set<std::string> ListTree(const std::wstring& root);

// The trace monitor "Pardwin" as a separate process writing to a file.
class TraceMonitor {
 public:
  TraceMonitor() = default;
  ~TraceMonitor();
  // Starts the monitor and waits until its window exists.
  bool Start(const std::wstring& pardwinExe, const std::wstring& outputFile);
  // Closes the window and waits for the process to end.
  void Stop();
  // Lines received so far (the monitor flushes after each line).
  std::vector<std::string> Lines() const;

 private:
  HANDLE m_process = nullptr;
  std::wstring m_output;
};

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace testsupport
