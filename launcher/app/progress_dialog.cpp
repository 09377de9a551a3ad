/*
 * Shows progress windows on a thread of their own behind IProgressDialog, so they keep repainting
 * while the caller works. StartProgressDialog creates two events and the thread, then waits until
 * ThreadProc reports that the window exists or has failed; StopProgressDialog sets the stop event
 * and waits for the thread to end. Derived classes supply the window: a layered splash picture or
 * a template dialog with a bar and a byte count. A cancel click only raises a flag, which
 * HasUserCancelled turns into a question when the caller polls.
 */
#include "progress_dialog.h"

#include <commctrl.h>
#include <shlwapi.h>

#include <string>

#include "dlg_main.h"
#include "kdl_resource_ids.h"
#include "launcher_resource_ids.h"
#include "launcher_state.h"
#include "markup_label.h"
#include "plenk.h"
#include "trace_message.h"
#include "window_utils.h"

namespace {
LONG g_splashClassUsers = 0;
const wchar_t kSplashClass[] = L"InitProgressDialog class";
}  // namespace

// ---------------------------------------------------------------- base

CCustomProgressDialog::~CCustomProgressDialog() {
  if (m_thread) StopProgressDialog();
  if (m_stop) CloseHandle(m_stop);
}

STDMETHODIMP CCustomProgressDialog::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IProgressDialog)) {
    *out = static_cast<IProgressDialog*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CCustomProgressDialog::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refCount)); }

STDMETHODIMP_(ULONG) CCustomProgressDialog::Release() {
  // Kept in a local because the object may be gone when the value is returned.
  LONG count = InterlockedDecrement(&m_refCount);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HINSTANCE CCustomProgressDialog::GetResourceInstance() { return ::GetResourceInstance(); }

DWORD WINAPI ProgressThreadProc(LPVOID object) {
  auto* dialog = static_cast<CCustomProgressDialog*>(object);
  if (!dialog) return static_cast<DWORD>(-1);
  TraceMessage("Starting custom progress thread");
  dialog->ThreadProc();
  return 0;
}

// The arguments are ignored. A failure is traced but still answered with S_OK, so the caller
// cannot tell from the result that no window appeared.
STDMETHODIMP CCustomProgressDialog::StartProgressDialog(HWND, IUnknown*, DWORD, LPCVOID) {
  m_started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_started) {
    TraceMessage("ERROR! Could not create the event to sync with the custom dialog");
    return S_OK;
  }
  m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_stop) {
    TraceMessage("ERROR! Could not create the event to stop the custom dialog");
    CloseHandle(m_started);
    m_started = nullptr;
    return S_OK;
  }
  // Taken before the thread can run. ThreadProc gives it back at its end, or the failure branch
  // below does if there is no thread.
  AddRef();  // the thread's reference
  m_thread = CreateThread(nullptr, 0, ProgressThreadProc, this, CREATE_SUSPENDED, nullptr);
  if (!m_thread) {
    TraceMessage("ERROR! Could not create the custom dialog thread, last error=%d", GetLastError());
    Release();
    CloseHandle(m_started);
    CloseHandle(m_stop);
    m_started = m_stop = nullptr;
    return S_OK;
  }
  // The thread sets m_started to null when it ends, so the wait uses a copy taken while the thread
  // is still suspended.
  HANDLE started = m_started;
  ResumeThread(m_thread);
  WaitForSingleObject(started, INFINITE);
  return S_OK;
}

// Creates, serves and destroys the window on one thread, because Windows delivers a window's
// messages to the thread that created it and lets only that thread destroy it.
void CCustomProgressDialog::ThreadProc() {
  TraceMessage("CustomProgressDialog starting thread");
  HWND window = CreateDialogWindow();
  if (!window) {
    TraceMessage("ERROR! Could not create the custom dialog");
    // Set on failure too; otherwise StartProgressDialog would wait for ever.
    SetEvent(m_started);
    Release();
    return;
  }
  m_window = window;
  SetEvent(m_started);
  ShowWindow(window, SW_SHOW);
  // Matters only after WM_QUIT: the loop then runs on until 5 seconds have passed since the window
  // was shown. Without WM_QUIT the stop event is what ends it.
  const DWORD deadline = GetTickCount() + 5000;
  TraceMessage("CustomProgressDialog starting loop");
  bool quitSeen = false;
  for (;;) {
    // The 50 ms timeout lets the deadline be checked even when no message arrives.
    DWORD wait = MsgWaitForMultipleObjects(1, &m_stop, FALSE, 50, QS_ALLINPUT);
    if (wait == WAIT_OBJECT_0) {
      TraceMessage("CustomProgressDialog stop event detected");
      break;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        TraceMessage("CustomProgressDialog WM_QUIT detected");
        quitSeen = true;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // The signed difference survives the wrap of the tick count: with a deadline of 0x100 and a
    // count of 0xFFFFFF00 it is -512, so the deadline is still ahead.
    if (quitSeen && static_cast<LONG>(GetTickCount() - deadline) >= 0) break;
  }
  TraceMessage("CustomProgressDialog exiting loop");
  DestroyDialogWindow();
  m_window = nullptr;
  CloseHandle(m_started);
  m_started = nullptr;
  TraceMessage("CustomProgressDialog exiting thread");
  // Gives back the thread's reference; no member may be touched after this.
  Release();
}

// Must not be called on the dialog thread, which would then wait for itself. The handles are
// closed only after the thread has ended, since its loop waits on m_stop. A repeated call finds
// m_thread null and does nothing.
STDMETHODIMP CCustomProgressDialog::StopProgressDialog() {
  if (m_thread) {
    SetEvent(m_stop);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    CloseHandle(m_stop);
    m_thread = nullptr;
    m_stop = nullptr;
  }
  return S_OK;
}

void CCustomProgressDialog::DestroyDialogWindow() {
  if (m_window) DestroyWindow(m_window);
}

INT_PTR CCustomProgressDialog::OnDialogMessage(HWND window, UINT msg, WPARAM, LPARAM) {
  if (msg == CDPM_EXIT) {
    TraceMessage("CustomProgressDialog CDPM_EXIT detected");
    EndDialog(window, 0);
    // Makes ThreadProc leave its loop. The thread handle stays open until StopProgressDialog.
    if (m_stop) SetEvent(m_stop);
    return TRUE;
  }
  return FALSE;
}

// Runs on the polling caller's thread. Yes is remembered, so later calls return TRUE without
// asking; No clears the flag, so only another cancel click brings the question back.
BOOL CCustomProgressDialog::HasUserCancelled() {
  LONG cancelled = m_cancelled.load();
  if (cancelled == 0 || m_cancelConfirmed) return cancelled != 0;
  MSGBOXPLUS box = {};
  box.cbSize = sizeof box;
  box.hwndOwner = m_window;
  box.hInstance = GetResourceInstance();
  box.textId = IDS_CANCEL_TEXT;
  box.captionId = IDS_CANCEL_CAPTION;
  box.style = MB_YESNO | MB_ICONWARNING;
  box.options = 1;
  if (MessageBoxPlus(&box) == IDYES) {
    m_cancelConfirmed = true;
    return TRUE;
  }
  m_cancelled.store(0);
  return FALSE;
}

INT_PTR CALLBACK CCustomProgressDialog::ProgressDialogProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  // CreateDialogParamW passes the object along with this message. Messages that come earlier, such
  // as WM_SETFONT, or after WM_DESTROY find a null pointer and get the default handling.
  if (msg == WM_INITDIALOG) SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
  auto* self = reinterpret_cast<CCustomProgressDialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return FALSE;
  INT_PTR result = self->OnDialogMessage(window, msg, wParam, lParam);
  // Comparing the whole wParam also requires a notification code of 0, which is a button click, a
  // menu choice or the Esc key.
  if (msg == WM_COMMAND && wParam == IDCANCEL) {
    TraceMessage("End user cancelled!");
    self->MarkCancelled();
  }
  if (msg == WM_DESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  return result;
}

// ---------------------------------------------------------------- splash

CInitProgressDialog::CInitProgressDialog() {
  // Only the step from 0 to 1 registers the window class, so later splash objects do not try
  // again.
  if (InterlockedIncrement(&g_splashClassUsers) == 1) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = g_moduleInstance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kSplashClass;
    RegisterClassExW(&wc);
  }
}

HWND CInitProgressDialog::CreateDialogWindow() {
  HBITMAP image = LoadPNGFromResource(g_moduleInstance, MAKEINTRESOURCEW(IDB_SPLASH));
  if (!image) return nullptr;
  BITMAP info = {};
  GetObjectW(image, sizeof info, &info);
  HWND window = CreateWindowExW(WS_EX_LAYERED, kSplashClass, L"", WS_POPUP, 0, 0, info.bmWidth,
                                info.bmHeight, nullptr, nullptr, g_moduleInstance, this);
  if (!window) {
    DeleteObject(image);
    return nullptr;
  }
  CenterDialog(window);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(memory, image);
  SIZE size = {info.bmWidth, info.bmHeight};
  POINT source = {0, 0};
  // The constant alpha of 255 adds no transparency of its own, so the picture's per-pixel alpha
  // decides. Windows expects the colours to be premultiplied with it.
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // The null position keeps the place that CenterDialog chose. Windows keeps its own copy of a
  // layered window's content, so the bitmap can be deleted below and the class needs no painting
  // code.
  UpdateLayeredWindow(window, screen, nullptr, &size, memory, &source, 0, &blend, ULW_ALPHA);
  SelectObject(memory, old);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  DeleteObject(image);
  return window;
}

INT_PTR CInitProgressDialog::OnDialogMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    CenterDialog(window);
    return TRUE;
  }
  return CCustomProgressDialog::OnDialogMessage(window, msg, wParam, lParam);
}

// ---------------------------------------------------------------- install

HWND CInstallProgressDialog::CreateDialogWindow() {
  return CreateDialogParamW(GetResourceInstance(), MAKEINTRESOURCEW(GetTemplateId()), nullptr,
                            ProgressDialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CInstallProgressDialog::OnDialogMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    // ThreadProc stores the handle only after creation returns, but SetProgress below already
    // needs it to find the byte text.
    m_window = window;
    RecordMainWnd(window);
    AttachMarkupLabel(GetDlgItem(window, IDC_INTRO_TEXT));
    SetPictureFromConfig(window, IDC_LOGO, L"Logo");
    SetPictureFromConfig(window, IDC_BANNER, L"Banner");
    m_progressBar = GetDlgItem(window, IDC_PROGRESS_BAR);
    m_line1 = GetDlgItem(window, IDC_PROGRESS_LINE1);
    // Zero of zero starts the marquee, which runs until real figures arrive.
    SetProgress(0, 0);
    CenterDialog(window);
    return TRUE;
  }
  return CCustomProgressDialog::OnDialogMessage(window, msg, wParam, lParam);
}

STDMETHODIMP CInstallProgressDialog::SetTitle(PCWSTR title) {
  // Called from another thread, this is carried out by the dialog thread and returns only once
  // that thread has processed it.
  if (m_window) SetWindowTextW(m_window, title ? title : L"");
  return S_OK;
}

STDMETHODIMP CInstallProgressDialog::SetLine(DWORD line, PCWSTR text, BOOL, LPCVOID) {
  if (line == 1 && m_line1) SetWindowTextW(m_line1, text ? text : L"");
  return S_OK;
}

STDMETHODIMP CInstallProgressDialog::SetProgress(DWORD completed, DWORD total) {
  return SetProgress64(completed, total);
}

// Zero of zero means an unknown amount and shows the marquee; other values show a position and the
// byte text. Does nothing before the dialog has found its bar.
STDMETHODIMP CInstallProgressDialog::SetProgress64(ULONGLONG completed, ULONGLONG total) {
  if (!m_progressBar) return S_OK;
  HWND byteText = m_window ? GetDlgItem(m_window, IDC_BYTE_TEXT) : nullptr;
  if (completed == 0 && total == 0) {
    // Repeated calls without figures must not restart the animation.
    if (!m_marquee) {
      if (byteText) SetWindowTextW(byteText, L"");
      // The bar obeys PBM_SETMARQUEE only while it has this style, so the style is set first here
      // and removed last below.
      SetWindowLongPtrW(m_progressBar, GWL_STYLE, GetWindowLongPtrW(m_progressBar, GWL_STYLE) | PBS_MARQUEE);
      SendMessageW(m_progressBar, PBM_SETMARQUEE, 1, 50);
      m_marquee = true;
    }
    return S_OK;
  }
  if (m_marquee) {
    SendMessageW(m_progressBar, PBM_SETMARQUEE, 0, 0);
    SetWindowLongPtrW(m_progressBar, GWL_STYLE, GetWindowLongPtrW(m_progressBar, GWL_STYLE) & ~PBS_MARQUEE);
    m_marquee = false;
  }
  int32_t position = 0, range = 0;
  // The bar's messages take 32-bit values, so the 64-bit byte counts are scaled down first.
  ScaleProgress(completed, total, &position, &range);
  SendMessageW(m_progressBar, PBM_SETRANGE32, 0, range);
  SendMessageW(m_progressBar, PBM_SETPOS, position, 0);

  wchar_t done[64] = {}, all[64] = {};
  StrFormatByteSize64(static_cast<LONGLONG>(completed), done, 64);
  StrFormatByteSize64(static_cast<LONGLONG>(total), all, 64);
  const wchar_t* format = nullptr;
  // With a buffer size of 0, LoadStringW returns a pointer into the resource itself. That text
  // need not end in a zero, so it is copied by its length.
  int length = LoadStringW(GetResourceInstance(), IDS_BYTE_PROGRESS, reinterpret_cast<LPWSTR>(&format), 0);
  if (length > 0 && byteText) {
    std::wstring pattern(format, static_cast<size_t>(length));
    // The pattern's %1 is the amount done and %2 the total, so a translation may put them in
    // either order.
    DWORD_PTR inserts[2] = {reinterpret_cast<DWORD_PTR>(done), reinterpret_cast<DWORD_PTR>(all)};
    wchar_t text[256] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, pattern.c_str(), 0, 0,
                   text, 256, reinterpret_cast<va_list*>(inserts));
    wchar_t current[256] = {};
    GetWindowTextW(byteText, current, 256);
    // Unchanged text is not set again, which spares a redraw on frequent calls.
    if (lstrcmpW(current, text) != 0) SetWindowTextW(byteText, text);
  }
  return S_OK;
}
