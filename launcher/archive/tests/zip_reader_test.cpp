// Zip reader: item lists, bytes, attributes, times and result codes over
// archives made by the test-side writer.
#include <gtest/gtest.h>

#include <functional>

#ifndef _WIN32
#include <unistd.h>
#endif
#include <string>
#include <vector>

#include "archive_file.h"
#include "support/test_folder.h"
#include "support/zip_writer.h"
#include "zip_reader.h"

namespace {

// 2025-01-01 12:00:00 UTC (the writer's default DOS stamp, tests run in UTC).
const uint64_t kDefaultStamp = 133802064000000000ULL;

// Joins the halves into one count of 100 ns ticks since 1601, the unit of kDefaultStamp. The high
// half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
uint64_t Ticks(const ZipFileTime& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

ZipWriterEntry Entry(const std::string& name, const std::string& data, uint16_t method = 8) {
  ZipWriterEntry e;
  e.name = name;
  e.data = data;
  e.method = method;
  return e;
}

// Archives are written to one scratch folder and extracted into another, so a listing of out_ is
// not mixed with the archives themselves. Both folders go away with the fixture, together with
// their contents.
class ZipReaderTest : public ::testing::Test {
 protected:
  // Numbers the files by count_, so several archives of one test do not overwrite each other. The
  // check is an EXPECT because ASSERT cannot be used in a function that returns a value.
  std::wstring Write(const std::vector<ZipWriterEntry>& entries, const ZipWriterOptions& options = {}) {
    std::wstring path = folder_.Join(L"archive" + std::to_wstring(count_++) + L".zip");
    EXPECT_TRUE(TestWriteFile(path, ZipWriterBuild(entries, options)));
    return path;
  }
  std::wstring Out(const std::string& name) { return out_.Join(TestWide(name)); }

  TestFolder folder_;
  TestFolder out_;
  int count_ = 0;
};

struct ListCase {
  const char* label;
  bool stub;
  bool zip64Fields;
  bool zip64End;
  bool saturateOffset;
  size_t commentSize;
};

class ZipReaderListTest : public ZipReaderTest, public ::testing::WithParamInterface<ListCase> {};

// Builds the same five entries in the layout of the parameter, then takes every index through
// ZipGetItem and ZipExtractItem and compares name, size, attributes, times and bytes with what
// went in. The entries cover no data at all, a single stored byte, lengths just beside multiples
// of 16384 (16383 and 49157) and a name with folders, which extraction has to create in out_.
TEST_P(ZipReaderListTest, ListsAndExtractsEveryEntryByteExact) {
  const ListCase& c = GetParam();
  std::vector<ZipWriterEntry> entries = {
      Entry("empty.txt", ""),
      Entry("one.bin", "x", 0),
      Entry("stored.bin", ZipWriterSampleData(16383, 1), 0),
      Entry("deflated.bin", ZipWriterSampleData(16384 * 3 + 5, 2), 8),
      Entry("sub/dir/nested.txt", ZipWriterSampleData(1000, 3)),
  };
  for (auto& e : entries) e.zip64Fields = c.zip64Fields;
  ZipWriterOptions options;
  // The recorded offsets do not count the stub, so the reader has to find the shift of 4321 bytes
  // by itself.
  if (c.stub) options.stub = std::string(4321, 'S');
  options.zip64End = c.zip64End;
  options.saturateOffset = c.saturateOffset;
  options.comment = std::string(c.commentSize, 'c');
  ZipHandle h = ZipOpen(Write(entries, options).c_str());
  ASSERT_NE(h, nullptr) << c.label;
  for (size_t i = 0; i < entries.size(); ++i) {
    ZipItem item;
    ASSERT_EQ(ZipGetItem(h, &item, i), ZIP_OK) << c.label << " " << i;
    EXPECT_EQ(item.index, i);
    EXPECT_EQ(TestNarrow(item.name), entries[i].name);
    EXPECT_EQ(item.uncompressedSize, entries[i].data.size());
    EXPECT_EQ(item.attributes, 0x20u);
    EXPECT_EQ(Ticks(item.lastWriteTime), kDefaultStamp);
    EXPECT_EQ(Ticks(item.creationTime), kDefaultStamp);
    EXPECT_EQ(Ticks(item.lastAccessTime), kDefaultStamp);
    ASSERT_EQ(ZipExtractItem(h, Out(entries[i].name).c_str(), i), ZIP_OK) << c.label << " " << entries[i].name;
    std::string bytes;
    ASSERT_TRUE(TestReadFile(Out(entries[i].name), &bytes));
    EXPECT_TRUE(bytes == entries[i].data) << c.label << " " << entries[i].name;
  }
  ZipItem item;
  EXPECT_EQ(ZipGetItem(h, &item, entries.size()), ZIP_ERR_PARAM);
  EXPECT_EQ(ZipClose(h), ZIP_OK);
}

// The saturated Zip64 cases force the reader to the Zip64 record for size and offset, while the
// plain ones hold the true values in both places. 65513 is the longest comment that works: with
// the 22 bytes of the end record it makes 65535.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ZipReaderListTest,
    ::testing::Values(ListCase{"plain", false, false, false, false, 0},
                      ListCase{"stub", true, false, false, false, 0},
                      ListCase{"zip64 fields", false, true, false, false, 0},
                      ListCase{"zip64 end record", false, false, true, true, 0},
                      ListCase{"zip64 end record, plain offsets", false, false, true, false, 0},
                      ListCase{"zip64 everything with stub", true, true, true, true, 0},
                      ListCase{"zip64 end, real offsets, stub", true, false, true, false, 0},
                      ListCase{"longest comment", false, false, false, false, 65513},
                      ListCase{"long comment with stub and zip64", true, true, true, true, 60000}));

// Here the end record and its comment take 65514 + 22 = 65536 bytes, one more than in the longest
// layout above, and the open has to fail.
TEST_F(ZipReaderTest, CommentTooLongForTheSearchMakesTheArchiveUnreadable) {
  ZipWriterOptions options;
  options.comment = std::string(65514, 'c');
  EXPECT_EQ(ZipOpen(Write({Entry("a", "a")}, options).c_str()), nullptr);
}

TEST_F(ZipReaderTest, MoreThan65535EntriesAreAllListed) {
  // The 16-bit count saturates while the offset fits: the Zip64 record must
  // still be read, or every entry past 65535 would be lost.
  const size_t count = 65536 + 100;
  std::vector<ZipWriterEntry> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) entries.push_back(Entry("f" + std::to_string(i), std::to_string(i), 0));
  ZipHandle h = ZipOpen(Write(entries).c_str());
  ASSERT_NE(h, nullptr);
  ZipItem item;
  ASSERT_EQ(ZipGetItem(h, &item, count - 1), ZIP_OK);
  EXPECT_EQ(TestNarrow(item.name), "f" + std::to_string(count - 1));
  EXPECT_EQ(ZipGetItem(h, &item, count), ZIP_ERR_PARAM);
  // Walking back to an early entry restarts from the first.
  ASSERT_EQ(ZipGetItem(h, &item, 3), ZIP_OK);
  EXPECT_EQ(TestNarrow(item.name), "f3");
  ASSERT_EQ(ZipExtractItem(h, Out("last").c_str(), count - 1), ZIP_OK);
  std::string bytes;
  ASSERT_TRUE(TestReadFile(Out("last"), &bytes));
  EXPECT_EQ(bytes, std::to_string(count - 1));
  ZipClose(h);
}

// 65535 is the real count here and not a marker: the writer adds Zip64 records from 65536 entries
// on, so the reader finds none and has to take the 16-bit value as it stands.
TEST_F(ZipReaderTest, ExactlyFFFFEntriesWithoutZip64AreRead) {
  std::vector<ZipWriterEntry> entries;
  for (size_t i = 0; i < 0xFFFF; ++i) entries.push_back(Entry("e" + std::to_string(i), "", 0));
  ZipHandle h = ZipOpen(Write(entries).c_str());
  ASSERT_NE(h, nullptr);
  ZipItem item;
  EXPECT_EQ(ZipGetItem(h, &item, 0xFFFE), ZIP_OK);
  EXPECT_EQ(ZipGetItem(h, &item, 0xFFFF), ZIP_ERR_PARAM);
  ZipClose(h);
}

struct CryptCase {
  const char* label;
  uint16_t method;
  bool dataDescriptor;
  bool badCheck;
  int32_t result;
};

class ZipReaderCryptTest : public ZipReaderTest, public ::testing::WithParamInterface<CryptCase> {};

// The writer's cipher takes no password, so the entries open under the empty one without the test
// passing any. A good check byte must give the exact 40000 bytes back; a bad one must be refused
// and leave no file at the target.
TEST_P(ZipReaderCryptTest, EncryptedEntriesUnderTheEmptyPassword) {
  const CryptCase& c = GetParam();
  ZipWriterEntry e = Entry("secret.bin", ZipWriterSampleData(40000, 9), c.method);
  e.encrypt = true;
  e.dataDescriptor = c.dataDescriptor;
  e.badPasswordCheck = c.badCheck;
  // With a data descriptor the check byte becomes 0x81, so a reader that compared it with the CRC
  // would turn the entry down.
  e.dosTime = 0x8123;  // high byte differs from the CRC's
  ZipHandle h = ZipOpen(Write({e}).c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ZipExtractItem(h, Out("secret.bin").c_str(), 0), c.result) << c.label;
  std::string bytes;
  if (c.result == ZIP_OK) {
    ASSERT_TRUE(TestReadFile(Out("secret.bin"), &bytes));
    EXPECT_TRUE(bytes == e.data);
  } else {
    EXPECT_FALSE(TestFileExists(Out("secret.bin")));
  }
  ZipClose(h);
}

// Both methods run against both sources of the check byte, and a spoiled byte is tried once with
// each source. With the time as source, 0x81 ^ 0x5A = 0xDB is stored and does not match.
INSTANTIATE_TEST_SUITE_P(Checks, ZipReaderCryptTest,
                         ::testing::Values(CryptCase{"stored, CRC check", 0, false, false, ZIP_OK},
                                           CryptCase{"deflated, CRC check", 8, false, false, ZIP_OK},
                                           CryptCase{"stored, time check", 0, true, false, ZIP_OK},
                                           CryptCase{"deflated, time check", 8, true, false, ZIP_OK},
                                           CryptCase{"stored, bad CRC check", 0, false, true, ZIP_ERR_PASSWORD},
                                           CryptCase{"deflated, bad time check", 8, true, true, ZIP_ERR_PASSWORD}));

struct AttributeCase {
  const char* label;
  uint8_t host;
  uint32_t external;
  const char* name;
  uint32_t attributes;
};

class ZipReaderAttributeTest : public ZipReaderTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(ZipReaderAttributeTest, AttributesFollowTheHostSystem) {
  const AttributeCase& c = GetParam();
  ZipWriterEntry e = Entry(c.name, "");
  e.hostSystem = c.host;
  e.externalAttributes = c.external;
  ZipHandle h = ZipOpen(Write({e}).c_str());
  ASSERT_NE(h, nullptr);
  ZipItem item;
  ASSERT_EQ(ZipGetItem(h, &item, 0), ZIP_OK);
  EXPECT_EQ(item.attributes, c.attributes) << c.label;
  ZipClose(h);
}

// Hosts 0, 7, 11 and 14 give their low byte as it is: 0xABCD0020 becomes 0x20. Host 3 keeps a Unix
// mode in the upper 16 bits: 0x81A4 is 0100644 and gives 0x20, 0x8124 is 0100444 without a write
// bit and gives 0x21, 0x41ED is a folder with 0755 and gives 0x20 + 0x10 = 0x30. A trailing slash
// or backslash in the name adds 0x10 by itself.
INSTANTIATE_TEST_SUITE_P(
    Hosts, ZipReaderAttributeTest,
    ::testing::Values(AttributeCase{"DOS read-only archive", 0, 0x21, "f", 0x21},
                      AttributeCase{"DOS hidden system", 0, 0x06, "f", 0x06},
                      AttributeCase{"DOS directory", 0, 0x10, "d", 0x10},
                      AttributeCase{"NTFS low byte only", 11, 0xABCD0020, "f", 0x20},
                      AttributeCase{"VFAT", 14, 0x01, "f", 0x01},
                      AttributeCase{"OS/2 HPFS", 7, 0x02, "f", 0x02},
                      AttributeCase{"Unix 0644", 3, 0x81A40000, "f", 0x20},
                      AttributeCase{"Unix 0444 read-only", 3, 0x81240000, "f", 0x21},
                      AttributeCase{"Unix directory 0755", 3, 0x41ED0000, "d/", 0x30},
                      AttributeCase{"Unix hidden bits ignored", 3, 0x81A40006, "f", 0x20},
                      AttributeCase{"DOS trailing slash, attributes 0", 0, 0, "dir/", 0x10},
                      AttributeCase{"Unix trailing backslash", 3, 0x81A40000, "dir\\", 0x30}));

TEST_F(ZipReaderTest, DirectoryEntryOnlyCreatesTheFolder) {
  ZipWriterEntry dir = Entry("made/deep/", "", 0);
  dir.externalAttributes = 0;
  ZipHandle h = ZipOpen(Write({dir}).c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ZipExtractItem(h, Out("made/deep/").c_str(), 0), ZIP_OK);
  EXPECT_TRUE(TestFolderExists(Out("made/deep")));
  // TestListFiles names files and not folders, so an empty list means that no file was created
  // along with the two folders.
  EXPECT_TRUE(TestListFiles(out_.Path()).empty());
  ZipClose(h);
}

TEST_F(ZipReaderTest, NtfsExtraFieldReplacesTheDosTimes) {
  ZipWriterEntry e = Entry("t", "time");
  e.ntfsTimes = true;
  // Three different values, so that exchanged fields are noticed: access lies 10000000 ticks, one
  // second, after write, and creation well before both.
  e.ntfsWrite = 132000000000000000ULL;
  e.ntfsAccess = 132000000010000000ULL;
  e.ntfsCreation = 131000000000000000ULL;
  // An unknown block before the NTFS one is skipped by its size.
  ZipWriterEntry plain = Entry("u", "dos");
  plain.dosDate = 0x0021;  // 1980-01-01
  plain.dosTime = 0x0000;
  ZipHandle h = ZipOpen(Write({e, plain}).c_str());
  ASSERT_NE(h, nullptr);
  ZipItem item;
  ASSERT_EQ(ZipGetItem(h, &item, 0), ZIP_OK);
  EXPECT_EQ(Ticks(item.lastWriteTime), e.ntfsWrite);
  EXPECT_EQ(Ticks(item.lastAccessTime), e.ntfsAccess);
  EXPECT_EQ(Ticks(item.creationTime), e.ntfsCreation);
  // The second entry has no NTFS block and must fall back to its DOS stamp, without times left
  // over from the first.
  ASSERT_EQ(ZipGetItem(h, &item, 1), ZIP_OK);
  EXPECT_EQ(Ticks(item.lastWriteTime), 119600064000000000ULL);  // 1980-01-01 00:00 UTC
  ZipClose(h);
}

TEST_F(ZipReaderTest, UnknownExtraBlocksAreSkipped) {
  ZipWriterEntry e = Entry("x", "data");
  // Block id 0x1234, size 3, then three data bytes. The length 7 is given because the zero byte
  // would end a plain C string, and the literal is split so that abc is not read as part of the
  // hex escape. The writer puts these bytes after the NTFS block.
  e.extraCentral = std::string("\x34\x12\x03\x00" "abc", 7);
  e.ntfsTimes = true;
  e.ntfsWrite = 5;
  ZipHandle h = ZipOpen(Write({e}).c_str());
  ASSERT_NE(h, nullptr);
  ZipItem item;
  ASSERT_EQ(ZipGetItem(h, &item, 0), ZIP_OK);
  EXPECT_EQ(Ticks(item.lastWriteTime), 5u);
  ZipClose(h);
}

struct NameCase {
  const char* stored;
  bool utf8;
  const wchar_t* cleaned;
};

class ZipReaderNameTest : public ZipReaderTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ZipReaderNameTest, NamesAreDecodedAndCleaned) {
  const NameCase& c = GetParam();
  ZipWriterEntry e = Entry(c.stored, "n");
  e.utf8Name = c.utf8;
  ZipHandle h = ZipOpen(Write({e}).c_str());
  ASSERT_NE(h, nullptr);
  ZipItem item;
  ASSERT_EQ(ZipGetItem(h, &item, 0), ZIP_OK);
  EXPECT_EQ(std::wstring(item.name), std::wstring(c.cleaned)) << c.stored;
  ZipClose(h);
}

// Drive prefixes, leading separators and .. parts must not survive, even when one comes to light
// behind another: C:/../D:/e ends as e. Two dots inside a longer part stay, as in keep..dots, and
// separators are kept as stored. With the UTF-8 flag C3 BC is one character, U+00FC; without it
// the DOS code page byte 81 gives the same one. Those literals are split because b and e are hex
// digits and would extend the escape.
INSTANTIATE_TEST_SUITE_P(
    Names, ZipReaderNameTest,
    ::testing::Values(NameCase{"plain.txt", false, L"plain.txt"}, NameCase{"C:\\x\\y.txt", false, L"x\\y.txt"},
                      NameCase{"/abs/a", false, L"abs/a"}, NameCase{"\\\\server\\share\\f", false, L"server\\share\\f"},
                      NameCase{"../../a", false, L"a"}, NameCase{"..\\..\\a", false, L"a"},
                      NameCase{"a/../b", false, L"b"}, NameCase{"a/b/../../c", false, L"c"},
                      NameCase{"x\\../y/..\\z", false, L"z"}, NameCase{"C:/../D:/e", false, L"e"},
                      NameCase{"keep..dots/f", false, L"keep..dots/f"},
                      NameCase{"\xC3\xBC" "ber.txt", true, L"\u00FC" L"ber.txt"},
                      NameCase{"\x81" "ber.txt", false, L"\u00FC" L"ber.txt"},
                      NameCase{"\xE2\x82\xAC", true, L"\u20AC"}));

TEST_F(ZipReaderTest, LongNamesAreCutTo1024Characters) {
  ZipHandle h = ZipOpen(Write({Entry(std::string(3000, 'n'), "")}).c_str());
  ASSERT_NE(h, nullptr);
  ZipItem item;
  ASSERT_EQ(ZipGetItem(h, &item, 0), ZIP_OK);
  EXPECT_EQ(std::wstring(item.name).size(), 1024u);
  ZipClose(h);
}

TEST_F(ZipReaderTest, CrcMismatchGivesMinus105AfterTheFileWasWritten) {
  ZipWriterEntry e = Entry("bad.bin", ZipWriterSampleData(5000, 4));
  // The writer puts the wrong CRC in both headers, so they agree and the mismatch appears when all
  // the data has been inflated and written. That is why the complete file is expected at the
  // target despite the error.
  e.badCrc = true;
  ZipHandle h = ZipOpen(Write({e, Entry("good", "good")}).c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ZipExtractItem(h, Out("bad.bin").c_str(), 0), ZIP_ERR_CRC);
  std::string bytes;
  ASSERT_TRUE(TestReadFile(Out("bad.bin"), &bytes));
  EXPECT_TRUE(bytes == e.data);
  // The handle stays usable.
  EXPECT_EQ(ZipExtractItem(h, Out("good").c_str(), 1), ZIP_OK);
  ZipClose(h);
}

TEST_F(ZipReaderTest, RelativeTargetsGoBelowTheFolderCurrentAtOpening) {
  std::wstring archive = Write({Entry("r.txt", "rel")});
  // The current folder belongs to the whole process, so the old one is kept and put back. Windows
  // does not remove a folder that is still current, and TestFolder has to remove both.
  std::wstring previous = TestSetCurrentFolder(out_.Path());
  ZipHandle h = ZipOpen(archive.c_str());
  TestSetCurrentFolder(folder_.Path());
  ASSERT_NE(h, nullptr);
  // The current folder is now folder_, yet the file has to land under out_, which was current at
  // ZipOpen. Its parent x does not exist yet and has to be created.
  EXPECT_EQ(ZipExtractItem(h, L"x/r.txt", 0), ZIP_OK);
  TestSetCurrentFolder(previous);
  std::string bytes;
  ASSERT_TRUE(TestReadFile(Out("x/r.txt"), &bytes));
  EXPECT_EQ(bytes, "rel");
  ZipClose(h);
}

TEST_F(ZipReaderTest, HostileTargetsAreRefusedAndNothingIsWritten) {
  std::wstring archive = Write({Entry("h", "hostile")});
  std::wstring previous = TestSetCurrentFolder(out_.Path());
  ZipHandle h = ZipOpen(archive.c_str());
  TestSetCurrentFolder(previous);
  ASSERT_NE(h, nullptr);
  const std::wstring base = out_.Path() + L"/";
  // The first group is relative and the second spells out the folder in full, so both ways of
  // naming a target are covered. Refused are . and .. parts, a trailing dot or space (Windows
  // drops them, and the name would mean another file), colons, wildcards, pipes, and device names,
  // which on Windows can keep their meaning with an extension, as in com9.log. The last target has
  // a part of 300 characters, longer than common file systems allow.
  const std::wstring targets[] = {
      L"../escape",      L"a/../../escape", L"x/./y",           L"name.",        L"name ",
      L"file:stream",    L"CON",            L"sub/nul.txt",     L"LPT1",         L"com9.log",
      L"ok/aux",         L"q?",             L"star*",           L"pipe|",        L"..",
      base + L"../escape", base + L"dir/../../escape", base + L"x:y", base + L"CON", base + L"trail.",
      base + std::wstring(300, L'l'),
  };
  for (const std::wstring& t : targets) {
    EXPECT_EQ(ZipExtractItem(h, t.c_str(), 0), ZIP_ERR_OPEN) << TestNarrow(t);
  }
  EXPECT_TRUE(TestListFiles(out_.Path()).empty());
  EXPECT_TRUE(TestListFiles(folder_.Path()).size() == 1);
  ZipClose(h);
}

TEST_F(ZipReaderTest, HandleErrors) {
  ZipItem item;
  EXPECT_EQ(ZipGetItem(nullptr, &item, 0), ZIP_ERR_PARAM);
  EXPECT_EQ(ZipExtractItem(nullptr, L"x", 0), ZIP_ERR_PARAM);
  EXPECT_EQ(ZipClose(nullptr), ZIP_ERR_PARAM);
  // A record with 2 in its first field must be turned down with the mode error before the null in
  // its second field is used. It lives on the stack, so ZipClose must not free it either.
  ZipHandleRecord other = {2, nullptr};
  EXPECT_EQ(ZipGetItem(&other, &item, 0), ZIP_ERR_MODE);
  EXPECT_EQ(ZipExtractItem(&other, L"x", 0), ZIP_ERR_MODE);
  EXPECT_EQ(ZipClose(&other), ZIP_ERR_MODE);
  ZipHandle h = ZipOpen(Write({Entry("a", "a")}).c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ZipExtractItem(h, Out("a").c_str(), 1), ZIP_ERR_PARAM);
  // The largest index: a check that added one to it would wrap to 0 and let it through.
  EXPECT_EQ(ZipGetItem(h, &item, ~0ULL), ZIP_ERR_PARAM);
  ZipClose(h);
  EXPECT_EQ(ZipOpen(folder_.Join(L"missing.zip").c_str()), nullptr);
}

// The file is the 22-byte end record and nothing more, with a central size and offset of 0. It has
// to open, so that an empty archive can be told from an unreadable one, for which ZipOpen returns
// null.
TEST_F(ZipReaderTest, EmptyArchiveHasNoItems) {
  ZipHandle h = ZipOpen(Write({}).c_str());
  ASSERT_NE(h, nullptr);
  ZipItem item;
  EXPECT_EQ(ZipGetItem(h, &item, 0), ZIP_ERR_PARAM);
  ZipClose(h);
}

// Byte edits applied to a good archive; each must fail cleanly.
struct CorruptCase {
  const char* label;
  // Where the damage must be noticed: kOpen expects ZipOpen to return null, kExtract expects it to
  // succeed and ZipExtractItem to give result.
  enum { kOpen, kExtract } stage;
  int32_t result;  // for kExtract
  std::function<void(std::vector<uint8_t>*, size_t centralOffset)> edit;
};

TEST_F(ZipReaderTest, CorruptArchivesFailCleanly) {
  const std::string data = ZipWriterSampleData(30000, 5);
  std::vector<ZipWriterEntry> entries = {Entry("d.bin", data)};
  // One entry without stub, comment or extra blocks keeps the positions simple: local header at 0,
  // name at 30, data at 35, central entry right after the data, end record in the last 22 bytes.
  // The edits below count on this.
  const std::vector<uint8_t> good = ZipWriterBuild(entries, {});
  // Central directory offset from the end record.
  auto central = [](const std::vector<uint8_t>& z) {
    const uint8_t* e = z.data() + z.size() - 22;
    return static_cast<size_t>(e[16] | (e[17] << 8) | (e[18] << 16) | (e[19] << 24));
  };
  auto put32 = [](std::vector<uint8_t>* z, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*z)[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // Positions used by the edits: in the local header 8 is the method, 14 the CRC, 18 and 22 the
  // compressed and full size, 26 the name length; in the central entry 10 is the method, 20 and 24
  // the sizes, 42 the local header offset; 18 and 6 bytes before the end of the file are the disk
  // number and the central offset. Size edits change both headers alike, so the failure has to
  // come from the data and not from comparing the headers.
  const CorruptCase cases[] = {
      {"no end record", CorruptCase::kOpen, 0, [](std::vector<uint8_t>* z, size_t) { z->resize(z->size() - 22); }},
      {"end record only partly there", CorruptCase::kOpen, 0,
       [](std::vector<uint8_t>* z, size_t) { z->resize(z->size() - 5); }},
      {"central offset past the end record", CorruptCase::kOpen, 0,
       [&](std::vector<uint8_t>* z, size_t) { put32(z, z->size() - 6, 0x7FFFFFF0); }},
      {"bad central signature", CorruptCase::kOpen, 0, [&](std::vector<uint8_t>* z, size_t c) { (*z)[c] = 'X'; }},
      {"second disk", CorruptCase::kOpen, 0, [](std::vector<uint8_t>* z, size_t) { (*z)[z->size() - 18] = 1; }},
      {"saturated offset, no Zip64 locator", CorruptCase::kOpen, 0,
       [&](std::vector<uint8_t>* z, size_t) { put32(z, z->size() - 6, 0xFFFFFFFF); }},
      {"bad local signature", CorruptCase::kExtract, ZIP_ERR_READ, [](std::vector<uint8_t>* z, size_t) { (*z)[0] = 'X'; }},
      {"local method differs", CorruptCase::kExtract, ZIP_ERR_READ, [](std::vector<uint8_t>* z, size_t) { (*z)[8] = 0; }},
      {"unsupported method", CorruptCase::kExtract, ZIP_ERR_READ,
       [](std::vector<uint8_t>* z, size_t c) { (*z)[8] = 12; (*z)[c + 10] = 12; }},
      {"local CRC differs", CorruptCase::kExtract, ZIP_ERR_READ, [](std::vector<uint8_t>* z, size_t) { (*z)[14] ^= 1; }},
      {"local name length differs", CorruptCase::kExtract, ZIP_ERR_READ,
       [](std::vector<uint8_t>* z, size_t) { (*z)[26] += 1; }},
      {"local header offset past the file", CorruptCase::kExtract, ZIP_ERR_READ,
       [&](std::vector<uint8_t>* z, size_t c) { put32(z, c + 42, 0x7FFFFFFF); }},
      {"compressed size past the file", CorruptCase::kExtract, ZIP_ERR_READ,
       [&](std::vector<uint8_t>* z, size_t c) { put32(z, c + 20, 0x7FFFFFFF); put32(z, 18, 0x7FFFFFFF); }},
      {"deflate data damaged", CorruptCase::kExtract, ZIP_ERR_READ,
       [](std::vector<uint8_t>* z, size_t) { for (size_t i = 40; i < 60; ++i) (*z)[i] = 0xFF; }},
      {"deflate data cut short", CorruptCase::kExtract, ZIP_ERR_READ,
       [&](std::vector<uint8_t>* z, size_t c) {
         // c - 30 - 5 is the compressed size, as the data lies between the 5-byte name and the
         // central entry. Both headers then promise half of it, and the stream stops before its
         // end.
         uint32_t half = (static_cast<uint32_t>(c) - 30 - 5) / 2;
         put32(z, c + 20, half);
         put32(z, 18, half);
       }},
      {"more data than declared", CorruptCase::kExtract, ZIP_ERR_READ,
       [&](std::vector<uint8_t>* z, size_t c) { put32(z, c + 24, 100); put32(z, 22, 100); }},
      {"less data than declared", CorruptCase::kExtract, ZIP_ERR_READ,
       [&](std::vector<uint8_t>* z, size_t c) { put32(z, c + 24, 40000); put32(z, 22, 40000); }},
  };
  int n = 0;
  for (const CorruptCase& c : cases) {
    std::vector<uint8_t> z = good;
    c.edit(&z, central(good));
    std::wstring path = folder_.Join(L"corrupt" + std::to_wstring(n++) + L".zip");
    ASSERT_TRUE(TestWriteFile(path, z));
    ZipHandle h = ZipOpen(path.c_str());
    if (c.stage == CorruptCase::kOpen) {
      EXPECT_EQ(h, nullptr) << c.label;
      if (h) ZipClose(h);
      continue;
    }
    ASSERT_NE(h, nullptr) << c.label;
    std::wstring target = Out(std::string("c") + std::to_string(n));
    EXPECT_EQ(ZipExtractItem(h, target.c_str(), 0), c.result) << c.label;
    ZipClose(h);
  }
}

TEST_F(ZipReaderTest, CorruptLocalHeaderLeavesAnExistingTargetAlone) {
  std::vector<uint8_t> z = ZipWriterBuild({Entry("keep", "new")}, {});
  // Breaks the local signature, which is checked at extraction and not at opening. The reader has
  // to look at the header before it touches the target, or the old content would be lost.
  z[0] = 'X';
  std::wstring path = folder_.Join(L"k.zip");
  ASSERT_TRUE(TestWriteFile(path, z));
  ASSERT_TRUE(TestWriteFile(Out("keep"), std::string("old")));
  ZipHandle h = ZipOpen(path.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ZipExtractItem(h, Out("keep").c_str(), 0), ZIP_ERR_READ);
  std::string bytes;
  ASSERT_TRUE(TestReadFile(Out("keep"), &bytes));
  EXPECT_EQ(bytes, "old");
  ZipClose(h);
}

// Extracting over an existing file replaces it whole, whatever it was:
// longer, read-only, hidden and system (Windows), a link to another file
// (POSIX: the link is replaced, the file it led to is not touched), or a
// read-only file an earlier extraction of a read-only entry wrote. Nothing
// but the target is left in the folder.
struct ExistingTargetCase {
  const char* label;
  // kLonger would show a tail of old bytes if the file were overwritten in place without being
  // cut. kReadOnlyEntryTwice prepares nothing, as the first extraction makes the read-only file
  // that the second has to replace.
  enum Kind { kLonger, kReadOnly, kHidden, kLink, kReadOnlyEntryTwice } kind;
};

class ZipReaderExistingTargetTest : public ZipReaderTest, public ::testing::WithParamInterface<ExistingTargetCase> {};

TEST_P(ZipReaderExistingTargetTest, ExtractReplacesAnExistingTargetWhole) {
  const ExistingTargetCase& c = GetParam();
  ZipWriterEntry e = Entry("t", ZipWriterSampleData(5000, 9));
  if (c.kind == ExistingTargetCase::kReadOnlyEntryTwice) e.externalAttributes = 0x21;
  const std::wstring target = Out("t");
  TestFolder elsewhere;
  const std::wstring other = elsewhere.Join(L"other");
  switch (c.kind) {
    case ExistingTargetCase::kLonger:
      ASSERT_TRUE(TestWriteFile(target, std::string(20000, 'o')));
      break;
    case ExistingTargetCase::kReadOnly:
    case ExistingTargetCase::kHidden:
      ASSERT_TRUE(TestWriteFile(target, std::string("old")));
      ASSERT_TRUE(TestMarkFile(target, true, c.kind == ExistingTargetCase::kHidden));
      break;
    case ExistingTargetCase::kLink:
#ifdef _WIN32
      GTEST_SKIP() << "links are a POSIX case";
#else
      ASSERT_TRUE(TestWriteFile(other, std::string("other")));
      ASSERT_EQ(symlink(TestNarrow(other).c_str(), TestNarrow(target).c_str()), 0);
#endif
      break;
    case ExistingTargetCase::kReadOnlyEntryTwice:
      break;
  }
  ZipHandle h = ZipOpen(Write({e}).c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ZipExtractItem(h, target.c_str(), 0), ZIP_OK) << c.label;
  if (c.kind == ExistingTargetCase::kReadOnlyEntryTwice) {
    ASSERT_TRUE(TestIsReadOnly(target));
    ASSERT_EQ(ZipExtractItem(h, target.c_str(), 0), ZIP_OK) << c.label << ", again";
    EXPECT_TRUE(TestIsReadOnly(target));
  }
  ZipClose(h);
  std::string bytes;
  ASSERT_TRUE(TestReadFile(target, &bytes)) << c.label;
  EXPECT_TRUE(bytes == e.data) << c.label;
  EXPECT_EQ(TestListFiles(out_.Path()), std::vector<std::string>{"t"}) << c.label;
  if (c.kind == ExistingTargetCase::kLink) {
    // Had the extraction written through the link, the new data would be here.
    ASSERT_TRUE(TestReadFile(other, &bytes));
    EXPECT_EQ(bytes, "other");
  }
  if (c.kind == ExistingTargetCase::kReadOnly || c.kind == ExistingTargetCase::kHidden) {
    EXPECT_FALSE(TestIsReadOnly(target)) << c.label << ": the entry's attributes, not the old file's";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ZipReaderExistingTargetTest,
    ::testing::Values(ExistingTargetCase{"longer file", ExistingTargetCase::kLonger},
                      ExistingTargetCase{"read-only file", ExistingTargetCase::kReadOnly},
                      ExistingTargetCase{"read-only hidden system file", ExistingTargetCase::kHidden},
                      ExistingTargetCase{"link to another file", ExistingTargetCase::kLink},
                      ExistingTargetCase{"read-only entry extracted twice", ExistingTargetCase::kReadOnlyEntryTwice}));

// An entry whose data turns out damaged after part of it was written: an
// existing target keeps its old bytes; with no file there before, the part
// written stays at the target. No temporary file is left either way.
TEST_F(ZipReaderTest, DamagedDataKeepsAnExistingTargetAndLeavesNoTemporaryFile) {
  ZipWriterEntry e = Entry("t", ZipWriterSampleData(300000, 5));
  std::vector<uint8_t> z = ZipWriterBuild({e}, {});
  // Damage the deflate data well behind its start, so that pieces are
  // written before the inflate fails.
  const size_t data = 30 + e.name.size();
  const size_t packed = z[18] | (z[19] << 8) | (z[20] << 16) | (static_cast<size_t>(z[21]) << 24);
  // Makes sure that at least 10000 packed bytes lie before the damage and that its 400 bytes fit
  // behind the middle.
  ASSERT_GT(packed, 20000u);
  for (size_t i = data + packed / 2; i < data + packed / 2 + 400; ++i) z[i] ^= 0x5A;
  const std::wstring path = folder_.Join(L"damaged.zip");
  ASSERT_TRUE(TestWriteFile(path, z));
  ZipHandle h = ZipOpen(path.c_str());
  ASSERT_NE(h, nullptr);

  ASSERT_TRUE(TestWriteFile(Out("t"), std::string("old")));
  // Damaged deflate data may stop the inflate or decode to wrong bytes, so the test accepts any
  // error code.
  EXPECT_NE(ZipExtractItem(h, Out("t").c_str(), 0), ZIP_OK);
  std::string bytes;
  ASSERT_TRUE(TestReadFile(Out("t"), &bytes));
  EXPECT_EQ(bytes, "old");
  EXPECT_EQ(TestListFiles(out_.Path()), std::vector<std::string>{"t"});

  // The same handle again, now with no file at the target: the call fails as before, but what was
  // written so far stays.
  EXPECT_NE(ZipExtractItem(h, Out("new").c_str(), 0), ZIP_OK);
  ASSERT_TRUE(TestReadFile(Out("new"), &bytes));
  // Pieces before the damage came out right (what follows it may not).
  ASSERT_GE(bytes.size(), 16384u);
  EXPECT_TRUE(bytes.compare(0, 16384, e.data, 0, 16384) == 0);
  EXPECT_EQ(TestListFiles(out_.Path()), (std::vector<std::string>{"new", "t"}));
  ZipClose(h);
}

// A folder standing at the target: 0x200, the folder and its contents are
// left alone and no temporary file remains.
TEST_F(ZipReaderTest, FolderAtTheTargetIsNotReplaced) {
  ASSERT_TRUE(ArchiveCreateFolderTree(Out("d")));
  // With a file inside, removing the folder to make room would lose data and show in the listing
  // below.
  ASSERT_TRUE(TestWriteFile(Out("d/inside"), std::string("in")));
  ZipHandle h = ZipOpen(Write({Entry("d", "file data")}).c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ZipExtractItem(h, Out("d").c_str(), 0), ZIP_ERR_OPEN);
  ZipClose(h);
  EXPECT_TRUE(TestFolderExists(Out("d")));
  EXPECT_EQ(TestListFiles(out_.Path()), std::vector<std::string>{"d/inside"});
}

}  // namespace
