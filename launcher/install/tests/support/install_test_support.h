// Doubles and helpers shared by the install road's tests.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace installtest {

// A progress dialog that records its lines and answers HasUserCancelled
// from a script: cancelled from the `cancelAt`-th question on (0: never).
class FakeProgressDialog : public IProgressDialog {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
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

  int cancelAt = 0;
  int questions = 0;
  std::vector<std::wstring> lines;
  std::vector<std::pair<ULONGLONG, ULONGLONG>> progress;
};

// Windows path of a build path given by CMake ("/..." becomes "Z:\...").
std::wstring WindowsPath(const char* path);
// Lines of a UTF-8 text file.
std::vector<std::string> ReadLines(const std::wstring& path);
bool Contains(const std::vector<std::string>& lines, const std::string& text);
size_t IndexOf(const std::vector<std::string>& lines, const std::string& text);

}  // namespace installtest
