/*
 * Loads resource strings and feeds the progress dialog, with a null dialog accepted and counted as
 * not cancelled.
 */
#include "install_progress.h"

std::wstring LoadResourceString(HINSTANCE resources, UINT id) {
  const wchar_t* text = nullptr;
  // With buffer size 0, LoadStringW returns a pointer into the resource itself; that text need not
  // end in a null, so the length must be used.
  int length = LoadStringW(resources, id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || !text) return {};
  return std::wstring(text, static_cast<size_t>(length));
}

void ShowProgressStep(IProgressDialog* dialog, HINSTANCE resources, UINT id) {
  if (!dialog) return;
  std::wstring line = LoadResourceString(resources, id);
  dialog->SetLine(1, line.c_str(), FALSE, nullptr);
  dialog->SetProgress(0, 0);
}

bool UserCancelled(IProgressDialog* dialog) { return dialog && dialog->HasUserCancelled(); }
