// Mass-storage browsing on drive letters that stand for the phone's volumes
// (the test run maps P: and Q: to scratch folders), with the system calls
// replaced where Wine cannot act as a phone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>
#include <setupapi.h>

#include "device_interface_path.h"
#include "fb_node.h"
#include "file_browsing_udisk.h"
#include "support/test_files.h"
#include "support/test_sink.h"
#include "trace_message.h"
#include "win_process.h"
#include "win32fw/com_ptr.h"

using fbtest::ReadFileBytes;
using fbtest::WipeFolder;

namespace {

using fw::ComPtr;

// P: is the first root handed to Open and Q: the second, which is what makes them internal memory
// and card in most tests here.
const wchar_t kInternal[] = L"P:\\";
const wchar_t kCard[] = L"Q:\\";

// What FakeFinder answers whatever device id it is given. A test changes it before Open to reorder
// the drives or take them away.
std::vector<std::wstring> g_roots;
std::vector<std::wstring> FakeFinder(const wchar_t*) { return g_roots; }

// A failed ASSERT leaves only this helper: the test is marked as failed but goes on with its next
// statement.
void WriteText(const std::wstring& path, const std::string& text) {
  ASSERT_TRUE(fbtest::WriteFileBytes(path, text));
}

// The same capability file on both volumes, and the marker that makes the
// card's volume extended whatever the file says.
void WriteCapabilityOnBothVolumes(const char* xml) {
  WriteText(L"P:\\default-capability.xml", xml);
  WriteText(L"Q:\\default-capability.xml", xml);
  WriteText(L"Q:\\Lurracks.IND", "");
}

// Copies in 1000-byte steps through the progress routine, as Windows does.
BOOL WINAPI SteppedCopy(LPCWSTR source, LPCWSTR target, LPPROGRESS_ROUTINE progress, LPVOID data, LPBOOL,
                        DWORD) {
  std::string bytes = ReadFileBytes(source);
  if (bytes == "<missing>") {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  HANDLE out = CreateFileW(target, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return FALSE;
  LARGE_INTEGER total, done, zero;
  total.QuadPart = static_cast<LONGLONG>(bytes.size());
  zero.QuadPart = 0;
  size_t pos = 0;
  // The body runs before the size is tested, so an empty file still gets one progress call, with 0
  // of 0 bytes. A file of 2500 bytes gets three, at 1000, 2000 and 2500.
  do {
    size_t chunk = std::min<size_t>(1000, bytes.size() - pos);
    DWORD written;
    WriteFile(out, bytes.data() + pos, static_cast<DWORD>(chunk), &written, nullptr);
    pos += chunk;
    done.QuadPart = static_cast<LONGLONG>(pos);
    // A cancelled copy leaves no partial target behind and fails with ERROR_REQUEST_ABORTED, as
    // CopyFileExW does; the cancel test relies on both.
    if (progress && progress(total, done, zero, zero, 1, CALLBACK_CHUNK_FINISHED, nullptr, nullptr, data) ==
                        PROGRESS_CANCEL) {
      CloseHandle(out);
      DeleteFileW(target);
      SetLastError(ERROR_REQUEST_ABORTED);
      return FALSE;
    }
  } while (pos < bytes.size());
  CloseHandle(out);
  return TRUE;
}

// The error FailingDelete reports. It lets the error tests produce device failures that a scratch
// folder cannot.
DWORD g_injectedError = 0;
BOOL WINAPI FailingDelete(LPCWSTR) {
  SetLastError(g_injectedError);
  return FALSE;
}

// Every test starts with two emptied volumes, one known file on P:, a browser that is created but
// not yet open, and a recording sink already advised. Tests call Open themselves, so they can
// first change g_roots or add capability files.
class UDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before anything is wiped or written. A failed ASSERT in SetUp makes the test body be
    // skipped, while TearDown still runs.
    ASSERT_TRUE(GetFileAttributesW(kInternal) != INVALID_FILE_ATTRIBUTES) << "P: is not mapped";
    ASSERT_TRUE(GetFileAttributesW(kCard) != INVALID_FILE_ATTRIBUTES) << "Q: is not mapped";
    WipeFolder(kInternal);
    WipeFolder(kCard);
    // The table of system calls is shared with the other fixtures of the program, so it is copied
    // before the replacements go in and put back in TearDown.
    saved_ = FbUDiskSystemCalls();
    FbUDiskSystemCalls().findDriveRoots = FakeFinder;
    FbUDiskSystemCalls().copyFileEx = SteppedCopy;
    // The order matters: without a capability file the first root gets type 1 and the second type
    // 2.
    g_roots = {kInternal, kCard};
    CreateDirectoryW(L"P:\\Morbiquen", nullptr);
    CreateDirectoryW(L"P:\\Morbiquen\\Applications", nullptr);
    // 2500 bytes make SteppedCopy report three steps, the last one shorter than the others.
    WriteText(L"P:\\Morbiquen\\Applications\\Setup_1.2.zip", std::string(2500, 's'));
    ASSERT_EQ(CFileBrowsingUDisk::Create(&fb_), S_OK);
    // Attach takes over the reference NewTestSink added, so it must not be added a second time.
    sink_.Attach(NewTestSink());
    ASSERT_EQ(fb_->Advise(sink_.Get(), &cookie_), S_OK);
  }
  void TearDown() override {
    // fb_ is still null if SetUp stopped before Create. The sink is unadvised while the browser is
    // still alive.
    if (fb_) fb_->Unadvise(cookie_);
    fb_.Release();
    FbUDiskSystemCalls() = saved_;
    WipeFolder(kInternal);
    WipeFolder(kCard);
  }
  std::wstring Path() {
    wchar_t path[kFbMaxPath];
    fb_->GetPath(path, kFbMaxPath);
    return path;
  }
  // Names of the events with this id in order of arrival, so back() is the latest one.
  std::vector<std::wstring> EventNames(DWORD id) {
    std::vector<std::wstring> out;
    for (const auto& e : sink_->Events()) {
      if (e.id == id) out.push_back(e.name);
    }
    return out;
  }

  FbUDiskSystem saved_;
  ComPtr<IFileBrowsing> fb_;
  ComPtr<CTestSink> sink_;
  DWORD cookie_ = 0;
};

// Follows one session from Open to Close. Both volumes carry the same file saying "phone", so only
// the marker on Q: can account for their different types.
TEST_F(UDiskTest, OpenFindsBothVolumesAndTypesThemByTheCapabilityFile) {
  const char capability[] =
      "<devices><device><storage><type>phone</type></storage><filesystem><path><image>Pictures</image>"
      "</path></filesystem></device></devices>";
  WriteCapabilityOnBothVolumes(capability);
  // The id can be any text, because FakeFinder does not look at it.
  ASSERT_EQ(fb_->Open(L"USB\\VID_0FCE&PID_0001\\1234"), S_OK);
  EXPECT_EQ(fb_->IsOpen(), 1u);
  EXPECT_EQ(Path(), L"\\");
  wchar_t type[8];
  fb_->GetType(type, 8);
  EXPECT_STREQ(type, L"UDISK");
  EXPECT_EQ(fb_->GetCapabilities(), 0xD0000000u);
  ComPtr<IFbDeviceInfo> info;
  ASSERT_EQ(fb_->GetDeviceInfo(&info), S_OK);
  EXPECT_EQ(info->Refresh(), S_OK);
  ASSERT_EQ(info->GetVolumeCount(), 2u);
  ComPtr<IFbVolumeInfo> internal, card, none;
  ASSERT_EQ(info->GetVolume(0, &internal), S_OK);
  ASSERT_EQ(info->GetVolume(1, &card), S_OK);
  EXPECT_EQ(info->GetVolume(2, &none), E_INVALIDARG);
  EXPECT_EQ(none.Get(), nullptr);
  EXPECT_EQ(info->GetVolume(0, nullptr), E_POINTER);
  EXPECT_EQ(internal->GetType(), 1u);
  EXPECT_EQ(card->GetType(), 2u);  // "phone" and the marker file: a card
  wchar_t root[kFbMaxPath], folder[kFbMaxPath];
  card->GetRootPath(root);
  EXPECT_STREQ(root, L"Q:\\");
  EXPECT_EQ(internal->GetFolder(L"Image", folder), S_OK);
  EXPECT_STREQ(folder, L"P:\\Pictures");
  ULONGLONG capacity, freeBytes;
  internal->GetSpace(&capacity, &freeBytes);
  EXPECT_EQ(freeBytes, ~0ULL);
  // Already open: S_OK without looking again.
  g_roots.clear();
  EXPECT_EQ(fb_->Open(L"other"), S_OK);
  EXPECT_EQ(info->GetVolumeCount(), 2u);
  EXPECT_EQ(fb_->Close(), S_OK);
  EXPECT_EQ(fb_->IsOpen(), 0u);
  EXPECT_EQ(info->GetVolumeCount(), 2u);  // volumes stay until the next Open
}

// Each volume's type is settled and traced before its well-known folders.
TEST_F(UDiskTest, MemoryTypeIsTracedBeforeTheWellKnownFolders) {
  // The folder paths stand before the storage type in this file, so the expected trace order
  // cannot come from simply following the document.
  const char capability[] =
      "<devices><device><filesystem><path><image>Pictures</image><sound>Music</sound></path></filesystem>"
      "<storage><type>PHONE</type></storage></device></devices>";
  WriteCapabilityOnBothVolumes(capability);
  testsupport::TempFolder folder(L"udisktrace");
  testsupport::TraceMonitor monitor;
  ASSERT_TRUE(monitor.Start(testsupport::Widen(PARDWIN_EXE), folder.Child(L"lines.txt")));
  TraceResetForTest();
  ASSERT_EQ(fb_->Open(L"id"), S_OK);
  monitor.Stop();
  TraceResetForTest();
  std::vector<std::string> lines;
  for (const std::string& line : monitor.Lines()) {
    // Drops whatever precedes the message text, up to and including the first "> "; a line without
    // that mark is kept whole. Lines with other messages are left out, so the test fixes only the
    // order of these two kinds.
    size_t at = line.find("> ");
    std::string text = at == std::string::npos ? line : line.substr(at + 2);
    if (text.rfind("Memory Type: ", 0) == 0 || text.rfind("Well-known folder path: ", 0) == 0)
      lines.push_back(text);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Memory Type: Internal", "Well-known folder path: P:\\Pictures",
                                             "Well-known folder path: P:\\Music", "Memory Type: Extended",
                                             "Well-known folder path: Q:\\Pictures",
                                             "Well-known folder path: Q:\\Music"}));
}

// The roots are swapped and neither volume has a capability file or marker. Q: comes first and
// gets type 1, so the type follows the position in the list and not the drive letter.
TEST_F(UDiskTest, CardWithoutCapabilityFileKeepsTheTypeFromOpen) {
  g_roots = {kCard, kInternal};
  ASSERT_EQ(fb_->Open(L"id"), S_OK);
  ComPtr<IFbDeviceInfo> info;
  fb_->GetDeviceInfo(&info);
  ComPtr<IFbVolumeInfo> first, second;
  info->GetVolume(0, &first);
  info->GetVolume(1, &second);
  EXPECT_EQ(first->GetType(), 1u);
  EXPECT_EQ(second->GetType(), 2u);
}

// Open must fail both when the finder returns nothing and when it returns a root that does not
// exist. The device info can still be fetched afterwards and reports no volumes.
TEST_F(UDiskTest, NoDriveGivesEFailAndStaysClosed) {
  g_roots.clear();
  EXPECT_EQ(fb_->Open(L"id"), E_FAIL);
  EXPECT_EQ(fb_->IsOpen(), 0u);
  g_roots = {L"O:\\"};  // not mapped: no directory there
  EXPECT_EQ(fb_->Open(L"id"), E_FAIL);
  EXPECT_EQ(fb_->IsOpen(), 0u);
  ComPtr<IFbDeviceInfo> info;
  fb_->GetDeviceInfo(&info);
  EXPECT_EQ(info->GetVolumeCount(), 0u);
}

// One SetPath call: where it starts, what it is given, and the result, the current path and
// whether exactly one path event must follow.
struct SetPathCase {
  const wchar_t* from;  // set first (null: right after Open)
  const wchar_t* path;
  HRESULT result;
  const wchar_t* current;
  bool event;
};

class UDiskSetPathTest : public UDiskTest, public ::testing::WithParamInterface<SetPathCase> {};

TEST_P(UDiskSetPathTest, SetPath) {
  const SetPathCase& c = GetParam();
  ASSERT_EQ(fb_->Open(L"id"), S_OK);
  if (c.from) {
    ASSERT_EQ(fb_->SetPath(c.from), S_OK);
  }
  // Open and the preparing SetPath may have fired events of their own; counting here leaves only
  // those of the call under test.
  size_t before = sink_->Count();
  EXPECT_EQ(fb_->SetPath(c.path), c.result);
  EXPECT_EQ(Path(), c.current);
  auto events = sink_->Events();
  EXPECT_EQ(events.size() - before, c.event ? 1u : 0u);
  if (c.event && events.size() > before) {
    EXPECT_EQ(events.back().id, FbEventPathChanged);
    EXPECT_EQ(events.back().name, c.current);
  }
}

// A failing path is followed as far as it exists: P:\\Morbiquen\\Nothing returns path-not-found
// but leaves P:\\Morbiquen current, with an event. Naming the current folder in other letter case
// changes nothing and fires none. A leading backslash starts at the root of the current volume, an
// empty path goes to that root, and "Q:" is completed to "Q:\\".
INSTANTIATE_TEST_SUITE_P(
    Paths, UDiskSetPathTest,
    ::testing::Values(
        SetPathCase{nullptr, L"P:\\Morbiquen\\Applications", S_OK, L"P:\\Morbiquen\\Applications", true},
        SetPathCase{L"P:\\Morbiquen", L"P:\\MORBIQUEN", S_OK, L"P:\\Morbiquen", false},
        SetPathCase{L"P:\\Morbiquen", L"Applications", S_OK, L"P:\\Morbiquen\\Applications", true},
        SetPathCase{L"P:\\Morbiquen\\Applications", L"\\Morbiquen", S_OK, L"P:\\Morbiquen", true},
        SetPathCase{L"P:\\Morbiquen", L"Missing\\Deeper", FbStatusPathNotFound, L"P:\\Morbiquen", true},
        SetPathCase{nullptr, L"P:\\Morbiquen\\Nothing", FbStatusPathNotFound, L"P:\\Morbiquen", true},
        SetPathCase{L"P:\\Morbiquen\\Applications", L"", S_OK, L"P:\\", true},
        SetPathCase{L"P:\\Morbiquen", L"Q:", S_OK, L"Q:\\", true},
        SetPathCase{L"P:\\Morbiquen", L"Q:\\", S_OK, L"Q:\\", true}));

// Two steps up from Applications reach the root; the third must leave the path there instead of
// returning to the "\\" that stands above the volumes.
TEST_F(UDiskTest, GoToParentStopsAtTheRoot) {
  ASSERT_EQ(fb_->Open(L"id"), S_OK);
  fb_->SetPath(L"P:\\Morbiquen\\Applications");
  EXPECT_EQ(fb_->GoToParent(), S_OK);
  EXPECT_EQ(Path(), L"P:\\Morbiquen");
  fb_->GoToParent();
  EXPECT_EQ(Path(), L"P:\\");
  fb_->GoToParent();
  EXPECT_EQ(Path(), L"P:\\");
  EXPECT_EQ(EventNames(FbEventPathChanged).back(), L"P:\\");
}

// Checks a recursive listing by its nodes and by the path events it fires, then a listing of a
// folder that has vanished.
TEST_F(UDiskTest, ListingRecursiveWithFieldsAndEvents) {
  CreateDirectoryW(L"P:\\Morbiquen\\Applications\\Old", nullptr);
  WriteText(L"P:\\Morbiquen\\Applications\\Old\\Setup_1.0.zip", "old");
  // Hidden files must be listed like others and keep their attribute in the node.
  SetFileAttributesW(L"P:\\Morbiquen\\Applications\\Old\\Setup_1.0.zip", FILE_ATTRIBUTE_HIDDEN);
  ASSERT_EQ(fb_->Open(L"id"), S_OK);
  ASSERT_EQ(fb_->SetPath(L"P:\\Morbiquen\\Applications"), S_OK);
  ComPtr<IFbNodeList> list;
  ASSERT_EQ(fb_->GetFolderListing(&list, 1), S_OK);
  ASSERT_EQ(list->GetCount(), 2u);
  ComPtr<IFbNode> setup, old;
  // The letter case differs from the file on disk on purpose: Find has to ignore it.
  ASSERT_EQ(list->Find(FbNodeTypeFile, L"setup_1.2.ZIP", &setup), S_OK);
  ASSERT_EQ(list->Find(FbNodeTypeFolder, L"Old", &old), S_OK);
  ComPtr<IFbNodeFile> file;
  file.QueryFrom(setup, IID_IFbNodeFile);
  EXPECT_EQ(file->GetSize(), 2500u);
  EXPECT_NE(file->GetModificationTime().dwHighDateTime, 0u);
  ComPtr<IFbNodeList> inner;
  old->GetChildren(&inner);
  ASSERT_EQ(inner->GetCount(), 1u);
  ComPtr<IFbNode> hidden;
  inner->GetItem(0, &hidden);
  file.QueryFrom(hidden, IID_IFbNodeFile);
  EXPECT_TRUE(file->GetAttributes() & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(Path(), L"P:\\Morbiquen\\Applications");
  auto paths = EventNames(FbEventPathChanged);
  // At least three events: the SetPath above, the listing entering Old, and its return to the
  // folder it started from. A listing must leave the current path as it found it.
  ASSERT_GE(paths.size(), 3u);
  EXPECT_EQ(paths[paths.size() - 2], L"P:\\Morbiquen\\Applications\\Old");
  EXPECT_EQ(paths.back(), L"P:\\Morbiquen\\Applications");
  EXPECT_EQ(fb_->GetFolderListing(nullptr, 0), E_POINTER);
  fb_->SetPath(L"Q:\\");
  CreateDirectoryW(L"Q:\\gone", nullptr);
  fb_->SetPath(L"gone");
  // Removes the folder while it is the browser's current one, so the next listing has nothing to
  // open and must report path-not-found.
  RemoveDirectoryW(L"Q:\\gone");
  EXPECT_EQ(fb_->GetFolderListing(&list, 0), FbStatusPathNotFound);
}

// Copies the file out and back through SteppedCopy, so the number of progress events and their
// byte counts are known exactly.
TEST_F(UDiskTest, DownloadReportsProgressAndUploadReplaces) {
  ASSERT_EQ(fb_->Open(L"id"), S_OK);
  fb_->SetPath(L"P:\\Morbiquen\\Applications");
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring local = std::wstring(temp) + L"udisk_download.zip";
  ASSERT_EQ(fb_->Download(L"Setup_1.2.zip", local.c_str()), S_OK);
  EXPECT_EQ(ReadFileBytes(local), std::string(2500, 's'));
  std::vector<RecordedEvent> progress;
  for (const auto& e : sink_->Events()) {
    if (e.id == FbEventDownloadProgress) progress.push_back(e);
  }
  // One event for each step of SteppedCopy, with 1000, 2000 and 2500 of 2500 bytes done.
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0].name, L"Setup_1.2.zip");
  EXPECT_EQ(progress[0].size, sizeof(FbEventData));
  EXPECT_EQ(progress[0].total, 2500u);
  EXPECT_EQ(progress[0].done, 1000u);
  EXPECT_EQ(progress[2].done, 2500u);
  WriteText(local, "new content");
  // The target already exists with 2500 bytes. Afterwards it must hold just the 11 new ones, which
  // also fit in a single progress step.
  ASSERT_EQ(fb_->Upload(local.c_str(), L"Setup_1.2.zip"), S_OK);
  EXPECT_EQ(ReadFileBytes(L"P:\\Morbiquen\\Applications\\Setup_1.2.zip"), "new content");
  EXPECT_EQ(EventNames(FbEventUploadProgress).size(), 1u);
  EXPECT_EQ(fb_->Download(L"Setup_1.2.zip", nullptr), E_POINTER);
  // The wipe in TearDown covers only P: and Q:, so the local copy is removed here.
  DeleteFileW(local.c_str());
}

TEST_F(UDiskTest, CancelFromTheSinkAbortsAndClearsTheFlag) {
  ASSERT_EQ(fb_->Open(L"id"), S_OK);
  fb_->SetPath(L"P:\\Morbiquen\\Applications");
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring local = std::wstring(temp) + L"udisk_cancel.zip";
  int calls = 0;
  // Cancels inside the second progress event, when 2000 of 2500 bytes are copied. A count that
  // stays at 2 shows that the third step never ran.
  sink_->action = [&](IFileBrowsing* source, DWORD id) {
    if (id == FbEventDownloadProgress && ++calls == 2) source->Cancel();
  };
  EXPECT_EQ(fb_->Download(L"Setup_1.2.zip", local.c_str()), E_ABORT);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(GetFileAttributesW(local.c_str()), INVALID_FILE_ATTRIBUTES);
  // The lambda refers to the local variable calls, so the sink must let go of it before the test
  // returns.
  sink_->action = nullptr;
  // The same download now has to succeed: a cancel holds for the operation it interrupted and must
  // not reach the next one.
  EXPECT_EQ(fb_->Download(L"Setup_1.2.zip", local.c_str()), S_OK);
  DeleteFileW(local.c_str());
}

// The current path selects the volume, because some errors are mapped differently on the card than
// on the internal memory.
struct ErrorCase {
  DWORD error;
  const wchar_t* current;
  HRESULT mapped;
};

class UDiskErrorTest : public UDiskTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(UDiskErrorTest, LastErrorsMapToStatuses) {
  const ErrorCase& c = GetParam();
  ASSERT_EQ(fb_->Open(L"id"), S_OK);
  fb_->SetPath(c.current);
  // Only the delete call is replaced. FailingDelete ignores the name it gets, so "x" does not have
  // to exist.
  FbUDiskSystemCalls().deleteFile = FailingDelete;
  g_injectedError = c.error;
  EXPECT_EQ(fb_->DeleteFile(L"x"), c.mapped) << c.error;
  // The deleted event may follow only a delete that succeeded.
  EXPECT_TRUE(EventNames(FbEventFileDeleted).empty());
}

// ERROR_IO_DEVICE and ERROR_INVALID_PARAMETER mean removed storage on Q:, the second volume, but
// pass through as plain Win32 results on P:. Missing files and paths and the two out-of-memory
// errors have statuses of their own, and other errors, such as access denied, are wrapped
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Errors, UDiskErrorTest,
    ::testing::Values(ErrorCase{ERROR_IO_DEVICE, L"Q:\\", FbStatusStorageRemoved},
                      ErrorCase{ERROR_INVALID_PARAMETER, L"Q:\\", FbStatusStorageRemoved},
                      ErrorCase{ERROR_IO_DEVICE, L"P:\\", HRESULT_FROM_WIN32(ERROR_IO_DEVICE)},
                      ErrorCase{ERROR_INVALID_PARAMETER, L"P:\\Morbiquen", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
                      ErrorCase{ERROR_FILE_NOT_FOUND, L"P:\\", FbStatusPathNotFound},
                      ErrorCase{ERROR_PATH_NOT_FOUND, L"Q:\\", FbStatusPathNotFound},
                      ErrorCase{ERROR_NOT_ENOUGH_MEMORY, L"P:\\", FbStatusOutOfMemory},
                      ErrorCase{ERROR_OUTOFMEMORY, L"P:\\", FbStatusOutOfMemory},
                      ErrorCase{ERROR_ACCESS_DENIED, L"P:\\", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)}));

TEST_F(UDiskTest, FolderCreateAndRecursiveDelete) {
  ASSERT_EQ(fb_->Open(L"id"), S_OK);
  fb_->SetPath(L"Q:\\");
  size_t pathEvents = EventNames(FbEventPathChanged).size();
  // The second argument decides whether the new folder becomes the current one: 1 enters Tree,
  // while 0 further down creates Sub and stays in Tree.
  ASSERT_EQ(fb_->CreateFolder(L"Tree", 1), S_OK);
  EXPECT_EQ(Path(), L"Q:\\Tree");
  EXPECT_EQ(EventNames(FbEventPathChanged).size(), pathEvents);  // entering fires no event 1
  EXPECT_EQ(EventNames(FbEventFolderCreated), std::vector<std::wstring>{L"Tree"});
  ASSERT_EQ(fb_->CreateFolder(L"Sub", 0), S_OK);
  EXPECT_EQ(fb_->CreateFolder(L"Sub", 0), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
  WriteText(L"Q:\\Tree\\a.txt", "a");
  WriteText(L"Q:\\Tree\\Sub\\b.txt", "b");
  // Leaves Tree before deleting it, since the name passed to DeleteFolder is taken relative to the
  // current folder.
  fb_->GoToParent();
  ASSERT_EQ(fb_->DeleteFolder(L"Tree"), S_OK);
  EXPECT_EQ(GetFileAttributesW(L"Q:\\Tree"), INVALID_FILE_ATTRIBUTES);
  auto deleted = EventNames(FbEventFileDeleted);
  ASSERT_EQ(deleted.size(), 2u);
  // The events of a recursive delete carry full paths, unlike the bare "Tree" of the created
  // event. The 8 is the length of "Q:\\Tree\\".
  for (const auto& name : deleted) EXPECT_EQ(name.compare(0, 8, L"Q:\\Tree\\"), 0);
  for (const auto& e : sink_->Events()) {
    if (e.id == FbEventFileDeleted) {
      EXPECT_EQ(e.total, 1u);
    }
    // Only the two files are reported; neither Sub nor Tree gets a folder event.
    EXPECT_NE(e.id, FbEventFolderDeleted);
  }
  EXPECT_EQ(fb_->DeleteFolder(L"Tree"), E_FAIL);
}

TEST_F(UDiskTest, CancelDuringRecursiveDelete) {
  ASSERT_EQ(fb_->Open(L"id"), S_OK);
  fb_->SetPath(L"Q:\\");
  CreateDirectoryW(L"Q:\\Big", nullptr);
  for (int i = 0; i < 5; ++i) WriteText(L"Q:\\Big\\f" + std::to_wstring(i), "x");
  // Cancels from the first deleted event, so one of the five files is gone while the other four
  // and the folder remain.
  sink_->action = [](IFileBrowsing* source, DWORD id) {
    if (id == FbEventFileDeleted) source->Cancel();
  };
  EXPECT_EQ(fb_->DeleteFolder(L"Big"), E_ABORT);
  EXPECT_EQ(EventNames(FbEventFileDeleted).size(), 1u);
  EXPECT_NE(GetFileAttributesW(L"Q:\\Big"), INVALID_FILE_ATTRIBUTES);
  sink_->action = nullptr;
  // The second call has to finish the job on the half-emptied folder, which again shows that the
  // cancel did not persist.
  EXPECT_EQ(fb_->DeleteFolder(L"Big"), S_OK);
}

// Registers a root device with one interface through SetupAPI and looks up its path by device id.
// The GUIDs and the id belong to this test alone, so the lookup cannot hit another device. It
// writes below HKEY_LOCAL_MACHINE and needs the right to do so.
TEST(DeviceInterfacePathTest, RootDeviceOfWinesSetupApi) {
  const GUID deviceClass = {0x7d3c1a0e, 0x3c44, 0x4d2b, {0x9c, 0x61, 0x0a, 0x11, 0x52, 0x3e, 0x77, 0x01}};
  const GUID interfaceClass = {0x7d3c1a0e, 0x3c44, 0x4d2b, {0x9c, 0x61, 0x0a, 0x11, 0x52, 0x3e, 0x77, 0x02}};
  const GUID otherInterface = {0x7d3c1a0e, 0x3c44, 0x4d2b, {0x9c, 0x61, 0x0a, 0x11, 0x52, 0x3e, 0x77, 0x03}};
  const wchar_t id[] = L"ROOT\\ZORVPHONE\\0000";
  HDEVINFO set = SetupDiCreateDeviceInfoList(&deviceClass, nullptr);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA device = {};
  device.cbSize = sizeof device;
  ASSERT_TRUE(SetupDiCreateDeviceInfoW(set, id, &deviceClass, nullptr, nullptr, 0, &device)) << GetLastError();
  ASSERT_TRUE(SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr));
  SP_DEVICE_INTERFACE_DATA item = {};
  item.cbSize = sizeof item;
  ASSERT_TRUE(SetupDiCreateDeviceInterfaceW(set, &device, &interfaceClass, nullptr, 0, &item));
  // Wine lists an interface of a present device once it is marked linked,
  // as a driver would do when it enables the interface.
  alignas(8) BYTE buffer[1024];
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
  // SetupAPI expects the size of the fixed structure here, not of the buffer; the path runs on
  // past the structure into the rest of the buffer.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &item, detail, sizeof buffer, nullptr, nullptr));
  std::wstring link = detail->DevicePath;  // \\?\root#...#{guid}
  // A registry key name cannot contain backslashes, so the link's key is spelled with # in their
  // place: \\\\?\\root becomes ##?#root. Index 2 is the question mark and stays.
  link[0] = link[1] = link[3] = L'#';
  wchar_t guid[64];
  StringFromGUID2(interfaceClass, guid, 64);
  std::wstring classKey = std::wstring(L"System\\CurrentControlSet\\Control\\DeviceClasses\\") + guid;
  HKEY control;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (classKey + L"\\" + link + L"\\#\\Control").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &control, nullptr),
            ERROR_SUCCESS);
  DWORD linked = 1;
  RegSetValueExW(control, L"Linked", 0, REG_DWORD, reinterpret_cast<BYTE*>(&linked), sizeof linked);
  RegCloseKey(control);

  wchar_t path[512] = L"";
  // The id is given in lower case although the device was registered in upper case, so the match
  // must ignore case. The result is 1 when a path was found.
  EXPECT_EQ(GetDeviceInterfacePath(path, 512, interfaceClass, L"root\\zorvphone\\0000"), 1);
  EXPECT_EQ(lstrcmpiW(path, detail->DevicePath), 0);
  EXPECT_NE(path[0], 0);
  // Two misses: a device id that was never registered, and the right device under a class for
  // which it has no interface. Both return 0 and leave the buffer empty.
  wchar_t none[512] = L"";
  EXPECT_EQ(GetDeviceInterfacePath(none, 512, interfaceClass, L"ROOT\\ZORVPHONE\\0001"), 0);
  EXPECT_EQ(GetDeviceInterfacePath(none, 512, otherInterface, id), 0);
  EXPECT_EQ(none[0], 0);
  // The device and the class key live in the registry and would outlast the process, so both are
  // removed. The device goes first, while the set that describes it still exists.
  SetupDiRemoveDevice(set, &device);
  SetupDiDestroyDeviceInfoList(set);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, classKey.c_str());
}

}  // namespace

namespace {

// Calls methods by their position in the vtable, as a separately built client would. Moving or
// inserting a method in one of these interfaces still compiles but breaks this test.
TEST_F(UDiskTest, DeviceInfoAndTypeSlotsByRawIndex) {
  ASSERT_EQ(fb_->Open(L"id"), S_OK);
  ComPtr<IFbDeviceInfo> info;
  ASSERT_EQ(fb_->GetDeviceInfo(&info), S_OK);
  IUnknown* o = info.Get();
  using Refresh = HRESULT(STDMETHODCALLTYPE*)(IUnknown*);
  using Count = DWORD(STDMETHODCALLTYPE*)(IUnknown*);
  using Volume = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, DWORD, IFbVolumeInfo**);
  // The object starts with the pointer to its method table. Slots 0 to 2 belong to IUnknown, so
  // the interface's own methods begin at 3.
  void** table = *reinterpret_cast<void***>(o);
  EXPECT_EQ(reinterpret_cast<Refresh>(table[3])(o), S_OK);
  EXPECT_EQ(reinterpret_cast<Count>(table[4])(o), 2u);
  IFbVolumeInfo* volume = nullptr;
  EXPECT_EQ(reinterpret_cast<Volume>(table[5])(o, 1, &volume), S_OK);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->GetType(), 2u);
  // The volume came back through a raw pointer, so its reference has to be given up by hand.
  volume->Release();
  using GetTypeSlot = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, wchar_t*, DWORD);
  // Room for three letters and the terminator: "UDISK" is cut to "UDI" and the call still returns
  // S_OK.
  wchar_t type[4];
  void** browsing = *reinterpret_cast<void***>(fb_.Get());
  EXPECT_EQ(reinterpret_cast<GetTypeSlot>(browsing[8])(fb_.Get(), type, 4), S_OK);
  EXPECT_STREQ(type, L"UDI");
  // Slots 20 and 21 both answer 1, which is S_FALSE: a success code to the SUCCEEDED macro, yet
  // different from S_OK.
  EXPECT_EQ(reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(IUnknown*, DWORD)>(browsing[20])(fb_.Get(), 9), 1);
  EXPECT_EQ(reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(IUnknown*, DWORD)>(browsing[21])(fb_.Get(), 9), 1);
}

}  // namespace

namespace {

// Turns the path given by the build into the Windows form, so /a/b becomes \\a\\b. Characters are
// widened one by one, which suits plain ASCII paths.
std::wstring OutsideKeep() {
  std::wstring path;
  for (const char* c = UDISK_OUTSIDE_KEEP; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  return path;
}

// Tree on R: contains a directory link to a place outside the volume. Listing must show the link
// as a folder without children, and deleting Tree must not touch what lies behind it.
TEST_F(UDiskTest, DirectoryLinksAreNeitherListedIntoNorFollowedByDeletes) {
  // SetUp neither creates nor wipes R:, so its tree has to be in place before the run, and the
  // delete below uses it up.
  ASSERT_NE(GetFileAttributesW(L"R:\\Tree\\link"), INVALID_FILE_ATTRIBUTES) << "R: is not mapped";
  ASSERT_TRUE(GetFileAttributesW(L"R:\\Tree\\link") & FILE_ATTRIBUTE_REPARSE_POINT);
  g_roots = {L"R:\\"};
  ASSERT_EQ(fb_->Open(L"id"), S_OK);
  ASSERT_EQ(fb_->SetPath(L"R:\\"), S_OK);
  ComPtr<IFbNodeList> list;
  ASSERT_EQ(fb_->GetFolderListing(&list, 1), S_OK);
  ComPtr<IFbNode> tree, link;
  ASSERT_EQ(list->Find(FbNodeTypeFolder, L"Tree", &tree), S_OK);
  ComPtr<IFbNodeList> inner;
  tree->GetChildren(&inner);
  ASSERT_EQ(inner->Find(FbNodeTypeFolder, L"link", &link), S_OK);
  ComPtr<IFbNodeList> linkChildren;
  link->GetChildren(&linkChildren);
  EXPECT_EQ(linkChildren->GetCount(), 0u);  // not entered
  // The result is not checked, because removing the link itself may or may not work; only the
  // target and the reported names count.
  fb_->DeleteFolder(L"Tree");
  // Whatever became of the link itself, what it points to is untouched.
  EXPECT_NE(GetFileAttributesW(OutsideKeep().c_str()), INVALID_FILE_ATTRIBUTES);
  for (const auto& name : EventNames(FbEventFileDeleted)) EXPECT_EQ(name.find(L"keep.txt"), std::wstring::npos);
}

}  // namespace

namespace {

// The drive finder's walk over a device tree whose calls answer as a table
// says: a call may report success without writing the node, as Wine's
// CM_Get_Child does.
struct TreeAnswer {
  CONFIGRET status;
  DEVINST written;  // 0: the call leaves the node as it found it
};
// One device tree, given as the answers of the child and sibling calls. The name becomes part of
// the test's name, so it must be unique and made of letters, digits or underscores.
struct TreeWalkCase {
  const char* name;
  TreeAnswer child;
  TreeAnswer sibling;    // the same answer for every sibling call
  DEVINST ringPartner;   // nonzero: siblings alternate between written and this
  // One id is asked for each node visited, so this is also the length of the walk.
  size_t expectedIdCalls;
};

// The replaced calls have no parameter for user data, so the case and the record of calls are
// globals; the fixture sets them anew for each case.
TreeWalkCase g_walk;
std::vector<DEVINST> g_idCalls;
int g_siblingCalls = 0;

// Fills the node with a value no real node has, then answers as the table
// says; an unwritten node then shows as that value.
const DEVINST kGarbageNode = 0xCDCDCDCD;

CONFIGRET WINAPI TableChild(PDEVINST child, DEVINST, ULONG) {
  // With 0 in the table the caller's variable is left alone, which is what lets the test see
  // whether the finder relies on an unwritten node.
  if (g_walk.child.written) *child = g_walk.child.written;
  return g_walk.child.status;
}
CONFIGRET WINAPI TableSibling(PDEVINST sibling, DEVINST device, ULONG) {
  ++g_siblingCalls;
  DEVINST next = g_walk.sibling.written;
  // With 8 written and 9 as partner, the sibling of 7 is 8, that of 8 is 9 and that of 9 is 8
  // again, so the chain never ends by itself.
  if (g_walk.ringPartner && device == g_walk.sibling.written) next = g_walk.ringPartner;
  if (next) *sibling = next;
  return g_walk.sibling.status;
}
CONFIGRET WINAPI RecordingDeviceId(DEVINST device, PWSTR buffer, ULONG capacity, ULONG) {
  // Recorded before anything else, so each node the finder asks about shows up, garbage included.
  g_idCalls.push_back(device);
  // A node that is no disk: the walk goes on to its sibling.
  lstrcpynW(buffer, L"ROOT\\ZORVNOTADISK\\0000", static_cast<int>(capacity));
  return CR_SUCCESS;
}

// Leaves the stack below the caller full of the garbage value, so a node the
// finder never set shows as it.
__attribute__((noinline)) void DirtyStack() {
  // 1024 slots of four bytes dirty 4 KB of stack. volatile keeps the writes from being optimized
  // away, and without inlining they land where the next call puts its own frame.
  volatile DEVINST dirty[1024];
  for (volatile DEVINST& slot : dirty) slot = kGarbageNode;
}

// Runs the real finder from a registered device, with only the three calls that walk the tree
// replaced. The starting point is therefore looked up through SetupAPI as usual, while everything
// below it comes from the table.
class DriveFinderWalkTest : public ::testing::TestWithParam<TreeWalkCase> {
 protected:
  void SetUp() override {
    // A present USB device for the finder to start from.
    set_ = SetupDiCreateDeviceInfoList(&kUsbClass, nullptr);
    ASSERT_NE(set_, INVALID_HANDLE_VALUE);
    // SetupAPI rejects the structure unless its size is filled in first.
    device_.cbSize = sizeof device_;
    // A run ended half-way may have left the device: it is taken as it is.
    if (!SetupDiOpenDeviceInfoW(set_, kUsbPhone, nullptr, 0, &device_)) {
      ASSERT_TRUE(SetupDiCreateDeviceInfoW(set_, kUsbPhone, &kUsbClass, nullptr, nullptr, 0, &device_))
          << GetLastError();
      // Creating the device only adds it to the set in memory; registering makes it known to the
      // system, so that the finder can see it from a set of its own.
      ASSERT_TRUE(SetupDiRegisterDeviceInfo(set_, &device_, 0, nullptr, nullptr, nullptr));
    }
    saved_ = FbUDiskSystemCalls();
    FbUDiskSystemCalls().getChild = TableChild;
    FbUDiskSystemCalls().getSibling = TableSibling;
    FbUDiskSystemCalls().getDeviceId = RecordingDeviceId;
    g_walk = GetParam();
    g_idCalls.clear();
    g_siblingCalls = 0;
  }
  void TearDown() override {
    FbUDiskSystemCalls() = saved_;
    // The handle is still invalid if SetUp failed at its first step, and then there is no device
    // to remove.
    if (set_ != INVALID_HANDLE_VALUE) {
      SetupDiRemoveDevice(set_, &device_);
      SetupDiDestroyDeviceInfoList(set_);
    }
  }
  static constexpr GUID kUsbClass = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
  static constexpr const wchar_t* kUsbPhone = L"ROOT\\ZORVUSBPHONE\\0000";
  HDEVINFO set_ = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA device_ = {};
  FbUDiskSystem saved_;
};

TEST_P(DriveFinderWalkTest, AsksOnlyForWrittenNodesAndEnds) {
  // Must come directly before the finder, whose frames then lie on the stack just dirtied; calls
  // in between could overwrite the pattern.
  DirtyStack();
  std::vector<std::wstring> roots = FbFindPhoneDriveRoots(kUsbPhone);
  // RecordingDeviceId names no disk, so every walk ends without a drive.
  EXPECT_TRUE(roots.empty());
  EXPECT_EQ(g_idCalls.size(), GetParam().expectedIdCalls);
  for (DEVINST asked : g_idCalls) {
    // Zero is refused as well as the garbage value, so a finder that merely clears its variable
    // and then uses it unchecked fails too.
    EXPECT_NE(asked, kGarbageNode) << "a node no call wrote was asked for its id";
    EXPECT_NE(asked, 0u);
  }
}

// The cases cover a missing child, a missing sibling, calls that succeed without writing, and an
// endless ring. In the ring the finder asks for 7 and then for 8 and 9 in turn, and must give up
// after 64 ids.
INSTANTIATE_TEST_SUITE_P(
    Walks, DriveFinderWalkTest,
    ::testing::Values(
        // Wine: success, nothing written: no child.
        TreeWalkCase{"ChildSuccessUnwritten", {CR_SUCCESS, 0}, {CR_NO_SUCH_DEVNODE, 0}, 0, 0},
        TreeWalkCase{"NoChild", {CR_NO_SUCH_DEVNODE, 0}, {CR_NO_SUCH_DEVNODE, 0}, 0, 0},
        // One child; the sibling call says success but writes nothing: the
        // walk ends there instead of asking for the same child for ever.
        TreeWalkCase{"SiblingSuccessUnwritten", {CR_SUCCESS, 7}, {CR_SUCCESS, 0}, 0, 1},
        TreeWalkCase{"OneChild", {CR_SUCCESS, 7}, {CR_NO_SUCH_DEVNODE, 0}, 0, 1},
        // Siblings in a ring (8, 9, 8, ...): bounded.
        TreeWalkCase{"SiblingRing", {CR_SUCCESS, 7}, {CR_SUCCESS, 8}, 9, 64}),
    [](const ::testing::TestParamInfo<TreeWalkCase>& walk) { return std::string(walk.param.name); });

}  // namespace
