/*
 * Turns byte-addressed requests of the trim-area store into transfers on the "ta" partition, which
 * is addressed in 512-byte sectors. ta_fd_init has to run first, since reads, writes, erases and
 * the geometry query give 0 until both the partition and the buffer exist. A read or write is
 * checked against the partition's range, then a start inside a sector goes through the buffer and
 * the rest moves directly to or from the caller's memory. Reads, writes and erases share that one
 * buffer, so they must not overlap.
 */
#include "trim_area/ta_flashdriver.h"

#include <string.h>

#include "trim_area/ta_deps.h"

namespace {

const flash_ptn *ta_ptn;
// Sized for a whole erase block because an erase fills all of it; reads and writes use its first
// 512 bytes. Nothing in it is kept from one call to the next.
uint8_t *block_buf;
uint32_t ta_nbrofblks;

bool ready() {
  if (ta_ptn && block_buf) return true;
  TA_LOG_ERROR("Failed to initialize\n");
  return false;
}

// Whole 128 KiB blocks only: 4096 sectors give 16, and 4100 still give 16. The product is 64-bit
// because 8388608 sectors already make 4 GiB.
uint32_t block_count_of(const flash_ptn *ptn) {
  return (uint32_t)(((uint64_t)ptn->block_count * TA_FD_SECTOR_SIZE) >> 17);
}

// Call only after ready(), as it reads ta_ptn. The 64-bit sum keeps an address near 4 GiB from
// wrapping to a small one that would pass.
bool in_range(uint32_t address, uint32_t size) {
  uint32_t blocks = block_count_of(ta_ptn);
  if (blocks > 255) blocks = 255;
  return (uint64_t)address + size <= (uint64_t)blocks * TA_FD_BLOCK_SIZE;
}

bool block_address_ok(uint32_t block_address) {
  if ((block_address % TA_FD_BLOCK_SIZE) == 0 && in_range(block_address, TA_FD_BLOCK_SIZE)) return true;
  TA_LOG_ERROR("Parameter error, block = 0x%x\n", block_address);
  return false;
}

}  // namespace

// The order must follow ta_fd_ops: erase and is_bad have the same signature, so swapping them
// would still compile.
const ta_fd_ops ta_flashdriver = {ta_fd_write, ta_fd_read, ta_fd_erase, ta_fd_is_bad, ta_fd_free, ta_fd_alloc};

void ta_fd_init(void) {
  ta_ptn = flash_find_ptn("ta");
  if (!block_buf) {
    block_buf = (uint8_t *)heap_alloc(TA_FD_BLOCK_SIZE);
    if (!block_buf) TA_LOG_ERROR("block_buf of ta_flashdriver alloc error\n");
  }
}

int ta_fd_geometry(uint32_t *base, uint32_t *block_size, uint32_t *count) {
  if (!ready()) return 0;
  ta_nbrofblks = block_count_of(ta_ptn);
  if (ta_nbrofblks < 1 || ta_nbrofblks > 255) {
    TA_LOG_ERROR("ta_nbrofblks[0x%x] is uncorrect\n", ta_nbrofblks);
    return 0;
  }
  // The outputs are written only behind this check, so a 0 leaves them untouched.
  if (!base || !block_size || !count) return 0;
  *base = 0;
  *block_size = TA_FD_BLOCK_SIZE;
  *count = ta_nbrofblks;
  return 1;
}

int ta_fd_read(uint32_t address, void *buffer, uint32_t size) {
  if (!ready()) return 0;
  if (!buffer || !in_range(address, size)) {
    TA_LOG_ERROR("Parameter error\n");
    return 0;
  }
  uint8_t *out = (uint8_t *)buffer;
  uint32_t block = ta_ptn->start_block + address / TA_FD_SECTOR_SIZE;
  uint32_t offset = address % TA_FD_SECTOR_SIZE;
  if (offset && size) {
    if (flash_read_partition(ta_ptn, block_buf, block, TA_FD_SECTOR_SIZE) != TA_FD_SECTOR_SIZE) {
      TA_LOG_ERROR("Failed to read block!\n");
      return 0;
    }
    uint32_t part = TA_FD_SECTOR_SIZE - offset;
    // For address 496 and size 40 the offset is 496: 16 bytes come from this sector and 24 from
    // the next. A request that ends inside the sector leaves size 0 and skips the second transfer.
    if (part > size) part = size;
    memcpy(out, block_buf + offset, part);
    out += part;
    size -= part;
    block++;
  }
  if (size && flash_read_partition(ta_ptn, out, block, size) != size) {
    TA_LOG_ERROR("Failed to read block!\n");
    return 0;
  }
  return 1;
}

int ta_fd_write(uint32_t address, const void *buffer, uint32_t size) {
  if (!ready()) return 0;
  if (!buffer || !in_range(address, size)) {
    TA_LOG_ERROR("Parameter error\n");
    return 0;
  }
  const uint8_t *in = (const uint8_t *)buffer;
  uint32_t block = ta_ptn->start_block + address / TA_FD_SECTOR_SIZE;
  uint32_t offset = address % TA_FD_SECTOR_SIZE;
  if (offset && size) {
    // The sector is read first so that its bytes around the new data are written back unchanged.
    if (flash_read_partition(ta_ptn, block_buf, block, TA_FD_SECTOR_SIZE) != TA_FD_SECTOR_SIZE) {
      TA_LOG_ERROR("Failed to read block!\n");
      return 0;
    }
    uint32_t part = TA_FD_SECTOR_SIZE - offset;
    if (part > size) part = size;
    memcpy(block_buf + offset, in, part);
    if (flash_write_partition(ta_ptn, block_buf, block, TA_FD_SECTOR_SIZE) != TA_FD_SECTOR_SIZE) {
      TA_LOG_ERROR("Failed to write block!\n");
      return 0;
    }
    in += part;
    size -= part;
    block++;
  }
  // A failure here does not undo the first sector, which may already hold new data.
  if (size && flash_write_partition(ta_ptn, in, block, size) != size) {
    TA_LOG_ERROR("Failed to write block!\n");
    return 0;
  }
  return 1;
}

int ta_fd_erase(uint32_t block_address) {
  if (!ready()) return 0;
  if (!block_address_ok(block_address)) return 0;
  memset(block_buf, 0xFF, TA_FD_BLOCK_SIZE);
  uint32_t block = ta_ptn->start_block + block_address / TA_FD_SECTOR_SIZE;
  return flash_write_partition(ta_ptn, block_buf, block, TA_FD_BLOCK_SIZE) != 0;
}

int ta_fd_is_bad(uint32_t block_address) {
  if (!ready()) return 0;
  block_address_ok(block_address);
  return 0;
}

void *ta_fd_alloc(uint32_t size) { return size ? heap_alloc(size) : 0; }

void ta_fd_free(void *address) {
  if (address) heap_free(address);
}
