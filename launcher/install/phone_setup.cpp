/*
 * Finds application setup packages on connected phones and copies a chosen one to the PC. Both
 * kinds of phone take the same path: list the device instance ids, open each device, walk the
 * applications folder of its volumes and append a record for each matching file.
 * QueryPhoneApplications then cuts the list down to the newest record, which holds what
 * GetSetupFromPhone needs to reopen the same device and folder. Device lists, the path lookup and
 * the browsing objects come from one shared table, so replacing its entries redirects both the
 * search and the copy.
 */
#include "phone_setup.h"

#include <setupapi.h>

#include "device_interface_path.h"
#include "file_browsing_mtp.h"
#include "file_browsing_udisk.h"
#include "install_progress.h"
#include "install_rules.h"
#include "kdl_resource_ids.h"
#include "trace_message.h"

extern "C" const GUID kGuidDevinterfaceWpd = {0x6AC27878, 0xA6FA, 0x4155, {0xBA, 0x85, 0xF9, 0x8F, 0x49, 0x1D, 0x4F, 0x33}};
const wchar_t kPhoneApplicationsFolder[] = L"Morbiquen\\Applications";

namespace {

// These are setup classes, which select devices in ListDevices; the interface class above serves
// the path lookup instead.
const GUID kGuidDevclassUsb = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kGuidDevclassWpd = {0xEEC5AD98, 0x8080, 0x425F, {0x92, 0x2A, 0xDA, 0xBF, 0x3D, 0xE3, 0xF6, 0x9A}};

// Instance ids of the present devices of a setup class; with `service`,
// only those whose service property equals it (without letter case).
std::vector<std::wstring> ListDevices(const GUID& deviceClass, const wchar_t* service) {
  std::vector<std::wstring> ids;
  HDEVINFO set = SetupDiGetClassDevsW(&deviceClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return ids;
  SP_DEVINFO_DATA device = {};
  // SetupDiEnumDeviceInfo checks this size, so it must be set before the first call. The loop ends
  // when the call fails past the last device.
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    if (service) {
      wchar_t value[256] = {};
      DWORD type = 0;
      // The size passed is one character less than the buffer (510 of 512 bytes), so the zeroed
      // last character ends the text even when the stored value has no terminator. A device
      // without a service property is skipped.
      if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_SERVICE, &type, reinterpret_cast<BYTE*>(value),
                                             sizeof value - sizeof(wchar_t), nullptr) ||
          lstrcmpiW(value, service) != 0)
        continue;
    }
    wchar_t id[256] = {};
    // An id that does not fit into 256 characters makes the call fail, and the device is left out.
    if (SetupDiGetDeviceInstanceIdW(set, &device, id, 256, nullptr)) ids.push_back(id);
  }
  SetupDiDestroyDeviceInfoList(set);
  return ids;
}

std::vector<std::wstring> ListMassStorageDevices() { return ListDevices(kGuidDevclassUsb, L"usbstor"); }
std::vector<std::wstring> ListPortableDevices() { return ListDevices(kGuidDevclassWpd, nullptr); }

template <class T>
void SafeRelease(T*& object) {
  if (object) object->Release();
  object = nullptr;
}


}  // namespace

// The table is built on the first call and handed out by reference, so a changed entry holds for
// all later calls in the process.
PhoneDiscoverySystem& PhoneDiscoverySystemCalls() {
  static PhoneDiscoverySystem calls = {ListMassStorageDevices, ListPortableDevices, GetDeviceInterfacePath,
                                       CFileBrowsingUDisk::Create, CFileBrowsingMTP::Create};
  return calls;
}

STDMETHODIMP CPhoneUpdates::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // No reference is added, since AddRef and Release do nothing here; whoever advises the sink must
  // keep it alive until Unadvise.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFbEvents)) {
    *out = static_cast<IFbEvents*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE CPhoneUpdates::OnFbEvent(IFileBrowsing* source, DWORD eventId, void* data) {
  if (eventId != FbEventDownloadProgress || !m_dialog || !data) return 0;
  const FbEventData* progress = static_cast<const FbEventData*>(data);
  // The sender states the size of its structure; a shorter one is ignored, because reading it
  // would run past its end.
  if (progress->size < sizeof(FbEventData)) return 0;
  m_dialog->SetProgress64(progress->bytesDone, progress->totalBytes);
  // The cancel state is looked at only when a progress event arrives, so a transfer that reports
  // nothing is not cancelled from here.
  if (m_dialog->HasUserCancelled() && source) source->Cancel();
  return 0;
}

HRESULT OpenApplicationsFolder(IFbVolumeInfo* volume, IFileBrowsing* browsing, std::wstring* folder) {
  wchar_t root[kFbMaxPath] = {};
  if (FAILED(volume->GetRootPath(root)) || root[0] == L'\0') return E_FAIL;
  // Ends the text inside the buffer, whatever GetRootPath wrote.
  root[kFbMaxPath - 1] = L'\0';
  std::wstring path = root;
  // "E:" and "E:\" both lead to "E:\Morbiquen\Applications".
  if (path.back() != L'\\') path.push_back(L'\\');
  path += kPhoneApplicationsFolder;
  HRESULT result = browsing->SetPath(path.c_str());
  // Written only on success, so after a failure the caller's string is unchanged.
  if (SUCCEEDED(result)) *folder = path;
  return result;
}

int ListPhoneSetupFiles(IProgressDialog* dialog, AppSetupList* list, IFileBrowsing* browsing, int deviceType,
                        const std::wstring& deviceId, const std::wstring& pattern) {
  PackagePattern parts = SplitPackagePattern(pattern);
  IFbDeviceInfo* info = nullptr;
  if (FAILED(browsing->GetDeviceInfo(&info)) || !info) return 0;
  info->Refresh();
  DWORD volumes = info->GetVolumeCount();
  int result = 1;
  for (DWORD index = 0; index < volumes; ++index) {
    IFbVolumeInfo* volume = nullptr;
    // Only S_OK itself counts; any other success code passes over the volume.
    if (info->GetVolume(index, &volume) == S_OK && volume) {
      std::wstring folder;
      IFbNodeList* items = nullptr;
      // The order matters: GetFolderListing is given no path and relies on the folder set just
      // before. A volume without the applications folder is passed over and the next one is still
      // searched.
      if (SUCCEEDED(OpenApplicationsFolder(volume, browsing, &folder)) &&
          SUCCEEDED(browsing->GetFolderListing(&items, 0)) && items) {
        DWORD count = items->GetCount();
        for (DWORD i = 0; i < count; ++i) {
          IFbNode* item = nullptr;
          if (FAILED(items->GetItem(i, &item)) || !item) continue;
          wchar_t name[kFbMaxPath] = {};
          std::wstring version;
          if (item->GetType() == FbNodeTypeFile) {
            item->GetName(name, kFbMaxPath);
            name[kFbMaxPath - 1] = L'\0';
            // With the pattern "Suite_%Version%.zip", the file "Suite_1.2.zip" matches and yields
            // the version "1.2".
            if (MatchPackageName(parts, name, &version)) {
              AppSetupInfo record;
              record.name = name;
              record.file = name;
              record.version = version;
              record.deviceType = deviceType;
              // Device id and folder are kept as they were opened here, since GetSetupFromPhone
              // passes them to Open and SetPath again.
              record.deviceId = deviceId;
              record.folder = folder;
              IFbNodeFile* file = nullptr;
              if (SUCCEEDED(item->QueryInterface(IID_IFbNodeFile, reinterpret_cast<void**>(&file))) && file) {
                record.size = static_cast<int>(static_cast<DWORD>(file->GetSize()));
                file->Release();
              }
              list->push_back(record);
            }
          }
          item->Release();
        }
      }
      // Stands outside the condition, so a list that was handed out along with a failure code is
      // released too; null is accepted.
      SafeRelease(items);
    }
    SafeRelease(volume);
    // Asked once per volume; records found before the cancel stay in the list.
    if (UserCancelled(dialog)) {
      result = 0;
      break;
    }
  }
  info->Release();
  return result;
}

namespace {

int QueryPhones(IFileBrowsing* browsing, const std::vector<std::wstring>& devices, int deviceType,
                const std::wstring& pattern, AppSetupList* list, IProgressDialog* dialog) {
  for (const std::wstring& instanceId : devices) {
    std::wstring deviceId = instanceId;
    bool usable = true;
    // Mass-storage phones are opened by their instance id, portable devices by an interface path
    // that must be looked up first. The path then replaces the id, also in the records.
    if (deviceType == kSetupOnPortableDevicePhone) {
      wchar_t path[1024] = {};
      usable = PhoneDiscoverySystemCalls().getDeviceInterfacePath(path, 1024, kGuidDevinterfaceWpd,
                                                                  instanceId.c_str()) == 1;
      deviceId = path;
    }
    if (usable && SUCCEEDED(browsing->Open(deviceId.c_str()))) {
      // The result is not needed: a cancel is asked for again below, and a phone without device
      // information must not end the search for the others.
      ListPhoneSetupFiles(dialog, list, browsing, deviceType, deviceId, pattern);
      browsing->Close();
    }
    if (UserCancelled(dialog)) return 0;
  }
  return 1;
}

}  // namespace

int QueryUDiskPhones(const std::wstring& pattern, AppSetupList* list, IProgressDialog* dialog) {
  PhoneDiscoverySystem& system = PhoneDiscoverySystemCalls();
  IFileBrowsing* browsing = nullptr;
  if (FAILED(system.createMassStorageBrowsing(&browsing)) || !browsing) return 0;
  int result = QueryPhones(browsing, system.listMassStorageDevices(), kSetupOnMassStoragePhone, pattern, list, dialog);
  browsing->Release();
  return result;
}

int QueryMtpPhones(const std::wstring& pattern, AppSetupList* list, IProgressDialog* dialog) {
  PhoneDiscoverySystem& system = PhoneDiscoverySystemCalls();
  IFileBrowsing* browsing = nullptr;
  if (FAILED(system.createPortableDeviceBrowsing(&browsing)) || !browsing) return 0;
  int result = QueryPhones(browsing, system.listPortableDevices(), kSetupOnPortableDevicePhone, pattern, list, dialog);
  browsing->Release();
  return result;
}

int QueryPhoneApplications(IProgressDialog* dialog, HINSTANCE resources, AppSetupList* list,
                           const std::wstring& pattern) {
  ShowProgressStep(dialog, resources, IDS_SEARCHING_PHONES);
  // Neither result is looked at, so when one kind of phone cannot be browsed, the records of the
  // other kind still count.
  QueryUDiskPhones(pattern, list, dialog);
  QueryMtpPhones(pattern, list, dialog);
  if (list->size() > 1) {
    // A record without a version goes in as null, which is older than any version, so it can win
    // only when no record has one; the list then ends up empty. Of "1.2", null and "1.10", the
    // last wins, because fields compare as numbers and 10 is above 2. A list of one record skips
    // this step and stays as it is.
    std::vector<const wchar_t*> versions;
    for (const AppSetupInfo& record : *list)
      versions.push_back(record.HasVersion() ? record.version.c_str() : nullptr);
    // Must be a copy, because clear() destroys the element that a reference would point to.
    AppSetupInfo best = (*list)[PickNewestVersion(versions)];
    list->clear();
    if (best.HasVersion()) list->push_back(best);
  }
  return 1;
}

int GetSetupFromPhone(CPhoneUpdates* sink, IProgressDialog* dialog, HINSTANCE resources, std::wstring* localPath,
                      const AppSetupInfo& record) {
  ShowProgressStep(dialog, resources, IDS_COPYING_FROM_PHONE);
  wchar_t temp[MAX_PATH] = {};
  DWORD length = GetTempPathW(MAX_PATH, temp);
  // When the buffer is too small, GetTempPathW returns the size it needs, so a length of MAX_PATH
  // or more is a failure too.
  if (length == 0 || length >= MAX_PATH) {
    TraceMessage("GetTempPath() failed: Error 0x%08x", static_cast<unsigned>(GetLastError()));
    return 0;
  }
  *localPath = std::wstring(temp) + L"KDL\\Setup.zip";
  // `localPath` is already set at this point, so after a failure it names a file that may not
  // exist; callers must go by the return value.
  PhoneDiscoverySystem& system = PhoneDiscoverySystemCalls();
  IFileBrowsing* browsing = nullptr;
  // Starting with a failure makes an unknown device type leave below without a browsing object.
  HRESULT created = E_FAIL;
  if (record.deviceType == kSetupOnMassStoragePhone)
    created = system.createMassStorageBrowsing(&browsing);
  else if (record.deviceType == kSetupOnPortableDevicePhone)
    created = system.createPortableDeviceBrowsing(&browsing);
  if (FAILED(created) || !browsing) return 0;
  if (FAILED(browsing->Open(record.deviceId.c_str()))) {
    browsing->Release();
    return 0;
  }
  int result = 0;
  if (SUCCEEDED(browsing->SetPath(record.folder.c_str()))) {
    // Set before Advise, so that the first event already finds the dialog, and cleared after
    // Unadvise, so that the sink keeps no pointer to it.
    sink->m_dialog = dialog;
    DWORD cookie = 0;
    // When this fails, the copy still runs, only without progress and cancel; Unadvise is then
    // left out, as there is no valid cookie.
    HRESULT advised = browsing->Advise(sink, &cookie);
    // Only S_OK counts as copied; another success code gives 0.
    result = browsing->Download(record.file.c_str(), localPath->c_str()) == S_OK ? 1 : 0;
    if (SUCCEEDED(advised)) browsing->Unadvise(cookie);
    sink->m_dialog = nullptr;
  }
  browsing->Close();
  browsing->Release();
  return result;
}

void TraceSetupList(const AppSetupList& list) {
  if (list.empty()) {
    TraceMessage("File list is empty!");
    return;
  }
  int number = 1;
  for (const AppSetupInfo& record : list) TraceMessage("File %d: Version: %ws", number++, record.version.c_str());
}
