/*
 * Holds a volume's root, space values and ordered list of keyed folders, and copies text out into
 * caller buffers of kFbMaxPath characters. Root and folder paths pass through FbNormalizePath when
 * they are set, while keys are kept as given. A space query first lets the attached updater write
 * the free bytes, then reads both values under m_lock. That lock does not cover the root or the
 * folder list.
 */
#include "volume_info.h"

#include <cwctype>

#include "fb_node.h"

std::wstring FbNormalizePath(const std::wstring& path) {
  size_t begin = 0;
  size_t end = path.size();
  while (begin < end && std::iswspace(path[begin])) ++begin;
  while (end > begin && std::iswspace(path[end - 1])) --end;
  std::wstring text = path.substr(begin, end - begin);
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  bool drive = text.size() >= 2 && text[1] == L':';
  // With a drive, up to three characters are left alone, so "E:\" keeps the backslash that makes
  // it a root.
  if (!drive || text.size() > 3) {
    while (!text.empty() && text.back() == L'\\') text.pop_back();
  }
  if (drive) return text;
  if (text.empty() || text[0] != L'\\') text.insert(text.begin(), L'\\');
  return text;
}

HRESULT CVolumeInfo::Create(CVolumeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  fw::ComObject<CVolumeInfo>* volume = nullptr;
  HRESULT hr = fw::ComObject<CVolumeInfo>::CreateInstance(&volume);
  if (FAILED(hr)) return hr;
  volume->AddRef();
  *out = volume;
  return S_OK;
}

HRESULT CVolumeInfo::GetRootPath(wchar_t* buffer) {
  FbCopyText(buffer, kFbMaxPath, m_rootPath);
  return m_rootPath.empty() ? S_FALSE : S_OK;
}

HRESULT CVolumeInfo::GetSpace(ULONGLONG* capacity, ULONGLONG* freeBytes) {
  // Copied under the lock but called after its release, so the update does not run with the lock
  // held.
  IGetFreeMemory* updater;
  {
    fw::LockGuard guard(m_lock);
    updater = m_updater;
  }
  // The updater takes this volume's lock itself while it writes.
  if (updater) updater->UpdateFreeSpace(this);
  fw::LockGuard guard(m_lock);
  if (capacity) *capacity = m_capacity;
  if (freeBytes) *freeBytes = m_freeBytes;
  return S_OK;
}

HRESULT CVolumeInfo::GetFolderAt(DWORD index, wchar_t* key, wchar_t* path) {
  if (index >= m_folders.size()) return E_INVALIDARG;
  FbCopyText(key, kFbMaxPath, m_folders[index].first);
  FbCopyText(path, kFbMaxPath, m_folders[index].second);
  return S_OK;
}

HRESULT CVolumeInfo::GetFolder(const wchar_t* key, wchar_t* path) {
  if (!key) return E_INVALIDARG;
  for (const auto& folder : m_folders) {
    if (folder.first == key) {
      FbCopyText(path, kFbMaxPath, folder.second);
      return S_OK;
    }
  }
  return S_FALSE;
}

bool CVolumeInfo::IsFolder(const wchar_t* key, const wchar_t* path) {
  if (!key || !path) return false;
  for (const auto& folder : m_folders) {
    // The path is compared as given, without normalising: "E:\Pictures\" does not match a stored
    // "E:\Pictures".
    if (folder.first == key) return lstrcmpiW(folder.second.c_str(), path) == 0;
  }
  return false;
}

void CVolumeInfo::SetWellKnownFolder(const std::wstring& key, const std::wstring& path) {
  std::wstring normalized = FbNormalizePath(path);
  for (auto& folder : m_folders) {
    // Replacing in place keeps keys unique and indexes stable for GetFolderAt.
    if (folder.first == key) {
      folder.second = normalized;
      return;
    }
  }
  m_folders.emplace_back(key, normalized);
}

void CVolumeInfo::SetCapacity(ULONGLONG capacity) {
  fw::LockGuard guard(m_lock);
  m_capacity = capacity;
}

void CVolumeInfo::SetFreeBytes(ULONGLONG freeBytes) {
  fw::LockGuard guard(m_lock);
  m_freeBytes = freeBytes;
}

void CVolumeInfo::SetFreeSpaceUpdater(IGetFreeMemory* updater) {
  fw::LockGuard guard(m_lock);
  m_updater = updater;
}
