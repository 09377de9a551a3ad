// Helpers of the launcher's network tests: the loopback server started by the
// CTest fixture, the test pattern it serves, a trace capture and a recording
// progress dialog.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace nettest {

// A Unix path as Wine sees it ("Z:\...").
std::wstring WinePath(const std::string& unixPath);
std::string Narrow(const std::wstring& text);

// The state folder of the loopback server (NET_TEST_STATE), its port and URLs.
std::wstring StateFolder();
int ServerPort();
std::wstring Url(const std::wstring& path);  // "http://127.0.0.1:<port>" + path
// Puts a file under the server's /files/ route.
void WriteServedFile(const std::wstring& name, const std::string& bytes);
// The requests the server saw so far, one "path\tuser-agent" per line.
std::vector<std::string> ServerRequests();

// The server's test pattern: byte i is (i * 7 + i / 251) & 0xff.
std::string Pattern(size_t size);

std::string ReadStream(IStream* stream);
std::string ReadFileBytes(const std::wstring& path);
void WriteFileBytes(const std::wstring& path, const std::string& bytes);

// Catches trace lines with a "Pardwin" window on the calling thread.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  bool Contains(const std::string& text) const;
  std::vector<std::string> m_lines;

 private:
  static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
  HWND m_window = nullptr;
};

// An IProgressDialog that records lines and progress and answers the cancel
// question as told.
class RecordingProgressDialog : public IProgressDialog {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
  STDMETHODIMP StartProgressDialog(HWND, IUnknown*, DWORD, LPCVOID) override { return S_OK; }
  STDMETHODIMP StopProgressDialog() override { return S_OK; }
  STDMETHODIMP SetTitle(PCWSTR) override { return S_OK; }
  STDMETHODIMP SetAnimation(HINSTANCE, UINT) override { return S_OK; }
  STDMETHODIMP_(BOOL) HasUserCancelled() override;
  STDMETHODIMP SetProgress(DWORD completed, DWORD total) override;
  STDMETHODIMP SetProgress64(ULONGLONG completed, ULONGLONG total) override;
  STDMETHODIMP SetLine(DWORD line, PCWSTR text, BOOL, LPCVOID) override;
  STDMETHODIMP SetCancelMsg(PCWSTR, LPCVOID) override { return S_OK; }
  STDMETHODIMP Timer(DWORD, LPCVOID) override { return S_OK; }

  // Answers "cancelled" from the given number of progress updates on
  // (-1: never).
  int m_cancelAfterUpdates = -1;
  std::vector<std::pair<ULONGLONG, ULONGLONG>> m_progress;
  std::vector<std::wstring> m_lines;
  ULONG m_refs = 1;
};

}  // namespace nettest
