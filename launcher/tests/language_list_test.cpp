// The language list and the themed combo box in process under Wine.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <map>
#include <set>
#include <string>

#include "language_choice.h"
#include "launcher_state.h"
#include "localisation.h"
#include "theme_combo_box.h"
#include "win_process.h"

using namespace testsupport;

namespace {

// Gives each test a temporary launcher folder with a few language folders and a combo box that is
// never shown. The launcher code finds the folder through the global g_launcherFolder, so that is
// redirected for the test and put back afterwards.
class LanguageListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved = g_launcherFolder;
    lstrcpynW(g_launcherFolder, m_folder.Path().c_str(), MAX_PATH);
    CreateDirectoryW(m_folder.Child(L"Languages").c_str(), nullptr);
    // ENU and DEU have locales in the abbreviation table; XYZ has none and must stay out of the
    // list.
    for (const wchar_t* name : {L"ENU", L"DEU", L"XYZ"})
      CreateDirectoryW(m_folder.Child(std::wstring(L"Languages\\") + name).c_str(), nullptr);
    // FRA is a known abbreviation, so only the check that the entry is a folder keeps French out
    // of the list.
    WriteFileBytes(m_folder.Child(L"Languages\\FRA"), "a file, not a folder");
    // An owner-drawn combo box keeps its items' text only with CBS_HASSTRINGS; ItemTextFor reads
    // that text back.
    m_combo = CreateWindowExW(0, L"COMBOBOX", L"", CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_POPUP,
                              0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_combo, nullptr);
  }
  void TearDown() override {
    DestroyWindow(m_combo);
    lstrcpynW(g_launcherFolder, m_saved.c_str(), MAX_PATH);
    // The tests change the locale of the thread they all run on; it is set to US English here,
    // whatever it was before.
    SetThreadLocale(1033);
  }
  // Collects the locale stored as each item's data. A set ignores order and would not show an item
  // listed twice.
  std::set<unsigned long> Lcids() {
    std::set<unsigned long> lcids;
    LRESULT count = SendMessageW(m_combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) lcids.insert(static_cast<unsigned long>(SendMessageW(m_combo, CB_GETITEMDATA, i, 0)));
    return lcids;
  }
  unsigned long Selected() {
    LRESULT index = SendMessageW(m_combo, CB_GETCURSEL, 0, 0);
    // Without a selection the index is CB_ERR (-1), reported as 0, a value that no expected locale
    // has.
    return index < 0 ? 0 : static_cast<unsigned long>(SendMessageW(m_combo, CB_GETITEMDATA, index, 0));
  }
  TempFolder m_folder{L"languages"};
  std::wstring m_saved;
  HWND m_combo = nullptr;
};

TEST_F(LanguageListTest, ListsKnownLanguageFoldersOnlyAndSelectsTheThreadLocale) {
  SetThreadLocale(1031);
  // The selection follows the thread locale, so the locale has to be set before the list is
  // filled.
  FillLanguageList(m_combo);
  EXPECT_EQ(Lcids(), (std::set<unsigned long>{1031, 1033}));
  EXPECT_EQ(Selected(), 1031u);
}

TEST_F(LanguageListTest, SwissGermanSelectsTheGermanFolder) {
  // 2055 is 0x0807 and 1031 is 0x0407: the same primary language 0x07 with another sub-language.
  // There is no DES folder, so DEU is the match, and the file path and the selection must both
  // follow it.
  SetThreadLocale(2055);
  wchar_t folder[6] = {};
  EXPECT_EQ(GetLanguageFolder(folder, 6), 1031u);
  EXPECT_STREQ(folder, L"DEU");
  FillLanguageList(m_combo);
  EXPECT_EQ(Selected(), 1031u);
  EXPECT_EQ(GetLocalizedFilePath(L"License.rtf"), m_folder.Path() + L"\\Languages\\DEU\\License.rtf");
}

TEST_F(LanguageListTest, AbbreviationsMapToTheirLocales) {
  EXPECT_EQ(LanguageToLcid(L"ENU"), 1033u);
  EXPECT_EQ(LanguageToLcid(L"deu"), 1031u);
  EXPECT_EQ(LanguageToLcid(L"JPN"), 1041u);
  EXPECT_EQ(LanguageToLcid(L"SRL"), 2074u);
  EXPECT_EQ(LanguageToLcid(L"SRB"), 3098u);
  EXPECT_EQ(LanguageToLcid(L"XYZ"), 0u);
  EXPECT_EQ(LanguageToLcid(L""), 0u);
}

// Every row of the table against the system's own locale data: where the
// system knows a row's locale, it gives that locale the row's abbreviation,
// except for the few locales whose abbreviation newer locale data renamed
// (the launcher keeps the names its language folders were made with).
TEST_F(LanguageListTest, EveryTableRowAgreesWithTheSystemsAbbreviation) {
  // Maps a locale to the abbreviation the system may give instead of the table's. A difference
  // passes only with exactly this value, but a listed locale need not differ, so older locale data
  // passes too.
  const std::map<unsigned long, std::string> renamed = {
      {31748, "ZHH"}, {31770, "SRM"}, {2115, "UZC"}, {1097, "TAI"}, {2143, "TZA"},
      {1131, "QUZ"}, {2155, "QUZ"}, {3179, "QUZ"}, {1158, "QUC"}};
  int known = 0;
  std::map<unsigned long, std::string> differing;
  for (size_t row = 0; row < kLanguageAbbreviationCount; ++row) {
    const LanguageAbbreviation& entry = kLanguageAbbreviationTable[row];
    EXPECT_EQ(LanguageToLcid(entry.abbreviation), LookUpLanguageAbbreviation(entry.abbreviation)) << row;
    wchar_t system[16] = {};
    // Locales the system does not know are skipped; the check on the number known keeps the test
    // from passing with hardly any row compared.
    if (!GetLocaleInfoW(entry.lcid, LOCALE_SABBREVLANGNAME, system, 16) || !system[0]) continue;
    ++known;
    if (lstrcmpiW(system, entry.abbreviation) != 0) differing[entry.lcid] = Narrow(system);
  }
  EXPECT_GT(known, 190);
  for (const auto& d : differing) {
    auto it = renamed.find(d.first);
    EXPECT_TRUE(it != renamed.end() && it->second == d.second)
        << "locale " << d.first << ": the system says " << d.second;
  }
}

TEST_F(LanguageListTest, SerbianFoldersAreListed) {
  // These folders are added to those from SetUp, so the list must be filled after them. Each must
  // appear under its own locale, 2074 for SRL and 3098 for SRB.
  for (const wchar_t* name : {L"SRL", L"SRB"})
    CreateDirectoryW(m_folder.Child(std::wstring(L"Languages\\") + name).c_str(), nullptr);
  FillLanguageList(m_combo);
  EXPECT_EQ(Lcids(), (std::set<unsigned long>{1031, 1033, 2074, 3098}));
}

TEST_F(LanguageListTest, ThemedComboDrawsItemsAndTheEmptyEditPart) {
  CThemeComboBox combo;
  ASSERT_TRUE(combo.SubclassWindow(m_combo));
  // This is the only item, so index 0 is valid and 7 in the loop below lies past the end.
  SendMessageW(m_combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"English (United States)"));
  SetComboItemHeight(m_combo);
  EXPECT_GT(SendMessageW(m_combo, CB_GETITEMHEIGHT, 0, 0), 4);
  // Draw into a memory bitmap so the pixels can be read back.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // The bitmap is made from the screen's context because a new memory context holds a monochrome
  // bitmap, and one compatible with that would lose the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 200, 20);
  HGDIOBJ old = SelectObject(dc, bitmap);
  DRAWITEMSTRUCT item = {};
  item.CtlType = ODT_COMBOBOX;
  item.hwndItem = m_combo;
  item.hDC = dc;
  item.rcItem = {0, 0, 200, 20};
  for (UINT id : {0u, static_cast<UINT>(-1), 7u}) {  // an item, the edit part, one past the end
    item.itemID = id;
    item.itemState = id == 0 ? ODS_SELECTED : 0;
    EXPECT_EQ(SendMessageW(m_combo, 0x202B, 0, reinterpret_cast<LPARAM>(&item)), TRUE) << id;
  }
  // The selected item's background is the selected colour.
  item.itemID = 0;
  // The loop ended with an unselected draw of item 7, so item 0 is drawn again before its pixel is
  // read.
  item.itemState = ODS_SELECTED;
  SendMessageW(m_combo, 0x202B, 0, reinterpret_cast<LPARAM>(&item));
  // The item rectangle excludes its right and bottom edges, so (199, 19) is its last pixel, in the
  // corner away from the start of the text.
  EXPECT_EQ(GetPixel(dc, 199, 19), static_cast<COLORREF>(0xD2D2D2));
  // A bitmap cannot be deleted properly while it is selected into a context, so the old one goes
  // back first.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

// A memory device context with a Western-only font selected, as the dialog's
// font would be for a Latin-script language.
class WesternFontDc {
 public:
  WesternFontDc() {
    m_dc = CreateCompatibleDC(nullptr);
    m_font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
    m_old = SelectObject(m_dc, m_font);
  }
  ~WesternFontDc() {
    // The font is taken out of the context before it is deleted, so the order of these three calls
    // matters.
    SelectObject(m_dc, m_old);
    DeleteObject(m_font);
    DeleteDC(m_dc);
  }
  HDC dc() const { return m_dc; }
  HFONT font() const { return m_font; }

 private:
  HDC m_dc = nullptr;
  HFONT m_font = nullptr;
  HGDIOBJ m_old = nullptr;
};

// Finds an item by its locale, not its position, and gives empty text when the locale is not
// listed.
std::wstring ItemTextFor(HWND combo, unsigned long lcid) {
  LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    if (static_cast<unsigned long>(SendMessageW(combo, CB_GETITEMDATA, i, 0)) != lcid) continue;
    // CB_GETLBTEXT also writes a terminator, which the length leaves out: a text of 7 characters
    // gets a buffer of 8 and is cut back to the 7 copied.
    std::wstring text(static_cast<size_t>(SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
    text.resize(static_cast<size_t>(SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(&text[0]))));
    return text;
  }
  return {};
}

TEST_F(LanguageListTest, LanguageNamesOutsideTheFontsScriptsAreDrawnWithTheDefaultGuiFont) {
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // The Japanese folder must exist before the list is filled, or there would be no item 1041 to
  // take the text from.
  CreateDirectoryW(m_folder.Child(L"Languages\\JPN").c_str(), nullptr);
  FillLanguageList(m_combo);
  std::wstring japanese = ItemTextFor(m_combo, 1041), german = ItemTextFor(m_combo, 1031);
  ASSERT_FALSE(japanese.empty());
  ASSERT_FALSE(german.empty());
  EXPECT_NE(japanese.find(L"\u65E5\u672C\u8A9E"), std::wstring::npos);  // its native name

  WesternFontDc western;
  // Stock fonts are shared and need no deletion. The checks below compare handles, so they tell
  // which font object was picked, not merely one that looks alike.
  HFONT defaultGui = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  EXPECT_EQ(PickFontForText(western.dc(), static_cast<int>(japanese.size()), japanese.c_str()), defaultGui);
  EXPECT_EQ(PickFontForText(western.dc(), static_cast<int>(german.size()), german.c_str()), western.font());
  // Latin text before a part the font lacks still needs the other font, and
  // directional marks around a name change nothing.
  const wchar_t mixed[] = L"Deutsch \u65E5\u672C";
  EXPECT_EQ(PickFontForText(western.dc(), lstrlenW(mixed), mixed), defaultGui);
  const wchar_t wrappedJapanese[] = L"\u202A\u65E5\u672C\u8A9E\u202C";
  EXPECT_EQ(PickFontForText(western.dc(), lstrlenW(wrappedJapanese), wrappedJapanese), defaultGui);
  // With the same marks around Latin text the selected font must stay, so the marks alone may not
  // cause the switch seen above.
  const wchar_t wrappedGerman[] = L"\u202ADeutsch\u202C";
  EXPECT_EQ(PickFontForText(western.dc(), lstrlenW(wrappedGerman), wrappedGerman), western.font());
  // Text of length 0 has nothing the font could lack, so the selected font stays.
  EXPECT_EQ(PickFontForText(western.dc(), 0, L""), western.font());
  // S_FALSE, for a thread already initialised, counts as success and needs its own CoUninitialize;
  // a failed call must not be balanced.
  if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace
