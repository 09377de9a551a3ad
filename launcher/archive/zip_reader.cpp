/*
 * Lists the entries of a ZIP archive and extracts stored or deflated ones to a path the caller
 * gives. Four free functions wrap a ZipReader behind a handle. Opening locates the end record,
 * applies Zip64 values, works out how many bytes precede the archive and loads the first central
 * entry. Later calls walk the central directory to the wanted index and leave that entry in
 * current_, which item building, the local header check, decryption and transfer all read. Those
 * steps therefore rely on a successful MoveTo for the same index first.
 */
#include "zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "archive_file.h"
#include "archive_path.h"

namespace {

// Signatures are compared with values read by Le32, so the bytes 50 4B 05 06 in the file match
// 0x06054B50 here.
const uint32_t kEndSignature = 0x06054B50;
const uint32_t kZip64LocatorSignature = 0x07064B50;
const uint32_t kZip64EndSignature = 0x06064B50;
const uint32_t kCentralSignature = 0x02014B50;
const uint32_t kLocalSignature = 0x04034B50;

// Sizes of the fixed parts only; names, extra fields and comments follow them and are measured by
// length fields inside the record.
const size_t kEndRecordSize = 22;
const size_t kZip64LocatorSize = 20;
const size_t kZip64EndSize = 56;
const size_t kCentralSize = 46;
const size_t kLocalSize = 30;
const uint64_t kEndSearchSpan = 65535;
const size_t kSearchWindow = 1024;
// Bytes that a search window shares with the one after it, so that a signature lying across the
// boundary is still seen whole in one of them.
const size_t kSearchOverlap = 4;
// Longest stored name kept for decoding. The walk through the directory uses the full stored
// length instead.
const size_t kMaxNameBytes = 4095;
const size_t kTransferSize = 16384;
const size_t kEncryptionHeaderSize = 12;

const uint16_t kFlagEncrypted = 0x0001;
const uint16_t kFlagDataDescriptor = 0x0008;
const uint16_t kFlagUtf8 = 0x0800;

const uint16_t kExtraZip64 = 0x0001;
const uint16_t kExtraNtfs = 0x000A;

// Entries with another method can still be listed, but CheckLocalHeader refuses to extract them.
const uint16_t kMethodStored = 0;
const uint16_t kMethodDeflated = 8;

// Fields of the local header, by offset.
const size_t kLocalMethodAt = 8;
const size_t kLocalDosTimeAt = 10;
const size_t kLocalCrcAt = 14;
const size_t kLocalCompressedAt = 18;
const size_t kLocalUncompressedAt = 22;
const size_t kLocalNameLengthAt = 26;
const size_t kLocalExtraLengthAt = 28;

// Where an entry's data lie, as its local header places them.
struct LocalData {
  // Filled by CheckLocalHeader. For an encrypted entry StartDecryption then moves both past the
  // encryption header, so they are final only after that step.
  uint64_t position = 0;
  uint64_t size = 0;
  uint16_t dosTime = 0;  // the local header's, the password check byte of an entry with a data descriptor
};

// These readers check no bounds: the caller must have 2, 4 or 8 bytes at p. They assemble the
// value byte by byte, so neither alignment nor the machine's byte order matters.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  // Each byte is widened before its shift; a top byte of 0x80 or more shifted by 24 as an int
  // would run into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

ZipFileTime FileTimeFrom64(uint64_t value) {
  ZipFileTime t;
  t.dwLowDateTime = static_cast<uint32_t>(value);
  t.dwHighDateTime = static_cast<uint32_t>(value >> 32);
  return t;
}

// The central-directory fields of one entry, Zip64 values applied.
struct CentralEntry {
  uint16_t versionMadeBy = 0;
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc = 0;
  // The sizes and the local header offset are 32-bit in the record but held in 64 bits, because a
  // Zip64 block may replace them.
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
  uint16_t commentLength = 0;
  uint16_t diskStart = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  uint64_t localHeaderOffset = 0;
  // Set only when a complete NTFS time attribute was found; otherwise BuildItem falls back to the
  // DOS date and time.
  bool hasNtfsTimes = false;
  uint64_t ntfsWrite = 0;
  uint64_t ntfsAccess = 0;
  uint64_t ntfsCreation = 0;
};

// Applies the Zip64 block's 8-byte values to the saturated 32-bit fields,
// in the order uncompressed size, compressed size, local header offset.
void ApplyZip64(const uint8_t* data, size_t size, uint64_t* uncompressed, uint64_t* compressed,
                uint64_t* localOffset) {
  // Advances only for fields that are saturated, because the block holds values for those alone.
  // With uncompressed size and offset saturated and a compressed size of 1000, bytes 0-7 go to the
  // uncompressed size and bytes 8-15 to the offset.
  size_t pos = 0;
  uint64_t* fields[3] = {uncompressed, compressed, localOffset};
  for (uint64_t* field : fields) {
    if (!field || *field != 0xFFFFFFFFu) continue;
    // A block that is too short leaves this field and those after it at their 32-bit values.
    if (pos + 8 > size) return;
    *field = Le64(data + pos);
    pos += 8;
  }
}

// Walks the extra field as a chain of records, each a 2-byte tag, a 2-byte size and that many data
// bytes. Records with other tags are stepped over. The 32-bit sizes and offset must already be in
// the entry, since ApplyZip64 looks at them to decide what to replace.
void ParseCentralExtra(const uint8_t* extra, size_t length, CentralEntry* e) {
  size_t pos = 0;
  while (pos + 4 <= length) {
    uint16_t tag = Le16(extra + pos);
    uint16_t size = Le16(extra + pos + 2);
    pos += 4;
    // A record that claims more bytes than are left ends the walk; values taken from earlier
    // records stay. The subtraction cannot wrap, as pos is at most length here.
    if (size > length - pos) return;
    const uint8_t* data = extra + pos;
    if (tag == kExtraZip64) {
      ApplyZip64(data, size, &e->uncompressedSize, &e->compressedSize, &e->localHeaderOffset);
    } else if (tag == kExtraNtfs && size >= 4) {
      size_t at = 4;  // reserved
      while (at + 4 <= size) {
        uint16_t attrTag = Le16(data + at);
        uint16_t attrSize = Le16(data + at + 2);
        at += 4;
        if (attrSize > size - at) break;
        // Three 8-byte times make 24 bytes. With 4 reserved bytes and the attribute's own 4-byte
        // header, the smallest block that gets here is 32 bytes long.
        if (attrTag == 1 && attrSize == 24) {
          e->hasNtfsTimes = true;
          e->ntfsWrite = Le64(data + at);
          e->ntfsAccess = Le64(data + at + 8);
          e->ntfsCreation = Le64(data + at + 16);
        }
        at += attrSize;
      }
    }
    pos += size;
  }
}

// Removes drive prefixes, leading separators and parent-folder steps until
// nothing changes, so that the name cannot climb above its target folder.
void CleanName(std::wstring* name) {
  static const wchar_t* const kClimbs[] = {L"\\..\\", L"\\../", L"/../", L"/..\\"};
  // One removal can expose another, so every change restarts the checks: "C:\..\x" becomes
  // "\..\x", then "..\x", then "x". The loop ends because each change shortens the name.
  bool changed = true;
  while (changed) {
    changed = false;
    std::wstring& s = *name;
    if (s.size() >= 2 && s[1] == L':') {
      s.erase(0, 2);
      changed = true;
      continue;
    }
    if (!s.empty() && (s[0] == L'\\' || s[0] == L'/')) {
      s.erase(0, 1);
      changed = true;
      continue;
    }
    if (s.size() >= 3 && s[0] == L'.' && s[1] == L'.' && (s[2] == L'\\' || s[2] == L'/')) {
      s.erase(0, 3);
      changed = true;
      continue;
    }
    size_t first = std::wstring::npos;
    // npos is the largest size_t, so the minimum is the earliest match, or npos if none of the
    // four forms occurs.
    for (const wchar_t* climb : kClimbs) first = std::min(first, s.find(climb));
    if (first != std::wstring::npos) {
      // Drops everything up to and including the climb, not just the folder it cancels: "a/b/../c"
      // becomes "c", not "a/c".
      s.erase(0, first + 4);
      changed = true;
    }
  }
}

// Traditional PKWARE stream cipher, keyed with no password characters.
class ZipCipher {
 public:
  ZipCipher() : key0_(0x12345678), key1_(0x23456789), key2_(0x34567890) {}
  // The keys advance with each decrypted byte, so bytes must pass through in file order, each
  // exactly once. One cipher object has to serve the encryption header and all the data behind it.
  uint8_t Decrypt(uint8_t c) {
    uint32_t temp = (key2_ | 2) & 0xFFFF;  // unsigned: the product exceeds int
    uint8_t plain = static_cast<uint8_t>(c ^ static_cast<uint8_t>((temp * (temp ^ 1)) >> 8));
    Update(plain);
    return plain;
  }
  void Decrypt(uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) data[i] = Decrypt(data[i]);
  }

 private:
  void Update(uint8_t c) {
    // zlib's crc32 inverts the value on entry and on exit. The two XORs cancel that, leaving the
    // bare one-byte CRC step that the cipher is defined with.
    key0_ = static_cast<uint32_t>(crc32(key0_ ^ 0xFFFFFFFFu, &c, 1) ^ 0xFFFFFFFFu);
    key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1;
    uint8_t high = static_cast<uint8_t>(key1_ >> 24);
    key2_ = static_cast<uint32_t>(crc32(key2_ ^ 0xFFFFFFFFu, &high, 1) ^ 0xFFFFFFFFu);
  }
  uint32_t key0_, key1_, key2_;
};

// Looks at the high byte alone, so 0x0014 gives true and 0x0314 gives false. The answer decides
// how BuildItem reads the external attributes.
bool IsWindowsHost(uint16_t versionMadeBy) {
  uint8_t host = static_cast<uint8_t>(versionMadeBy >> 8);
  return host == 0 || host == 7 || host == 11 || host == 14;
}

}  // namespace

// Holds one open archive and one current entry. Nothing here locks, and even GetItem moves the
// current entry and the file reads, so calls on one reader must not overlap.
class ZipReader {
 public:
  ~ZipReader() { Close(); }
  int32_t Open(const std::wstring& path);
  int32_t GetItem(ZipItem* item, uint64_t index);
  int32_t Extract(const std::wstring& target, uint64_t index);
  int32_t Close();

 private:
  bool ReadCentralAt(uint64_t position);
  // Positions only move forward from entry to entry, since central records have variable lengths;
  // going back means starting again from the first.
  int32_t MoveTo(uint64_t index);
  void BuildItem(ZipItem* item) const;
  bool FindEndRecord(uint64_t* position);
  int32_t CheckLocalHeader(LocalData* data);
  int32_t StartDecryption(ZipCipher* cipher, LocalData* data);
  bool MakeTransferBuffers();
  int32_t Transfer(uint64_t dataPosition, uint64_t dataSize, bool encrypted, ArchiveOutput* out,
                   ZipCipher* cipher, uint32_t* crc, uint64_t* produced);

  ArchiveInput file_;
  bool open_ = false;
  uint64_t startOffset_ = 0;
  // Folder that relative extraction targets are joined to.
  std::wstring root_;
  uint64_t entryCount_ = 0;
  uint64_t centralOffset_ = 0;  // as stored
  uint64_t centralSize_ = 0;
  uint64_t prefix_ = 0;  // bytes before the archive
  // Index and file position of the entry in current_; they mean something only while haveCurrent_
  // is true.
  uint64_t currentIndex_ = 0;
  uint64_t currentPosition_ = 0;
  bool haveCurrent_ = false;
  CentralEntry current_;
  // Undecoded name bytes, cut to kMaxNameBytes, so the size may be less than current_.nameLength.
  std::vector<uint8_t> currentName_;
  // The last item built, kept apart from current_: a failed move can leave the current entry at
  // another index while the cached item stays valid for cacheIndex_.
  bool haveCache_ = false;
  uint64_t cacheIndex_ = 0;
  ZipItem cache_;
  std::vector<uint8_t> inBuffer_;
  std::vector<uint8_t> outBuffer_;
};

// Scans backwards in windows, so the record nearest the end of the file wins. Returns false if the
// file is shorter than a record, a read fails or nothing is found.
bool ZipReader::FindEndRecord(uint64_t* position) {
  uint64_t size = file_.Size();
  if (size < kEndRecordSize) return false;
  uint64_t lowest = size > kEndSearchSpan ? size - kEndSearchSpan : 0;
  uint8_t window[kSearchWindow + kSearchOverlap];
  uint64_t windowEnd = size;
  while (windowEnd > lowest) {
    uint64_t windowStart = windowEnd - lowest > kSearchWindow ? windowEnd - kSearchWindow : lowest;
    // Up to 4 bytes past the window's end are read again, except at the end of the file. In a
    // 3000-byte file the first window covers 1976-2999 and the second starts at 952 and reads 1028
    // bytes, up to 1979.
    size_t length = static_cast<size_t>(std::min<uint64_t>(size - windowStart, windowEnd - windowStart + kSearchOverlap));
    if (!file_.ReadAt(windowStart, window, length)) return false;
    // Starts at the last offset where 4 bytes still fit. The test decrements i before the body
    // runs, so offset 0 is examined and the unsigned counter never wraps inside the loop.
    for (size_t i = length >= 4 ? length - 4 + 1 : 0; i-- > 0;) {
      if (Le32(window + i) != kEndSignature) continue;
      uint64_t at = windowStart + i;
      if (at + kEndRecordSize > size) continue;  // no room for the record
      *position = at;
      return true;
    }
    windowEnd = windowStart;
  }
  return false;
}

// Until open_ is set, each failure closes the file itself, so that the reader can be opened again.
int32_t ZipReader::Open(const std::wstring& path) {
  if (open_) return ZIP_ERR_ALREADY_OPEN;
  if (!file_.Open(path)) return ZIP_ERR_OPEN;
  startOffset_ = 0;
  // Taken once here, so a later change of the process's current folder does not move where
  // relative targets go.
  root_ = ArchiveCurrentFolder();

  uint64_t endPosition = 0;
  uint8_t end[kEndRecordSize];
  if (!FindEndRecord(&endPosition) || !file_.ReadAt(endPosition, end, sizeof end)) {
    file_.Close();
    return ZIP_ERR_OPEN;
  }
  uint16_t thisDisk = Le16(end + 4);
  uint16_t centralDisk = Le16(end + 6);
  uint16_t entriesHere = Le16(end + 8);
  uint16_t entriesTotal = Le16(end + 10);
  uint32_t centralSize32 = Le32(end + 12);
  uint32_t centralOffset32 = Le32(end + 16);
  uint64_t entriesHere64 = entriesHere;
  entryCount_ = entriesTotal;
  centralSize_ = centralSize32;
  centralOffset_ = centralOffset32;
  // Stays at the end record for a plain archive and moves to the Zip64 end record when one is
  // used, since that record comes between the directory and the end record.
  uint64_t directoryEnd = endPosition;  // where the central directory must end
  uint32_t thisDisk32 = thisDisk;
  uint32_t centralDisk32 = centralDisk;

  // Any saturated field means Zip64 values may follow in the Zip64 end record.
  bool saturated = thisDisk == 0xFFFF || centralDisk == 0xFFFF || entriesHere == 0xFFFF || entriesTotal == 0xFFFF ||
                   centralSize32 == 0xFFFFFFFFu || centralOffset32 == 0xFFFFFFFFu;
  // A Zip64 locator right before the end record is looked at even when no
  // field is saturated: the Zip64 record then marks where the central
  // directory ends, which a stub before the archive must be measured from.
  bool zip64 = false;
  if (endPosition >= kZip64LocatorSize) {
    uint8_t locator[kZip64LocatorSize];
    uint64_t locatorPosition = endPosition - kZip64LocatorSize;
    if (file_.ReadAt(locatorPosition, locator, sizeof locator) && Le32(locator) == kZip64LocatorSignature) {
      uint64_t storedRecord = Le64(locator + 8);
      uint8_t record[kZip64EndSize];
      // The record normally sits right before its locator; a stub before the
      // archive moves it away from its stored offset.
      uint64_t candidates[2] = {locatorPosition >= kZip64EndSize ? locatorPosition - kZip64EndSize : UINT64_MAX,
                                storedRecord};
      for (uint64_t at : candidates) {
        // UINT64_MAX marks a candidate that cannot exist because too few bytes precede the
        // locator. A failed read or a wrong signature just moves on to the next candidate.
        if (at == UINT64_MAX || !file_.ReadAt(at, record, sizeof record) || Le32(record) != kZip64EndSignature) {
          continue;
        }
        thisDisk32 = Le32(record + 16);
        centralDisk32 = Le32(record + 20);
        entriesHere64 = Le64(record + 24);
        entryCount_ = Le64(record + 32);
        centralSize_ = Le64(record + 40);
        centralOffset_ = Le64(record + 48);
        directoryEnd = at;
        zip64 = true;
        break;
      }
      // With a locator but no readable Zip64 record, the 32-bit values are still good unless one
      // of them is saturated.
      if (!zip64 && saturated) {
        file_.Close();
        return ZIP_ERR_OPEN;
      }
    }
  }
  // Without a Zip64 record a saturated offset or size cannot be a real position. A count of 65535
  // is not refused here and is taken literally.
  if (!zip64 && (centralOffset32 == 0xFFFFFFFFu || centralSize32 == 0xFFFFFFFFu)) {
    file_.Close();
    return ZIP_ERR_OPEN;
  }
  // Only archives on a single disk are accepted: both disk numbers must be 0 and this disk must
  // hold all the entries.
  if (entriesHere64 != entryCount_ || thisDisk32 != 0 || centralDisk32 != 0) {
    file_.Close();
    return ZIP_ERR_OPEN;
  }
  // The central directory must end before the end record; the difference is a stub.
  if (centralOffset_ > UINT64_MAX - centralSize_ || centralOffset_ + centralSize_ > directoryEnd) {
    file_.Close();
    return ZIP_ERR_OPEN;
  }
  // Example: a directory ending at 5000 with stored offset 4200 and size 300 should end at 4500,
  // so 500 bytes precede the archive and the directory really starts at 4700. Every stored offset
  // needs this amount added.
  prefix_ = directoryEnd - (centralOffset_ + centralSize_);
  open_ = true;
  haveCache_ = false;
  haveCurrent_ = false;
  // Loading the first entry now makes a bad directory fail at opening. An empty archive opens with
  // no current entry, and every index is then refused.
  if (entryCount_ > 0) {
    if (!ReadCentralAt(centralOffset_ + prefix_)) {
      Close();
      return ZIP_ERR_OPEN;
    }
    currentIndex_ = 0;
  }
  return ZIP_OK;
}

// Builds the entry in locals and assigns the members only once everything has been read. A failure
// therefore leaves the previous current entry intact, which MoveTo depends on to keep its index
// and position matched.
bool ZipReader::ReadCentralAt(uint64_t position) {
  uint8_t fixed[kCentralSize];
  if (!file_.ReadAt(position, fixed, sizeof fixed) || Le32(fixed) != kCentralSignature) return false;
  CentralEntry e;
  e.versionMadeBy = Le16(fixed + 4);
  e.versionNeeded = Le16(fixed + 6);
  e.flags = Le16(fixed + 8);
  e.method = Le16(fixed + 10);
  e.dosTime = Le16(fixed + 12);
  e.dosDate = Le16(fixed + 14);
  e.crc = Le32(fixed + 16);
  e.compressedSize = Le32(fixed + 20);
  e.uncompressedSize = Le32(fixed + 24);
  e.nameLength = Le16(fixed + 28);
  e.extraLength = Le16(fixed + 30);
  e.commentLength = Le16(fixed + 32);
  e.diskStart = Le16(fixed + 34);
  e.internalAttributes = Le16(fixed + 36);
  e.externalAttributes = Le32(fixed + 38);
  e.localHeaderOffset = Le32(fixed + 42);
  std::vector<uint8_t> variable(static_cast<size_t>(e.nameLength) + e.extraLength);
  if (!variable.empty() && !file_.ReadAt(position + kCentralSize, variable.data(), variable.size())) return false;
  // Must run before the resize below: the extra field starts after the full stored name, and
  // cutting the vector first would remove it.
  ParseCentralExtra(variable.data() + e.nameLength, e.extraLength, &e);
  variable.resize(std::min<size_t>(e.nameLength, kMaxNameBytes));
  current_ = e;
  currentName_.swap(variable);
  currentPosition_ = position;
  haveCurrent_ = true;
  return true;
}

// Makes the entry at index the current one. Moving forward reads just the records in between,
// while a lower index restarts at the first record, so visiting entries in ascending order is much
// cheaper than in descending order.
int32_t ZipReader::MoveTo(uint64_t index) {
  if (index >= entryCount_) return ZIP_ERR_PARAM;
  if (!haveCurrent_ || index < currentIndex_) {
    if (!ReadCentralAt(centralOffset_ + prefix_)) return ZIP_ERR_READ;
    currentIndex_ = 0;
  }
  while (currentIndex_ < index) {
    // Uses the lengths stored in the record, not currentName_.size(), which may have been cut.
    uint64_t next = currentPosition_ + kCentralSize + current_.nameLength + current_.extraLength + current_.commentLength;
    if (!ReadCentralAt(next)) return ZIP_ERR_READ;
    // Raised only after a successful read, so after a failure the index still names the entry held
    // in current_.
    ++currentIndex_;
  }
  return ZIP_OK;
}

// Turns the current entry into the public item; it reads no file data, so MoveTo must have
// succeeded before.
void ZipReader::BuildItem(ZipItem* item) const {
  const CentralEntry& e = current_;
  std::wstring name = ArchiveDecodeName(reinterpret_cast<const char*>(currentName_.data()), currentName_.size(),
                                        (e.flags & kFlagUtf8) != 0, kZipItemNameChars);
  // Cleaning only shortens the name, so one that the decoder kept within kZipItemNameChars still
  // fits the array below.
  CleanName(&name);
  std::memset(item, 0, sizeof *item);
  item->index = currentIndex_;
  std::copy(name.begin(), name.end(), item->name);
  item->name[name.size()] = 0;

  uint32_t attributes;
  if (IsWindowsHost(e.versionMadeBy)) {
    // For these hosts the low byte is passed on as it stands. Otherwise two high bits are tested:
    // 0x81240000 has 0x800000 clear and gives archive plus read-only, while 0x41ED0000 has both
    // bits set and gives archive plus directory.
    attributes = e.externalAttributes & 0xFF;
  } else {
    attributes = ZIP_ATTR_ARCHIVE;
    if (!(e.externalAttributes & 0x800000)) attributes |= ZIP_ATTR_READONLY;
    if (e.externalAttributes & 0x40000000) attributes |= ZIP_ATTR_DIRECTORY;
  }
  // A name ending in a separator is a directory whatever its attributes say.
  if (!name.empty() && (name.back() == L'/' || name.back() == L'\\')) attributes |= ZIP_ATTR_DIRECTORY;
  item->attributes = attributes;

  if (e.hasNtfsTimes) {
    item->lastWriteTime = FileTimeFrom64(e.ntfsWrite);
    item->lastAccessTime = FileTimeFrom64(e.ntfsAccess);
    item->creationTime = FileTimeFrom64(e.ntfsCreation);
  } else {
    ZipFileTime t = ArchiveDosTimeToUtc(e.dosDate, e.dosTime);
    // The DOS fields hold a single time, so it stands for all three.
    item->lastWriteTime = item->lastAccessTime = item->creationTime = t;
  }
  item->compressedSize = e.compressedSize;
  item->uncompressedSize = e.uncompressedSize;
}

// Copies the cached item when the index matches, without touching the file; otherwise moves,
// builds and caches. On an error neither the caller's item nor the cache changes.
int32_t ZipReader::GetItem(ZipItem* item, uint64_t index) {
  if (!open_) return ZIP_ERR_PARAM;
  if (index >= entryCount_) return ZIP_ERR_PARAM;
  if (haveCache_ && cacheIndex_ == index) {
    *item = cache_;
    return ZIP_OK;
  }
  int32_t r = MoveTo(index);
  if (r != ZIP_OK) return r;
  BuildItem(&cache_);
  cacheIndex_ = index;
  haveCache_ = true;
  *item = cache_;
  return ZIP_OK;
}

// Reads the entry's data in chunks, decrypts and inflates them as needed, and writes the result
// while updating the CRC. The caller must have made the buffers and set produced to 0. Success
// means that exactly the declared number of bytes was written; comparing the CRC is left to the
// caller.
int32_t ZipReader::Transfer(uint64_t position, uint64_t remaining, bool encrypted, ArchiveOutput* out,
                            ZipCipher* cipher, uint32_t* crc, uint64_t* produced) {
  const uint64_t expected = current_.uncompressedSize;
  const bool deflated = current_.method == kMethodDeflated;
  z_stream stream;
  // Zeroed allocator fields make zlib use its own allocation functions, and the zero avail_in
  // triggers the first read below.
  std::memset(&stream, 0, sizeof stream);
  // Negative window bits select raw deflate data, because ZIP entries carry no zlib header or
  // trailer.
  if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK) return ZIP_ERR_READ;
  int32_t result = ZIP_OK;
  bool ended = false;
  while (!ended && result == ZIP_OK) {
    // Refills only once all input is used up, since the new chunk overwrites the buffer that
    // next_in points into.
    if (stream.avail_in == 0 && remaining > 0) {
      size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, kTransferSize));
      if (!file_.ReadAt(position, inBuffer_.data(), chunk)) {
        result = ZIP_ERR_READ;
        break;
      }
      if (encrypted) cipher->Decrypt(inBuffer_.data(), chunk);
      position += chunk;
      remaining -= chunk;
      stream.next_in = inBuffer_.data();
      stream.avail_in = static_cast<uInt>(chunk);
    }
    const uint8_t* piece;
    size_t pieceSize;
    if (!deflated) {
      // Stored data are written straight from the input buffer. An empty entry arrives here with
      // no bytes and ends on its first pass.
      piece = stream.next_in;
      pieceSize = stream.avail_in;
      stream.avail_in = 0;
      if (remaining == 0) ended = true;
    } else {
      stream.next_out = outBuffer_.data();
      stream.avail_out = static_cast<uInt>(outBuffer_.size());
      int z = inflate(&stream, Z_NO_FLUSH);
      piece = outBuffer_.data();
      pieceSize = outBuffer_.size() - stream.avail_out;
      if (z == Z_STREAM_END) {
        // Compressed bytes left after the end of the stream are ignored; only the output size is
        // checked.
        ended = true;
      } else if (z == Z_BUF_ERROR) {
        // Z_BUF_ERROR means that inflate could make no progress, as when a full output buffer
        // happened to use up the input. It is an error only if there is nothing left to read.
        if (stream.avail_in == 0 && remaining == 0) result = ZIP_ERR_READ;  // data ends early
      } else if (z != Z_OK) {
        result = ZIP_ERR_READ;
      }
    }
    if (pieceSize > 0) {
      // Never write more than the entry declares.
      if (pieceSize > expected - *produced) {
        result = ZIP_ERR_READ;
        // Leaves the loop rather than the method, so that inflateEnd below still frees zlib's
        // state.
        break;
      }
      if (!out->Write(piece, pieceSize)) {
        result = ZIP_ERR_WRITE;
        break;
      }
      *crc = static_cast<uint32_t>(crc32(*crc, piece, static_cast<uInt>(pieceSize)));
      *produced += pieceSize;
    }
  }
  if (deflated) inflateEnd(&stream);
  if (result == ZIP_OK && *produced != expected) result = ZIP_ERR_READ;
  return result;
}

// The current entry's local header must agree with its central entry
// (method, name length, and without a data descriptor its CRC and sizes,
// Zip64 values applied) and its data must lie inside the file.
int32_t ZipReader::CheckLocalHeader(LocalData* data) {
  const CentralEntry& e = current_;
  uint8_t local[kLocalSize];
  const uint64_t localPosition = e.localHeaderOffset + prefix_;
  // The sum above may wrap, but this overflow test comes first and stops such a position from
  // being read.
  if (e.localHeaderOffset > UINT64_MAX - prefix_ || !file_.ReadAt(localPosition, local, sizeof local) ||
      Le32(local) != kLocalSignature) {
    return ZIP_ERR_READ;
  }
  const uint16_t localMethod = Le16(local + kLocalMethodAt);
  const uint32_t localCrc = Le32(local + kLocalCrcAt);
  uint64_t localCompressed = Le32(local + kLocalCompressedAt);
  uint64_t localUncompressed = Le32(local + kLocalUncompressedAt);
  const uint16_t localNameLength = Le16(local + kLocalNameLengthAt);
  const uint16_t localExtraLength = Le16(local + kLocalExtraLengthAt);
  if (localMethod != e.method || (e.method != kMethodStored && e.method != kMethodDeflated)) return ZIP_ERR_READ;
  if (localNameLength != e.nameLength) return ZIP_ERR_READ;
  if (localCompressed == 0xFFFFFFFFu || localUncompressed == 0xFFFFFFFFu) {
    std::vector<uint8_t> extra(localExtraLength);
    if (!extra.empty() &&
        !file_.ReadAt(localPosition + kLocalSize + localNameLength, extra.data(), extra.size())) {
      return ZIP_ERR_READ;
    }
    size_t pos = 0;
    while (pos + 4 <= extra.size()) {
      uint16_t tag = Le16(&extra[pos]);
      uint16_t size = Le16(&extra[pos + 2]);
      pos += 4;
      if (size > extra.size() - pos) break;
      // The local header has no offset field, so a null pointer is passed and ApplyZip64 skips
      // that slot.
      if (tag == kExtraZip64) ApplyZip64(&extra[pos], size, &localUncompressed, &localCompressed, nullptr);
      pos += size;
    }
  }
  // With a data descriptor the CRC and sizes follow the data, so the local header need not hold
  // them and only the central values count.
  if (!(e.flags & kFlagDataDescriptor) &&
      (localCrc != e.crc || localCompressed != e.compressedSize || localUncompressed != e.uncompressedSize)) {
    return ZIP_ERR_READ;
  }
  // Uses the local header's own extra length, which may differ from the central one; the central
  // length could point into the wrong place.
  data->position = localPosition + kLocalSize + localNameLength + localExtraLength;
  // Taken from the central entry, as the local size may be unset when a data descriptor is used.
  data->size = e.compressedSize;
  data->dosTime = Le16(local + kLocalDosTimeAt);
  // Comparing with the space that is left, instead of adding position and size, avoids overflow
  // for huge declared sizes.
  if (data->position > file_.Size() || data->size > file_.Size() - data->position) return ZIP_ERR_READ;
  return ZIP_OK;
}

// An encrypted entry's data start with the encryption header: its last
// byte, decrypted, must be the check byte (the CRC's high byte, or with a
// data descriptor the local time's), else the password is wrong. The data
// then start behind it.
int32_t ZipReader::StartDecryption(ZipCipher* cipher, LocalData* data) {
  const CentralEntry& e = current_;
  uint8_t header[kEncryptionHeaderSize];
  if (data->size < kEncryptionHeaderSize || !file_.ReadAt(data->position, header, sizeof header)) return ZIP_ERR_READ;
  // Decrypting all 12 bytes also brings the keys to the state that the first data byte needs, so
  // Transfer must receive this same cipher.
  cipher->Decrypt(header, sizeof header);
  // Example: a CRC of 0xA1B2C3D4 gives the check byte 0xA1; with a data descriptor a local time of
  // 0x6B20 gives 0x6B.
  uint8_t check =
      (e.flags & kFlagDataDescriptor) ? static_cast<uint8_t>(data->dosTime >> 8) : static_cast<uint8_t>(e.crc >> 24);
  if (header[kEncryptionHeaderSize - 1] != check) return ZIP_ERR_PASSWORD;
  data->position += kEncryptionHeaderSize;
  data->size -= kEncryptionHeaderSize;
  return ZIP_OK;
}

// The transfer buffers, made at the first extraction.
bool ZipReader::MakeTransferBuffers() {
  // Either both buffers have their full size or both are empty, so testing one is enough. The
  // catch block clears both to keep this true, and a later call can try again.
  if (!inBuffer_.empty()) return true;
  try {
    inBuffer_.resize(kTransferSize);
    outBuffer_.resize(kTransferSize);
  } catch (const std::bad_alloc&) {
    inBuffer_.clear();
    outBuffer_.clear();
    return false;
  }
  return true;
}

// The caller's target alone decides where the data go; the entry's own name is not used for the
// path.
int32_t ZipReader::Extract(const std::wstring& target, uint64_t index) {
  if (!open_ || index >= entryCount_) return ZIP_ERR_PARAM;
  // Needed even if the item is cached, because the later steps read current_ and not the cache.
  int32_t r = MoveTo(index);
  if (r != ZIP_OK) return r;
  ZipItem item;
  BuildItem(&item);
  cache_ = item;
  cacheIndex_ = index;
  haveCache_ = true;

  std::wstring path;
  // An absolute target has to pass its own check, while a relative one is joined to the folder
  // recorded at opening. Either refusal comes back as ZIP_ERR_OPEN.
  if (ArchiveIsAbsolutePath(target)) {
    if (!ArchiveIsSafeAbsolutePath(target)) return ZIP_ERR_OPEN;
    path = ArchiveNativePath(target);
  } else if (!ArchiveJoinBelow(root_, target, &path)) {
    return ZIP_ERR_OPEN;
  }

  // Directories return here, so their local header is not examined and no output is opened.
  if (ZipItemIsDirectory(item)) return ArchiveCreateFolderTree(path) ? ZIP_OK : ZIP_ERR_OPEN;

  // Check the entry's local header and data before the target is created,
  // so that a corrupt entry leaves an existing file alone.
  LocalData data;
  r = CheckLocalHeader(&data);
  if (r != ZIP_OK) return r;
  ZipCipher cipher;
  const bool encrypted = (current_.flags & kFlagEncrypted) != 0;
  if (encrypted) {
    r = StartDecryption(&cipher, &data);
    if (r != ZIP_OK) return r;
  }

  size_t cut = path.find_last_of(L"\\/");
  // Creates the parent folders first. A path with no separator, or with one only at its start, has
  // no parent to create.
  if (cut != std::wstring::npos && cut > 0 && !ArchiveCreateFolderTree(path.substr(0, cut))) return ZIP_ERR_OPEN;
  ArchiveOutput out;
  if (!out.Create(path, item.attributes)) return ZIP_ERR_OPEN;

  if (!MakeTransferBuffers()) return ZIP_ERR_READ;
  // Called with a null buffer, crc32 returns zlib's starting value for a running checksum.
  uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  uint64_t produced = 0;
  int32_t result = Transfer(data.position, data.size, encrypted, &out, &cipher, &crc, &produced);
  if (result != ZIP_OK) {
    // An existing file stays as it was; a new one keeps what was written.
    out.Abandon();
    return result;
  }
  out.SetTimes(item.creationTime, item.lastAccessTime, item.lastWriteTime);
  if (!out.Commit()) return ZIP_ERR_OPEN;
  return crc == current_.crc ? ZIP_OK : ZIP_ERR_CRC;
}

// May be called repeatedly: ZipClose calls it for the result, and the destructor then calls it
// again. It gives the buffers' memory back, and the next extraction makes them anew.
int32_t ZipReader::Close() {
  file_.Close();
  open_ = false;
  haveCurrent_ = false;
  haveCache_ = false;
  inBuffer_.clear();
  inBuffer_.shrink_to_fit();
  outBuffer_.clear();
  outBuffer_.shrink_to_fit();
  return ZIP_OK;
}

// Every failure gives nullptr, so the caller cannot tell a missing file from a damaged archive or
// lack of memory. On success the caller owns the handle and gives it back through ZipClose.
ZipHandle ZipOpen(const wchar_t* archivePath) {
  if (!archivePath) return nullptr;
  ZipReader* reader = new (std::nothrow) ZipReader;
  if (!reader) return nullptr;
  if (reader->Open(archivePath) != ZIP_OK) {
    delete reader;
    return nullptr;
  }
  ZipHandle handle = new (std::nothrow) ZipHandleRecord;
  if (!handle) {
    delete reader;
    return nullptr;
  }
  handle->mode = ZIP_MODE_READ;
  handle->reader = reader;
  return handle;
}

int32_t ZipGetItem(ZipHandle handle, ZipItem* item, uint64_t index) {
  if (!handle || !item) return ZIP_ERR_PARAM;
  // The mode is tested before the reader is used, since only a handle in read mode is known to
  // hold one.
  if (handle->mode != ZIP_MODE_READ) return ZIP_ERR_MODE;
  return handle->reader->GetItem(item, index);
}

int32_t ZipExtractItem(ZipHandle handle, const wchar_t* targetPath, uint64_t index) {
  if (!handle || !targetPath) return ZIP_ERR_PARAM;
  if (handle->mode != ZIP_MODE_READ) return ZIP_ERR_MODE;
  return handle->reader->Extract(targetPath, index);
}

// Frees both the reader and the handle, so the handle must not be used afterwards. With
// ZIP_ERR_MODE nothing is freed and the handle stays valid.
int32_t ZipClose(ZipHandle handle) {
  if (!handle) return ZIP_ERR_PARAM;
  if (handle->mode != ZIP_MODE_READ) return ZIP_ERR_MODE;
  int32_t result = handle->reader->Close();
  delete handle->reader;
  delete handle;
  return result;
}
