// Zip archive reader of the launcher: lists the entries of a zip archive
// (with Zip64 end records and extra fields) and extracts one entry at a time,
// stored or deflated, traditionally encrypted entries under an empty password.
// Portable: Win32 file handles on Windows, POSIX files elsewhere.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
typedef FILETIME ZipFileTime;
#else
struct ZipFileTime {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};
#endif

// Result codes of the public operations.
enum : int32_t {
  ZIP_OK = 0,
  ZIP_ERR_OPEN = 0x200,            // archive or target cannot be opened or created
  ZIP_ERR_WRITE = 0x400,           // writing a target file failed
  ZIP_ERR_PASSWORD = 0x1000,       // encryption header check failed
  ZIP_ERR_PARAM = 0x10000,         // index out of range or bad handle
  ZIP_ERR_MODE = 0x80000,          // handle of another mode
  ZIP_ERR_ALREADY_OPEN = 0x1000000,
  ZIP_ERR_READ = 0x5000000,        // reading or decompressing the entry failed
  ZIP_ERR_CRC = -105,              // extracted data does not match its CRC-32
};

// Windows file attribute bits as the reader reports them.
enum : uint32_t {
  ZIP_ATTR_READONLY = 0x1,
  ZIP_ATTR_HIDDEN = 0x2,
  ZIP_ATTR_SYSTEM = 0x4,
  ZIP_ATTR_DIRECTORY = 0x10,
  ZIP_ATTR_ARCHIVE = 0x20,
};

enum : uint32_t { ZIP_MODE_READ = 1 };

const unsigned kZipItemNameChars = 1024;

struct ZipItem {
  uint64_t index;
  wchar_t name[kZipItemNameChars + 1];  // cleaned: never climbs above the target
  uint32_t attributes;
  ZipFileTime creationTime;
  ZipFileTime lastAccessTime;
  ZipFileTime lastWriteTime;
  uint64_t compressedSize;
  uint64_t uncompressedSize;
};

class ZipReader;

struct ZipHandleRecord {
  uint32_t mode;  // ZIP_MODE_READ
  ZipReader* reader;
};
typedef ZipHandleRecord* ZipHandle;

// Opens an archive for reading; null when it cannot be opened or is no zip.
ZipHandle ZipOpen(const wchar_t* archivePath);

// Reads the entry at `index`; ZIP_ERR_PARAM at or past the last entry.
int32_t ZipGetItem(ZipHandle handle, ZipItem* item, uint64_t index);

// Extracts the entry at `index` to `targetPath`. A relative target is placed
// below the current directory at the time of opening. Targets whose
// components could leave the folder they name ("..", streams, devices,
// trailing dots or spaces) or that are too long are refused with ZIP_ERR_OPEN.
int32_t ZipExtractItem(ZipHandle handle, const wchar_t* targetPath, uint64_t index);

// Closes the archive and frees the handle.
int32_t ZipClose(ZipHandle handle);

// True when `item` describes a directory entry.
inline bool ZipItemIsDirectory(const ZipItem& item) {
  return (item.attributes & ZIP_ATTR_DIRECTORY) != 0;
}
