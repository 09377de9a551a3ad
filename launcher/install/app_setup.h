// One available application setup, on a phone or on the web.
#pragma once

#include <string>
#include <vector>

enum : int { kSetupOnWeb = 0, kSetupOnMassStoragePhone = 1, kSetupOnPortableDevicePhone = 2 };

struct AppSetupInfo {
  int size = 0;                 // bytes, informational
  std::wstring name;            // application or file name
  std::wstring version;         // empty when the record is empty
  std::wstring installArguments;  // web offers only
  std::wstring url;             // web offers only
  int deviceType = kSetupOnWeb;
  std::wstring deviceId;        // instance id (mass storage) or interface path (portable device)
  std::wstring folder;          // folder of the package on the phone
  std::wstring file;            // file name of the package on the phone

  bool HasVersion() const { return !version.empty(); }
};

typedef std::vector<AppSetupInfo> AppSetupList;

// Traces a list as "File %d: Version: %ws" per record or "File list is empty!".
void TraceSetupList(const AppSetupList& list);
