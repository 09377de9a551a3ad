// Volumes of a phone: root path, type, space and well-known folders.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fb_interfaces.h"
#include "win32fw/com_object.h"
#include "win32fw/critical_section.h"

class CVolumeInfo;

// Refreshes a volume's free space from the device (the portable-device
// browsing object implements it). Not a COM interface.
class IGetFreeMemory {
 public:
  virtual void UpdateFreeSpace(CVolumeInfo* volume) = 0;

 protected:
  ~IGetFreeMemory() = default;
};

// Trims white space, turns "/" into "\", drops trailing "\" (except in a
// drive root such as "E:\") and puts "\" in front of a path without a drive.
std::wstring FbNormalizePath(const std::wstring& path);

class CVolumeInfo : public fw::ComObjectRoot, public IFbVolumeInfo {
 public:
  FW_BEGIN_INTERFACE_MAP(CVolumeInfo)
  FW_INTERFACE_ENTRY_IID(IID_IFbVolumeInfo, IFbVolumeInfo)
  FW_END_INTERFACE_MAP()

  static const ULONGLONG kUnknownSpace = ~0ULL;

  // A new volume with one reference in *out.
  static HRESULT Create(CVolumeInfo** out);

  // IFbVolumeInfo
  DWORD STDMETHODCALLTYPE GetType() override { return m_type; }
  HRESULT STDMETHODCALLTYPE GetRootPath(wchar_t* buffer) override;
  HRESULT STDMETHODCALLTYPE GetSpace(ULONGLONG* capacity, ULONGLONG* freeBytes) override;
  DWORD STDMETHODCALLTYPE GetFolderCount() override { return static_cast<DWORD>(m_folders.size()); }
  HRESULT STDMETHODCALLTYPE GetFolderAt(DWORD index, wchar_t* key, wchar_t* path) override;
  HRESULT STDMETHODCALLTYPE GetFolder(const wchar_t* key, wchar_t* path) override;
  bool STDMETHODCALLTYPE IsFolder(const wchar_t* key, const wchar_t* path) override;

  // Used by the browsing objects.
  void SetType(DWORD type) { m_type = type; }
  void SetRootPath(const std::wstring& path) { m_rootPath = FbNormalizePath(path); }
  const std::wstring& RootPath() const { return m_rootPath; }
  void SetObjectId(const std::wstring& id) { m_objectId = id; }
  const std::wstring& ObjectId() const { return m_objectId; }
  // Adds the folder or replaces the path of an existing key.
  void SetWellKnownFolder(const std::wstring& key, const std::wstring& path);
  void SetCapacity(ULONGLONG capacity);
  void SetFreeBytes(ULONGLONG freeBytes);
  // The updater is a back pointer without a reference: its owner detaches
  // it (null) before it goes away.
  void SetFreeSpaceUpdater(IGetFreeMemory* updater);

 private:
  DWORD m_type = 0;
  std::wstring m_rootPath;
  std::wstring m_objectId;
  std::vector<std::pair<std::wstring, std::wstring>> m_folders;
  fw::CriticalSection m_lock;  // guards the space values and the updater
  ULONGLONG m_capacity = kUnknownSpace;
  ULONGLONG m_freeBytes = kUnknownSpace;
  IGetFreeMemory* m_updater = nullptr;
};
