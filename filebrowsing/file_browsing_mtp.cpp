/*
 * Gives file access to a portable device through the Windows Portable Devices COM API. A dedicated
 * thread opens the device, registers it in the global interface table and then waits to be closed,
 * while the other methods fetch their own pointer through m_gitCookie, where zero means not open.
 * The current folder is kept twice, as names in m_currentPath and as a device id in
 * m_currentObject, and lookups, listings, transfers and deletes work relative to it. Transfers run
 * through BlockCopy, which watches m_cancel, and failed ones ask RemovalCheck whether OnEvent has
 * meanwhile recorded a removal as the real reason.
 */
#include "file_browsing_mtp.h"

#include <shlwapi.h>

#include <algorithm>

#include "capability_file.h"
#include "fb_node.h"
#include "trace_message.h"
#include "win32fw/com_ptr.h"

namespace {

// Lookup's answer for a missing name. CreateFolder goes on to create a folder on exactly this
// code, so other lookup errors must keep their own values.
const HRESULT kObjectNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// What a values collection answers for a key it does not hold. OnEvent uses it to tell an event
// without a category from a failed read.
const HRESULT kNoCategory = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
const HRESULT kDeviceBusy = static_cast<HRESULT>(0x802A0006);
// Ids asked for in one Next call. FillFolderAt takes a block with fewer ids as the last one, so
// the array size, the request and that test must use the same number.
const DWORD kBlockIds = 16;
const HRESULT kPathTooLong = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
const HRESULT kFileTooLarge = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);

// The standard table is shared by the whole process, so a cookie registered on the device thread
// works through an instance created on another thread. The calling thread must have COM
// initialized.
HRESULT Git(IGlobalInterfaceTable** git) {
  return CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                          reinterpret_cast<void**>(git));
}

HRESULT NewValues(IPortableDeviceValues** values) {
  return CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER, kIidPortableDeviceValues,
                          reinterpret_cast<void**>(values));
}

// Returns false and leaves the output untouched when the key is missing or the text is null. The
// device API allocates the text, so it is freed here once copied.
bool ReadString(IPortableDeviceValues* values, REFPROPERTYKEY key, std::wstring* out) {
  LPWSTR text = nullptr;
  if (FAILED(values->GetStringValue(key, &text)) || !text) return false;
  *out = text;
  CoTaskMemFree(text);
  return true;
}

// The item name: the original file name, else the object name.
bool ObjectName(IPortableDeviceValues* values, std::wstring* name) {
  return ReadString(values, WPD_OBJECT_ORIGINAL_FILE_NAME, name) || ReadString(values, WPD_OBJECT_NAME, name);
}

// Storages show up below the device object as functional objects. Counting them as folders lets
// listings descend from the root into a storage.
bool IsFolderType(const GUID& type) {
  return IsEqualGUID(type, WPD_CONTENT_TYPE_FOLDER) || IsEqualGUID(type, WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT);
}

// A variant date counts days from 30 December 1899, so 1.5 is noon on 31 December 1899. A date
// that cannot be converted gives a zero FILETIME, whereas the date 0 converts to 30 December 1899
// itself.
FILETIME FromVariantTime(DOUBLE date) {
  SYSTEMTIME st;
  FILETIME ft = {0, 0};
  if (VariantTimeToSystemTime(date, &st)) SystemTimeToFileTime(&st, &ft);
  return ft;
}

// The reverse of FromVariantTime, with 0 for a time that cannot be converted. Neither direction
// shifts between time zones.
DOUBLE ToVariantTime(const FILETIME& ft) {
  SYSTEMTIME st;
  DOUBLE date = 0;
  if (FileTimeToSystemTime(&ft, &st)) SystemTimeToVariantTime(&st, &date);
  return date;
}

bool IsPathElement(const std::wstring& name) { return !name.empty() && name.find(L'\\') == std::wstring::npos; }

// "\A\B" becomes "\A". "\A" has its only separator at position 0 and becomes "\", as does a text
// without a separator, so the result is not empty for these short paths.
std::wstring RemoveLastElement(const std::wstring& path) {
  size_t cut = path.find_last_of(L'\\');
  if (cut == std::wstring::npos || cut == 0) return L"\\";
  return path.substr(0, cut);
}

// The root already ends in a separator: "\" and "A" give "\A", while "\A" and "B" give "\A\B".
std::wstring AppendElement(const std::wstring& path, const std::wstring& element) {
  if (!path.empty() && path.back() == L'\\') return path + element;
  return path + L"\\" + element;
}

}  // namespace

HRESULT CFileBrowsingMTP::Create(IFileBrowsing** out) {
  return fw::ComObject<CFileBrowsingMTP>::CreateInstance(IID_IFileBrowsing, reinterpret_cast<void**>(out));
}

CFileBrowsingMTP::CFileBrowsingMTP() = default;

CFileBrowsingMTP::~CFileBrowsingMTP() {
  // The device thread must not outlive the object.
  StopDeviceThread();
  ReleaseVolumes();
}

void CFileBrowsingMTP::ReleaseVolumes() {
  for (CVolumeInfo* volume : m_volumes) {
    // Slot 0 stays null when no internal storage was found.
    if (!volume) continue;
    // The volume may outlive this object: it must not call back into it.
    volume->SetFreeSpaceUpdater(nullptr);
    volume->Release();
  }
  m_volumes.clear();
}

HRESULT CFileBrowsingMTP::GetType(wchar_t* buffer, DWORD capacity) {
  FbCopyText(buffer, capacity, L"MTP");
  return S_OK;
}

// The object is its own device info. The caller receives a counted reference and has to release
// it.
HRESULT CFileBrowsingMTP::GetDeviceInfo(IFbDeviceInfo** info) {
  if (!info) return E_POINTER;
  *info = static_cast<IFbDeviceInfo*>(this);
  (*info)->AddRef();
  return S_OK;
}

// Synchronous although the work happens on another thread: it starts the device thread and waits
// until RunDevice has stored m_openStatus and signalled m_openedEvent. A null path is passed on as
// an empty one.
HRESULT CFileBrowsingMTP::Open(const wchar_t* devicePath) {
  // The device thread sets the cookie after a full success and clears it on its way out. While it
  // is set, a second Open does nothing, even for a different path.
  if (m_gitCookie != 0) {
    TraceMessage("MTP device already open");
    return S_OK;
  }
  // Joins that thread and closes its handles before m_closeEvent and m_thread are overwritten
  // below.
  StopDeviceThread();  // a thread that ended after a removal
  m_devicePath = devicePath ? devicePath : L"";
  TraceMessage("MTP Device: %ls", m_devicePath.c_str());
  // Both events are manual-reset, so a signal stays visible to a waiter that arrives late.
  // m_closeEvent in particular can have two waiters, RunDevice and RemovalCheck.
  m_openedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_closeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_openedEvent || !m_closeEvent) {
    if (m_openedEvent) CloseHandle(m_openedEvent);
    if (m_closeEvent) CloseHandle(m_closeEvent);
    m_openedEvent = m_closeEvent = nullptr;
    return E_OUTOFMEMORY;
  }
  m_openStatus = E_FAIL;
  m_thread = CreateThread(nullptr, 0, DeviceThread, this, 0, nullptr);
  if (!m_thread) {
    CloseHandle(m_openedEvent);
    CloseHandle(m_closeEvent);
    m_openedEvent = m_closeEvent = nullptr;
    return HRESULT_FROM_WIN32(GetLastError());
  }
  // The endless wait relies on RunDevice reaching SetEvent whether or not the opening worked. An
  // early return added there before that call would hang Open.
  WaitForSingleObject(m_openedEvent, INFINITE);
  // RunDevice does not use this event again after signalling it, so the handle can go at once.
  CloseHandle(m_openedEvent);
  m_openedEvent = nullptr;
  if (m_openStatus >= 0) return S_OK;
  TraceMessage("Failed to open the device, status: %08x", m_openStatus);
  // After a failed opening RunDevice skips its wait for the close event, so this join only waits
  // for its cleanup.
  StopDeviceThread();
  return m_openStatus;
}

// The thread gets a plain pointer and holds no reference, so the object has to join it before
// going away.
DWORD WINAPI CFileBrowsingMTP::DeviceThread(void* self) {
  static_cast<CFileBrowsingMTP*>(self)->RunDevice();
  return 0;
}

// Owns the device connection for its whole life: create, register, open, subscribe to events,
// report the outcome, wait, then undo it. The first step that fails decides m_openStatus, and the
// steps after it are skipped.
void CFileBrowsingMTP::RunDevice() {
  // The thread later blocks in WaitForSingleObject without pumping messages. In a single-threaded
  // apartment, calls marshalled to its objects would hang there, so it joins the multithreaded
  // one.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  fw::ComPtr<IGlobalInterfaceTable> git;
  fw::ComPtr<IPortableDevice> device;
  HRESULT hr = Git(&git);
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDevice,
                          reinterpret_cast<void**>(&device));
  }
  m_openStatus = hr;
  DWORD cookie = 0;
  if (SUCCEEDED(hr)) hr = git->RegisterInterfaceInGlobal(device.Get(), IID_IPortableDevice, &cookie);
  LPWSTR eventCookie = nullptr;
  if (SUCCEEDED(hr)) {
    fw::ComPtr<IPortableDeviceValues> client;
    hr = NewValues(&client);
    if (SUCCEEDED(hr)) {
      client->SetStringValue(WPD_CLIENT_NAME, L"ZK Quilmaran");
      client->SetUnsignedIntegerValue(WPD_CLIENT_MAJOR_VERSION, 1);
      client->SetUnsignedIntegerValue(WPD_CLIENT_MINOR_VERSION, 0);
      client->SetUnsignedIntegerValue(WPD_CLIENT_REVISION, 0);
      client->SetUnsignedIntegerValue(WPD_CLIENT_SECURITY_QUALITY_OF_SERVICE, SECURITY_IMPERSONATION);
      hr = device->Open(m_devicePath.c_str(), client);
      if (hr == E_ACCESSDENIED) {
        // The device allows reading only: ask for that.
        client->SetUnsignedIntegerValue(WPD_CLIENT_DESIRED_ACCESS, GENERIC_READ);
        hr = device->Open(m_devicePath.c_str(), client);
      }
    }
    if (FAILED(hr)) {
      TraceMessage("Failed to open a connection with the device, status: %08x", hr);
    } else {
      // From here on OnEvent can run on another thread, even before the cookie below is set. That
      // is why OnEvent tests m_gitCookie before it asks for the device.
      hr = device->Advise(0, static_cast<IPortableDeviceEventCallback*>(this), nullptr, &eventCookie);
    }
  }
  if (SUCCEEDED(m_openStatus)) m_openStatus = hr;
  // The cookie is published after registering, opening and subscribing have worked, because the
  // other methods read a nonzero m_gitCookie as an open device.
  if (SUCCEEDED(m_openStatus)) {
    m_gitCookie = cookie;
  }
  SetEvent(m_openedEvent);
  if (SUCCEEDED(m_openStatus)) {
    // Woken by StopDeviceThread or by OnEvent when the device is removed.
    WaitForSingleObject(m_closeEvent, INFINITE);
    device->Unadvise(eventCookie);
  }
  // Still null when the subscription was not reached, which CoTaskMemFree accepts.
  CoTaskMemFree(eventCookie);
  {
    // OnEvent fetches the device under the same lock. It thus either gets its own reference before
    // the registration is revoked, or finds the cookie already 0.
    fw::LockGuard guard(m_lock);
    if (cookie) git->RevokeInterfaceFromGlobal(cookie);
    m_gitCookie = 0;
  }
  // Released by hand because the smart pointers would otherwise let go at the end of the scope,
  // after CoUninitialize has shut down COM for this thread.
  device.Release();
  git.Release();
  CoUninitialize();
}

// Signals the device thread, joins it and closes the handles; without a thread it does nothing. Do
// not call it with m_lock held, since RunDevice takes that lock on its way out and the join would
// deadlock. The device thread itself must not call it either, as it would wait for its own end.
void CFileBrowsingMTP::StopDeviceThread() {
  if (!m_thread) return;
  SetEvent(m_closeEvent);
  WaitForSingleObject(m_thread, INFINITE);
  CloseHandle(m_thread);
  CloseHandle(m_closeEvent);
  m_thread = nullptr;
  m_closeEvent = nullptr;
}

// The event fires after the join, so a sink already finds the cookie cleared. A second Close has
// no thread left to stop and fires nothing.
HRESULT CFileBrowsingMTP::Close() {
  if (m_thread) {
    StopDeviceThread();
    FireFbEvent(FbEventDeviceRemoved, nullptr);
  }
  return S_OK;
}

// Hands out a counted pointer that is valid in the calling thread's apartment. Trouble with the
// table is reported as not open, and the output is then null.
HRESULT CFileBrowsingMTP::FetchDevice(IPortableDevice** device) {
  *device = nullptr;
  // Read once into a local, because the device thread may clear the member between the test and
  // the use.
  DWORD cookie = m_gitCookie;
  if (!cookie) return FbStatusNotOpen;
  fw::ComPtr<IGlobalInterfaceTable> git;
  if (FAILED(Git(&git))) return FbStatusNotOpen;
  if (FAILED(git->GetInterfaceFromGlobal(cookie, IID_IPortableDevice, reinterpret_cast<void**>(device)))) {
    *device = nullptr;
    return FbStatusNotOpen;
  }
  return S_OK;
}

// Pass null for properties when only the content is needed. If the properties cannot be had, the
// content is released again, so a caller gets what it asked for or an error and nothing to clean
// up.
HRESULT CFileBrowsingMTP::FetchContent(IPortableDeviceContent** content, IPortableDeviceProperties** properties) {
  fw::ComPtr<IPortableDevice> device;
  HRESULT hr = FetchDevice(&device);
  if (FAILED(hr)) return hr;
  hr = device->Content(content);
  if (FAILED(hr)) {
    TraceMessage("Getting device content failed, status: %08x", hr);
    return hr;
  }
  if (properties) {
    hr = (*content)->Properties(properties);
    if (FAILED(hr)) {
      TraceMessage("Getting device properties failed, status: %08x", hr);
      (*content)->Release();
      *content = nullptr;
    }
  }
  return hr;
}

// Searches the direct children of m_currentObject for a name, ignoring case, and takes the first
// match. Both outputs are optional and are written only on a match. Objects whose properties or
// name cannot be read are passed over.
HRESULT CFileBrowsingMTP::Lookup(const wchar_t* name, std::wstring* id, bool* folder) {
  fw::ComPtr<IPortableDeviceContent> content;
  fw::ComPtr<IPortableDeviceProperties> properties;
  HRESULT hr = FetchContent(&content, &properties);
  if (FAILED(hr)) return hr;
  fw::ComPtr<IEnumPortableDeviceObjectIDs> objects;
  hr = content->EnumObjects(0, m_currentObject.c_str(), nullptr, &objects);
  if (FAILED(hr)) {
    TraceMessage("Enumerating device properties failed for '%ls', status: %08x", name, hr);
    return hr;
  }
  for (;;) {
    LPWSTR ids[kBlockIds] = {};
    ULONG fetched = 0;
    hr = objects->Next(kBlockIds, ids, &fetched);
    bool found = false;
    for (ULONG i = 0; i < fetched; ++i) {
      fw::ComPtr<IPortableDeviceValues> values;
      std::wstring objectName;
      if (!found && ids[i] && SUCCEEDED(properties->GetValues(ids[i], nullptr, &values)) &&
          ObjectName(values, &objectName) && lstrcmpiW(objectName.c_str(), name) == 0) {
        found = true;
        // The whole id: a shortened one could name an ancestor.
        if (id) *id = ids[i];
        if (folder) {
          GUID type = GUID_NULL;
          *folder = SUCCEEDED(values->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &type)) && IsFolderType(type);
        }
      }
      // The ids belong to the caller of Next. This is why a match sets a flag instead of leaving
      // the loop: the rest of the block still has to be freed.
      CoTaskMemFree(ids[i]);
    }
    // The match is tested first because it may lie in the last block, which comes with S_FALSE.
    // With 20 objects the first Next gives 16 and S_OK, the second 4 and S_FALSE, and without a
    // match the search ends there.
    if (found) return S_OK;
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE || fetched == 0) return kObjectNotFound;
  }
}

// A path that starts with a separator is absolute, another one continues from the current folder,
// and null or empty means the root. Each element found is committed at once, so a failure leaves
// the last folder reached as current: "\A\B\C" with C missing ends in "\A\B". No event is fired.
HRESULT CFileBrowsingMTP::SetPath(const wchar_t* path) {
  if (!m_gitCookie) return FbStatusNotOpen;
  std::wstring wanted = path && *path ? path : L"\\";
  if (lstrcmpiW(wanted.c_str(), m_currentPath) == 0) return S_OK;
  // The path in names must fit the path buffer whole: a longer one is
  // refused before anything changes, never cut.
  std::wstring result = wanted[0] == L'\\' ? L"\\" : std::wstring(m_currentPath);
  // A dry run on the text alone that splits like the walk below. With "\A" as current path, "B\\C"
  // gives "\A\B\C", since empty elements are skipped.
  for (size_t at = 0; at < wanted.size();) {
    size_t end = wanted.find(L'\\', at);
    if (end == std::wstring::npos) end = wanted.size();
    if (end > at) result = AppendElement(result, wanted.substr(at, end - at));
    at = end + 1;
  }
  // The buffer size includes the terminator, so a path of exactly kFbMaxPath characters is already
  // too long.
  if (result.size() >= kFbMaxPath) {
    TraceMessage("Path too long for the path buffer (%d characters): %ls", static_cast<int>(result.size()),
                 wanted.c_str());
    return kPathTooLong;
  }
  size_t pos = 0;
  std::wstring current = m_currentPath;
  if (wanted[0] == L'\\') {
    current = L"\\";
    // An absolute path restarts at the device object, the parent of the storages. Position 1 skips
    // the leading separator.
    m_currentObject = WPD_DEVICE_OBJECT_ID;
    StoreCurrentPath(current.c_str());
    pos = 1;
  }
  while (pos < wanted.size()) {
    size_t end = wanted.find(L'\\', pos);
    if (end == std::wstring::npos) end = wanted.size();
    std::wstring element = wanted.substr(pos, end - pos);
    pos = end + 1;
    // Doubled and trailing separators yield empty elements, which name nothing.
    if (element.empty()) continue;
    std::wstring id;
    HRESULT hr = Lookup(element.c_str(), &id, nullptr);
    if (hr != S_OK) {
      TraceMessage("Failed to set path on '%ls'", element.c_str());
      return hr;
    }
    current = AppendElement(current, element);
    StoreCurrentPath(current.c_str());
    // The next Lookup searches below this object, so it has to move together with the path stored
    // above.
    m_currentObject = id;
  }
  return S_OK;
}

// Asks the device for the parent id, while the path text is simply cut by one element. Nothing
// changes when the parent cannot be read. Unlike SetPath, it reports the move to the sinks.
HRESULT CFileBrowsingMTP::GoToParent() {
  fw::ComPtr<IPortableDeviceContent> content;
  fw::ComPtr<IPortableDeviceProperties> properties;
  HRESULT hr = FetchContent(&content, &properties);
  if (FAILED(hr)) return hr;
  fw::ComPtr<IPortableDeviceValues> values;
  hr = properties->GetValues(m_currentObject.c_str(), nullptr, &values);
  std::wstring parent;
  if (SUCCEEDED(hr) && !ReadString(values, WPD_OBJECT_PARENT_ID, &parent)) hr = kObjectNotFound;
  if (FAILED(hr)) return hr;
  // The device object has no parent: at the root the object stays where it
  // is, so that listings and SetPath keep working; the path stays "\" and
  // the move is reported all the same.
  if (!parent.empty()) m_currentObject = parent;
  StoreCurrentPath(RemoveLastElement(m_currentPath).c_str());
  FireFbEvent(FbEventPathChanged, m_currentPath, 0, 0);
  return S_OK;
}

// Lists the device's current folder into the given node. The node's own name or place is not
// consulted, so the caller must have set the path to match it.
HRESULT CFileBrowsingMTP::FillFolder(IFbNode* folder, DWORD recursive) {
  if (!m_gitCookie) return FbStatusNotOpen;
  return FillFolderAt(folder, recursive, 0);
}

// Adds one node for each child of the current object. Recursion moves the current folder itself,
// down with SetPath and back with GoToParent, so m_currentPath and m_currentObject change while it
// runs. Depth starts at 0, and a subfolder is entered while its depth stays below kMaxDepth.
// Objects without readable name or content type are left out.
HRESULT CFileBrowsingMTP::FillFolderAt(IFbNode* folder, DWORD recursive, int depth) {
  if (!folder) return E_POINTER;
  fw::ComPtr<IFbNode> node;
  fw::ComPtr<IFbNodeList> children;
  if (FAILED(node.QueryFrom(folder, IID_IFbNode)) || FAILED(node->GetChildren(&children))) return E_UNEXPECTED;
  fw::ComPtr<IPortableDeviceContent> content;
  fw::ComPtr<IPortableDeviceProperties> properties;
  HRESULT hr = FetchContent(&content, &properties);
  if (FAILED(hr)) return hr;
  fw::ComPtr<IEnumPortableDeviceObjectIDs> objects;
  hr = content->EnumObjects(0, m_currentObject.c_str(), nullptr, &objects);
  if (FAILED(hr)) {
    TraceMessage("Enumerating device objects failed, status: %08x", hr);
    return hr;
  }
  ULONG fetched = 0;
  // A full block may have successors, a shorter one is the last: 20 objects take two calls, 16 and
  // 4, while 32 need a third call that brings none. A failing Next ends the loop as well.
  do {
    LPWSTR ids[kBlockIds] = {};
    fetched = 0;
    hr = objects->Next(kBlockIds, ids, &fetched);
    for (ULONG i = 0; i < fetched; ++i) {
      fw::ComPtr<IPortableDeviceValues> values;
      std::wstring name;
      GUID type = GUID_NULL;
      if (ids[i] && SUCCEEDED(properties->GetValues(ids[i], nullptr, &values)) && ObjectName(values, &name) &&
          SUCCEEDED(values->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &type))) {
        // One holder for both dates: a missing creation date reads as 0
        // and a missing modification date repeats the creation date.
        PROPVARIANT date;
        PropVariantInit(&date);
        date.vt = VT_DATE;
        date.date = 0;
        PROPVARIANT read;
        // With only a creation date of 45000.5, both dates become 45000.5. With only a
        // modification date of 45000.5, the creation date is 0 and the modification date 45000.5.
        DOUBLE created = 0, modified = 0;
        if (SUCCEEDED(values->GetValue(WPD_OBJECT_DATE_CREATED, &read))) {
          // A value of another type counts as missing. It is read into its own holder so that
          // clearing it leaves the date kept so far alone.
          if (read.vt == VT_DATE) date.date = read.date;
          PropVariantClear(&read);
        }
        created = date.date;
        if (SUCCEEDED(values->GetValue(WPD_OBJECT_DATE_MODIFIED, &read))) {
          if (read.vt == VT_DATE) date.date = read.date;
          PropVariantClear(&read);
        }
        modified = date.date;
        BOOL canDelete = TRUE;
        // When the device does not say, the object counts as deletable and the file is not marked
        // read-only.
        if (FAILED(values->GetBoolValue(WPD_OBJECT_CAN_DELETE, &canDelete))) canDelete = TRUE;
        if (IsFolderType(type)) {
          fw::ComPtr<IFbNode> child;
          if (SUCCEEDED(node->CreateChild(FbNodeTypeFolder, name.c_str(), &child))) {
            children->Add(child);
            // An empty name, or one holding the path separator, is no path
            // element: SetPath would take it for the root or for several
            // folders. Such a folder is listed but not entered.
            if (recursive && depth + 1 < kMaxDepth && IsPathElement(name) && SetPath(name.c_str()) == S_OK) {
              // The result is dropped on purpose of the loop: a subfolder that cannot be listed
              // stays in the tree with what it has, and its siblings are still read.
              FillFolderAt(child, recursive, depth + 1);
              // Takes back the SetPath above, so that the next subfolder is looked up in the right
              // place. Sinks see one path event for each folder left this way.
              GoToParent();
            }
          }
        } else {
          fw::ComPtr<IFbNode> child;
          if (SUCCEEDED(node->CreateChild(FbNodeTypeFile, name.c_str(), &child))) {
            fw::ComPtr<IFbNodeFile> file;
            if (SUCCEEDED(file.QueryFrom(child, IID_IFbNodeFile))) {
              ULONGLONG size = 0;
              if (FAILED(values->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &size))) size = 0;
              file->SetSize(size);
              file->SetCreationTime(FromVariantTime(created));
              file->SetModificationTime(FromVariantTime(modified));
              file->SetAttributes(canDelete ? 0 : FILE_ATTRIBUTE_READONLY);
            }
            children->Add(child);
          }
        }
      }
      CoTaskMemFree(ids[i]);
    }
  } while (SUCCEEDED(hr) && fetched == kBlockIds);
  return S_OK;
}

// Fills a temporary folder node from the current folder and hands out that node's child list. The
// output is null when the device is not open or the listing fails.
HRESULT CFileBrowsingMTP::GetFolderListing(IFbNodeList** list, DWORD recursive) {
  if (!list) return E_POINTER;
  *list = nullptr;
  if (!m_gitCookie) return FbStatusNotOpen;
  fw::ComPtr<IFbNode> folder;
  if (FAILED(CFbNodeFolder::Create(&folder))) return E_UNEXPECTED;
  HRESULT hr = FillFolder(folder, recursive);
  if (FAILED(hr)) return hr;
  return folder->GetChildren(list);
}

// Copies until the source returns no more bytes and fires one progress event per block. The total
// serves only those events; the limit is enforced, and 0 means none. Commit and cleanup are left
// to the caller.
HRESULT CFileBrowsingMTP::BlockCopy(IStream* source, IStream* target, DWORD bufferSize, DWORD eventId,
                                    const wchar_t* name, ULONGLONG total, ULONGLONG limit) {
  // The callers start from 0, so a stream that suggests no buffer size still gets a usable one.
  if (bufferSize == 0) bufferSize = 4096;
  std::vector<BYTE> buffer;
  // The size comes from the device, and a failing resize throws. The exception is turned into a
  // result code here, so that the caller's cleanup runs as for other errors.
  try {
    buffer.resize(bufferSize);
  } catch (...) {
    TraceMessage("failed to allocate data to copy file stream, size = %d", bufferSize);
    return E_OUTOFMEMORY;
  }
  if (m_cancel) return E_ABORT;
  ULONGLONG done = 0;
  for (;;) {
    ULONG read = 0;
    HRESULT hr = source->Read(buffer.data(), bufferSize, &read);
    if (FAILED(hr)) {
      TraceMessage("Failed to read stream data, size = %d, current = %d", bufferSize, static_cast<DWORD>(done));
      // The read is not repeated; the error is just handed on after a short pause.
      if (hr == kDeviceBusy) Sleep(100);
      return hr;
    }
    // Tested before the cancel flag: once the source is exhausted, a late cancel no longer turns a
    // complete copy into an aborted one.
    if (read == 0) return S_OK;
    if (m_cancel) return E_ABORT;
    // Checked before writing, so the target does not grow past the limit. With a limit of 1000 and
    // 900 bytes done, a block of 100 passes and one of 200 is refused.
    if (limit != 0 && done + read > limit) {
      TraceMessage("Stream data beyond the limit of %d bytes, current = %d", static_cast<DWORD>(limit),
                   static_cast<DWORD>(done));
      return kFileTooLarge;
    }
    ULONG written = 0;
    hr = target->Write(buffer.data(), read, &written);
    if (FAILED(hr)) {
      TraceMessage("Failed to write stream data, size = %d, current = %d", bufferSize, static_cast<DWORD>(done));
      if (hr == kDeviceBusy) Sleep(100);
      return hr;
    }
    done += read;
    FireFbEvent(eventId, name, total, done);
    // A sink may call Cancel from inside the progress event, and this test stops the copy before
    // the next read.
    if (m_cancel) return E_ABORT;
  }
}

// Replaces a transfer error by the removal that caused it, if there was one. The error can arrive
// before the removal event, hence the wait of up to 1.5 seconds. A device removal signals
// m_closeEvent and ends it early; a storage removal does not, so then the full time passes. The
// lock comes after the wait because OnEvent needs it to store the status.
HRESULT CFileBrowsingMTP::RemovalCheck(HRESULT failure) {
  if (m_closeEvent) WaitForSingleObject(m_closeEvent, 1500);
  fw::LockGuard guard(m_lock);
  if (m_removalStatus == FbStatusNotOpen || m_removalStatus == FbStatusStorageRemoved) return m_removalStatus;
  return failure;
}

// Downloads into a local file or, when memory is given, into that vector under the size limit. One
// of the two targets is required.
HRESULT CFileBrowsingMTP::DownloadTo(const wchar_t* name, const wchar_t* localTarget, std::vector<BYTE>* memory) {
  if (!m_gitCookie) return FbStatusNotOpen;
  if (!localTarget && !memory) return E_POINTER;
  // Each transfer starts afresh, so a Cancel issued before this point has no effect on it.
  m_cancel = false;
  {
    // OnEvent writes this from another thread. Clearing it here keeps an earlier removal from
    // being blamed for a failure of this transfer.
    fw::LockGuard guard(m_lock);
    m_removalStatus = S_OK;
  }
  std::wstring id;
  HRESULT hr = Lookup(name, &id, nullptr);
  if (hr != S_OK) return hr;
  fw::ComPtr<IPortableDeviceContent> content;
  fw::ComPtr<IPortableDeviceProperties> properties;
  hr = FetchContent(&content, &properties);
  if (FAILED(hr)) return hr;
  ULONGLONG size = 0;
  // Asks for the size alone instead of the full property set. If this fails the size stays 0 and
  // the download goes on, with 0 as total in the progress events.
  fw::ComPtr<IPortableDeviceKeyCollection> keys;
  if (SUCCEEDED(CoCreateInstance(CLSID_PortableDeviceKeyCollection, nullptr, CLSCTX_INPROC_SERVER,
                                 kIidPortableDeviceKeyCollection, reinterpret_cast<void**>(&keys)))) {
    keys->Add(WPD_OBJECT_SIZE);
    fw::ComPtr<IPortableDeviceValues> values;
    if (SUCCEEDED(properties->GetValues(id.c_str(), keys, &values))) {
      values->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &size);
    }
  }
  // Refuses a file that is openly too large before a stream is opened.
  if (memory && size > kMaxCapabilityBytes) {
    TraceMessage("File %ls too large to read into memory (over %d bytes)", name,
                 static_cast<DWORD>(kMaxCapabilityBytes));
    return kFileTooLarge;
  }
  fw::ComPtr<IPortableDeviceResources> resources;
  hr = content->Transfer(&resources);
  if (FAILED(hr)) {
    TraceMessage("Getting content resource interface failed, status: %08x", hr);
    return hr;
  }
  DWORD bufferSize = 0;
  fw::ComPtr<IStream> source;
  hr = resources->GetStream(id.c_str(), WPD_RESOURCE_DEFAULT, STGM_READ, &bufferSize, &source);
  if (FAILED(hr)) {
    TraceMessage("Getting resource stream failed, status: %08x", hr);
    return hr;
  }
  fw::ComPtr<IStream> target;
  if (memory) {
    // TRUE ties the memory block to the stream, which frees it on its last release. The bytes
    // therefore have to be copied out while the target is still held.
    hr = CreateStreamOnHGlobal(nullptr, TRUE, &target);
    if (FAILED(hr)) {
      TraceMessage("Failed to create target memory block, status: %08x", hr);
      return hr;
    }
  } else {
    // An existing local file is replaced, and it is gone as well if the copy then fails.
    hr = SHCreateStreamOnFileEx(localTarget, STGM_CREATE | STGM_WRITE, FILE_ATTRIBUTE_NORMAL, TRUE, nullptr, &target);
    if (FAILED(hr)) {
      TraceMessage("Failed to create the destination file %ls, status: %08x", localTarget, hr);
      return hr;
    }
  }
  // The size the device reports may be wrong: the copy itself keeps to the limit too.
  hr = BlockCopy(source, target, bufferSize, FbEventDownloadProgress, name, size,
                 memory ? kMaxCapabilityBytes : 0);
  if (SUCCEEDED(hr)) {
    hr = target->Commit(STGC_DEFAULT);
    if (FAILED(hr)) TraceMessage("Commit failed, status: %08x", hr);
  } else {
    TraceMessage("Copying the file failed, status: %08x", hr);
  }
  if (FAILED(hr)) {
    // Closes the local file first, since Windows would refuse to delete it while this stream has
    // it open. The leading :: keeps the Windows function apart from the class's own DeleteFile.
    target.Release();
    if (localTarget) ::DeleteFileW(localTarget);
    resources->Cancel();
    content->Cancel();
    // The stream, the resources and the content are let go before RemovalCheck starts its wait. A
    // cancelled copy skips that wait, because its reason is already known.
    source.Release();
    resources.Release();
    content.Release();
    return hr == E_ABORT ? hr : RemovalCheck(hr);
  }
  if (memory) {
    HGLOBAL global = nullptr;
    hr = GetHGlobalFromStream(target, &global);
    if (FAILED(hr)) {
      TraceMessage("Failed to get HGLOBAL, status: %08x", hr);
      return hr;
    }
    // The length comes from the stream, as the memory block behind it can be larger than the data
    // written.
    STATSTG stat = {};
    target->Stat(&stat, STATFLAG_NONAME);
    const BYTE* bytes = static_cast<const BYTE*>(GlobalLock(global));
    memory->assign(bytes, bytes + static_cast<size_t>(stat.cbSize.QuadPart));
    GlobalUnlock(global);
  }
  return S_OK;
}

HRESULT CFileBrowsingMTP::Download(const wchar_t* name, const wchar_t* localTarget) {
  if (!localTarget) return E_POINTER;
  return DownloadTo(name, localTarget, nullptr);
}

// Creates a new object below the current folder in two stages: the properties first, then the
// data, made final by Commit. On failure both the stream and the content are cancelled.
HRESULT CFileBrowsingMTP::Upload(const wchar_t* localSource, const wchar_t* name) {
  if (!m_gitCookie) return FbStatusNotOpen;
  if (!localSource || !name) return E_POINTER;
  TraceMessage("Uploading %ls to %ls", localSource, name);
  m_cancel = false;
  {
    fw::LockGuard guard(m_lock);
    m_removalStatus = S_OK;
  }
  fw::ComPtr<IPortableDeviceContent> content;
  HRESULT hr = FetchContent(&content, nullptr);
  if (FAILED(hr)) return hr;
  fw::ComPtr<IStream> source;
  // Other programs cannot write to the source while it is open, so the size announced to the
  // device stays true during the copy.
  hr = SHCreateStreamOnFileEx(localSource, STGM_READ | STGM_SHARE_DENY_WRITE, FILE_ATTRIBUTE_NORMAL, FALSE, nullptr,
                              &source);
  if (FAILED(hr)) {
    TraceMessage("SHCreateStreamOnFile(\"%ls\", READ) failed, status: %08x", localSource, hr);
    return hr;
  }
  fw::ComPtr<IPortableDeviceValues> values;
  hr = NewValues(&values);
  if (FAILED(hr)) {
    TraceMessage("CoCreateInstance on CLSID_PortableDeviceValues failed, status: %08x", hr);
    return hr;
  }
  // The parent id puts the object into the current folder, whatever path its name came from.
  values->SetStringValue(WPD_OBJECT_PARENT_ID, m_currentObject.c_str());
  values->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, name);
  STATSTG stat = {};
  source->Stat(&stat, STATFLAG_NONAME);
  ULONGLONG size = stat.cbSize.QuadPart;
  hr = values->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, size);
  if (FAILED(hr)) {
    TraceMessage("SetUnsignedLargeIntegerValue failed, status: %08x", hr);
    return hr;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  // The dates are optional: if the attributes cannot be read, the object is created without them.
  // One holder serves both, since a date owns no memory to free.
  if (GetFileAttributesExW(localSource, GetFileExInfoStandard, &data)) {
    PROPVARIANT date;
    PropVariantInit(&date);
    date.vt = VT_DATE;
    date.date = ToVariantTime(data.ftCreationTime);
    values->SetValue(WPD_OBJECT_DATE_CREATED, &date);
    date.date = ToVariantTime(data.ftLastWriteTime);
    values->SetValue(WPD_OBJECT_DATE_MODIFIED, &date);
  }
  fw::ComPtr<IStream> target;
  DWORD bufferSize = 0;
  hr = content->CreateObjectWithPropertiesAndData(values, &target, &bufferSize, nullptr);
  if (FAILED(hr)) {
    TraceMessage("CreateObjectWithPropertiesAndData failed, status: %08x", hr);
    return RemovalCheck(hr);
  }
  // This interface adds Cancel to the plain stream, and the failure path below needs it to give up
  // a partly sent object.
  fw::ComPtr<IPortableDeviceDataStream> data_stream;
  hr = target->QueryInterface(IID_IPortableDeviceDataStream, reinterpret_cast<void**>(&data_stream));
  if (FAILED(hr)) {
    TraceMessage("QueryInterface on IPortableDeviceDataStream failed, status: %08x", hr);
    return hr;
  }
  hr = BlockCopy(source, data_stream, bufferSize, FbEventUploadProgress, name, size);
  if (SUCCEEDED(hr)) {
    hr = data_stream->Commit(STGC_DEFAULT);
    if (FAILED(hr)) TraceMessage("Commit failed, status: %08x", hr);
  } else {
    TraceMessage("StreamCopy failed, status: %08x", hr);
  }
  // The cancels come first and the releases after them, all before RemovalCheck may wait for a
  // removal event.
  if (FAILED(hr)) {
    data_stream->Cancel();
    content->Cancel();
    data_stream.Release();
    target.Release();
    content.Release();
    return hr == E_ABORT ? hr : RemovalCheck(hr);
  }
  return S_OK;
}

// Shared by DeleteFile and DeleteFolder; the flag selects the messages, the event and the check
// against folders. The name is looked up in the current folder, and the event fires after the
// device has accepted the deletion.
HRESULT CFileBrowsingMTP::DeleteObject(const wchar_t* name, bool folder) {
  if (!m_gitCookie) return FbStatusNotOpen;
  if (!name) return E_POINTER;
  TraceMessage(folder ? "Deleting folder %ls" : "Deleting file %ls", name);
  std::wstring id;
  bool isFolder = false;
  HRESULT hr = Lookup(name, &id, &isFolder);
  if (hr != S_OK) {
    TraceMessage(folder ? "Folder %ls not found on the device for erase" : "File %ls not found on the device for erase",
                 name);
    return hr;
  }
  // Deletes are recursive: a file name that turns out to be a folder must
  // not take the folder's content with it.
  if (!folder && isFolder) {
    TraceMessage("Failed to delete file: %ls, status: %08x", name, HRESULT_FROM_WIN32(ERROR_DIRECTORY));
    return HRESULT_FROM_WIN32(ERROR_DIRECTORY);
  }
  fw::ComPtr<IPortableDeviceContent> content;
  hr = FetchContent(&content, nullptr);
  if (FAILED(hr)) return hr;
  fw::ComPtr<IPortableDevicePropVariantCollection> ids;
  hr = CoCreateInstance(CLSID_PortableDevicePropVariantCollection, nullptr, CLSCTX_INPROC_SERVER,
                        kIidPortableDevicePropVariantCollection, reinterpret_cast<void**>(&ids));
  if (FAILED(hr)) {
    TraceMessage("Failed to create instance of IPortableDevicePropVariantCollection, status: %08x", hr);
  } else {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_LPWSTR;
    // Borrows the text of id, which must therefore outlive the calls below. PropVariantClear must
    // not be used on this value, since it would free memory that belongs to the string.
    value.pwszVal = const_cast<LPWSTR>(id.c_str());
    hr = ids->Add(&value);
    if (SUCCEEDED(hr)) hr = content->Delete(PORTABLE_DEVICE_DELETE_WITH_RECURSION, ids, nullptr);
    if (FAILED(hr)) TraceMessage("Failed to delete object with ID = %ls, status: %08x", id.c_str(), hr);
  }
  if (FAILED(hr)) {
    TraceMessage(folder ? "Failed to delete folder: %ls, status: %08x" : "Failed to delete file: %ls, status: %08x",
                 name, hr);
    return hr;
  }
  FireFbEvent(folder ? FbEventFolderDeleted : FbEventFileDeleted, name, 0, 0);
  return S_OK;
}

HRESULT CFileBrowsingMTP::DeleteFile(const wchar_t* name) { return DeleteObject(name, false); }
HRESULT CFileBrowsingMTP::DeleteFolder(const wchar_t* name) { return DeleteObject(name, true); }

// A folder that already exists counts as success: it is entered if asked, and the event fires as
// for a new one. A new folder is made only when Lookup reports the name as missing; other lookup
// errors are returned.
HRESULT CFileBrowsingMTP::CreateFolder(const wchar_t* name, DWORD enter) {
  if (!m_gitCookie) return FbStatusNotOpen;
  if (!name) return E_POINTER;
  TraceMessage("Creating folder %ls", name);
  bool isFolder = false;
  HRESULT hr = Lookup(name, nullptr, &isFolder);
  if (hr == S_OK && !isFolder) return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);  // a file of that name
  if (hr == kObjectNotFound) {
    fw::ComPtr<IPortableDeviceContent> content;
    hr = FetchContent(&content, nullptr);
    if (FAILED(hr)) return hr;
    fw::ComPtr<IPortableDeviceValues> values;
    hr = NewValues(&values);
    if (FAILED(hr)) return hr;
    values->SetStringValue(WPD_OBJECT_PARENT_ID, m_currentObject.c_str());
    values->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, name);
    values->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_FOLDER);
    LPWSTR created = nullptr;
    hr = content->CreateObjectWithPropertiesOnly(values, &created);
    // The new id is not needed, since entering goes by name, but the caller has to free it.
    CoTaskMemFree(created);
    if (FAILED(hr)) TraceMessage("CreateObjectWithPropertiesOnly failed, status: %08x", hr);
  }
  if (FAILED(hr)) return hr;
  // The outcome is not checked: the folder exists, and the call succeeds even if it could not be
  // entered.
  if (enter) SetPath(name);
  FireFbEvent(FbEventFolderCreated, name, 0, 0);
  return S_OK;
}

// Just raises a flag that BlockCopy tests between its steps. A read or write already under way
// finishes first.
HRESULT CFileBrowsingMTP::Cancel() {
  m_cancel = true;
  return S_OK;
}

// Drops the list; the next GetVolumeCount builds a new one.
HRESULT CFileBrowsingMTP::Refresh() {
  ReleaseVolumes();
  return S_OK;
}

// Builds the list on demand. GetVolume does not, so call this first, also after Refresh.
DWORD CFileBrowsingMTP::GetVolumeCount() {
  if (m_volumes.empty()) BuildVolumes();
  return static_cast<DWORD>(m_volumes.size());
}

// A bad index and an empty slot both give S_FALSE and null. A device with just a memory card has a
// count of 2: index 0 is empty and index 1 is the card.
HRESULT CFileBrowsingMTP::GetVolume(DWORD index, IFbVolumeInfo** volume) {
  if (!volume) return E_POINTER;
  *volume = nullptr;
  if (index >= m_volumes.size() || !m_volumes[index]) return S_FALSE;
  *volume = m_volumes[index];
  (*volume)->AddRef();
  return S_OK;
}

// Reads the device's storages into m_volumes, internal memory in slot 0 and removable ones after
// it. When an early step fails the list stays empty, so the next GetVolumeCount tries again.
// Storages without readable type or name are left out. Reading the capability files moves the
// current folder, so callers should set their path again afterwards.
void CFileBrowsingMTP::BuildVolumes() {
  ReleaseVolumes();
  fw::ComPtr<IPortableDevice> device;
  if (FAILED(FetchDevice(&device))) return;
  fw::ComPtr<IPortableDeviceCapabilities> capabilities;
  HRESULT hr = device->Capabilities(&capabilities);
  if (FAILED(hr)) {
    TraceMessage("Getting device capabilities failed, status: %08x", hr);
    return;
  }
  fw::ComPtr<IPortableDevicePropVariantCollection> storages;
  hr = capabilities->GetFunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE, &storages);
  if (FAILED(hr)) {
    TraceMessage("GetFunctionalObjects failed, status: %08x", hr);
    return;
  }
  DWORD count = 0;
  hr = storages->GetCount(&count);
  if (FAILED(hr)) {
    TraceMessage("Getting object count failed, status: %08x", hr);
    return;
  }
  fw::ComPtr<IPortableDeviceContent> content;
  hr = device->Content(&content);
  if (FAILED(hr)) {
    TraceMessage("Getting device content failed, status: %08x", hr);
    return;
  }
  fw::ComPtr<IPortableDeviceProperties> properties;
  hr = content->Properties(&properties);
  if (FAILED(hr)) {
    TraceMessage("Getting content properties failed, status: %08x", hr);
    return;
  }
  if (count) m_volumes.push_back(nullptr);  // slot 0: internal memory
  for (DWORD i = 0; i < count; ++i) {
    PROPVARIANT id;
    PropVariantInit(&id);
    if (FAILED(storages->GetAt(i, &id))) continue;
    if (id.vt != VT_LPWSTR || !id.pwszVal) {
      PropVariantClear(&id);
      continue;
    }
    std::wstring objectId = id.pwszVal;
    PropVariantClear(&id);
    fw::ComPtr<IPortableDeviceValues> values;
    if (FAILED(properties->GetValues(objectId.c_str(), nullptr, &values))) continue;
    ULONG storageType = 0;
    std::wstring name;
    if (FAILED(values->GetUnsignedIntegerValue(WPD_STORAGE_TYPE, &storageType))) continue;
    if (!ReadString(values, WPD_OBJECT_NAME, &name)) continue;
    // Stored below without a further AddRef, so the reference from Create is the one that
    // ReleaseVolumes later drops.
    CVolumeInfo* volume = nullptr;
    if (FAILED(CVolumeInfo::Create(&volume))) continue;
    volume->SetFreeSpaceUpdater(this);
    bool removable = storageType == WPD_STORAGE_TYPE_REMOVABLE_ROM || storageType == WPD_STORAGE_TYPE_REMOVABLE_RAM;
    volume->SetType(removable ? FbVolumeExtended : FbVolumeInternal);
    volume->SetRootPath(name);
    volume->SetObjectId(objectId);
    ULONGLONG value = 0;
    if (SUCCEEDED(values->GetUnsignedLargeIntegerValue(WPD_STORAGE_CAPACITY, &value))) volume->SetCapacity(value);
    if (SUCCEEDED(values->GetUnsignedLargeIntegerValue(WPD_STORAGE_FREE_SPACE_IN_BYTES, &value))) {
      volume->SetFreeBytes(value);
    }
    ReadCapability(volume);
    if (!removable) {
      // A later internal storage takes the place of an earlier one, which is detached and released
      // first. Internal A, card B, internal C end up as C in slot 0 and B in slot 1.
      if (m_volumes[0]) {
        m_volumes[0]->SetFreeSpaceUpdater(nullptr);
        m_volumes[0]->Release();
      }
      m_volumes[0] = volume;
    } else {
      m_volumes.push_back(volume);
    }
  }
}

// The capability file is optional: if the folder or the file cannot be reached, or the file is
// empty, the volume keeps the values read from the device. DownloadTo applies the size limit,
// since the content goes to memory.
void CFileBrowsingMTP::ReadCapability(CVolumeInfo* volume) {
  if (SetPath(volume->RootPath().c_str()) != S_OK) return;
  std::vector<BYTE> bytes;
  if (DownloadTo(kFbCapabilityFileName, nullptr, &bytes) != S_OK || bytes.empty()) return;
  FbApplyCapabilityXml(bytes.data(), bytes.size(), volume, nullptr);
}

// Asks the device again by the volume's stored object id, leaving the current folder alone. On
// failure the volume keeps its last known value.
void CFileBrowsingMTP::UpdateFreeSpace(CVolumeInfo* volume) {
  fw::ComPtr<IPortableDeviceContent> content;
  fw::ComPtr<IPortableDeviceProperties> properties;
  if (FAILED(FetchContent(&content, &properties))) return;
  fw::ComPtr<IPortableDeviceValues> values;
  if (FAILED(properties->GetValues(volume->ObjectId().c_str(), nullptr, &values))) return;
  ULONGLONG freeBytes = 0;
  if (SUCCEEDED(values->GetUnsignedLargeIntegerValue(WPD_STORAGE_FREE_SPACE_IN_BYTES, &freeBytes))) {
    volume->SetFreeBytes(freeBytes);
  }
}

// Sorts device events into three kinds: removal of the device, change of a storage, and change of
// an object. It can run while another thread is in a transfer, so the removal status is written
// under the lock, which is released before sinks are called.
HRESULT CFileBrowsingMTP::OnEvent(IPortableDeviceValues* parameters) {
  if (!parameters) return E_POINTER;
  GUID eventId = GUID_NULL;
  if (FAILED(parameters->GetGuidValue(WPD_EVENT_PARAMETER_EVENT_ID, &eventId))) return E_FAIL;
  wchar_t eventText[64] = L"";
  StringFromGUID2(eventId, eventText, 64);
  TraceMessage("New MTP Event: %ls", eventText);
  if (IsEqualGUID(eventId, WPD_EVENT_DEVICE_REMOVED)) {
    {
      // Stored before m_closeEvent is signalled, so that a RemovalCheck woken by the signal finds
      // the reason in place.
      fw::LockGuard guard(m_lock);
      m_removalStatus = FbStatusNotOpen;
    }
    FireFbEvent(FbEventDeviceRemoved, nullptr);
    // Lets RunDevice unsubscribe and end. Its handles remain until the next Open, Close or the
    // destructor joins it.
    if (m_closeEvent) SetEvent(m_closeEvent);
    return S_OK;
  }
  FbChangeEventData record = {};
  record.size = sizeof record;
  record.kind = IsEqualGUID(eventId, WPD_EVENT_OBJECT_ADDED)     ? FbChangeAdded
                : IsEqualGUID(eventId, WPD_EVENT_OBJECT_REMOVED) ? FbChangeRemoved
                                                                 : FbChangeOther;
  GUID category = GUID_NULL;
  // An event that names a functional category concerns a storage or is ignored. Only a storage
  // removal is recorded, as a reason for a transfer that may be failing at that moment.
  HRESULT hr = parameters->GetGuidValue(WPD_FUNCTIONAL_OBJECT_CATEGORY, &category);
  if (SUCCEEDED(hr)) {
    if (!IsEqualGUID(category, WPD_FUNCTIONAL_CATEGORY_STORAGE)) return S_OK;
    if (record.kind == FbChangeRemoved) {
      fw::LockGuard guard(m_lock);
      m_removalStatus = FbStatusStorageRemoved;
    }
    FireFbEvent(FbEventStorageChanged, &record);
    return S_OK;
  }
  // An event without a category is about an ordinary object; another read error ends the handling
  // here.
  if (hr != kNoCategory) return S_OK;
  std::wstring object;
  // The walk starts at the parent, so the reported path is the folder that holds the changed
  // object, not the object itself.
  if (ReadString(parameters, WPD_OBJECT_PARENT_ID, &object) && m_gitCookie) {
    fw::ComPtr<IPortableDevice> device;
    {
      // Pairs with the lock around the revoke in RunDevice. Just the fetch is covered; the
      // reference gained keeps the device usable for the calls below.
      fw::LockGuard guard(m_lock);
      FetchDevice(&device);
    }
    fw::ComPtr<IPortableDeviceContent> content;
    fw::ComPtr<IPortableDeviceProperties> properties;
    if (device && SUCCEEDED(device->Content(&content)) && SUCCEEDED(content->Properties(&properties))) {
      std::wstring path;
      // Climbs from the folder to its storage and puts each name in front: "\Camera", then
      // "\DCIM\Camera", then "\Card\DCIM\Camera". The step limit ends the walk even if the parent
      // ids form a circle. If a level cannot be read, the part gathered so far is kept.
      for (int step = 0; step < kMaxDepth; ++step) {
        fw::ComPtr<IPortableDeviceValues> values;
        std::wstring name, parent;
        if (FAILED(properties->GetValues(object.c_str(), nullptr, &values)) ||
            !ReadString(values, WPD_OBJECT_NAME, &name)) {
          break;
        }
        path = L"\\" + name + path;
        if (!ReadString(values, WPD_OBJECT_PARENT_ID, &parent)) break;
        // An object directly below the device object is taken as the storage, so its type is read
        // here and the climb ends.
        if (lstrcmpiW(parent.c_str(), WPD_DEVICE_OBJECT_ID) == 0) {
          ULONG type = 0;
          if (SUCCEEDED(values->GetUnsignedIntegerValue(WPD_STORAGE_TYPE, &type)) &&
              type == WPD_STORAGE_TYPE_REMOVABLE_RAM) {
            record.onRemovableStorage = 1;
          }
          break;
        }
        object = parent;
      }
      FbCopyText(record.path, kFbMaxPath, path);
    }
  }
  // Fired even when no path could be worked out; the path in the zeroed record is then empty.
  FireFbEvent(FbEventObjectChanged, &record);
  return S_OK;
}
