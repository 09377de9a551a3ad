#include "language_choice.h"

LanguageChoice ChooseLanguageFolder(uint32_t threadLcid,
                                    const std::function<std::wstring(uint32_t)>& abbreviationOf,
                                    const std::function<bool(const std::wstring&)>& folderExists) {
  std::wstring own = abbreviationOf(threadLcid);
  if (!own.empty() && folderExists(own)) return {own, threadLcid, LanguageChoice::kCurrent};
  const uint32_t primary = threadLcid & 0x3FF;
  for (uint32_t sub = 1; sub <= 62; ++sub) {
    // Sub-language in bits 15..10; the sort bits are dropped.
    const uint32_t lcid = (sub << 10) | primary;
    std::wstring name = abbreviationOf(lcid);
    if (!name.empty() && folderExists(name)) return {name, lcid, LanguageChoice::kSameLanguage};
  }
  return {L"ENU", 1033, LanguageChoice::kDefault};
}

bool IsRightToLeftLanguage(uint32_t lcid) {
  switch (lcid & 0x3FF) {
    case 1: case 13: case 32: case 41: case 90: case 99: case 101: case 128: case 140:
      return true;
    default:
      return false;
  }
}
