// Named partitions of the main eMMC in 512-byte blocks, and byte- or
// block-granular transfers on them through one 1 MiB work buffer.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FLASH_BLOCK_SIZE 512u
// What an erased block holds, byte by byte.
#define FLASH_ERASED_BYTE 0xFFu
#define FLASH_PTN_NAME_SIZE 16u
#define FLASH_PTN_MAX 16u

struct flash_ptn {
  char name[FLASH_PTN_NAME_SIZE];
  uint32_t start_block;
  uint32_t block_count;
};

// The default records, ended by one with an empty name.
extern const struct flash_ptn flash_default_ptns[];

uint32_t flash_ptn_count(void);
// Copies the record into the table; a null record or a full table is ignored.
void flash_add_ptn(const struct flash_ptn *ptn);
// The first record of that name, null when there is none (or the name is
// FLASH_PTN_NAME_SIZE characters or longer).
struct flash_ptn *flash_find_ptn(const char *name);

// Opens the main eMMC and takes the work buffer: 0, or -1.
int flash_init_emmc(void);
// start_block is absolute: the record's start_block plus the caller's offset.
// Reads and writes return the bytes moved: bytes, or 0 when the transfer
// does not lie inside the partition, the work buffer is missing or the card
// fails. Fill and erase (a fill with FLASH_ERASED_BYTE) return 0, or -1 for the same causes.
uint32_t flash_read_partition(const struct flash_ptn *ptn, void *destination, uint32_t start_block,
                              uint32_t bytes);
uint32_t flash_write_partition(const struct flash_ptn *ptn, const void *source,
                               uint32_t start_block, uint32_t bytes);
int flash_fill_partition(const struct flash_ptn *ptn, uint32_t start_block, uint32_t block_count,
                         uint8_t value);
int flash_erase_partition(const struct flash_ptn *ptn, uint32_t start_block,
                          uint32_t block_count);

#ifdef __cplusplus
}
#endif
