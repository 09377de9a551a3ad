// zlib-block streams: unpacked data cut into 4096-byte blocks, each
// compressed on its own, behind a head {u32 total T, s16 compressed size of
// each block}. These helpers parse the head into a table of block offsets
// and decode one block into a reader's window; the section stream reader
// supplies the delta reads.
#ifndef ENGINE_CODEC_ZBLOCK_H
#define ENGINE_CODEC_ZBLOCK_H

#include <stdint.h>

#include "engine/kv_status.h"

#define ZBLOCK_SIZE 4096u
#define ZBLOCK_INPUT_MAX 4608u
#define ZBLOCK_HEAD_FIRST_READ 512u

// Reads size bytes of the delta at offset into dst; 0 or a status.
typedef uint32_t (*zblock_read_func)(void *ctx, uint32_t delta_offset, uint8_t *dst, uint32_t size);

// Number of blocks and head size for a total unpacked size T.
uint32_t zblock_count(uint32_t total);
uint32_t zblock_head_size(uint32_t total);

// Builds the block table (blocks + 1 delta offsets) from the head bytes.
// Every compressed size must lie in 0..4608 and the blocks must fit in the
// stream's length. Returns 0 or 0x8000000d.
uint32_t zblock_table_build(const uint8_t *head, uint32_t head_size, uint32_t stream_offset,
                            uint32_t stream_length, uint32_t *table);

// Reads the head (the first 512 bytes in one read, the rest in a second)
// into scratch (room bytes), returns T and fills the table, which the
// caller allocated with zblock_count(T) + 1 entries after a first call with
// table null (that call only reads the first word and answers T).
uint32_t zblock_read_head(zblock_read_func read, void *ctx, uint32_t stream_offset, uint32_t stream_length,
                          uint8_t *scratch, uint32_t room, uint32_t *total_out, uint32_t *table);

// Refills a window: decodes the block that holds window_position into the
// 4096-byte window, reading its compressed bytes into block_buffer (4608
// bytes). A block that does not give exactly its length, a compressed size
// outside 0..4608, or a block index past the table gives 0x8000000d.
uint32_t zblock_refill_window(const uint32_t *table, uint32_t total, uint32_t window_position,
                              uint8_t *block_buffer, uint8_t *window, zblock_read_func read, void *ctx);

#endif
