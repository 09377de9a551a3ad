/*
 * Turns the USB disks of a phone into volumes and runs listing, copying and deleting on them
 * through Win32 calls. Open asks the table from FbUDiskSystemCalls for drive roots; the real
 * finder goes from the USB device to its disk children, from each disk to a volume with the same
 * storage device number, and from that volume to a drive letter. SetPath and GoToParent move the
 * current path, against which Join resolves names for the transfer, delete and create methods.
 * Copy and DeleteFolder both clear m_cancel when they start and when they report an abort, so a
 * cancel applies to the operation in progress.
 */
#include "file_browsing_udisk.h"

#include <setupapi.h>
#include <cfgmgr32.h>
#include <winioctl.h>

#include "capability_file.h"
#include "device_interface_path.h"
#include "fb_node.h"
#include "fb_node_list.h"
#include "trace_message.h"

namespace {

const GUID kDiskDriveClass = {0x4D36E967, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID kDiskInterface = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID kVolumeInterface = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// Tests the second character alone, so "E:", "E:\" and "E:\DCIM" all count as drive paths.
bool IsDrive(const std::wstring& p) { return p.size() >= 2 && p[1] == L':'; }

// "E:\" for a path on drive E, "\" otherwise.
std::wstring PathRoot(const std::wstring& path) {
  if (IsDrive(path)) return path.substr(0, 2) + L"\\";
  return L"\\";
}

bool IsDirectory(const std::wstring& path) {
  // A missing path and an unreadable drive both give INVALID_FILE_ATTRIBUTES, which has the
  // directory bit set; it must be ruled out before the bit is tested.
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Appends one element as the shell does: a drive element replaces the path.
std::wstring AppendElement(const std::wstring& path, const std::wstring& element) {
  // With path "E:\DCIM", element "F:" gives "F:\" and element "Camera" gives "E:\DCIM\Camera". An
  // empty element just ensures a trailing backslash, which AddVolume uses to build a file path.
  if (element.size() == 2 && element[1] == L':') return element + L"\\";
  if (!path.empty() && path.back() == L'\\') return path + element;
  return path + L"\\" + element;
}

// Never climbs above the root: "E:\DCIM\Camera" becomes "E:\DCIM". For "E:\DCIM" the last
// backslash is at index 2, inside the three-character root, so "E:\" is returned with its
// backslash instead of a bare "E:".
std::wstring RemoveLastElement(const std::wstring& path) {
  std::wstring root = PathRoot(path);
  if (path.size() <= root.size()) return root;
  size_t cut = path.find_last_of(L'\\');
  if (cut == std::wstring::npos || cut < root.size()) return root;
  return path.substr(0, cut);
}

bool SameStorageDevice(const std::wstring& path, const STORAGE_DEVICE_NUMBER& wanted) {
  // Zero access rights suffice for asking the device number and do not require permission to read
  // the raw volume.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  STORAGE_DEVICE_NUMBER number;
  DWORD got = 0;
  bool ok = DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &got, nullptr);
  CloseHandle(h);
  // The partition number is left out of the comparison because a disk and the volume on it share
  // device type and number but differ in partition.
  return ok && number.DeviceType == wanted.DeviceType && number.DeviceNumber == wanted.DeviceNumber;
}

// The drive root of the volume on the disk at `diskPath`, or empty.
std::wstring DiskDriveRoot(const std::wstring& diskPath) {
  // The handle is needed just for the number query and is closed before the volumes are
  // enumerated.
  HANDLE disk = CreateFileW(diskPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (disk == INVALID_HANDLE_VALUE) return std::wstring();
  STORAGE_DEVICE_NUMBER diskNumber;
  DWORD got = 0;
  bool ok = DeviceIoControl(disk, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &diskNumber, sizeof diskNumber, &got,
                            nullptr);
  CloseHandle(disk);
  if (!ok) return std::wstring();
  HDEVINFO set = SetupDiGetClassDevsW(&kVolumeInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return std::wstring();
  std::wstring root;
  SP_DEVICE_INTERFACE_DATA item;
  // SetupAPI rejects the structure unless cbSize is filled in before the call.
  item.cbSize = sizeof item;
  for (DWORD i = 0; root.empty() && SetupDiEnumDeviceInterfaces(set, nullptr, &kVolumeInterface, i, &item); ++i) {
    alignas(8) BYTE buffer[1024];
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
    // cbSize is the size of the fixed structure, not of the buffer; the real capacity is passed
    // separately in the next call.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &item, detail, sizeof buffer, nullptr, nullptr)) continue;
    // Forces a terminator into the last wide character, so building the string cannot run past the
    // buffer.
    buffer[sizeof buffer - 2] = buffer[sizeof buffer - 1] = 0;
    std::wstring volumePath = detail->DevicePath;
    if (!SameStorageDevice(volumePath, diskNumber)) continue;
    wchar_t volumeName[64];
    // The mount point call demands a trailing backslash, which the interface path lacks. Its
    // result is the volume's unique name, the common key for matching a drive letter.
    if (!GetVolumeNameForVolumeMountPointW((volumePath + L"\\").c_str(), volumeName, 64)) continue;
    wchar_t drives[256];
    DWORD n = GetLogicalDriveStringsW(256, drives);
    // A result of 256 or more is the size that would have been needed, meaning the buffer holds no
    // usable list.
    if (n == 0 || n >= 256) continue;
    // The list is a run of terminated strings such as "D:\", "E:\" closed by an empty one. Each
    // step skips one string and its terminator; the first drive with the same volume name wins and
    // also ends the outer loop.
    for (const wchar_t* drive = drives; *drive; drive += wcslen(drive) + 1) {
      wchar_t driveVolume[64];
      if (GetVolumeNameForVolumeMountPointW(drive, driveVolume, 64) && lstrcmpiW(driveVolume, volumeName) == 0) {
        root = drive;
        break;
      }
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return root;
}

// A phone's USB device has a disk per storage; far fewer than this.
const int kMaxChildDevices = 64;

// Moves *node to its next sibling; *node is zero when there is none.
CONFIGRET NextSibling(FbUDiskSystem& system, DEVINST* node) {
  DEVINST sibling = 0;
  CONFIGRET cr = system.getSibling(&sibling, *node, 0);
  *node = cr == CR_SUCCESS ? sibling : 0;
  return cr;
}

}  // namespace

// Returns an empty list on a null id or when the device cannot be opened. A disk without a
// matching drive letter is skipped, so the result may be shorter than the number of disks.
std::vector<std::wstring> FbFindPhoneDriveRoots(const wchar_t* instanceId) {
  std::vector<std::wstring> roots;
  if (!instanceId) return roots;
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) return roots;
  SP_DEVINFO_DATA device;
  device.cbSize = sizeof device;
  if (SetupDiOpenDeviceInfoW(set, instanceId, nullptr, 0, &device)) {
    FbUDiskSystem& system = FbUDiskSystemCalls();
    // A tree call may report success without writing the node (Wine's
    // CM_Get_Child does): the node is cleared before each call, and a node
    // left at zero ends the walk as "no more children". The count bounds a
    // tree whose siblings come round in a ring.
    DEVINST child = 0;
    CONFIGRET cr = system.getChild(&child, device.DevInst, 0);
    // The step expression also runs on continue, so children that are not disks still count
    // towards the limit and the walk moves on.
    for (int visited = 0; cr == CR_SUCCESS && child != 0 && visited < kMaxChildDevices;
         ++visited, cr = NextSibling(system, &child)) {
      wchar_t id[256] = {};
      if (system.getDeviceId(child, id, 256, 0) != CR_SUCCESS) break;
      id[255] = L'\0';
      SP_DEVINFO_DATA childInfo;
      childInfo.cbSize = sizeof childInfo;
      // The USB device may have children of other kinds; the setup class tells the disks apart.
      // Opening the child in the set is what fills in ClassGuid.
      if (!SetupDiOpenDeviceInfoW(set, id, nullptr, 0, &childInfo) ||
          !IsEqualGUID(childInfo.ClassGuid, kDiskDriveClass)) {
        continue;
      }
      wchar_t diskPath[512];
      if (!GetDeviceInterfacePath(diskPath, 512, kDiskInterface, id)) continue;
      std::wstring root = DiskDriveRoot(diskPath);
      if (!root.empty()) roots.push_back(root);
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return roots;
}

FbUDiskSystem& FbUDiskSystemCalls() {
  // The order must match the fields of FbUDiskSystem. Callers get a reference to this one table,
  // so a replaced entry affects all objects from their next call.
  static FbUDiskSystem calls = {FbFindPhoneDriveRoots, CopyFileExW,  DeleteFileW,   CreateDirectoryW,
                                RemoveDirectoryW,      CM_Get_Child, CM_Get_Sibling, CM_Get_Device_IDW};
  return calls;
}

HRESULT CFileBrowsingUDisk::Create(IFileBrowsing** out) {
  return fw::ComObject<CFileBrowsingUDisk>::CreateInstance(IID_IFileBrowsing, reinterpret_cast<void**>(out));
}

CFileBrowsingUDisk::~CFileBrowsingUDisk() { ReleaseVolumes(); }

void CFileBrowsingUDisk::ReleaseVolumes() {
  for (CVolumeInfo* volume : m_volumes) volume->Release();
  m_volumes.clear();
}

// Adds nothing if the root is not a readable directory, for example a card reader without a card.
// The vector takes its own reference, and the final Release drops the one held by this method.
void CFileBrowsingUDisk::AddVolume(const std::wstring& root, bool first) {
  CVolumeInfo* volume = nullptr;
  if (FAILED(CVolumeInfo::Create(&volume))) return;
  volume->SetType(first ? FbVolumeInternal : FbVolumeExtended);
  // Keeps Windows from showing a "no disk" box when an empty drive is probed. The mode belongs to
  // the whole process, so the old one is put back below.
  UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  if (IsDirectory(root)) {
    volume->SetRootPath(root);
    std::wstring base = AppendElement(volume->RootPath(), L"");
    FbApplyCapabilityFile(base + kFbCapabilityFileName, volume, nullptr, FbStorageTypeUse::kTypeTheVolume);
    volume->AddRef();
    m_volumes.push_back(volume);
  }
  SetErrorMode(oldMode);
  volume->Release();
}

// On an object that is already open this succeeds without a new search and ignores the id.
// Otherwise old volumes are dropped first, and the object stays closed if no drive can be used.
HRESULT CFileBrowsingUDisk::Open(const wchar_t* instanceId) {
  if (m_open) return S_OK;
  // The starting path has no drive letter; a volume is entered by a SetPath that names its drive.
  StoreCurrentPath(L"\\");
  ReleaseVolumes();
  std::vector<std::wstring> roots = FbUDiskSystemCalls().findDriveRoots(instanceId);
  bool first = true;
  for (const std::wstring& root : roots) {
    AddVolume(root, first);
    // Cleared even if AddVolume skipped the root: when the first of two drives is unreadable, the
    // second is still typed as extended, not internal.
    first = false;
  }
  if (m_volumes.empty()) return E_FAIL;
  m_open = true;
  return S_OK;
}

HRESULT CFileBrowsingUDisk::Close() {
  // The volumes and the current path are kept; the next successful start of Open or the destructor
  // releases the volumes.
  m_open = false;
  return S_OK;
}

HRESULT CFileBrowsingUDisk::GetType(wchar_t* buffer, DWORD capacity) {
  FbCopyText(buffer, capacity, L"UDISK");
  return S_OK;
}

HRESULT CFileBrowsingUDisk::GetDeviceInfo(IFbDeviceInfo** info) {
  if (!info) return E_POINTER;
  *info = static_cast<IFbDeviceInfo*>(this);
  (*info)->AddRef();
  return S_OK;
}

HRESULT CFileBrowsingUDisk::GetVolume(DWORD index, IFbVolumeInfo** volume) {
  if (!volume) return E_POINTER;
  *volume = nullptr;
  if (index >= m_volumes.size()) return E_INVALIDARG;
  *volume = m_volumes[index];
  (*volume)->AddRef();
  return S_OK;
}

std::wstring CFileBrowsingUDisk::Join(const wchar_t* name) const {
  std::wstring element = name ? name : L"";
  if (IsDrive(element) || (!element.empty() && element[0] == L'\\')) return element;
  return AppendElement(m_currentPath, element);
}

HRESULT CFileBrowsingUDisk::SetPath(const wchar_t* path) {
  std::wstring current = m_currentPath;
  std::wstring wanted = path ? path : L"";
  if (wanted.empty()) current = PathRoot(current);
  if (lstrcmpiW(wanted.c_str(), current.c_str()) == 0) {
    StoreCurrentPath(current.c_str());
    return S_OK;
  }
  size_t pos = 0;
  if (!wanted.empty() && wanted[0] == L'\\') {
    current = PathRoot(current);
    pos = 1;
  }
  HRESULT result = S_OK;
  while (pos < wanted.size()) {
    size_t end = wanted.find(L'\\', pos);
    if (end == std::wstring::npos) end = wanted.size();
    std::wstring element = wanted.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty()) continue;
    std::wstring next = AppendElement(current, element);
    if (next.size() >= kFbMaxPath || !IsDirectory(next)) {
      TraceMessage("Failed to set path on '%ls'", element.c_str());
      result = FbStatusPathNotFound;
      break;
    }
    current = next;
  }
  StoreCurrentPath(current.c_str());
  FireFbEvent(FbEventPathChanged, m_currentPath, 0, 0);
  return result;
}

HRESULT CFileBrowsingUDisk::GoToParent() {
  StoreCurrentPath(RemoveLastElement(m_currentPath).c_str());
  FireFbEvent(FbEventPathChanged, m_currentPath, 0, 0);
  return S_OK;
}

HRESULT CFileBrowsingUDisk::FillFolder(IFbNode* folder, DWORD recursive) {
  if (!folder) return E_POINTER;
  fw::ComPtr<IFbNode> node;
  fw::ComPtr<IFbNodeList> children;
  if (FAILED(node.QueryFrom(folder, IID_IFbNode)) || FAILED(node->GetChildren(&children))) return E_UNEXPECTED;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(AppendElement(m_currentPath, L"*.*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return FbStatusPathNotFound;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      fw::ComPtr<IFbNode> child;
      if (FAILED(node->CreateChild(FbNodeTypeFolder, name.c_str(), &child))) continue;
      children->Add(child);
      // Junctions and links are listed but not entered: they may loop.
      if (recursive && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (SetPath(name.c_str()) == S_OK) {
          FillFolder(child, recursive);
          GoToParent();
        }
      }
    } else {
      fw::ComPtr<IFbNode> child;
      if (FAILED(node->CreateChild(FbNodeTypeFile, name.c_str(), &child))) continue;
      fw::ComPtr<IFbNodeFile> file;
      if (SUCCEEDED(file.QueryFrom(child, IID_IFbNodeFile))) {
        file->SetSize((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
        file->SetCreationTime(data.ftCreationTime);
        file->SetModificationTime(data.ftLastWriteTime);
        file->SetAccessTime(data.ftLastAccessTime);
        file->SetAttributes(data.dwFileAttributes);
      }
      children->Add(child);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return S_OK;
}

HRESULT CFileBrowsingUDisk::GetFolderListing(IFbNodeList** list, DWORD recursive) {
  if (!list) return E_POINTER;
  *list = nullptr;
  fw::ComPtr<IFbNode> folder;
  if (FAILED(CFbNodeFolder::Create(&folder))) return E_UNEXPECTED;
  HRESULT hr = FillFolder(folder, recursive);
  if (FAILED(hr)) {
    TraceMessage("Getting folder listing failed: %ls", m_currentPath);
    return hr;
  }
  return folder->GetChildren(list);
}

HRESULT CFileBrowsingUDisk::MapLastError(DWORD error) {
  if ((error == ERROR_IO_DEVICE || error == ERROR_INVALID_PARAMETER) && m_volumes.size() >= 2) {
    wchar_t second[kFbMaxPath];
    m_volumes[1]->GetRootPath(second);
    if (lstrcmpiW(PathRoot(m_currentPath).c_str(), second) == 0) return FbStatusStorageRemoved;
  }
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FbStatusPathNotFound;
  if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY) return FbStatusOutOfMemory;
  return HRESULT_FROM_WIN32(error);
}

DWORD CALLBACK CFileBrowsingUDisk::CopyProgress(LARGE_INTEGER total, LARGE_INTEGER transferred, LARGE_INTEGER,
                                                LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE, LPVOID data) {
  CFileBrowsingUDisk* self = static_cast<CFileBrowsingUDisk*>(data);
  self->FireFbEvent(self->m_transferEvent, self->m_transferName, static_cast<ULONGLONG>(total.QuadPart),
                    static_cast<ULONGLONG>(transferred.QuadPart));
  return self->m_cancel ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

HRESULT CFileBrowsingUDisk::Copy(const std::wstring& source, const std::wstring& target, DWORD eventId,
                                 const wchar_t* name) {
  m_transferName = name;
  m_transferEvent = eventId;
  m_cancel = false;
  BOOL ok = FbUDiskSystemCalls().copyFileEx(source.c_str(), target.c_str(), CopyProgress, this, nullptr, 0);
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  m_transferName = nullptr;
  if (m_cancel) {
    m_cancel = false;
    return E_ABORT;
  }
  return ok ? S_OK : MapLastError(error);
}

HRESULT CFileBrowsingUDisk::Upload(const wchar_t* localSource, const wchar_t* name) {
  if (!localSource || !name) return E_POINTER;
  return Copy(localSource, Join(name), FbEventUploadProgress, name);
}

HRESULT CFileBrowsingUDisk::Download(const wchar_t* name, const wchar_t* localTarget) {
  if (!name || !localTarget) return E_POINTER;
  return Copy(Join(name), localTarget, FbEventDownloadProgress, name);
}

HRESULT CFileBrowsingUDisk::DeleteFile(const wchar_t* name) {
  if (!name) return E_POINTER;
  if (!FbUDiskSystemCalls().deleteFile(Join(name).c_str())) return MapLastError(GetLastError());
  FireFbEvent(FbEventFileDeleted, name, 1, 1);
  return S_OK;
}

HRESULT CFileBrowsingUDisk::CreateFolder(const wchar_t* name, DWORD enter) {
  if (!name) return E_POINTER;
  std::wstring path = Join(name);
  if (!FbUDiskSystemCalls().createDirectory(path.c_str(), nullptr)) return MapLastError(GetLastError());
  if (enter) StoreCurrentPath(path.c_str());
  FireFbEvent(FbEventFolderCreated, name, 0, 0);
  return S_OK;
}

bool CFileBrowsingUDisk::RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(AppendElement(folder, L"*.*").c_str(), &data);
  bool ok = true;
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      if (m_cancel) {
        ok = false;
        break;
      }
      std::wstring full = AppendElement(folder, name);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // A junction or directory link is removed itself, never followed:
        // what it points to is not part of this folder.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
          ok = FbUDiskSystemCalls().removeDirectory(full.c_str()) != FALSE;
        } else {
          ok = RemoveTree(full);
        }
      } else {
        ok = DeleteFile(full.c_str()) == S_OK;
      }
    } while (ok && FindNextFileW(find, &data));
    FindClose(find);
  }
  return ok && FbUDiskSystemCalls().removeDirectory(folder.c_str()) != FALSE;
}

HRESULT CFileBrowsingUDisk::DeleteFolder(const wchar_t* name) {
  if (!name) return E_POINTER;
  m_cancel = false;
  bool removed = RemoveTree(Join(name));
  if (m_cancel) {
    m_cancel = false;
    return E_ABORT;
  }
  return removed ? S_OK : E_FAIL;
}

HRESULT CFileBrowsingUDisk::Cancel() {
  m_cancel = true;
  return S_OK;
}
