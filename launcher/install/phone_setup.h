// Discovery of the application setup packages on the connected phones
// (folder "Morbiquen\Applications" of each storage volume, mass-storage and
// portable-device phones alike) and the copy of the chosen one to the PC.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "app_setup.h"
#include "fb_interfaces.h"

// What discovery asks of the system, replaceable by tests (Wine has no USB
// or portable devices).
struct PhoneDiscoverySystem {
  // Instance ids of the present USB devices served by "usbstor".
  std::vector<std::wstring> (*listMassStorageDevices)();
  // Instance ids of the present portable devices.
  std::vector<std::wstring> (*listPortableDevices)();
  // Portable-device interface path of a device instance; 1 when found.
  int (*getDeviceInterfacePath)(wchar_t* path, DWORD capacity, REFGUID interfaceClass, const wchar_t* instanceId);
  HRESULT (*createMassStorageBrowsing)(IFileBrowsing** out);
  HRESULT (*createPortableDeviceBrowsing)(IFileBrowsing** out);
};
// The process-wide table; starts with the real system.
PhoneDiscoverySystem& PhoneDiscoverySystemCalls();

extern "C" const GUID kGuidDevinterfaceWpd;

// The folder below a volume's root that holds the setup packages.
extern const wchar_t kPhoneApplicationsFolder[];

// The launcher's browsing event sink: turns download progress into the
// installation progress dialog's bar and cancels on the user's confirmed
// cancel. Lives on the stack; counts no references.
class CPhoneUpdates : public IFbEvents {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE OnFbEvent(IFileBrowsing* source, DWORD eventId, void* data) override;

  IProgressDialog* m_dialog = nullptr;  // set only while a download runs
};

// The setup packages on every phone: mass-storage phones first, then
// portable devices; with more than one, only the newest stays (on equal
// versions the later). Returns 1.
int QueryPhoneApplications(IProgressDialog* dialog, HINSTANCE resources, AppSetupList* list,
                           const std::wstring& pattern);
// 1, or 0 when the user cancelled or the browsing object was not made.
int QueryUDiskPhones(const std::wstring& pattern, AppSetupList* list, IProgressDialog* dialog);
int QueryMtpPhones(const std::wstring& pattern, AppSetupList* list, IProgressDialog* dialog);
// The packages of one open browsing object. 1, or 0 when the user cancelled
// or the object has no device information.
int ListPhoneSetupFiles(IProgressDialog* dialog, AppSetupList* list, IFileBrowsing* browsing, int deviceType,
                        const std::wstring& deviceId, const std::wstring& pattern);
// SetPath to "Morbiquen\Applications" of the volume; E_FAIL for an empty root.
HRESULT OpenApplicationsFolder(IFbVolumeInfo* volume, IFileBrowsing* browsing, std::wstring* folder);
// Copies the record's package to "KDL\Setup.zip" below the temporary folder
// (its path in `localPath`); 1 when copied.
int GetSetupFromPhone(CPhoneUpdates* sink, IProgressDialog* dialog, HINSTANCE resources, std::wstring* localPath,
                      const AppSetupInfo& record);
