// CHttpClient against the scripted loopback server.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "http_client.h"
#include "net_test_support.h"
#include "trace_message.h"

using namespace nettest;

IStream* StreamHolding(const std::string& bytes);  // a memory stream holding the bytes, below

namespace {

struct ProgressLog {
  std::vector<std::pair<ULONGLONG, ULONGLONG>> calls;
  int stopAfter = -1;  // answer false on this call (1-based), -1 never
  CHttpClient* abortClient = nullptr;
};

bool RecordProgress(ULONGLONG completed, ULONGLONG total, void* user) {
  auto* log = static_cast<ProgressLog*>(user);
  log->calls.emplace_back(completed, total);
  if (log->abortClient != nullptr) log->abortClient->Abort();
  return !(log->stopAfter > 0 && static_cast<int>(log->calls.size()) >= log->stopAfter);
}

IStream* NewMemoryStream() {
  IStream* stream = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  return stream;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(ServerPort(), 0) << "loopback server not running (NET_TEST_STATE)";
    TraceResetForTest();
    m_stream = NewMemoryStream();
  }
  void TearDown() override {
    if (m_stream != nullptr) m_stream->Release();
    TraceResetForTest();
  }
  IStream* m_stream = nullptr;
};

struct BodyCase {
  const wchar_t* path;
  size_t size;
  bool contentLength;
};

TEST_F(HttpClientTest, BodiesArriveByteIdenticalWithProgressOnlyForAKnownLength) {
  const BodyCase cases[] = {
      {L"/body/0", 0, true},          {L"/body/1", 1, true},
      {L"/body/8192", 8192, true},    {L"/body/8193", 8193, true},
      {L"/body/5242880", 5242880, true}, {L"/chunked/1", 1, false},
      {L"/chunked/100003", 100003, false}, {L"/chunked/5242880", 5242880, false},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    TraceCapture trace;
    IStream* stream = NewMemoryStream();
    ProgressLog log;
    HRESULT hr;
    {
      CHttpClient client;
      client.SetProgressCallback(RecordProgress, &log);
      hr = client.GetToStream(Url(c.path).c_str(), stream);
      EXPECT_EQ(client.GetStatus(), 200u);
    }
    EXPECT_EQ(hr, S_OK);
    if (hr != S_OK)
      for (const std::string& line : trace.m_lines) ADD_FAILURE() << line;
    std::string body = ReadStream(stream);
    EXPECT_EQ(body.size(), c.size);
    EXPECT_TRUE(body == Pattern(c.size));
    if (c.contentLength && c.size > 0) {
      ASSERT_FALSE(log.calls.empty());
      ULONGLONG last = 0;
      for (auto& call : log.calls) {
        EXPECT_GT(call.first, last);
        EXPECT_LE(call.first - last, 8192u);
        EXPECT_EQ(call.second, c.size);
        last = call.first;
      }
      EXPECT_EQ(log.calls.back().first, c.size);
    } else {
      EXPECT_TRUE(log.calls.empty());
    }
    // The stream comes back rewound to its start.
    ULARGE_INTEGER position = {};
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, &position);
    stream->Release();
  }
}

TEST_F(HttpClientTest, NotFoundFailsAfterTheBodyWasRead) {
  TraceCapture trace;
  CHttpClient client;
  EXPECT_EQ(client.GetToStream(Url(L"/status/404").c_str(), m_stream), E_FAIL);
  EXPECT_EQ(client.GetStatus(), 404u);
  EXPECT_EQ(ReadStream(m_stream), "status page 404");
  EXPECT_TRUE(trace.Contains("HTTP request failure 404."));
}

TEST_F(HttpClientTest, SuccessStatusesOtherThan200Succeed) {
  for (int status : {201, 204}) {
    CHttpClient client;
    IStream* stream = NewMemoryStream();
    EXPECT_EQ(client.GetToStream(Url(L"/status/" + std::to_wstring(status)).c_str(), stream), S_OK)
        << status;
    EXPECT_EQ(client.GetStatus(), static_cast<DWORD>(status));
    stream->Release();
  }
}

TEST_F(HttpClientTest, ProgressAnsweringFalseStopsTheTransfer) {
  ProgressLog log;
  log.stopAfter = 2;
  CHttpClient client;
  client.SetProgressCallback(RecordProgress, &log);
  EXPECT_EQ(client.GetToStream(Url(L"/body/1000000").c_str(), m_stream), E_FAIL);
  EXPECT_EQ(log.calls.size(), 2u);
  std::string body = ReadStream(m_stream);
  EXPECT_EQ(body.size(), log.calls.back().first);  // what arrived stays
  EXPECT_TRUE(body == Pattern(body.size()));
}

TEST_F(HttpClientTest, AbortDuringTheTransferGivesAbortResult) {
  TraceCapture trace;
  ProgressLog log;
  CHttpClient client;
  log.abortClient = &client;
  client.SetProgressCallback(RecordProgress, &log);
  EXPECT_EQ(client.GetToStream(Url(L"/body/1000000").c_str(), m_stream), E_ABORT);
  EXPECT_EQ(log.calls.size(), 1u);
  EXPECT_TRUE(trace.Contains("CHttpRequest::Abort() called."));
  EXPECT_TRUE(trace.Contains("HTTP request has been aborted."));
}

TEST_F(HttpClientTest, UserAgentDefaultAndConfigured) {
  {
    CHttpClient client;
    EXPECT_EQ(client.GetToStream(Url(L"/agent").c_str(), m_stream), S_OK);
    EXPECT_EQ(ReadStream(m_stream), "ZorvKrundellMorbiquen");
  }
  IStream* second = NewMemoryStream();
  {
    CHttpClient client;
    client.PutUserAgent(L"Vemtaro/7.1 test");
    EXPECT_EQ(client.GetToStream(Url(L"/agent").c_str(), second), S_OK);
  }
  EXPECT_EQ(ReadStream(second), "Vemtaro/7.1 test");
  second->Release();
}

TEST_F(HttpClientTest, SlowReplyKeepsMessagesFlowingAndTimesOutAsNotDone) {
  static int ticks = 0;
  ticks = 0;
  UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) { ++ticks; });
  {
    CHttpClient client;
    EXPECT_EQ(client.GetToStream(Url(L"/slow/5000?ms=150").c_str(), m_stream), S_OK);
  }
  KillTimer(nullptr, timer);
  EXPECT_TRUE(ReadStream(m_stream) == Pattern(5000));
  EXPECT_GE(ticks, 5) << "window messages were not dispatched during the wait";

  CHttpClient client;
  ASSERT_EQ(client.Open(L"GET", Url(L"/slow/3000?ms=1500").c_str()), S_OK);
  ASSERT_EQ(client.Send(std::wstring(), false), S_OK);
  bool done = true;
  EXPECT_EQ(client.WaitForResponse(300, &done), S_OK);
  EXPECT_FALSE(done);
}

// A wait that times out leaves the call it waited for pending: the send (the
// server holds back its headers) or a read of the body (the server sends its
// pieces 400 ms apart). The waits after it must take that call's completion
// as what it is: every piece arrives once, in order, and the progress counts
// on from where it stood. What arrived before a time-out can be read in
// between.
TEST_F(HttpClientTest, AWaitAfterATimedOutWaitResumesTheCallThatIsPending) {
  struct Case {
    const wchar_t* path;
    DWORD laterWaitMs;  // the time-out of every wait after the first
  } cases[] = {
      {L"/slow/3000?ms=400", INFINITE},
      {L"/slow/3000?ms=400", 100},
      {L"/slow/3000?ms=0&head=600", INFINITE},
      {L"/slow/3000?ms=300&head=600", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.path) + " then waits of " + std::to_string(c.laterWaitMs) + " ms");
    TraceCapture trace;
    ProgressLog log;
    CHttpClient client;
    client.SetProgressCallback(RecordProgress, &log);
    ASSERT_EQ(client.Open(L"GET", Url(c.path).c_str()), S_OK);
    ASSERT_EQ(client.Send(std::wstring(), false), S_OK);
    bool done = true;
    ASSERT_EQ(client.WaitForResponse(150, &done), S_OK);
    ASSERT_FALSE(done) << "the first wait was meant to time out";
    HRESULT hr = S_OK;
    for (int wait = 0; wait < 200 && !done; ++wait) {
      // Reading the response rewinds and reads its stream; the next piece
      // must still land behind what is there.
      std::wstring text;
      ASSERT_EQ(client.GetResponseText(&text), S_OK);
      IStream* sofar = nullptr;
      ASSERT_EQ(client.GetResponseStream(&sofar), S_OK);
      std::string got = ReadStream(sofar);
      sofar->Release();
      EXPECT_LT(got.size(), 3000u);
      EXPECT_TRUE(got == Pattern(got.size()));
      hr = client.WaitForResponse(c.laterWaitMs, &done);
      if (hr != S_OK) break;
    }
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(done);
    EXPECT_EQ(client.GetStatus(), 200u);
    IStream* body = nullptr;
    ASSERT_EQ(client.GetResponseStream(&body), S_OK);
    std::string bytes = ReadStream(body);
    body->Release();
    EXPECT_EQ(bytes.size(), 3000u);
    EXPECT_TRUE(bytes == Pattern(3000));
    EXPECT_FALSE(log.calls.empty());
    ULONGLONG last = 0;
    for (auto& call : log.calls) {
      EXPECT_GT(call.first, last);
      EXPECT_EQ(call.second, 3000u);
      last = call.first;
    }
    EXPECT_EQ(last, 3000u);
    if (hr != S_OK || bytes.size() != 3000)
      for (const std::string& line : trace.m_lines) ADD_FAILURE() << line;
  }
}

// Sending the request again while a timed-out wait left its send or a read
// pending is refused (two calls' completions could not be told apart: the
// second send took the read's and answered success on an empty body), and
// leaves the first send's response to be waited for whole.
TEST_F(HttpClientTest, ASendWhileTheRequestsCallIsPendingIsRefused) {
  struct Case {
    const wchar_t* path;  // a read pending, or the send (headers held back)
    bool streamBody;
    const char* traced;
  } cases[] = {
      {L"/slow/3000?ms=400", false, "HttpSendRequest() error: 12019"},
      {L"/slow/3000?ms=0&head=600", false, "HttpSendRequest() error: 12019"},
      {L"/slow/3000?ms=400", true, "HttpSendRequestEx() error: 12019"},
  };
  static_assert(ERROR_INTERNET_INCORRECT_HANDLE_STATE == 12019, "the code traced");
  TraceCapture trace;  // one for all cases: the trace finds its window once
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.path) + (c.streamBody ? " with a stream body" : ""));
    CHttpClient client;
    ASSERT_EQ(client.Open(L"GET", Url(c.path).c_str()), S_OK);
    ASSERT_EQ(client.Send(std::wstring(), false), S_OK);
    bool done = true;
    ASSERT_EQ(client.WaitForResponse(150, &done), S_OK);
    ASSERT_FALSE(done);
    if (c.streamBody) {
      IStream* again = StreamHolding("again");
      EXPECT_EQ(client.Send(again, true), E_FAIL);
      again->Release();
    } else {
      EXPECT_EQ(client.Send(std::wstring(), true), E_FAIL);
    }
    EXPECT_TRUE(trace.Contains(c.traced));
    EXPECT_EQ(client.WaitForResponse(INFINITE, &done), S_OK);
    EXPECT_TRUE(done);
    IStream* body = nullptr;
    ASSERT_EQ(client.GetResponseStream(&body), S_OK);
    EXPECT_TRUE(ReadStream(body) == Pattern(3000));
    body->Release();
  }
}

// A wait with no call pending reports where the request stands instead of
// waiting out its time-out as though the response were still on its way: a
// request not sent yet and one that failed give E_FAIL, a response read to
// its end is done again with its status.
TEST_F(HttpClientTest, AWaitWithNothingPendingReportsTheRequestsRealState) {
  struct Case {
    const char* name;
    const wchar_t* path;
    bool send;           // sent and read to its end (or its failure) first
    int stopAfter;       // progress answers false on this call, -1 never
    HRESULT sendResult;
    HRESULT waitResult;
    bool done;
    DWORD status;
    const char* traced;  // traced by the repeated wait, or null
  } cases[] = {
      {"not sent", L"/body/100", false, -1, S_OK, E_FAIL, false, 200, nullptr},
      {"read to its end", L"/body/100", true, -1, S_OK, S_OK, true, 200, nullptr},
      {"failure status", L"/status/404", true, -1, E_FAIL, E_FAIL, true, 404, "HTTP request failure 404."},
      {"stopped by its progress", L"/body/100000", true, 1, E_FAIL, E_FAIL, false, 200, nullptr},
  };
  // One capture for all cases: the trace finds its window once.
  TraceCapture trace;
  auto count = [&trace](const char* text) {
    size_t n = 0;
    for (const std::string& line : trace.m_lines) n += line.find(text) != std::string::npos;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressLog log;
    log.stopAfter = c.stopAfter;
    CHttpClient client;
    client.SetProgressCallback(RecordProgress, &log);
    ASSERT_EQ(client.Open(L"GET", Url(c.path).c_str()), S_OK);
    if (c.send) {
      EXPECT_EQ(client.Send(std::wstring(), true), c.sendResult);
    }
    const size_t progressCalls = log.calls.size();
    const size_t tracedBefore = c.traced != nullptr ? count(c.traced) : 0;
    bool done = !c.done;
    EXPECT_EQ(client.WaitForResponse(3000, &done), c.waitResult);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(client.GetStatus(), c.status);
    EXPECT_EQ(log.calls.size(), progressCalls) << "the repeated wait read on";
    if (c.traced != nullptr) {
      EXPECT_EQ(count(c.traced), tracedBefore + 1);
    }
  }
}

// Closing a request whose read was left pending by a timed-out wait: the
// next request of the client starts afresh and never takes the old read's
// completion for one of its own calls.
TEST_F(HttpClientTest, ARequestAfterOneLeftPendingByATimedOutWaitStartsAfresh) {
  CHttpClient client;
  ASSERT_EQ(client.Open(L"GET", Url(L"/slow/3000?ms=400").c_str()), S_OK);
  ASSERT_EQ(client.Send(std::wstring(), false), S_OK);
  bool done = true;
  ASSERT_EQ(client.WaitForResponse(150, &done), S_OK);
  ASSERT_FALSE(done);
  EXPECT_EQ(client.GetToStream(Url(L"/body/9000").c_str(), m_stream), S_OK);
  EXPECT_TRUE(ReadStream(m_stream) == Pattern(9000));
  ASSERT_EQ(client.Open(L"GET", Url(L"/slow/2000?ms=0&head=300").c_str()), S_OK);
  ASSERT_EQ(client.Send(std::wstring(), false), S_OK);
  EXPECT_EQ(client.WaitForResponse(INFINITE, &done), S_OK);
  EXPECT_TRUE(done);
  IStream* body = nullptr;
  ASSERT_EQ(client.GetResponseStream(&body), S_OK);
  EXPECT_TRUE(ReadStream(body) == Pattern(2000));
  body->Release();
}

TEST_F(HttpClientTest, ResponseHeadersTextAndStream) {
  WriteServedFile(L"text.txt", "gr\xC3\xBC\xC3\x9F" "e");
  CHttpClient client;
  ASSERT_EQ(client.Open(L"GET", Url(L"/files/text.txt").c_str()), S_OK);
  client.SetRequestHeader(L"X-Empty", L"");
  ASSERT_EQ(client.Send(std::wstring(), true), S_OK);
  std::wstring value;
  EXPECT_EQ(client.GetResponseHeader(L"X-Zorv-Test", &value), S_OK);
  EXPECT_EQ(value, L"loopback");
  EXPECT_EQ(client.GetResponseHeader(L"X-Not-There", &value), E_FAIL);
  std::wstring all;
  ASSERT_EQ(client.GetAllResponseHeaders(&all), S_OK);
  EXPECT_NE(all.find(L"X-Zorv-Test: loopback\r\n"), std::wstring::npos);
  std::wstring text;
  ASSERT_EQ(client.GetResponseText(&text), S_OK);
  EXPECT_EQ(text, L"gr\u00fc\u00dfe");
  IStream* clone = nullptr;
  ASSERT_EQ(client.GetResponseStream(&clone), S_OK);
  EXPECT_EQ(ReadStream(clone), "gr\xC3\xBC\xC3\x9F" "e");
  clone->Release();
}

TEST_F(HttpClientTest, BadArgumentsAndUnreachableServers) {
  TraceCapture trace;
  CHttpClient client;
  EXPECT_EQ(client.Open(nullptr, L"http://127.0.0.1:1/"), E_INVALIDARG);
  EXPECT_EQ(client.Open(L"GET", nullptr), E_INVALIDARG);
  EXPECT_EQ(client.GetToStream(Url(L"/body/1").c_str(), nullptr), E_INVALIDARG);
  EXPECT_EQ(client.Open(L"GET", L"not a url"), E_FAIL);
  EXPECT_TRUE(trace.Contains("InternetCrackUrl() failed:"));
  // Port 1 on the loopback host has no listener.
  EXPECT_EQ(client.GetToStream(L"http://127.0.0.1:1/body/10", m_stream), E_FAIL);
  EXPECT_TRUE(ReadStream(m_stream).empty());
}

TEST_F(HttpClientTest, GetToFileMakesTheFolderAndReplacesAnOldFile) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + L"net_get_to_file_" + std::to_wstring(GetCurrentProcessId());
  std::wstring path = folder + L"\\inner\\out.bin";
  CHttpClient client;
  EXPECT_EQ(client.GetToFile(Url(L"/body/20000").c_str(), path.c_str()), S_OK);
  EXPECT_TRUE(ReadFileBytes(path) == Pattern(20000));
  EXPECT_EQ(client.GetToFile(Url(L"/body/100").c_str(), path.c_str()), S_OK);
  EXPECT_TRUE(ReadFileBytes(path) == Pattern(100));
  DeleteFileW(path.c_str());
  RemoveDirectoryW((folder + L"\\inner").c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST_F(HttpClientTest, OneClientServesSeveralRequestsInTurn) {
  CHttpClient client;
  for (size_t size : {10u, 9000u, 3u}) {
    IStream* stream = NewMemoryStream();
    EXPECT_EQ(client.GetToStream(Url(L"/body/" + std::to_wstring(size)).c_str(), stream), S_OK);
    EXPECT_TRUE(ReadStream(stream) == Pattern(size));
    stream->Release();
  }
}

// A read still pending when its client ends: the client waits at most
// 2000 ms for its request handle and as long for its connection to close,
// and WinINet finishes the read on its own thread later (it fills its
// piece or reaches the end: the server sends its last piece about 4.8 s
// after the request). Everything that read writes must lie in memory the handle
// keeps until its closing notification, never in the client: the client's
// memory, filled anew after its end, must stay as it was.
TEST_F(HttpClientTest, AReadPendingWhenItsClientEndsWritesNothingIntoTheClient) {
  alignas(CHttpClient) static unsigned char storage[sizeof(CHttpClient)];
  CHttpClient* client = new (storage) CHttpClient;
  ASSERT_EQ(client->Open(L"GET", Url(L"/slow/3000?ms=1600").c_str()), S_OK);
  ASSERT_EQ(client->Send(std::wstring(), false), S_OK);
  bool done = true;
  EXPECT_EQ(client->WaitForResponse(100, &done), S_OK);
  EXPECT_FALSE(done);  // the first read of the body is still pending
  const DWORD started = GetTickCount();
  client->~CHttpClient();
  const DWORD closing = GetTickCount() - started;
  memset(storage, 0x5A, sizeof storage);
  Sleep(2500);
  size_t changed = 0;
  for (unsigned char b : storage) changed += b != 0x5A;
  EXPECT_EQ(changed, 0u) << "bytes of the ended client written after " << closing << " ms of closing";
}

}  // namespace

// Stream bodies: sent with HttpSendRequestEx, 8192-byte InternetWriteFile
// pieces and HttpEndRequest; the server keeps what arrived.
IStream* StreamHolding(const std::string& bytes) {
  IStream* stream = NewMemoryStream();
  ULONG written = 0;
  EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
  EXPECT_EQ(written, bytes.size());
  return stream;  // left at its end: the send starts from the beginning anyway
}

std::string Uploaded(const std::string& name) {
  return ReadFileBytes(StateFolder() + L"\\uploads\\" + std::wstring(name.begin(), name.end()));
}

TEST_F(HttpClientTest, StreamBodyArrivesByteIdenticalInPiecesOf8KiB) {
  struct Case {
    const char* name;
    size_t size;
  } cases[] = {{"empty", 0}, {"one", 1}, {"piece", 8192}, {"piece_and_one", 8193}, {"five_mb", 5 * 1024 * 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture trace;
    std::string body = Pattern(c.size);
    IStream* stream = StreamHolding(body);
    ProgressLog log;
    CHttpClient client;
    client.SetProgressCallback(RecordProgress, &log);
    std::wstring path = L"/upload/" + std::wstring(c.name, c.name + strlen(c.name));
    ASSERT_EQ(client.Open(L"POST", Url(path).c_str()), S_OK);
    HRESULT hr = client.Send(stream, true);
    stream->Release();
    EXPECT_EQ(hr, S_OK);
    if (hr != S_OK)
      for (const std::string& line : trace.m_lines) ADD_FAILURE() << line;
    EXPECT_EQ(client.GetStatus(), 200u);
    std::wstring answer;
    EXPECT_EQ(client.GetResponseText(&answer), S_OK);
    EXPECT_EQ(answer, std::to_wstring(c.size));
    EXPECT_TRUE(Uploaded(c.name) == body) << Uploaded(c.name).size();
    // One progress call per piece sent, none larger than 8192 bytes; the
    // calls after them are the response's.
    const size_t pieces = (c.size + 8191) / 8192;
    ASSERT_GE(log.calls.size(), pieces);
    ULONGLONG last = 0;
    for (size_t i = 0; i < pieces; ++i) {
      EXPECT_GT(log.calls[i].first, last);
      EXPECT_LE(log.calls[i].first - last, 8192u);
      EXPECT_EQ(log.calls[i].second, c.size);
      last = log.calls[i].first;
    }
    EXPECT_EQ(last, c.size);
    for (size_t i = pieces; i < log.calls.size(); ++i) EXPECT_EQ(log.calls[i].second, answer.size());
  }
}

TEST_F(HttpClientTest, StreamBodyAsAVariantAndOtherBodyTypes) {
  IStream* stream = StreamHolding(Pattern(10000));
  CHttpClient client;
  ASSERT_EQ(client.Open(L"POST", Url(L"/upload/variant").c_str()), S_OK);
  VARIANT body;
  VariantInit(&body);
  body.vt = VT_UNKNOWN;
  body.punkVal = stream;
  EXPECT_EQ(client.Send(body, true), S_OK);
  EXPECT_TRUE(Uploaded("variant") == Pattern(10000));
  stream->Release();
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  number.lVal = 5;
  ASSERT_EQ(client.Open(L"POST", Url(L"/upload/number").c_str()), S_OK);
  EXPECT_EQ(client.Send(number, true), E_INVALIDARG);
  EXPECT_EQ(client.Send(static_cast<IStream*>(nullptr), true), E_INVALIDARG);
}

TEST_F(HttpClientTest, AbortInTheMiddleOfAStreamBodyEndsWithAbortResult) {
  TraceCapture trace;
  const size_t size = 5 * 1024 * 1024;
  IStream* stream = StreamHolding(Pattern(size));
  ProgressLog log;
  CHttpClient client;
  log.stopAfter = -1;
  client.SetProgressCallback(
      [](ULONGLONG completed, ULONGLONG total, void* user) {
        auto* progress = static_cast<ProgressLog*>(user);
        progress->calls.emplace_back(completed, total);
        if (completed >= 1024 * 1024) progress->abortClient->Abort();
        return true;
      },
      &log);
  log.abortClient = &client;
  ASSERT_EQ(client.Open(L"POST", Url(L"/upload/aborted").c_str()), S_OK);
  EXPECT_EQ(client.Send(stream, true), E_ABORT);
  stream->Release();
  ASSERT_FALSE(log.calls.empty());
  EXPECT_EQ(log.calls.back().first, 1024u * 1024u);  // no piece after the abort
  bool done = true;
  EXPECT_EQ(client.WaitForResponse(300, &done), S_OK);  // aborted: not done, no failure
  EXPECT_FALSE(done);
  EXPECT_TRUE(trace.Contains("CHttpRequest::Abort() called."));
  EXPECT_TRUE(trace.Contains("HTTP request has been aborted."));
}

// A server that stops reading: the body's writes stall once the loopback
// connection's buffers are full, and the send ends with a failure within
// the (settable) time-out instead of hanging. Wine's WinINet fails such a
// write at once (the connection is reset); WinINet on Windows leaves it
// pending until the time-out.
TEST_F(HttpClientTest, ServerThatStopsReadingEndsTheStreamBody) {
  TraceCapture trace;
  // More than the loopback connection's buffers hold.
  const size_t size = 64 * 1024 * 1024;
  IStream* stream = StreamHolding(std::string(size, 'z'));
  ProgressLog log;
  CHttpClient client;
  client.SetProgressCallback(RecordProgress, &log);
  EXPECT_EQ(client.GetStreamSendTimeout(), 30000u);
  client.SetStreamSendTimeout(2000);
  ASSERT_EQ(client.Open(L"POST", Url(L"/stall?ms=20000").c_str()), S_OK);
  DWORD start = GetTickCount();
  EXPECT_EQ(client.Send(stream, true), E_FAIL);
  DWORD took = GetTickCount() - start;
  stream->Release();
  EXPECT_LT(took, 2000u + 3000u);  // the time-out and a margin, far below the server's 20 s
  ASSERT_FALSE(log.calls.empty());
  EXPECT_LT(log.calls.back().first, size);
  // A wait for the response of the failed send fails too, and reads nothing:
  // neither does it wait for a response that never comes nor take the
  // completion of a write left pending for the response's.
  const size_t progressCalls = log.calls.size();
  bool done = true;
  EXPECT_EQ(client.WaitForResponse(300, &done), E_FAIL);
  EXPECT_FALSE(done);
  EXPECT_EQ(log.calls.size(), progressCalls);
  bool writeEnded = trace.Contains("InternetWriteFile() timeout: 2000") || trace.Contains("InternetWriteFile() error: ");
  EXPECT_TRUE(writeEnded);
  if (!writeEnded)
    for (const std::string& line : trace.m_lines) ADD_FAILURE() << line;
}
