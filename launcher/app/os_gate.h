// Windows version gate and the unsupported-Windows dialog.
#pragma once

#include <windows.h>

#include "launcher_resource_ids.h"
#include "win32fw/window.h"

bool IsOsSupported();
// Test seam: the key-state query behind the Print Screen + Caps Lock refusal
// (GetAsyncKeyState by default; null restores it).
void SetKeyStateProbeForTest(SHORT(WINAPI* probe)(int));
int GetMediaPlayerVersion();

class CDlgOsNotSupported : public fw::Dialog {
 public:
  FW_BEGIN_MSG_MAP(CDlgOsNotSupported)
    FW_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    FW_NOTIFY_CODE_HANDLER(1, OnLinkClicked)
    FW_COMMAND_ID_HANDLER(IDCANCEL, OnClose)
  FW_END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLinkClicked(int, NMHDR* header, BOOL&);
  LRESULT OnClose(WORD, WORD, HWND, BOOL&) {
    EndDialog(2);
    return 0;
  }
};

// Opens [Web] Support.Http.Url of "autorun.inf" with the default handler.
void OpenSupportLink();
