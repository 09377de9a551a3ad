// Portable-device browsing against the fake device: a COM server DLL
// registered in the Wine prefix under the real class ids, serving a scratch
// folder whose sub-folders are the storages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_wpd/fake_wpd_control.h"
#include "fb_node.h"
#include "file_browsing_mtp.h"
#include "support/test_files.h"
#include "support/test_sink.h"
#include "win32fw/com_ptr.h"

using fbtest::ReadFileBytes;
using fbtest::WipeFolder;
using fbtest::WriteFileBytes;

namespace {

using fw::ComPtr;

// Builds a path the Windows loader accepts from the Unix path the build supplies. Wine maps drive
// Z: to the Unix root by default, so "/a/b.dll" becomes "Z:\a\b.dll". Characters are widened one
// by one with no decoding, so the path has to be plain ASCII.
std::wstring Windows(const char* unix) {
  std::wstring path = L"Z:";
  for (const char* c = unix; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  return path;
}

// The entry points have no initialisers because the single instance is the static one in
// TheFake(), which fills them in after loading the DLL. SetUp asserts on `module` before a test
// calls through them.
struct Fake {
  HMODULE module = nullptr;
  FakeWpdResetFn reset;
  FakeWpdDenyReadWriteFn denyReadWrite;
  FakeWpdUnplugAfterFn unplugAfter;
  FakeWpdClientInfoFn clientInfo;
  FakeWpdSendEventFn sendEvent;
  FakeWpdAdvisedFn advised;
  FakeWpdReportSizeAtMostFn reportSizeAtMost;
};

// F has to match the exported function's signature and calling convention exactly, since the casts
// switch off the compiler's check. A name the DLL does not export gives a null pointer, not an
// error.
template <class F>
F Entry(HMODULE m, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// Registers the fake under the class ids the browsing object creates.
Fake& TheFake() {
  // One instance serves the whole test process, so faults and records carry over between tests
  // until reset() is called. `module` doubles as the "already set up" flag: after a failed load it
  // stays null and the next call tries again.
  static Fake fake;
  if (fake.module) return fake;
  std::wstring dll = Windows(FAKE_WPD_DLL);
  fake.module = LoadLibraryW(dll.c_str());
  const wchar_t* clsids[] = {L"{728A21C5-3D9E-48D7-9810-864848F0F404}", L"{0C15D503-D017-47CE-9016-7B3F978721CC}",
                             L"{DE2D022D-2480-43BE-97F0-D1FA2CF98F4F}", L"{08A99E2F-6D6D-4B80-AF5A-BAF2BCBE4CB9}"};
  // COM finds an in-process server through the default value of the class's InprocServer32 key, so
  // these keys have to exist before a test opens a device. They are written machine-wide and stay
  // in the prefix after the run.
  for (const wchar_t* clsid : clsids) {
    HKEY key;
    std::wstring path = std::wstring(L"Software\\Classes\\CLSID\\") + clsid + L"\\InprocServer32";
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
      // The null value name selects the key's default value. A REG_SZ length is given in bytes and
      // includes the terminating null, hence the + 1 and the multiplication by the character size.
      RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                     static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t)));
      // "Both" lets COM create the object directly in the caller's apartment, whether single- or
      // multithreaded, so calls reach the fake without a marshalling proxy. `sizeof both` already
      // counts the terminating null: five characters, ten bytes.
      const wchar_t both[] = L"Both";
      RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(both), sizeof both);
      RegCloseKey(key);
    }
  }
  fake.reset = Entry<FakeWpdResetFn>(fake.module, "FakeWpdReset");
  fake.denyReadWrite = Entry<FakeWpdDenyReadWriteFn>(fake.module, "FakeWpdDenyReadWrite");
  fake.unplugAfter = Entry<FakeWpdUnplugAfterFn>(fake.module, "FakeWpdUnplugAfter");
  fake.clientInfo = Entry<FakeWpdClientInfoFn>(fake.module, "FakeWpdClientInfo");
  fake.sendEvent = Entry<FakeWpdSendEventFn>(fake.module, "FakeWpdSendEvent");
  fake.advised = Entry<FakeWpdAdvisedFn>(fake.module, "FakeWpdAdvised");
  fake.reportSizeAtMost = Entry<FakeWpdReportSizeAtMostFn>(fake.module, "FakeWpdReportSizeAtMost");
  return fake;
}

// The bytes start 7, 138, 13 (269 & 0xFF). As 131 is odd, each run of 256 bytes holds every byte
// value once, including zero and line ends, so a copy that stops at a null or translates text
// shows up as a difference.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

// Gives each test its own browsing object, an advised sink and a freshly built tree with two
// storages, "Phone memory" and "card1". The device is not opened here: tests do that themselves,
// after any faults or extra files they need are in place.
class MtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TheFake().module, nullptr);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = std::wstring(temp) + L"fake_phone";
    local_ = std::wstring(temp) + L"mtp_local";
    CreateDirectoryW(root_.c_str(), nullptr);
    CreateDirectoryW(local_.c_str(), nullptr);
    // The folders can survive from an earlier run, in which case CreateDirectoryW fails harmlessly
    // and the wipe removes the old contents.
    WipeFolder(root_);
    WipeFolder(local_);
    Mkdir(L"Phone memory");
    Mkdir(L"Phone memory\\Music");
    Mkdir(L"Phone memory\\Morbiquen");
    Mkdir(L"Phone memory\\Morbiquen\\Applications");
    // 3 * 4096 + 5 = 12293 bytes arrive as four blocks, three full ones and one of 5 bytes. The
    // cancel and unplug tests need a file of more than one block so they can stop it part-way.
    WriteFileBytes(root_ + L"\\Phone memory\\Morbiquen\\Applications\\Setup_2.0.zip", Pattern(3 * 4096 + 5));
    WriteFileBytes(root_ + L"\\Phone memory\\default-capability.xml",
               "<devices><device><filesystem><path><sound>Music</sound><image>Pictures</image></path>"
               "</filesystem></device></devices>");
    Mkdir(L"card1");
    Mkdir(L"card1\\Music");
    // The DLL is shared by all tests, so this also drops the faults, such as denied write access
    // or an unplug limit, that the previous test set.
    TheFake().reset(root_.c_str());
    ASSERT_EQ(CFileBrowsingMTP::Create(&fb_), S_OK);
    sink_.Attach(NewTestSink());
    // Advised before any Open, so that the sink records the events of a test from the start.
    ASSERT_EQ(fb_->Advise(sink_.Get(), &cookie_), S_OK);
  }
  void TearDown() override {
    // The pointer is null when a test has released the object itself, or when SetUp failed before
    // creating it, because googletest runs TearDown in that case too. Close comes before Unadvise
    // so that the sink is still attached while the device closes.
    if (fb_) {
      fb_->Close();
      fb_->Unadvise(cookie_);
      fb_.Release();
    }
    // Applies to every test of the fixture: a device callback left advised after the object has
    // gone fails the test that left it behind.
    EXPECT_EQ(TheFake().advised(), 0);
    WipeFolder(root_);
    WipeFolder(local_);
  }
  void Mkdir(const wchar_t* relative) { CreateDirectoryW((root_ + L"\\" + relative).c_str(), nullptr); }
  std::wstring Path() {
    wchar_t path[kFbMaxPath];
    fb_->GetPath(path, kFbMaxPath);
    return path;
  }
  // Returns copies in the order recorded, so indexes into the result stay valid while more events
  // arrive. Nothing is cleared between calls: a count covers everything since SetUp, not since the
  // last look.
  std::vector<RecordedEvent> Events(DWORD id) {
    std::vector<RecordedEvent> out;
    for (const auto& e : sink_->Events()) {
      if (e.id == id) out.push_back(e);
    }
    return out;
  }

  std::wstring root_, local_;
  ComPtr<IFileBrowsing> fb_;
  ComPtr<CTestSink> sink_;
  DWORD cookie_ = 0;
};

TEST_F(MtpTest, EveryOperationNeedsAnOpenDevice) {
  EXPECT_EQ(fb_->IsOpen(), 0u);
  ComPtr<IFbNodeList> list;
  EXPECT_EQ(fb_->GetFolderListing(&list, 0), FbStatusNotOpen);
  EXPECT_EQ(fb_->SetPath(L"\\Phone memory"), FbStatusNotOpen);
  EXPECT_EQ(fb_->GoToParent(), FbStatusNotOpen);
  EXPECT_EQ(fb_->Download(L"x", L"C:\\x"), FbStatusNotOpen);
  EXPECT_EQ(fb_->Upload(L"C:\\x", L"x"), FbStatusNotOpen);
  EXPECT_EQ(fb_->DeleteFile(L"x"), FbStatusNotOpen);
  EXPECT_EQ(fb_->DeleteFolder(L"x"), FbStatusNotOpen);
  EXPECT_EQ(fb_->CreateFolder(L"x", 0), FbStatusNotOpen);
  // Type and capabilities are fixed answers that need no device, unlike the calls above. Three
  // characters hold the two letters and the terminating null.
  wchar_t type[3];
  fb_->GetType(type, 3);
  EXPECT_STREQ(type, L"MT");
  EXPECT_EQ(fb_->GetCapabilities(), 0xD1000000u);
}

TEST_F(MtpTest, OpenWithClientInformationTwiceAndClose) {
  ASSERT_EQ(fb_->Open(L"\\\\?\\usb#vid_0fce#fake"), S_OK);
  EXPECT_EQ(fb_->IsOpen(), 1u);
  EXPECT_EQ(fb_->Open(L"\\\\?\\usb#vid_0fce#fake"), S_OK);  // already open
  wchar_t name[64];
  DWORD values[5];
  // Index 0 is the first Open call that reached the device. The values are major, minor, revision,
  // quality of service and desired access; the last is 0 because the first attempt sets no desired
  // access.
  ASSERT_TRUE(TheFake().clientInfo(0, name, 64, values));
  EXPECT_STREQ(name, L"ZK Quilmaran");
  EXPECT_EQ(values[0], 1u);
  EXPECT_EQ(values[1], 0u);
  EXPECT_EQ(values[2], 0u);
  EXPECT_EQ(values[3], 0x20000u);
  EXPECT_EQ(values[4], 0u);
  // There is no second record, so the repeated Open above succeeded without opening the device
  // again.
  EXPECT_FALSE(TheFake().clientInfo(1, name, 64, values));
  EXPECT_EQ(TheFake().advised(), 1);
  EXPECT_EQ(fb_->Close(), S_OK);
  EXPECT_EQ(fb_->IsOpen(), 0u);
  EXPECT_EQ(TheFake().advised(), 0);
  // Closing is reported to the sink as one removal event without data. The second Close below also
  // returns S_OK but must not report the removal again.
  auto closed = Events(FbEventDeviceRemoved);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_FALSE(closed[0].hasData);
  EXPECT_EQ(fb_->Close(), S_OK);
  EXPECT_EQ(Events(FbEventDeviceRemoved).size(), 1u);
}

TEST_F(MtpTest, ReadOnlyDeviceIsOpenedWithReadAccess) {
  TheFake().denyReadWrite(TRUE);
  ASSERT_EQ(fb_->Open(L"dev"), S_OK);
  wchar_t name[64];
  DWORD values[5];
  // Call 0 is the attempt that was refused with E_ACCESSDENIED, so the retry is call 1. It has to
  // carry the same client name and ask for read access only.
  ASSERT_TRUE(TheFake().clientInfo(1, name, 64, values));
  EXPECT_STREQ(name, L"ZK Quilmaran");
  EXPECT_EQ(values[4], GENERIC_READ);
}

TEST_F(MtpTest, VolumesWithWellKnownFoldersAndFreeSpace) {
  ASSERT_EQ(fb_->Open(L"dev"), S_OK);
  ComPtr<IFbDeviceInfo> info;
  ASSERT_EQ(fb_->GetDeviceInfo(&info), S_OK);
  ASSERT_EQ(info->GetVolumeCount(), 2u);
  ComPtr<IFbVolumeInfo> internal, card, none;
  ASSERT_EQ(info->GetVolume(0, &internal), S_OK);
  ASSERT_EQ(info->GetVolume(1, &card), S_OK);
  // Indexes run from 0 to the count minus one; the first index past the end gives S_FALSE, which
  // SUCCEEDED() would accept as success.
  EXPECT_EQ(info->GetVolume(2, &none), S_FALSE);
  wchar_t root[kFbMaxPath], folder[kFbMaxPath];
  internal->GetRootPath(root);
  EXPECT_STREQ(root, L"\\Phone memory");
  EXPECT_EQ(internal->GetType(), 1u);
  card->GetRootPath(root);
  EXPECT_STREQ(root, L"\\card1");
  EXPECT_EQ(card->GetType(), 2u);
  // The capability file says <sound>Music</sound>. The key is found here as "Sound", and the
  // relative folder comes back as a full path below the storage's root.
  EXPECT_EQ(internal->GetFolder(L"Sound", folder), S_OK);
  EXPECT_STREQ(folder, L"\\Phone memory\\Music");
  // card1 holds no capability file, so it has no well-known folders even though it does contain a
  // Music folder.
  EXPECT_EQ(card->GetFolderCount(), 0u);
  ULONGLONG capacity = 0, freeBytes = 0;
  EXPECT_EQ(internal->GetSpace(&capacity, &freeBytes), S_OK);
  EXPECT_EQ(capacity, 8000000000ULL);
  EXPECT_GE(freeBytes, 1234567ULL);
  // The capability file was read through the download events.
  auto reads = Events(FbEventDownloadProgress);
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads[0].name, L"default-capability.xml");
  EXPECT_EQ(info->Refresh(), S_OK);
  // Refresh replaces the volumes instead of appending to them, otherwise the count would now be
  // four.
  EXPECT_EQ(info->GetVolumeCount(), 2u);
}

TEST_F(MtpTest, DeviceWithoutInternalStorage) {
  WipeFolder(root_);
  Mkdir(L"card1");
  Mkdir(L"nameless");
  ASSERT_EQ(fb_->Open(L"dev"), S_OK);
  ComPtr<IFbDeviceInfo> info;
  fb_->GetDeviceInfo(&info);
  EXPECT_EQ(info->GetVolumeCount(), 2u);
  ComPtr<IFbVolumeInfo> volume;
  // Index 0 gives S_FALSE and a null pointer although the count is two. A caller that loops up to
  // the count has to check the result for each index.
  EXPECT_EQ(info->GetVolume(0, &volume), S_FALSE);
  EXPECT_EQ(volume.Get(), nullptr);
  EXPECT_EQ(info->GetVolume(1, &volume), S_OK);
}

TEST_F(MtpTest, SetPathAndGoToParentEvents) {
  ASSERT_EQ(fb_->Open(L"dev"), S_OK);
  EXPECT_EQ(fb_->SetPath(L"\\Phone memory\\Morbiquen\\Applications"), S_OK);
  EXPECT_EQ(Path(), L"\\Phone memory\\Morbiquen\\Applications");
  // SetPath does not report the move, since the caller asked for that path. The one event counted
  // at the end comes from GoToParent.
  EXPECT_TRUE(Events(FbEventPathChanged).empty());
  EXPECT_EQ(fb_->SetPath(L"\\Phone memory\\Missing"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // A failed absolute SetPath is not undone: the object stays at the deepest folder it found, not
  // at the earlier Applications folder. Callers have to read the path again after a failure.
  EXPECT_EQ(Path(), L"\\Phone memory");
  // Without a leading backslash the path is taken relative to the current folder.
  EXPECT_EQ(fb_->SetPath(L"Morbiquen"), S_OK);
  EXPECT_EQ(Path(), L"\\Phone memory\\Morbiquen");
  EXPECT_EQ(fb_->GoToParent(), S_OK);
  EXPECT_EQ(Path(), L"\\Phone memory");
  auto moved = Events(FbEventPathChanged);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].name, L"\\Phone memory");
  EXPECT_EQ(moved[0].total, 0u);
}

// At the device root there is no parent: the object stays at the root, so
// listings and paths keep working afterwards; every move is reported.
TEST_F(MtpTest, GoToParentAtTheRootStaysThere) {
  ASSERT_EQ(fb_->Open(L"dev"), S_OK);
  ASSERT_EQ(fb_->SetPath(L"\\Phone memory"), S_OK);
  ASSERT_EQ(fb_->GoToParent(), S_OK);
  EXPECT_EQ(Path(), L"\\");
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(fb_->GoToParent(), S_OK);
    EXPECT_EQ(Path(), L"\\");
    ComPtr<IFbNodeList> list;
    ASSERT_EQ(fb_->GetFolderListing(&list, 0), S_OK);
    EXPECT_EQ(list->GetCount(), 2u);  // the two storages
    EXPECT_EQ(list->Find(FbNodeTypeFolder, L"Phone memory", nullptr), S_OK);
  }
  auto moved = Events(FbEventPathChanged);
  ASSERT_EQ(moved.size(), 3u);  // leaving the storage, then twice at the root
  for (const auto& event : moved) {
    EXPECT_EQ(event.name, L"\\");
    EXPECT_EQ(event.total, 0u);
    EXPECT_EQ(event.done, 0u);
  }
  // A relative path also works from the root, and is joined with a single backslash, not
  // "\\card1".
  EXPECT_EQ(fb_->SetPath(L"card1\\Music"), S_OK);
  EXPECT_EQ(Path(), L"\\card1\\Music");
}

// Objects whose names cannot be path elements (empty, or holding "\") are
// listed like any other, but a recursive listing does not enter such a
// folder: its path would name the root or other folders.
TEST_F(MtpTest, RecursiveFillListsButDoesNotEnterFoldersWithoutAPathElementName) {
  // The fake derives special object names from these host names: "blankname" is served with an
  // empty name and "slashname_dir" as "slashname\dir", names a host folder could not have itself.
  Mkdir(L"card1\\Music\\blankname");
  WriteFileBytes(root_ + L"\\card1\\Music\\blankname\\inner.mp3", "i");
  Mkdir(L"card1\\Music\\slashname_dir");
  WriteFileBytes(root_ + L"\\card1\\Music\\slashname_dir\\inner.mp3", "i");
  WriteFileBytes(root_ + L"\\card1\\Music\\slashname_file.mp3", "s");
  WriteFileBytes(root_ + L"\\card1\\Music\\blankname.mp3", "b");
  WriteFileBytes(root_ + L"\\card1\\Music\\kept.mp3", "k");
  ASSERT_EQ(fb_->Open(L"dev"), S_OK);
  ASSERT_EQ(fb_->SetPath(L"\\card1\\Music"), S_OK);
  ComPtr<IFbNodeList> list;
  ASSERT_EQ(fb_->GetFolderListing(&list, 1), S_OK);
  // Two folders and three files. The two inner.mp3 files are not part of the count.
  EXPECT_EQ(list->GetCount(), 5u);
  EXPECT_EQ(list->Find(FbNodeTypeFile, L"kept.mp3", nullptr), S_OK);
  EXPECT_EQ(list->Find(FbNodeTypeFile, L"slashname\\file.mp3", nullptr), S_OK);
  EXPECT_EQ(list->Find(FbNodeTypeFile, L"", nullptr), S_OK);
  for (const wchar_t* name : {L"", L"slashname\\dir"}) {
    ComPtr<IFbNode> folder;
    ASSERT_EQ(list->Find(FbNodeTypeFolder, name, &folder), S_OK);
    ComPtr<IFbNodeList> inner;
    // GetChildren still succeeds and hands out an empty list, so callers need no special case for
    // a folder that was not entered.
    ASSERT_EQ(folder->GetChildren(&inner), S_OK);
    EXPECT_EQ(inner->GetCount(), 0u);  // not entered
  }
  EXPECT_EQ(Path(), L"\\card1\\Music");
  // No folder was entered, so no path events.
  EXPECT_TRUE(Events(FbEventPathChanged).empty());
}

// A path that would not fit the 260-character path buffer is refused whole.
TEST_F(MtpTest, PathLongerThanTheBufferIsRefusedNotCut) {
  ASSERT_EQ(fb_->Open(L"dev"), S_OK);
  ASSERT_EQ(fb_->SetPath(L"\\Phone memory\\Morbiquen"), S_OK);
  const HRESULT tooLong = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  std::wstring longName(250, L'n');
  EXPECT_EQ(fb_->SetPath(longName.c_str()), tooLong);  // relative: 23 + 1 + 250 characters
  EXPECT_EQ(Path(), L"\\Phone memory\\Morbiquen");
  std::wstring absolute = L"\\Phone memory\\" + std::wstring(260, L'x');
  // 14 + 260 = 274 characters. The first element exists, yet the object does not move there: the
  // length is checked before any step is taken, unlike with a missing folder, where the path
  // changes part-way.
  EXPECT_EQ(fb_->SetPath(absolute.c_str()), tooLong);
  EXPECT_EQ(Path(), L"\\Phone memory\\Morbiquen");
  // 259 characters still fit.
  std::wstring deep(259 - 24, L'd');  // the current path and a separator take 24
  // 24 + 235 = 259 characters, which leaves one place in the buffer for the terminating null.
  Mkdir((L"Phone memory\\Morbiquen\\" + deep).c_str());
  ASSERT_EQ(fb_->SetPath(deep.c_str()), S_OK);
  EXPECT_EQ(Path().size(), 259u);
}

// The capability file is read into memory: one over 1 MiB is refused and
// the volume keeps no well-known folders; one of 1 MiB is read. The copy
// keeps to the limit also when the device reports a smaller size.
TEST_F(MtpTest, CapabilityFileOverOneMebibyteIsRefused) {
  const std::string xml =
      "<devices><device><filesystem><path><sound>Music</sound></path></filesystem></device></devices>";
  // Tests both sides of the limit, first with the true size reported and then with the device
  // claiming 100 bytes. In the last case only counting the bytes actually read can catch the file
  // that is one byte too long.
  struct Case {
    size_t size;
    ULONGLONG reportedAtMost;
  } cases[] = {{1024 * 1024, 0}, {1024 * 1024 + 1, 0}, {1024 * 1024, 100}, {1024 * 1024 + 1, 100}};
  ASSERT_NE(TheFake().reportSizeAtMost, nullptr);
  for (const Case& c : cases) {
    const size_t size = c.size;
    SCOPED_TRACE(c.reportedAtMost);
    TheFake().reportSizeAtMost(c.reportedAtMost);
    // White space after the closing root tag is valid XML, so the padded file parses like the
    // short one and only its size can decide the outcome.
    std::string padded = xml + std::string(size - xml.size(), ' ');
    WriteFileBytes(root_ + L"\\Phone memory\\default-capability.xml", padded);
    ComPtr<IFileBrowsing> fb;
    ASSERT_EQ(CFileBrowsingMTP::Create(&fb), S_OK);
    ASSERT_EQ(fb->Open(L"dev"), S_OK);
    ComPtr<IFbDeviceInfo> info;
    ASSERT_EQ(fb->GetDeviceInfo(&info), S_OK);
    ASSERT_EQ(info->GetVolumeCount(), 2u);
    ComPtr<IFbVolumeInfo> internal;
    ASSERT_EQ(info->GetVolume(0, &internal), S_OK);
    // The file names a single folder, so an accepted file gives 1 and a refused one 0. Open and
    // the volume list succeed either way.
    EXPECT_EQ(internal->GetFolderCount(), size <= 1024 * 1024 ? 1u : 0u) << size;
    fb->Close();
  }
}

TEST_F(MtpTest, FillFolderMapsTheFields) {
  WriteFileBytes(root_ + L"\\card1\\Music\\song.mp3", Pattern(777));
  WriteFileBytes(root_ + L"\\card1\\Music\\locked.mp3", "x");
  SetFileAttributesW((root_ + L"\\card1\\Music\\locked.mp3").c_str(), FILE_ATTRIBUTE_READONLY);
  // The fake picks properties by file name: nodate.bin comes without dates, nomod.bin without a
  // modification date, and noname.bin has only its object name to be found by.
  WriteFileBytes(root_ + L"\\card1\\Music\\nodate.bin", "y");
  WriteFileBytes(root_ + L"\\card1\\Music\\noname.bin", "z");
  WriteFileBytes(root_ + L"\\card1\\Music\\nomod.bin", "m");
  Mkdir(L"card1\\Music\\Albums");
  WriteFileBytes(root_ + L"\\card1\\Music\\Albums\\a.mp3", "a");
  ASSERT_EQ(fb_->Open(L"dev"), S_OK);
  ASSERT_EQ(fb_->SetPath(L"\\card1\\Music"), S_OK);
  ComPtr<IFbNodeList> list;
  ASSERT_EQ(fb_->GetFolderListing(&list, 1), S_OK);
  // Five files and the Albums folder. The recursive listing keeps a.mp3 in the children of the
  // Albums node, so it is not counted at this level.
  EXPECT_EQ(list->GetCount(), 6u);
  ComPtr<IFbNode> node;
  ComPtr<IFbNodeFile> file;
  ASSERT_EQ(list->Find(FbNodeTypeFile, L"song.mp3", &node), S_OK);
  file.QueryFrom(node, IID_IFbNodeFile);
  EXPECT_EQ(file->GetSize(), 777u);
  EXPECT_EQ(file->GetAttributes(), 0u);
  WIN32_FILE_ATTRIBUTE_DATA data;
  GetFileAttributesExW((root_ + L"\\card1\\Music\\song.mp3").c_str(), GetFileExInfoStandard, &data);
  // Dates travel as variant times: whole seconds survive.
  ULONGLONG expected = ((static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                        data.ftLastWriteTime.dwLowDateTime) / 10000000ULL;
  // FILETIME counts units of 100 ns, so dividing by 10,000,000 gives whole seconds.
  FILETIME modified = file->GetModificationTime();
  ULONGLONG got = ((static_cast<ULONGLONG>(modified.dwHighDateTime) << 32) | modified.dwLowDateTime) / 10000000ULL;
  // A variant time is a floating-point number of days, and rounding can push it across a second
  // boundary, hence the tolerance of one. The larger value comes first because an unsigned
  // difference would otherwise wrap.
  EXPECT_LE((got > expected ? got - expected : expected - got), 1u);
  ASSERT_EQ(list->Find(FbNodeTypeFile, L"locked.mp3", &node), S_OK);
  file.QueryFrom(node, IID_IFbNodeFile);
  EXPECT_EQ(file->GetAttributes(), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(list->Find(FbNodeTypeFile, L"nodate.bin", &node), S_OK);
  file.QueryFrom(node, IID_IFbNodeFile);
  // No dates: variant time 0, 30 December 1899.
  SYSTEMTIME st;
  FILETIME created = file->GetCreationTime();
  ASSERT_TRUE(FileTimeToSystemTime(&created, &st));
  EXPECT_EQ(st.wYear, 1899);
  EXPECT_EQ(st.wMonth, 12);
  EXPECT_EQ(st.wDay, 30);
  EXPECT_EQ(list->Find(FbNodeTypeFile, L"noname.bin", nullptr), S_OK);  // by WPD_OBJECT_NAME
  // Without a modification date the creation date stands for both.
  ASSERT_EQ(list->Find(FbNodeTypeFile, L"nomod.bin", &node), S_OK);
  file.QueryFrom(node, IID_IFbNodeFile);
  EXPECT_EQ(file->GetModificationTime().dwLowDateTime, file->GetCreationTime().dwLowDateTime);
  EXPECT_EQ(file->GetModificationTime().dwHighDateTime, file->GetCreationTime().dwHighDateTime);
  FILETIME nomodCreated = file->GetCreationTime();
  ASSERT_TRUE(FileTimeToSystemTime(&nomodCreated, &st));
  // Equal times alone would also pass if both were the 1899 default; the year shows that a real
  // creation date was used.
  EXPECT_GT(st.wYear, 2000);
  ASSERT_EQ(list->Find(FbNodeTypeFolder, L"Albums", &node), S_OK);
  ComPtr<IFbNodeList> inner;
  node->GetChildren(&inner);
  EXPECT_EQ(inner->GetCount(), 1u);
  auto moved = Events(FbEventPathChanged);
  ASSERT_EQ(moved.size(), 1u);  // entering Albums fires none, leaving it fires one
  EXPECT_EQ(moved[0].name, L"\\card1\\Music");
  EXPECT_EQ(Path(), L"\\card1\\Music");
}

// Adds the transfer size in bytes as the parameter, on top of the same device and folders.
class MtpTransferTest : public MtpTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(MtpTransferTest, UploadAndDownloadAreByteExact) {
  size_t size = GetParam();
  std::string bytes = Pattern(size);
  std::wstring source = local_ + L"\\up.bin";
  WriteFileBytes(source, bytes);
  ASSERT_EQ(fb_->Open(L"dev"), S_OK);
  ASSERT_EQ(fb_->SetPath(L"\\card1\\Music"), S_OK);
  ASSERT_EQ(fb_->Upload(source.c_str(), L"round.bin"), S_OK);
  // The upload is checked in the host folder, not only through Download, so that errors in the two
  // directions cannot cancel each other out.
  EXPECT_TRUE(ReadFileBytes(root_ + L"\\card1\\Music\\round.bin") == bytes);
  std::wstring target = local_ + L"\\down.bin";
  ASSERT_EQ(fb_->Download(L"round.bin", target.c_str()), S_OK);
  EXPECT_TRUE(ReadFileBytes(target) == bytes);
  auto up = Events(FbEventUploadProgress);
  auto down = Events(FbEventDownloadProgress);
  // Rounds up to whole blocks: 0 bytes give 0, 1 to 4096 give 1, and 12293 give (12293 + 4095) /
  // 4096 = 4.
  size_t blocks = (size + 4095) / 4096;
  ASSERT_EQ(up.size(), blocks);
  // The exact count also means that Open and SetPath must not read the capability file, because
  // that read raises download events too.
  ASSERT_EQ(down.size(), blocks);
  // An empty file raises no progress events, and back() on an empty vector is undefined.
  if (blocks) {
    EXPECT_EQ(down.back().done, size);
    EXPECT_EQ(down.back().total, size);
    EXPECT_EQ(down.back().name, L"round.bin");
    EXPECT_EQ(up.back().done, size);
  }
}

// The sizes cover an empty file, a single byte, one byte less than a block, exactly one block, and
// several blocks with a short last one.
INSTANTIATE_TEST_SUITE_P(Sizes, MtpTransferTest, ::testing::Values(0u, 1u, 4095u, 4096u, 3u * 4096u + 5u));

TEST_F(MtpTest, CancelFromTheSinkDeletesThePartialFile) {
  ASSERT_EQ(fb_->Open(L"dev"), S_OK);
  ASSERT_EQ(fb_->SetPath(L"\\Phone memory\\Morbiquen\\Applications"), S_OK);
  // Runs inside the progress callback, so Cancel is called while Download is still on the stack
  // and must not wait for it to end.
  sink_->action = [](IFileBrowsing* source, DWORD id) {
    if (id == FbEventDownloadProgress) source->Cancel();
  };
  std::wstring target = local_ + L"\\setup.zip";
  EXPECT_EQ(fb_->Download(L"Setup_2.0.zip", target.c_str()), E_ABORT);
  EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
  // The file has four blocks; the cancel takes effect before the second is reported.
  EXPECT_EQ(Events(FbEventDownloadProgress).size(), 1u);
  sink_->action = nullptr;
  // A cancel applies to the running transfer only and does not stop the next one.
  EXPECT_EQ(fb_->Download(L"Setup_2.0.zip", target.c_str()), S_OK);
  EXPECT_EQ(fb_->Download(L"Setup_2.0.zip", nullptr), E_POINTER);
}

TEST_F(MtpTest, UnplugDuringDownloadGivesNotOpenAndEvent8) {
  ASSERT_EQ(fb_->Open(L"dev"), S_OK);
  ASSERT_EQ(fb_->SetPath(L"\\Phone memory\\Morbiquen\\Applications"), S_OK);
  // At 4196 bytes the first block of 4096 gets through and the second fails part-way, so a partial
  // local file exists that has to be deleted.
  TheFake().unplugAfter(4096 + 100);
  std::wstring target = local_ + L"\\setup.zip";
  DWORD start = GetTickCount();
  EXPECT_EQ(fb_->Download(L"Setup_2.0.zip", target.c_str()), FbStatusNotOpen);
  // Download must not hang on a device that has gone. The unsigned subtraction stays correct when
  // the tick counter wraps.
  EXPECT_LT(GetTickCount() - start, 3000u);
  EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
  // The failed read and the removal notice come from different threads, yet the removal is
  // reported once, and by the time Download returns.
  EXPECT_EQ(Events(FbEventDeviceRemoved).size(), 1u);
  // The device thread ended with the removal.
  for (int i = 0; i < 100 && fb_->IsOpen(); ++i) Sleep(20);
  EXPECT_EQ(fb_->IsOpen(), 0u);
}

TEST_F(MtpTest, FolderAndFileOperations) {
  ASSERT_EQ(fb_->Open(L"dev"), S_OK);
  ASSERT_EQ(fb_->SetPath(L"\\card1"), S_OK);
  // With 1 as the second argument the new folder becomes the current one.
  ASSERT_EQ(fb_->CreateFolder(L"New", 1), S_OK);
  EXPECT_EQ(Path(), L"\\card1\\New");
  auto created = Events(FbEventFolderCreated);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].name, L"New");
  WriteFileBytes(root_ + L"\\card1\\New\\f.txt", "f");
  // A file of that name: nothing is created and the call fails.
  EXPECT_EQ(fb_->CreateFolder(L"f.txt", 0), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  EXPECT_EQ(Events(FbEventFolderCreated).size(), 1u);
  // An existing folder is entered.
  ASSERT_EQ(fb_->GoToParent(), S_OK);
  // With 0 the current folder stays \card1. The deletes below name "New" relative to it and would
  // not find it from inside.
  EXPECT_EQ(fb_->CreateFolder(L"New", 0), S_OK);
  // DeleteFile refuses a folder (deletes are recursive).
  EXPECT_EQ(fb_->DeleteFile(L"New"), HRESULT_FROM_WIN32(ERROR_DIRECTORY));
  // The file inside is still there, so the refusal came before anything was removed.
  EXPECT_NE(GetFileAttributesW((root_ + L"\\card1\\New\\f.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(fb_->DeleteFile(L"missing"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(fb_->DeleteFolder(L"New"), S_OK);
  EXPECT_EQ(GetFileAttributesW((root_ + L"\\card1\\New").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Events(FbEventFolderDeleted).size(), 1u);
  WriteFileBytes(root_ + L"\\card1\\g.txt", "g");
  // Names match without regard to case: g.txt is deleted. The event carries the name as the caller
  // wrote it, not as the device stores it.
  ASSERT_EQ(fb_->DeleteFile(L"G.TXT"), S_OK);
  auto deleted = Events(FbEventFileDeleted);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].name, L"G.TXT");
  EXPECT_EQ(deleted[0].total, 0u);
}

TEST_F(MtpTest, DeviceEventsBecomeEvents7And9) {
  ASSERT_EQ(fb_->Open(L"dev"), S_OK);
  // The fake's object ids are "O:" and the path with forward slashes; the browsing object has to
  // resolve them to its own path form. sendEvent returns after delivery, so the events can be
  // counted without polling.
  TheFake().sendEvent(WPD_EVENT_OBJECT_ADDED, L"O:card1/Music", FALSE);
  TheFake().sendEvent(WPD_EVENT_OBJECT_UPDATED, L"O:Phone memory/Morbiquen/Applications", FALSE);
  TheFake().sendEvent(WPD_EVENT_OBJECT_REMOVED, nullptr, TRUE);
  auto changes = Events(FbEventObjectChanged);
  // Two, not three: the storage removal is reported under its own event id and does not appear
  // among the object changes.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].change.size, 532u);
  // The kind follows the device event: 1 for added, 2 for updated and, in the storage event below,
  // 0 for removed.
  EXPECT_EQ(changes[0].change.kind, 1u);
  EXPECT_STREQ(changes[0].change.path, L"\\card1\\Music");
  EXPECT_EQ(changes[0].change.onRemovableStorage, 1u);
  EXPECT_EQ(changes[1].change.kind, 2u);
  EXPECT_STREQ(changes[1].change.path, L"\\Phone memory\\Morbiquen\\Applications");
  EXPECT_EQ(changes[1].change.onRemovableStorage, 0u);
  auto storages = Events(FbEventStorageChanged);
  ASSERT_EQ(storages.size(), 1u);
  EXPECT_EQ(storages[0].change.size, 532u);
  EXPECT_EQ(storages[0].change.kind, 0u);
  // The storage has already gone, so its event names no path and leaves the removable flag at 0.
  EXPECT_EQ(storages[0].change.path[0], 0);
  EXPECT_EQ(storages[0].change.onRemovableStorage, 0u);
}

}  // namespace

#include <tlhelp32.h>

#include "trace_message.h"
#include "win_process.h"

namespace {

// A thread snapshot covers the whole system whatever process id is passed, so the owner of each
// entry is compared with this process.
int ThreadsOfThisProcess() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry = {};
  // Thread32First fails when dwSize is not set, and the count would then be 0.
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

TEST_F(MtpTest, CloseLeavesNoDeviceThread) {
  // Warm up COM's own threads first, so that only ours is counted.
  ASSERT_EQ(fb_->Open(L"dev"), S_OK);
  fb_->Close();
  int before = ThreadsOfThisProcess();
  ASSERT_EQ(fb_->Open(L"dev"), S_OK);
  // An open device owns exactly one thread of its own.
  EXPECT_EQ(ThreadsOfThisProcess(), before + 1);
  fb_->Close();
  // Counted at once, without a wait, so Close may return only after the device thread has ended.
  EXPECT_EQ(ThreadsOfThisProcess(), before);
}

TEST_F(MtpTest, OpenTwiceTracesThatTheDeviceIsOpen) {
  testsupport::TempFolder folder(L"mtptrace");
  testsupport::TraceMonitor monitor;
  // The monitor has to be listening before the first Open, or the line naming the device is lost.
  ASSERT_TRUE(monitor.Start(testsupport::Widen(PARDWIN_EXE), folder.Child(L"lines.txt")));
  TraceResetForTest();
  ASSERT_EQ(fb_->Open(L"\\\\?\\fake#device"), S_OK);
  ASSERT_EQ(fb_->Open(L"\\\\?\\fake#device"), S_OK);
  fb_->Close();
  monitor.Stop();
  TraceResetForTest();
  std::vector<std::string> lines = monitor.Lines();
  // Compares only the end of each line, so whatever the trace puts in front of the message is
  // ignored. The length test comes first because the unsigned subtraction would wrap on a line
  // shorter than the text.
  auto has = [&](const std::string& text) {
    for (const auto& line : lines) {
      if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("MTP Device: \\\\?\\fake#device"));
  EXPECT_TRUE(has("MTP device already open"));
}

TEST_F(MtpTest, VolumeOutlivesTheBrowsingObject) {
  ASSERT_EQ(fb_->Open(L"dev"), S_OK);
  ComPtr<IFbVolumeInfo> volume;
  {
    // The inner scope releases the device information, so the volume is the only one of these
    // objects still held after fb_ is released.
    ComPtr<IFbDeviceInfo> info;
    fb_->GetDeviceInfo(&info);
    ASSERT_EQ(info->GetVolumeCount(), 2u);
    ASSERT_EQ(info->GetVolume(0, &volume), S_OK);
  }
  ULONGLONG before = 0;
  // Either output may be null when the caller does not need it. Free space on the host can change
  // at any time, so the value is taken here and compared later instead of using a constant.
  volume->GetSpace(nullptr, &before);
  fb_->Close();
  fb_->Unadvise(cookie_);
  // Leaves fb_ null, which makes TearDown skip its own Close and Unadvise.
  fb_.Release();
  // The object is gone: the volume keeps its last values and calls nothing.
  ULONGLONG capacity = 0, freeBytes = 0;
  EXPECT_EQ(volume->GetSpace(&capacity, &freeBytes), S_OK);
  EXPECT_EQ(freeBytes, before);
  EXPECT_EQ(capacity, 8000000000ULL);
}

}  // namespace
