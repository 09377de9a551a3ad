/*
 * Finds the language folder for the thread locale and fills the language and country lists.
 * GetLanguageFolder is the common base: it falls back to another folder when the wanted one is
 * missing, and both file paths and the preselected language follow its answer. The lists keep a
 * locale or country id as item data, which the dialog and the install road read back later.
 */
#include "localisation.h"

#include <algorithm>

#include "language_choice.h"
#include "launcher_state.h"
#include "trace_message.h"

namespace {

std::wstring Abbreviation(LCID lcid) {
  wchar_t text[16] = {};
  if (!GetLocaleInfoW(lcid, LOCALE_SABBREVLANGNAME, text, 16)) return {};
  return text;
}

// A plain file of that name does not count as a language.
bool LanguageFolderExists(const std::wstring& name) {
  std::wstring path = JoinPath(JoinPath(g_launcherFolder, L"Languages"), name);
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// EnumSystemGeoID hands its callback no caller data, so the combo box travels through this
// variable. Two lists must therefore not be filled at the same time.
HWND g_countryCombo = nullptr;  // set for the duration of the enumeration

BOOL CALLBACK AddCountry(GEOID geo) {
  wchar_t name[256] = {};
  // TRUE continues the enumeration, so a country without a name is merely left out.
  if (!GetGeoInfoW(geo, GEO_FRIENDLYNAME, name, 256, 0) || !name[0]) return TRUE;
  std::wstring shown = name;
  bool rtlLayout = (GetWindowLongW(g_countryCombo, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
  // In a mirrored list, U+202A and U+202C keep a left-to-right name in its own order, brackets
  // included.
  if (rtlLayout && !IsRightToLeftLanguage(GetUserDefaultLangID()))
    shown = L"\u202A" + shown + L"\u202C";
  LRESULT index = SendMessageW(g_countryCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
  if (index >= 0) {
    SendMessageW(g_countryCombo, CB_SETITEMDATA, index, geo);
    if (geo == GetUserGeoID(GEOCLASS_NATION)) SendMessageW(g_countryCombo, CB_SETCURSEL, index, 0);
  }
  return TRUE;
}

}  // namespace

LCID GetLanguageFolder(wchar_t* folder, size_t capacity) {
  LCID thread = GetThreadLocale();
  LanguageChoice choice = ChooseLanguageFolder(thread, Abbreviation, LanguageFolderExists);
  if (choice.kind == LanguageChoice::kSameLanguage)
    TraceMessage("WARNING! %ls not found, using %ls as default instead", Abbreviation(thread).c_str(),
                 choice.folder.c_str());
  else if (choice.kind == LanguageChoice::kDefault)
    TraceMessage("WARNING! %ls not found, using ENU as default instead", Abbreviation(thread).c_str());
  // At most five characters and the zero are copied, whatever the capacity. A null folder is
  // allowed for callers that want only the locale.
  if (folder && capacity) lstrcpynW(folder, choice.folder.c_str(), static_cast<int>(std::min<size_t>(capacity, 6)));
  return choice.lcid;
}

std::wstring GetLocalizedFilePath(const wchar_t* fileName) {
  wchar_t folder[6] = {};
  GetLanguageFolder(folder, 6);
  return JoinPath(JoinPath(JoinPath(g_launcherFolder, L"Languages"), folder), fileName);
}

LCID LanguageToLcid(const wchar_t* abbreviation) { return LookUpLanguageAbbreviation(abbreviation); }

void FillLanguageList(HWND combo) {
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  const LCID thread = GetThreadLocale();
  const bool wrapNames = IsValidLocale(1037, LCID_INSTALLED) || IsValidLocale(1028, LCID_INSTALLED);
  std::wstring pattern = JoinPath(JoinPath(g_launcherFolder, L"Languages"), L"*");
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW(pattern.c_str(), &fd);
  bool selected = false;
  if (find != INVALID_HANDLE_VALUE) {
    do {
      // In this do-while loop, continue jumps to FindNextFileW, so skipped entries still move the
      // search on.
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
      if (!lstrcmpW(fd.cFileName, L".") || !lstrcmpW(fd.cFileName, L"..")) continue;
      LCID lcid = LanguageToLcid(fd.cFileName);
      if (!lcid) continue;
      wchar_t name[256] = {};
      if (IsValidLocale(lcid, LCID_INSTALLED)) {
        if (!GetLocaleInfoW(lcid, LOCALE_SNATIVEDISPLAYNAME, name, 256)) {
          wchar_t language[128] = {}, country[100] = {};
          GetLocaleInfoW(lcid, LOCALE_SNATIVELANGNAME, language, 128);
          GetLocaleInfoW(lcid, LOCALE_SNATIVECTRYNAME, country, 100);
          // Fits the buffer: at most 127 + 2 + 99 + 1 = 229 characters and the zero, against 256.
          wsprintfW(name, L"%s (%s)", language, country);
        }
        // Many languages write their own name in lower case; "français (France)" becomes "Français
        // (France)". Only the first character is changed.
        if (name[0]) LCMapStringW(lcid, LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING, name, 1, name, 1);
      } else {
        GetLocaleInfoW(lcid, LOCALE_SLANGUAGE, name, 256);
      }
      std::wstring shown = name;
      if (wrapNames)
        shown = (IsRightToLeftLanguage(lcid) ? L"\u202B" : L"\u202A") + shown + L"\u202C";
      LRESULT index = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
      if (index < 0) continue;
      SendMessageW(combo, CB_SETITEMDATA, index, lcid);
      if (lcid == thread) {
        SendMessageW(combo, CB_SETCURSEL, index, 0);
        selected = true;
      }
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }
  // The thread's language has no entry, so the one whose folder is really in use is selected.
  // CB_SETCURSEL sends no notification, so this does not count as a pick by the user.
  if (!selected) {
    LCID folderLcid = GetLanguageFolder(nullptr, 0);
    LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      if (static_cast<LCID>(SendMessageW(combo, CB_GETITEMDATA, i, 0)) == folderLcid) {
        SendMessageW(combo, CB_SETCURSEL, i, 0);
        break;
      }
    }
  }
  FitComboDropWidth(combo);
}

void FillCountryList(HWND combo) {
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  g_countryCombo = combo;
  EnumSystemGeoID(GEOCLASS_NATION, 0, AddCountry);
  g_countryCombo = nullptr;
  FitComboDropWidth(combo);
}

void FitComboDropWidth(HWND combo) {
  HDC dc = GetDC(combo);
  if (!dc) return;
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(combo, WM_GETFONT, 0, 0)));
  LONG widest = 0;
  LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, i, 0);
    if (length <= 0) continue;
    // CB_GETLBTEXT also writes the terminating zero, which CB_GETLBTEXTLEN leaves out.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(&text[0]));
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(length), &size);
    widest = std::max(widest, size.cx);
  }
  // The combo box still owns its font, so it is taken out of the device context before that is
  // released.
  SelectObject(dc, old);
  ReleaseDC(combo, dc);
  LONG wanted = widest + GetSystemMetrics(SM_CXVSCROLL) + 5;
  // The list is only ever widened. A widest text of 180 and a scroll bar of 17 want 202 pixels: a
  // width of 150 grows to 202, one of 250 stays.
  if (SendMessageW(combo, CB_GETDROPPEDWIDTH, 0, 0) < wanted)
    SendMessageW(combo, CB_SETDROPPEDWIDTH, wanted, 0);
}
