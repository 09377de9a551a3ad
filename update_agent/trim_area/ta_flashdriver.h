// Trim-area flash driver: the store's view of "ta" (byte addresses from 0,
// 128 KiB erase blocks) over the board's 512-byte partition blocks. An erase
// writes 0xFF over the whole block; no block is ever bad.
//
// The callbacks return 1 for success and 0 for failure (logged), the sense
// the store's callback table expects; the store turns a 0 into its own
// error code TA_ERR_FLASH.
#ifndef UA_TRIM_AREA_TA_FLASHDRIVER_H
#define UA_TRIM_AREA_TA_FLASHDRIVER_H

#include <stdint.h>

#define TA_FD_BLOCK_SIZE 0x20000u
#define TA_FD_SECTOR_SIZE 512u

// The driver's callbacks in its own order.
struct ta_fd_ops {
  int (*write)(uint32_t address, const void *buffer, uint32_t size);
  int (*read)(uint32_t address, void *buffer, uint32_t size);
  int (*erase)(uint32_t block_address);
  int (*is_bad)(uint32_t block_address);
  void (*free)(void *address);
  void *(*alloc)(uint32_t size);
};

extern const ta_fd_ops ta_flashdriver;

// Looks up "ta" and allocates the bounce buffer; failures show as 0 from
// every later call.
void ta_fd_init(void);
// 1 with base 0, the block size and the count of 128 KiB blocks; 0 when not
// initialised or the count is outside 1..255.
int ta_fd_geometry(uint32_t *base, uint32_t *block_size, uint32_t *count);
// 1 when all bytes moved; 0 for a range outside "ta" or a failed transfer.
int ta_fd_read(uint32_t address, void *buffer, uint32_t size);
int ta_fd_write(uint32_t address, const void *buffer, uint32_t size);
// 1 when the block was filled with 0xFF; 0 for an address that is not a
// block start inside "ta" or a failed write.
int ta_fd_erase(uint32_t block_address);
// Always 0 (no block is bad); logs an address that is not a block start.
int ta_fd_is_bad(uint32_t block_address);
// Heap A memory; 0 for size 0 or when the heap is exhausted.
void *ta_fd_alloc(uint32_t size);
// Returns memory to heap A; nothing for 0.
void ta_fd_free(void *address);

#endif
