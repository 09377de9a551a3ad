// Stand-in "cfgmgr32.dll" for a Wine prefix: the device tree below a USB
// device and the disk and volume devices on it, as a text file describes
// them, for a machine whose configuration manager has no child devices.
//
// The file is named by the environment variable ZORV_DEVICE_TREE; each line
// is one of
//   child <parent instance id> <child instance id>
//   disk <instance id> <storage device number>
//   volume <instance id> <storage device number> <drive letter>
// Nodes of the file get handles of their own; a handle the real
// configuration manager gave out (the devices SetupAPI opens) is matched to
// the file by its instance id. The disk and volume devices answer the
// storage device number through their interface paths ("\\?\" and the
// instance id with '#' for '\'), and a volume's path names the drive's
// volume, through the process's imports of the file and volume calls, which
// the stand-in takes over on its first tree call and passes on for every
// other path and handle. Each drive it names as a phone volume is noted in
// the tree file's log (its name + ".log"), so the demo can tell that the
// launcher came this way.
// This library defines the configuration-manager calls it exports.
#define _CFGMGR32_
#include <windows.h>
#include <cfgmgr32.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct TreeEdge {
  std::wstring parent, child;
};
struct StorageDevice {
  std::wstring instanceId;
  DWORD number;
  wchar_t drive;  // 0 for a disk
};
struct Tree {
  std::vector<TreeEdge> edges;
  std::vector<StorageDevice> devices;
};

// Handles of the file's nodes: kNodeBase + index into the edges.
const DEVINST kNodeBase = 0x5A000000;
const DEVINST kNodeEnd = kNodeBase + 0x10000;

using GetDeviceIdCall = CONFIGRET(WINAPI*)(DEVINST, PWSTR, ULONG, ULONG);
GetDeviceIdCall g_realGetDeviceId = nullptr;

std::wstring Widen(const char* text) {
  std::wstring out;
  for (; *text; ++text) out += static_cast<wchar_t>(static_cast<unsigned char>(*text));
  return out;
}

Tree LoadTree() {
  Tree tree;
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetEnvironmentVariableW(L"ZORV_DEVICE_TREE", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return tree;
  FILE* file = _wfopen(path, L"r");
  if (!file) return tree;
  char line[1024];
  while (std::fgets(line, sizeof line, file)) {
    char kind[16] = {}, first[400] = {}, second[400] = {}, third[8] = {};
    int fields = std::sscanf(line, "%15s %399s %399s %7s", kind, first, second, third);
    if (fields >= 3 && std::strcmp(kind, "child") == 0) {
      tree.edges.push_back({Widen(first), Widen(second)});
    } else if (fields >= 3 && (std::strcmp(kind, "disk") == 0 || std::strcmp(kind, "volume") == 0)) {
      StorageDevice device = {Widen(first), static_cast<DWORD>(std::strtoul(second, nullptr, 10)), 0};
      if (kind[0] == 'v') {
        if (fields < 4) continue;
        device.drive = static_cast<wchar_t>(towupper(static_cast<unsigned char>(third[0])));
      }
      tree.devices.push_back(device);
    }
  }
  std::fclose(file);
  return tree;
}

const Tree& TheTree();

// The instance id of a node of the file or of the real manager.
bool NodeId(DEVINST node, std::wstring* id) {
  const Tree& tree = TheTree();
  if (node >= kNodeBase && node < kNodeEnd) {
    size_t index = node - kNodeBase;
    if (index >= tree.edges.size()) return false;
    *id = tree.edges[index].child;
    return true;
  }
  wchar_t buffer[MAX_DEVICE_ID_LEN + 1] = {};
  if (!g_realGetDeviceId || g_realGetDeviceId(node, buffer, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return false;
  *id = buffer;
  return true;
}

// The first edge at or after `start` below `parent`, as a node handle.
CONFIGRET FindChild(const std::wstring& parent, size_t start, PDEVINST out) {
  const Tree& tree = TheTree();
  for (size_t i = start; i < tree.edges.size(); ++i) {
    if (lstrcmpiW(tree.edges[i].parent.c_str(), parent.c_str()) == 0) {
      *out = kNodeBase + static_cast<DEVINST>(i);
      return CR_SUCCESS;
    }
  }
  return CR_NO_SUCH_DEVNODE;
}

// --- the file and volume calls of the process ---------------------------

using CreateFileCall = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
using DeviceIoControlCall = BOOL(WINAPI*)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using CloseHandleCall = BOOL(WINAPI*)(HANDLE);
using VolumeNameCall = BOOL(WINAPI*)(LPCWSTR, LPWSTR, DWORD);
CreateFileCall g_realCreateFile = CreateFileW;
DeviceIoControlCall g_realDeviceIoControl = DeviceIoControl;
CloseHandleCall g_realCloseHandle = CloseHandle;
VolumeNameCall g_realVolumeName = GetVolumeNameForVolumeMountPointW;

struct OpenDevice {
  HANDLE handle;
  DWORD number;
};
CRITICAL_SECTION g_lock;
std::vector<OpenDevice>* g_open = nullptr;

// The storage device whose interface path `path` is ("\\?\" + the instance
// id with '#' for '\' + "#{interface}", with an optional trailing '\').
const StorageDevice* DeviceOfPath(const wchar_t* path) {
  if (!path || std::wcsncmp(path, L"\\\\?\\", 4) != 0) return nullptr;
  std::wstring rest = path + 4;
  size_t brace = rest.find(L"#{");
  if (brace == std::wstring::npos) return nullptr;
  rest.resize(brace);
  for (wchar_t& c : rest)
    if (c == L'#') c = L'\\';
  for (const StorageDevice& device : TheTree().devices)
    if (lstrcmpiW(device.instanceId.c_str(), rest.c_str()) == 0) return &device;
  return nullptr;
}

// "\\?\Volume{...}\" of the volume on disk `number`.
std::wstring VolumeName(DWORD number) {
  wchar_t name[64];
  std::swprintf(name, 64, L"\\\\?\\Volume{5a4f5256-0000-0000-0000-%012lx}\\", static_cast<unsigned long>(number));
  return name;
}

HANDLE WINAPI StandInCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE templateFile) {
  const StorageDevice* device = DeviceOfPath(path);
  if (!device) return g_realCreateFile(path, access, share, security, disposition, flags, templateFile);
  // Any real handle does: only the device number is asked of it.
  HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!handle) return INVALID_HANDLE_VALUE;
  EnterCriticalSection(&g_lock);
  g_open->push_back({handle, device->number});
  LeaveCriticalSection(&g_lock);
  return handle;
}

bool OpenDeviceNumber(HANDLE handle, DWORD* number, bool remove) {
  bool found = false;
  EnterCriticalSection(&g_lock);
  for (size_t i = 0; g_open && i < g_open->size(); ++i) {
    if ((*g_open)[i].handle != handle) continue;
    *number = (*g_open)[i].number;
    if (remove) g_open->erase(g_open->begin() + static_cast<long>(i));
    found = true;
    break;
  }
  LeaveCriticalSection(&g_lock);
  return found;
}

BOOL WINAPI StandInDeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                   LPDWORD returned, LPOVERLAPPED overlapped) {
  DWORD number = 0;
  if (!OpenDeviceNumber(handle, &number, false))
    return g_realDeviceIoControl(handle, code, in, inSize, out, outSize, returned, overlapped);
  if (code != IOCTL_STORAGE_GET_DEVICE_NUMBER) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!out || outSize < sizeof(STORAGE_DEVICE_NUMBER)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  STORAGE_DEVICE_NUMBER answer = {FILE_DEVICE_DISK, number, 0};
  std::memcpy(out, &answer, sizeof answer);
  if (returned) *returned = sizeof answer;
  return TRUE;
}

BOOL WINAPI StandInCloseHandle(HANDLE handle) {
  DWORD number = 0;
  OpenDeviceNumber(handle, &number, true);
  return g_realCloseHandle(handle);
}

// Appends one line to the tree file's log.
void Note(const char* line) {
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetEnvironmentVariableW(L"ZORV_DEVICE_TREE", path, MAX_PATH - 4);
  if (n == 0 || n >= MAX_PATH - 4) return;
  lstrcatW(path, L".log");
  HANDLE log = g_realCreateFile(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(log, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
  g_realCloseHandle(log);
}

BOOL WINAPI StandInVolumeName(LPCWSTR mountPoint, LPWSTR name, DWORD capacity) {
  const StorageDevice* volume = DeviceOfPath(mountPoint);
  if (!volume && mountPoint && mountPoint[0] && mountPoint[1] == L':' && mountPoint[2] == L'\\' && !mountPoint[3]) {
    for (const StorageDevice& device : TheTree().devices) {
      if (!device.drive || device.drive != towupper(mountPoint[0])) continue;
      volume = &device;
      char line[80];
      std::snprintf(line, sizeof line, "drive %c: is the volume of disk %lu\n", static_cast<char>(device.drive),
                    static_cast<unsigned long>(device.number));
      Note(line);
    }
  }
  if (!volume || !volume->drive) return g_realVolumeName(mountPoint, name, capacity);
  std::wstring answer = VolumeName(volume->number);
  if (!name || capacity <= answer.size()) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  std::wmemcpy(name, answer.c_str(), answer.size() + 1);
  return TRUE;
}

// Points the main program's imports of the file and volume calls from
// kernel32 at the stand-in's own.
void TakeOverImports() {
  struct Entry {
    const char* name;
    void* call;
  } entries[] = {{"CreateFileW", reinterpret_cast<void*>(StandInCreateFile)},
                 {"DeviceIoControl", reinterpret_cast<void*>(StandInDeviceIoControl)},
                 {"CloseHandle", reinterpret_cast<void*>(StandInCloseHandle)},
                 {"GetVolumeNameForVolumeMountPointW", reinterpret_cast<void*>(StandInVolumeName)}};
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir.VirtualAddress) return;
  for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); import->Name; ++import) {
    if (lstrcmpiA(reinterpret_cast<char*>(base + import->Name), "kernel32.dll") != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const char* name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
      for (const Entry& entry : entries) {
        if (std::strcmp(name, entry.name) != 0) continue;
        DWORD old = 0;
        if (VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) {
          slots->u1.Function = reinterpret_cast<ULONG_PTR>(entry.call);
          VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
        }
      }
    }
  }
}

INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;
Tree* g_tree = nullptr;

BOOL CALLBACK Start(PINIT_ONCE, PVOID, PVOID*) {
  g_tree = new Tree(LoadTree());
  g_open = new std::vector<OpenDevice>();
  InitializeCriticalSection(&g_lock);
  if (HMODULE setupapi = LoadLibraryW(L"setupapi.dll"))
    g_realGetDeviceId = reinterpret_cast<GetDeviceIdCall>(
        reinterpret_cast<void*>(GetProcAddress(setupapi, "CM_Get_Device_IDW")));
  if (!g_tree->devices.empty()) TakeOverImports();
  return TRUE;
}

const Tree& TheTree() {
  InitOnceExecuteOnce(&g_once, Start, nullptr, nullptr);
  return *g_tree;
}

}  // namespace

extern "C" {

CONFIGRET WINAPI CM_Get_Child(PDEVINST child, DEVINST parent, ULONG) {
  if (!child) return CR_INVALID_POINTER;
  *child = 0;
  std::wstring id;
  if (!NodeId(parent, &id)) return CR_INVALID_DEVNODE;
  return FindChild(id, 0, child);
}

CONFIGRET WINAPI CM_Get_Sibling(PDEVINST sibling, DEVINST node, ULONG) {
  if (!sibling) return CR_INVALID_POINTER;
  *sibling = 0;
  const Tree& tree = TheTree();
  if (node < kNodeBase || node >= kNodeEnd || node - kNodeBase >= tree.edges.size()) return CR_NO_SUCH_DEVNODE;
  size_t index = node - kNodeBase;
  return FindChild(tree.edges[index].parent, index + 1, sibling);
}

CONFIGRET WINAPI CM_Get_Device_IDW(DEVINST node, PWSTR buffer, ULONG capacity, ULONG flags) {
  if (!buffer || capacity == 0) return CR_INVALID_POINTER;
  const Tree& tree = TheTree();
  if (node < kNodeBase || node >= kNodeEnd) {
    if (!g_realGetDeviceId) return CR_INVALID_DEVNODE;
    return g_realGetDeviceId(node, buffer, capacity, flags);
  }
  size_t index = node - kNodeBase;
  if (index >= tree.edges.size()) return CR_INVALID_DEVNODE;
  const std::wstring& id = tree.edges[index].child;
  if (capacity <= id.size()) return CR_BUFFER_SMALL;
  std::wmemcpy(buffer, id.c_str(), id.size() + 1);
  return CR_SUCCESS;
}

}  // extern "C"
