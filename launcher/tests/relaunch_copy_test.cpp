// Copying and expanding the launcher's files in process under Wine, over zip
// archives and cabinets generated at test time, with a scripted progress
// dialog that records its second line and answers the cancel polls.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "relaunch.h"
#include "support/cab_writer.h"
#include "support/zip_writer.h"
#include "trace_message.h"
#include "win_process.h"

using namespace testsupport;

namespace {

// Answers HasUserCancelled from a script (then "go on") and keeps every line-2 text.
class ScriptedProgress : public IProgressDialog {
 public:
  // COM asks for a null result when an interface is refused. The copy code can therefore use this
  // object only through the pointer it was given.
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constant because the object is a member of the fixture and lives as long as the
  // test. It must never delete itself.
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP StartProgressDialog(HWND, IUnknown*, DWORD, LPCVOID) override { return S_OK; }
  STDMETHODIMP StopProgressDialog() override { return S_OK; }
  STDMETHODIMP SetTitle(PCWSTR) override { return S_OK; }
  STDMETHODIMP SetAnimation(HINSTANCE, UINT) override { return S_OK; }
  STDMETHODIMP_(BOOL) HasUserCancelled() override {
    ++polls;
    if (answers.empty()) return FALSE;
    BOOL answer = answers.front();
    answers.pop_front();
    return answer;
  }
  STDMETHODIMP SetProgress(DWORD, DWORD) override { return S_OK; }
  STDMETHODIMP SetProgress64(ULONGLONG, ULONGLONG) override { return S_OK; }
  STDMETHODIMP SetLine(DWORD line, PCWSTR text, BOOL compact, LPCVOID) override {
    // Text for other lines is dropped. A null text is kept as an empty string, because a
    // std::wstring cannot be built from a null pointer.
    if (line == 2) {
      lines.push_back(text ? text : L"");
      // Once set, this stays set, so a single call that did not ask for path shortening shows up
      // at the end of the test.
      if (!compact) uncompacted = true;
    }
    return S_OK;
  }
  STDMETHODIMP SetCancelMsg(PCWSTR, LPCVOID) override { return S_OK; }
  STDMETHODIMP Timer(DWORD, LPCVOID) override { return S_OK; }

  std::deque<BOOL> answers;
  int polls = 0;
  std::vector<std::wstring> lines;
  bool uncompacted = false;
};

// The source and copy folders lie side by side under one root. An archive item that climbs one
// step out of the copy therefore lands in the root, where a test can look for it. The fixture owns
// the trace monitor and the progress dialog, so each test has fresh ones.
class RelaunchCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_source = m_root.Child(L"cd");
    m_copy = m_root.Child(L"copy");
    ASSERT_TRUE(CreateDirectoryW(m_source.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(m_copy.c_str(), nullptr));
    ASSERT_TRUE(m_monitor.Start(Widen(PARDWIN_EXE), m_root.Child(L"trace.txt")));
    TraceResetForTest();
  }
  void TearDown() override {
    // Runs a second time when the test has already called Traces(), so Stop has to accept repeated
    // calls.
    m_monitor.Stop();
    TraceResetForTest();
  }
  // Stops the monitor before reading, which ends the capture. Call it once, after the last action
  // whose trace matters, and keep the returned lines for all checks.
  std::vector<std::string> Traces() {
    m_monitor.Stop();
    return m_monitor.Lines();
  }
  static bool Traced(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }
  // The name may contain sub-folders, but they must exist already. EXPECT is used because an
  // ASSERT can only return from a void function.
  std::wstring WriteZip(const std::wstring& name, const std::vector<ZipWriterEntry>& entries) {
    std::vector<uint8_t> bytes = ZipWriterBuild(entries, ZipWriterOptions());
    std::wstring path = m_source + L"\\" + name;
    EXPECT_TRUE(WriteFileBytes(path, std::string(bytes.begin(), bytes.end())));
    return path;
  }
  std::set<std::string> CopyTree() { return ListTree(m_copy); }
  std::string Copied(const std::wstring& relative) { return ReadFileBytes(m_copy + L"\\" + relative); }

  TempFolder m_root{L"relaunch_copy"};
  std::wstring m_source, m_copy;
  TraceMonitor m_monitor;
  ScriptedProgress m_progress;
};

TEST_F(RelaunchCopyTest, ZipExpandsIntoTheTargetFolderInsteadOfBeingCopied) {
  // The upper-case extension must be recognised too. Attribute 0x10 marks a folder and 0x21 is
  // read-only plus archive. "Docs/deep" has no entry of its own, so extraction has to create that
  // folder for guide.txt.
  std::wstring zip =
      WriteZip(L"Extras.ZIP", {ZipWriterMakeEntry("notes.txt", "notes"), ZipWriterMakeEntry("Docs/", "", 0x10),
                               ZipWriterMakeEntry("Docs/deep/guide.txt", ZipWriterSampleData(70000, 5)),
                               ZipWriterMakeEntry("readonly.txt", "ro", 0x21)});
  // Only the folder part of the target path is used: the items land directly in the copy folder,
  // and no Extras.ZIP appears there.
  EXPECT_EQ(CopyOrExpandFile(&m_progress, m_copy + L"\\Extras.ZIP", zip), 1);
  EXPECT_EQ(CopyTree(), (std::set<std::string>{"notes.txt", "Docs\\", "Docs\\deep\\", "Docs\\deep\\guide.txt",
                                               "readonly.txt"}));
  EXPECT_EQ(Copied(L"notes.txt"), "notes");
  EXPECT_EQ(Copied(L"Docs\\deep\\guide.txt"), ZipWriterSampleData(70000, 5));
  // Line 2 names each item as it is extracted.
  EXPECT_EQ(m_progress.lines,
            (std::vector<std::wstring>{L"notes.txt", L"Docs/", L"Docs/deep/guide.txt", L"readonly.txt"}));
  EXPECT_FALSE(m_progress.uncompacted);
  std::vector<std::string> lines = Traces();
  EXPECT_TRUE(Traced(lines, "> Extracting from " + Narrow(zip)));
  EXPECT_TRUE(Traced(lines, "> Extracted: " + Narrow(m_copy) + "\\notes.txt"));
  // Counts archive entries, including the folder entry "Docs/", but not the implied folder
  // "Docs/deep".
  EXPECT_TRUE(Traced(lines, "> 4 zip items extracted"));
  // Windows refuses to delete a read-only file, so the attribute is cleared before the temporary
  // folder is removed.
  SetFileAttributesW((m_copy + L"\\readonly.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(RelaunchCopyTest, ZipItemNamesNeverLeaveTheTargetFolder) {
  // The reader drops drive prefixes, leading separators and parent steps.
  std::wstring zip = WriteZip(L"climb.zip", {ZipWriterMakeEntry("../../up.txt", "up"),
                                             ZipWriterMakeEntry("C:\\abs.txt", "abs"),
                                             ZipWriterMakeEntry("a/..\\..\\b.txt", "b")});
  // Dropped name parts are no error, so the result is still 1: "../../up.txt" is written as
  // "up.txt". The dialog may be null; then there is nothing to update or to ask.
  EXPECT_EQ(CopyOrExpandFile(nullptr, m_copy + L"\\climb.zip", zip), 1);
  EXPECT_EQ(CopyTree(), (std::set<std::string>{"up.txt", "abs.txt", "b.txt"}));
  // The root is one step above the copy folder, where the file would land if just one of its two
  // parent steps were kept.
  EXPECT_EQ(GetFileAttributesW(m_root.Child(L"up.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

// One failing archive. Extraction is not rolled back, so `left` lists the items before the failing
// one, which stay in the copy folder.
struct BadZipCase {
  const char* label;
  std::vector<ZipWriterEntry> entries;  // empty with `garbage`: not a zip at all
  bool garbage;
  const char* trace;
  std::set<std::string> left;  // what the copy holds afterwards
};

class RelaunchBadZipTest : public RelaunchCopyTest, public ::testing::WithParamInterface<BadZipCase> {};

TEST_P(RelaunchBadZipTest, FailsWithItsTraceAndTouchesNothingOutside) {
  const BadZipCase& c = GetParam();
  std::wstring zip = m_source + L"\\bad.zip";
  if (c.garbage) {
    ASSERT_TRUE(WriteFileBytes(zip, std::string(300, 'x')));
  } else {
    WriteZip(L"bad.zip", c.entries);
  }
  EXPECT_EQ(CopyOrExpandFile(&m_progress, m_copy + L"\\bad.zip", zip), 0) << c.label;
  EXPECT_EQ(CopyTree(), c.left) << c.label;
  std::vector<std::string> lines = Traces();
  EXPECT_TRUE(Traced(lines, c.trace)) << c.label;
  // An archive that cannot be opened traces only the open error. One that was opened traces its
  // specific error and then this general one.
  if (!c.garbage) {
    EXPECT_TRUE(Traced(lines, "> ERROR! Failed to extract from " + Narrow(zip))) << c.label;
  }
}

// The entry has ordinary data but is flagged to carry a wrong checksum. The "corrupt data" case
// still finds bad.bin afterwards, so the file is already on disk when the failure is reported.
ZipWriterEntry BadCrc(const std::string& name) {
  ZipWriterEntry e = ZipWriterMakeEntry(name, ZipWriterSampleData(5000, 9));
  e.badCrc = true;
  return e;
}

// Item numbers in the traces count from 0, so the second entry is "item 1". CON is a reserved
// device name, and the colon in "file.txt:stream" would address an alternate data stream of
// file.txt instead of a file.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelaunchBadZipTest,
    ::testing::Values(
        BadZipCase{"not a zip", {}, true, "> ERROR! Failed to open ", {}},
        BadZipCase{"no items", {}, false, "> ERROR! No file found to extract", {}},
        BadZipCase{"device name", {ZipWriterMakeEntry("first.txt", "1"), ZipWriterMakeEntry("CON", "device")}, false,
                   "> ERROR! Failed to extract item 1 to ", {"first.txt"}},
        BadZipCase{"stream name", {ZipWriterMakeEntry("file.txt:stream", "s")}, false,
                   "> ERROR! Failed to extract item 0 to ", {}},
        BadZipCase{"corrupt data", {ZipWriterMakeEntry("ok.txt", "ok"), BadCrc("bad.bin")}, false,
                   "> ERROR! Failed to extract item 1 to ", {"ok.txt", "bad.bin"}}),
    [](const ::testing::TestParamInfo<BadZipCase>& param_info) {
      // Test names may hold only letters, digits and underscores, so "not a zip" becomes
      // "not_a_zip". Labels must stay unique and free of other punctuation.
      std::string name = param_info.param.label;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST_F(RelaunchCopyTest, CancelDuringAZipStopsTheExtractionAsSuccess) {
  std::wstring zip = WriteZip(L"three.zip", {ZipWriterMakeEntry("1.txt", "1"), ZipWriterMakeEntry("2.txt", "2"),
                                             ZipWriterMakeEntry("3.txt", "3")});
  // The dialog is polled once before each item: FALSE lets 1.txt through, and TRUE stops before
  // 2.txt is written. The result is still 1, so callers cannot tell a cancel from a complete
  // extraction by it.
  m_progress.answers = {FALSE, TRUE};
  EXPECT_EQ(CopyOrExpandFile(&m_progress, m_copy + L"\\three.zip", zip), 1);
  EXPECT_EQ(CopyTree(), (std::set<std::string>{"1.txt"}));
  EXPECT_TRUE(Traced(Traces(), "> WARNING! User cancelled a in progress dialog"));
}

TEST_F(RelaunchCopyTest, CabinetExpandsIntoAFolderNamedAfterIt) {
  std::vector<CabWriterFile> files(2);
  files[0].nameInCabinet = "usbser.sys";
  files[0].data = ZipWriterSampleData(40000, 2);
  files[1].nameInCabinet = "inf\\usbser.inf";
  files[1].data = "[Version]\r\n";
  ASSERT_TRUE(CabWriterBuild(Narrow(m_source), "Drivers.Cab", files));
  // Unlike a zip, a cabinet gets a folder of its own: the target "Drivers.Cab" without its
  // extension becomes "Drivers". The mixed-case extension must be recognised as well.
  EXPECT_EQ(CopyOrExpandFile(&m_progress, m_copy + L"\\Drivers.Cab", m_source + L"\\Drivers.Cab"), 1);
  EXPECT_EQ(CopyTree(), (std::set<std::string>{"Drivers\\", "Drivers\\usbser.sys", "Drivers\\inf\\",
                                               "Drivers\\inf\\usbser.inf"}));
  EXPECT_EQ(Copied(L"Drivers\\usbser.sys"), files[0].data);
  EXPECT_TRUE(Traced(Traces(), "> Extracting from " + Narrow(m_source) + "\\Drivers.Cab"));
}

TEST_F(RelaunchCopyTest, CabinetThatIsNoCabinetOrLeavesItsFolderFails) {
  ASSERT_TRUE(WriteFileBytes(m_source + L"\\fake.cab", std::string(500, 'c')));
  EXPECT_EQ(CopyOrExpandFile(nullptr, m_copy + L"\\fake.cab", m_source + L"\\fake.cab"), 0);
  std::vector<CabWriterFile> files(1);
  // The cabinet would expand into "climb" below the copy folder, so this name points at the copy
  // folder itself. A zip loses its parent steps and succeeds, whereas a cabinet with such a name
  // fails as a whole.
  files[0].nameInCabinet = "..\\escaped.txt";
  files[0].data = "out";
  ASSERT_TRUE(CabWriterBuild(Narrow(m_source), "climb.cab", files));
  EXPECT_EQ(CopyOrExpandFile(nullptr, m_copy + L"\\climb.cab", m_source + L"\\climb.cab"), 0);
  // Looks one and two steps above the cabinet's own folder.
  EXPECT_EQ(GetFileAttributesW((m_copy + L"\\escaped.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(m_root.Child(L"escaped.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  std::vector<std::string> lines = Traces();
  EXPECT_TRUE(Traced(lines, "> ERROR! Failed to open " + Narrow(m_source) + "\\fake.cab for extraction"));
  EXPECT_TRUE(Traced(lines, "> ERROR! Failed to extract from " + Narrow(m_source) + "\\climb.cab"));
}

TEST_F(RelaunchCopyTest, PlainFileIsCopiedWithNormalAttributesAndShownOnLine2) {
  std::wstring source = m_source + L"\\readme.txt";
  ASSERT_TRUE(WriteFileBytes(source, "read me"));
  SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  // The older text is longer than "read me", so a copy that failed to cut the file to its new
  // length would leave a visible tail.
  ASSERT_TRUE(WriteFileBytes(m_copy + L"\\readme.txt", "an older copy that is overwritten"));
  EXPECT_EQ(CopyOrExpandFile(&m_progress, m_copy + L"\\readme.txt", source), 1);
  EXPECT_EQ(Copied(L"readme.txt"), "read me");
  // Normal attributes: neither read-only nor hidden (this Wine reports the
  // archive bit on every file).
  EXPECT_EQ(GetFileAttributesW((m_copy + L"\\readme.txt").c_str()) &
                (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            0u);
  // For a plain file the line shows the full source path, not the bare name as for a zip item.
  EXPECT_EQ(m_progress.lines, std::vector<std::wstring>{source});
  SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(CopyOrExpandFile(&m_progress, m_copy + L"\\none.txt", m_source + L"\\none.txt"), 0);
  EXPECT_TRUE(Traced(Traces(), "> ERROR! Failed to copy \"" + Narrow(m_source) + "\\none.txt\""));
}

TEST_F(RelaunchCopyTest, TreeCopyExpandsArchivesAtEveryLevelAndStopsOnCancel) {
  CreateDirectoryW((m_source + L"\\ENU").c_str(), nullptr);
  CreateDirectoryW((m_source + L"\\ENU\\Help").c_str(), nullptr);
  WriteFileBytes(m_source + L"\\top.txt", "top");
  WriteFileBytes(m_source + L"\\ENU\\License.rtf", "{\\rtf1 x}");
  WriteZip(L"ENU\\Help\\help.zip", {ZipWriterMakeEntry("index.htm", "<p>")});
  // The empty fourth argument starts at the source root itself, and true makes the copy follow
  // sub-folders. The archive two levels down expands beside its own place, into ENU\Help.
  EXPECT_EQ(CopyFolderTree(&m_progress, m_copy, m_source, L"", true), 1);
  EXPECT_EQ(CopyTree(), (std::set<std::string>{"top.txt", "ENU\\", "ENU\\License.rtf", "ENU\\Help\\",
                                               "ENU\\Help\\index.htm"}));

  // A cancel at the first poll copies nothing and still counts as success.
  RemoveTree(m_copy);
  CreateDirectoryW(m_copy.c_str(), nullptr);
  // The script holds a single TRUE, and later polls would answer "go on". The copy stays empty
  // only if the one cancel ends the whole walk, sub-folders included.
  m_progress.answers = {TRUE};
  EXPECT_EQ(CopyFolderTree(&m_progress, m_copy, m_source, L"", true), 1);
  EXPECT_TRUE(CopyTree().empty());
  // A missing source folder returns 0, in contrast to the cancel above, which returns 1.
  EXPECT_EQ(CopyFolderTree(&m_progress, m_copy, m_source, L"Missing", false), 0);
  std::vector<std::string> lines = Traces();
  EXPECT_TRUE(Traced(lines, "> WARNING! User cancelled a in progress dialog"));
  EXPECT_TRUE(Traced(lines, "> ERROR! Failed to find the source file specification: " + Narrow(m_source) +
                                "\\Missing\\*.*"));
}

TEST_F(RelaunchCopyTest, AFailedArchiveEndsTheTreeCopy) {
  WriteFileBytes(m_source + L"\\broken.zip", "no zip");
  // Expanding is not optional: the broken archive is not copied as a plain file instead, and its
  // failure becomes the result of the whole tree copy.
  EXPECT_EQ(CopyFolderTree(nullptr, m_copy, m_source, L"", false), 0);
  EXPECT_TRUE(CopyTree().empty());
}

}  // namespace
