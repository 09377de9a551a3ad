// A portable device for tests: an in-process COM server, registered in the
// Wine prefix under the real class ids, that serves a host folder.
// Object ids: "DEVICE", "S:<storage>", "O:<storage>/<relative path>".
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_values.h"
#include "fake_wpd_control.h"
#include "win32fw/com_ptr.h"
#include "wpd/wpd_api.h"

namespace {

// The transfer size suggested to callers for both reading and writing. The streams accept other
// sizes as well.
const DWORD kBlock = 4096;
const HRESULT kMissing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// What one client said about itself in CDevice::Open. Refused attempts are recorded too.
struct ClientRecord {
  std::wstring name;
  // In the order of the key table in Open: major version, minor version, revision, security
  // quality of service, desired access. Index 4 decides whether a read-write open is refused.
  DWORD values[5];
};

// The scenario and counters shared by all device objects and streams in the process. The exported
// functions set it up, and the COM objects consult it.
struct FakeState {
  // Not recursive: it must be free when SendEventNow is called, because that function takes it
  // itself.
  std::mutex lock;
  std::wstring root;
  bool denyReadWrite = false;
  bool denied = false;
  // Number of bytes the read streams deliver before the device counts as removed; 0 turns this
  // off.
  ULONGLONG unplugAfter = 0;
  // Bytes read through all read streams since the last FakeWpdReset or FakeWpdUnplugAfter. It also
  // feeds the free space that storages report.
  ULONGLONG served = 0;
  ULONGLONG sizeCap = 0;  // WPD_OBJECT_SIZE reports at most this (0: the true size)
  // Once set, reads and writes fail and no new object with data can be created, until one of the
  // exported functions clears it.
  bool unplugged = false;
  std::vector<ClientRecord> clients;
  // One entry for each registration. The pointers are raw, but each is backed by the reference
  // that CDevice::Advise took.
  std::vector<IPortableDeviceEventCallback*> callbacks;
};
FakeState& State() {
  // Allocated once and not freed, so objects released late during process exit still find a valid
  // state.
  static FakeState* state = new FakeState;
  return *state;
}
LONG g_locks = 0;

// Copies into COM task memory, because the receiver of an output string frees it with
// CoTaskMemFree. Returns null when the allocation fails.
LPWSTR TaskString(const std::wstring& s) {
  size_t bytes = (s.size() + 1) * sizeof(wchar_t);
  LPWSTR out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (out) memcpy(out, s.c_str(), bytes);
  return out;
}

// Host path of an object id; empty for the device root or a bad id.
std::wstring HostPath(const std::wstring& id) {
  std::wstring root = State().root;
  // With the root C:\dev, "S:card" becomes C:\dev\card.
  if (id.compare(0, 2, L"S:") == 0) return root + L"\\" + id.substr(2);
  if (id.compare(0, 2, L"O:") == 0) {
    std::wstring rel = id.substr(2);
    // Ids separate levels with "/", host paths with "\". With the root C:\dev,
    // "O:card/Music/a.mp3" becomes C:\dev\card\Music\a.mp3.
    for (wchar_t& c : rel) {
      if (c == L'/') c = L'\\';
    }
    return root + L"\\" + rel;
  }
  return std::wstring();
}

// Works on the text alone and does not check that the parent exists. The device itself and
// malformed ids give an empty string.
std::wstring ParentId(const std::wstring& id) {
  if (id.compare(0, 2, L"S:") == 0) return WPD_DEVICE_OBJECT_ID;
  if (id.compare(0, 2, L"O:") == 0) {
    size_t cut = id.find_last_of(L'/');
    if (cut == std::wstring::npos) return std::wstring();
    // `cut` counts from the start of the id, so the 2 characters of the prefix are taken off the
    // length.
    std::wstring parent = id.substr(2, cut - 2);
    // A remainder without "/" is a storage. "O:card/Music/a.mp3" leads to "O:card/Music", and that
    // in turn to "S:card".
    return parent.find(L'/') == std::wstring::npos ? L"S:" + parent : L"O:" + parent;
  }
  return std::wstring();
}

// The inverse of ParentId: the device gives "S:card", "S:card" gives "O:card/Music", and below
// that a level is simply appended.
std::wstring ChildId(const std::wstring& parent, const std::wstring& name) {
  if (parent == WPD_DEVICE_OBJECT_ID) return L"S:" + name;
  if (parent.compare(0, 2, L"S:") == 0) return L"O:" + parent.substr(2) + L"/" + name;
  return parent + L"/" + name;
}

bool Exists(const std::wstring& id, WIN32_FILE_ATTRIBUTE_DATA* data) {
  // The device has no host file, so `data` stays unfilled here; callers must not read it for this
  // id.
  if (id == WPD_DEVICE_OBJECT_ID) return true;
  std::wstring path = HostPath(id);
  return !path.empty() && GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, data);
}

std::vector<std::wstring> Children(const std::wstring& parent) {
  std::vector<std::wstring> ids;
  // HostPath is empty for the device itself, so its folder is taken from the root directly.
  std::wstring folder = parent == WPD_DEVICE_OBJECT_ID ? State().root : HostPath(parent);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  // A parent that cannot be listed has no children; this is not reported as an error.
  if (find == INVALID_HANDLE_VALUE) return ids;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    // Directly below the root only folders count, because each of them plays a storage; loose
    // files there are left out.
    if (parent == WPD_DEVICE_OBJECT_ID && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    ids.push_back(ChildId(parent, name));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return ids;
}

// Delivers one event to all registered callbacks on a thread of its own and returns when they have
// finished. The caller must not hold the state lock, and a callback must not wait for the calling
// thread, which is blocked in join.
void SendEventNow(REFGUID eventId, const std::wstring& parentId, bool storage) {
  std::vector<IPortableDeviceEventCallback*> callbacks;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    callbacks = State().callbacks;
    // Referenced while the lock still protects the list. A callback unadvised by another thread
    // after this point therefore stays alive until its call is over.
    for (auto* c : callbacks) c->AddRef();
  }
  // Capturing by reference is sound only because the thread is joined before this function
  // returns. The callbacks run without the lock, so they can call Advise or Unadvise.
  std::thread worker([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (auto* c : callbacks) {
      // Each callback gets its own values object, so one that keeps or changes it does not affect
      // the next.
      fw::ComPtr<IPortableDeviceValues> values;
      values.Attach(CFakeValues::New());
      values->SetGuidValue(WPD_EVENT_PARAMETER_EVENT_ID, eventId);
      if (storage) values->SetGuidValue(WPD_FUNCTIONAL_OBJECT_CATEGORY, WPD_FUNCTIONAL_CATEGORY_STORAGE);
      if (!parentId.empty()) values->SetStringValue(WPD_OBJECT_PARENT_ID, parentId.c_str());
      c->OnEvent(values);
      // Gives back the reference taken with the snapshot; if the callback was unadvised meanwhile,
      // this may be the one that destroys it.
      c->Release();
    }
    CoUninitialize();
  });
  worker.join();
}

// The result counts days from 30 December 1899, with the time of day as a fraction: noon on 1
// January 1900 is 2.5. The time stays in UTC, as FILETIME holds it, with no conversion to local
// time.
DOUBLE VariantTime(const FILETIME& t) {
  SYSTEMTIME st;
  DOUBLE v = 0;
  FileTimeToSystemTime(&t, &st);
  SystemTimeToVariantTime(&st, &v);
  return v;
}

// A forward-only stream over a host file that can also act out the removal of the device in the
// middle of a transfer.
class CReadStream : public fw::ComObjectRoot, public IStream {
 public:
  FW_BEGIN_INTERFACE_MAP(CReadStream)
  FW_INTERFACE_ENTRY_IID(IID_IStream, IStream)
  FW_INTERFACE_ENTRY_IID(IID_ISequentialStream, IStream)
  FW_END_INTERFACE_MAP()
  ~CReadStream() {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
  }
  // Opened by CResources::GetStream; the stream owns it and closes it in its destructor.
  HANDLE m_file = INVALID_HANDLE_VALUE;

  STDMETHODIMP Read(void* buffer, ULONG size, ULONG* read) override {
    // Set first, so the failure paths below report 0 bytes.
    if (read) *read = 0;
    ULONG allowed = size;
    bool unplugNow = false;
    {
      std::lock_guard<std::mutex> guard(State().lock);
      if (State().unplugged) return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
      if (State().unplugAfter) {
        // With a limit of 10000 and reads of 4096, the first two are served in full, the third is
        // cut to 1808, and the fourth finds nothing left and triggers the removal.
        ULONGLONG left = State().unplugAfter > State().served ? State().unplugAfter - State().served : 0;
        if (left == 0) {
          // Set under the lock, so just one read announces the removal; later ones fail at the
          // check above.
          State().unplugged = true;
          unplugNow = true;
        } else if (left < allowed) {
          allowed = static_cast<ULONG>(left);
        }
      }
    }
    if (unplugNow) {
      // Sent after the guarded block has ended, since SendEventNow takes the same lock. The
      // removal callbacks have finished before the reader sees its error.
      SendEventNow(WPD_EVENT_DEVICE_REMOVED, L"", false);
      return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    }
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, so the caller gets S_OK with a count
    // of 0 and has to stop on the count.
    if (!ReadFile(m_file, buffer, allowed, &got, nullptr)) return HRESULT_FROM_WIN32(GetLastError());
    {
      std::lock_guard<std::mutex> guard(State().lock);
      // Adds what was really read, not what was asked for, so a short read at the end of a file
      // does not use up the limit too early.
      State().served += got;
    }
    if (read) *read = got;
    return S_OK;
  }
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  // The stream can only be read from front to back; a client that wants to start again has to
  // request a new one.
  STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }
};

// Data of a new object: written to a side file, put in place by Commit.
class CWriteStream : public fw::ComObjectRoot, public IPortableDeviceDataStream {
 public:
  FW_BEGIN_INTERFACE_MAP(CWriteStream)
  FW_INTERFACE_ENTRY_IID(IID_IPortableDeviceDataStream, IPortableDeviceDataStream)
  FW_INTERFACE_ENTRY_IID(IID_IStream, IPortableDeviceDataStream)
  FW_INTERFACE_ENTRY_IID(IID_ISequentialStream, IPortableDeviceDataStream)
  FW_END_INTERFACE_MAP()
  ~CWriteStream() { Cancel(); }
  // Opened by CreateObjectWithPropertiesAndData and owned here. An invalid handle means that the
  // stream has been committed or cancelled.
  HANDLE m_file = INVALID_HANDLE_VALUE;
  // A non-empty m_temp means that a side file exists and is still this stream's to delete.
  // m_target is the final path and m_id the object id that goes with it.
  std::wstring m_temp, m_target, m_id;

  STDMETHODIMP Read(void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  STDMETHODIMP Write(const void* data, ULONG size, ULONG* written) override {
    if (State().unplugged) return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    DWORD n = 0;
    // Writing after Commit or Cancel ends here too, because both leave the handle invalid.
    if (m_file == INVALID_HANDLE_VALUE || !WriteFile(m_file, data, size, &n, nullptr)) return STG_E_WRITEFAULT;
    if (written) *written = n;
    return S_OK;
  }
  STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit(DWORD) override {
    // A second Commit, or one after Cancel, is refused.
    if (m_file == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
    // The side file was opened without sharing, so it has to be closed before it can be moved.
    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    // An existing target is replaced. When the move fails m_temp keeps its value, so Cancel or the
    // destructor still removes the side file.
    if (!MoveFileExW(m_temp.c_str(), m_target.c_str(), MOVEFILE_REPLACE_EXISTING)) return E_FAIL;
    // The side file has become the target; with the name cleared, the Cancel in the destructor has
    // nothing to delete.
    m_temp.clear();
    return S_OK;
  }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }
  // The id follows from parent and name, so it can be asked for before Commit; the object it names
  // may not exist yet.
  STDMETHODIMP GetObjectID(LPWSTR* id) override {
    *id = TaskString(m_id);
    return S_OK;
  }
  // May be called repeatedly and also serves as the destructor's cleanup. A stream released
  // without Commit leaves no side file, and after a successful Commit this does nothing.
  STDMETHODIMP Cancel() override {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    if (!m_temp.empty()) DeleteFileW(m_temp.c_str());
    m_temp.clear();
    return S_OK;
  }
};

// Walks a list of ids collected when the enumeration began, so objects added or deleted later do
// not show up in it.
class CEnum : public fw::ComObjectRoot, public IEnumPortableDeviceObjectIDs {
 public:
  FW_BEGIN_INTERFACE_MAP(CEnum)
  FW_INTERFACE_ENTRY_IID(IID_IEnumPortableDeviceObjectIDs, IEnumPortableDeviceObjectIDs)
  FW_END_INTERFACE_MAP()
  std::vector<std::wstring> m_ids;
  size_t m_next = 0;
  // S_FALSE means fewer than `count` ids were left, but those fetched are valid. With 5 ids and a
  // count of 2, the calls yield 2, 2 and then 1 with S_FALSE. The caller frees each string.
  STDMETHODIMP Next(ULONG count, LPWSTR* ids, ULONG* fetched) override {
    ULONG n = 0;
    while (n < count && m_next < m_ids.size()) ids[n++] = TaskString(m_ids[m_next++]);
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // May move past the end; Next then finds nothing to return.
    m_next += count;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    m_next = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumPortableDeviceObjectIDs**) override { return E_NOTIMPL; }
  STDMETHODIMP Cancel() override { return S_OK; }
};

// Describes objects from the host file's attributes and from its name, whose beginning can select
// an unusual device behaviour.
class CProperties : public fw::ComObjectRoot, public IPortableDeviceProperties {
 public:
  FW_BEGIN_INTERFACE_MAP(CProperties)
  FW_INTERFACE_ENTRY_IID(IID_IPortableDeviceProperties, IPortableDeviceProperties)
  FW_END_INTERFACE_MAP()
  STDMETHODIMP GetSupportedProperties(LPCWSTR, IPortableDeviceKeyCollection**) override { return E_NOTIMPL; }
  STDMETHODIMP GetPropertyAttributes(LPCWSTR, REFPROPERTYKEY, IPortableDeviceValues**) override { return E_NOTIMPL; }
  // The key list is ignored: the caller gets all the properties the fake has for the object,
  // requested or not.
  STDMETHODIMP GetValues(LPCWSTR objectId, IPortableDeviceKeyCollection*, IPortableDeviceValues** out) override {
    if (!out || !objectId) return E_POINTER;
    *out = nullptr;
    std::wstring id = objectId;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!Exists(id, &data)) return kMissing;
    fw::ComPtr<IPortableDeviceValues> v;
    v.Attach(CFakeValues::New());
    v->SetStringValue(WPD_OBJECT_ID, id.c_str());
    v->SetStringValue(WPD_OBJECT_PARENT_ID, ParentId(id).c_str());
    // Takes the part after the last ":" or "/": "S:card" gives "card" and "O:card/a.txt" gives
    // "a.txt".
    std::wstring name = id == WPD_DEVICE_OBJECT_ID ? L"Fake phone" : id.substr(id.find_last_of(L":/") + 1);
    if (id.compare(0, 2, L"S:") == 0) {
      v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT);
      v->SetGuidValue(WPD_FUNCTIONAL_OBJECT_CATEGORY, WPD_FUNCTIONAL_CATEGORY_STORAGE);
      // A storage folder whose name begins with "nameless" has no name property at all, so asking
      // for it gives a not-found error.
      if (name.compare(0, 8, L"nameless") != 0) v->SetStringValue(WPD_OBJECT_NAME, name.c_str());
      // Folders whose names begin with "card" play a removable memory card; the others are
      // internal memory.
      v->SetUnsignedIntegerValue(WPD_STORAGE_TYPE, name.compare(0, 4, L"card") == 0 ? WPD_STORAGE_TYPE_REMOVABLE_RAM
                                                                                       : WPD_STORAGE_TYPE_FIXED_RAM);
      v->SetUnsignedLargeIntegerValue(WPD_STORAGE_CAPACITY, 8000000000ULL);
      // The value changes as data is read: after 4096 bytes served it is 1238663. A client that
      // shows a stale figure can be told from one that asks again.
      v->SetUnsignedLargeIntegerValue(WPD_STORAGE_FREE_SPACE_IN_BYTES, 1234567ULL + State().served);
    } else if (id != WPD_DEVICE_OBJECT_ID) {
      bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, folder ? WPD_CONTENT_TYPE_FOLDER : WPD_CONTENT_TYPE_GENERIC_FILE);
      // Names that begin with "blankname" report empty names; in names that
      // begin with "slashname" the first "_" reads as "\\".
      std::wstring reported = name;
      if (name.compare(0, 9, L"blankname") == 0) reported.clear();
      if (name.compare(0, 9, L"slashname") == 0 && name.find(L'_') != std::wstring::npos)
        reported[name.find(L'_')] = L'\\';
      v->SetStringValue(WPD_OBJECT_NAME, reported.c_str());
      // Names that begin with "noname" report only WPD_OBJECT_NAME.
      if (name.compare(0, 6, L"noname") != 0) v->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, reported.c_str());
      if (!folder) {
        // The host gives the size in two halves: a high part of 1 and a low part of 5 make
        // 4294967301.
        ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        // The cap can only lower the reported size; the stream still delivers the whole file.
        if (State().sizeCap && size > State().sizeCap) size = State().sizeCap;
        v->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, size);
      }
      // Used for both dates in turn. SetValue stores a copy, and a VT_DATE holds no memory, so
      // nothing has to be cleared.
      PROPVARIANT date;
      PropVariantInit(&date);
      date.vt = VT_DATE;
      // Names that begin with "nodate" have no dates at all.
      if (name.compare(0, 6, L"nodate") != 0) {
        date.date = VariantTime(data.ftCreationTime);
        v->SetValue(WPD_OBJECT_DATE_CREATED, &date);
        // Names that begin with "nomod" have a creation date only.
        if (name.compare(0, 5, L"nomod") != 0) {
          date.date = VariantTime(data.ftLastWriteTime);
          v->SetValue(WPD_OBJECT_DATE_MODIFIED, &date);
        }
      }
      // Read-only files may not be deleted.
      v->SetBoolValue(WPD_OBJECT_CAN_DELETE, !(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY));
    } else {
      v->SetStringValue(WPD_OBJECT_NAME, name.c_str());
      v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT);
    }
    *out = v.Detach();
    return S_OK;
  }
  STDMETHODIMP SetValues(LPCWSTR, IPortableDeviceValues*, IPortableDeviceValues**) override { return E_NOTIMPL; }
  STDMETHODIMP Delete(LPCWSTR, IPortableDeviceKeyCollection*) override { return E_NOTIMPL; }
  STDMETHODIMP Cancel() override { return S_OK; }
};

// Opens the content of files for reading. Creating content goes through CContent instead.
class CResources : public fw::ComObjectRoot, public IPortableDeviceResources {
 public:
  FW_BEGIN_INTERFACE_MAP(CResources)
  FW_INTERFACE_ENTRY_IID(IID_IPortableDeviceResources, IPortableDeviceResources)
  FW_END_INTERFACE_MAP()
  STDMETHODIMP GetSupportedResources(LPCWSTR, IPortableDeviceKeyCollection**) override { return E_NOTIMPL; }
  STDMETHODIMP GetResourceAttributes(LPCWSTR, REFPROPERTYKEY, IPortableDeviceValues**) override { return E_NOTIMPL; }
  STDMETHODIMP GetStream(LPCWSTR objectId, REFPROPERTYKEY key, DWORD, DWORD* optimal, IStream** stream) override {
    if (!stream || !objectId) return E_POINTER;
    *stream = nullptr;
    // The file's own data is the one resource offered; a request for any other, such as a
    // thumbnail, is refused.
    if (!SameKey(key, WPD_RESOURCE_DEFAULT)) return E_INVALIDARG;
    // Other readers are admitted, but the file cannot be opened for writing or deleted while the
    // stream lives. The device id maps to an empty path, so opening it fails and is reported as
    // missing.
    HANDLE file = CreateFileW(HostPath(objectId).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return kMissing;
    fw::ComObject<CReadStream>* s = nullptr;
    fw::ComObject<CReadStream>::CreateInstance(&s);
    // From here on the stream owns the handle.
    s->m_file = file;
    // This is the caller's reference; CreateInstance itself gave none.
    s->AddRef();
    *stream = s;
    if (optimal) *optimal = kBlock;
    return S_OK;
  }
  STDMETHODIMP Delete(LPCWSTR, IPortableDeviceKeyCollection*) override { return E_NOTIMPL; }
  STDMETHODIMP Cancel() override { return S_OK; }
  STDMETHODIMP CreateResource(IPortableDeviceValues*, IStream**, DWORD*, LPWSTR*) override { return E_NOTIMPL; }
};

// Returns false when the path does not exist or cannot be removed.
bool RemoveTree(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(path.c_str()) != FALSE;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      // "." and ".." must be skipped, or the recursion would enter the same folder again or climb
      // out of it. A failed child needs no handling of its own: it keeps the folder from being
      // empty, so the removal below fails.
      if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  return RemoveDirectoryW(path.c_str()) != FALSE;
}

// Lists, creates and deletes objects by acting directly on the host folder, so the effects can be
// checked there.
class CContent : public fw::ComObjectRoot, public IPortableDeviceContent {
 public:
  FW_BEGIN_INTERFACE_MAP(CContent)
  FW_INTERFACE_ENTRY_IID(IID_IPortableDeviceContent, IPortableDeviceContent)
  FW_END_INTERFACE_MAP()
  STDMETHODIMP EnumObjects(DWORD, LPCWSTR parent, IPortableDeviceValues*,
                           IEnumPortableDeviceObjectIDs** out) override {
    if (!out || !parent) return E_POINTER;
    fw::ComObject<CEnum>* e = nullptr;
    fw::ComObject<CEnum>::CreateInstance(&e);
    // An unknown parent gives an empty enumeration and S_OK, not an error. The filter and flags
    // are not used.
    e->m_ids = Children(parent);
    e->AddRef();
    *out = e;
    return S_OK;
  }
  STDMETHODIMP Properties(IPortableDeviceProperties** out) override {
    return fw::ComObject<CProperties>::CreateInstance(IID_IPortableDeviceProperties, reinterpret_cast<void**>(out));
  }
  STDMETHODIMP Transfer(IPortableDeviceResources** out) override {
    return fw::ComObject<CResources>::CreateInstance(IID_IPortableDeviceResources, reinterpret_cast<void**>(out));
  }
  // Works out the id and host path of an object to be created. Parent "S:card" with the name
  // "a.txt" gives "O:card/a.txt" and the matching path below the root. Both properties are
  // required.
  static HRESULT Target(IPortableDeviceValues* values, std::wstring* id, std::wstring* path) {
    LPWSTR parent = nullptr, name = nullptr;
    HRESULT hr = values->GetStringValue(WPD_OBJECT_PARENT_ID, &parent);
    if (SUCCEEDED(hr)) hr = values->GetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, &name);
    if (SUCCEEDED(hr)) {
      *id = ChildId(parent, name);
      *path = HostPath(*id);
      // HostPath knows only ids with an "S:" or "O:" prefix, so a malformed parent ends up here.
      if (path->empty()) hr = E_INVALIDARG;
    }
    // Reached on success and failure alike; CoTaskMemFree accepts the null of a string that was
    // not fetched.
    CoTaskMemFree(parent);
    CoTaskMemFree(name);
    return hr;
  }
  STDMETHODIMP CreateObjectWithPropertiesOnly(IPortableDeviceValues* values, LPWSTR* objectId) override {
    std::wstring id, path;
    HRESULT hr = Target(values, &id, &path);
    if (FAILED(hr)) return hr;
    // Objects without data are created as folders, whatever content type the values name. An
    // existing folder comes back as the Windows error of the call.
    if (!CreateDirectoryW(path.c_str(), nullptr)) return HRESULT_FROM_WIN32(GetLastError());
    if (objectId) *objectId = TaskString(id);
    return S_OK;
  }
  STDMETHODIMP CreateObjectWithPropertiesAndData(IPortableDeviceValues* values, IStream** data, DWORD* optimal,
                                                 LPWSTR* cookie) override {
    if (!data) return E_POINTER;
    *data = nullptr;
    std::wstring id, path;
    HRESULT hr = Target(values, &id, &path);
    if (FAILED(hr)) return hr;
    if (State().unplugged) return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    fw::ComObject<CWriteStream>* s = nullptr;
    fw::ComObject<CWriteStream>::CreateInstance(&s);
    // Taken before the file is opened, so that the Release on the failure path destroys the
    // stream.
    s->AddRef();
    s->m_target = path;
    // Next to the target, so Commit only has to rename within one folder. While the upload runs,
    // an enumeration of the parent lists this name as well.
    s->m_temp = path + L".partial";
    s->m_id = id;
    s->m_file = CreateFileW(s->m_temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (s->m_file == INVALID_HANDLE_VALUE) {
      // No side file was opened, so the destructor must not try to delete one.
      s->m_temp.clear();
      s->Release();
      return E_FAIL;
    }
    *data = static_cast<IPortableDeviceDataStream*>(s);
    if (optimal) *optimal = kBlock;
    if (cookie) *cookie = nullptr;
    return S_OK;
  }
  // Handles the ids in order and stops at the first failure; objects deleted before it stay
  // deleted. The per-object result collection is not filled.
  STDMETHODIMP Delete(DWORD options, IPortableDevicePropVariantCollection* ids,
                      IPortableDevicePropVariantCollection**) override {
    if (!ids) return E_POINTER;
    DWORD count = 0;
    ids->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
      PROPVARIANT v;
      if (FAILED(ids->GetAt(i, &v)) || v.vt != VT_LPWSTR) return E_INVALIDARG;
      // The path is its own copy, so the variant can be cleared right after.
      std::wstring path = HostPath(v.pwszVal);
      PropVariantClear(&v);
      if (path.empty()) return E_INVALIDARG;
      DWORD attrs = GetFileAttributesW(path.c_str());
      if (attrs == INVALID_FILE_ATTRIBUTES) return kMissing;
      // Without the recursion option this tries to remove the folder itself, which works only when
      // it is empty; otherwise its contents stay untouched.
      if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(options & PORTABLE_DEVICE_DELETE_WITH_RECURSION) &&
          !RemoveDirectoryW(path.c_str())) {
        return HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY);
      }
      // An empty folder may already be gone through the check above, and RemoveTree then returns
      // false. Looking once more whether the path still exists tells that case from a real
      // failure.
      if (!RemoveTree(path) && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return E_FAIL;
    }
    return S_OK;
  }
  STDMETHODIMP GetObjectIDsFromPersistentUniqueIDs(IPortableDevicePropVariantCollection*,
                                                   IPortableDevicePropVariantCollection**) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Cancel() override { return S_OK; }
  STDMETHODIMP Move(IPortableDevicePropVariantCollection*, LPCWSTR, IPortableDevicePropVariantCollection**) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Copy(IPortableDevicePropVariantCollection*, LPCWSTR, IPortableDevicePropVariantCollection**) override {
    return E_NOTIMPL;
  }
};

// Answers one question, which storages the device has.
class CCapabilities : public fw::ComObjectRoot, public IPortableDeviceCapabilities {
 public:
  FW_BEGIN_INTERFACE_MAP(CCapabilities)
  FW_INTERFACE_ENTRY_IID(IID_IPortableDeviceCapabilities, IPortableDeviceCapabilities)
  FW_END_INTERFACE_MAP()
  STDMETHODIMP GetSupportedCommands(IPortableDeviceKeyCollection**) override { return E_NOTIMPL; }
  STDMETHODIMP GetCommandOptions(REFPROPERTYKEY, IPortableDeviceValues**) override { return E_NOTIMPL; }
  STDMETHODIMP GetFunctionalCategories(IPortableDevicePropVariantCollection**) override { return E_NOTIMPL; }
  STDMETHODIMP GetFunctionalObjects(REFGUID category, IPortableDevicePropVariantCollection** out) override {
    if (!out) return E_POINTER;
    *out = CFakeVariants::New();
    // Other categories get an empty collection and S_OK, so the caller sees a device that has none
    // of them.
    if (!IsEqualGUID(category, WPD_FUNCTIONAL_CATEGORY_STORAGE)) return S_OK;
    for (const std::wstring& id : Children(WPD_DEVICE_OBJECT_ID)) {
      PROPVARIANT v;
      v.vt = VT_LPWSTR;
      // Borrows the string of the current id. Add copies it, so `v` must not be cleared, which
      // would try to free memory owned by the wstring.
      v.pwszVal = const_cast<LPWSTR>(id.c_str());
      (*out)->Add(&v);
    }
    return S_OK;
  }
  STDMETHODIMP GetSupportedContentTypes(REFGUID, IPortableDevicePropVariantCollection**) override { return E_NOTIMPL; }
  STDMETHODIMP GetSupportedFormats(REFGUID, IPortableDevicePropVariantCollection**) override { return E_NOTIMPL; }
  STDMETHODIMP GetSupportedFormatProperties(REFGUID, IPortableDeviceKeyCollection**) override { return E_NOTIMPL; }
  STDMETHODIMP GetFixedPropertyAttributes(REFGUID, REFPROPERTYKEY, IPortableDeviceValues**) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Cancel() override { return S_OK; }
  STDMETHODIMP GetSupportedEvents(IPortableDevicePropVariantCollection**) override { return E_NOTIMPL; }
  STDMETHODIMP GetEventOptions(REFGUID, IPortableDeviceValues**) override { return E_NOTIMPL; }
};

// The device aggregates the free-threaded marshaler, as a "Both" object
// must for the global interface table to hand out plain pointers.
class CDevice : public fw::ComObjectRoot, public IPortableDevice, public IMarshal {
 public:
  FW_BEGIN_INTERFACE_MAP(CDevice)
  FW_INTERFACE_ENTRY_IID(IID_IPortableDevice, IPortableDevice)
  FW_INTERFACE_ENTRY_IID(IID_IMarshal, IMarshal)
  FW_END_INTERFACE_MAP()
  ~CDevice() {
    // Removes the callbacks that a client left registered, so none outlives the device in the
    // shared list.
    Close();
    if (m_ftm) m_ftm->Release();
  }
  // Passes the device as the outer object, so the marshaler shares its identity and reference
  // count. WithMarshal relies on m_ftm being set.
  HRESULT FinalConstruct() { return CoCreateFreeThreadedMarshaler(static_cast<IPortableDevice*>(this), &m_ftm); }
  IUnknown* m_ftm = nullptr;  // inner unknown of the aggregated marshaler
  // Each call borrows the marshaler's IMarshal (which counts on us, the outer object).
  template <class Call>
  HRESULT WithMarshal(Call call) {
    IMarshal* marshal = nullptr;
    HRESULT hr = m_ftm->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal));
    if (FAILED(hr)) return hr;
    hr = call(marshal);
    marshal->Release();
    return hr;
  }
  STDMETHODIMP GetUnmarshalClass(REFIID iid, void* pv, DWORD ctx, void* reserved, DWORD flags, CLSID* clsid) override {
    return WithMarshal([&](IMarshal* m) { return m->GetUnmarshalClass(iid, pv, ctx, reserved, flags, clsid); });
  }
  STDMETHODIMP GetMarshalSizeMax(REFIID iid, void* pv, DWORD ctx, void* reserved, DWORD flags, DWORD* size) override {
    return WithMarshal([&](IMarshal* m) { return m->GetMarshalSizeMax(iid, pv, ctx, reserved, flags, size); });
  }
  STDMETHODIMP MarshalInterface(IStream* stream, REFIID iid, void* pv, DWORD ctx, void* reserved,
                                DWORD flags) override {
    return WithMarshal([&](IMarshal* m) { return m->MarshalInterface(stream, iid, pv, ctx, reserved, flags); });
  }
  STDMETHODIMP UnmarshalInterface(IStream* stream, REFIID iid, void** out) override {
    return WithMarshal([&](IMarshal* m) { return m->UnmarshalInterface(stream, iid, out); });
  }
  STDMETHODIMP ReleaseMarshalData(IStream* stream) override {
    return WithMarshal([&](IMarshal* m) { return m->ReleaseMarshalData(stream); });
  }
  STDMETHODIMP DisconnectObject(DWORD reserved) override {
    return WithMarshal([&](IMarshal* m) { return m->DisconnectObject(reserved); });
  }
  // Set by a successful Open and cleared by Close. Content and Capabilities answer E_UNEXPECTED
  // without it.
  bool m_open = false;
  // The callbacks registered through this device, in parallel with the shared list. One reference
  // covers both entries, and Unadvise releases it after removing both.
  std::vector<IPortableDeviceEventCallback*> m_mine;

  STDMETHODIMP Open(LPCWSTR, IPortableDeviceValues* info) override {
    if (!info) return E_POINTER;
    ClientRecord record = {};
    LPWSTR name = nullptr;
    // Copied into the record before the string is freed; a client without a name is recorded with
    // an empty one.
    if (SUCCEEDED(info->GetStringValue(WPD_CLIENT_NAME, &name))) record.name = name;
    CoTaskMemFree(name);
    // The order fixes the meaning of ClientRecord::values, and the access check below relies on
    // the desired access being the last.
    const PROPERTYKEY* keys[5] = {&WPD_CLIENT_MAJOR_VERSION, &WPD_CLIENT_MINOR_VERSION, &WPD_CLIENT_REVISION,
                                  &WPD_CLIENT_SECURITY_QUALITY_OF_SERVICE, &WPD_CLIENT_DESIRED_ACCESS};
    for (int i = 0; i < 5; ++i) {
      ULONG value = 0;
      // A value that the client did not set is recorded as 0.
      if (FAILED(info->GetUnsignedIntegerValue(*keys[i], &value))) value = 0;
      record.values[i] = value;
    }
    std::lock_guard<std::mutex> guard(State().lock);
    // Recorded before the access check, so a client that is refused and then retries read-only
    // leaves two records.
    State().clients.push_back(record);
    // Only exactly GENERIC_READ gets through. GENERIC_READ | GENERIC_WRITE is refused, and so is a
    // client that did not state its access, whose value is 0.
    if (State().denyReadWrite && record.values[4] != GENERIC_READ) return E_ACCESSDENIED;
    m_open = true;
    return S_OK;
  }
  STDMETHODIMP SendCommand(DWORD, IPortableDeviceValues*, IPortableDeviceValues**) override { return E_NOTIMPL; }
  STDMETHODIMP Content(IPortableDeviceContent** out) override {
    if (!m_open) return E_UNEXPECTED;
    return fw::ComObject<CContent>::CreateInstance(IID_IPortableDeviceContent, reinterpret_cast<void**>(out));
  }
  STDMETHODIMP Capabilities(IPortableDeviceCapabilities** out) override {
    if (!m_open) return E_UNEXPECTED;
    return fw::ComObject<CCapabilities>::CreateInstance(IID_IPortableDeviceCapabilities,
                                                        reinterpret_cast<void**>(out));
  }
  STDMETHODIMP Cancel() override { return S_OK; }
  STDMETHODIMP Close() override {
    // Unadvise erases from m_mine, so the loop has to run over a copy.
    std::vector<IPortableDeviceEventCallback*> mine = m_mine;
    for (auto* c : mine) Unadvise(std::to_wstring(reinterpret_cast<uintptr_t>(c)).c_str());
    m_open = false;
    return S_OK;
  }
  STDMETHODIMP Advise(DWORD, IPortableDeviceEventCallback* callback, IPortableDeviceValues*, LPWSTR* cookie) override {
    if (!callback || !cookie) return E_POINTER;
    callback->AddRef();
    // The same callback may be registered more than once. Each registration has its own reference
    // and entry, but they share one cookie text, and each Unadvise removes a single one.
    m_mine.push_back(callback);
    {
      std::lock_guard<std::mutex> guard(State().lock);
      State().callbacks.push_back(callback);
    }
    *cookie = TaskString(std::to_wstring(reinterpret_cast<uintptr_t>(callback)));
    return S_OK;
  }
  STDMETHODIMP Unadvise(LPCWSTR cookie) override {
    if (!cookie) return E_POINTER;
    IPortableDeviceEventCallback* found = nullptr;
    // The search covers this device's own callbacks only, so a cookie from another device is
    // refused with E_INVALIDARG.
    for (auto it = m_mine.begin(); it != m_mine.end(); ++it) {
      if (std::to_wstring(reinterpret_cast<uintptr_t>(*it)) == cookie) {
        found = *it;
        m_mine.erase(it);
        break;
      }
    }
    if (!found) return E_INVALIDARG;
    {
      std::lock_guard<std::mutex> guard(State().lock);
      auto& all = State().callbacks;
      for (auto it = all.begin(); it != all.end(); ++it) {
        if (*it == found) {
          all.erase(it);
          break;
        }
      }
    }
    // Comes last and outside the lock, because it may destroy the callback, and its destructor
    // could call back into this code.
    found->Release();
    return S_OK;
  }
  STDMETHODIMP GetPnPDeviceID(LPWSTR* id) override {
    *id = TaskString(L"\\\\?\\fake#wpd");
    return S_OK;
  }
};

// A class factory for one class. Its instances are function-level statics in DllGetClassObject.
template <class T, class I>
class CFactory : public IClassFactory {
 public:
  explicit CFactory(const IID& iid) : m_iid(iid) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factories have static lifetime, so references are not counted; the fixed results merely
  // look like a live object.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    // Creation as part of an outer object is not supported for any of the classes.
    if (outer) return CLASS_E_NOAGGREGATION;
    return fw::ComObject<T>::CreateInstance(iid, out);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    lock ? InterlockedIncrement(&g_locks) : InterlockedDecrement(&g_locks);
    return S_OK;
  }

 private:
  IID m_iid;
};

}  // namespace

extern "C" {

// Entry point through which COM gets a factory. The statics are built on the first call, and a
// class id matching none of the four is answered with CLASS_E_CLASSNOTAVAILABLE.
__declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  static CFactory<CDevice, IPortableDevice> device(IID_IPortableDevice);
  static CFactory<CFakeValues, IPortableDeviceValues> values(kIidPortableDeviceValues);
  static CFactory<CFakeKeys, IPortableDeviceKeyCollection> keys(kIidPortableDeviceKeyCollection);
  static CFactory<CFakeVariants, IPortableDevicePropVariantCollection> variants(
      kIidPortableDevicePropVariantCollection);
  IClassFactory* factory = nullptr;
  if (IsEqualCLSID(clsid, CLSID_PortableDevice)) factory = &device;
  if (IsEqualCLSID(clsid, CLSID_PortableDeviceValues)) factory = &values;
  if (IsEqualCLSID(clsid, CLSID_PortableDeviceKeyCollection)) factory = &keys;
  if (IsEqualCLSID(clsid, CLSID_PortableDevicePropVariantCollection)) factory = &variants;
  if (!factory) return CLASS_E_CLASSNOTAVAILABLE;
  return factory->QueryInterface(iid, out);
}

// The DLL stays loaded once COM has loaded it, so the static factories and the shared state,
// including what a test has set up, remain valid between uses.
__declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }

// Starts a new scenario on the given host folder. Registered callbacks are left alone, because
// they belong to devices that still have to unadvise and release them.
__declspec(dllexport) void WINAPI FakeWpdReset(const wchar_t* root) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().root = root ? root : L"";
  State().denyReadWrite = false;
  State().unplugAfter = 0;
  State().served = 0;
  State().sizeCap = 0;
  State().unplugged = false;
  State().clients.clear();
}

// Files report at most `bytes` as their size (0: their true size), as a
// device whose size property is wrong would.
__declspec(dllexport) void WINAPI FakeWpdReportSizeAtMost(ULONGLONG bytes) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().sizeCap = bytes;
}

// Takes effect at the next Open; devices that are already open stay usable.
__declspec(dllexport) void WINAPI FakeWpdDenyReadWrite(BOOL deny) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().denyReadWrite = deny != FALSE;
}

__declspec(dllexport) void WINAPI FakeWpdUnplugAfter(ULONGLONG bytes) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().unplugAfter = bytes;
  // Counting starts afresh, so the limit is measured from this call. The call also plugs a removed
  // device back in, and with 0 bytes it leaves the removal switched off.
  State().served = 0;
  State().unplugged = false;
}

// Clients are numbered from 0 in the order of their Open calls since the last reset. Either output
// may be null; `values` needs room for 5 DWORDs.
__declspec(dllexport) BOOL WINAPI FakeWpdClientInfo(int index, wchar_t* name, DWORD capacity, DWORD* values) {
  std::lock_guard<std::mutex> guard(State().lock);
  if (index < 0 || static_cast<size_t>(index) >= State().clients.size()) return FALSE;
  const ClientRecord& r = State().clients[index];
  // Cuts a long name to the buffer and always terminates it: a capacity of 4 leaves 3 characters.
  if (name && capacity) lstrcpynW(name, r.name.c_str(), static_cast<int>(capacity));
  if (values) memcpy(values, r.values, sizeof r.values);
  return TRUE;
}

// Returns only after all callbacks have run, so their effects can be checked right away. A null
// parent leaves the parent id out of the event.
__declspec(dllexport) void WINAPI FakeWpdSendEvent(REFGUID eventId, const wchar_t* parentId, BOOL storage) {
  SendEventNow(eventId, parentId ? parentId : L"", storage != FALSE);
}

// Counts registrations across all devices, so a callback advised twice counts as 2. A result of 0
// shows that each Advise has been undone.
__declspec(dllexport) LONG WINAPI FakeWpdAdvised() {
  std::lock_guard<std::mutex> guard(State().lock);
  return static_cast<LONG>(State().callbacks.size());
}
}
