// Test-side writer of deployment packages: component deltas (84-byte
// component header, LZMA-coded component records, record data) and the
// package around them (entries, table, CRC-32 trailer), with options for
// every malformed case the tests need.
#ifndef UA_ENGINE_INSTALLER_TESTS_PACKAGE_WRITER_H
#define UA_ENGINE_INSTALLER_TESTS_PACKAGE_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "section_writer.h"

namespace kvpkg {

using kvgen::Bytes;

// One component record.
struct Record {
  uint32_t action = 3;
  uint32_t id = 65535;            // record word 24
  std::u16string partition;       // word-4 name (word-2 name for action 2)
  std::u16string name2;           // word-2 name
  std::u16string source3, source5;
  std::u16string path1, path2;
  Bytes attr1, attr2, data1, data2;
  uint32_t source_size = 0, target_size = 0;
  uint32_t flags = 0;             // record word 17
  Bytes payload;                  // record data (an image delta), placed after the parts
  bool unterminated_name = false; // the partition name loses its terminating zero
};

struct Component {
  std::vector<Record> records;
  Bytes part2;                    // second compressed part (empty: none)
  uint32_t version = 62300;
  uint32_t trace84 = 0, trace88 = 0;
  bool recreation = false;        // bit 0 of the third word of the first block
  bool bad_signature = false;
  int64_t record_count = -1;      // header word 2 (-1: the number of records)
};

Bytes write_component(const Component& component);

struct Entry {
  uint32_t component_id = 1;
  uint32_t flags = 0;             // bit 1 set: entry kind 0
  uint32_t items = 0;
  int64_t declared_items = -1;   // item count written in the entry (-1: items)
  int component = 0;              // index into the components
};

struct PackageOptions {
  uint32_t version = 4;
  int32_t count_adjust = 0;       // added to the entry count word at 24
  bool bad_crc = false;
  int64_t size_word = -1;         // the size word at 28 (-1: the real size)
  bool split_counts = false;      // spread the count over table words 2 to 4
  bool bare_magic_change = false; // change the last magic byte
};

Bytes write_package(const std::vector<Bytes>& components, const std::vector<Entry>& entries,
                    const PackageOptions& options = PackageOptions(), std::vector<uint32_t>* offsets = nullptr);

// One package with one component delta of one update record for `partition`.
Bytes single_image_package(const std::u16string& partition, const Bytes& image_delta, uint32_t target_size,
                           uint32_t component_id = 1);

uint32_t crc32(const uint8_t* data, size_t size, uint32_t previous = 0);

}  // namespace kvpkg

#endif
