/*
 * Runs one blocking GET per call and stores the response in a stream or in a file of the copy
 * folder. The file variant builds the path, opens a stream on it and hands that to the stream
 * variant, which creates a client for this one transfer. Progress and cancelling go through the
 * caller's dialog slot, filled only while the transfer runs.
 */
#include "download.h"

#include <shlwapi.h>

#include "http_client.h"
#include "trace_message.h"

const wchar_t kDefaultUserAgent[] = L"ZorvKrundellMorbiquen";

bool DownloadProgress(ULONGLONG completed, ULONGLONG total, void* link) {
  auto* slot = static_cast<IProgressDialog**>(link);
  // A null slot or an empty one means no display and no cancelling; the transfer simply goes on.
  if (slot == nullptr || *slot == nullptr) return true;
  IProgressDialog* dialog = *slot;
  dialog->SetProgress(static_cast<DWORD>(completed), static_cast<DWORD>(total));
  return !dialog->HasUserCancelled();
}

int DownloadURLToStream(IStream* target, IProgressDialog** slot, IProgressDialog* dialog,
                        const std::wstring& url, const std::wstring& userAgent) {
  if (target == nullptr) return 0;
  HRESULT hr;
  {
    CHttpClient client;
    if (!userAgent.empty()) client.PutUserAgent(userAgent);
    if (slot != nullptr) *slot = dialog;
    client.SetProgressCallback(DownloadProgress, slot);
    // Returns only when the transfer has ended, but dispatches this thread's window messages while
    // it waits, so other handlers may run meanwhile.
    hr = client.GetToStream(url.c_str(), target);
    if (slot != nullptr) *slot = nullptr;
    client.SetProgressCallback(nullptr, nullptr);
  }
  return hr == S_OK ? 1 : 0;
}

std::wstring CopyFolderPath() {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD length = GetTempPathW(ARRAYSIZE(temp), temp);
  // When the buffer is too small, GetTempPathW returns the size it needs, so a length that reaches
  // the buffer size means no path was written.
  if (length == 0 || length >= ARRAYSIZE(temp)) return std::wstring();
  std::wstring folder(temp, length);
  if (folder.back() != L'\\') folder += L'\\';
  folder += L"KDL\\";
  return folder;
}

int DownloadURLToTempFile(std::wstring* path, IProgressDialog** slot, IProgressDialog* dialog,
                          const std::wstring& url, const std::wstring& fileName,
                          const std::wstring& userAgent) {
  if (path == nullptr) return 0;
  path->clear();
  std::wstring folder = CopyFolderPath();
  if (folder.empty()) {
    TraceMessage("GetTempPath() failed: Error 0x%08x", static_cast<unsigned>(GetLastError()));
    return 0;
  }
  // The name is a plain file name: a path in it would escape the copy folder.
  if (fileName.empty() || fileName.find_first_of(L"\\/:") != std::wstring::npos ||
      fileName == L"." || fileName == L"..")
    return 0;
  *path = folder + fileName;
  // The copy folder normally exists already; make it when it does not.
  CreateDirectoryW(folder.c_str(), nullptr);
  IStream* file = nullptr;
  HRESULT hr = SHCreateStreamOnFileEx(path->c_str(), STGM_CREATE | STGM_WRITE | STGM_SHARE_DENY_WRITE,
                                      FILE_ATTRIBUTE_NORMAL, TRUE, nullptr, &file);
  if (FAILED(hr)) {
    TraceMessage("SHCreateStreamOnFile() failed: Error 0x%08x", static_cast<unsigned>(hr));
    return 0;
  }
  int result = DownloadURLToStream(file, slot, dialog, url, userAgent);
  // GetToStream released its own reference, so this one closes the file before the caller uses the
  // path.
  file->Release();
  return result;
}
