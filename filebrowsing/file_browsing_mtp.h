// Browsing of a phone over Windows Portable Devices: the device lives on a
// thread of its own in the multithreaded apartment and is reached through
// the global interface table.
#pragma once

#include <string>
#include <vector>

#include "file_browsing.h"
#include "volume_info.h"
#include "wpd/wpd_api.h"

class CFileBrowsingMTP : public CFileBrowsing,
                         public IFbDeviceInfo,
                         public IPortableDeviceEventCallback,
                         public IGetFreeMemory {
 public:
  FW_BEGIN_INTERFACE_MAP(CFileBrowsingMTP)
  FW_INTERFACE_ENTRY_IID(IID_IFileBrowsing, IFileBrowsing)
  FW_INTERFACE_ENTRY_IID(IID_IConnectionPointContainer, IConnectionPointContainer)
  FW_INTERFACE_ENTRY_IID(IID_IFbDeviceInfo, IFbDeviceInfo)
  FW_INTERFACE_ENTRY_IID(IID_IPortableDeviceEventCallback, IPortableDeviceEventCallback)
  FW_END_INTERFACE_MAP()

  // A new closed object; *out gets its IFileBrowsing with one reference.
  static HRESULT Create(IFileBrowsing** out);
  CFileBrowsingMTP();
  ~CFileBrowsingMTP();

  // Deepest folder level a recursive listing enters, and the longest parent
  // chain an event path follows: a device that reports a loop cannot make
  // them run for ever.
  static const int kMaxDepth = 64;
  // The capability file is read into memory whole: a larger one is refused.
  static const ULONGLONG kMaxCapabilityBytes = 1024 * 1024;

  // IFileBrowsing
  HRESULT STDMETHODCALLTYPE Open(const wchar_t* devicePath) override;
  HRESULT STDMETHODCALLTYPE Close() override;
  DWORD STDMETHODCALLTYPE IsOpen() override { return m_gitCookie != 0 ? 1 : 0; }
  HRESULT STDMETHODCALLTYPE GetType(wchar_t* buffer, DWORD capacity) override;
  HRESULT STDMETHODCALLTYPE GetDeviceInfo(IFbDeviceInfo** info) override;
  DWORD STDMETHODCALLTYPE GetCapabilities() override { return FbCapabilitiesMtp; }
  HRESULT STDMETHODCALLTYPE FillFolder(IFbNode* folder, DWORD recursive) override;
  HRESULT STDMETHODCALLTYPE GetFolderListing(IFbNodeList** list, DWORD recursive) override;
  HRESULT STDMETHODCALLTYPE GoToParent() override;
  HRESULT STDMETHODCALLTYPE SetPath(const wchar_t* path) override;
  HRESULT STDMETHODCALLTYPE Upload(const wchar_t* localSource, const wchar_t* name) override;
  HRESULT STDMETHODCALLTYPE Download(const wchar_t* name, const wchar_t* localTarget) override;
  HRESULT STDMETHODCALLTYPE DeleteFile(const wchar_t* name) override;
  HRESULT STDMETHODCALLTYPE CreateFolder(const wchar_t* name, DWORD enter) override;
  HRESULT STDMETHODCALLTYPE DeleteFolder(const wchar_t* name) override;
  HRESULT STDMETHODCALLTYPE Cancel() override;

  // IFbDeviceInfo
  HRESULT STDMETHODCALLTYPE Refresh() override;
  DWORD STDMETHODCALLTYPE GetVolumeCount() override;
  HRESULT STDMETHODCALLTYPE GetVolume(DWORD index, IFbVolumeInfo** volume) override;

  // IPortableDeviceEventCallback
  HRESULT STDMETHODCALLTYPE OnEvent(IPortableDeviceValues* parameters) override;

  // IGetFreeMemory
  void UpdateFreeSpace(CVolumeInfo* volume) override;

  // The WPD object id of the current folder.
  const std::wstring& CurrentObject() const { return m_currentObject; }

 private:
  static DWORD WINAPI DeviceThread(void* self);
  void RunDevice();
  HRESULT FetchDevice(IPortableDevice** device);
  HRESULT FetchContent(IPortableDeviceContent** content, IPortableDeviceProperties** properties);
  // Finds a child of the current folder by name; optionally its id and whether it is a folder.
  HRESULT Lookup(const wchar_t* name, std::wstring* id, bool* folder);
  HRESULT FillFolderAt(IFbNode* folder, DWORD recursive, int depth);
  // Copies in blocks; more than `limit` bytes (0: no limit) fails with
  // HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE).
  HRESULT BlockCopy(IStream* source, IStream* target, DWORD bufferSize, DWORD eventId, const wchar_t* name,
                    ULONGLONG total, ULONGLONG limit = 0);
  // Into the local file, or into `memory` (at most kMaxCapabilityBytes).
  HRESULT DownloadTo(const wchar_t* name, const wchar_t* localTarget, std::vector<BYTE>* memory);
  HRESULT RemovalCheck(HRESULT failure);
  HRESULT DeleteObject(const wchar_t* name, bool folder);
  void BuildVolumes();
  void ReadCapability(CVolumeInfo* volume);
  void ReleaseVolumes();
  void StopDeviceThread();

  std::wstring m_devicePath;
  volatile DWORD m_gitCookie = 0;
  std::wstring m_currentObject;
  HRESULT m_openStatus = S_OK;
  HANDLE m_openedEvent = nullptr;
  HANDLE m_closeEvent = nullptr;
  HANDLE m_thread = nullptr;
  volatile bool m_cancel = false;
  HRESULT m_removalStatus = S_OK;  // under m_lock
  std::vector<CVolumeInfo*> m_volumes;
};
