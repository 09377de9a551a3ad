// The contract between the launcher and the phone storage browsing objects:
// interfaces in slot order, their identifiers, the event records and the
// browsing status codes.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <cstddef>

// Browsing status codes.
const HRESULT FbStatusNotOpen = static_cast<HRESULT>(0x80040200);
// Not the same value as E_OUTOFMEMORY, so a caller that handles memory failures has to test for
// both. Like its neighbours it lies in the 0x80040200 range, which COM leaves to interfaces for
// codes of their own.
const HRESULT FbStatusOutOfMemory = static_cast<HRESULT>(0x80040211);
const HRESULT FbStatusPathNotFound = static_cast<HRESULT>(0x80040213);
const HRESULT FbStatusStorageRemoved = static_cast<HRESULT>(0x80040214);
// A missing object on a portable device.
const HRESULT FbStatusObjectNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Capability words.
const DWORD FbCapabilitiesBase = 0xD0000000;
// Differs from the base word only in bit 0x01000000. The mass-storage word below equals the base,
// so that bit is what tells the two apart.
const DWORD FbCapabilitiesMtp = 0xD1000000;
const DWORD FbCapabilitiesUDisk = 0xD0000000;

// Item types.
enum : DWORD { FbNodeTypePlain = 0, FbNodeTypeFolder = 1, FbNodeTypeFile = 2 };
// Volume types.
enum : DWORD { FbVolumeInternal = 1, FbVolumeExtended = 2 };
// Sort keys.
enum : DWORD { FbSortNone = 0, FbSortName = 1, FbSortSize = 2, FbSortModificationTime = 5 };
// GetItemCount flags.
enum : DWORD { FbCountDescend = 1, FbCountFolders = 2, FbCountFiles = 4 };

// Event ids of IFbEvents::OnFbEvent.
enum : DWORD {
  // The id decides how a receiver may read the untyped data pointer of OnFbEvent, so check it
  // before casting. The numbers are part of the contract and must keep their values.
  FbEventPathChanged = 1,
  FbEventUploadProgress = 2,
  FbEventDownloadProgress = 3,
  FbEventFileDeleted = 4,
  FbEventFolderCreated = 5,
  FbEventFolderDeleted = 6,
  // From here on the record is no longer FbEventData: this event and number 9 carry
  // FbChangeEventData.
  FbEventObjectChanged = 7,
  // Neither of the two data records is declared for this event, so do not cast its data pointer to
  // one of them.
  FbEventDeviceRemoved = 8,
  FbEventStorageChanged = 9,
};

// Kinds of FbChangeEventData.
enum : DWORD { FbChangeRemoved = 0, FbChangeAdded = 1, FbChangeOther = 2 };

// Counts wchar_t units, not bytes. It fixes the length of the path in FbChangeEventData, so a
// change here breaks that record's layout.
const size_t kFbMaxPath = 260;

// Data of events 1 to 6; valid only during the call. `size` is the
// structure's real size on each build (24 for 32-bit code, 32 for 64-bit).
struct FbEventData {
  // Comes first in both data records, so a receiver can read it before relying on any other field.
  DWORD size;
  // The pointer makes the layout differ between builds: it sits at offset 4 in 32-bit code and at
  // 8 in 64-bit code, where four bytes of padding come before it. A receiver that needs the text
  // after the call has to copy the characters.
  const wchar_t* name;
  ULONGLONG totalBytes;
  ULONGLONG bytesDone;
};
#ifdef _WIN64
// 4 bytes of size, 4 of padding, 8 of pointer and two 8-byte counters make 32. Launcher and
// browsing objects exchange this record in memory, so a changed field should stop the build here
// and not fail at run time.
static_assert(sizeof(FbEventData) == 32, "64-bit FbEventData layout");
static_assert(offsetof(FbEventData, name) == 8 && offsetof(FbEventData, totalBytes) == 16 &&
                  offsetof(FbEventData, bytesDone) == 24,
              "64-bit FbEventData layout");
#else
// Here the pointer takes 4 bytes, so size and name fill the first 8 without padding, and the
// counters bring the total to 24.
static_assert(sizeof(FbEventData) == 24, "32-bit FbEventData layout");
static_assert(offsetof(FbEventData, name) == 4 && offsetof(FbEventData, totalBytes) == 8 &&
                  offsetof(FbEventData, bytesDone) == 16,
              "32-bit FbEventData layout");
#endif

// Data of events 7 and 9.
#pragma pack(push, 4)
struct FbChangeEventData {
  DWORD size;  // 532
  DWORD kind;  // FbChangeAdded, FbChangeRemoved, FbChangeOther
  // The text is held inside the record, 260 * 2 = 520 bytes, so copying the record copies the path
  // too.
  wchar_t path[kFbMaxPath];
  DWORD onRemovableStorage;
};
#pragma pack(pop)
// 4 + 4 + 520 + 4 = 532. No member needs more than 4-byte alignment and none is a pointer, so
// 32-bit and 64-bit builds share this layout.
static_assert(sizeof(FbChangeEventData) == 532, "FbChangeEventData layout");
static_assert(offsetof(FbChangeEventData, path) == 8 && offsetof(FbChangeEventData, onRemovableStorage) == 528,
              "FbChangeEventData layout");

extern "C" {
// These are declarations only, so linking needs one definition of each. extern "C" keeps the names
// the same for C and C++ code.
extern const IID IID_IFileBrowsing;
extern const IID IID_IFbEvents;
extern const IID IID_IFbDeviceInfo;
extern const IID IID_IFbVolumeInfo;
extern const IID IID_IFbNodeList;
extern const IID IID_IFbNode;
extern const IID IID_IFbNodeFile;
extern const IID IID_IFbNodeFolder;
}

// The interfaces name each other in their signatures before they are defined, as IFileBrowsing
// does with IFbNodeList, so the names are introduced first.
struct IFbEvents;
struct IFbDeviceInfo;
struct IFbVolumeInfo;
struct IFbNodeList;
struct IFbNode;

// ForEachChild callback: a result of 0 stops the walk.
typedef DWORD(CALLBACK* FbNodeCallback)(IFbNode* item, void* context);

// The numbers at the line ends are vtable slots; IUnknown takes 0 to 2. Callers built earlier call
// by slot, so methods must not be reordered, removed or inserted, and a changed signature breaks
// them as well. The same holds for the interfaces below.
struct IFileBrowsing : public IUnknown {
  // The cookie returned here is what Unadvise takes to end the connection, so the caller has to
  // keep it.
  virtual HRESULT STDMETHODCALLTYPE Advise(IFbEvents* sink, DWORD* cookie) = 0;                 // 3
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;                                 // 4
  virtual HRESULT STDMETHODCALLTYPE Open(const wchar_t* device) = 0;                            // 5
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                                // 6
  // Returns a plain DWORD and not an HRESULT. Do not test it with SUCCEEDED, which would take 0
  // for success.
  virtual DWORD STDMETHODCALLTYPE IsOpen() = 0;                                                 // 7
  virtual HRESULT STDMETHODCALLTYPE GetType(wchar_t* buffer, DWORD capacity) = 0;               // 8
  virtual HRESULT STDMETHODCALLTYPE SetUserValue(DWORD value) = 0;                              // 9
  virtual DWORD STDMETHODCALLTYPE GetUserValue() = 0;                                           // 10
  virtual HRESULT STDMETHODCALLTYPE GetDeviceInfo(IFbDeviceInfo** info) = 0;                    // 11
  virtual DWORD STDMETHODCALLTYPE GetCapabilities() = 0;                                        // 12
  virtual HRESULT STDMETHODCALLTYPE FillFolder(IFbNode* folder, DWORD recursive) = 0;           // 13
  // The list comes back through an out pointer, and under COM rules the caller then owns a
  // reference and has to release it. This goes for the other methods here with an interface
  // pointer as out parameter. FillFolder works instead on a node that the caller already has.
  virtual HRESULT STDMETHODCALLTYPE GetFolderListing(IFbNodeList** list, DWORD recursive) = 0;  // 14
  virtual HRESULT STDMETHODCALLTYPE GoToParent() = 0;                                           // 15
  virtual HRESULT STDMETHODCALLTYPE SetPath(const wchar_t* path) = 0;                           // 16
  virtual DWORD STDMETHODCALLTYPE GetPath(wchar_t* buffer, DWORD capacity) = 0;                 // 17
  virtual HRESULT STDMETHODCALLTYPE Upload(const wchar_t* localSource, const wchar_t* name) = 0;  // 18
  virtual HRESULT STDMETHODCALLTYPE Download(const wchar_t* name, const wchar_t* localTarget) = 0;  // 19
  // This slot and the next hold places 20 and 21. Taking them out would move DeleteFile and
  // everything after it to lower slots.
  virtual HRESULT STDMETHODCALLTYPE Reserved1(DWORD ignored) = 0;                               // 20
  virtual HRESULT STDMETHODCALLTYPE Reserved2(DWORD ignored) = 0;                               // 21
  // Named DeleteFileW where windows.h maps DeleteFile, consistently for every user.
  virtual HRESULT STDMETHODCALLTYPE DeleteFile(const wchar_t* name) = 0;                        // 22
  virtual HRESULT STDMETHODCALLTYPE CreateFolder(const wchar_t* name, DWORD enter) = 0;         // 23
  virtual HRESULT STDMETHODCALLTYPE DeleteFolder(const wchar_t* name) = 0;                      // 24
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;                                               // 25
};

// Here the direction is reversed: the listener implements this interface and the browsing object
// calls it. `source` lets one sink serve several browsing objects.
struct IFbEvents : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnFbEvent(IFileBrowsing* source, DWORD eventId, void* data) = 0;  // 3
};

struct IFbDeviceInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Refresh() = 0;                                    // 3
  virtual DWORD STDMETHODCALLTYPE GetVolumeCount() = 0;                               // 4
  // The index refers to the same set that GetVolumeCount counts, so fetch the count again after a
  // Refresh.
  virtual HRESULT STDMETHODCALLTYPE GetVolume(DWORD index, IFbVolumeInfo** volume) = 0;  // 5
};

struct IFbVolumeInfo : public IUnknown {
  // The result is one of the FbVolumeInternal and FbVolumeExtended values, which start at 1, so 0
  // is neither.
  virtual DWORD STDMETHODCALLTYPE GetType() = 0;                                                     // 3
  virtual HRESULT STDMETHODCALLTYPE GetRootPath(wchar_t* buffer) = 0;                                // 4
  virtual HRESULT STDMETHODCALLTYPE GetSpace(ULONGLONG* capacity, ULONGLONG* freeBytes) = 0;         // 5
  virtual DWORD STDMETHODCALLTYPE GetFolderCount() = 0;                                              // 6
  virtual HRESULT STDMETHODCALLTYPE GetFolderAt(DWORD index, wchar_t* key, wchar_t* path) = 0;       // 7
  virtual HRESULT STDMETHODCALLTYPE GetFolder(const wchar_t* key, wchar_t* path) = 0;                // 8
  // A C++ bool is one byte, unlike the 4-byte BOOL and the DWORD results elsewhere in this
  // contract. Code that calls through the slot by hand must look at the low byte only.
  virtual bool STDMETHODCALLTYPE IsFolder(const wchar_t* key, const wchar_t* path) = 0;              // 9
};

struct IFbNodeList : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;                                             // 3
  virtual DWORD STDMETHODCALLTYPE GetCount() = 0;                                            // 4
  virtual HRESULT STDMETHODCALLTYPE Add(IFbNode* item) = 0;                                  // 5
  // The index comes before the item here, while GetItem has the index first and the out pointer
  // last.
  virtual HRESULT STDMETHODCALLTYPE InsertAt(DWORD index, IFbNode* item) = 0;                // 6
  virtual HRESULT STDMETHODCALLTYPE Remove(IFbNode* item) = 0;                               // 7
  virtual HRESULT STDMETHODCALLTYPE Clone(IFbNodeList** copy) = 0;                           // 8
  virtual HRESULT STDMETHODCALLTYPE GetItem(DWORD index, IFbNode** item) = 0;                // 9
  // `key` is one of the FbSort values. They are not consecutive, as FbSortModificationTime is 5,
  // so they cannot serve as a dense table index.
  virtual HRESULT STDMETHODCALLTYPE Sort(DWORD key, DWORD ascending) = 0;                    // 10
  // Takes the item type as well as the name, so a file and a folder of the same name can be told
  // apart.
  virtual HRESULT STDMETHODCALLTYPE Find(DWORD type, const wchar_t* name, IFbNode** item) = 0;  // 11
};

// The part common to files and folders. IFbNodeFile and IFbNodeFolder derive from IUnknown and not
// from this interface, so a pointer to a node must not be cast to them; the way across is
// QueryInterface.
struct IFbNode : public IUnknown {
  virtual DWORD STDMETHODCALLTYPE GetType() = 0;                                                        // 3
  virtual HRESULT STDMETHODCALLTYPE SetParent(IFbNode* parent) = 0;                                     // 4
  virtual HRESULT STDMETHODCALLTYPE GetParent(IFbNode** parent) = 0;                                    // 5
  // `type` takes an FbNodeType value, the same set that GetType reports.
  virtual HRESULT STDMETHODCALLTYPE CreateChild(DWORD type, const wchar_t* name, IFbNode** child) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE SetChildren(IFbNodeList* children) = 0;                             // 7
  virtual HRESULT STDMETHODCALLTYPE GetChildren(IFbNodeList** children) = 0;                            // 8
  // `context` is handed to the callback for the caller's own use. The callback has to return a
  // nonzero value to go on, so one that returns S_OK, which is 0, ends the walk at the first item.
  virtual DWORD STDMETHODCALLTYPE ForEachChild(DWORD recursive, FbNodeCallback callback, void* context) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE Clone(IFbNode** copy) = 0;                                          // 10
  virtual HRESULT STDMETHODCALLTYPE SetName(const wchar_t* name) = 0;                                   // 11
  virtual DWORD STDMETHODCALLTYPE GetName(wchar_t* buffer, DWORD capacity) = 0;                         // 12
  virtual DWORD STDMETHODCALLTYPE GetFullPath(wchar_t* buffer, DWORD capacity) = 0;                     // 13
  virtual HRESULT STDMETHODCALLTYPE SetPropertyInt(const wchar_t* name, LONG value) = 0;                // 14
  virtual HRESULT STDMETHODCALLTYPE SetProperty(const wchar_t* name, const wchar_t* value) = 0;         // 15
  // The value itself is the return, with no status beside it. To notice a property that is not
  // there, pass a default that cannot occur as a real value.
  virtual LONG STDMETHODCALLTYPE GetPropertyInt(const wchar_t* name, LONG defaultValue) = 0;            // 16
  virtual HRESULT STDMETHODCALLTYPE GetProperty(const wchar_t* name, wchar_t* buffer, DWORD capacity) = 0;  // 17
  virtual HRESULT STDMETHODCALLTYPE RemoveProperty(const wchar_t* name) = 0;                            // 18
  virtual int STDMETHODCALLTYPE CompareName(const wchar_t* name) = 0;                                   // 19
};

struct IFbNodeFile : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetSize(ULONGLONG size) = 0;              // 3
  virtual ULONGLONG STDMETHODCALLTYPE GetSize() = 0;                          // 4
  virtual HRESULT STDMETHODCALLTYPE SetAttributes(DWORD attributes) = 0;      // 5
  virtual DWORD STDMETHODCALLTYPE GetAttributes() = 0;                        // 6
  virtual HRESULT STDMETHODCALLTYPE SetCreationTime(FILETIME time) = 0;       // 7
  // An 8-byte structure returned by value from a virtual method depends on the compiler's calling
  // convention for member functions, so caller and implementation have to agree on it. The other
  // two time getters are alike in this.
  virtual FILETIME STDMETHODCALLTYPE GetCreationTime() = 0;                   // 8
  virtual HRESULT STDMETHODCALLTYPE SetModificationTime(FILETIME time) = 0;   // 9
  virtual FILETIME STDMETHODCALLTYPE GetModificationTime() = 0;               // 10
  virtual HRESULT STDMETHODCALLTYPE SetAccessTime(FILETIME time) = 0;         // 11
  virtual FILETIME STDMETHODCALLTYPE GetAccessTime() = 0;                     // 12
};

struct IFbNodeFolder : public IUnknown {
  virtual ULONGLONG STDMETHODCALLTYPE GetTotalSize(DWORD recursive) = 0;  // 3
  // `flags` combines the FbCount bits: FbCountFolders | FbCountFiles is 6, and adding
  // FbCountDescend makes 7.
  virtual DWORD STDMETHODCALLTYPE GetItemCount(DWORD flags) = 0;         // 4
};

#ifdef __CRT_UUID_DECL
// The macro comes from the MinGW-w64 headers and ties each identifier to its type so that __uuidof
// works there; other compilers skip the block. The values have to stay equal to the IID constants
// declared above, or __uuidof and those constants would name different interfaces.
__CRT_UUID_DECL(IFileBrowsing, 0x7E12EE3B, 0x820B, 0x48ED, 0x90, 0x65, 0xCE, 0xD0, 0x83, 0xC7, 0x87, 0xDC)
__CRT_UUID_DECL(IFbEvents, 0x9C3FA365, 0xCFEE, 0x48B3, 0x81, 0x29, 0x8D, 0x47, 0xC7, 0x96, 0x16, 0x17)
__CRT_UUID_DECL(IFbDeviceInfo, 0x7581A9D1, 0x0587, 0x4F2F, 0x83, 0xED, 0x3D, 0x16, 0x52, 0x73, 0xD7, 0xF1)
__CRT_UUID_DECL(IFbVolumeInfo, 0x5819E0E0, 0x31CD, 0x4863, 0x80, 0x61, 0x36, 0xB3, 0xA5, 0x32, 0x29, 0xBE)
__CRT_UUID_DECL(IFbNodeList, 0x6E6F7A3A, 0xFF6A, 0x44F1, 0x86, 0xD4, 0x6B, 0x5C, 0x56, 0xEA, 0x59, 0xF9)
__CRT_UUID_DECL(IFbNode, 0x3104467A, 0x3BE6, 0x4631, 0x9D, 0x39, 0x19, 0x07, 0x9F, 0x21, 0x06, 0x1E)
__CRT_UUID_DECL(IFbNodeFile, 0x36BF9488, 0xA480, 0x4A0E, 0xAF, 0x7C, 0x81, 0x58, 0x74, 0x88, 0x75, 0xDA)
__CRT_UUID_DECL(IFbNodeFolder, 0xF2B03270, 0xC6D7, 0x4E1F, 0xBA, 0x63, 0xBF, 0x69, 0x68, 0xA1, 0xA4, 0xB4)
#endif
