// Trim-area flash driver: the store's view of "ta" (byte addresses from 0,
// 128 KiB erase blocks) over the board's 512-byte partition blocks. An erase
// writes 0xFF over the whole block; no block is ever bad.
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

void ta_fd_init(void);
int ta_fd_geometry(uint32_t *base, uint32_t *block_size, uint32_t *count);
int ta_fd_read(uint32_t address, void *buffer, uint32_t size);
int ta_fd_write(uint32_t address, const void *buffer, uint32_t size);
int ta_fd_erase(uint32_t block_address);
int ta_fd_is_bad(uint32_t block_address);
void *ta_fd_alloc(uint32_t size);
void ta_fd_free(void *address);

#endif
