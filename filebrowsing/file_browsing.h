// Common base of the browsing objects: the IFileBrowsing defaults, the
// connection point for IFbEvents sinks, the current path, the open flag, the
// caller's value and the event firing.
#pragma once

#include <string>

#include "fb_interfaces.h"
#include "win32fw/com_object.h"
#include "win32fw/com_ptr.h"
#include "win32fw/connection_point.h"
#include "win32fw/critical_section.h"

class CFileBrowsing : public fw::ComObjectRoot, public IFileBrowsing, public fw::ConnectionPointContainer {
 public:
  FW_BEGIN_INTERFACE_MAP(CFileBrowsing)
  FW_INTERFACE_ENTRY_IID(IID_IFileBrowsing, IFileBrowsing)
  FW_INTERFACE_ENTRY_IID(IID_IConnectionPointContainer, IConnectionPointContainer)
  FW_END_INTERFACE_MAP()

  CFileBrowsing();
  virtual ~CFileBrowsing();

  // IFileBrowsing defaults.
  HRESULT STDMETHODCALLTYPE Advise(IFbEvents* sink, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE Open(const wchar_t* device) override;
  HRESULT STDMETHODCALLTYPE Close() override;
  DWORD STDMETHODCALLTYPE IsOpen() override { return m_open ? 1 : 0; }
  HRESULT STDMETHODCALLTYPE GetType(wchar_t* buffer, DWORD capacity) override;
  HRESULT STDMETHODCALLTYPE SetUserValue(DWORD value) override;
  DWORD STDMETHODCALLTYPE GetUserValue() override { return m_userValue; }
  HRESULT STDMETHODCALLTYPE GetDeviceInfo(IFbDeviceInfo** info) override;
  DWORD STDMETHODCALLTYPE GetCapabilities() override { return FbCapabilitiesBase; }
  HRESULT STDMETHODCALLTYPE FillFolder(IFbNode* folder, DWORD recursive) override;
  HRESULT STDMETHODCALLTYPE GetFolderListing(IFbNodeList** list, DWORD recursive) override;
  HRESULT STDMETHODCALLTYPE GoToParent() override;
  HRESULT STDMETHODCALLTYPE SetPath(const wchar_t* path) override;
  DWORD STDMETHODCALLTYPE GetPath(wchar_t* buffer, DWORD capacity) override;
  HRESULT STDMETHODCALLTYPE Upload(const wchar_t* localSource, const wchar_t* name) override;
  HRESULT STDMETHODCALLTYPE Download(const wchar_t* name, const wchar_t* localTarget) override;
  HRESULT STDMETHODCALLTYPE Reserved1(DWORD) override { return 1; }
  HRESULT STDMETHODCALLTYPE Reserved2(DWORD) override { return 1; }
  HRESULT STDMETHODCALLTYPE DeleteFile(const wchar_t* name) override;
  HRESULT STDMETHODCALLTYPE CreateFolder(const wchar_t* name, DWORD enter) override;
  HRESULT STDMETHODCALLTYPE DeleteFolder(const wchar_t* name) override;
  HRESULT STDMETHODCALLTYPE Cancel() override;

  // Calls every advised sink with this object as source. The object lock is
  // taken only to fetch and reference each sink, never while a sink runs.
  // Returns the last sink's result, S_OK when there was none.
  HRESULT FireFbEvent(DWORD eventId, void* data);

  // Fires an FbEventData event (1 to 6).
  HRESULT FireFbEvent(DWORD eventId, const wchar_t* name, ULONGLONG totalBytes, ULONGLONG bytesDone);

 protected:
  // Copies `text` (cut to 260 characters with the terminator) as current path.
  void StoreCurrentPath(const wchar_t* text);
  IFileBrowsing* Self() { return static_cast<IFileBrowsing*>(this); }

  fw::CriticalSection m_lock;  // object lock; also orders the sink fetches
  fw::ConnectionPoint m_events;
  wchar_t m_currentPath[kFbMaxPath];
  bool m_open = false;
  DWORD m_userValue = 0;
};
