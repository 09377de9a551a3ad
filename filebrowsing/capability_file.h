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

// What the reader does with "devices/device/storage/type": the
// mass-storage class types the volume by it, the portable-device class
// ignores it.
enum class FbStorageTypeUse { kIgnore, kTypeTheVolume };

// Loads the XML document from memory with DTDs, validation and external
// resolution off, stores every well-known folder it names in `volume` (the
// volume's root path joined with the element's text) and fills `capability`.
// With kTypeTheVolume a storage type, when the document has one, first sets
// the volume's type: "PHONE" (ignoring case) internal unless the marker file
// is in the volume's root, anything else extended; "Memory Type" is traced.
// Returns false, changing nothing, when the document does not load.
bool FbApplyCapabilityXml(const void* bytes, size_t size, CVolumeInfo* volume, FbCapability* capability,
                          FbStorageTypeUse storageType = FbStorageTypeUse::kIgnore);

// The same from a file; false when it cannot be read or does not load.
bool FbApplyCapabilityFile(const std::wstring& path, CVolumeInfo* volume, FbCapability* capability,
                           FbStorageTypeUse storageType = FbStorageTypeUse::kIgnore);
