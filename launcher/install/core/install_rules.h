// Platform-free rules of the install road: version order, the choice between
// the phone's and the web's setup, setup package names, driver command lines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// 1 when `second` is newer than `first`, 0 when equal, -1 when older.
// Versions are dot-separated fields, each a decimal number (as unsigned
// 32 bits, saturating) followed by text compared without letter case.
// A missing version is older than any present one.
int CompareVersions(const wchar_t* first, const wchar_t* second);

enum class SetupSource { kNone, kPhone, kWeb };

// Which setup to fetch: the phone's unless only the web has one or the web's
// is newer. Null or empty means "no offer".
SetupSource ChooseSetupSource(const wchar_t* phoneVersion, const wchar_t* webVersion);

// Index of the newest version in `versions` (null entries allowed); on equal
// versions the later entry wins. `versions.size()` for an empty list.
size_t PickNewestVersion(const std::vector<const wchar_t*>& versions);

// The parts of a setup package name pattern such as "Suite_%Version%.zip":
// the prefix before "%Version%" (found without letter case; the whole stem
// when absent) and the extension with its dot (empty when none).
struct PackagePattern {
  std::wstring prefix;
  std::wstring extension;
};
PackagePattern SplitPackagePattern(const std::wstring& pattern);

// The extension of a file name with its dot, empty when none.
std::wstring FileExtension(const std::wstring& name);

// True when `name` starts with the pattern's prefix and has its extension
// (both without letter case); `version` then gets the text in between.
bool MatchPackageName(const PackagePattern& pattern, const std::wstring& name, std::wstring* version);

// Replaces every occurrence of `placeholder` (exact text) by `value`.
std::wstring ReplaceAll(const std::wstring& text, const std::wstring& placeholder, const std::wstring& value);

// An installer command line: the program (quotes removed) and the rest.
struct CommandLine {
  std::wstring program;
  std::wstring arguments;
};
CommandLine SplitCommandLine(const std::wstring& line);

// The folder after "/path " in the arguments (quotes removed; a quoted
// folder ends at its closing quote, an unquoted one takes the rest of the
// line); false when the arguments hold no "/path ".
bool FindDriverFolder(const std::wstring& arguments, std::wstring* folder);

// The "autorun.inf" sections that list the phone driver installers, the
// current phone's first. A 64-bit process, or a 32-bit one under WOW64,
// takes the x64 sections.
struct DriverSections {
  const wchar_t* currentPhone;
  const wchar_t* allPhones;
};
DriverSections ChooseDriverSections(bool process64Bit, bool underWow64);

// " /G:<id>" for the first application's country, -1 when none is chosen.
std::wstring GeoArgument(long geoId);
