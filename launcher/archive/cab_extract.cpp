/*
 * Unpacks cabinets with the FDI functions of the system's CABINET.DLL, which is loaded at run time
 * and calls back into this code for memory, file access and decisions. The order is CabInit,
 * CabOpen, CabExtract, CabClose, with all state in the CabExtractor. During fdiCopy, CabNotify
 * receives that struct through pv: CopyFileNotification opens a target, FDI writes to it through
 * CabWrite, and CloseFileNotification closes it and sets its times and attributes. currentTarget
 * carries the path between those two.
 */
#include "cab_extract.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdlib>

#include "archive_file.h"
#include "archive_path.h"
#include "trace_message.h"

namespace {

const int kCpu80386 = 1;
// The attribs field of a cabinet entry also carries flags such as _A_NAME_IS_UTF, which must not
// reach SetFileAttributesW.
const DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE;

// The FDI macros expand to complete function signatures, which is where parameters such as cb, pv
// and hf come from.
FNALLOC(CabAlloc) { return std::malloc(cb); }
FNFREE(CabFree) { std::free(pv); }
// FDI's file handles are C runtime descriptors here, so the descriptor returned by
// CopyFileNotification can be used by CabWrite and _close.
FNOPEN(CabOpenFile) { return _open(pszFile, oflag, pmode); }
FNREAD(CabRead) { return _read(static_cast<int>(hf), pv, cb); }
FNWRITE(CabWrite) { return _write(static_cast<int>(hf), pv, cb); }
FNCLOSE(CabCloseFile) { return _close(static_cast<int>(hf)); }
FNSEEK(CabSeek) { return _lseek(static_cast<int>(hf), dist, seektype); }

std::wstring FromAnsi(const char* text, UINT codePage) {
  int n = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  // With length -1 the count includes the terminating zero: "abc" gives 4 and is cut to 3 below. A
  // count of 1 is an empty string and 0 a failure; both return empty.
  if (n <= 1) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text, -1, &out[0], n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

bool ToAnsi(const std::wstring& text, char* out, size_t capacity) {
  int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  // n includes the terminating zero, so a text that exactly fills the buffer without it is refused
  // rather than cut.
  if (n <= 0 || static_cast<size_t>(n) > capacity) return false;
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out, n, nullptr, nullptr);
  return true;
}

// The return value steers FDI: a descriptor extracts the file into it, 0 skips the file and -1
// stops the whole copy.
INT_PTR CopyFileNotification(CabExtractor* cab, PFDINOTIFICATION info) {
  // Names flagged as UTF-8 carry that encoding; the others the ANSI code page.
  UINT codePage = (info->attribs & _A_NAME_IS_UTF) ? CP_UTF8 : CP_ACP;
  std::wstring name = FromAnsi(info->psz1, codePage);
  std::wstring target;
  if (!ArchiveJoinBelow(FromAnsi(cab->targetFolder, CP_ACP), name, &target)) {
    // Absolute, climbing, device or stream names would write outside the
    // target folder: skip the file and fail the extraction.
    TraceMessage("ERROR! Refused cabinet entry %s", info->psz1);
    // Returning 0 lets the remaining files be extracted; this flag is what makes CabExtract report
    // failure at the end.
    cab->refusedName = true;
    return 0;
  }
  size_t cut = target.find_last_of(L'\\');
  // _wopen creates the file but not its folders, so these must exist first.
  if (cut != std::wstring::npos && !ArchiveCreateFolderTree(target.substr(0, cut))) return -1;
  // Truncate: a name stored twice must not keep bytes of the first copy.
  int fd = _wopen(target.c_str(), _O_WRONLY | _O_BINARY | _O_SEQUENTIAL | _O_CREAT | _O_TRUNC,
                  _S_IREAD | _S_IWRITE);
  if (fd < 0) return -1;
  cab->currentTarget = target;
  return fd;
}

INT_PTR CloseFileNotification(CabExtractor* cab, PFDINOTIFICATION info) {
  // Must come before the reopening below, which shares reading only and would fail while a
  // descriptor open for writing remains.
  _close(static_cast<int>(info->hf));
  HANDLE h = CreateFileW(cab->currentTarget.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    FILETIME local, utc;
    // Cabinet stamps are local DOS times. Creation and write time are both set from the one stamp,
    // access time is left alone, and a stamp that cannot be converted changes nothing.
    if (DosDateTimeToFileTime(info->date, info->time, &local) && LocalFileTimeToFileTime(&local, &utc)) {
      SetFileTime(h, &utc, nullptr, &utc);
    }
    CloseHandle(h);
  }
  // Attributes come last, since a file already marked read-only could not be opened for writing to
  // set its times.
  SetFileAttributesW(cab->currentTarget.c_str(), info->attribs & kKeptAttributes);
  return TRUE;
}

INT_PTR NextCabinetNotification(PFDINOTIFICATION info) {
  // psz3 holds the folder of the first cabinet; the set continues only there.
  std::string next = std::string(info->psz3) + info->psz1;
  DWORD attrs = GetFileAttributesA(next.c_str());
  // -1 ends the extraction when the next cabinet is absent or is a folder; 0 tells FDI that it can
  // go on and open it.
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return -1;
  return 0;
}

FNFDINOTIFY(CabNotify) {
  CabExtractor* cab = static_cast<CabExtractor*>(pfdin->pv);
  switch (fdint) {
    case fdintCOPY_FILE:
      return CopyFileNotification(cab, pfdin);
    case fdintCLOSE_FILE_INFO:
      return CloseFileNotification(cab, pfdin);
    case fdintNEXT_CABINET:
      return NextCabinetNotification(pfdin);
    default:
      // The other notifications only inform; 0 lets FDI carry on.
      return 0;
  }
}

// The function types come from decltype on the FDI header declarations, which creates no link-time
// import. A missing export stays null and is caught in CabOpen.
template <class Function>
Function EntryPoint(HMODULE library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

void DestroyContext(CabExtractor* cab) {
  if (cab->context && cab->fdiDestroy) cab->fdiDestroy(cab->context);
  cab->context = nullptr;
}

}  // namespace

// Sets each field without releasing what it held, so use it on a new struct or after CabClose. If
// the library cannot be loaded, the entry points stay null and CabOpen returns E_FAIL.
void CabInit(CabExtractor* cab) {
  cab->library = nullptr;
  cab->fdiCreate = nullptr;
  cab->fdiIsCabinet = nullptr;
  cab->fdiCopy = nullptr;
  cab->fdiDestroy = nullptr;
  cab->context = nullptr;
  ZeroMemory(&cab->cabinetInfo, sizeof cab->cabinetInfo);
  ZeroMemory(&cab->error, sizeof cab->error);
  cab->cabinetPath[0] = 0;
  cab->targetFolder[0] = 0;
  cab->currentTarget.clear();
  cab->refusedName = false;
  // From the system folder only, never from beside the launcher.
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  // The margin of 16 holds the 12 characters of "\CABINET.DLL" and the terminating zero.
  if (n > 0 && n < MAX_PATH - 16) {
    std::wstring path = std::wstring(system) + L"\\CABINET.DLL";
    cab->library = LoadLibraryW(path.c_str());
  }
  if (!cab->library) {
    TraceMessage("LoadLibrary(\"CABINET.DLL\") Failed");
    return;
  }
  cab->fdiCreate = EntryPoint<decltype(&FDICreate)>(cab->library, "FDICreate");
  cab->fdiIsCabinet = EntryPoint<decltype(&FDIIsCabinet)>(cab->library, "FDIIsCabinet");
  cab->fdiCopy = EntryPoint<decltype(&FDICopy)>(cab->library, "FDICopy");
  cab->fdiDestroy = EntryPoint<decltype(&FDIDestroy)>(cab->library, "FDIDestroy");
}

HRESULT CabOpen(CabExtractor* cab, const wchar_t* cabinetPath) {
  // Drops the context of an earlier CabOpen, so that one struct can open several cabinets in turn.
  DestroyContext(cab);
  if (!cab->fdiCreate || !cab->fdiIsCabinet || !cab->fdiCopy || !cab->fdiDestroy || !cabinetPath) return E_FAIL;
  cab->context = cab->fdiCreate(CabAlloc, CabFree, CabOpenFile, CabRead, CabWrite, CabCloseFile, CabSeek,
                                kCpu80386, &cab->error);
  // FDI takes narrow paths, so a path that does not fit the buffer in the ANSI code page fails
  // here. The converted copy is what CabExtract works from.
  if (!ToAnsi(cabinetPath, cab->cabinetPath, sizeof cab->cabinetPath)) {
    DestroyContext(cab);
    return E_FAIL;
  }
  if (!cab->context) return E_FAIL;
  int fd = _open(cab->cabinetPath, _O_RDONLY | _O_BINARY | _O_SEQUENTIAL);
  BOOL isCabinet = FALSE;
  if (fd >= 0) {
    // Checks the header and fills cabinetInfo. The descriptor serves only this test; fdiCopy opens
    // the cabinet again by name.
    isCabinet = cab->fdiIsCabinet(cab->context, fd, &cab->cabinetInfo);
    _close(fd);
  }
  if (isCabinet) return S_OK;
  DestroyContext(cab);
  return E_FAIL;
}

HRESULT CabExtract(CabExtractor* cab, const wchar_t* targetFolder) {
  if (!cab->context || !targetFolder) return E_FAIL;
  std::string path = cab->cabinetPath;
  size_t cut = path.find_last_of("\\/");
  // FDI wants name and folder apart, the folder with its separator: "C:\set\a.cab" becomes
  // "C:\set\" and "a.cab". NextCabinetNotification relies on that separator when it appends the
  // next name.
  std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (!ToAnsi(targetFolder, cab->targetFolder, sizeof cab->targetFolder)) return E_FAIL;
  // Cleared for each run, so that a refusal in an earlier extraction does not fail this one.
  cab->refusedName = false;
  BOOL ok = cab->fdiCopy(cab->context, &name[0], &folder[0], 0, CabNotify, nullptr, cab);
  return ok && !cab->refusedName ? S_OK : E_FAIL;
}

void CabClose(CabExtractor* cab) {
  // The context must go before the library, because fdiDestroy is code inside that DLL. With the
  // pointers cleared, a second CabClose does nothing and CabOpen fails until CabInit runs again.
  DestroyContext(cab);
  if (cab->library) FreeLibrary(cab->library);
  cab->library = nullptr;
  cab->fdiCreate = nullptr;
  cab->fdiIsCabinet = nullptr;
  cab->fdiCopy = nullptr;
  cab->fdiDestroy = nullptr;
}
