// Test-side zip archive writer: builds archives in memory with the features
// and faults the reader must handle (Zip64 fields and end records, many
// entries, NTFS times, stubs, comments, traditional encryption, corrupt
// checks, hostile names).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZipWriterEntry {
  std::string name;  // stored bytes of the name
  std::string data;
  uint16_t method = 8;  // 0 stored, 8 deflated
  uint8_t hostSystem = 0;  // 0 DOS, 3 Unix, 11 NTFS
  uint32_t externalAttributes = 0x20;
  uint16_t dosTime = 0x6000;  // 12:00:00
  uint16_t dosDate = 0x5A21;  // 2025-01-01
  bool utf8Name = false;
  bool encrypt = false;
  bool dataDescriptor = false;  // flag bit 3: sizes after the data, check byte from the time
  bool badPasswordCheck = false;
  bool badCrc = false;  // the stored CRC-32 does not match the data
  bool zip64Fields = false;  // sizes and offset moved into a Zip64 extra block
  bool ntfsTimes = false;
  uint64_t ntfsWrite = 0;
  uint64_t ntfsAccess = 0;
  uint64_t ntfsCreation = 0;
  std::string extraCentral;  // further raw extra bytes in the central entry
  std::string comment;
};

struct ZipWriterOptions {
  std::string stub;  // bytes before the archive
  std::string comment;  // archive comment
  bool zip64End = false;  // write the Zip64 end record and locator
  bool saturateOffset = false;  // with zip64End: end record offset and size 0xFFFFFFFF
  uint32_t disk = 0;  // this-disk number written into the end record
};

// An entry of `name` holding `data`, with the given Windows attribute bits
// (0x10 for a folder entry) and the other fields at their defaults.
ZipWriterEntry ZipWriterMakeEntry(const std::string& name, const std::string& data,
                                  uint32_t externalAttributes = 0x20);

// Returns the archive's bytes.
std::vector<uint8_t> ZipWriterBuild(const std::vector<ZipWriterEntry>& entries, const ZipWriterOptions& options);

// Deterministic pseudo-random bytes (seeded) that compress moderately.
std::string ZipWriterSampleData(size_t size, uint32_t seed);
