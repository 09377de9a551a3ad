// The main dialog (template 14001) and the quit confirmation (14002).
#pragma once

#include "theme_combo_box.h"
#include "win32fw/window.h"

// Main dialog whose message map sends the install button, the quit request and a language pick to
// their handlers; once it has ended, LanguageChanged() tells a language pick from the other ends.
class CDlgMain : public fw::Dialog {
 public:
  FW_BEGIN_MSG_MAP(CDlgMain)
    FW_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    FW_MESSAGE_HANDLER(WM_SYSCOMMAND, OnSysCommand)
    FW_COMMAND_ID_HANDLER(5022, OnInstall)
    FW_COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    FW_COMMAND_HANDLER(5021, CBN_SELENDOK, OnLanguagePicked)
    FW_REFLECT_NOTIFICATIONS()
  FW_END_MSG_MAP()

  bool LanguageChanged() const { return m_languageChanged; }

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSysCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnInstall(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
  LRESULT OnLanguagePicked(WORD, WORD, HWND, BOOL&);

  // Reset by OnInitDialog at each showing, set only when a different language is picked.
  bool m_languageChanged = false;
  CThemeComboBox m_languageList;
  // Attached to its control only for the first application, the one whose setup gets the chosen
  // country.
  CThemeComboBox m_countryList;
};

class CDlgQuit : public fw::Dialog {
 public:
  FW_BEGIN_MSG_MAP(CDlgQuit)
    FW_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    FW_COMMAND_ID_HANDLER(IDYES, OnEnd)
    FW_COMMAND_ID_HANDLER(IDCANCEL, OnEnd)
  FW_END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  // The button's id becomes DoModal's result, so OnCancel sees IDYES only after a confirmed quit.
  LRESULT OnEnd(WORD, WORD id, HWND, BOOL&) {
    EndDialog(id);
    return 0;
  }
};

// Sets a picture control's bitmap from "Graphics\<value of key>" of the
// application section, deleting the launcher's copy afterwards.
void SetPictureFromConfig(HWND dialog, int control, const wchar_t* key);
