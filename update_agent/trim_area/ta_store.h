// Trim-area unit store: small persistent units {32-bit id, byte string} kept
// in checksummed erase blocks. The store reaches the flash only through the
// callback table handed to ta_store_set_ops; one opening at a time, all of
// its partition's blocks held in RAM while open.
//
// Every int-returning call returns TA_OK (0) on success or one of the
// ta_store_result codes (1 to 10): the opposite sense of the unit-access
// layer above it (vorrel.h, ta_units.h), whose calls return 1 for success.
// A buffered write reporting TA_OK is durable once a flush reports TA_OK; a
// write-through change reporting TA_OK is durable at once.
#ifndef UA_TRIM_AREA_TA_STORE_H
#define UA_TRIM_AREA_TA_STORE_H

#include <stdint.h>

// Magic word of a block header and of every unit header.
#define TA_STORE_MAGIC 0x3BF8E9C1u
// Block header: the magic, the Adler-32 of the bytes from the type to the
// block's length, then one byte each of type, sequence number, owning
// partition and length code; the units follow.
#define TA_BLOCK_HEADER_SIZE 12u
#define TA_BLOCK_MAGIC_AT 0u
#define TA_BLOCK_CHECKSUM_AT 4u
#define TA_BLOCK_TYPE_AT 8u
#define TA_BLOCK_SEQUENCE_AT 9u
#define TA_BLOCK_PARTITION_AT 10u
#define TA_BLOCK_LENGTH_CODE_AT 11u
// Unit header: id, data size, magic, a word left erased; the data follows.
#define TA_UNIT_HEADER_SIZE 16u
#define TA_UNIT_ID_AT 0u
#define TA_UNIT_SIZE_AT 4u
#define TA_UNIT_MAGIC_AT 8u
#define TA_UNIT_UNUSED_AT 12u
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

// TA_OK; TA_ERR_OPS while open; TA_ERR_PARAM for a null table or a geometry
// the store cannot address.
int ta_store_set_ops(const ta_store_ops *ops, uint32_t base, uint32_t block_size,
                     uint32_t block_count);
// TA_OK with a valid opening; TA_ERR_NOT_OPEN when the partition holds no
// block (the store stays open: only format helps); TA_ERR_ALREADY_OPEN,
// TA_ERR_PARAM (mode), TA_ERR_OPS (callbacks); TA_ERR_NO_MEMORY or the error
// of a failed repair, after which the store is closed. A repair whose write
// or erase failed answers TA_ERR_FLASH and takes no further step: the flash
// reads as after a power cut at that step, and the next open repairs it.
// A block whose read fails twice answers TA_ERR_FLASH before any flash step
// (the store closed, the flash as it was): it may hold the newest values.
int ta_store_open(uint8_t partition_id, uint32_t mode);
// Always TA_OK. Buffered changes not flushed are dropped.
int ta_store_close(void);
// The unit's data size; 0 when it is absent or the store not validly open
// (an empty unit also gives 0).
uint32_t ta_store_unit_size(uint32_t id);
// TA_OK; TA_ERR_NOT_OPEN, TA_ERR_MODE (no read mode), TA_ERR_NOT_FOUND,
// TA_ERR_PARAM (size is not the unit's).
int ta_store_read_unit(uint32_t id, void *buffer, uint32_t size);
// TA_OK; TA_ERR_NOT_OPEN, TA_ERR_MODE (no write mode), TA_ERR_PARAM,
// TA_ERR_NO_MEMORY, TA_ERR_FLASH (no room, or the flash failed). A refusal
// leaves the old unit; a write-through write that failed at the flash keeps
// the new value in RAM and brings it to the flash with the next change.
int ta_store_write_unit(uint32_t id, const void *data, uint32_t size);
// TA_OK; TA_ERR_NOT_OPEN, TA_ERR_MODE, TA_ERR_NOT_FOUND; TA_ERR_FLASH in
// write-through mode (the unit is gone from RAM; the next change writes it).
int ta_store_delete_unit(uint32_t id);
// TA_OK once every block is on flash; TA_ERR_NOT_OPEN, TA_ERR_MODE (not
// buffered), TA_ERR_FLASH (retrying may succeed).
int ta_store_flush(void);
// TA_OK with one empty block of the type; TA_ERR_MODE, TA_ERR_BLOCK_TYPE,
// TA_ERR_NO_MEMORY, TA_ERR_FLASH (no free block took the new block: the old
// blocks stay; or an old block did not erase).
int ta_store_format(uint8_t type);
// TA_OK on the next unit; TA_ERR_NOT_FOUND at the end (the position stays);
// TA_ERR_NOT_OPEN, TA_ERR_MODE (a write opening).
int ta_store_next_unit(void);
// TA_OK; TA_ERR_NOT_OPEN, TA_ERR_MODE, TA_ERR_NOT_FOUND (no current unit),
// TA_ERR_PARAM (buffer smaller than the unit).
int ta_store_read_current(uint32_t *id, void *buffer, uint32_t buffer_size);
// TA_OK with the type, 0 when no block of the partition is found;
// TA_ERR_OPS without callbacks or block count, TA_ERR_PARAM for a null type.
int ta_store_get_type(uint8_t *type, uint8_t partition_id);
// The result of ta_store_set_ops when it fails, else that of ta_store_open.
int ta_store_open_with_ops(const ta_store_ops *ops, uint32_t mode, uint8_t partition_id,
                           uint32_t base, uint32_t block_size, uint32_t block_count);

// Helpers shared with the flash driver and tests.
// Adler-32 of the bytes (1 for none).
uint32_t ta_adler32(const uint8_t *data, uint32_t length);
// The length code a block whose used length is used_length carries.
uint8_t ta_length_code(uint32_t used_length, uint32_t block_size);

#ifdef TA_STORE_TEST_HOOKS
// Test builds only: nonzero makes flush write the blocks in list order.
extern int ta_store_test_plain_flush_order;
#endif

#endif
