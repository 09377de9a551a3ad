/*
 * Runs the main dialog: fills its pictures, lists and intro text, then turns clicks into an
 * installation, a quit question or a language change. The application's role decides whether the
 * country list is filled, hidden or left as the template has it. OnInstall hides the window while
 * InstallApplication runs and brings it back when that fails. Picking another language changes the
 * thread locale, which GetLanguageFolder reads, and ends the dialog.
 */
#include "dlg_main.h"

#include <string>

#include "install_sequence.h"
#include "kdl_resource_ids.h"
#include "launcher_state.h"
#include "localisation.h"
#include "plenk.h"
#include "trace_message.h"
#include "window_utils.h"

namespace {
constexpr UINT kAboutCommand = 16;

std::wstring LoadResourceText(UINT id) {
  // With a buffer size of 0 LoadStringW stores a pointer to the read-only resource itself. That
  // text need not end in a zero, so the copy is made by length.
  const wchar_t* text = nullptr;
  int length = LoadStringW(GetResourceInstance(), id, reinterpret_cast<LPWSTR>(&text), 0);
  return length > 0 && text ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

void SetupThemeCombo(CThemeComboBox& combo, HWND dialog, int id) {
  combo.SetColors(0x737373, 0xFFFFFF, 0x737373, 0xD2D2D2);
  (void)dialog;
  (void)id;
}
}  // namespace

void SetPictureFromConfig(HWND dialog, int control, const wchar_t* key) {
  std::wstring value = ReadConfigString(g_applicationId, key);
  // A missing key or a picture that fails to load leaves the control as it is.
  if (value.empty()) return;
  std::wstring path = JoinPath(JoinPath(g_launcherFolder, L"Graphics"), value);
  HBITMAP bitmap = LoadPNG(path.c_str());
  if (!bitmap) return;
  HBITMAP previous = reinterpret_cast<HBITMAP>(SendDlgItemMessageW(
      dialog, control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
  // STM_SETIMAGE hands back the bitmap the control had before; the control does not free it.
  if (previous && previous != bitmap) DeleteObject(previous);
  // The picture control keeps its own copy of a bitmap with alpha.
  DeleteObject(bitmap);
}

LRESULT CDlgMain::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  SetDialogIcons(m_hWnd);
  CenterDialog(m_hWnd);
  RecordMainWnd(m_hWnd);

  if (HMENU menu = GetSystemMenu(m_hWnd, FALSE)) {
    std::wstring about = LoadResourceText(IDS_ABOUT_MENU);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kAboutCommand, about.c_str());
  }
  SetPictureFromConfig(m_hWnd, IDC_LOGO, L"Logo");
  SetPictureFromConfig(m_hWnd, IDC_BANNER, L"Banner");

  m_languageChanged = false;
  SetupThemeCombo(m_languageList, m_hWnd, IDC_LANGUAGE_LIST);
  if (m_languageList.SubclassWindow(GetDlgItem(m_hWnd, IDC_LANGUAGE_LIST))) {
    SetComboItemHeight(m_languageList.m_hWnd);
    FillLanguageList(m_languageList.m_hWnd);
  }

  std::wstring intro;
  switch (CurrentApplicationRole()) {
    case ApplicationRole::kFirst:
      intro = LoadResourceText(IDS_INTRO_FIRST_APP);
      SetupThemeCombo(m_countryList, m_hWnd, IDC_COUNTRY_LIST);
      if (m_countryList.SubclassWindow(GetDlgItem(m_hWnd, IDC_COUNTRY_LIST))) {
        SetComboItemHeight(m_countryList.m_hWnd);
        FillCountryList(m_countryList.m_hWnd);
      }
      break;
    case ApplicationRole::kSecond:
      intro = LoadResourceText(IDS_INTRO_SECOND_APP);
      ShowWindow(GetDlgItem(m_hWnd, IDC_COUNTRY_LIST), SW_HIDE);
      ShowWindow(GetDlgItem(m_hWnd, IDC_COUNTRY_LABEL), SW_HIDE);
      ShowWindow(GetDlgItem(m_hWnd, IDC_COUNTRY_HINT), SW_HIDE);
      break;
    // The intro stays empty here, so the call below clears the text.
    case ApplicationRole::kOther:
      break;
  }
  SetDlgItemTextW(m_hWnd, IDC_INTRO_TEXT, intro.c_str());
  SetFocus(GetDlgItem(m_hWnd, IDC_INSTALL));
  // FALSE keeps the focus set above; TRUE would let the dialog manager choose the control.
  return FALSE;
}

LRESULT CDlgMain::OnSysCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  // The system uses the low four bits of a WM_SYSCOMMAND value itself, so 0x0010 to 0x001F all
  // count as the About command. Other commands go on to default handling, without which moving and
  // closing would stop working.
  if ((wParam & 0xFFF0) != kAboutCommand && wParam != kAboutCommand) {
    handled = FALSE;
    return 0;
  }
  std::wstring version = ReadConfigString(L"General", L"Version");
  MSGBOXPLUS box = {};
  box.cbSize = sizeof box;
  box.hwndOwner = m_hWnd;
  box.hInstance = GetResourceInstance();
  box.textId = IDS_ABOUT_TEXT;
  box.captionId = IDS_ABOUT_CAPTION;
  box.style = 0;
  box.options = 1;
  MessageBoxPlus(&box, version.c_str());
  return 0;
}

LRESULT CDlgMain::OnInstall(WORD, WORD, HWND, BOOL&) {
  DeleteLauncherKey();
  ShowWindow(m_hWnd, SW_HIDE);
  if (InstallApplication(m_countryList.m_hWnd)) {
    // A finished setup ends the dialog with the same code as a confirmed quit.
    EndDialog(IDCANCEL);
    return 0;
  }
  ShowWindow(m_hWnd, SW_SHOW);
  SetForegroundWindow(m_hWnd);
  RecordMainWnd(m_hWnd);
  return 0;
}

LRESULT CDlgMain::OnCancel(WORD, WORD, HWND, BOOL&) {
  CDlgQuit quit;
  if (quit.DoModal(GetResourceInstance(), IDD_QUIT, GetActiveWindow()) == IDYES) EndDialog(IDCANCEL);
  return 0;
}

LRESULT CDlgMain::OnLanguagePicked(WORD, WORD, HWND, BOOL&) {
  HWND combo = GetDlgItem(m_hWnd, IDC_LANGUAGE_LIST);
  LRESULT index = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  if (index < 0) return 0;
  LCID lcid = static_cast<LCID>(SendMessageW(combo, CB_GETITEMDATA, index, 0));
  // Picking the current language again, or an item without a locale, keeps the dialog open.
  if (lcid && lcid != GetThreadLocale()) {
    SetThreadLocale(lcid);
    m_languageChanged = true;
    // Ends with 1, not IDCANCEL (2), so this end differs from quitting.
    EndDialog(1);
  }
  return 0;
}

LRESULT CDlgQuit::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  SetDialogIcons(m_hWnd);
  CenterDialog(m_hWnd);
  return TRUE;
}
