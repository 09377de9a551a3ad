/*
 * Ranks setup versions, matches package file names against a pattern and takes command lines
 * apart. ChooseSetupSource and PickNewestVersion both rest on the sign of CompareVersions, which
 * is positive when the second version is newer. SplitPackagePattern prepares the parts
 * MatchPackageName needs to cut a version out of a file name. The functions keep no state between
 * calls, and letter case is folded for ASCII only.
 */
#include "install_rules.h"

#include <cstdint>

namespace {

wchar_t FoldCase(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Reads the leading decimal digits as an unsigned 32-bit number; a longer
// number saturates instead of wrapping.
uint32_t ReadNumber(const wchar_t*& text) {
  // Without a leading digit the result is 0 and the caller's pointer stays put.
  uint64_t value = 0;
  while (IsDigit(*text)) {
    value = value * 10 + static_cast<uint64_t>(*text - L'0');
    // Clamping at each digit keeps the next multiplication well inside 64 bits.
    if (value > UINT32_MAX) value = UINT32_MAX;
    ++text;
  }
  return static_cast<uint32_t>(value);
}

bool EqualNoCase(const wchar_t* a, const wchar_t* b, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

bool IsEmpty(const wchar_t* text) { return text == nullptr || *text == L'\0'; }

}  // namespace

// Returns 1 when second is newer, -1 when first is, 0 when equal; a null version is older than a
// non-null one. Numbers compare by value: for "1.9" and "1.10" the 1s and dots match, then 9
// against 10 gives 1.
int CompareVersions(const wchar_t* first, const wchar_t* second) {
  if (second == nullptr) return first != nullptr ? -1 : 0;
  if (first == nullptr) return 1;
  for (;;) {
    uint32_t a = ReadNumber(first);
    uint32_t b = ReadNumber(second);
    if (a != b) return b > a ? 1 : -1;
    // Text after a number is compared character by character up to the next dot, so digits behind
    // a letter don't count as a number: "b2" ranks above "b10". A longer version wins, as "1.0.0"
    // does over "1.0".
    for (;;) {
      wchar_t c1 = FoldCase(*first);
      wchar_t c2 = FoldCase(*second);
      if (c1 != c2) return static_cast<uint32_t>(c2) > static_cast<uint32_t>(c1) ? 1 : -1;
      if (c2 == L'\0') return 0;
      ++first;
      ++second;
      if (c2 == L'.') break;
    }
  }
}

SetupSource ChooseSetupSource(const wchar_t* phoneVersion, const wchar_t* webVersion) {
  bool phone = !IsEmpty(phoneVersion);
  bool web = !IsEmpty(webVersion);
  // On a tie the phone wins.
  if (phone && web) return CompareVersions(phoneVersion, webVersion) > 0 ? SetupSource::kWeb : SetupSource::kPhone;
  if (phone) return SetupSource::kPhone;
  if (web) return SetupSource::kWeb;
  return SetupSource::kNone;
}

size_t PickNewestVersion(const std::vector<const wchar_t*>& versions) {
  if (versions.empty()) return 0;
  size_t best = 0;
  // Because of >= the last of several equal versions is picked. An empty list also gives 0, so
  // callers must check for that before indexing.
  for (size_t i = 1; i < versions.size(); ++i)
    if (CompareVersions(versions[best], versions[i]) >= 0) best = i;
  return best;
}

std::wstring FileExtension(const std::wstring& name) {
  size_t dot = name.find_last_of(L'.');
  size_t separator = name.find_last_of(L"\\/");
  // A dot in a folder name is no extension; otherwise the result includes the dot.
  if (dot == std::wstring::npos || (separator != std::wstring::npos && dot < separator)) return {};
  return name.substr(dot);
}

// "Setup_%Version%.exe" gives prefix "Setup_" and extension ".exe". Text between the placeholder
// and the extension is dropped; without a placeholder the whole stem is the prefix.
PackagePattern SplitPackagePattern(const std::wstring& pattern) {
  PackagePattern parts;
  parts.extension = FileExtension(pattern);
  std::wstring stem = pattern.substr(0, pattern.size() - parts.extension.size());
  static const wchar_t kVersion[] = L"%Version%";
  const size_t versionLength = sizeof kVersion / sizeof kVersion[0] - 1;
  size_t cut = std::wstring::npos;
  for (size_t i = 0; i + versionLength <= stem.size(); ++i) {
    if (EqualNoCase(stem.c_str() + i, kVersion, versionLength)) {
      cut = i;
      break;
    }
  }
  parts.prefix = cut == std::wstring::npos ? stem : stem.substr(0, cut);
  return parts;
}

bool MatchPackageName(const PackagePattern& pattern, const std::wstring& name, std::wstring* version) {
  std::wstring extension = FileExtension(name);
  // Lengths must agree first, since EqualNoCase reads that many characters from both strings.
  if (extension.size() != pattern.extension.size() ||
      !EqualNoCase(extension.c_str(), pattern.extension.c_str(), extension.size()))
    return false;
  size_t stemLength = name.size() - extension.size();
  if (stemLength < pattern.prefix.size() || !EqualNoCase(name.c_str(), pattern.prefix.c_str(), pattern.prefix.size()))
    return false;
  // With prefix "Setup_", "setup_2.1.exe" yields "2.1"; the version may be empty, and is left
  // untouched on a mismatch.
  if (version) *version = name.substr(pattern.prefix.size(), stemLength - pattern.prefix.size());
  return true;
}

std::wstring ReplaceAll(const std::wstring& text, const std::wstring& placeholder, const std::wstring& value) {
  // An empty placeholder would be found at the same position forever.
  if (placeholder.empty()) return text;
  std::wstring out;
  size_t at = 0;
  for (;;) {
    // The search runs over the input, not the output, so placeholders inside an inserted value are
    // not expanded.
    size_t found = text.find(placeholder, at);
    if (found == std::wstring::npos) break;
    out.append(text, at, found - at);
    out.append(value);
    at = found + placeholder.size();
  }
  out.append(text, at, std::wstring::npos);
  return out;
}

namespace {

std::wstring TrimSpaces(const std::wstring& text) {
  size_t start = text.find_first_not_of(L" \t");
  if (start == std::wstring::npos) return {};
  size_t end = text.find_last_not_of(L" \t");
  return text.substr(start, end - start + 1);
}

}  // namespace

CommandLine SplitCommandLine(const std::wstring& line) {
  CommandLine parts;
  std::wstring text = TrimSpaces(line);
  if (!text.empty() && text[0] == L'"') {
    size_t close = text.find(L'"', 1);
    // Without a closing quote the whole rest is the program.
    if (close == std::wstring::npos) {
      parts.program = text.substr(1);
      return parts;
    }
    parts.program = text.substr(1, close - 1);
    parts.arguments = TrimSpaces(text.substr(close + 1));
    return parts;
  }
  size_t space = text.find_first_of(L" \t");
  if (space == std::wstring::npos) {
    parts.program = text;
    return parts;
  }
  parts.program = text.substr(0, space);
  parts.arguments = TrimSpaces(text.substr(space + 1));
  return parts;
}

bool FindDriverFolder(const std::wstring& arguments, std::wstring* folder) {
  size_t at = arguments.find(L"/path ");
  if (at == std::wstring::npos) return false;
  // 6 is the length of "/path "; an unquoted folder runs to the end of the arguments, spaces
  // included.
  std::wstring rest = TrimSpaces(arguments.substr(at + 6));
  if (!rest.empty() && rest[0] == L'"') {
    size_t close = rest.find(L'"', 1);
    *folder = close == std::wstring::npos ? rest.substr(1) : rest.substr(1, close - 1);
  } else {
    *folder = rest;
  }
  return true;
}

DriverSections ChooseDriverSections(bool process64Bit, bool underWow64) {
  // A 32-bit process under WOW64 runs on 64-bit Windows, so it gets the x64 sections too.
  if (process64Bit || underWow64) return {L"CurrentPhonex64", L"AllPhonex64"};
  return {L"CurrentPhonex86", L"AllPhonex86"};
}

// The leading space lets the text be appended straight to other arguments.
std::wstring GeoArgument(long geoId) { return L" /G:" + std::to_wstring(geoId); }
