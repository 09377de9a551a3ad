// The install road's platform-free rules, natively and under Wine.
#include "install_rules.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// `expected` is seen from the second version: 1 when it is newer, -1 when the first is newer, 0
// when they are equal.
struct VersionCase {
  const wchar_t* first;
  const wchar_t* second;
  int expected;
};

TEST(InstallRulesTest, CompareVersionsTable) {
  // For "2.10" against "2.9" the first fields are equal and 10 is greater than 9, so the first is
  // newer and the result is -1; compared as text it would be the other way round. A null version
  // is older than "1.0", and two nulls are equal.
  const VersionCase cases[] = {
      {L"1.0", L"1.0", 0},
      {L"1.0", L"1.1", 1},
      {L"1.1", L"1.0", -1},
      {L"2.10", L"2.9", -1},   // fields compare as numbers
      {L"2.9", L"2.10", 1},
      {L"1.0a", L"1.0A", 0},   // letters without case
      {L"1.0a", L"1.0b", 1},
      {L"1.0b", L"1.0a", -1},
      {L"1.0", L"1.0.1", 1},   // the longer one is newer
      {L"1.0.1", L"1.0", -1},
      {L"", L"", 0},
      {L"", L"1", 1},
      {L"v1", L"v2", 1},       // no leading number: text decides
      // Differences far apart in value give 1 or -1, never a wrapped sum.
      {L"0", L"4294967295", 1},
      {L"4294967295", L"0", -1},
      {L"99999999999999999999", L"4294967295", 0},  // saturates at 32 bits
      {L"1.0", nullptr, -1},
      {nullptr, L"1.0", 1},
      {nullptr, nullptr, 0},
  };
  for (const VersionCase& c : cases) {
    EXPECT_EQ(CompareVersions(c.first, c.second), c.expected)
        << (c.first ? c.first : L"(null)") << " vs " << (c.second ? c.second : L"(null)");
  }
}

TEST(InstallRulesTest, CompareVersionsOnlyReturnsMinusOneZeroOrOne) {
  // Character codes far apart, as a subtraction would have given.
  EXPECT_EQ(CompareVersions(L"1.\xFFFF", L"1.!"), -1);
  EXPECT_EQ(CompareVersions(L"1.!", L"1.\xFFFF"), 1);
}

struct ChoiceCase {
  const wchar_t* phone;
  const wchar_t* web;
  SetupSource expected;
};

TEST(InstallRulesTest, ChooseSetupSourceTable) {
  // The web wins only when it is strictly newer or the phone has no version. An empty version
  // counts as none, just like null.
  const ChoiceCase cases[] = {
      {L"1.0", nullptr, SetupSource::kPhone},
      {L"1.0", L"1.1", SetupSource::kWeb},
      {L"1.1", L"1.0", SetupSource::kPhone},
      {L"1.0", L"1.0", SetupSource::kPhone},  // equal: the phone's
      {L"2.10", L"2.9", SetupSource::kPhone},
      {nullptr, L"1.0", SetupSource::kWeb},
      {L"", L"1.0", SetupSource::kWeb},
      {nullptr, nullptr, SetupSource::kNone},
      {L"", L"", SetupSource::kNone},
  };
  for (const ChoiceCase& c : cases)
    EXPECT_EQ(ChooseSetupSource(c.phone, c.web), c.expected)
        << (c.phone ? c.phone : L"(null)") << " / " << (c.web ? c.web : L"(null)");
}

TEST(InstallRulesTest, PickNewestKeepsTheLaterOfEqualVersions) {
  // An empty list gives index 0, the same as a list of one, so a caller has to rule out an empty
  // list before using the index.
  EXPECT_EQ(PickNewestVersion({}), 0u);
  EXPECT_EQ(PickNewestVersion({L"1.0"}), 0u);
  EXPECT_EQ(PickNewestVersion({L"1.0", L"1.2", L"1.1"}), 1u);
  // Both "1.2" entries are newest; index 2 is taken over index 0. A null entry loses to a real
  // version on either side of it.
  EXPECT_EQ(PickNewestVersion({L"1.2", L"1.0", L"1.2"}), 2u);
  EXPECT_EQ(PickNewestVersion({L"1.0", nullptr}), 0u);
  EXPECT_EQ(PickNewestVersion({nullptr, L"1.0"}), 1u);
}

TEST(InstallRulesTest, PackagePatternAndNames) {
  // The placeholder is found without regard to case: it is "%version%" here and "%VERSION%"
  // further down. What stands before it is the prefix, what follows is the extension.
  PackagePattern pattern = SplitPackagePattern(L"KrundellSuite_%version%.zip");
  EXPECT_EQ(pattern.prefix, L"KrundellSuite_");
  EXPECT_EQ(pattern.extension, L".zip");

  struct NameCase {
    const wchar_t* name;
    bool matches;
    const wchar_t* version;
  } names[] = {
      {L"KrundellSuite_2.10.zip", true, L"2.10"},
      {L"krundellsuite_1.0.ZIP", true, L"1.0"},
      {L"KrundellSuite_.zip", true, L""},
      {L"KrundellSuite_2.10.cab", false, nullptr},  // right prefix, other extension
      {L"Other_2.10.zip", false, nullptr},
      {L"Krund.zip", false, nullptr},
      {L"KrundellSuite_2.10", false, nullptr},
  };
  for (const NameCase& c : names) {
    // The version is compared only for names that match; after a failed match its content is left
    // open.
    std::wstring version = L"untouched";
    EXPECT_EQ(MatchPackageName(pattern, c.name, &version), c.matches) << c.name;
    if (c.matches) {
      EXPECT_EQ(version, c.version) << c.name;
    }
  }

  // Without a placeholder the name splits at its extension, so "Setup" becomes the prefix.
  PackagePattern noVersion = SplitPackagePattern(L"Setup.zip");
  EXPECT_EQ(noVersion.prefix, L"Setup");
  EXPECT_EQ(noVersion.extension, L".zip");
  PackagePattern noExtension = SplitPackagePattern(L"Pkg%VERSION%");
  EXPECT_EQ(noExtension.prefix, L"Pkg");
  EXPECT_EQ(noExtension.extension, L"");
  // The dot belongs to the folder "a.b", not to the file name, so there is no extension.
  EXPECT_EQ(FileExtension(L"C:\\a.b\\file"), L"");
}

TEST(InstallRulesTest, PlaceholdersAndCommandLines) {
  // Both occurrences are replaced, not just the first.
  EXPECT_EQ(ReplaceAll(L"%MorbiquenPath%\\a.exe /path %MorbiquenPath%\\Drivers", L"%MorbiquenPath%", L"C:\\L"),
            L"C:\\L\\a.exe /path C:\\L\\Drivers");
  EXPECT_EQ(ReplaceAll(L"/lang=%Locale%", L"%Locale%", L"ENU"), L"/lang=ENU");
  EXPECT_EQ(ReplaceAll(L"none", L"%Locale%", L"ENU"), L"none");

  // Quotes are taken off the program and leading spaces skipped. When the closing quote is
  // missing, the rest of the line is the program.
  struct SplitCase {
    const wchar_t* line;
    const wchar_t* program;
    const wchar_t* arguments;
  } splits[] = {
      {L"C:\\d\\inst.exe /S /path C:\\d", L"C:\\d\\inst.exe", L"/S /path C:\\d"},
      {L"\"C:\\my dir\\inst.exe\" /S", L"C:\\my dir\\inst.exe", L"/S"},
      {L"  inst.exe", L"inst.exe", L""},
      {L"\"unterminated", L"unterminated", L""},
  };
  for (const SplitCase& c : splits) {
    CommandLine parts = SplitCommandLine(c.line);
    EXPECT_EQ(parts.program, c.program) << c.line;
    EXPECT_EQ(parts.arguments, c.arguments) << c.line;
  }

  std::wstring folder;
  EXPECT_FALSE(FindDriverFolder(L"/S /Q", &folder));
  ASSERT_TRUE(FindDriverFolder(L"/S /path C:\\Drivers\\Phone", &folder));
  EXPECT_EQ(folder, L"C:\\Drivers\\Phone");
  // The quotes keep the space inside the folder name, and the "/S" after them is not part of it.
  ASSERT_TRUE(FindDriverFolder(L"/path \"C:\\My Drivers\" /S", &folder));
  EXPECT_EQ(folder, L"C:\\My Drivers");
}

TEST(InstallRulesTest, DriverSectionsFollowTheProcessWidth) {
  // The first argument says whether the launcher itself is a 64-bit process, the second whether it
  // runs under WOW64. Either one selects the x64 sections.
  DriverSections native32 = ChooseDriverSections(false, false);
  EXPECT_STREQ(native32.currentPhone, L"CurrentPhonex86");
  EXPECT_STREQ(native32.allPhones, L"AllPhonex86");
  // A 64-bit launcher never runs under WOW64 but still needs the x64 drivers.
  DriverSections native64 = ChooseDriverSections(true, false);
  EXPECT_STREQ(native64.currentPhone, L"CurrentPhonex64");
  EXPECT_STREQ(native64.allPhones, L"AllPhonex64");
  DriverSections wow = ChooseDriverSections(false, true);
  EXPECT_STREQ(wow.currentPhone, L"CurrentPhonex64");
}

TEST(InstallRulesTest, GeoArgument) {
  // The leading space belongs to the result, so it can be appended straight to a command line.
  EXPECT_EQ(GeoArgument(94), L" /G:94");
  EXPECT_EQ(GeoArgument(-1), L" /G:-1");
}

}  // namespace
