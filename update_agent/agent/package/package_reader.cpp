#include "agent/package/package_reader.h"

#include <string.h>

#include "agent/package/package_deps.h"
#include "byte_order.h"

static_assert(sizeof(update_package_header) == UPDATE_PACKAGE_HEADER_SIZE, "header layout");
static_assert(sizeof(update_package_info) == 24 * 4, "info layout");

namespace {

// Table word i.
uint32_t word(const uint8_t *table, uint32_t i) { return ua_load_u32_le(table + 4 * i); }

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
  if (!table || table_bytes < 20) return 0;
  for (uint32_t i = 1; i <= 3; i++) {
    static const uint32_t expected[4] = {0, INCREMENT_TABLE_WORD1, INCREMENT_TABLE_WORD2, INCREMENT_TABLE_WORD3};
    if (word(table, i) != expected[i]) {
      PKG_LOG_RAW("NG[%d]\n", word(table, i));
      return 0;
    }
  }
  uint32_t n = word(table, 4);
  if (n > INCREMENT_MAX_RECORDS) return 0;
  // Records and the three trailer words must lie inside what was loaded.
  if (32u + 16u * n > table_bytes) return 0;
  uint32_t image_records = 0;
  uint64_t total = 0;
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t *r = table + 20 + 16 * i;
    uint32_t type = ua_load_u32_le(r), size = ua_load_u32_le(r + 4);
    uint32_t min_size = ua_load_u32_le(r + 8), reserved = ua_load_u32_le(r + 12);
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
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = i + 1; j < n; j++)
      if (ua_load_u32_le(table + 20 + 16 * i) == ua_load_u32_le(table + 20 + 16 * j)) {
        PKG_LOG_RAW("NG[%d][%d]\n", i, j);
        return 0;
      }
  uint32_t x = word(table, 5 + 4 * n), y = word(table, 6 + 4 * n), z = word(table, 7 + 4 * n);
  if (y == 0) {
    PKG_LOG_RAW("NG[%d]\n", 0);
    return 0;
  }
  if (!security_flag && image_records && z == 0) {
    PKG_LOG_RAW("NG[%d]\n", 0);
    return 0;
  }
  uint32_t length = word(table, 0);
  if (length != 32u + 16u * n) {
    PKG_LOG_RAW("NG[%d][%d]\n", 32u + 16u * n, length);
    return 0;
  }
  total += (uint64_t)length + y;
  if (!security_flag) total += (uint64_t)x + z;
  // A sum past 32 bits can never fit a package: report it as the largest.
  return saturate(total);
}

uint32_t read_update_package(update_package_header *header, update_package_info *info, uint8_t **cache_data_ptr,
                             package_read_fn read) {
  if (cache_data_ptr && *cache_data_ptr) {
    PKG_LOG_ERROR("cache_data_ptr already pointing to data\n");
    return 0;
  }
  uint32_t bytes_to_load = read_update_package_header(header, read);
  if (!bytes_to_load || !info) {
    PKG_LOG_ERROR("Fail in reading cache header\n");
    return 0;
  }
  memset(info, 0, sizeof *info);
  const uint32_t package_size = header->package_size;
  const int flag = header->security_flag != 0;
  // The loaded bytes must hold the header and the whole package; nothing
  // behind them is ever read.
  if ((uint64_t)UPDATE_PACKAGE_HEADER_SIZE + package_size > bytes_to_load) {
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
  const uint8_t *table = package + UPDATE_PACKAGE_HEADER_SIZE;
  info->table = address_of(table);
  info->package_size = package_size;
  uint32_t used = check_increment_table(table, package_size, flag);
  if (!used) {
    PKG_LOG_ERROR("Corrupt update package header\n");
    return 0;
  }
  if (used > package_size) {
    PKG_LOG_RAW("NG[%d][%d]\n", used, package_size);
    return 0;
  }

  const uint32_t n = word(table, 4);
  const uint32_t table_length = word(table, 0);
  const uint8_t *data_start = table + table_length;
  uint32_t offset = 0;
  uint32_t seen = 0;
  bool image_data = false;
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t *r = table + 20 + 16 * i;
    uint32_t type = ua_load_u32_le(r);
    if (type > IT_EXTERNAL) {
      PKG_LOG_ERROR("Unknown increment type %d\n", type);
      return 0;
    }
    if (seen & (1u << type)) {
      PKG_LOG_ERROR("Duplicate increment of type %d\n", type);
      return 0;
    }
    seen |= 1u << type;
    info->record[type] = address_of(r);
    if (type == IT_EXTERNAL && flag) continue;
    if (type != IT_EXTERNAL) image_data = true;
    info->data[type] = address_of(data_start + offset);
    offset += ua_load_u32_le(r + 4);
  }
  const uint32_t x = word(table, 5 + 4 * n), y = word(table, 6 + 4 * n), z = word(table, 7 + 4 * n);
  info->pre_meta_size = x;
  info->meta_size = y;
  // used = table length + T, and used <= package size: every sum below
  // stays inside the package.
  const uint32_t trailer = used - table_length;
  const uint32_t room = package_size - table_length;
  const uint8_t *signature = data_start + trailer;
  if (flag) {
    info->meta = address_of(data_start + offset);
  } else {
    info->pre_meta = address_of(data_start + offset);
    info->meta = address_of(data_start + offset + x);
    info->word20 = z;
    info->word21 = address_of(data_start + offset + x + y);
  }
  if (trailer == room) {
    if (flag && !image_data) {
      PKG_LOG_WARN("No Security in Package - but no image increments\n");
      info->word21 = address_of(signature);
      return bytes_to_load;
    }
    PKG_LOG_ERROR("No Security in Package\n");
    return 0;
  }
  if (flag) {
    info->word20 = room - trailer;
    info->word21 = address_of(signature);
  } else {
    info->signature_size = room - trailer;
    info->signature = address_of(signature);
  }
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
