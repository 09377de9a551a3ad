// The phone's capability file "default-capability.xml": its storage type and
// the well-known folders of a volume.
#pragma once

#include <cstddef>
#include <string>

class CVolumeInfo;

extern const wchar_t kFbCapabilityFileName[];  // "default-capability.xml"
extern const wchar_t kFbMarkerFileName[];       // "Lurracks.IND"

struct FbCapability {
  bool hasStorageType = false;
  std::wstring storageType;  // text of devices/device/storage/type
};

// Loads the XML document from memory with DTDs, validation and external
// resolution off, stores every well-known folder it names in `volume` (the
// volume's root path joined with the element's text) and fills `capability`.
// Returns false, changing nothing, when the document does not load.
bool FbApplyCapabilityXml(const void* bytes, size_t size, CVolumeInfo* volume, FbCapability* capability);

// The same from a file; false when it cannot be read or does not load.
bool FbApplyCapabilityFile(const std::wstring& path, CVolumeInfo* volume, FbCapability* capability);
