#include "agent/package/package_reader.h"

#include <string.h>

#include "agent/package/package_deps.h"
#include "byte_order.h"

static_assert(sizeof(update_package_header) == UPDATE_PACKAGE_HEADER_SIZE, "header layout");
static_assert(sizeof(update_package_info) == 24 * 4, "info layout");

namespace {

// The increment table in little-endian words: its length, three fixed
// words, the record count n, n records of four words, three trailer words.
constexpr uint32_t TABLE_WORD_LENGTH = 0;
constexpr uint32_t TABLE_WORD_RECORD_COUNT = 4;
constexpr uint32_t TABLE_WORD_FIRST_RECORD = 5;
constexpr uint32_t RECORD_WORDS = 4;
// The words of a record.
constexpr uint32_t RECORD_WORD_TYPE = 0;
constexpr uint32_t RECORD_WORD_DATA_SIZE = 1;
constexpr uint32_t RECORD_WORD_MIN_IMAGE_SIZE = 2;
constexpr uint32_t RECORD_WORD_RESERVED = 3;
// The trailer words behind the records: the sizes of the blocks around the
// MetaInfo and of the MetaInfo itself.
constexpr uint32_t TRAILER_WORD_PRE_META_SIZE = 0;
constexpr uint32_t TRAILER_WORD_META_SIZE = 1;
constexpr uint32_t TRAILER_WORD_POST_META_SIZE = 2;
// The table without its records: five leading words and three trailer words.
constexpr uint32_t TABLE_BYTES_WITHOUT_RECORDS = 4 * (TABLE_WORD_FIRST_RECORD + 3);

// Table word i.
uint32_t word(const uint8_t *table, uint32_t i) { return ua_load_u32_le(table + 4 * i); }

// Record i of the table and a word of it.
const uint8_t *record_at(const uint8_t *table, uint32_t i) {
  return table + 4 * (TABLE_WORD_FIRST_RECORD + RECORD_WORDS * i);
}
uint32_t record_word(const uint8_t *record, uint32_t w) { return ua_load_u32_le(record + 4 * w); }

// A trailer word of a table of `records` records.
uint32_t trailer_word(const uint8_t *table, uint32_t records, uint32_t w) {
  return word(table, TABLE_WORD_FIRST_RECORD + RECORD_WORDS * records + w);
}

// The table length that `records` records give.
uint32_t table_length_for(uint32_t records) { return TABLE_BYTES_WITHOUT_RECORDS + 4u * RECORD_WORDS * records; }

uint32_t address_of(const uint8_t *p) {
  uintptr_t a = (uintptr_t)p;
  // Addresses travel in 32-bit words: the package must lie below 4 GiB.
  if ((uintptr_t)(uint32_t)a != a) return 0;
  return (uint32_t)a;
}

uint32_t saturate(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)v; }

}  // namespace

uint32_t read_update_package_header(update_package_header *header, package_read_fn read) {
  uint8_t bytes[UPDATE_PACKAGE_HEADER_SIZE];
  if (!header || !read || read(bytes, sizeof bytes) != 0) {
    PKG_LOG_ERROR("Failed to read update package header\n");
    return 0;
  }
  memcpy(header, bytes, sizeof bytes);
  // The magic is compared as a zero-terminated text: byte 16 must be 0.
  if (memcmp(bytes, UPDATE_PACKAGE_MAGIC, sizeof UPDATE_PACKAGE_MAGIC) != 0) {
    char text[UPDATE_PACKAGE_HEADER_SIZE + 1];
    memcpy(text, bytes, sizeof bytes);
    text[UPDATE_PACKAGE_HEADER_SIZE] = 0;
    PKG_LOG_RAW("NG[%s]\n", text);
    return 0;
  }
  if (header->version != UPDATE_PACKAGE_VERSION) {
    PKG_LOG_RAW("NG[%x]\n", header->version);
    return 0;
  }
  if (header->reserved >= 2) {
    PKG_LOG_RAW("NG[%x]\n", header->reserved);
    return 0;
  }
  if (header->bytes_to_load <= 0) {
    PKG_LOG_ERROR("Size of update package header is 0\n");
    return 0;
  }
  return (uint32_t)header->bytes_to_load;
}

uint32_t check_increment_table(const uint8_t *table, uint32_t table_bytes, int security_flag) {
  if (!table || table_bytes < 4 * (TABLE_WORD_RECORD_COUNT + 1)) return 0;
  for (uint32_t i = 1; i <= 3; i++) {
    static const uint32_t expected[4] = {0, INCREMENT_TABLE_WORD1, INCREMENT_TABLE_WORD2, INCREMENT_TABLE_WORD3};
    if (word(table, i) != expected[i]) {
      PKG_LOG_RAW("NG[%d]\n", word(table, i));
      return 0;
    }
  }
  const uint32_t records = word(table, TABLE_WORD_RECORD_COUNT);
  if (records > INCREMENT_MAX_RECORDS) return 0;
  // Records and the three trailer words must lie inside what was loaded.
  if (table_length_for(records) > table_bytes) return 0;
  uint32_t image_records = 0;
  uint64_t total = 0;
  for (uint32_t i = 0; i < records; i++) {
    const uint8_t *r = record_at(table, i);
    const uint32_t type = record_word(r, RECORD_WORD_TYPE), size = record_word(r, RECORD_WORD_DATA_SIZE);
    const uint32_t min_size = record_word(r, RECORD_WORD_MIN_IMAGE_SIZE);
    const uint32_t reserved = record_word(r, RECORD_WORD_RESERVED);
    if (type > IT_EXTERNAL) {
      PKG_LOG_RAW("NG[%d][%d]\n", i, type);
      return 0;
    }
    if (type == IT_EXTERNAL) {
      if (size > INCREMENT_MAX_EXTERNAL_DATA) {
        PKG_LOG_RAW("NG[%d]\n", size);
        return 0;
      }
      if (min_size) {
        PKG_LOG_RAW("NG[%d]\n", min_size);
        return 0;
      }
      if (reserved) {
        PKG_LOG_RAW("NG[%d]\n", reserved);
        return 0;
      }
      if (!security_flag) total += size;
    } else {
      if (size > INCREMENT_MAX_IMAGE_DATA) {
        PKG_LOG_RAW("NG[%d]\n", size);
        return 0;
      }
      image_records++;
      total += size;
    }
  }
  for (uint32_t i = 0; i < records; i++)
    for (uint32_t j = i + 1; j < records; j++)
      if (record_word(record_at(table, i), RECORD_WORD_TYPE) == record_word(record_at(table, j), RECORD_WORD_TYPE)) {
        PKG_LOG_RAW("NG[%d][%d]\n", i, j);
        return 0;
      }
  const uint32_t pre_meta_size = trailer_word(table, records, TRAILER_WORD_PRE_META_SIZE);
  const uint32_t meta_size = trailer_word(table, records, TRAILER_WORD_META_SIZE);
  const uint32_t post_meta_size = trailer_word(table, records, TRAILER_WORD_POST_META_SIZE);
  if (meta_size == 0) {
    PKG_LOG_RAW("NG[%d]\n", 0);
    return 0;
  }
  if (!security_flag && image_records && post_meta_size == 0) {
    PKG_LOG_RAW("NG[%d]\n", 0);
    return 0;
  }
  const uint32_t length = word(table, TABLE_WORD_LENGTH);
  if (length != table_length_for(records)) {
    PKG_LOG_RAW("NG[%d][%d]\n", table_length_for(records), length);
    return 0;
  }
  total += (uint64_t)length + meta_size;
  if (!security_flag) total += (uint64_t)pre_meta_size + post_meta_size;
  // A sum past 32 bits can never fit a package: report it as the largest.
  return saturate(total);
}

namespace {

// Reads the header and loads the whole package into heap B: the bytes
// loaded, or 0 (the package's address is in *package_out from the moment
// it is allocated, as in *cache_data_ptr when given).
uint32_t load_package(update_package_header *header, update_package_info *info, uint8_t **cache_data_ptr,
                      package_read_fn read, uint8_t **package_out) {
  if (cache_data_ptr && *cache_data_ptr) {
    PKG_LOG_ERROR("cache_data_ptr already pointing to data\n");
    return 0;
  }
  const uint32_t bytes_to_load = read_update_package_header(header, read);
  if (!bytes_to_load || !info) {
    PKG_LOG_ERROR("Fail in reading cache header\n");
    return 0;
  }
  memset(info, 0, sizeof *info);
  // The loaded bytes must hold the header and the whole package; nothing
  // behind them is ever read.
  if ((uint64_t)UPDATE_PACKAGE_HEADER_SIZE + header->package_size > bytes_to_load) {
    PKG_LOG_ERROR("Update Package size error\n");
    return 0;
  }
  uint8_t *package = (uint8_t *)heap_alloc_pkg(bytes_to_load);
  if (!package || !address_of(package + bytes_to_load - 1)) {
    PKG_LOG_ERROR("Unable to allocate %d bytes\n", bytes_to_load);
    return 0;
  }
  if (cache_data_ptr) *cache_data_ptr = package;
  if (read(package, bytes_to_load) != 0) {
    PKG_LOG_ERROR("Could not read update package\n");
    return 0;
  }
  *package_out = package;
  return bytes_to_load;
}

// Where the increments' data lie: each record's address and, unless it has
// no data in the package, its data's address in record order. Answers false
// for an unknown or repeated type; *data_bytes is the data's length and
// *image_data whether an increment of an image type has data.
bool place_increments(const uint8_t *table, int security_flag, update_package_info *info, uint32_t *data_bytes,
                      bool *image_data) {
  const uint32_t records = word(table, TABLE_WORD_RECORD_COUNT);
  const uint8_t *data_start = table + word(table, TABLE_WORD_LENGTH);
  uint32_t offset = 0;
  uint32_t seen = 0;
  *image_data = false;
  for (uint32_t i = 0; i < records; i++) {
    const uint8_t *r = record_at(table, i);
    const uint32_t type = record_word(r, RECORD_WORD_TYPE);
    if (type > IT_EXTERNAL) {
      PKG_LOG_ERROR("Unknown increment type %d\n", type);
      return false;
    }
    if (seen & (1u << type)) {
      PKG_LOG_ERROR("Duplicate increment of type %d\n", type);
      return false;
    }
    seen |= 1u << type;
    info->record[type] = address_of(r);
    if (type == IT_EXTERNAL && security_flag) continue;
    if (type != IT_EXTERNAL) *image_data = true;
    info->data[type] = address_of(data_start + offset);
    offset += record_word(r, RECORD_WORD_DATA_SIZE);
  }
  *data_bytes = offset;
  return true;
}

// The blocks behind the increments' data and the signature after them.
// `used` is what check_increment_table answered, at most the package size.
bool place_trailer(const uint8_t *table, uint32_t used, int security_flag, uint32_t data_bytes, bool image_data,
                   update_package_info *info) {
  const uint32_t records = word(table, TABLE_WORD_RECORD_COUNT);
  const uint32_t table_length = word(table, TABLE_WORD_LENGTH);
  const uint8_t *data_start = table + table_length;
  const uint32_t pre_meta_size = trailer_word(table, records, TRAILER_WORD_PRE_META_SIZE);
  const uint32_t meta_size = trailer_word(table, records, TRAILER_WORD_META_SIZE);
  const uint32_t post_meta_size = trailer_word(table, records, TRAILER_WORD_POST_META_SIZE);
  info->pre_meta_size = pre_meta_size;
  info->meta_size = meta_size;
  // used = table length + T, and used <= package size: every sum below
  // stays inside the package.
  const uint32_t trailer = used - table_length;
  const uint32_t room = info->package_size - table_length;
  const uint8_t *signature = data_start + trailer;
  if (security_flag) {
    info->meta = address_of(data_start + data_bytes);
  } else {
    info->pre_meta = address_of(data_start + data_bytes);
    info->meta = address_of(data_start + data_bytes + pre_meta_size);
    info->word20 = post_meta_size;
    info->word21 = address_of(data_start + data_bytes + pre_meta_size + meta_size);
  }
  if (trailer == room) {
    if (security_flag && !image_data) {
      PKG_LOG_WARN("No Security in Package - but no image increments\n");
      info->word21 = address_of(signature);
      return true;
    }
    PKG_LOG_ERROR("No Security in Package\n");
    return false;
  }
  if (security_flag) {
    info->word20 = room - trailer;
    info->word21 = address_of(signature);
  } else {
    info->signature_size = room - trailer;
    info->signature = address_of(signature);
  }
  return true;
}

}  // namespace

uint32_t read_update_package(update_package_header *header, update_package_info *info, uint8_t **cache_data_ptr,
                             package_read_fn read) {
  uint8_t *package = nullptr;
  const uint32_t bytes_to_load = load_package(header, info, cache_data_ptr, read, &package);
  if (!bytes_to_load) return 0;
  const uint32_t package_size = header->package_size;
  const int flag = header->security_flag != 0;
  const uint8_t *table = package + UPDATE_PACKAGE_HEADER_SIZE;
  info->table = address_of(table);
  info->package_size = package_size;
  const uint32_t used = check_increment_table(table, package_size, flag);
  if (!used) {
    PKG_LOG_ERROR("Corrupt update package header\n");
    return 0;
  }
  if (used > package_size) {
    PKG_LOG_RAW("NG[%d][%d]\n", used, package_size);
    return 0;
  }
  uint32_t data_bytes = 0;
  bool image_data = false;
  if (!place_increments(table, flag, info, &data_bytes, &image_data)) return 0;
  if (!place_trailer(table, used, flag, data_bytes, image_data, info)) return 0;
  return bytes_to_load;
}

int read_cache(void *buffer, uint32_t size) {
  const flash_ptn *cache = flash_find_ptn("cache");
  if (!cache) {
    PKG_LOG_ERROR("flash_find_ptn error\n");
    return -1;
  }
  // Never ask for more than the partition holds.
  if ((uint64_t)size > (uint64_t)cache->block_count * 512u) {
    PKG_LOG_ERROR("flash_read_partition error[%d]\n", 0);
    return -1;
  }
  uint32_t moved = flash_read_partition(cache, buffer, cache->start_block, size);
  if (moved != size) {
    PKG_LOG_ERROR("flash_read_partition error[%d]\n", moved);
    return -1;
  }
  return 0;
}
