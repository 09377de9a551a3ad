// Cabinet extraction through the system's cabinet library, over cabinets
// made with FCI at test time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cab_extract.h"
#include "support/cab_writer.h"
#include "support/test_folder.h"

namespace {

// The cabinet writer takes narrow paths. TestNarrow gives UTF-8, which matches the ANSI code page
// for ASCII text.
std::string Ansi(const std::wstring& w) { return TestNarrow(w); }

// Joins the two halves into one 64-bit count of 100-nanosecond units, so that a single comparison
// covers the whole time.
uint64_t Ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Each test gets its own root with the cabinets in src and the output in out, so a listing of out
// shows only what extraction wrote. TearDown runs before the members are destroyed, so the library
// is released before root_ deletes the folder.
class CabExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = root_.Path() + L"\\src";
    target_ = root_.Path() + L"\\out";
    CreateDirectoryW(source_.c_str(), nullptr);
    CreateDirectoryW(target_.c_str(), nullptr);
    CabInit(&cab_);
    // A fatal failure here skips the test body, but TearDown still runs, so CabClose is also
    // called when no library was loaded.
    ASSERT_NE(cab_.library, nullptr);
  }
  void TearDown() override { CabClose(&cab_); }

  // Builds set.cab in the source folder and returns its path. The default size limit keeps
  // everything in one cabinet; a small one makes the writer continue in set2.cab and so on. EXPECT
  // is used because ASSERT cannot return from a function with a result.
  std::wstring Make(const std::vector<CabWriterFile>& files, unsigned long maxSize = 0x7FFFFFFF) {
    EXPECT_TRUE(CabWriterBuild(Ansi(source_), "set.cab", files, maxSize));
    return source_ + L"\\set.cab";
  }
  // A file that cannot be read fails the test here. The returned empty string alone would look the
  // same as a correctly extracted empty file.
  std::string Read(const std::wstring& relative) {
    std::string bytes;
    EXPECT_TRUE(TestReadFile(target_ + L"\\" + relative, &bytes)) << Ansi(relative);
    return bytes;
  }

  TestFolder root_;
  std::wstring source_;
  std::wstring target_;
  CabExtractor cab_;
};

TEST_F(CabExtractTest, ExtractsFilesWithSubFoldersDatesAndAttributes) {
  std::vector<CabWriterFile> files(4);
  files[0].nameInCabinet = "plain.txt";
  files[0].data = "plain text";
  files[1].nameInCabinet = "sub\\deeper\\nested.bin";
  // 200003 bytes need more than six of the cabinet format's 32 KB data blocks, so the file is
  // written in several pieces.
  files[1].data = std::string(200000, 'n') + "end";
  // DOS dates hold the year since 1980 from bit 9, the month from bit 5 and the day below: 39 is
  // 2019.
  files[1].dosDate = (39 << 9) | (2 << 5) | 15;  // 2019-02-15
  // DOS times count seconds in steps of two, so the stored 10 means 20 seconds.
  files[1].dosTime = (8 << 11) | (30 << 5) | 10;  // 08:30:20
  files[2].nameInCabinet = "flags.dat";
  files[2].data = "flags";
  files[2].attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                        FILE_ATTRIBUTE_ARCHIVE;
  files[3].nameInCabinet = "empty";
  files[3].data = "";
  ASSERT_EQ(CabOpen(&cab_, Make(files).c_str()), S_OK);
  ASSERT_EQ(CabExtract(&cab_, target_.c_str()), S_OK);
  EXPECT_EQ(Read(L"plain.txt"), "plain text");
  EXPECT_EQ(Read(L"sub\\deeper\\nested.bin"), files[1].data);
  EXPECT_EQ(Read(L"empty"), "");

  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW((target_ + L"\\flags.dat").c_str(), GetFileExInfoStandard, &data));
  // 0x27 is read-only 0x01, hidden 0x02, system 0x04 and archive 0x20, the four bits set on
  // flags.dat above.
  EXPECT_EQ(data.dwFileAttributes & 0x27u, 0x27u);
  ASSERT_TRUE(GetFileAttributesExW((target_ + L"\\sub\\deeper\\nested.bin").c_str(), GetFileExInfoStandard, &data));
  // 2019-02-15 08:30:20 local time; the tests run with UTC as local time.
  FILETIME local, utc;
  ASSERT_TRUE(DosDateTimeToFileTime(files[1].dosDate, files[1].dosTime, &local));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
  EXPECT_EQ(Ticks(data.ftLastWriteTime), Ticks(utc));
  EXPECT_EQ(Ticks(data.ftCreationTime), Ticks(utc));
  // This file was stored with the archive attribute only, so the read-only bit of flags.dat must
  // not show up on it.
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
}

// The fake file starts with the real MSCF signature, so matching those four bytes is not enough to
// pass. Extraction after the failed open must fail as well.
TEST_F(CabExtractTest, NonCabinetFailsAndWritesNothing) {
  std::wstring fake = source_ + L"\\fake.cab";
  ASSERT_TRUE(TestWriteFile(fake, std::string("MSCF but not really a cabinet at all, just text")));
  EXPECT_EQ(CabOpen(&cab_, fake.c_str()), E_FAIL);
  EXPECT_EQ(CabExtract(&cab_, target_.c_str()), E_FAIL);
  EXPECT_EQ(CabOpen(&cab_, (source_ + L"\\missing.cab").c_str()), E_FAIL);
  EXPECT_TRUE(TestListFiles(target_).empty());
}

TEST_F(CabExtractTest, ExtractWithoutOpenFails) { EXPECT_EQ(CabExtract(&cab_, target_.c_str()), E_FAIL); }

// Each bad name sits in the same cabinet as one good file. The last, dots\..\x, would resolve to a
// place inside the target and is refused all the same for its ".." part.
TEST_F(CabExtractTest, HostileNamesAreRefusedAndNothingLeavesTheTarget) {
  const char* hostile[] = {"..\\escape.txt", "sub\\..\\..\\escape2.txt", "\\rooted.txt", "C:\\absolute.txt",
                           "Z:drive.txt",   "con.txt",                 "stream.txt:ads", "trailing.",
                           "space ",        "dots\\..\\x"};
  std::vector<CabWriterFile> files;
  CabWriterFile good;
  good.nameInCabinet = "good.txt";
  good.data = "good";
  files.push_back(good);
  for (const char* name : hostile) {
    CabWriterFile f;
    f.nameInCabinet = name;
    f.data = std::string("hostile ") + name;
    files.push_back(f);
  }
  ASSERT_EQ(CabOpen(&cab_, Make(files).c_str()), S_OK);
  // Refused names are skipped, so the good file is still written, but the overall result reports
  // the failure.
  EXPECT_EQ(CabExtract(&cab_, target_.c_str()), E_FAIL);
  // Only the plain name was written, and nothing beside or above the target.
  EXPECT_EQ(TestListFiles(target_), std::vector<std::string>{"good.txt"});
  // Listing from the root also covers the folder above the target, where ..\escape.txt would land.
  // The exact list relies on CabWriterBuild having removed its temporary source files.
  std::vector<std::string> everything = TestListFiles(root_.Path());
  EXPECT_EQ(everything, (std::vector<std::string>{"out/good.txt", "src/set.cab"}));
}

// The first copy has 30 bytes and the second 6. Reopening the file without truncating it would
// leave 24 old bytes behind the word "second".
TEST_F(CabExtractTest, DuplicateNameLeavesNoStaleBytes) {
  std::vector<CabWriterFile> files(2);
  files[0].nameInCabinet = "twice.txt";
  files[0].data = "the first and much longer copy";
  files[1].nameInCabinet = "twice.txt";
  files[1].data = "second";
  ASSERT_EQ(CabOpen(&cab_, Make(files).c_str()), S_OK);
  ASSERT_EQ(CabExtract(&cab_, target_.c_str()), S_OK);
  EXPECT_EQ(Read(L"twice.txt"), "second");
}

TEST_F(CabExtractTest, CabinetSetBesideTheFirstIsExtractedWhole) {
  // Two cabinets: Wine's decompressor stops after the second of a longer set.
  std::vector<CabWriterFile> files(2);
  for (int i = 0; i < 2; ++i) {
    files[i].nameInCabinet = "part" + std::to_string(i) + ".bin";
    std::string data;
    uint32_t x = 12345 + i;
    for (int j = 0; j < 120000; ++j) {
      // A linear congruential step that wraps at 32 bits. The top byte is taken because the low
      // bits repeat quickly; the data must hardly compress, or the set would fit in one cabinet.
      x = x * 1103515245u + 12345u;
      data += static_cast<char>(x >> 24);
    }
    files[i].data = data;
  }
  // Two files of 120000 bytes against a limit of 150000: the second file begins in set.cab and
  // continues in set2.cab. The next line proves that the split took place.
  std::wstring first = Make(files, 150000);
  ASSERT_TRUE(TestFileExists(source_ + L"\\set2.cab"));
  ASSERT_EQ(CabOpen(&cab_, first.c_str()), S_OK);
  ASSERT_EQ(CabExtract(&cab_, target_.c_str()), S_OK);
  // Compares inside EXPECT_TRUE so that a mismatch prints the file's index and not 120000 bytes of
  // binary data.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(Read(TestWide(files[i].nameInCabinet)) == files[i].data) << i;
}

TEST_F(CabExtractTest, MissingNextCabinetFails) {
  std::vector<CabWriterFile> files(2);
  for (int i = 0; i < 2; ++i) {
    files[i].nameInCabinet = "p" + std::to_string(i);
    uint32_t x = 99 + i;
    for (int j = 0; j < 120000; ++j) {
      x = x * 1103515245u + 12345u;
      files[i].data += static_cast<char>(x >> 24);
    }
  }
  // With a limit of 100000 even the first file of 120000 bytes runs on into set2.cab, so deleting
  // that cabinet cuts the data off in the middle of a file.
  std::wstring first = Make(files, 100000);
  ASSERT_TRUE(DeleteFileW((source_ + L"\\set2.cab").c_str()));
  // Opening looks only at the first cabinet and succeeds; the gap shows up during extraction.
  ASSERT_EQ(CabOpen(&cab_, first.c_str()), S_OK);
  EXPECT_EQ(CabExtract(&cab_, target_.c_str()), E_FAIL);
}

}  // namespace
