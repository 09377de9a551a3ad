// The download functions against the loopback server, with a recording
// progress dialog in the slot.
#include <gtest/gtest.h>

#include "download.h"
#include "net_test_support.h"
#include "trace_message.h"

using namespace nettest;

namespace {

// Each test starts with an empty memory stream, a null slot and a new recording dialog, and passes
// them to the download functions. The checks then compare the result code, the bytes in the stream
// with Pattern() of the same length, and the (completed, total) pairs the dialog recorded.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(ServerPort(), 0) << "loopback server not running (NET_TEST_STATE)";
    TraceResetForTest();
    // TRUE ties the memory block to the stream, so the last Release() frees both.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &m_stream), S_OK);
  }
  void TearDown() override {
    // A failed assertion in SetUp() skips the test body but still runs TearDown(), so the stream
    // may be null here.
    if (m_stream != nullptr) m_stream->Release();
    TraceResetForTest();
  }
  IStream* m_stream = nullptr;
  IProgressDialog* m_slot = nullptr;
  RecordingProgressDialog m_dialog;
};

TEST_F(DownloadTest, ProgressIsMonotoneAndEndsAtTheTotal) {
  const size_t size = 5 * 1024 * 1024;
  EXPECT_EQ(DownloadURLToStream(m_stream, &m_slot, &m_dialog, Url(L"/body/5242880"), L""), 1);
  EXPECT_EQ(m_slot, nullptr);
  EXPECT_TRUE(ReadStream(m_stream) == Pattern(size));
  // Rounds up to the number of 8192-byte pieces: 5242880 bytes give exactly 640 updates, and a
  // single byte more would give 641.
  ASSERT_EQ(m_dialog.m_progress.size(), (size + 8191) / 8192);
  ULONGLONG last = 0;
  for (auto& step : m_dialog.m_progress) {
    // Starting from 0 with a strict comparison also rejects an update of zero bytes and one that
    // repeats the last count.
    EXPECT_GT(step.first, last);
    EXPECT_EQ(step.second, size);
    last = step.first;
  }
  EXPECT_EQ(last, size);
}

// Over HTTPS the server's certificate is checked: the body arrives
// byte-identical from the server whose root the prefix trusts (the test
// set-up adds it), and nothing from a self-signed server or under a name the
// certificate does not carry.
TEST_F(DownloadTest, HttpsDownloadsOnlyFromACertifiedServer) {
  if (TlsServerPort() == 0 || UntrustedTlsServerPort() == 0)
    GTEST_SKIP() << "the loopback server runs without TLS (no openssl command)";
  struct Case {
    const char* what;
    std::wstring url;
    int result;
  };
  const size_t size = 300000;
  const Case cases[] = {
      {"trusted root", HttpsUrl(L"localhost", TlsServerPort(), L"/body/300000"), 1},
      {"self-signed", HttpsUrl(L"localhost", UntrustedTlsServerPort(), L"/body/300000"), 0},
      {"other name", HttpsUrl(L"127.0.0.1", TlsServerPort(), L"/body/300000"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A stream and dialog for each case keep the bytes and progress of the accepted download out
    // of the refused ones, which must show none.
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    RecordingProgressDialog dialog;
    EXPECT_EQ(DownloadURLToStream(stream, &m_slot, &dialog, c.url, L""), c.result);
    std::string body = ReadStream(stream);
    stream->Release();
    if (c.result == 1) {
      EXPECT_TRUE(body == Pattern(size));
      ASSERT_FALSE(dialog.m_progress.empty());
      EXPECT_EQ(dialog.m_progress.back().first, size);
    } else {
      EXPECT_TRUE(body.empty());
      EXPECT_TRUE(dialog.m_progress.empty());
    }
  }
}

TEST_F(DownloadTest, ConfirmedCancelStopsAtTheNextPiece) {
  m_dialog.m_cancelAfterUpdates = 3;
  EXPECT_EQ(DownloadURLToStream(m_stream, &m_slot, &m_dialog, Url(L"/body/1000000"), L""), 0);
  EXPECT_EQ(m_slot, nullptr);
  // The stream must hold just what the third update reported: with full pieces of 8192 bytes,
  // 24576 of 1000000.
  EXPECT_EQ(m_dialog.m_progress.size(), 3u);
  EXPECT_EQ(ReadStream(m_stream).size(), m_dialog.m_progress.back().first);
}

TEST_F(DownloadTest, WithoutContentLengthTheCancelIsNotSeen) {
  // The dialog is set to cancel from the outset, yet the chunked body arrives whole: without a
  // total no progress is recorded, and the cancel has no effect.
  m_dialog.m_cancelAfterUpdates = 0;
  EXPECT_EQ(DownloadURLToStream(m_stream, &m_slot, &m_dialog, Url(L"/chunked/300000"), L""), 1);
  EXPECT_TRUE(m_dialog.m_progress.empty());
  EXPECT_TRUE(ReadStream(m_stream) == Pattern(300000));
}

TEST_F(DownloadTest, NotFoundAndNoDialogAndNoSlot) {
  EXPECT_EQ(DownloadURLToStream(m_stream, &m_slot, &m_dialog, Url(L"/status/404"), L""), 0);
  EXPECT_EQ(DownloadURLToStream(m_stream, nullptr, nullptr, Url(L"/body/9000"), L""), 1);
  EXPECT_EQ(DownloadURLToStream(m_stream, &m_slot, nullptr, Url(L"/body/9000"), L""), 1);
  EXPECT_EQ(DownloadURLToStream(nullptr, &m_slot, &m_dialog, Url(L"/body/9000"), L""), 0);
  // True lets the transfer go on. A null slot and a slot holding a null dialog must both count as
  // nobody having cancelled.
  EXPECT_TRUE(DownloadProgress(1, 2, nullptr));
  IProgressDialog* empty = nullptr;
  EXPECT_TRUE(DownloadProgress(1, 2, &empty));
}

TEST_F(DownloadTest, TheRequestCarriesTheDefaultOrTheConfiguredUserAgent) {
  EXPECT_EQ(DownloadURLToStream(m_stream, &m_slot, &m_dialog, Url(L"/agent?default"), L""), 1);
  EXPECT_EQ(ReadStream(m_stream), "ZorvKrundellMorbiquen");
  IStream* second = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &second), S_OK);
  EXPECT_EQ(DownloadURLToStream(second, &m_slot, &m_dialog, Url(L"/agent?configured"), L"KDL-Agent 2"),
            1);
  EXPECT_EQ(ReadStream(second), "KDL-Agent 2");
  second->Release();
  bool sawDefault = false, sawConfigured = false;
  // The server's own log holds path, tab and agent for a request. The query strings tell the two
  // requests apart, so other lines in the log do no harm.
  for (const std::string& line : ServerRequests()) {
    if (line == "/agent?default\tZorvKrundellMorbiquen") sawDefault = true;
    if (line == "/agent?configured\tKDL-Agent 2") sawConfigured = true;
  }
  EXPECT_TRUE(sawDefault);
  EXPECT_TRUE(sawConfigured);
}

TEST_F(DownloadTest, TempFileGoesToTheCopyFolderAndReplacesAnOldOne) {
  std::wstring folder = CopyFolderPath();
  // Must stop the test here: on an empty path size() - 5 wraps around and substr() throws.
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(folder.substr(folder.size() - 5), L"\\KDL\\");
  std::wstring expected = folder + L"net_download_test.bin";
  CreateDirectoryW(folder.c_str(), nullptr);
  // The old file is longer than the 12345 bytes to come, so a download that failed to truncate it
  // would leave a tail of 'x'.
  WriteFileBytes(expected, std::string(100000, 'x'));
  std::wstring path;
  EXPECT_EQ(DownloadURLToTempFile(&path, &m_slot, &m_dialog, Url(L"/body/12345"), L"net_download_test.bin",
                                  L""),
            1);
  EXPECT_EQ(path, expected);
  EXPECT_TRUE(ReadFileBytes(path) == Pattern(12345));
  DeleteFileW(path.c_str());
}

TEST_F(DownloadTest, TempFileFailureKeepsThePartialFile) {
  std::wstring path;
  EXPECT_EQ(DownloadURLToTempFile(&path, &m_slot, &m_dialog, Url(L"/status/404"), L"net_missing.bin", L""), 0);
  // The path is set although the download failed, and the file holds the body of the error reply.
  // The test has to delete it itself.
  EXPECT_EQ(ReadFileBytes(path), "status page 404");
  DeleteFileW(path.c_str());
}

TEST_F(DownloadTest, TempFileNameMustStayInsideTheCopyFolder) {
  std::wstring path;
  // Covers the empty name, the parent folder, both kinds of separator, and a drive prefix, which
  // leaves the folder without using any separator.
  for (const wchar_t* name : {L"", L"..", L"..\\evil.exe", L"sub/evil.exe", L"C:evil.exe"})
    EXPECT_EQ(DownloadURLToTempFile(&path, &m_slot, &m_dialog, Url(L"/body/10"), name, L""), 0)
        << Narrow(name);
}

}  // namespace
