// Target-path checks: which stored names may be joined below a folder.
#include <gtest/gtest.h>

#include "archive_path.h"

namespace {

// Expected answer for one stored name; it holds for both the name check and the join, so the two
// may not disagree.
struct RelativeCase {
  const wchar_t* name;
  bool safe;
};

class ArchivePathRelativeTest : public ::testing::TestWithParam<RelativeCase> {};

// The folder is fixed and harmless, so the outcome of the join depends on the stored name alone.
TEST_P(ArchivePathRelativeTest, Classifies) {
  const RelativeCase& c = GetParam();
  EXPECT_EQ(ArchiveIsSafeRelativePath(c.name), c.safe);
  std::wstring joined;
#ifdef _WIN32
  const std::wstring folder = L"C:\\target";
#else
  const std::wstring folder = L"/target";
#endif
  EXPECT_EQ(ArchiveJoinBelow(folder, c.name, &joined), c.safe);
  if (c.safe) {
    // Compares the folder plus one separator: for C:\target that is 9 + 1 characters. Including
    // the separator rules out a sibling such as C:\targetx. The joined path is looked at only for
    // accepted names.
    EXPECT_EQ(joined.compare(0, folder.size() + 1, folder + ArchiveNativePath(L"/")), 0);
  }
}

// Many refused names stand beside a near miss that must pass: COM1 and COM10, con.d/x and
// cone.d/x, ".." and "..a/b..c". Device names are refused in either case, in any path part, and
// with an extension or a space after them. A ".." part is refused even where the path would stay
// inside, as in "a/..".
INSTANTIATE_TEST_SUITE_P(
    Names, ArchivePathRelativeTest,
    ::testing::Values(RelativeCase{L"a.txt", true}, RelativeCase{L"a/b\\c.txt", true}, RelativeCase{L"dir/", true},
                      RelativeCase{L"a//b", true}, RelativeCase{L"..a/b..c", true}, RelativeCase{L"cone.d/x", true}, RelativeCase{L"con.d/x", false},
                      RelativeCase{L"console", true}, RelativeCase{L"COM10", true}, RelativeCase{L"", false},
                      RelativeCase{L"/abs", false}, RelativeCase{L"\\abs", false}, RelativeCase{L"C:x", false},
                      RelativeCase{L"C:\\x", false}, RelativeCase{L"\\\\server\\share", false},
                      RelativeCase{L"..", false}, RelativeCase{L"../x", false}, RelativeCase{L"a/../../x", false},
                      RelativeCase{L"a/./b", false}, RelativeCase{L"a/..", false}, RelativeCase{L"trail.", false},
                      RelativeCase{L"trail ", false}, RelativeCase{L"dir./x", false}, RelativeCase{L"f:stream", false},
                      RelativeCase{L"f::$DATA", false}, RelativeCase{L"CON", false}, RelativeCase{L"con.txt", false},
                      RelativeCase{L"x/Nul", false}, RelativeCase{L"AUX .txt", false}, RelativeCase{L"prn", false},
                      RelativeCase{L"COM1", false}, RelativeCase{L"lpt9.log", false}, RelativeCase{L"CONIN$", false},
                      RelativeCase{L"a<b", false}, RelativeCase{L"a\"b", false}, RelativeCase{L"tab\tname", false}));

TEST(ArchivePathTest, JoinRefusesOverLongResults) {
  std::wstring joined;
  EXPECT_TRUE(ArchiveJoinBelow(L"/t", std::wstring(200, L'a'), &joined));
  // The name alone already has kArchiveMaxPath characters, so the folder and separator take the
  // result past the limit.
  EXPECT_FALSE(ArchiveJoinBelow(L"/t", std::wstring(kArchiveMaxPath, L'a'), &joined));
}

TEST(ArchivePathTest, AbsoluteTargets) {
  EXPECT_TRUE(ArchiveIsSafeAbsolutePath(L"C:\\KDL\\Setup\\a.txt"));
  EXPECT_TRUE(ArchiveIsSafeAbsolutePath(L"/tmp/kdl/a.txt"));
  EXPECT_TRUE(ArchiveIsSafeAbsolutePath(L"\\\\server\\share\\a.txt"));
  EXPECT_TRUE(ArchiveIsSafeAbsolutePath(L"C:\\KDL\\dir\\"));
  EXPECT_FALSE(ArchiveIsSafeAbsolutePath(L"relative\\a.txt"));
  EXPECT_FALSE(ArchiveIsSafeAbsolutePath(L"C:\\KDL\\..\\Windows\\a.dll"));
  EXPECT_FALSE(ArchiveIsSafeAbsolutePath(L"C:\\KDL\\a.txt:evil"));
  EXPECT_FALSE(ArchiveIsSafeAbsolutePath(L"\\\\?\\C:\\a"));
  EXPECT_FALSE(ArchiveIsSafeAbsolutePath(L"\\\\.\\PhysicalDrive0"));
  EXPECT_FALSE(ArchiveIsSafeAbsolutePath(L"C:\\KDL\\NUL"));
  EXPECT_FALSE(ArchiveIsSafeAbsolutePath(L"C:\\" + std::wstring(kArchiveMaxPath, L'a')));
}

// A ".." in the folder is resolved, not refused: /t/x/../y becomes /t/y, whereas the same part in
// a stored name fails the join.
TEST(ArchivePathTest, FolderIsCanonicalisedBeforeTheCheck) {
  std::wstring joined;
  ASSERT_TRUE(ArchiveJoinBelow(L"/t/x/../y", L"f", &joined));
  // Compares only the last six characters, the length of "/t/y/f", so anything canonicalising puts
  // in front, such as a drive, does not matter.
  EXPECT_EQ(ArchiveNativePath(joined).substr(joined.size() - 6), ArchiveNativePath(L"/t/y/f"));
}

}  // namespace
