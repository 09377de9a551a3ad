#include "language_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// A few locales and their abbreviations, as the system reports them.
std::wstring Abbreviation(uint32_t lcid) {
  static const std::map<uint32_t, std::wstring> names = {
      {1031, L"DEU"}, {2055, L"DES"}, {3079, L"DEA"}, {4103, L"DEL"}, {5127, L"DEC"},
      {1033, L"ENU"}, {2057, L"ENG"}, {3081, L"ENA"}, {1036, L"FRA"}, {3084, L"FRC"},
      {1041, L"JPN"}, {1028, L"CHT"}, {2052, L"CHS"}, {3076, L"ZHH"}, {4100, L"ZHI"}};
  auto it = names.find(lcid);
  return it == names.end() ? std::wstring() : it->second;
}

struct Case {
  uint32_t thread;
  std::set<std::wstring> folders;
  std::wstring folder;
  uint32_t lcid;
  LanguageChoice::Kind kind;
};

TEST(LauncherLanguageChoice, PicksOwnThenSameLanguageThenEnglish) {
  const Case cases[] = {
      {1031, {L"DEU", L"ENU"}, L"DEU", 1031, LanguageChoice::kCurrent},
      // German (Switzerland) with only "DEU": sub-language 1 of German.
      {2055, {L"DEU", L"ENU"}, L"DEU", 1031, LanguageChoice::kSameLanguage},
      // Austrian German with Swiss and Luxembourg folders: the lowest
      // sub-language present wins (Swiss is sub-language 2).
      {3079, {L"DEL", L"DES"}, L"DES", 2055, LanguageChoice::kSameLanguage},
      {1036, {L"DEU", L"ENU"}, L"ENU", 1033, LanguageChoice::kDefault},
      // Canadian French falls back to French.
      {3084, {L"FRA"}, L"FRA", 1036, LanguageChoice::kSameLanguage},
      // Hong Kong Chinese: the first sub-language with a folder is CHT (1).
      {3076, {L"CHT", L"CHS"}, L"CHT", 1028, LanguageChoice::kSameLanguage},
      // No folder at all: "ENU" anyway.
      {1041, {}, L"ENU", 1033, LanguageChoice::kDefault},
      // A sort-order bit in the thread locale is dropped for the fallback.
      {0x10407, {L"DEU"}, L"DEU", 1031, LanguageChoice::kSameLanguage},
  };
  for (const Case& c : cases) {
    LanguageChoice choice = ChooseLanguageFolder(
        c.thread, Abbreviation, [&](const std::wstring& name) { return c.folders.count(name) > 0; });
    EXPECT_EQ(choice.folder, c.folder) << c.thread;
    EXPECT_EQ(choice.lcid, c.lcid) << c.thread;
    EXPECT_EQ(choice.kind, c.kind) << c.thread;
  }
}

TEST(LauncherLanguageChoice, RightToLeftPrimaryLanguages) {
  for (uint32_t lcid : {1025u, 1037u, 1056u, 1065u, 1114u, 1125u, 1123u, 1152u, 1164u, 14337u})
    EXPECT_TRUE(IsRightToLeftLanguage(lcid)) << lcid;
  for (uint32_t lcid : {1031u, 1033u, 1041u, 2052u, 1049u})
    EXPECT_FALSE(IsRightToLeftLanguage(lcid)) << lcid;
}

// Every row of the abbreviation table: the lookup gives the first row's
// locale for its abbreviation, in any letter case; only the four repeated
// abbreviations have rows that are never reached.
TEST(LauncherLanguageChoice, EveryAbbreviationRowLooksUpItsFirstLocale) {
  ASSERT_EQ(kLanguageAbbreviationCount, 208u);
  std::map<std::wstring, uint32_t> first;
  std::set<uint32_t> lcids;
  std::vector<std::pair<std::wstring, uint32_t>> shadowed;
  for (size_t row = 0; row < kLanguageAbbreviationCount; ++row) {
    const LanguageAbbreviation& entry = kLanguageAbbreviationTable[row];
    std::wstring name = entry.abbreviation;
    EXPECT_EQ(name.size(), 3u) << row;
    EXPECT_TRUE(lcids.insert(entry.lcid).second) << "locale twice: " << entry.lcid;
    if (!first.emplace(name, entry.lcid).second) shadowed.emplace_back(name, entry.lcid);
    std::wstring lower;
    for (wchar_t c : name) lower += static_cast<wchar_t>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
    EXPECT_EQ(LookUpLanguageAbbreviation(name.c_str()), first[name]) << row;
    EXPECT_EQ(LookUpLanguageAbbreviation(lower.c_str()), first[name]) << row;
  }
  EXPECT_EQ(shadowed, (std::vector<std::pair<std::wstring, uint32_t>>{
                          {L"CHT", 31748}, {L"BSB", 30746}, {L"SRL", 31770}, {L"UZB", 2115}}));
  const std::pair<const wchar_t*, uint32_t> telling[] = {
      {L"ARA", 1025}, {L"CHT", 1028}, {L"CHS", 2052}, {L"DEU", 1031}, {L"ENU", 1033}, {L"HEB", 1037},
      {L"JPN", 1041}, {L"SRL", 2074}, {L"SRB", 3098}, {L"BSB", 5146}, {L"UZB", 1091}, {L"SIN", 1115},
      {L"WOL", 1160}};
  for (const auto& t : telling) EXPECT_EQ(LookUpLanguageAbbreviation(t.first), t.second) << t.second;
}

TEST(LauncherLanguageChoice, UnknownAbbreviationsGiveNoLocale) {
  for (const wchar_t* name : {L"", L"XYZ", L"EN", L"ENUS", L"EN U", L"ENU "})
    EXPECT_EQ(LookUpLanguageAbbreviation(name), 0u);
  EXPECT_EQ(LookUpLanguageAbbreviation(nullptr), 0u);
}

}  // namespace
