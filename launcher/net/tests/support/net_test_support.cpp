/*
 * Reaches the loopback test server through files in the folder named by NET_TEST_STATE: ports and
 * the request log are read from it, and files to serve are written into it. The URL and TLS port
 * helpers rest on ServerPort, which waits for the port file and then keeps the number. The file
 * readers turn a failure into an empty string, which the port helpers in turn read as 0. Apart
 * from the server, TraceCapture collects WM_COPYDATA text sent to its window, and a global object
 * turns off output buffering.
 */
#include "net_test_support.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace nettest {

std::wstring WinePath(const std::string& unixPath) {
  std::wstring out = L"Z:";
  // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would widen to
  // 0xFFE9.
  for (char c : unixPath) out += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return out;
}

std::string Narrow(const std::wstring& text) {
  // WideCharToMultiByte fails on a length of 0, so empty text returns before the call.
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

std::wstring StateFolder() {
  const char* state = std::getenv("NET_TEST_STATE");
  return state != nullptr ? WinePath(state) : std::wstring();
}

int ServerPort() {
  // Read once per run; the fixture has made sure the server answers.
  static int port = 0;
  // A missing or empty port file reads as 0 and is tried again, for about ten seconds in all. Only
  // a positive port ends the waiting for later calls too; after a failure the next call waits
  // afresh.
  for (int attempt = 0; port <= 0 && attempt < 100; ++attempt) {
    port = std::atoi(ReadFileBytes(StateFolder() + L"\\port").c_str());
    if (port <= 0) Sleep(100);
  }
  return port;
}

std::wstring Url(const std::wstring& path) {
  return L"http://127.0.0.1:" + std::to_wstring(ServerPort()) + path;
}

namespace {

// A port the server publishes beside the plain one (written before it).
int PublishedPort(const wchar_t* name) {
  // Once the plain port is there the other files are complete, so one read without a retry is
  // enough, and a missing file gives 0.
  if (ServerPort() <= 0) return 0;
  return std::max(0, std::atoi(ReadFileBytes(StateFolder() + L"\\" + name).c_str()));
}

}  // namespace

int TlsServerPort() { return PublishedPort(L"tls_port"); }
int UntrustedTlsServerPort() { return PublishedPort(L"untrusted_tls_port"); }

std::wstring HttpsUrl(const std::wstring& host, int port, const std::wstring& path) {
  return L"https://" + host + L":" + std::to_wstring(port) + path;
}

void WriteServedFile(const std::wstring& name, const std::string& bytes) {
  WriteFileBytes(StateFolder() + L"\\files\\" + name, bytes);
}

std::vector<std::string> ServerRequests() {
  std::vector<std::string> lines;
  std::istringstream in(ReadFileBytes(StateFolder() + L"\\requests.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Pattern(size_t size) {
  std::string out(size, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
  // is (1792 + 1) & 0xFF = 1.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return out;
}

std::string ReadStream(IStream* stream) {
  std::string out;
  LARGE_INTEGER zero = {};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  char piece[65536];
  for (;;) {
    ULONG got = 0;
    // At the end of the stream Read may still report success, so a count of 0 has to end the loop
    // as well.
    if (FAILED(stream->Read(piece, sizeof piece, &got)) || got == 0) break;
    out.append(piece, got);
  }
  return out;
}

std::string ReadFileBytes(const std::wstring& path) {
  std::string out;
  // Sharing write access lets a file be read while another process still has it open for writing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return out;
  char piece[65536];
  DWORD got = 0;
  while (ReadFile(file, piece, sizeof piece, &got, nullptr) && got > 0) out.append(piece, got);
  CloseHandle(file);
  return out;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  if (!bytes.empty()) WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

TraceCapture::TraceCapture() {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"NetTestTraceCapture";
  // For a second capture in the same process this fails because the class exists already, and the
  // window is then made from that class.
  RegisterClassW(&wc);
  m_window = CreateWindowExW(0, wc.lpszClassName, L"Pardwin", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                             nullptr, wc.hInstance, nullptr);
  // Messages sent during creation arrive before this pointer is set, which is why Proc checks for
  // null. The object must stay at this address while its window lives.
  SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TraceCapture::~TraceCapture() {
  if (m_window != nullptr) DestroyWindow(m_window);
}

bool TraceCapture::Contains(const std::string& text) const {
  for (const std::string& line : m_lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

LRESULT CALLBACK TraceCapture::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TraceCapture*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_COPYDATA && self != nullptr) {
    auto* data = reinterpret_cast<COPYDATASTRUCT*>(lParam);
    // The sender's buffer is valid only while the message is handled, so the text is copied, up to
    // its terminating NUL.
    self->m_lines.emplace_back(static_cast<const char*>(data->lpData));
    return TRUE;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace nettest

namespace {
// Unbuffered output, so a test stopped by the time-out still shows how far it got.
struct UnbufferedOutput {
  UnbufferedOutput() {
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
  }
} g_unbufferedOutput;
}  // namespace
