// Progress windows on user-interface threads of their own, behind the shell's
// IProgressDialog interface: the splash shown while the launcher copies
// itself, and the installation progress dialog.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <atomic>

#include "progress_scale.h"

// Messages a progress window understands besides the dialog's own.
constexpr UINT CDPM_EXIT = WM_USER + 100;

class CCustomProgressDialog : public IProgressDialog {
 public:
  // IUnknown: answers IUnknown and IProgressDialog; created with count 1,
  // deleted at 0.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IProgressDialog
  STDMETHODIMP StartProgressDialog(HWND owner, IUnknown* modeless, DWORD flags, LPCVOID reserved) override;
  STDMETHODIMP StopProgressDialog() override;
  STDMETHODIMP SetTitle(PCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP SetAnimation(HINSTANCE, UINT) override { return E_NOTIMPL; }
  STDMETHODIMP_(BOOL) HasUserCancelled() override;
  STDMETHODIMP SetProgress(DWORD, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP SetProgress64(ULONGLONG, ULONGLONG) override { return E_NOTIMPL; }
  STDMETHODIMP SetLine(DWORD, PCWSTR, BOOL, LPCVOID) override { return E_NOTIMPL; }
  STDMETHODIMP SetCancelMsg(PCWSTR, LPCVOID) override { return E_NOTIMPL; }
  STDMETHODIMP Timer(DWORD, LPCVOID) override { return S_OK; }

  virtual HINSTANCE GetResourceInstance();
  virtual UINT GetTemplateId() = 0;
  virtual HWND GetHwnd() { return m_window; }
  virtual UINT GetExitMessage() { return CDPM_EXIT; }
  virtual HWND CreateDialogWindow() = 0;
  virtual void DestroyDialogWindow();
  // Returns TRUE when the message was handled.
  virtual INT_PTR OnDialogMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
  virtual void ThreadProc();

  // Set by the window thread when the user pressed cancel (IDCANCEL).
  void MarkCancelled() { m_cancelled.store(1); }

 protected:
  CCustomProgressDialog() = default;
  virtual ~CCustomProgressDialog();
  static INT_PTR CALLBACK ProgressDialogProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

  bool m_cancelConfirmed = false;
  std::atomic<LONG> m_cancelled{0};  // written by the window thread, read by the worker
  LONG m_refCount = 1;
  HWND m_window = nullptr;
  HANDLE m_started = nullptr;
  HANDLE m_stop = nullptr;
  HANDLE m_thread = nullptr;

  friend DWORD WINAPI ProgressThreadProc(LPVOID);
};

DWORD WINAPI ProgressThreadProc(LPVOID object);

// The splash: a layered pop-up window showing PNG 2005 of the launcher.
class CInitProgressDialog : public CCustomProgressDialog {
 public:
  CInitProgressDialog();
  UINT GetTemplateId() override { return 4001; }
  HWND CreateDialogWindow() override;
  INT_PTR OnDialogMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) override;
};

// The installation progress dialog (template 4002 of the resource library).
class CInstallProgressDialog : public CCustomProgressDialog {
 public:
  STDMETHODIMP SetTitle(PCWSTR title) override;
  STDMETHODIMP SetProgress(DWORD completed, DWORD total) override;
  STDMETHODIMP SetProgress64(ULONGLONG completed, ULONGLONG total) override;
  STDMETHODIMP SetLine(DWORD line, PCWSTR text, BOOL compact, LPCVOID reserved) override;
  UINT GetTemplateId() override { return 4002; }
  HWND CreateDialogWindow() override;
  INT_PTR OnDialogMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  bool m_marquee = false;
  HWND m_progressBar = nullptr;
  HWND m_line1 = nullptr;
};
