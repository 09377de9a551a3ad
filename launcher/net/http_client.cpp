#include "http_client.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <vector>

#include "net_rules.h"
#include "trace_message.h"

namespace {

constexpr DWORD kCreateWaitMs = 30000;
constexpr DWORD kCloseWaitMs = 2000;
constexpr DWORD kPieceSize = 8192;

void CALLBACK InternetStatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                                     DWORD infoLength) {
  (void)infoLength;
  auto* state = reinterpret_cast<CHttpContextState*>(context);
  if (state == nullptr) return;
  switch (status) {
    case INTERNET_STATUS_HANDLE_CREATED: {
      auto* result = static_cast<INTERNET_ASYNC_RESULT*>(info);
      state->handle = result != nullptr ? reinterpret_cast<HINTERNET>(result->dwResult) : handle;
      SetEvent(state->createdEvent);
      break;
    }
    case INTERNET_STATUS_REQUEST_COMPLETE: {
      auto* result = static_cast<INTERNET_ASYNC_RESULT*>(info);
      if (result != nullptr) {
        state->result = result->dwResult;
        state->error = result->dwError;
      }
      SetEvent(state->completeEvent);
      break;
    }
    case INTERNET_STATUS_HANDLE_CLOSING:
      SetEvent(state->closingEvent);
      // The last notification of this handle: WinINet's reference ends here.
      state->Release();
      break;
    default:
      break;
  }
}

bool IsSignalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// A call that WinINet completed at once: the response wait sees it like its
// completion notification.
void CompletedAtOnce(CHttpContextState* state) {
  state->result = 1;
  state->error = 0;
  SetEvent(state->completeEvent);
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size,
                        nullptr, nullptr);
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
  return out;
}

bool QueryNumber(HINTERNET request, DWORD query, DWORD* value) {
  DWORD size = sizeof *value;
  DWORD index = 0;
  return HttpQueryInfoW(request, query | HTTP_QUERY_FLAG_NUMBER, value, &size, &index) != FALSE;
}

}  // namespace

CHttpContextState::CHttpContextState()
    : createdEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      completeEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      closingEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CHttpContextState::~CHttpContextState() {
  CloseHandle(createdEvent);
  CloseHandle(completeEvent);
  CloseHandle(closingEvent);
}

CHttpContext::CHttpContext(bool asynchronous)
    : m_asynchronous(asynchronous), m_state(new CHttpContextState) {}

CHttpContext::~CHttpContext() {
  Close();
  m_state->Release();
}

void CHttpContext::Attach(HINTERNET handle) {
  m_handle = handle;
  m_state->handle = handle;
  m_state->AddRef();  // held by WinINet until the handle-closing notification
}

void CHttpContext::Close() {
  if (m_handle == nullptr) return;
  HINTERNET handle = m_handle;
  m_handle = nullptr;
  InternetCloseHandle(handle);
  if (m_asynchronous) WaitForSingleObject(m_state->closingEvent, kCloseWaitMs);
  // Late notifications of the closed handle go to the old state only; the
  // next handle gets fresh events.
  m_state->Release();
  m_state = new CHttpContextState;
}

CHttpSession::CHttpSession() : CHttpContext(false) {}

CHttpSession::~CHttpSession() { Close(); }

void CHttpSession::Close() {
  if (m_handle == nullptr) return;
  InternetSetStatusCallbackW(m_handle, nullptr);
  InternetCloseHandle(m_handle);
  m_handle = nullptr;
}

bool CHttpSession::Init(const std::wstring& url) {
  Close();
  TraceMessage("CHttpSession::Init() UserAgent: '%ws'", m_userAgent.c_str());
  DWORD access = net_rules::IsDirectAccessUrl(url) ? INTERNET_OPEN_TYPE_DIRECT
                                                   : INTERNET_OPEN_TYPE_PRECONFIG;
  m_handle = InternetOpenW(m_userAgent.c_str(), access, nullptr, nullptr, INTERNET_FLAG_ASYNC);
  if (m_handle == nullptr) return false;
  if (InternetSetStatusCallbackW(m_handle, InternetStatusCallback) ==
      INTERNET_INVALID_STATUS_CALLBACK) {
    InternetCloseHandle(m_handle);
    m_handle = nullptr;
    return false;
  }
  DWORD value = 0;
  DWORD size = sizeof value;
  if (InternetQueryOptionW(m_handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, &size) &&
      value < 600000) {
    value = 600000;
    InternetSetOptionW(m_handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, sizeof value);
  }
  size = sizeof value;
  if (InternetQueryOptionW(m_handle, INTERNET_OPTION_SEND_TIMEOUT, &value, &size) &&
      value <= 299999) {
    value = 300000;
    InternetSetOptionW(m_handle, INTERNET_OPTION_SEND_TIMEOUT, &value, sizeof value);
  }
  return true;
}

CHttpRequest::CHttpRequest() : CHttpContext(true), m_abortEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  m_sendBuffers.dwStructSize = sizeof m_sendBuffers;
}

CHttpRequest::~CHttpRequest() {
  Close();
  CloseHandle(m_abortEvent);
}

void CHttpRequest::Close() {
  CHttpContext::Close();
  m_stage = ResponseStage::kNotSent;
  m_contentLength = 0;
  m_received = 0;
  if (m_spAsyncReadStream != nullptr) {
    m_spAsyncReadStream->Release();
    m_spAsyncReadStream = nullptr;
  }
}

bool PumpWaitForEvent(HANDLE event, DWORD timeoutMs, CHttpRequest& request) {
  HANDLE handles[2] = {event, request.m_abortEvent};
  for (;;) {
    DWORD wait = MsgWaitForMultipleObjects(2, handles, FALSE, timeoutMs, QS_ALLINPUT);
    if (wait == WAIT_OBJECT_0) return true;
    if (wait != WAIT_OBJECT_0 + 2) return false;  // abort, time-out or failure
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

CHttpClient::CHttpClient() = default;

CHttpClient::~CHttpClient() {
  m_status = 200;
  m_progress = nullptr;
  m_progressUser = nullptr;
  CloseRequestAndConnection();
  m_Session.Close();
}

void CHttpClient::CloseRequestAndConnection() {
  m_Request.Close();
  m_Connect.Close();
}

HRESULT CHttpClient::Open(const wchar_t* verb, const wchar_t* url) {
  if (verb == nullptr || url == nullptr) return E_INVALIDARG;
  CloseRequestAndConnection();

  wchar_t scheme[32] = {};
  wchar_t host[1025] = {};
  wchar_t path[1025] = {};
  wchar_t extra[1025] = {};
  URL_COMPONENTSW parts = {};
  parts.dwStructSize = sizeof parts;
  parts.lpszScheme = scheme;
  parts.dwSchemeLength = ARRAYSIZE(scheme);
  parts.lpszHostName = host;
  parts.dwHostNameLength = ARRAYSIZE(host);
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = ARRAYSIZE(path);
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = ARRAYSIZE(extra);
  if (!InternetCrackUrlW(url, 0, m_escapeUrl ? ICU_ESCAPE : 0, &parts)) {
    TraceMessage("InternetCrackUrl() failed: %d", static_cast<int>(GetLastError()));
    return E_FAIL;
  }
  std::wstring object = path;
  object += extra;
  if (object.size() > 1024) {
    TraceMessage("InternetCrackUrl() failed: %d", static_cast<int>(ERROR_INSUFFICIENT_BUFFER));
    return E_FAIL;
  }

  if (m_Session.Handle() == nullptr && !m_Session.Init(url)) {
    TraceMessage("m_Session.Init() failed.");
    return E_FAIL;
  }

  ResetEvent(m_Request.m_abortEvent);
  HINTERNET connect = InternetConnectW(m_Session.Handle(), host, parts.nPort, nullptr, nullptr,
                                       INTERNET_SERVICE_HTTP, 0, m_Connect.ContextValue());
  if (connect == nullptr && GetLastError() == ERROR_IO_PENDING &&
      PumpWaitForEvent(m_Connect.State()->createdEvent, kCreateWaitMs, m_Request))
    connect = m_Connect.State()->handle;
  if (connect == nullptr) {
    TraceMessage("m_Connect.Init() failed.");
    return E_FAIL;
  }
  m_Connect.Attach(connect);

  m_Request.m_headers.clear();
  const wchar_t* accept[] = {L"*/*", nullptr};
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;
  if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
  HINTERNET request = HttpOpenRequestW(connect, verb, object.c_str(), nullptr, nullptr, accept,
                                       flags, m_Request.ContextValue());
  if (request == nullptr && GetLastError() == ERROR_IO_PENDING &&
      PumpWaitForEvent(m_Request.State()->createdEvent, kCreateWaitMs, m_Request))
    request = m_Request.State()->handle;
  if (request == nullptr) {
    TraceMessage("Calling m_Request.Init() failed.");
    return E_FAIL;
  }
  m_Request.Attach(request);
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &m_Request.m_spAsyncReadStream))) {
    m_Request.m_spAsyncReadStream = nullptr;
    TraceMessage("Calling m_Request.Init() failed.");
    return E_FAIL;
  }
  m_Request.m_progress = m_progress;
  m_Request.m_progressUser = m_progressUser;
  if (!m_extraHeaders.empty()) {
    if (!m_Request.m_headers.empty()) m_Request.m_headers += L"\r\n";
    m_Request.m_headers += m_extraHeaders;
  }
  return S_OK;
}

HRESULT CHttpClient::SetRequestHeader(const std::wstring& name, const std::wstring& value) {
  net_rules::AppendHeaderLine(m_Request.m_headers, name, value);
  return S_OK;
}

HRESULT CHttpClient::GetResponseHeader(const std::wstring& name, std::wstring* value) {
  if (value == nullptr) return E_INVALIDARG;
  if (m_Request.Handle() == nullptr || name.empty()) return E_FAIL;
  std::vector<wchar_t> buffer(name.size() + 1 > 1024 ? name.size() + 1 : 1024);
  for (int attempt = 0; attempt < 2; ++attempt) {
    wcscpy(buffer.data(), name.c_str());
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    DWORD index = 0;
    if (HttpQueryInfoW(m_Request.Handle(), HTTP_QUERY_CUSTOM, buffer.data(), &size, &index)) {
      value->assign(buffer.data(), size / sizeof(wchar_t));
      return S_OK;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    buffer.resize(size / sizeof(wchar_t) + name.size() + 2);
  }
  return E_FAIL;
}

HRESULT CHttpClient::GetAllResponseHeaders(std::wstring* headers) {
  if (headers == nullptr) return E_INVALIDARG;
  if (m_Request.Handle() == nullptr) return E_FAIL;
  DWORD size = 0;
  DWORD index = 0;
  HttpQueryInfoW(m_Request.Handle(), HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, &index);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return E_FAIL;
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
  index = 0;
  if (!HttpQueryInfoW(m_Request.Handle(), HTTP_QUERY_RAW_HEADERS_CRLF, buffer.data(), &size, &index))
    return E_FAIL;
  headers->assign(buffer.data(), size / sizeof(wchar_t));
  return S_OK;
}

HRESULT CHttpClient::FinishWithStatus() {
  DWORD status = 0;
  if (!QueryNumber(m_Request.Handle(), HTTP_QUERY_STATUS_CODE, &status)) status = 0;
  m_status = status;
  if (net_rules::IsSuccessStatus(status)) return S_OK;
  TraceMessage("HTTP request failure %d.", static_cast<int>(status));
  return E_FAIL;
}

HRESULT CHttpClient::Send(const std::wstring& body, bool wait) {
  if (m_Request.Handle() == nullptr) return E_FAIL;
  if (m_Request.CallPending()) return RefuseWhileCallPending("HttpSendRequest");
  m_Request.m_body = ToUtf8(body);
  const std::wstring& headers = m_Request.m_headers;
  BOOL sent = HttpSendRequestW(m_Request.Handle(), headers.empty() ? nullptr : headers.c_str(),
                               static_cast<DWORD>(headers.size()),
                               m_Request.m_body.empty() ? nullptr : &m_Request.m_body[0],
                               static_cast<DWORD>(m_Request.m_body.size()));
  m_Request.m_stage = ResponseStage::kSending;
  if (sent) {
    CompletedAtOnce(m_Request.State());
  } else if (GetLastError() != ERROR_IO_PENDING) {
    m_Request.m_stage = ResponseStage::kFailed;
    TraceMessage("HttpSendRequest() error: %d", static_cast<int>(GetLastError()));
    return E_FAIL;
  }
  if (!wait) return S_OK;
  return ReadResponseAfterSend();
}

// The send or a read of this request is still under way (a wait timed out):
// its completion must stay its own, so no other call starts now.
HRESULT CHttpClient::RefuseWhileCallPending(const char* call) {
  TraceMessage("%s() error: %d", call, static_cast<int>(ERROR_INTERNET_INCORRECT_HANDLE_STATE));
  return E_FAIL;
}

HRESULT CHttpClient::Aborted() {
  TraceMessage("HTTP request has been aborted.");
  return E_ABORT;
}

// Waits for a call that WinINet reported pending (ERROR_IO_PENDING) to
// complete, within the time-out; an abort, a time-out or a failed completion
// is traced under the call's name.
HRESULT CHttpClient::WaitForPendingCall(const char* call, DWORD timeoutMs) {
  CHttpContextState* state = m_Request.State();
  if (!PumpWaitForEvent(state->completeEvent, timeoutMs, m_Request)) {
    m_Request.m_stage = ResponseStage::kAbandoned;  // the call is still pending
    if (IsSignalled(m_Request.m_abortEvent)) return Aborted();
    TraceMessage("%s() timeout: %d", call, static_cast<int>(timeoutMs));
    return E_FAIL;
  }
  if (state->result == 0) {
    TraceMessage("%s() completion error: %d", call, static_cast<int>(state->error));
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CHttpClient::ReadResponseAfterSend() {
  bool done = false;
  if (FAILED(WaitForResponse(INFINITE, &done))) return E_FAIL;
  if (IsSignalled(m_Request.m_abortEvent)) return Aborted();
  if (!done) return E_FAIL;
  return FinishWithStatus();
}

HRESULT CHttpClient::Send(const VARIANT& body, bool wait) {
  switch (body.vt) {
    case VT_EMPTY:
      return Send(std::wstring(), wait);
    case VT_BSTR:
      return Send(body.bstrVal ? std::wstring(body.bstrVal, SysStringLen(body.bstrVal)) : std::wstring(), wait);
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IStream* stream = nullptr;
      if (body.punkVal == nullptr ||
          FAILED(body.punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream))) || stream == nullptr)
        return E_INVALIDARG;
      HRESULT hr = Send(stream, wait);
      stream->Release();
      return hr;
    }
    default:
      return E_INVALIDARG;
  }
}

// One stream body's send: what its steps share. The handle, its state and
// the time-out are taken once, when the send starts.
struct CHttpClient::StreamSend {
  IStream* body;
  HINTERNET request;
  CHttpContextState* state;
  DWORD timeout;
  ULONGLONG size = 0;
  // Set once a write ran into the send time-out: the connection is broken
  // from then on.
  bool stalled = false;
};

HRESULT CHttpClient::Send(IStream* body, bool wait) {
  (void)wait;  // a stream body is always sent whole and its response read
  if (body == nullptr) return E_INVALIDARG;
  HINTERNET request = m_Request.Handle();
  if (request == nullptr) return E_FAIL;
  if (m_Request.CallPending()) return RefuseWhileCallPending("HttpSendRequestEx");
  StreamSend send = {body, request, m_Request.State(), m_streamTimeoutMs};
  HRESULT hr = MeasureStreamBody(send);
  if (FAILED(hr)) return hr;
  AnnounceStreamBody(send);
  hr = StartStreamSend(send);
  if (FAILED(hr)) return hr;
  hr = WriteStreamBody(send);
  if (FAILED(hr)) return hr;
  hr = EndStreamSend(send);
  if (FAILED(hr)) return hr;
  m_Request.m_stage = ResponseStage::kSending;
  return ReadResponseAfterSend();
}

// The body's size goes out as its Content-Length, which holds 32 bits.
HRESULT CHttpClient::MeasureStreamBody(StreamSend& send) {
  STATSTG stat = {};
  if (SUCCEEDED(send.body->Stat(&stat, STATFLAG_NONAME))) send.size = stat.cbSize.QuadPart;
  if (send.size > 0xFFFFFFFFULL) {
    TraceMessage("HttpSendRequestEx() error: %d", static_cast<int>(ERROR_INVALID_PARAMETER));
    return E_INVALIDARG;
  }
  return S_OK;
}

// Rewinds the body and gives the request its Content-Length and the stream
// time-out for every write.
void CHttpClient::AnnounceStreamBody(StreamSend& send) {
  LARGE_INTEGER zero = {};
  send.body->Seek(zero, STREAM_SEEK_SET, nullptr);
  wchar_t length[48];
  wsprintfW(length, L"Content-Length: %u", static_cast<unsigned>(send.size));
  HttpAddRequestHeadersW(send.request, length, static_cast<DWORD>(-1),
                         HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
  // A write that the connection cannot take ends within the time-out too,
  // whether WinINet reports it pending or blocks in it.
  DWORD sendTimeout = send.timeout;
  InternetSetOptionW(send.request, INTERNET_OPTION_SEND_TIMEOUT, &sendTimeout, sizeof sendTimeout);
}

// Sends the headers with the body's total size, and waits for the start
// when WinINet reports it pending.
HRESULT CHttpClient::StartStreamSend(StreamSend& send) {
  const std::wstring& headers = m_Request.m_headers;
  INTERNET_BUFFERSW& buffers = m_Request.m_sendBuffers;
  buffers = INTERNET_BUFFERSW();
  buffers.dwStructSize = sizeof buffers;
  buffers.lpcszHeader = headers.empty() ? nullptr : headers.c_str();
  buffers.dwHeadersLength = static_cast<DWORD>(headers.size());
  buffers.dwHeadersTotal = static_cast<DWORD>(headers.size());
  buffers.dwBufferTotal = static_cast<DWORD>(send.size);
  // Until the request is ended, a send that gives up may leave a call of it
  // pending: a wait for the response afterwards must not take that call's
  // completion for the response's.
  m_Request.m_stage = ResponseStage::kFailed;
  if (HttpSendRequestExW(send.request, &buffers, nullptr, HSR_INITIATE, m_Request.ContextValue()))
    return S_OK;
  DWORD error = GetLastError();
  if (error != ERROR_IO_PENDING) {
    TraceMessage("HttpSendRequestEx() error: %d", static_cast<int>(error));
    return E_FAIL;
  }
  return WaitForPendingCall("HttpSendRequestEx", send.timeout);
}

// Reads the body to its end in pieces and writes each, reporting the
// progress after every piece; an abort or a progress answering false stops it.
HRESULT CHttpClient::WriteStreamBody(StreamSend& send) {
  // The piece lies in the handle's state: a write still pending when the
  // send gives up reads it after this call.
  static_assert(sizeof send.state->sendPiece == kPieceSize, "one piece per write");
  char* piece = send.state->sendPiece;
  ULONGLONG sent = 0;
  for (;;) {
    if (IsSignalled(m_Request.m_abortEvent)) return Aborted();
    ULONG got = 0;
    HRESULT hr = send.body->Read(piece, kPieceSize, &got);
    if (FAILED(hr)) {
      TraceMessage("InternetWriteFile() error: %d", static_cast<int>(ERROR_READ_FAULT));
      return E_FAIL;
    }
    if (got == 0) break;
    hr = WriteStreamPiece(send, piece, got);
    if (FAILED(hr)) return hr;
    sent += got;
    if (m_Request.m_progress != nullptr && !m_Request.m_progress(sent, send.size, m_Request.m_progressUser)) {
      if (IsSignalled(m_Request.m_abortEvent)) return Aborted();
      return E_FAIL;
    }
  }
  if (IsSignalled(m_Request.m_abortEvent)) return Aborted();
  return S_OK;
}

// Writes one piece whole: a write may take only part of it, or complete
// later (then it took the whole rest).
HRESULT CHttpClient::WriteStreamPiece(StreamSend& send, const char* piece, ULONG length) {
  for (ULONG at = 0; at < length;) {
    DWORD written = 0;
    const DWORD started = GetTickCount();
    BOOL wrote = InternetWriteFile(send.request, piece + at, length - at, &written);
    // A connection whose peer stops reading blocks a write for the send
    // time-out; the write may still report what it queued, and the
    // connection is broken from then on.
    if (GetTickCount() - started >= send.timeout) send.stalled = true;
    if (wrote) {
      if (written == 0) written = length - at;  // nothing left to report
    } else {
      DWORD error = GetLastError();
      // A failure after a write that ran into the send time-out is that
      // time-out, whatever error the socket layer gives it.
      if (error == ERROR_INTERNET_TIMEOUT || (error != ERROR_IO_PENDING && send.stalled)) {
        TraceMessage("InternetWriteFile() timeout: %d", static_cast<int>(send.timeout));
        return E_FAIL;
      }
      if (error != ERROR_IO_PENDING) {
        TraceMessage("InternetWriteFile() error: %d", static_cast<int>(error));
        return E_FAIL;
      }
      HRESULT waited = WaitForPendingCall("InternetWriteFile", send.timeout);
      if (FAILED(waited)) return waited;
      written = length - at;  // a completed write took the whole piece
    }
    at += written;
  }
  return S_OK;
}

// Ends the request after its body; an end that completes later is waited
// for with the response.
HRESULT CHttpClient::EndStreamSend(StreamSend& send) {
  if (HttpEndRequestW(send.request, nullptr, 0, m_Request.ContextValue())) {
    CompletedAtOnce(send.state);
    return S_OK;
  }
  if (GetLastError() != ERROR_IO_PENDING) {
    TraceMessage("HttpEndRequest() error: %d", static_cast<int>(GetLastError()));
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CHttpClient::PostSoap(const std::wstring& url, const std::wstring& action,
                              const std::wstring& body) {
  HRESULT hr = Open(L"POST", url.c_str());
  if (FAILED(hr)) return hr;
  SetRequestHeader(L"SOAPAction", action);
  SetRequestHeader(L"Content-Type", L"text/xml; charset=utf-8");
  return Send(body, false);
}

// The pending call's completion: false when the wait timed out
// (*timedOut) or the call failed (traced with FAILURE, the request failed).
bool CHttpClient::PendingCallCompleted(DWORD timeoutMs, bool* timedOut, const char* failure) {
  CHttpContextState* state = m_Request.State();
  if (!PumpWaitForEvent(state->completeEvent, timeoutMs, m_Request)) {
    *timedOut = true;
    return false;
  }
  if (state->result == 0) {
    m_Request.m_stage = ResponseStage::kFailed;
    TraceMessage(failure, static_cast<int>(state->error));
    return false;
  }
  return true;
}

// Asks for the next piece of the body. Each read goes into the handle's
// state, not into the request: a read still pending when the wait gives up
// (a time-out, an abort) completes later on WinINet's thread, possibly after
// the request was closed and this client is gone, and must find its buffers
// alive. A read that does not complete at once leaves the stage at
// kReadPending; false when it fails (the request failed).
bool CHttpClient::StartBodyRead() {
  CHttpContextState* state = m_Request.State();
  static_assert(sizeof state->receiveBuffer == kPieceSize, "one piece per read");
  INTERNET_BUFFERSW& buffers = state->receiveBuffers;
  buffers = INTERNET_BUFFERSW();
  buffers.dwStructSize = sizeof buffers;
  buffers.lpvBuffer = state->receiveBuffer;
  buffers.dwBufferLength = kPieceSize;
  BOOL read = FALSE;
  if (!m_useAnsiRead) {
    read = InternetReadFileExW(m_Request.Handle(), &buffers, IRF_ASYNC, m_Request.ContextValue());
    if (!read && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
      TraceMessage("InternetReadFileExW() not supported: Fallback to InternetReadFileExA().");
      m_useAnsiRead = true;
    }
  }
  if (m_useAnsiRead) {
    buffers.dwBufferLength = kPieceSize;
    read = InternetReadFileExA(m_Request.Handle(), reinterpret_cast<INTERNET_BUFFERSA*>(&buffers), IRF_ASYNC,
                               m_Request.ContextValue());
  }
  if (!read) {
    DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
      m_Request.m_stage = ResponseStage::kFailed;
      TraceMessage("InternetReadFileEx() error: %d", static_cast<int>(error));
      return false;
    }
    m_Request.m_stage = ResponseStage::kReadPending;
  }
  return true;
}

// Hands a piece that a read brought to the response stream and reports the
// progress; false when the stream refuses it or the progress callback
// stops the transfer (the request failed).
bool CHttpClient::KeepReceivedPiece(DWORD received) {
  ULONG written = 0;
  HRESULT hr = m_Request.m_spAsyncReadStream->Write(m_Request.State()->receiveBuffer, received, &written);
  if (FAILED(hr) || written != received) {
    m_Request.m_stage = ResponseStage::kFailed;
    TraceMessage("m_spAsyncReadStream->Write() error: 0x%08x", static_cast<unsigned>(hr));
    return false;
  }
  m_Request.m_received += received;
  if (m_Request.m_contentLength != 0 && m_Request.m_progress != nullptr &&
      !m_Request.m_progress(m_Request.m_received, m_Request.m_contentLength, m_Request.m_progressUser)) {
    m_Request.m_stage = ResponseStage::kFailed;
    return false;
  }
  return true;
}

// Picks up where the last wait of this request stopped: a wait that timed out
// left the send or a read pending, and the next completion is that call's.
bool CHttpClient::AsyncWaitForResponse(DWORD timeoutMs, bool* timedOut) {
  *timedOut = false;
  CHttpContextState* state = m_Request.State();
  ResponseStage& stage = m_Request.m_stage;
  switch (stage) {
    case ResponseStage::kNotSent:
      TraceMessage("AsyncWaitForResponse() error: the request was not sent.");
      return false;
    case ResponseStage::kFailed:
    case ResponseStage::kAbandoned:
      TraceMessage("AsyncWaitForResponse() error: the request has failed.");
      return false;
    case ResponseStage::kRead:
      return true;
    default:
      break;
  }
  // The send's completion, then the response's length.
  if (stage == ResponseStage::kSending) {
    if (!PendingCallCompleted(timeoutMs, timedOut, "AsyncWaitForResponse() completion error: %d")) return false;
    DWORD contentLength = 0;
    if (!QueryNumber(m_Request.Handle(), HTTP_QUERY_CONTENT_LENGTH, &contentLength)) contentLength = 0;
    m_Request.m_contentLength = contentLength;
    m_Request.m_received = 0;
    stage = ResponseStage::kReading;
  }

  // The body, piece by piece, up to a read that brings nothing.
  for (;;) {
    if (stage == ResponseStage::kReading) {
      if (IsSignalled(m_Request.m_abortEvent)) return false;
      if (!StartBodyRead()) return false;
    }
    if (stage == ResponseStage::kReadPending) {
      if (!PendingCallCompleted(timeoutMs, timedOut, "InternetReadFileEx() completion error: %d")) return false;
      stage = ResponseStage::kReading;
    }
    DWORD received = state->receiveBuffers.dwBufferLength;
    if (received > kPieceSize) received = kPieceSize;
    if (received == 0) {
      stage = ResponseStage::kRead;
      return true;
    }
    if (!KeepReceivedPiece(received)) return false;
  }
}

HRESULT CHttpClient::WaitForResponse(DWORD timeoutMs, bool* done) {
  if (done == nullptr) return E_INVALIDARG;
  *done = false;
  if (m_Request.Handle() == nullptr || m_Request.m_spAsyncReadStream == nullptr) return E_FAIL;
  bool timedOut = false;
  if (!AsyncWaitForResponse(timeoutMs, &timedOut))
    return (timedOut || IsSignalled(m_Request.m_abortEvent)) ? S_OK : E_FAIL;
  *done = true;
  return FinishWithStatus();
}

HRESULT CHttpClient::GetResponseText(std::wstring* text) {
  if (text == nullptr) return E_INVALIDARG;
  IStream* stream = m_Request.m_spAsyncReadStream;
  if (stream == nullptr) return E_FAIL;
  LARGE_INTEGER zero = {};
  if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return E_FAIL;
  std::string bytes;
  char piece[8191];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(piece, sizeof piece, &got);
    if (FAILED(hr)) return E_FAIL;
    if (got == 0) break;
    bytes.append(piece, got);
  }
  *text = FromUtf8(bytes);
  return S_OK;
}

HRESULT CHttpClient::GetResponseStream(IStream** stream) {
  if (stream == nullptr) return E_INVALIDARG;
  *stream = nullptr;
  if (m_Request.m_spAsyncReadStream == nullptr) return E_FAIL;
  HRESULT hr = m_Request.m_spAsyncReadStream->Clone(stream);
  if (FAILED(hr)) return hr;
  LARGE_INTEGER zero = {};
  (*stream)->Seek(zero, STREAM_SEEK_SET, nullptr);
  return S_OK;
}

HRESULT CHttpClient::GetToStream(const wchar_t* url, IUnknown* target) {
  IStream* stream = nullptr;
  if (target == nullptr ||
      FAILED(target->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream))) ||
      stream == nullptr)
    return E_INVALIDARG;
  if (FAILED(Open(L"GET", url))) {
    stream->Release();
    return E_FAIL;
  }
  m_Request.m_spAsyncReadStream->Release();
  m_Request.m_spAsyncReadStream = stream;  // takes the reference from QueryInterface
  HRESULT hr = Send(std::wstring(), true);
  LARGE_INTEGER zero = {};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  m_Request.m_spAsyncReadStream = nullptr;
  stream->Release();
  return hr;
}

HRESULT CHttpClient::GetToFile(const wchar_t* url, const wchar_t* path) {
  if (url == nullptr || path == nullptr) return E_INVALIDARG;
  const DWORD mode = STGM_CREATE | STGM_WRITE | STGM_SHARE_DENY_WRITE;
  IStream* file = nullptr;
  HRESULT hr = SHCreateStreamOnFileEx(path, mode, FILE_ATTRIBUTE_NORMAL, TRUE, nullptr, &file);
  if (FAILED(hr)) {
    std::wstring folder = path;
    size_t slash = folder.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return hr;
    folder.resize(slash);
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    hr = SHCreateStreamOnFileEx(path, mode, FILE_ATTRIBUTE_NORMAL, TRUE, nullptr, &file);
    if (FAILED(hr)) return hr;
  }
  hr = GetToStream(url, file);
  file->Release();
  return hr;
}

void CHttpClient::Abort() {
  TraceMessage("CHttpRequest::Abort() called.");
  SetEvent(m_Request.m_abortEvent);
}

void CHttpClient::SetProgressCallback(HttpProgressCallback callback, void* user) {
  m_progress = callback;
  m_progressUser = user;
  m_Request.m_progress = callback;
  m_Request.m_progressUser = user;
}
