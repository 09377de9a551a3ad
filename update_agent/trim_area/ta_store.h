// Trim-area unit store: small persistent units {32-bit id, byte string} kept
// in checksummed erase blocks. The store reaches the flash only through the
// callback table handed to ta_store_set_ops; one opening at a time, all of
// its partition's blocks held in RAM while open.
#ifndef UA_TRIM_AREA_TA_STORE_H
#define UA_TRIM_AREA_TA_STORE_H

#include <stdint.h>

// Magic word of a block header and of every unit header.
#define TA_STORE_MAGIC 0x3BF8E9C1u
#define TA_BLOCK_HEADER_SIZE 12u
#define TA_UNIT_HEADER_SIZE 16u
// Type-2 blocks grow in steps of this many bytes.
#define TA_LENGTH_STEP 2048u
#define TA_LENGTH_CODE_WHOLE 0xFFu
#define TA_BLOCK_TYPE_FULL 1u
#define TA_BLOCK_TYPE_GROWING 2u
#define TA_MAX_BLOCKS 255u
// Spare address marker while no spare block has been chosen.
#define TA_NO_SPARE 0xB00BB00Bu

// Open modes (bits).
#define TA_MODE_READ 1u
#define TA_MODE_BUFFERED 2u
#define TA_MODE_WRITE_THROUGH 4u

// Results of every store operation.
enum ta_store_result {
  TA_OK = 0,
  TA_ERR_ALREADY_OPEN = 1,   // also: a block expected in the used list is not
  TA_ERR_BLOCK_TYPE = 2,
  TA_ERR_NO_MEMORY = 3,
  TA_ERR_NOT_FOUND = 4,      // also: end of the enumeration
  TA_ERR_MODE = 5,
  TA_ERR_NOT_OPEN = 6,       // also: the partition holds no block
  TA_ERR_PARAM = 7,
  TA_ERR_FLASH = 8,          // flash failure, no free block, no room
  TA_ERR_OPS = 10,
};

// Callbacks in the store's order. read/write/erase return nonzero on
// success; is_bad returns nonzero for a bad block.
struct ta_store_ops {
  int (*read)(uint32_t address, void *buffer, uint32_t size);
  int (*write)(uint32_t address, const void *buffer, uint32_t size);
  int (*erase)(uint32_t block_address);
  int (*is_bad)(uint32_t block_address);
  void *(*alloc)(uint32_t size);
  void (*free)(void *address);
};

int ta_store_set_ops(const ta_store_ops *ops, uint32_t base, uint32_t block_size,
                     uint32_t block_count);
int ta_store_open(uint8_t partition_id, uint32_t mode);
int ta_store_close(void);
uint32_t ta_store_unit_size(uint32_t id);
int ta_store_read_unit(uint32_t id, void *buffer, uint32_t size);
int ta_store_write_unit(uint32_t id, const void *data, uint32_t size);
int ta_store_delete_unit(uint32_t id);
int ta_store_flush(void);
int ta_store_format(uint8_t type);
int ta_store_next_unit(void);
int ta_store_read_current(uint32_t *id, void *buffer, uint32_t buffer_size);
int ta_store_get_type(uint8_t *type, uint8_t partition_id);
int ta_store_open_with_ops(const ta_store_ops *ops, uint32_t mode, uint8_t partition_id,
                           uint32_t base, uint32_t block_size, uint32_t block_count);

// Helpers shared with the flash driver and tests.
uint32_t ta_adler32(const uint8_t *data, uint32_t length);
uint8_t ta_length_code(uint32_t used_length, uint32_t block_size);

#ifdef TA_STORE_TEST_HOOKS
// Test builds only: nonzero makes flush write the blocks in list order.
extern int ta_store_test_plain_flush_order;
#endif

#endif
