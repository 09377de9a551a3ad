// The agent's partitions (built-in ones plus those of the trim-area
// partition table), the "cache" layout of a run (package, list of source ELF
// sizes, "image_backup" area) and the erase of "cache".
#include <string.h>

#include "agent/fota/fota.h"
#include "agent/heap.h"
#include "agent/log.h"
#include "byte_order.h"
#include "trim_area/ta_units.h"

// Partitions are registered with the flash layer under names: an entry of the partition table
// carries an id, this table turns it into a name, and later lookups go by that name. For a run,
// "cache" is laid out from the package's length: the package, one sector with the source ELF
// sizes, then "image_backup" over the remaining blocks. The sizes are kept in fota_elf_sizes and
// in that sector, so a later start reuses them. Measuring them needs gpWork and gpWork_size to be
// set beforehand.
const struct ptn_name_record ptn_name_table[] = {
    {"amss", 5},      {"amss_fs", 19},  {"amss_fs1", 7},      {"amss_fs2", 8},   {"fota0", 11},
    {"fota1", 12},    {"boot", 3},      {"system", 4},        {"userdata", 9},   {"cache", 15},
    {"image_backup", FOTA_PTN_IMAGE_BACKUP_ID}, {"apps_log", 16}, {"ramdump", 17}, {"", 0},
};

struct elf_code_size_list fota_elf_sizes;

// The search stops at the empty name, not at an id, so id 0 gives null although the closing record
// holds 0.
const struct ptn_name_record *do_fota_find_ptn_table_name(int32_t id) {
  for (const ptn_name_record *r = ptn_name_table; r->name[0]; ++r)
    if (r->id == id) return r;
  return 0;
}

int fota_parse_partition_table(const uint8_t *unit, uint32_t size) {
  if (!unit || size < 4) {
    LOG_ERROR("partition table version unsupported\n");
    return -1;
  }
  uint32_t version = ua_load_u16_be(unit);
  if (version != FOTA_PARTITION_TABLE_VERSION) {
    LOG_ERROR("partition table version unsupported\n");
    return -1;
  }
  // The two header fields are big-endian, while the entry fields below are little-endian. A length
  // of 72 claims two entries, but a unit of 60 bytes has room for (60 - 4) / 36 = 1, so only one
  // is used.
  uint32_t length = ua_load_u16_be(unit + 2);
  uint32_t count = length / FOTA_PARTITION_ENTRY_SIZE;
  // Entries claimed past the end of the unit are not there: only the
  // entries that lie wholly inside it are used.
  uint32_t room = (size - 4) / FOTA_PARTITION_ENTRY_SIZE;
  if (count > room) {
    LOG_WARN("partition table entries past the unit end ignored\n");
    count = room;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *e = unit + 4 + FOTA_PARTITION_ENTRY_SIZE * i;
    const ptn_name_record *r = do_fota_find_ptn_table_name((int32_t)ua_load_u32_le(e + 4));
    // An id without a name record is skipped and is no error, so the table may list partitions the
    // agent does not know.
    if (!r) continue;
    struct flash_ptn p;
    memset(&p, 0, sizeof p);
    memcpy(p.name, r->name, sizeof p.name);
    p.start_block = ua_load_u32_le(e + 12);
    p.block_count = ua_load_u32_le(e + 16);
    flash_add_ptn(&p);
  }
  return 0;
}

int load_partition_table(void) {
  uint32_t size = get_partition_table_size();
  if (size == 0) {
    LOG_ERROR("get_partition_table_size error\n");
    return -1;
  }
  uint8_t *unit = (uint8_t *)heap_alloc(size);
  if (!unit) {
    LOG_ERROR("read_partition_table alloc error\n");
    return -1;
  }
  if (!read_partition_table(unit, size)) {
    LOG_ERROR("read_partition_table error\n");
    return -1;
  }
  return fota_parse_partition_table(unit, size);
}

uint32_t fota_partition_bytes(const char *name) {
  const flash_ptn *p = flash_find_ptn(name);
  if (!p) return 0;
  // Multiplied in 64 bits so that a large partition is capped instead of wrapping to a small size.
  uint64_t bytes = (uint64_t)p->block_count * FLASH_BLOCK_SIZE;
  return bytes > 0xFFFFFFFFull ? 0xFFFFFE00u : (uint32_t)bytes;
}

// Number bit 0 means "fota0" is running and "fota1" is the other copy; bit 1 swaps them. The two
// functions must stay exact opposites.
const char *fota_running_copy(uint32_t status) { return (status & FOTA_NUMBER_MASK) ? "fota1" : "fota0"; }
const char *fota_other_copy(uint32_t status) { return (status & FOTA_NUMBER_MASK) ? "fota0" : "fota1"; }

// The result is the furthest end among the program header table and the file data of each segment.
// With the table at 52 and three 32-byte headers, the start value is 148; a segment at 0x1000 with
// 0x500 file bytes raises it to 0x1500. Segment ends are not held to the bytes given, so the
// result can exceed them and the caller has to compare.
uint32_t elf_code_size(const uint8_t *image, uint32_t bytes) {
  if (!image || bytes < 4 || image[0] != 0x7F || image[1] != 'E' || image[2] != 'L' || image[3] != 'F') {
    LOG_WARN("corrupt ELF MAGIC\n");
    return 0;
  }
  // ELF32 header: e_phoff at 28, e_phentsize at 42, e_phnum at 44.
  if (bytes < 52) return 0;
  uint64_t phoff = ua_load_u32_le(image + 28);
  uint64_t entsize = ua_load_u16_le(image + 42);
  uint64_t count = ua_load_u16_le(image + 44);
  uint64_t end = phoff + entsize * count;
  // Program headers that lie outside the bytes read cannot be read.
  if (end > bytes || (count && entsize < 32)) return 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t *ph = image + phoff + entsize * i;
    // Offsets 4 and 16 are p_offset and p_filesz. Both are 32-bit, so the sum is made in 64 bits;
    // the minimum entry size of 32 checked above keeps these reads inside the header.
    uint64_t seg_end = (uint64_t)ua_load_u32_le(ph + 4) + ua_load_u32_le(ph + 16);
    if (seg_end > end) end = seg_end;
  }
  return end > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)end;
}

// Returns null for IT_AMSS_FS and IT_EXTERNAL; the measuring loop skips the first and ends before
// the second, so it never looks up a null name.
static const char *source_partition(uint32_t type, uint32_t status) {
  switch (type) {
    case IT_UA: return fota_running_copy(status);
    case IT_RECOVERY: return "ramdump";
    case IT_AMSS: return "amss";
    case IT_DSP: return "dsp1";
    case IT_BOOT: return "boot";
    default: return 0;
  }
}

int do_fota_init_source_elf_size(uint32_t status, uint32_t loaded, const update_package_info *info) {
  flash_ptn *cache = flash_find_ptn("cache");
  if (!cache) {
    LOG_ERROR("flash_find_ptn missing\n");
    return -1;
  }
  if (!gpWork) {
    LOG_ERROR("gpWork == NULL\n");
    return -1;
  }
  // Rounds up so the list never shares a sector with the package: a package of exactly n blocks
  // puts it in sector n, one byte more in n + 1.
  uint32_t sector = (uint32_t)(((uint64_t)loaded + FLASH_BLOCK_SIZE - 1) / FLASH_BLOCK_SIZE);
  if (sector >= cache->block_count) {
    LOG_ERROR("cache partition blank area is not enough\n");
    return -2;
  }
  uint8_t raw[FLASH_BLOCK_SIZE];
  if (flash_read_partition(cache, raw, cache->start_block + sector, ELF_SIZE_LIST_SIZE) == 0) {
    LOG_ERROR("reading elf_code_size_list failed\n");
    return -1;
  }
  // A list already present is taken as it is. After a restart during the update stages an image
  // may have been rewritten, and measuring it then would no longer give the source's size.
  if (memcmp(raw, ELF_SIZE_LIST_MAGIC, ELF_SIZE_LIST_MAGIC_SIZE) == 0) {
    memcpy(fota_elf_sizes.magic, raw, ELF_SIZE_LIST_MAGIC_SIZE);
    for (uint32_t t = 0; t < IT_COUNT; ++t) fota_elf_sizes.size[t] = ua_load_u32_le(raw + 16 + 4 * t);
    return 0;
  }
  memset(&fota_elf_sizes, 0, sizeof fota_elf_sizes);
  memcpy(fota_elf_sizes.magic, ELF_SIZE_LIST_MAGIC, ELF_SIZE_LIST_MAGIC_SIZE);
  for (uint32_t t = 0; t < IT_EXTERNAL; ++t) {
    // Types left out here keep size 0 from the memset above.
    if (t == IT_AMSS_FS || !info || !info->data[t]) continue;
    const char *name = source_partition(t, status);
    flash_ptn *p = flash_find_ptn(name);
    if (!p) {
      LOG_ERROR("flash_find_ptn missing\n");
      return -1;
    }
    uint64_t bytes = (uint64_t)p->block_count * FLASH_BLOCK_SIZE;
    // A partition larger than gpWork would overrun it.
    if (bytes > gpWork_size) {
      LOG_ERROR("reading %s partition failed\n", name);
      return -1;
    }
    uint32_t got = flash_read_partition(p, gpWork, p->start_block, (uint32_t)bytes);
    if (got == 0) {
      LOG_ERROR("reading %s partition failed\n", name);
      return -1;
    }
    uint32_t size = elf_code_size(gpWork, got);
    // A segment may claim to end beyond what was read, so a size above got means the image is not
    // whole.
    if (size == 0 || size > got) {
      LOG_ERROR("size of read %s partition data is smaller than elf code size\n", name);
      return -1;
    }
    fota_elf_sizes.size[t] = size;
  }
  memset(raw, 0, sizeof raw);
  memcpy(raw, fota_elf_sizes.magic, ELF_SIZE_LIST_MAGIC_SIZE);
  for (uint32_t t = 0; t < IT_COUNT; ++t) {
    ua_store_u32_le(raw + 16 + 4 * t, fota_elf_sizes.size[t]);
  }
  // Written only after every needed image has been measured, so a failure on the way leaves no
  // partial list and the next start measures again.
  if (flash_write_partition(cache, raw, cache->start_block + sector, ELF_SIZE_LIST_SIZE) == 0) {
    LOG_ERROR("writing elf_code_size_list failed\n");
    return -1;
  }
  return 0;
}

int do_fota_init_image_backup(uint32_t start, uint32_t needed) {
  flash_ptn *cache = flash_find_ptn("cache");
  if (!cache) {
    LOG_ERROR("flash_find_ptn missing !!\n");
    return -1;
  }
  uint64_t first = ((uint64_t)start + FLASH_BLOCK_SIZE - 1) / FLASH_BLOCK_SIZE;
  // Without the comparison, a start beyond the end of "cache" would wrap the subtraction to a huge
  // count.
  uint64_t free_blocks = first < cache->block_count ? cache->block_count - first : 0;
  // Asks for one block more than the whole blocks in needed: a need of exactly 4 blocks requires 5
  // free ones.
  if ((uint64_t)needed / FLASH_BLOCK_SIZE + 1 > free_blocks) {
    LOG_ERROR("cache patition blank area size over !!\n");
    return -2;
  }
  const ptn_name_record *r = do_fota_find_ptn_table_name(FOTA_PTN_IMAGE_BACKUP_ID);
  if (!r) {
    LOG_ERROR("do_fota_find_ptn_table_name missing !!\n");
    return -1;
  }
  struct flash_ptn p;
  memset(&p, 0, sizeof p);
  memcpy(p.name, r->name, sizeof p.name);
  // first counts from the start of "cache", while the flash layer takes absolute blocks. The new
  // partition covers all free blocks, not just the needed ones.
  p.start_block = cache->start_block + (uint32_t)first;
  p.block_count = (uint32_t)free_blocks;
  flash_add_ptn(&p);
  return 0;
}

// The package, the ELF size list and "image_backup" all lie in "cache" and are lost together, so
// this belongs only where a run ends.
int format_cache(void) {
  flash_ptn *cache = flash_find_ptn("cache");
  if (!cache || flash_erase_partition(cache, cache->start_block, cache->block_count) != 0) {
    LOG_ERROR("Format cache partition error\n");
    return -1;
  }
  return 0;
}
