// Helpers of the launcher's network tests: the loopback server started by the
// CTest fixture, the test pattern it serves, a trace capture and a recording
// progress dialog.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <shlobj.h>

#include "recording_progress_dialog.h"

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
// The same routes over TLS, with a certificate for "localhost": the trusted
// server's is signed by the run's test root (which the test set-up makes a
// trusted root of the prefix), the untrusted server's is self-signed. 0 when
// the server was started without TLS (no openssl command).
int TlsServerPort();
int UntrustedTlsServerPort();
std::wstring HttpsUrl(const std::wstring& host, int port, const std::wstring& path);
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

using testsupport::RecordingProgressDialog;

}  // namespace nettest
