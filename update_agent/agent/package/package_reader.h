// Update package reader: the 36-byte header at offset 0 of "cache", the
// package loaded into heap B, its increment table and where each part lies.
#ifndef UA_AGENT_PACKAGE_PACKAGE_READER_H
#define UA_AGENT_PACKAGE_PACKAGE_READER_H

#include <stdint.h>

#define UPDATE_PACKAGE_MAGIC "MSM-RADIO-UPDATE"
#define UPDATE_PACKAGE_VERSION 0x00010000u
#define UPDATE_PACKAGE_HEADER_SIZE 36u

// Increment types.
#define IT_UA 0u
#define IT_RECOVERY 1u
#define IT_AMSS 2u
#define IT_AMSS_FS 3u
#define IT_DSP 4u
#define IT_BOOT 5u
#define IT_EXTERNAL 6u
#define IT_COUNT 7u

#define INCREMENT_TABLE_WORD1 1u
#define INCREMENT_TABLE_WORD2 7u
#define INCREMENT_TABLE_WORD3 0x40000u
#define INCREMENT_MAX_RECORDS 7u
#define INCREMENT_MAX_IMAGE_DATA 0x9600000u
#define INCREMENT_MAX_EXTERNAL_DATA 0xC800000u

struct update_package_header {
  char magic[16];
  uint32_t version;
  int32_t bytes_to_load;  // from offset 0 of "cache"
  uint32_t reserved;      // 0 or 1
  uint32_t package_size;  // from offset 36 to the end of the signature
  uint32_t security_flag;
};

// One increment record of the table.
struct increment_record {
  uint32_t type;
  uint32_t data_size;
  uint32_t min_image_size;
  uint32_t reserved;
};

// Where the parts of the loaded package lie. Addresses are 32-bit words
// (the package lives in heap B).
struct update_package_info {
  uint32_t table;                 // package + 36
  uint32_t package_size;
  uint32_t record[IT_COUNT];      // address of the record of each type, 0 when absent
  uint32_t pre_meta_size;         // x
  uint32_t meta_size;             // y
  uint32_t data[IT_COUNT];        // address of each type's data, 0 when absent
  uint32_t pre_meta;              // flag clear: address of the x bytes
  uint32_t meta;                  // address of the MetaInfo
  uint32_t word20;                // flag set: signature length; clear: z
  uint32_t word21;                // flag set: signature address; clear: address of the z bytes
  uint32_t signature_size;        // flag clear: signature length
  uint32_t signature;             // flag clear: signature address
};

// Reads size bytes from offset 0 of "cache": 0, or nonzero on failure.
typedef int (*package_read_fn)(void *buffer, uint32_t size);

// Loads the package into heap B and fills info: the bytes loaded (the
// header's bytes to load), or 0 for a package that cannot be read, does not
// fit or does not parse (*cache_data_ptr, when given, must be null before and
// holds the loaded bytes after, also on a later failure).
uint32_t read_update_package(update_package_header *header, update_package_info *info, uint8_t **cache_data_ptr,
                             package_read_fn read);
// Reads and checks the 36-byte header: its bytes to load, or 0 for a failed
// read, a wrong magic or version, a reserved word above 1 or nothing to load.
uint32_t read_update_package_header(update_package_header *header, package_read_fn read);
// The bytes that table, data and trailer blocks take, or 0. table_bytes is
// how many bytes from the table on are loaded: nothing past them is read.
uint32_t check_increment_table(const uint8_t *table, uint32_t table_bytes, int security_flag);
// The package_read_fn of the board: 0, or -1 when "cache" is missing, is
// smaller than size bytes or the read falls short.
int read_cache(void *buffer, uint32_t size);

// The package address of an info word.
inline uint8_t *package_ptr(uint32_t address) { return (uint8_t *)(uintptr_t)address; }

#endif
