// Browsing of a phone seen as USB mass storage: its drives are the volumes,
// and everything else works on ordinary Windows paths.
#pragma once

#include <windows.h>
#include <cfgmgr32.h>

#include <string>
#include <vector>

#include "file_browsing.h"
#include "volume_info.h"

// What the mass-storage object asks of the system, replaceable by tests
// (Wine has no USB disks, and its CopyFileExW reports no progress).
struct FbUDiskSystem {
  // Drive roots ("E:\") of the disks below the phone's USB device, in order.
  std::vector<std::wstring> (*findDriveRoots)(const wchar_t* instanceId);
  BOOL(WINAPI* copyFileEx)(LPCWSTR source, LPCWSTR target, LPPROGRESS_ROUTINE progress, LPVOID data,
                           LPBOOL cancel, DWORD flags);
  BOOL(WINAPI* deleteFile)(LPCWSTR path);
  BOOL(WINAPI* createDirectory)(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
  BOOL(WINAPI* removeDirectory)(LPCWSTR path);
  // The device tree walk of the drive finder.
  CONFIGRET(WINAPI* getChild)(PDEVINST child, DEVINST parent, ULONG flags);
  CONFIGRET(WINAPI* getSibling)(PDEVINST sibling, DEVINST device, ULONG flags);
  CONFIGRET(WINAPI* getDeviceId)(DEVINST device, PWSTR buffer, ULONG capacity, ULONG flags);
};

// The process-wide table; starts with the real system calls.
FbUDiskSystem& FbUDiskSystemCalls();
// The real drive finder: the disk-drive children of the USB device, each
// disk's volume by storage device number, and the volume's drive letter.
std::vector<std::wstring> FbFindPhoneDriveRoots(const wchar_t* instanceId);

class CFileBrowsingUDisk : public CFileBrowsing, public IFbDeviceInfo {
 public:
  FW_BEGIN_INTERFACE_MAP(CFileBrowsingUDisk)
  FW_INTERFACE_ENTRY_IID(IID_IFileBrowsing, IFileBrowsing)
  FW_INTERFACE_ENTRY_IID(IID_IConnectionPointContainer, IConnectionPointContainer)
  FW_INTERFACE_ENTRY_IID(IID_IFbDeviceInfo, IFbDeviceInfo)
  FW_END_INTERFACE_MAP()

  // A new closed object; *out gets its IFileBrowsing with one reference.
  static HRESULT Create(IFileBrowsing** out);
  ~CFileBrowsingUDisk();

  // IFileBrowsing
  HRESULT STDMETHODCALLTYPE Open(const wchar_t* instanceId) override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE GetType(wchar_t* buffer, DWORD capacity) override;
  HRESULT STDMETHODCALLTYPE GetDeviceInfo(IFbDeviceInfo** info) override;
  DWORD STDMETHODCALLTYPE GetCapabilities() override { return FbCapabilitiesUDisk; }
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
  HRESULT STDMETHODCALLTYPE Refresh() override { return S_OK; }
  DWORD STDMETHODCALLTYPE GetVolumeCount() override { return static_cast<DWORD>(m_volumes.size()); }
  HRESULT STDMETHODCALLTYPE GetVolume(DWORD index, IFbVolumeInfo** volume) override;

  // The failure status for the thread's last error after a copy, delete or create.
  HRESULT MapLastError(DWORD error);

 private:
  static DWORD CALLBACK CopyProgress(LARGE_INTEGER total, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER,
                                     DWORD, DWORD, HANDLE, HANDLE, LPVOID data);
  HRESULT Copy(const std::wstring& source, const std::wstring& target, DWORD eventId, const wchar_t* name);
  bool RemoveTree(const std::wstring& folder);
  void ReleaseVolumes();
  void AddVolume(const std::wstring& root, bool first);
  std::wstring Join(const wchar_t* name) const;

  std::vector<CVolumeInfo*> m_volumes;
  volatile bool m_cancel = false;
  DWORD m_transferEvent = 0;
  const wchar_t* m_transferName = nullptr;
};
