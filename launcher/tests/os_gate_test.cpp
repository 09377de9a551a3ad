#include "os_gate.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "launcher_resource_ids.h"

namespace {

bool g_printScreenDown = false;
bool g_capsLockDown = false;
SHORT WINAPI FakeKeyState(int key) {
  bool down = (key == VK_SNAPSHOT && g_printScreenDown) || (key == VK_CAPITAL && g_capsLockDown);
  return static_cast<SHORT>(down ? 0x8000 : 0);
}

TEST(LauncherOsGate, PrintScreenWithCapsLockRefusesAndEitherAloneDoesNot) {
  SetKeyStateProbeForTest(FakeKeyState);
  struct Case {
    bool printScreen, capsLock, supported;
  } cases[] = {{false, false, true}, {true, false, true}, {false, true, true}, {true, true, false}};
  for (const Case& c : cases) {
    g_printScreenDown = c.printScreen;
    g_capsLockDown = c.capsLock;
    EXPECT_EQ(IsOsSupported(), c.supported) << c.printScreen << c.capsLock;
  }
  SetKeyStateProbeForTest(nullptr);
}

// The texts of one language block of the unsupported-Windows dialog, read
// from the extended dialog template in this module's resources: the caption
// first, then every control's text in template order.
std::vector<std::wstring> DialogTexts(LANGID language) {
  std::vector<std::wstring> texts;
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceExW(module, RT_DIALOG, MAKEINTRESOURCEW(IDD_OS_NOT_SUPPORTED), language);
  if (!info) return texts;
  const BYTE* base = static_cast<const BYTE*>(LockResource(LoadResource(module, info)));
  const BYTE* end = base + SizeofResource(module, info);
  const WORD* at = reinterpret_cast<const WORD*>(base);
  if (at[0] != 1 || at[1] != 0xFFFF) return texts;  // not an extended template
  const DWORD style = *reinterpret_cast<const DWORD*>(base + 12);
  const WORD items = *reinterpret_cast<const WORD*>(base + 16);
  at = reinterpret_cast<const WORD*>(base + 26);
  auto skipNameOrOrdinal = [&]() {
    if (*at == 0xFFFF) at += 2;
    else if (*at == 0) ++at;
    else { while (*at) ++at; ++at; }
  };
  auto readText = [&]() {
    std::wstring text;
    if (*at == 0xFFFF) { at += 2; return text; }
    while (*at && reinterpret_cast<const BYTE*>(at) < end) text += static_cast<wchar_t>(*at++);
    ++at;
    return text;
  };
  skipNameOrOrdinal();  // menu
  skipNameOrOrdinal();  // class
  texts.push_back(readText());  // caption
  if (style & (DS_SETFONT | DS_SHELLFONT)) {
    at += 3;  // point size, weight, italic and character set
    readText();  // face name
  }
  for (WORD item = 0; item < items; ++item) {
    // Each item starts on a 32-bit boundary: help id, styles, rectangle, 32-bit id.
    size_t offset = (reinterpret_cast<const BYTE*>(at) - base + 3) & ~size_t(3);
    at = reinterpret_cast<const WORD*>(base + offset + 4 + 4 + 4 + 8 + 4);
    skipNameOrOrdinal();  // class
    texts.push_back(readText());
    WORD extra = *at++;
    at = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(at) + extra);
    if (reinterpret_cast<const BYTE*>(at) > end) break;
  }
  return texts;
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list) {
  reinterpret_cast<std::set<unsigned>*>(list)->insert(language);
  return TRUE;
}

// Every language block carries its own texts: none of the non-English
// blocks repeats an English caption, line, link or button text.
TEST(LauncherOsGate, EveryLanguageBlockOfTheDialogHasItsOwnTexts) {
  std::set<unsigned> languages;
  EnumResourceLanguagesW(GetModuleHandleW(nullptr), RT_DIALOG, MAKEINTRESOURCEW(IDD_OS_NOT_SUPPORTED),
                         CollectLanguage, reinterpret_cast<LONG_PTR>(&languages));
  EXPECT_EQ(languages, (std::set<unsigned>{1028, 1029, 1030, 1031, 1032, 1033, 1034, 1035, 1036, 1037, 1038, 1040,
                                           1041, 1042, 1043, 1044, 1045, 1049, 1053, 1054, 1055, 2052, 2057, 2058,
                                           2070, 3076, 3084, 12289}));
  const std::vector<std::wstring> english = DialogTexts(1033);
  ASSERT_EQ(english.size(), 5u);
  EXPECT_EQ(english[0], L"Zorv PC Software");
  EXPECT_EQ(english[1], L"Welcome!");
  EXPECT_EQ(english[3], L"<link=1>Online Help & Support</link>");
  EXPECT_EQ(english[4], L"&Close window");
  EXPECT_EQ(DialogTexts(2057), english);
  for (unsigned language : languages) {
    if ((language & 0x3FF) == LANG_ENGLISH) continue;
    std::vector<std::wstring> texts = DialogTexts(static_cast<LANGID>(language));
    ASSERT_EQ(texts.size(), english.size()) << language;
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_FALSE(texts[i].empty()) << language << " text " << i;
      EXPECT_NE(texts[i], english[i]) << language << " text " << i;
    }
    // The support link stays one link with the value 1.
    EXPECT_EQ(texts[3].compare(0, 8, L"<link=1>"), 0) << language;
    EXPECT_EQ(texts[3].substr(texts[3].size() - 7), L"</link>") << language;
  }
}

}  // namespace
