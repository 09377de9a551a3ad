#include "language_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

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

}  // namespace
