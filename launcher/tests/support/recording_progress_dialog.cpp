/*
 * Both progress calls end in SetProgress64, so m_progress holds all updates in order, and its
 * length and the question count decide what HasUserCancelled answers. A test sets the cancel point
 * before the run and reads the records afterwards.
 */
#include "recording_progress_dialog.h"

namespace testsupport {

STDMETHODIMP RecordingProgressDialog::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IProgressDialog)) {
    *out = static_cast<IProgressDialog*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(BOOL) RecordingProgressDialog::HasUserCancelled() {
  ++m_questions;
  // At 0 the very first question is answered yes; at 2 the answer changes once two updates are
  // recorded.
  if (m_cancelAfterUpdates >= 0 && static_cast<int>(m_progress.size()) >= m_cancelAfterUpdates) return TRUE;
  return m_cancelAtQuestion > 0 && m_questions >= m_cancelAtQuestion;
}

STDMETHODIMP RecordingProgressDialog::SetProgress(DWORD completed, DWORD total) {
  return SetProgress64(completed, total);
}

STDMETHODIMP RecordingProgressDialog::SetProgress64(ULONGLONG completed, ULONGLONG total) {
  m_progress.emplace_back(completed, total);
  return S_OK;
}

STDMETHODIMP RecordingProgressDialog::SetLine(DWORD line, PCWSTR text, BOOL, LPCVOID) {
  const wchar_t* shown = text != nullptr ? text : L"";
  if (line == 1) m_lines.push_back(shown);
  m_allLines.push_back(shown);
  return S_OK;
}

}  // namespace testsupport
