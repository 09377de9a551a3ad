// The online applications list: documents served by the loopback server.
#include <gtest/gtest.h>

#include "download.h"
#include "kdl_resource_ids.h"
#include "net_test_support.h"
#include "online_apps.h"
#include "trace_message.h"

using namespace nettest;

namespace {

// Upper case on purpose: it equals the guid of the second program below and differs from the first
// only in case.
const wchar_t kGuid[] = L"{4A1F0C33-9D2E-4B7A-A1C5-0F2D6E7B8C91}";

// The lower-case twin comes first, so a lookup that ignored case would return the wrong program.
// The FRA entry lacks installArgs and has a size that is no number, and the {0000} program has no
// name, version or size, which gives the tests their incomplete records.
const char kDocument[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<software>\n"
    "  <program guid=\"{4a1f0c33-9d2e-4b7a-a1c5-0f2d6e7b8c91}\" name=\"Lower case\" version=\"0.1\">\n"
    "    <languages><language id=\"ENU\" installArgs=\"/lower\" size=\"1\">http://lower/</language></languages>\n"
    "  </program>\n"
    "  <program guid=\"{4A1F0C33-9D2E-4B7A-A1C5-0F2D6E7B8C91}\" name=\"Kundo Suite\" version=\"3.2.1\">\n"
    "    <languages>\n"
    "      <language id=\"DEU\" installArgs=\"/lang=de\" size=\"123\">http://example.invalid/de/Setup.exe</language>\n"
    "      <language id=\"ENU\" installArgs=\"/s /lang=en\" size=\"4567890\">http://example.invalid/en/Setup.exe</language>\n"
    "      <language id=\"FRA\" size=\"lots\">http://example.invalid/fr/Setup.exe</language>\n"
    "    </languages>\n"
    "  </program>\n"
    "  <program guid=\"{0000}\" >\n"
    "    <languages><language id=\"ENU\">http://bare/</language></languages>\n"
    "  </program>\n"
    "</software>\n";

class OnlineAppsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(ServerPort(), 0);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    TraceResetForTest();
    // Written anew for each test, so every query for apps.xml sees this same document.
    WriteServedFile(L"apps.xml", kDocument);
  }
  void TearDown() override {
    TraceResetForTest();
    CoUninitialize();
  }
  int Query(const std::wstring& url, const std::wstring& guid, const std::wstring& language) {
    // Clearing first means that whatever the list holds afterwards came from this one query, also
    // when a test calls it several times.
    m_list.clear();
    return QueryOnlineApplications(&m_list, &m_slot, &m_dialog, GetModuleHandleW(nullptr), url, guid,
                                   language, L"");
  }
  std::vector<OnlineSetupInfo> m_list;
  IProgressDialog* m_slot = nullptr;
  RecordingProgressDialog m_dialog;
};

// The record is put together from two levels: name and version come from the program element,
// while the arguments, size and address come from its ENU entry, the address being that element's
// text. Taking DEU, which stands first, would give size 123 instead of 4567890.
TEST_F(OnlineAppsTest, TheExactGuidAndLanguageGiveTheRecord) {
  TraceCapture trace;
  ASSERT_EQ(Query(Url(L"/files/apps.xml"), kGuid, L"ENU"), 1);
  ASSERT_EQ(m_list.size(), 1u);
  const OnlineSetupInfo& r = m_list[0];
  EXPECT_EQ(r.name, L"Kundo Suite");
  EXPECT_EQ(r.version, L"3.2.1");
  EXPECT_EQ(r.installArgs, L"/s /lang=en");
  EXPECT_EQ(r.url, L"http://example.invalid/en/Setup.exe");
  EXPECT_EQ(r.size, 4567890u);
  EXPECT_EQ(r.deviceType, 0u);
  // The reading line and the marquee come first.
  ASSERT_FALSE(m_dialog.m_lines.empty());
  ASSERT_FALSE(m_dialog.m_progress.empty());
  EXPECT_EQ(m_dialog.m_progress.front(), std::make_pair(0ull, 0ull));
}

// Case, braces and a trailing space all count. If the row with quotes were pasted into a quoted
// XPath condition, it would also select the {0000} program, whose ENU entry would give 1 and a
// record instead of 0.
TEST_F(OnlineAppsTest, GuidIsComparedExactly) {
  struct Case {
    const wchar_t* guid;
    const wchar_t* name;  // null: no record
  } cases[] = {
      {L"{4a1f0c33-9d2e-4b7a-a1c5-0f2d6e7b8c91}", L"Lower case"},
      {L"4A1F0C33-9D2E-4B7A-A1C5-0F2D6E7B8C91", nullptr},
      {L"{4A1F0C33-9D2E-4B7A-A1C5-0F2D6E7B8C91} ", nullptr},
      // Text that would change an XPath expression built from it matches nothing.
      {L"x\"] | //program[@guid=\"{0000}", nullptr},
      {L"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.guid));
    TraceCapture trace;
    int result = Query(Url(L"/files/apps.xml"), c.guid, L"ENU");
    if (c.name == nullptr) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(m_list.empty());
      EXPECT_TRUE(trace.Contains("No online application for " + Narrow(c.guid) + " found!"));
    } else {
      // ASSERT stops the test before m_list[0] is read from a list that may be empty.
      ASSERT_EQ(result, 1);
      EXPECT_EQ(m_list[0].name, c.name);
    }
    TraceResetForTest();
  }
}

TEST_F(OnlineAppsTest, MissingLanguageGivesNoOffer) {
  TraceCapture trace;
  EXPECT_EQ(Query(Url(L"/files/apps.xml"), kGuid, L"ITA"), 0);
  EXPECT_TRUE(m_list.empty());
  EXPECT_TRUE(trace.Contains("No online application for locale ITA found!"));
  // The document has ENU, so this shows that the language id is compared with case as well.
  EXPECT_EQ(Query(Url(L"/files/apps.xml"), kGuid, L"enu"), 0);
}

// An incomplete entry is still offered: "lots" becomes size 0 and absent attributes become empty
// text, while the address is kept.
TEST_F(OnlineAppsTest, MissingAttributesLeaveFieldsEmptyAndABadSizeIsZero) {
  ASSERT_EQ(Query(Url(L"/files/apps.xml"), kGuid, L"FRA"), 1);
  EXPECT_EQ(m_list[0].size, 0u);
  EXPECT_EQ(m_list[0].installArgs, L"");
  EXPECT_EQ(m_list[0].url, L"http://example.invalid/fr/Setup.exe");
  ASSERT_EQ(Query(Url(L"/files/apps.xml"), L"{0000}", L"ENU"), 1);
  EXPECT_EQ(m_list[0].name, L"");
  EXPECT_EQ(m_list[0].version, L"");
  EXPECT_EQ(m_list[0].size, 0u);
  EXPECT_EQ(m_list[0].url, L"http://bare/");
}

// Each way to fail returns 0 but leaves its own trace. In broken.xml the program element is never
// closed, empty.xml has no root element, and none.xml is not written by this test, so its download
// fails before there is anything to parse.
TEST_F(OnlineAppsTest, ParseErrorsEmptyUrlAndFailedDownloads) {
  WriteServedFile(L"broken.xml", "<software><program guid=\"x\"></software>");
  WriteServedFile(L"empty.xml", "");
  {
    TraceCapture trace;
    EXPECT_EQ(Query(Url(L"/files/broken.xml"), kGuid, L"ENU"), 0);
    EXPECT_TRUE(trace.Contains("XML parsing error: '"));
  }
  TraceResetForTest();
  {
    TraceCapture trace;
    EXPECT_EQ(Query(Url(L"/files/empty.xml"), kGuid, L"ENU"), 0);
    EXPECT_TRUE(trace.Contains("XML parsing error: '"));
  }
  TraceResetForTest();
  {
    TraceCapture trace;
    EXPECT_EQ(Query(L"", kGuid, L"ENU"), 0);
    EXPECT_TRUE(trace.Contains("Applications.Http.Url is empty!"));
  }
  TraceResetForTest();
  {
    TraceCapture trace;
    EXPECT_EQ(Query(Url(L"/files/none.xml"), kGuid, L"ENU"), 0);
    EXPECT_TRUE(trace.Contains("DownloadURLToStream() failed."));
  }
  EXPECT_TRUE(m_list.empty());
}

// The text starts as "kept" so that a call which cleared or overwrote it before failing would be
// noticed.
TEST_F(OnlineAppsTest, ReadXmlAttributeNeedsAnAttributeMap) {
  std::wstring text = L"kept";
  EXPECT_EQ(ReadXmlAttribute(L"id", nullptr, &text), E_FAIL);
  EXPECT_EQ(text, L"kept");
}

// The local name is fixed: web_setup.bin on the server is stored as Setup.exe in the copy folder.
TEST_F(OnlineAppsTest, OnlineSetupIsDownloadedAsSetupExe) {
  WriteServedFile(L"web_setup.bin", Pattern(30000));
  OnlineSetupInfo record;
  record.url = Url(L"/files/web_setup.bin");
  std::wstring path;
  ASSERT_EQ(DownloadOnlineSetup(record, &path, &m_slot, &m_dialog, nullptr, L""), 1);
  EXPECT_EQ(path, CopyFolderPath() + L"Setup.exe");
  // Comparing inside EXPECT_TRUE keeps gtest from printing both 30000-byte strings when they
  // differ.
  EXPECT_TRUE(ReadFileBytes(path) == Pattern(30000));
  DeleteFileW(path.c_str());
  record.url = Url(L"/status/404");
  EXPECT_EQ(DownloadOnlineSetup(record, &path, &m_slot, &m_dialog, nullptr, L""), 0);
  // The result is ignored, so it does not matter whether the failed download left a file behind.
  DeleteFileW(path.c_str());
}

}  // namespace
