// Volumes: root-path normalisation, well-known folders, space with its
// updater, and the capability file.
#include <gtest/gtest.h>

#include <string>

#include "capability_file.h"
#include "volume_info.h"
#include "win32fw/com_ptr.h"

namespace {

// One normalisation case: the text handed to FbNormalizePath and the exact result. No volume is
// involved, so these cases pin down the path rules on their own.
struct NormalizeCase {
  const wchar_t* in;
  const wchar_t* out;
};

class VolumeNormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

// Compares two std::wstring-compatible values, so a difference in case or a single extra backslash
// fails the case.
TEST_P(VolumeNormalizeTest, Normalizes) { EXPECT_EQ(FbNormalizePath(GetParam().in), GetParam().out); }

// The cases sit on the edges of the rules. "E:\" has three characters and keeps its backslash,
// while "E:\Pics\" is longer and loses it. "E:" does not gain one. The blank inside "Phone memory"
// survives the trim. "\\" is stripped to nothing and then gets the leading backslash back, so it
// ends as "\", the same as empty input.
INSTANTIATE_TEST_SUITE_P(Paths, VolumeNormalizeTest,
                         ::testing::Values(NormalizeCase{L"E:\\", L"E:\\"}, NormalizeCase{L"E:", L"E:"},
                                           NormalizeCase{L"E:\\Pics\\", L"E:\\Pics"},
                                           NormalizeCase{L"  Phone memory \t", L"\\Phone memory"},
                                           NormalizeCase{L"Card/", L"\\Card"}, NormalizeCase{L"/a/b//", L"\\a\\b"},
                                           NormalizeCase{L"\\\\", L"\\"}, NormalizeCase{L"", L"\\"}));

// Builds a volume with a root for the other tests. Failure is reported with EXPECT because the
// ASSERT macros can't be used in a function that returns a value.
fw::ComPtr<CVolumeInfo> NewVolume(const wchar_t* root) {
  CVolumeInfo* raw = nullptr;
  EXPECT_EQ(CVolumeInfo::Create(&raw), S_OK);
  fw::ComPtr<CVolumeInfo> volume;
  // Create hands over one reference, which the smart pointer takes here and gives up at the end of
  // the test.
  volume.Attach(raw);
  volume->SetRootPath(root);
  return volume;
}

// Calls a method by its position in the vtable rather than by name, so a reordered interface fails
// here even though it still compiles. Index 0 to 2 are the IUnknown methods, hence the first own
// method is 3. R and A must be spelled out to match the real signature, since the cast removes the
// compiler's check.
template <class R, class... A>
R CallSlot(IUnknown* object, int index, A... args) {
  using Fn = R(STDMETHODCALLTYPE*)(IUnknown*, A...);
  // The first pointer-sized field of the object is its vtable pointer; the object itself is passed
  // as the explicit first argument, in the place of "this".
  return reinterpret_cast<Fn>((*reinterpret_cast<void***>(object))[index])(object, args...);
}

TEST(VolumeTest, SlotsByRawIndex) {
  fw::ComPtr<CVolumeInfo> volume = NewVolume(L"E:\\");
  volume->SetType(FbVolumeExtended);
  volume->SetWellKnownFolder(L"Image", L"E:\\Pictures\\");
  // Converted to the interface first, so that the vtable read by CallSlot is the one of
  // IFbVolumeInfo and not that of another base class.
  IFbVolumeInfo* v = volume.Get();
  EXPECT_EQ((CallSlot<DWORD>(v, 3)), 2u);
  wchar_t root[kFbMaxPath];
  EXPECT_EQ((CallSlot<HRESULT, wchar_t*>(v, 4, root)), S_OK);
  EXPECT_STREQ(root, L"E:\\");
  ULONGLONG capacity = 0, freeBytes = 0;
  EXPECT_EQ((CallSlot<HRESULT, ULONGLONG*, ULONGLONG*>(v, 5, &capacity, &freeBytes)), S_OK);
  // Neither space value was set and no updater is attached, so both still have their initial
  // kUnknownSpace, all bits set.
  EXPECT_EQ(capacity, ~0ULL);
  EXPECT_EQ(freeBytes, ~0ULL);
  EXPECT_EQ((CallSlot<DWORD>(v, 6)), 1u);
  wchar_t key[kFbMaxPath], path[kFbMaxPath];
  EXPECT_EQ((CallSlot<HRESULT, DWORD, wchar_t*, wchar_t*>(v, 7, 0u, key, path)), S_OK);
  EXPECT_STREQ(key, L"Image");
  EXPECT_STREQ(path, L"E:\\Pictures");
  // One folder exists, so index 1 is the first one out of range.
  EXPECT_EQ((CallSlot<HRESULT, DWORD, wchar_t*, wchar_t*>(v, 7, 1u, key, path)), E_INVALIDARG);
  // Keys are compared with their case: "image" does not find "Image", and the miss is S_FALSE,
  // which still passes SUCCEEDED.
  EXPECT_EQ((CallSlot<HRESULT, const wchar_t*, wchar_t*>(v, 8, L"image", path)), S_FALSE);
  EXPECT_EQ((CallSlot<HRESULT, const wchar_t*, wchar_t*>(v, 8, L"Image", path)), S_OK);
  // Unlike keys, paths are compared without regard to case.
  EXPECT_TRUE((CallSlot<bool, const wchar_t*, const wchar_t*>(v, 9, L"Image", L"e:\\PICTURES")));
  EXPECT_FALSE((CallSlot<bool, const wchar_t*, const wchar_t*>(v, 9, L"Image", L"E:\\Other")));
  EXPECT_FALSE((CallSlot<bool, const wchar_t*, const wchar_t*>(v, 9, L"Sound", L"E:\\Pictures")));
}

// The volume is made by hand because NewVolume sets a root, and even an empty one would be
// normalised to "\". Leaving SetRootPath out is what keeps the root empty.
TEST(VolumeTest, EmptyRootGivesSFalseAndReplacingAFolderKeepsItsPlace) {
  CVolumeInfo* raw = nullptr;
  ASSERT_EQ(CVolumeInfo::Create(&raw), S_OK);
  fw::ComPtr<CVolumeInfo> volume;
  volume.Attach(raw);
  wchar_t root[kFbMaxPath] = L"x";
  EXPECT_EQ(volume->GetRootPath(root), S_FALSE);
  volume->SetWellKnownFolder(L"Image", L"\\A");
  volume->SetWellKnownFolder(L"Sound", L"\\B");
  // Setting "Image" again overwrites entry 0 in place: the count stays 2 and "Sound" remains at
  // index 1.
  volume->SetWellKnownFolder(L"Image", L"\\C");
  wchar_t key[kFbMaxPath], path[kFbMaxPath];
  volume->GetFolderAt(0, key, path);
  EXPECT_STREQ(key, L"Image");
  EXPECT_STREQ(path, L"\\C");
  EXPECT_EQ(volume->GetFolderCount(), 2u);
}

// Writes a different value on each call, 1001 then 1002, so the free bytes read back show which
// call they came from. SetFreeBytes takes the volume's lock, as a real updater would.
class CountingUpdater : public IGetFreeMemory {
 public:
  void UpdateFreeSpace(CVolumeInfo* volume) override {
    ++calls;
    volume->SetFreeBytes(1000 + calls);
  }
  int calls = 0;
};

TEST(VolumeTest, GetSpaceAsksTheUpdaterFirst) {
  fw::ComPtr<CVolumeInfo> volume = NewVolume(L"\\Phone");
  CountingUpdater updater;
  volume->SetCapacity(5000);
  volume->SetFreeSpaceUpdater(&updater);
  ULONGLONG capacity = 0, freeBytes = 0;
  EXPECT_EQ(volume->GetSpace(&capacity, &freeBytes), S_OK);
  EXPECT_EQ(capacity, 5000u);
  EXPECT_EQ(freeBytes, 1001u);
  // Leaving out the capacity pointer does not skip the update, so the free bytes move on to 1002.
  EXPECT_EQ(volume->GetSpace(nullptr, &freeBytes), S_OK);
  EXPECT_EQ(freeBytes, 1002u);
  // Detaching stops further calls, which the final count of 2 confirms, and leaves the volume
  // without a pointer to the local updater, which is destroyed before it.
  volume->SetFreeSpaceUpdater(nullptr);
  EXPECT_EQ(volume->GetSpace(nullptr, nullptr), S_OK);
  EXPECT_EQ(updater.calls, 2);
}

// One capability document with its expected outcome. For a document that must not load, the
// expected text is empty: no folder may have been added.
struct CapabilityCase {
  const char* label;
  const char* xml;
  bool loads;
  const wchar_t* storageType;  // null: no element
  const wchar_t* expected;     // "key=path;..." in map order
};

// Flattens the folder list into one string in index order, so a single comparison covers keys,
// paths, order and count.
std::wstring Folders(CVolumeInfo* volume) {
  std::wstring out;
  for (DWORD i = 0; i < volume->GetFolderCount(); ++i) {
    wchar_t key[kFbMaxPath], path[kFbMaxPath];
    volume->GetFolderAt(i, key, path);
    out += std::wstring(key) + L"=" + path + L";";
  }
  return out;
}

class CapabilityTest : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(CapabilityTest, ReadsTheWellKnownFolders) {
  const CapabilityCase& c = GetParam();
  fw::ComPtr<CVolumeInfo> volume = NewVolume(L"\\Phone memory");
  // A folder that is there beforehand shows that applying a document adds to the list instead of
  // clearing it.
  volume->SetWellKnownFolder(L"Old", L"\\Phone memory\\Old");
  FbCapability capability;
  // A marker value: after a failed load it must still be there, so the output may not be touched
  // before the document is known to be good.
  capability.storageType = L"unchanged";
  EXPECT_EQ(FbApplyCapabilityXml(c.xml, strlen(c.xml), volume.Get(), &capability), c.loads) << c.label;
  if (!c.loads) {
    EXPECT_EQ(capability.storageType, L"unchanged");
  } else if (c.storageType) {
    EXPECT_TRUE(capability.hasStorageType);
    EXPECT_EQ(capability.storageType, c.storageType);
  } else {
    EXPECT_FALSE(capability.hasStorageType);
  }
  // The "Old" entry comes first in success and failure alike. In the case that breaks off after a
  // complete image element, this also proves that no part of a bad document is applied.
  EXPECT_EQ(Folders(volume.Get()), std::wstring(L"Old=\\Phone memory\\Old;") + c.expected) << c.label;
}

// Folder paths in the documents are relative to the volume root: "Music/" becomes "\Phone
// memory\Music". Unknown elements are skipped, and a document without folders or type still loads.
// Both documents that declare entities are refused as a whole.
INSTANTIATE_TEST_SUITE_P(
    Files, CapabilityTest,
    ::testing::Values(
        CapabilityCase{"every element",
                       "<?xml version=\"1.0\"?><devices><device><storage><type>PHONE</type></storage>"
                       "<filesystem><path><image>Pictures</image><sound>Music/</sound><video>Video</video>"
                       "<camera>DCIM\\Camera</camera><feeds>Feeds</feeds><feedimage>Feeds/Img</feedimage>"
                       "<feedsound>Feeds/Snd</feedsound><feedvideo>/Feeds/Vid/</feedvideo></path></filesystem>"
                       "</device></devices>",
                       true, L"PHONE",
                       L"Image=\\Phone memory\\Pictures;Sound=\\Phone memory\\Music;Video=\\Phone memory\\Video;"
                       L"Image.Camera=\\Phone memory\\DCIM\\Camera;Feeds=\\Phone memory\\Feeds;"
                       L"Feeds.Image=\\Phone memory\\Feeds\\Img;Feeds.Sound=\\Phone memory\\Feeds\\Snd;"
                       L"Feeds.Video=\\Phone memory\\Feeds\\Vid;"},
        CapabilityCase{"some elements",
                       "<devices><device><storage><type>card</type></storage><filesystem><path>"
                       "<video>Movies</video><unknown>X</unknown></path></filesystem></device></devices>",
                       true, L"card", L"Video=\\Phone memory\\Movies;"},
        CapabilityCase{"no folders", "<devices><device/></devices>", true, nullptr, L""},
        CapabilityCase{"not well formed", "<devices><device><filesystem><path><image>P</image></path>", false,
                       nullptr, L""},
        CapabilityCase{"not XML", "plain text", false, nullptr, L""},
        CapabilityCase{"external entity",
                       "<?xml version=\"1.0\"?><!DOCTYPE devices [<!ENTITY ext SYSTEM \"file:///C:/windows/win.ini\">]>"
                       "<devices><device><filesystem><path><image>&ext;</image></path></filesystem></device></devices>",
                       false, nullptr, L""},
        CapabilityCase{"internal entity expansion",
                       "<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;\">]>"
                       "<devices><device><filesystem><path><image>&b;</image></path></filesystem></device></devices>",
                       false, nullptr, L""}));

TEST(CapabilityFileTest, MissingFileChangesNothing) {
  fw::ComPtr<CVolumeInfo> volume = NewVolume(L"E:\\");
  // The capability output is optional, so null is passed here.
  EXPECT_FALSE(FbApplyCapabilityFile(L"C:\\no\\such\\default-capability.xml", volume.Get(), nullptr));
  EXPECT_EQ(volume->GetFolderCount(), 0u);
}

// Below a drive root the join must not double the backslash: "E:\" and "Pics" give "E:\Pics".
TEST(CapabilityFileTest, ReadsAFileBelowADriveRoot) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring path = std::wstring(temp) + L"fb_capability_test.xml";
  const char xml[] = "<devices><device><filesystem><path><image>Pics</image></path></filesystem></device></devices>";
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written;
  // One less than the array size, so the terminating null does not end up in the file.
  WriteFile(f, xml, sizeof xml - 1, &written, nullptr);
  // The handle was opened with share mode 0, so it must be closed before the file can be opened
  // for reading.
  CloseHandle(f);
  fw::ComPtr<CVolumeInfo> volume = NewVolume(L"E:\\");
  EXPECT_TRUE(FbApplyCapabilityFile(path, volume.Get(), nullptr));
  wchar_t folder[kFbMaxPath];
  EXPECT_EQ(volume->GetFolder(L"Image", folder), S_OK);
  EXPECT_STREQ(folder, L"E:\\Pics");
  DeleteFileW(path.c_str());
}

}  // namespace
