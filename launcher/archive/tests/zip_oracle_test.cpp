// Archives written by Python's zipfile and Info-ZIP zip read back byte-exact.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/test_folder.h"
#include "zip_reader.h"

namespace {

struct Expected {
  std::string archive;
  std::string name;
  std::string source;  // "-" for a folder
};

std::wstring OracleDir() { return TestWide(LAUNCHER_ORACLE_DIR); }

// Handles UTF-8 sequences of one to three bytes and relies on well-formed input, since the lead
// byte alone decides how many bytes are taken. C3 BC becomes (0x03 << 6) | 0x3C = 0xFC.
std::wstring Decode(const std::string& utf8) {
  std::wstring out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out += static_cast<wchar_t>(b);
      i += 1;
    } else if ((b & 0xE0) == 0xC0) {
      out += static_cast<wchar_t>(((b & 0x1F) << 6) | (utf8[i + 1] & 0x3F));
      i += 2;
    } else {
      out += static_cast<wchar_t>(((b & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F));
      i += 3;
    }
  }
  return out;
}

// The manifest is the reference in both directions: looking up each listed item by name catches
// one too many, and the count at the end catches entries the reader failed to list.
TEST(ZipOracleTest, ArchivesOfOtherWritersReadBackByteExact) {
  std::string manifestText;
  ASSERT_TRUE(TestReadFile(OracleDir() + L"/manifest.txt", &manifestText));
  std::map<std::string, std::map<std::wstring, std::string>> byArchive;
  std::istringstream lines(manifestText);
  std::string line;
  while (std::getline(lines, line)) {
    // Three tab-separated fields: the archive, the entry name, and the file under src with the
    // expected bytes, or - for a folder.
    size_t a = line.find('\t');
    size_t b = line.find('\t', a + 1);
    byArchive[line.substr(0, a)][Decode(line.substr(a + 1, b - a - 1))] = line.substr(b + 1);
  }
  // Keeps a truncated manifest from passing with few or no archives checked.
  ASSERT_GE(byArchive.size(), 3u);
  for (const auto& archive : byArchive) {
    SCOPED_TRACE(archive.first);
    ZipHandle h = ZipOpen((OracleDir() + L"/" + TestWide(archive.first)).c_str());
    ASSERT_NE(h, nullptr);
    TestFolder out;
    size_t seen = 0;
    ZipItem item;
    for (uint64_t i = 0; ZipGetItem(h, &item, i) == ZIP_OK; ++i) {
      auto found = archive.second.find(item.name);
      ASSERT_NE(found, archive.second.end()) << TestNarrow(item.name);
      ++seen;
      std::wstring target = out.Join(item.name);
      ASSERT_EQ(ZipExtractItem(h, target.c_str(), i), ZIP_OK) << TestNarrow(item.name);
      // A folder entry has no source file, so the byte comparison below is left out.
      if (found->second == "-") {
        EXPECT_TRUE(ZipItemIsDirectory(item));
        EXPECT_TRUE(TestFolderExists(target));
        continue;
      }
      std::string expected, actual;
      ASSERT_TRUE(TestReadFile(OracleDir() + L"/src/" + Decode(found->second), &expected));
      ASSERT_TRUE(TestReadFile(target, &actual));
      EXPECT_EQ(item.uncompressedSize, expected.size());
      EXPECT_TRUE(actual == expected) << TestNarrow(item.name);
    }
    EXPECT_EQ(seen, archive.second.size());
    ZipClose(h);
  }
}

}  // namespace
