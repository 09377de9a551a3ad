// Choice of the language folder below "Languages" (portable logic).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct LanguageChoice {
  std::wstring folder;  // folder name, such as "ENU"
  uint32_t lcid;        // the locale the folder stands for
  enum Kind { kCurrent, kSameLanguage, kDefault } kind;
};

// `abbreviationOf(lcid)` gives the Windows three-letter abbreviation of a
// locale (empty when unknown); `folderExists(name)` tells whether
// "Languages\<name>" exists. Order: the thread locale's own folder, then the
// first sub-language 1..62 of the same primary language whose folder exists,
// else "ENU" (1033).
LanguageChoice ChooseLanguageFolder(uint32_t threadLcid,
                                    const std::function<std::wstring(uint32_t)>& abbreviationOf,
                                    const std::function<bool(const std::wstring&)>& folderExists);

// Primary languages written right to left (the low 10 bits of an LCID).
bool IsRightToLeftLanguage(uint32_t lcid);

// One row of the abbreviation table: a Windows three-letter language
// abbreviation and its locale.
struct LanguageAbbreviation {
  const wchar_t* abbreviation;
  uint32_t lcid;
};
extern const LanguageAbbreviation kLanguageAbbreviationTable[];
extern const size_t kLanguageAbbreviationCount;
// The locale of the first row whose abbreviation matches (case-insensitive),
// 0 when none does.
uint32_t LookUpLanguageAbbreviation(const wchar_t* abbreviation);
