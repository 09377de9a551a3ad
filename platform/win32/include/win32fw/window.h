// Dialogs with message maps, and window subclassing.
//
// A class derives from fw::Dialog (or fw::SubclassedWindow) and writes its
// message map next to its handlers:
//
//   FW_BEGIN_MSG_MAP(CDlgThing)
//     FW_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
//     FW_COMMAND_ID_HANDLER(IDOK, OnOk)
//     FW_NOTIFY_CODE_HANDLER(NM_CLICK, OnClick)
//     FW_REFLECT_NOTIFICATIONS()
//   FW_END_MSG_MAP()
//
// Handler signatures:
//   LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
//   LRESULT OnCommand(WORD code, WORD id, HWND control, BOOL& handled);
//   LRESULT OnNotify(int id, NMHDR* header, BOOL& handled);
// A handler that clears `handled` lets the message go on down the map (and
// finally to the default handling).
#pragma once

#include <windows.h>
#include <commctrl.h>

namespace fw {

// Messages a parent sends back to the control that notified it
// (WM_DRAWITEM becomes kReflectBase + WM_DRAWITEM, and so on).
constexpr UINT kReflectBase = WM_USER + 0x1C00;

class MessageMapped {
 public:
  virtual ~MessageMapped() = default;
  // Returns TRUE when the message was handled, with its result in `result`.
  virtual BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                    LRESULT& result) = 0;
};

// Sends WM_COMMAND, WM_NOTIFY, WM_DRAWITEM, WM_MEASUREITEM, WM_COMPAREITEM,
// WM_DELETEITEM, WM_CTLCOLOR* and scroll messages back to the control they
// concern, as kReflectBase + message. Returns TRUE when a control took it.
BOOL ReflectNotification(HWND parent, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

// A dialog from a template, run modally or modelessly.
class Dialog : public MessageMapped {
 public:
  Dialog() = default;
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;
  ~Dialog() override;

  // Runs the dialog modally; returns its end code, or -1 when the template
  // is missing or the window cannot be created.
  INT_PTR DoModal(HINSTANCE resources, UINT templateId, HWND owner);
  // Creates a modeless dialog; null on failure. Destroy with DestroyWindow().
  HWND Create(HINSTANCE resources, UINT templateId, HWND owner);
  BOOL EndDialog(INT_PTR code);
  BOOL DestroyWindow();

  HWND m_hWnd = nullptr;

 protected:
  bool m_modal = false;
  // Called after the window is gone (WM_NCDESTROY).
  virtual void OnFinalMessage(HWND) {}

 private:
  static INT_PTR CALLBACK StaticDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
};

// An existing window (a dialog control) whose messages go through a message
// map first; everything not handled goes to its previous window procedure.
class SubclassedWindow : public MessageMapped {
 public:
  SubclassedWindow() = default;
  SubclassedWindow(const SubclassedWindow&) = delete;
  SubclassedWindow& operator=(const SubclassedWindow&) = delete;
  ~SubclassedWindow() override;

  BOOL SubclassWindow(HWND hwnd);
  HWND UnsubclassWindow();
  // Passes the message on to the previous procedure.
  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam);

  HWND m_hWnd = nullptr;

 protected:
  virtual void OnFinalMessage(HWND) {}

 private:
  static LRESULT CALLBACK StaticWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  WNDPROC m_previous = nullptr;
};

}  // namespace fw

#define FW_BEGIN_MSG_MAP(Class)                                                              \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,              \
                            LRESULT& lResult) override {                                     \
    BOOL bHandled = TRUE;                                                                    \
    (void)hWnd;                                                                              \
    (void)bHandled;

#define FW_MESSAGE_HANDLER(msg, handler)                \
  if (uMsg == (msg)) {                                  \
    bHandled = TRUE;                                    \
    lResult = handler(uMsg, wParam, lParam, bHandled);  \
    if (bHandled) return TRUE;                          \
  }

#define FW_MESSAGE_RANGE_HANDLER(first, last, handler)  \
  if (uMsg >= (first) && uMsg <= (last)) {              \
    bHandled = TRUE;                                    \
    lResult = handler(uMsg, wParam, lParam, bHandled);  \
    if (bHandled) return TRUE;                          \
  }

#define FW_COMMAND_ID_HANDLER(id, handler)                                                  \
  if (uMsg == WM_COMMAND && LOWORD(wParam) == (id)) {                                       \
    bHandled = TRUE;                                                                        \
    lResult = handler(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled); \
    if (bHandled) return TRUE;                                                              \
  }

#define FW_COMMAND_HANDLER(id, code, handler)                                               \
  if (uMsg == WM_COMMAND && LOWORD(wParam) == (id) && HIWORD(wParam) == (code)) {           \
    bHandled = TRUE;                                                                        \
    lResult = handler(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled); \
    if (bHandled) return TRUE;                                                              \
  }

#define FW_NOTIFY_CODE_HANDLER(notifyCode, handler)                                \
  if (uMsg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == (UINT)(notifyCode)) { \
    bHandled = TRUE;                                                                \
    lResult = handler(static_cast<int>(wParam), reinterpret_cast<NMHDR*>(lParam), bHandled); \
    if (bHandled) return TRUE;                                                      \
  }

#define FW_NOTIFY_HANDLER(id, notifyCode, handler)                                   \
  if (uMsg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->idFrom == (UINT_PTR)(id) && \
      reinterpret_cast<NMHDR*>(lParam)->code == (UINT)(notifyCode)) {                \
    bHandled = TRUE;                                                                 \
    lResult = handler(static_cast<int>(wParam), reinterpret_cast<NMHDR*>(lParam), bHandled); \
    if (bHandled) return TRUE;                                                       \
  }

#define FW_CHAIN_MSG_MAP(Base)                                              \
  if (Base::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;

#define FW_REFLECT_NOTIFICATIONS()                                                 \
  if (::fw::ReflectNotification(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;

#define FW_END_MSG_MAP() \
  return FALSE;          \
  }
