// The licence agreement (template 14007) and the phone-disconnected dialog
// (template 129).
#pragma once

#include <windows.h>

#include "win32fw/window.h"

// Largest licence file read; a bigger one is refused (traced, empty text).
constexpr ULONGLONG kMaxLicenseBytes = 16ull << 20;

class CDlgLicense : public fw::Dialog {
 public:
  // Loads "Riched20.dll" from the system folder (its control class is in
  // the template); freed with the object.
  CDlgLicense();
  ~CDlgLicense() override;

  FW_BEGIN_MSG_MAP(CDlgLicense)
    FW_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    FW_MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColorStatic)
    FW_COMMAND_ID_HANDLER(IDOK, OnEnd)
    FW_COMMAND_ID_HANDLER(IDCANCEL, OnEnd)
  FW_END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColorStatic(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnEnd(WORD, WORD id, HWND, BOOL&) {
    EndDialog(id);
    return 0;
  }
  HMODULE m_richEdit = nullptr;
};

// Reads "License.rtf" of the current language (UTF-16 LE without a byte-order
// mark) into control 15006; returns 1 when the text was set.
int LoadLicenseText(HWND dialog);

class CDlgPhoneDisconnected : public fw::Dialog {
 public:
  FW_BEGIN_MSG_MAP(CDlgPhoneDisconnected)
    FW_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    FW_COMMAND_ID_HANDLER(IDOK, OnEnd)
    FW_COMMAND_ID_HANDLER(IDCANCEL, OnEnd)
    FW_COMMAND_ID_HANDLER(1002, OnEnd)
  FW_END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEnd(WORD, WORD id, HWND, BOOL&) {
    EndDialog(id);
    return 0;
  }
};

