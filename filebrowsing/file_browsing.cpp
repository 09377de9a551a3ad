/*
 * Supplies the common base of a browsing object: the current path, an open flag, a user value and
 * the event sinks. File and folder operations answer E_NOTIMPL here. Sinks register through the
 * object's connection point container, and the FireFbEvent overloads then pass events to them with
 * this object as the source.
 */
#include "file_browsing.h"

#include <cwchar>

#include "fb_node.h"

CFileBrowsing::CFileBrowsing()
    : m_events(static_cast<IFileBrowsing*>(this), this, IID_IFbEvents, &m_lock) {
  // Makes GetPath return an empty string before a path is set.
  m_currentPath[0] = 0;
  // Advise and Unadvise look the point up through the container, so it has to be registered here.
  AddConnectionPoint(&m_events);
}

CFileBrowsing::~CFileBrowsing() { m_events.UnadviseAll(); }

HRESULT CFileBrowsing::Advise(IFbEvents* sink, DWORD* cookie) {
  if (!sink) return E_INVALIDARG;
  if (!cookie) return E_POINTER;
  *cookie = 0;
  fw::ComPtr<IConnectionPointContainer> container;
  fw::ComPtr<IConnectionPoint> point;
  // Looks the point up through the object's public interfaces instead of using m_events directly.
  // The test of `point` covers a lookup that succeeds without giving one.
  if (FAILED(Self()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) ||
      FAILED(container->FindConnectionPoint(IID_IFbEvents, &point)) || !point) {
    return E_NOINTERFACE;
  }
  return point->Advise(sink, cookie);
}

HRESULT CFileBrowsing::Unadvise(DWORD cookie) {
  fw::ComPtr<IConnectionPointContainer> container;
  fw::ComPtr<IConnectionPoint> point;
  if (FAILED(Self()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) ||
      FAILED(container->FindConnectionPoint(IID_IFbEvents, &point)) || !point) {
    // The same failed lookup is reported as E_NOINTERFACE by Advise.
    return E_FAIL;
  }
  return point->Unadvise(cookie);
}

HRESULT CFileBrowsing::Open(const wchar_t*) { return E_NOTIMPL; }

HRESULT CFileBrowsing::Close() {
  m_open = false;
  return S_OK;
}

HRESULT CFileBrowsing::GetType(wchar_t* buffer, DWORD capacity) {
  FbCopyText(buffer, capacity, L"");
  return S_OK;
}

HRESULT CFileBrowsing::SetUserValue(DWORD value) {
  m_userValue = value;
  return S_OK;
}

HRESULT CFileBrowsing::GetDeviceInfo(IFbDeviceInfo** info) {
  // Cleared even though the call fails, so the caller is not left with a stale pointer.
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT CFileBrowsing::FillFolder(IFbNode*, DWORD) { return E_NOTIMPL; }

HRESULT CFileBrowsing::GetFolderListing(IFbNodeList** list, DWORD) {
  if (list) *list = nullptr;
  return E_NOTIMPL;
}

HRESULT CFileBrowsing::GoToParent() { return E_NOTIMPL; }

void CFileBrowsing::StoreCurrentPath(const wchar_t* text) {
  // Null becomes an empty path, and longer text is cut to kFbMaxPath - 1 characters.
  FbCopyText(m_currentPath, kFbMaxPath, text ? text : L"");
}

HRESULT CFileBrowsing::SetPath(const wchar_t* path) {
  // The path is stored before the failure is returned, so GetPath shows the new text despite
  // E_NOTIMPL.
  StoreCurrentPath(path);
  return E_NOTIMPL;
}

DWORD CFileBrowsing::GetPath(wchar_t* buffer, DWORD capacity) {
  std::wstring path(m_currentPath);
  FbCopyText(buffer, capacity, path);
  // Returns the stored length, not the copied one: "C:\data" with capacity 4 copies "C:\" and
  // returns 7.
  return static_cast<DWORD>(path.size());
}

HRESULT CFileBrowsing::Upload(const wchar_t*, const wchar_t*) { return E_NOTIMPL; }
HRESULT CFileBrowsing::Download(const wchar_t*, const wchar_t*) { return E_NOTIMPL; }
HRESULT CFileBrowsing::DeleteFile(const wchar_t*) { return E_NOTIMPL; }
HRESULT CFileBrowsing::CreateFolder(const wchar_t*, DWORD) { return E_NOTIMPL; }
HRESULT CFileBrowsing::DeleteFolder(const wchar_t*) { return E_NOTIMPL; }
HRESULT CFileBrowsing::Cancel() { return E_NOTIMPL; }

HRESULT CFileBrowsing::FireFbEvent(DWORD eventId, void* data) {
  IFileBrowsing* source = Self();
  return m_events.Fire<IFbEvents>(
      [source, eventId, data](IFbEvents* sink) { return sink->OnFbEvent(source, eventId, data); });
}

HRESULT CFileBrowsing::FireFbEvent(DWORD eventId, const wchar_t* name, ULONGLONG totalBytes, ULONGLONG bytesDone) {
  FbEventData data;
  data.size = sizeof(FbEventData);
  data.name = name;
  data.totalBytes = totalBytes;
  data.bytesDone = bytesDone;
  // `data` lives on this stack frame and `name` is not copied, so a sink that needs either after
  // the call must make its own copy.
  return FireFbEvent(eventId, &data);
}
