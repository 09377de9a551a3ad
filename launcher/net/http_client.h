// HTTP/HTTPS client over WinINet in asynchronous mode. The calling thread keeps
// dispatching its window messages while it waits for a transfer.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <oaidl.h>
#include <wininet.h>

#include <atomic>
#include <string>

// Progress of a transfer: completed and total bytes. Answering false stops it.
typedef bool (*HttpProgressCallback)(ULONGLONG completed, ULONGLONG total, void* user);

// What the status callback and the handle's asynchronous calls touch. It is
// reference counted: the handle's owner holds one reference and WinINet's
// handle holds another until its handle-closing notification, so a late
// notification never finds freed memory, and neither does a read or write
// that is still pending when its owner closes the handle and stops waiting
// (WinINet finishes it on its own thread, into these buffers).
struct CHttpContextState {
  std::atomic<LONG> refs{1};
  HINTERNET handle = nullptr;
  DWORD_PTR result = 0;
  DWORD error = 0;
  HANDLE createdEvent = nullptr;
  HANDLE completeEvent = nullptr;
  HANDLE closingEvent = nullptr;
  // A request's receive piece and its buffer record, and the piece of a
  // stream body being written.
  INTERNET_BUFFERSW receiveBuffers = {};
  char receiveBuffer[8192];
  char sendPiece[8192];
  CHttpContextState();
  ~CHttpContextState();
  void AddRef() { ++refs; }
  void Release() {
    if (--refs == 0) delete this;
  }
};

// One WinINet handle with its completion events.
class CHttpContext {
 public:
  explicit CHttpContext(bool asynchronous);
  virtual ~CHttpContext();
  CHttpContext(const CHttpContext&) = delete;
  CHttpContext& operator=(const CHttpContext&) = delete;

  HINTERNET Handle() const { return m_handle; }
  CHttpContextState* State() const { return m_state; }
  DWORD_PTR ContextValue() const { return reinterpret_cast<DWORD_PTR>(m_state); }
  // Takes a handle that WinINet created with ContextValue() as its context.
  void Attach(HINTERNET handle);
  // Closes the handle; asynchronous ones wait up to 2000 ms for the closing
  // notification (the shared state outlives the wait in any case).
  void Close();

 protected:
  bool m_asynchronous;
  HINTERNET m_handle = nullptr;
  CHttpContextState* m_state;
};

class CHttpSession : public CHttpContext {
 public:
  CHttpSession();
  ~CHttpSession() override;
  bool Init(const std::wstring& url);
  void Close();
  std::wstring m_userAgent = L"ZorvKrundellMorbiquen";
};

class CHttpConnect : public CHttpContext {
 public:
  CHttpConnect() : CHttpContext(true) {}
};

// Where a request's response stands between waits. A wait that times out
// leaves the call it waited for pending; the next wait must take the next
// completion as that call's, not start over from the send.
enum class ResponseStage {
  kNotSent,      // opened, nothing sent yet
  kSending,      // the send (or the end of a stream body) awaits its completion
  kReading,      // the headers arrived; no read is pending
  kReadPending,  // a read of the body awaits its completion
  kRead,         // the body was read to its end
  kFailed,       // the send or a read failed, or the transfer was stopped
  kAbandoned,    // a stream body's send gave up with a call of it still pending
};

class CHttpRequest : public CHttpContext {
 public:
  CHttpRequest();
  ~CHttpRequest() override;
  // Closes the handle and releases the stream; the next request starts as
  // not sent.
  void Close();
  ResponseStage m_stage = ResponseStage::kNotSent;
  // True while a call of the request is pending or its completion is not
  // taken yet: another send now would have two completions to tell apart.
  bool CallPending() const {
    return m_stage == ResponseStage::kSending || m_stage == ResponseStage::kReadPending ||
           m_stage == ResponseStage::kAbandoned;
  }
  // The response's Content-Length (0 when absent) and the body bytes that
  // arrived so far, kept across waits for the progress.
  DWORD m_contentLength = 0;
  ULONGLONG m_received = 0;
  std::wstring m_headers;
  std::string m_body;
  IStream* m_spAsyncReadStream = nullptr;
  HANDLE m_abortEvent;
  INTERNET_BUFFERSW m_sendBuffers = {};
  HttpProgressCallback m_progress = nullptr;
  void* m_progressUser = nullptr;
};

// Waits for the event or the request's abort event while dispatching this
// thread's messages. True only for the event; the time-out restarts after each
// batch of dispatched messages.
bool PumpWaitForEvent(HANDLE event, DWORD timeoutMs, CHttpRequest& request);

class CHttpClient {
 public:
  CHttpClient();
  ~CHttpClient();
  CHttpClient(const CHttpClient&) = delete;
  CHttpClient& operator=(const CHttpClient&) = delete;

  bool GetEscapeUrl() const { return m_escapeUrl; }
  void PutEscapeUrl(bool escape) { m_escapeUrl = escape; }
  HRESULT Open(const wchar_t* verb, const wchar_t* url);
  const std::wstring& GetUserAgent() const { return m_Session.m_userAgent; }
  void PutUserAgent(const std::wstring& agent) { m_Session.m_userAgent = agent; }
  HRESULT SetRequestHeader(const std::wstring& name, const std::wstring& value);
  const std::wstring& GetExtraRequestHeaders() const { return m_extraHeaders; }
  void PutExtraRequestHeaders(const std::wstring& headers) { m_extraHeaders = headers; }
  HRESULT GetResponseHeader(const std::wstring& name, std::wstring* value);
  HRESULT GetAllResponseHeaders(std::wstring* headers);
  // Sends a text body (converted to UTF-8); with wait, reads the whole response.
  HRESULT Send(const std::wstring& body, bool wait);
  // Sends a stream body, from its start, in pieces of 8192 bytes with its
  // size as Content-Length, then reads the whole response. Each wait of the
  // send (the start, every piece) lasts at most the stream time-out.
  HRESULT Send(IStream* body, bool wait);
  // A body as a variant: text (VT_BSTR), a stream (VT_UNKNOWN or VT_DISPATCH
  // answering IStream) or none (VT_EMPTY); any other type is E_INVALIDARG.
  HRESULT Send(const VARIANT& body, bool wait);
  // The stream body's time-out per wait, 30000 ms unless set.
  DWORD GetStreamSendTimeout() const { return m_streamTimeoutMs; }
  void SetStreamSendTimeout(DWORD timeoutMs) { m_streamTimeoutMs = timeoutMs; }
  HRESULT PostSoap(const std::wstring& url, const std::wstring& action, const std::wstring& body);
  DWORD GetStatus() const { return m_status; }
  DWORD GetLastCompletionError() const { return m_Request.State()->error; }
  HRESULT GetResponseText(std::wstring* text);
  HRESULT GetResponseStream(IStream** stream);
  HRESULT GetToStream(const wchar_t* url, IUnknown* stream);
  HRESULT GetToFile(const wchar_t* url, const wchar_t* path);
  // Reads the response of the sent request to its end. A time-out (or an
  // abort) gives S_OK with done false and leaves the call waited for pending;
  // the next wait takes up that call. Once the body was read, a wait answers
  // done with the status again; before the send or after a failure, E_FAIL.
  HRESULT WaitForResponse(DWORD timeoutMs, bool* done);
  void Abort();
  void SetProgressCallback(HttpProgressCallback callback, void* user);

 private:
  struct StreamSend;
  HRESULT MeasureStreamBody(StreamSend& send);
  void AnnounceStreamBody(StreamSend& send);
  HRESULT StartStreamSend(StreamSend& send);
  HRESULT WriteStreamBody(StreamSend& send);
  HRESULT WriteStreamPiece(StreamSend& send, const char* piece, ULONG length);
  HRESULT EndStreamSend(StreamSend& send);
  HRESULT RefuseWhileCallPending(const char* call);
  bool PendingCallCompleted(DWORD timeoutMs, bool* timedOut, const char* failure);
  bool StartBodyRead();
  bool KeepReceivedPiece(DWORD received);
  bool AsyncWaitForResponse(DWORD timeoutMs, bool* timedOut);
  HRESULT FinishWithStatus();
  HRESULT Aborted();
  HRESULT WaitForPendingCall(const char* call, DWORD timeoutMs);
  HRESULT ReadResponseAfterSend();
  void CloseRequestAndConnection();

  bool m_escapeUrl = true;
  DWORD m_status = 200;
  CHttpSession m_Session;
  CHttpConnect m_Connect;
  CHttpRequest m_Request;
  std::wstring m_extraHeaders;
  HttpProgressCallback m_progress = nullptr;
  void* m_progressUser = nullptr;
  bool m_useAnsiRead = false;
  DWORD m_streamTimeoutMs = 30000;
};
