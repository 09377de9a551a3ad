// Our own declarations of the Windows Portable Devices interfaces, class ids,
// property keys, content types and events that the portable-device browsing
// object uses (the toolchain carries only the value and collection types).
//
// Slot order follows the published interface definitions. Each interface
// lists its methods after IUnknown in the documented order; a wrong order
// would pass against our fake device and fail on Windows.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <propidl.h>
#include <wtypes.h>
#include <portabledevicetypes.h>

// The interfaces refer to one another before they are defined, as when IPortableDevice::Content
// returns an IPortableDeviceContent. Pointers are all that is needed, so these declarations
// suffice.
struct IPortableDeviceContent;
struct IPortableDeviceCapabilities;
struct IPortableDeviceEventCallback;
struct IPortableDeviceProperties;
struct IPortableDeviceResources;
struct IEnumPortableDeviceObjectIDs;

// The starting point: after Open, Content leads to the objects, and from there to their properties
// and data. IUnknown fills slots 0 to 2, so Open is slot 3 and Content slot 5; inserting a method
// would shift those after it.
struct IPortableDevice : public IUnknown {
  // Has to succeed before the other services are used. clientInfo carries the WPD_CLIENT_ values
  // declared below.
  virtual HRESULT STDMETHODCALLTYPE Open(LPCWSTR pnpDeviceId, IPortableDeviceValues* clientInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendCommand(DWORD flags, IPortableDeviceValues* parameters,
                                                IPortableDeviceValues** results) = 0;
  virtual HRESULT STDMETHODCALLTYPE Content(IPortableDeviceContent** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE Capabilities(IPortableDeviceCapabilities** capabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // The cookie identifies this registration and is needed again for Unadvise. It is allocated for
  // the caller, who frees it with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE Advise(DWORD flags, IPortableDeviceEventCallback* callback,
                                           IPortableDeviceValues* parameters, LPWSTR* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(LPCWSTR cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPnPDeviceID(LPWSTR* pnpDeviceId) = 0;
};

// Objects are addressed by identifier strings, not by paths, so a path has to be resolved by
// walking down from a parent to its children.
struct IPortableDeviceContent : public IUnknown {
  // Lists the direct children of the parent, not the whole tree; a deep walk calls it again for
  // each child. Starting at WPD_DEVICE_OBJECT_ID gives the top level.
  virtual HRESULT STDMETHODCALLTYPE EnumObjects(DWORD flags, LPCWSTR parentObjectId, IPortableDeviceValues* filter,
                                                IEnumPortableDeviceObjectIDs** objects) = 0;
  virtual HRESULT STDMETHODCALLTYPE Properties(IPortableDeviceProperties** properties) = 0;
  virtual HRESULT STDMETHODCALLTYPE Transfer(IPortableDeviceResources** resources) = 0;
  // For objects without data, such as folders. The new identifier is returned at once and freed
  // with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE CreateObjectWithPropertiesOnly(IPortableDeviceValues* values,
                                                                   LPWSTR* objectId) = 0;
  // The object is complete once its data has been written to the returned stream and the stream
  // committed. The new identifier is then read through IPortableDeviceDataStream.
  virtual HRESULT STDMETHODCALLTYPE CreateObjectWithPropertiesAndData(IPortableDeviceValues* values, IStream** data,
                                                                      DWORD* optimalWriteBufferSize,
                                                                      LPWSTR* cookie) = 0;
  // Takes a collection, so the outcome can be mixed: S_FALSE means that some objects were not
  // deleted, and results tells which. SUCCEEDED alone would miss that.
  virtual HRESULT STDMETHODCALLTYPE Delete(DWORD options, IPortableDevicePropVariantCollection* objectIds,
                                           IPortableDevicePropVariantCollection** results) = 0;
  // Object identifiers may change between sessions, persistent ones do not; this turns stored
  // persistent identifiers back into usable ones.
  virtual HRESULT STDMETHODCALLTYPE GetObjectIDsFromPersistentUniqueIDs(IPortableDevicePropVariantCollection* ids,
                                                                        IPortableDevicePropVariantCollection** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  // The destination is the identifier of the target object, not a path.
  virtual HRESULT STDMETHODCALLTYPE Move(IPortableDevicePropVariantCollection* objectIds, LPCWSTR destination,
                                         IPortableDevicePropVariantCollection** results) = 0;
  virtual HRESULT STDMETHODCALLTYPE Copy(IPortableDevicePropVariantCollection* objectIds, LPCWSTR destination,
                                         IPortableDevicePropVariantCollection** results) = 0;
};

struct IEnumPortableDeviceObjectIDs : public IUnknown {
  // S_FALSE means fewer than count were returned, but the first "fetched" entries are still valid
  // and must be handled. Each string is freed with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, LPWSTR* objectIds, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPortableDeviceObjectIDs** copy) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
};

struct IPortableDeviceProperties : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSupportedProperties(LPCWSTR objectId, IPortableDeviceKeyCollection** keys) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyAttributes(LPCWSTR objectId, REFPROPERTYKEY key,
                                                          IPortableDeviceValues** attributes) = 0;
  // Passing no keys asks for every property. With S_FALSE at least one property could not be read,
  // so each value needs its own check.
  virtual HRESULT STDMETHODCALLTYPE GetValues(LPCWSTR objectId, IPortableDeviceKeyCollection* keys,
                                              IPortableDeviceValues** values) = 0;
  // Success is also per property: the results hold one error code for each value written.
  virtual HRESULT STDMETHODCALLTYPE SetValues(LPCWSTR objectId, IPortableDeviceValues* values,
                                              IPortableDeviceValues** results) = 0;
  virtual HRESULT STDMETHODCALLTYPE Delete(LPCWSTR objectId, IPortableDeviceKeyCollection* keys) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
};

struct IPortableDeviceResources : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSupportedResources(LPCWSTR objectId, IPortableDeviceKeyCollection** keys) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResourceAttributes(LPCWSTR objectId, REFPROPERTYKEY key,
                                                          IPortableDeviceValues** attributes) = 0;
  // The key picks the data stream, WPD_RESOURCE_DEFAULT being the file content. Reading in pieces
  // of optimalBufferSize suits the device's transfers.
  virtual HRESULT STDMETHODCALLTYPE GetStream(LPCWSTR objectId, REFPROPERTYKEY key, DWORD mode,
                                              DWORD* optimalBufferSize, IStream** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE Delete(LPCWSTR objectId, IPortableDeviceKeyCollection* keys) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  // Comes after Cancel, in slot 8, so Cancel is not the last method here.
  virtual HRESULT STDMETHODCALLTYPE CreateResource(IPortableDeviceValues* attributes, IStream** data,
                                                   DWORD* optimalWriteBufferSize, LPWSTR* cookie) = 0;
};

// Describes what the device supports, as opposed to what it currently contains.
struct IPortableDeviceCapabilities : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSupportedCommands(IPortableDeviceKeyCollection** commands) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCommandOptions(REFPROPERTYKEY command, IPortableDeviceValues** options) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFunctionalCategories(IPortableDevicePropVariantCollection** categories) = 0;
  // With WPD_FUNCTIONAL_CATEGORY_STORAGE this yields the identifiers of the storages, without a
  // search through the device's children.
  virtual HRESULT STDMETHODCALLTYPE GetFunctionalObjects(REFGUID category,
                                                         IPortableDevicePropVariantCollection** objectIds) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSupportedContentTypes(REFGUID category,
                                                             IPortableDevicePropVariantCollection** types) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSupportedFormats(REFGUID contentType,
                                                        IPortableDevicePropVariantCollection** formats) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSupportedFormatProperties(REFGUID format,
                                                                 IPortableDeviceKeyCollection** keys) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFixedPropertyAttributes(REFGUID format, REFPROPERTYKEY key,
                                                               IPortableDeviceValues** attributes) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  // The two event methods follow Cancel, which is slot 11, and so take slots 12 and 13.
  virtual HRESULT STDMETHODCALLTYPE GetSupportedEvents(IPortableDevicePropVariantCollection** events) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEventOptions(REFGUID event, IPortableDeviceValues** options) = 0;
};

// Implemented by the client and called by the device side. Calls can arrive on another thread than
// the one that used Advise, so shared state needs a lock.
struct IPortableDeviceEventCallback : public IUnknown {
  // WPD_EVENT_PARAMETER_EVENT_ID in the parameters tells which event it is. The parameters belong
  // to the caller; keeping them beyond the call takes an AddRef.
  virtual HRESULT STDMETHODCALLTYPE OnEvent(IPortableDeviceValues* eventParameters) = 0;
};

// Derives from IStream, whose methods end at slot 13, so GetObjectID is slot 14. It is obtained
// with QueryInterface from the stream of a newly created object.
struct IPortableDeviceDataStream : public IStream {
  // Call it after Commit, as the object has no final identifier before that.
  virtual HRESULT STDMETHODCALLTYPE GetObjectID(LPWSTR* objectId) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
};

extern "C" {
// These are declarations; exactly one source file has to define them. Without "extern", a C++
// constant would be local to each file.
extern const IID IID_IPortableDevice;
extern const IID IID_IPortableDeviceContent;
extern const IID IID_IPortableDeviceProperties;
extern const IID IID_IPortableDeviceResources;
extern const IID IID_IEnumPortableDeviceObjectIDs;
extern const IID IID_IPortableDeviceCapabilities;
extern const IID IID_IPortableDeviceEventCallback;
extern const IID IID_IPortableDeviceDataStream;
// Value and collection interfaces (declared by the toolchain, not defined by
// any of its libraries).
extern const IID kIidPortableDeviceValues;
extern const IID kIidPortableDeviceKeyCollection;
extern const IID kIidPortableDevicePropVariantCollection;

// Classes for CoCreateInstance, each used with the interface identifier of the same kind.
extern const CLSID CLSID_PortableDevice;
extern const CLSID CLSID_PortableDeviceValues;
extern const CLSID CLSID_PortableDeviceKeyCollection;
extern const CLSID CLSID_PortableDevicePropVariantCollection;

// A property key is a GUID plus a number, and many of these keys share the GUID. A comparison must
// cover both parts.
extern const PROPERTYKEY WPD_OBJECT_ID;
extern const PROPERTYKEY WPD_OBJECT_PARENT_ID;
extern const PROPERTYKEY WPD_OBJECT_NAME;
extern const PROPERTYKEY WPD_OBJECT_CONTENT_TYPE;
extern const PROPERTYKEY WPD_OBJECT_SIZE;
// The file name with its extension; WPD_OBJECT_NAME is a display name and may lack it.
extern const PROPERTYKEY WPD_OBJECT_ORIGINAL_FILE_NAME;
extern const PROPERTYKEY WPD_OBJECT_DATE_CREATED;
extern const PROPERTYKEY WPD_OBJECT_DATE_MODIFIED;
extern const PROPERTYKEY WPD_OBJECT_CAN_DELETE;
extern const PROPERTYKEY WPD_STORAGE_TYPE;
// Capacity and free space are unsigned 64-bit values read from a storage object, not from the
// device root.
extern const PROPERTYKEY WPD_STORAGE_CAPACITY;
extern const PROPERTYKEY WPD_STORAGE_FREE_SPACE_IN_BYTES;
extern const PROPERTYKEY WPD_FUNCTIONAL_OBJECT_CATEGORY;
// Names a resource for GetStream and is not a property to pass to GetValues.
extern const PROPERTYKEY WPD_RESOURCE_DEFAULT;
extern const PROPERTYKEY WPD_EVENT_PARAMETER_EVENT_ID;
extern const PROPERTYKEY WPD_CLIENT_NAME;
extern const PROPERTYKEY WPD_CLIENT_MAJOR_VERSION;
extern const PROPERTYKEY WPD_CLIENT_MINOR_VERSION;
extern const PROPERTYKEY WPD_CLIENT_REVISION;
extern const PROPERTYKEY WPD_CLIENT_SECURITY_QUALITY_OF_SERVICE;
// Takes access flags such as GENERIC_READ, which lets a client open the device for reading alone.
extern const PROPERTYKEY WPD_CLIENT_DESIRED_ACCESS;

extern const GUID WPD_CONTENT_TYPE_FOLDER;
// Storages have this type rather than the folder type, so a walk that enters folders alone would
// stop at the top level.
extern const GUID WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT;
extern const GUID WPD_CONTENT_TYPE_GENERIC_FILE;
extern const GUID WPD_FUNCTIONAL_CATEGORY_STORAGE;
// The event GUIDs are matched against the value of WPD_EVENT_PARAMETER_EVENT_ID.
extern const GUID WPD_EVENT_OBJECT_ADDED;
extern const GUID WPD_EVENT_OBJECT_REMOVED;
extern const GUID WPD_EVENT_OBJECT_UPDATED;
extern const GUID WPD_EVENT_DEVICE_REMOVED;
}

// Storage types (WPD_STORAGE_TYPE values).
enum : ULONG {
  // The device reports these as plain numbers, so the values are fixed: built-in memory is
  // typically 3 and a memory card 4.
  WPD_STORAGE_TYPE_UNDEFINED = 0,
  WPD_STORAGE_TYPE_FIXED_ROM = 1,
  WPD_STORAGE_TYPE_REMOVABLE_ROM = 2,
  WPD_STORAGE_TYPE_FIXED_RAM = 3,
  WPD_STORAGE_TYPE_REMOVABLE_RAM = 4,
};

// The device root's object identifier.
#define WPD_DEVICE_OBJECT_ID L"DEVICE"
// Delete option: remove the object with everything below it.
const DWORD PORTABLE_DEVICE_DELETE_WITH_RECURSION = 1;

#ifdef __CRT_UUID_DECL
// Ties the identifier to the type so that __uuidof works with MinGW, where this macro exists. The
// numbers must equal those of the matching IID constant, or QueryInterface would ask for a
// different interface.
__CRT_UUID_DECL(IPortableDevice, 0x625e2df8, 0x6392, 0x4cf0, 0x9a, 0xd1, 0x3c, 0xfa, 0x5f, 0x17, 0x77, 0x5c)
__CRT_UUID_DECL(IPortableDeviceEventCallback, 0xa8792a31, 0xf385, 0x493c, 0xa8, 0x93, 0x40, 0xf6, 0x4e, 0xb4, 0x5f,
                0x6e)
#endif
