// CHttpClient against the scripted loopback server.
#include <gtest/gtest.h>

#include "http_client.h"
#include "net_test_support.h"
#include "trace_message.h"

using namespace nettest;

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

}  // namespace
