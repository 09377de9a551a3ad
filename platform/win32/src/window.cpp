/*
 * Connects window messages to C++ objects and sends control notifications back to the controls
 * that raised them. A dialog finds its object in DWLP_USER, filled at WM_INITDIALOG; a subclassed
 * window finds it in a window property. Both offer a message to ProcessWindowMessage first and
 * fall back to default handling. At WM_NCDESTROY the link is cut before OnFinalMessage runs, and
 * the object is not touched after that call.
 */
#include "win32fw/window.h"

namespace fw {
namespace {
// Holds the SubclassedWindow pointer, and by its presence marks a window as already subclassed.
const wchar_t kSubclassProperty[] = L"fw.SubclassedWindow";

// Messages whose result a dialog procedure returns directly instead of
// through DWLP_MSGRESULT.
bool ReturnsDirectly(UINT msg) {
  switch (msg) {
    case WM_INITDIALOG:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return true;
    default:
      return false;
  }
}
}  // namespace

// Finds the control behind a notification and sends it the same message, shifted by kReflectBase.
// FALSE means that there was no such control or that it did not handle the message, so the parent
// still has to.
BOOL ReflectNotification(HWND parent, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  HWND child = nullptr;
  switch (msg) {
    case WM_COMMAND:
      // Menu and accelerator commands carry no window handle and are not reflected.
      if (lParam) child = reinterpret_cast<HWND>(lParam);
      break;
    case WM_NOTIFY:
      child = reinterpret_cast<NMHDR*>(lParam)->hwndFrom;
      break;
    case WM_DRAWITEM:
      // wParam is the control's id, and 0 stands for a menu, which has no window to send to.
      if (wParam) child = reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->hwndItem;
      break;
    case WM_MEASUREITEM:
      // This structure has no window handle, so the control is looked up by its id.
      if (wParam) child = GetDlgItem(parent, reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->CtlID);
      break;
    case WM_COMPAREITEM:
      if (wParam) child = reinterpret_cast<COMPAREITEMSTRUCT*>(lParam)->hwndItem;
      break;
    case WM_DELETEITEM:
      if (wParam) child = reinterpret_cast<DELETEITEMSTRUCT*>(lParam)->hwndItem;
      break;
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      child = reinterpret_cast<HWND>(lParam);
      break;
    default:
      return FALSE;
  }
  if (!child || !IsWindow(child) || child == parent) return FALSE;
  result = SendMessageW(child, kReflectBase + msg, wParam, lParam);
  // A control that does not know the reflected message answers 0 through
  // its default procedure; take that as not handled, except for drawing.
  return msg == WM_DRAWITEM || msg == WM_MEASUREITEM || result != 0;
}

Dialog::~Dialog() {
  // A modal window belongs to DialogBoxParamW, which removes it itself after EndDialog.
  if (m_hWnd && !m_modal) ::DestroyWindow(m_hWnd);
}

INT_PTR Dialog::DoModal(HINSTANCE resources, UINT templateId, HWND owner) {
  m_modal = true;
  // Blocks until the dialog ends. The object's address travels along as the parameter of
  // WM_INITDIALOG.
  INT_PTR result = DialogBoxParamW(resources, MAKEINTRESOURCEW(templateId), owner,
                                   StaticDialogProc, reinterpret_cast<LPARAM>(this));
  m_hWnd = nullptr;
  return result;
}

HWND Dialog::Create(HINSTANCE resources, UINT templateId, HWND owner) {
  m_modal = false;
  HWND hwnd = CreateDialogParamW(resources, MAKEINTRESOURCEW(templateId), owner,
                                 StaticDialogProc, reinterpret_cast<LPARAM>(this));
  if (!hwnd) m_hWnd = nullptr;
  return hwnd;
}

BOOL Dialog::EndDialog(INT_PTR code) {
  if (!m_hWnd) return FALSE;
  return ::EndDialog(m_hWnd, code);
}

BOOL Dialog::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  return ::DestroyWindow(m_hWnd);
}

INT_PTR CALLBACK Dialog::StaticDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Dialog* self = nullptr;
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<Dialog*>(lParam);
    self->m_hWnd = hwnd;
    SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  }
  // Some messages, WM_SETFONT for one, arrive before WM_INITDIALOG, when no object is known yet.
  // FALSE leaves them to the system.
  if (!self) return FALSE;

  LRESULT result = 0;
  BOOL handled = self->ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
  // The window's last message. Later ones would find no object, and self may be gone once
  // OnFinalMessage returns.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    self->m_hWnd = nullptr;
    self->OnFinalMessage(hwnd);
    return FALSE;
  }
  if (!handled) {
    // Without a handler, WM_INITDIALOG lets the system set the focus.
    return msg == WM_INITDIALOG ? TRUE : FALSE;
  }
  if (ReturnsDirectly(msg)) return static_cast<INT_PTR>(result);
  // For the remaining messages the return value just says "handled"; the dialog manager takes the
  // real result from this slot.
  SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
  return TRUE;
}

SubclassedWindow::~SubclassedWindow() { UnsubclassWindow(); }

BOOL SubclassedWindow::SubclassWindow(HWND hwnd) {
  // One object serves one window, and one window takes one such object, since a second would
  // overwrite the property of the first.
  if (m_hWnd || !IsWindow(hwnd) || GetPropW(hwnd, kSubclassProperty)) return FALSE;
  // Must come before the procedure is swapped, because StaticWindowProc finds its object through
  // this property.
  if (!SetPropW(hwnd, kSubclassProperty, this)) return FALSE;
  m_hWnd = hwnd;
  m_previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(StaticWindowProc)));
  if (!m_previous) {
    RemovePropW(hwnd, kSubclassProperty);
    m_hWnd = nullptr;
    return FALSE;
  }
  return TRUE;
}

HWND SubclassedWindow::UnsubclassWindow() {
  HWND hwnd = m_hWnd;
  if (!hwnd) return nullptr;
  // A window already destroyed has nothing to restore and is simply forgotten. The handle is
  // returned either way, and the window itself is left open.
  if (IsWindow(hwnd)) {
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previous));
    RemovePropW(hwnd, kSubclassProperty);
  }
  m_hWnd = nullptr;
  m_previous = nullptr;
  return hwnd;
}

LRESULT SubclassedWindow::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Passes a message on to the procedure that was in place before subclassing, or to the system's
  // default when there is none.
  if (!m_previous) return ::DefWindowProcW(m_hWnd, msg, wParam, lParam);
  return CallWindowProcW(m_previous, m_hWnd, msg, wParam, lParam);
}

LRESULT CALLBACK SubclassedWindow::StaticWindowProc(HWND hwnd, UINT msg, WPARAM wParam,
                                                    LPARAM lParam) {
  auto* self = static_cast<SubclassedWindow*>(GetPropW(hwnd, kSubclassProperty));
  if (!self) return ::DefWindowProcW(hwnd, msg, wParam, lParam);
  LRESULT result = 0;
  // WM_NCDESTROY is kept out of this early return, so the clean-up below runs even when the object
  // handles it.
  if (msg != WM_NCDESTROY && self->ProcessWindowMessage(hwnd, msg, wParam, lParam, result))
    return result;
  WNDPROC previous = self->m_previous;
  if (msg == WM_NCDESTROY) {
    self->ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    RemovePropW(hwnd, kSubclassProperty);
    self->m_hWnd = nullptr;
    self->m_previous = nullptr;
    // The previous procedure also needs this message for its own clean-up. It comes from the local
    // copy, as the member has been cleared by now.
    result = CallWindowProcW(previous, hwnd, msg, wParam, lParam);
    self->OnFinalMessage(hwnd);
    return result;
  }
  return CallWindowProcW(previous, hwnd, msg, wParam, lParam);
}

}  // namespace fw
