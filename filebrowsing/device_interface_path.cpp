/*
 * Finds a device by walking the present devices of an interface class and comparing instance
 * identifiers, then asks each of its interfaces for details until one answers. The device list is
 * released on every way out once it has been opened.
 */
#include "device_interface_path.h"

#include <setupapi.h>

#include <string>

#include "fb_node.h"

int GetDeviceInterfacePath(wchar_t* path, DWORD capacity, REFGUID interfaceClass, const wchar_t* instanceId) {
  if (!instanceId) return 0;
  HDEVINFO set = SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return 0;
  int result = 0;
  SP_DEVINFO_DATA device;
  device.cbSize = sizeof device;
  // A result of 1 ends this loop as well. A matching device without a readable interface does not,
  // and the search goes on.
  for (DWORD i = 0; !result && SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    wchar_t id[256];
    if (!SetupDiGetDeviceInstanceIdW(set, &device, id, 256, nullptr)) break;
    if (lstrcmpiW(id, instanceId) != 0) continue;
    SP_DEVICE_INTERFACE_DATA item;
    item.cbSize = sizeof item;
    for (DWORD j = 0; SetupDiEnumDeviceInterfaces(set, &device, &interfaceClass, j, &item); ++j) {
      alignas(8) BYTE buffer[1024];
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
      // The API expects the size of the fixed structure here and takes the size of the whole
      // buffer as a separate argument.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      if (!SetupDiGetDeviceInterfaceDetailW(set, &item, detail, sizeof buffer, nullptr, nullptr)) continue;
      // Terminate inside the record whatever the device wrote.
      buffer[sizeof buffer - 2] = 0;
      buffer[sizeof buffer - 1] = 0;
      FbCopyText(path, capacity, detail->DevicePath);
      result = 1;
      break;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return result;
}
