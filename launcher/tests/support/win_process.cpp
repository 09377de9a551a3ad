/*
 * Supplies tests with child processes, scratch folders, byte-exact file access and a trace monitor
 * that runs as a child process. TempFolder and TraceMonitor own what they create and give it up in
 * their destructors. The monitor process writes to the file named in Start, and Lines reads that
 * file back, so call Stop first when the complete output matters. The directory walks are
 * recursive and work on full paths, independent of the current directory.
 */
#include "win_process.h"

#include <shellapi.h>

#include <cstdio>

namespace testsupport {

HANDLE StartProcess(const std::wstring& exe, const std::wstring& arguments,
                    const std::wstring& currentDirectory) {
  // The quotes keep a path with spaces together as the first argument; `arguments` is appended as
  // it is, so callers quote their own.
  std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
  // CreateProcessW may write into the command line, so it gets a modifiable, zero-terminated copy.
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(L'\0');
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(exe.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      currentDirectory.empty() ? nullptr : currentDirectory.c_str(), &si, &pi))
    return nullptr;
  // Only the process handle is passed on, and the caller has to close it.
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

DWORD RunProcess(const std::wstring& exe, const std::wstring& arguments, DWORD timeoutMs,
                 const std::wstring& currentDirectory) {
  HANDLE process = StartProcess(exe, arguments, currentDirectory);
  if (!process) return 0xDEADBEEF;
  // Stays in place on a time-out, as only the branch for an ended process overwrites it.
  DWORD code = 0xFEEDBEEF;
  if (WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process, &code);
  } else {
    TerminateProcess(process, 0xFEEDBEEF);
    // TerminateProcess returns before the process is gone; until then its program file cannot be
    // deleted with the test's folder.
    WaitForSingleObject(process, 5000);
  }
  CloseHandle(process);
  return code;
}

TempFolder::TempFolder(const wchar_t* tag) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  wchar_t name[64];
  // Tag "syslib", process 1234 and tick 56789 give "syslib_1234_56789".
  wsprintfW(name, L"%s_%lu_%lu", tag, GetCurrentProcessId(), GetTickCount());
  // GetTempPathW ends its result with a backslash, so none is added.
  m_path = std::wstring(temp) + name;
  RemoveTree(m_path);
  CreateDirectoryW(m_path.c_str(), nullptr);
}

TempFolder::~TempFolder() { RemoveTree(m_path); }

void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      // `continue` goes on to FindNextFileW in the loop condition. Without this check the
      // recursion would enter the same folder and its parent.
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        // DeleteFileW refuses read-only files, so the attribute is cleared first.
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &fd));
    // An open search holds the directory, so it is closed before RemoveDirectoryW, which also
    // needs the folder to be empty.
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered bytes may reach the disk only in fclose, so its result counts too.
  return std::fclose(f) == 0 && ok;
}

std::string ReadFileBytes(const std::wstring& path) {
  std::string out;
  FILE* f = _wfopen(path.c_str(), L"rb");
  // A file that cannot be opened reads the same as an empty one.
  if (!f) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return out;
}

TraceMonitor::~TraceMonitor() { Stop(); }

bool TraceMonitor::Start(const std::wstring& pardwinExe, const std::wstring& outputFile) {
  m_output = outputFile;
  // Keeps lines of an earlier run from showing up in Lines.
  DeleteFileW(outputFile.c_str());
  wchar_t eventName[64];
  wsprintfW(eventName, L"PardwinReady_%lu_%lu", GetCurrentProcessId(), GetTickCount());
  // Created before the process starts, so the child can find the event by the name on its command
  // line.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, eventName);
  m_process = StartProcess(pardwinExe, L"\"" + outputFile + L"\" " + eventName + L" 300");
  // On a time-out m_process stays set, and Stop or the destructor ends the process.
  bool ok = m_process && WaitForSingleObject(ready, 20000) == WAIT_OBJECT_0;
  CloseHandle(ready);
  return ok;
}

void TraceMonitor::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit Stop.
  if (!m_process) return;
  // The window may already be gone; close every monitor window we find.
  for (int i = 0; i < 10; ++i) {
    HWND window = FindWindowW(L"PardwinTestMonitor", L"Pardwin");
    if (!window) break;
    PostMessageW(window, WM_CLOSE, 0, 0);
    // Ends the search once our own process has exited; otherwise the next pass closes whichever
    // matching window is found then.
    if (WaitForSingleObject(m_process, 2000) == WAIT_OBJECT_0) break;
  }
  if (WaitForSingleObject(m_process, 10000) != WAIT_OBJECT_0) TerminateProcess(m_process, 1);
  CloseHandle(m_process);
  m_process = nullptr;
}

std::vector<std::string> TraceMonitor::Lines() const {
  std::vector<std::string> lines;
  std::string all = ReadFileBytes(m_output);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    // Empty lines are kept and a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
    lines.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

namespace {
void ListTreeBelow(const std::wstring& root, const std::wstring& relative, std::set<std::string>* out) {
  WIN32_FIND_DATAW fd;
  std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring child = relative.empty() ? name : relative + L"\\" + name;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A file b.txt in folder a yields two entries, "a\" and "a\b.txt", so empty folders are
      // listed as well.
      out->insert(Narrow(child) + "\\");
      ListTreeBelow(root, child, out);
    } else {
      out->insert(Narrow(child));
    }
  } while (FindNextFileW(find, &fd));
  FindClose(find);
}
}  // namespace

std::set<std::string> ListTree(const std::wstring& root) {
  std::set<std::string> tree;
  ListTreeBelow(root, L"", &tree);
  return tree;
}

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  // The first call only measures. With an explicit length no terminator is counted, so n is
  // exactly the size of the result.
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  // Characters the ANSI code page lacks become its default character, so the way back through
  // Widen may differ.
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

}  // namespace testsupport
