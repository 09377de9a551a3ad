// A progress dialog double for the launcher's Windows tests: it records the
// progress and the lines it is given and answers the cancel question from a
// script.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class RecordingProgressDialog : public IProgressDialog {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
  STDMETHODIMP StartProgressDialog(HWND, IUnknown*, DWORD, LPCVOID) override { return S_OK; }
  STDMETHODIMP StopProgressDialog() override { return S_OK; }
  STDMETHODIMP SetTitle(PCWSTR) override { return S_OK; }
  STDMETHODIMP SetAnimation(HINSTANCE, UINT) override { return S_OK; }
  STDMETHODIMP_(BOOL) HasUserCancelled() override;
  STDMETHODIMP SetProgress(DWORD completed, DWORD total) override;
  STDMETHODIMP SetProgress64(ULONGLONG completed, ULONGLONG total) override;
  STDMETHODIMP SetLine(DWORD line, PCWSTR text, BOOL, LPCVOID) override;
  STDMETHODIMP SetCancelMsg(PCWSTR, LPCVOID) override { return S_OK; }
  STDMETHODIMP Timer(DWORD, LPCVOID) override { return S_OK; }

  // "Cancelled" from the given number of progress updates on (-1: never),
  // or from the given cancel question on (0: never).
  int m_cancelAfterUpdates = -1;
  int m_cancelAtQuestion = 0;
  int m_questions = 0;
  std::vector<std::pair<ULONGLONG, ULONGLONG>> m_progress;
  std::vector<std::wstring> m_lines;     // the texts of line 1
  std::vector<std::wstring> m_allLines;  // every line's texts, in order

 private:
  ULONG m_refs = 1;
};

}  // namespace testsupport
