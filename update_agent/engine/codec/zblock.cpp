/*
 * Turns the head of a zlib-block stream into absolute delta offsets and decodes single blocks on
 * demand. zblock_read_head fetches the head and passes it to zblock_table_build;
 * zblock_refill_window then uses the finished table to find, read and inflate one block. No state
 * is kept here between calls: the caller owns the table and buffers and supplies the read
 * function, whose error status is passed back unchanged.
 */
#include "engine/codec/zblock.h"

#include "byte_order.h"
#include "engine/codec/zhandlers.h"

uint32_t zblock_count(uint32_t total) { return (uint32_t)(((uint64_t)total + ZBLOCK_SIZE - 1) / ZBLOCK_SIZE); }

uint32_t zblock_head_size(uint32_t total) { return 4u + 2u * zblock_count(total); }

uint32_t zblock_table_build(const uint8_t *head, uint32_t head_size, uint32_t stream_offset,
                            uint32_t stream_length, uint32_t *table) {
  if (head_size < 4) return KV_ERR_CORRUPT;
  uint32_t total = ua_load_u32_le(head);
  uint32_t blocks = zblock_count(total);
  if ((uint64_t)4 + 2ull * blocks > head_size) return KV_ERR_CORRUPT;
  // Summed in 64 bits so that large sizes cannot wrap past the end check below. For a stream at 41
  // with five blocks, the first entry is 41 + 14 = 55. The table is valid only when 0 is returned,
  // since entries are stored before that check.
  uint64_t at = (uint64_t)stream_offset + 4u + 2ull * blocks;
  const uint64_t end = (uint64_t)stream_offset + stream_length;
  for (uint32_t i = 0; i < blocks; i++) {
    const int32_t size = ua_load_s16_le(head + 4 + 2 * i);
    if (size < 0 || (uint32_t)size > ZBLOCK_INPUT_MAX) return KV_ERR_CORRUPT;
    table[i] = (uint32_t)at;
    at += (uint32_t)size;
  }
  if (at > end || at > 0xFFFFFFFFull) return KV_ERR_CORRUPT;
  // The extra entry marks the end of the last block, so a block's size is always table[i + 1] -
  // table[i].
  table[blocks] = (uint32_t)at;
  return 0;
}

uint32_t zblock_read_head(zblock_read_func read, void *ctx, uint32_t stream_offset, uint32_t stream_length,
                          uint8_t *scratch, uint32_t room, uint32_t *total_out, uint32_t *table) {
  if (stream_length < 4 || room < 4) return KV_ERR_CORRUPT;
  uint32_t first = stream_length < ZBLOCK_HEAD_FIRST_READ ? stream_length : ZBLOCK_HEAD_FIRST_READ;
  if (first > room) first = room;
  uint32_t status = read(ctx, stream_offset, scratch, first);
  if (status != 0) return status;
  uint32_t total = ua_load_u32_le(scratch);
  *total_out = total;
  uint64_t head = 4ull + 2ull * zblock_count(total);
  if (head > stream_length || head > room) return KV_ERR_CORRUPT;
  if (table == nullptr) return 0;
  // 254 blocks fill the first 512 bytes exactly. With 256 blocks the head is 516 bytes, and this
  // second read fetches the last 4.
  if (head > first) {
    status = read(ctx, stream_offset + first, scratch + first, (uint32_t)head - first);
    if (status != 0) return status;
  }
  return zblock_table_build(scratch, (uint32_t)head, stream_offset, stream_length, table);
}

uint32_t zblock_refill_window(const uint32_t *table, uint32_t total, uint32_t window_position,
                              uint8_t *block_buffer, uint8_t *window, zblock_read_func read, void *ctx) {
  uint32_t blocks = zblock_count(total);
  uint32_t index = window_position / ZBLOCK_SIZE;
  if (index >= blocks) return KV_ERR_CORRUPT;
  uint32_t begin = table[index], end = table[index + 1];
  if (end < begin || end - begin > ZBLOCK_INPUT_MAX) return KV_ERR_CORRUPT;
  uint32_t size = end - begin;
  uint32_t status = read(ctx, begin, block_buffer, size);
  if (status != 0) return status;
  // Cannot underflow, because index is below blocks. For a total of 10000 and position 9000, index
  // is 2 and 1808 bytes are expected; a full block is capped at 4096.
  uint32_t expected = total - index * ZBLOCK_SIZE;
  if (expected > ZBLOCK_SIZE) expected = ZBLOCK_SIZE;
  int32_t got = z_inflate_chunk(block_buffer, window, nullptr, nullptr, nullptr, nullptr, window, size,
                                window_position, nullptr, nullptr, ZBLOCK_SIZE);
  if (got < 0 || (uint32_t)got != expected) return KV_ERR_CORRUPT;
  return 0;
}
