/*
 * Moves data between memory and a partition of the main eMMC, staging each piece in one shared, 1
 * MiB aligned buffer. A transfer is first checked against the partition's bounds, then the buffer
 * is obtained, opening the device if needed, and then the data goes in 1 MiB pieces followed by
 * the remainder. The buffer is static and has no lock, so transfers must not overlap. A device
 * error stops the transfer at once, and pieces already moved stay moved.
 */
#include <string.h>

#include "agent/heap.h"
#include "agent/log.h"
#include "board/flash.h"
#include "board/flash_device.h"

enum {
  WORK_BUFFER_SIZE = 0x100000,
  // 1 MiB plus 1 MiB - 1 of slack, so an aligned 1 MiB always fits: a block at 0x00100001 aligns
  // to 0x00200000 and ends exactly at 0x00300000.
  WORK_BUFFER_ALLOC = 0x1FFFFF,
  BLOCKS_PER_MIB = WORK_BUFFER_SIZE / FLASH_BLOCK_SIZE,
};

// Null until flash_init_emmc has succeeded once; a set pointer therefore also means the device was
// opened.
static uint8_t *work_block_buf;

int flash_init_emmc(void) {
  int result = FD_Init_WithMid(MID_MAIN_BOOT_DEVICE);
  if (result != 0) {
    LOG_ERROR("FD_Init_WithMid(MID_MAIN_BOOT_DEVICE) error[%d].\n", result);
    return -1;
  }
  // A repeated call initialises the device again but keeps the buffer, so the heap is charged only
  // once.
  if (work_block_buf) return 0;
  uint8_t *raw = (uint8_t *)heap_alloc(WORK_BUFFER_ALLOC);
  if (!raw) {
    LOG_ERROR("work_block_buf alloc error\n");
    return -1;
  }
  work_block_buf = (uint8_t *)(((uintptr_t)raw + (WORK_BUFFER_SIZE - 1)) & ~(uintptr_t)(WORK_BUFFER_SIZE - 1));
  return 0;
}

static int ensure_work_buffer(void) {
  if (work_block_buf) return 0;
  if (flash_init_emmc() != 0) {
    LOG_ERROR("flash_init_emmc failed\n");
    return -1;
  }
  return 0;
}

// The start block must lie in the partition and the whole transfer must end
// inside it, so nothing can spill into the next partition.
static int transfer_in_partition(const struct flash_ptn *ptn, uint32_t start_block, uint64_t blocks) {
  // The sums are 64-bit, so a start or length near 4 Gi blocks cannot wrap round and pass. For a
  // partition at 1000 with 100 blocks the end is 1100: start 1099 takes one block, and start 1100
  // is refused even for zero blocks.
  uint64_t ptn_end = (uint64_t)ptn->start_block + ptn->block_count;
  if (start_block < ptn->start_block || start_block >= ptn_end) {
    LOG_ERROR("parameter error, start_block: %d\n", (int)start_block);
    return 0;
  }
  if ((uint64_t)start_block + blocks > ptn_end) {
    LOG_ERROR("parameter error, transfer end past partition end: %d\n", (int)start_block);
    return 0;
  }
  return 1;
}

// Rounds up, so 513 bytes need 2 blocks; the 64-bit sum keeps sizes near 4 GiB from wrapping.
static uint64_t blocks_of_bytes(uint32_t bytes) { return ((uint64_t)bytes + FLASH_BLOCK_SIZE - 1) / FLASH_BLOCK_SIZE; }

// Zero bytes at a valid start also return 0, the same value as a failure. After a failure the
// destination may already hold the earlier pieces.
uint32_t flash_read_partition(const struct flash_ptn *ptn, void *destination, uint32_t start_block,
                              uint32_t bytes) {
  if (!ptn || !destination) {
    LOG_ERROR("parameter error\n");
    return 0;
  }
  if (!transfer_in_partition(ptn, start_block, blocks_of_bytes(bytes))) return 0;
  if (ensure_work_buffer() != 0) return 0;
  uint8_t *out = (uint8_t *)destination;
  uint32_t block = start_block;
  for (uint32_t mib = bytes >> 20; mib > 0; --mib) {
    int result = FD_Read(MID_MAIN_BOOT_DEVICE, block, work_block_buf, BLOCKS_PER_MIB);
    if (result != 0) {
      LOG_ERROR("FD_Read error[%d]\n", result);
      return 0;
    }
    memcpy(out, work_block_buf, WORK_BUFFER_SIZE);
    out += WORK_BUFFER_SIZE;
    block += BLOCKS_PER_MIB;
  }
  uint32_t remainder = bytes & 0xFFFFF;
  if (remainder == 0) return bytes;
  // One block more than the whole blocks of the remainder, unless that block
  // lies past the partition's end.
  uint32_t blocks = (remainder >> 9) + 1;
  uint64_t ptn_end = (uint64_t)ptn->start_block + ptn->block_count;
  // A remainder of 512 asks for 2 blocks where 1 is enough; at the partition's end the count drops
  // back to 1. The largest count, 2047 + 1, just fills the buffer.
  if ((uint64_t)block + blocks > ptn_end) blocks = (uint32_t)blocks_of_bytes(remainder);
  int result = FD_Read(MID_MAIN_BOOT_DEVICE, block, work_block_buf, blocks);
  if (result != 0) {
    LOG_ERROR("FD_Read error[%d]\n", result);
    return 0;
  }
  memcpy(out, work_block_buf, remainder);
  return bytes;
}

uint32_t flash_write_partition(const struct flash_ptn *ptn, const void *source, uint32_t start_block,
                               uint32_t bytes) {
  if (!ptn || !source) {
    LOG_ERROR("parameter error\n");
    return 0;
  }
  if (!transfer_in_partition(ptn, start_block, blocks_of_bytes(bytes))) return 0;
  if (ensure_work_buffer() != 0) return 0;
  const uint8_t *in = (const uint8_t *)source;
  uint32_t block = start_block;
  int result;
  for (uint32_t mib = bytes >> 20; mib > 0; --mib) {
    memcpy(work_block_buf, in, WORK_BUFFER_SIZE);
    if ((result = FD_Write(MID_MAIN_BOOT_DEVICE, block, work_block_buf, BLOCKS_PER_MIB)) != 0) {
      LOG_ERROR("FD_Write error[%d]\n", result);
      return 0;
    }
    in += WORK_BUFFER_SIZE;
    block += BLOCKS_PER_MIB;
  }
  uint32_t remainder = bytes & 0xFFFFF;
  // The rest goes out as whole blocks and then a tail: 0xA01 bytes are 5 blocks and 1 byte.
  uint32_t whole_blocks = remainder >> 9;
  if (whole_blocks) {
    memcpy(work_block_buf, in, remainder & 0xFFE00);
    if ((result = FD_Write(MID_MAIN_BOOT_DEVICE, block, work_block_buf, whole_blocks)) != 0) {
      LOG_ERROR("FD_Write error[%d]\n", result);
      return 0;
    }
    in += remainder & 0xFFE00;
    block += whole_blocks;
  }
  uint32_t tail = bytes & 0x1FF;
  if (tail) {
    // The last partial block keeps the rest of its old content.
    if ((result = FD_Read(MID_MAIN_BOOT_DEVICE, block, work_block_buf, 1)) != 0) {
      LOG_ERROR("FD_Read error[%d]\n", result);
      return 0;
    }
    // The new bytes must go in after the read, which overwrites the buffer; the block is then
    // written back whole.
    memcpy(work_block_buf, in, tail);
    if ((result = FD_Write(MID_MAIN_BOOT_DEVICE, block, work_block_buf, 1)) != 0) {
      LOG_ERROR("FD_Write error[%d]\n", result);
      return 0;
    }
  }
  return bytes;
}

int flash_fill_partition(const struct flash_ptn *ptn, uint32_t start_block, uint32_t block_count,
                         uint8_t value) {
  if (!ptn) {
    LOG_ERROR("parameter error\n");
    return -1;
  }
  if (!transfer_in_partition(ptn, start_block, block_count)) return -1;
  if (ensure_work_buffer() != 0) return -1;
  uint32_t block = start_block;
  // 2048 blocks make 1 MiB: 5000 blocks are 2 full pieces and a rest of 904.
  uint32_t mib = block_count >> 11;
  uint32_t rest = block_count & 0x7FF;
  int result;
  // The pattern is laid down once, since every piece holds the same bytes; a full buffer also
  // covers the rest.
  if (mib > 0)
    memset(work_block_buf, value, WORK_BUFFER_SIZE);
  else
    memset(work_block_buf, value, rest * FLASH_BLOCK_SIZE);
  for (; mib > 0; --mib) {
    if ((result = FD_Write(MID_MAIN_BOOT_DEVICE, block, work_block_buf, BLOCKS_PER_MIB)) != 0) {
      LOG_ERROR("FD_Write error[%d]\n", result);
      return -1;
    }
    block += BLOCKS_PER_MIB;
  }
  if (rest) {
    if ((result = FD_Write(MID_MAIN_BOOT_DEVICE, block, work_block_buf, rest)) != 0) {
      LOG_ERROR("FD_Write error[%d]\n", result);
      return -1;
    }
  }
  return 0;
}

// Erasing goes through ordinary block writes, so it covers exactly the given blocks, with no
// rounding to a larger erase unit.
int flash_erase_partition(const struct flash_ptn *ptn, uint32_t start_block, uint32_t block_count) {
  return flash_fill_partition(ptn, start_block, block_count, FLASH_ERASED_BYTE);
}
