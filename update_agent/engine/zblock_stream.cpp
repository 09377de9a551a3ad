// zlib-block readers of the section streams: the open and refill operations
// that the stream reader installs for streams 0 and 1 under coding 0xFF.
#include "engine/codec/zblock.h"
#include "engine/core_state.h"
#include "engine/core_status.h"
#include "engine/kv_engine.h"
#include "engine/mal.h"
#include "engine/stream_reader.h"

namespace {

// Delta reads of a zlib-block stream, relative to the stream's first byte
// and bounded by its length.
uint32_t read_stream(void *ctx, uint32_t offset, uint8_t *dst, uint32_t size) {
  stream_reader *r = (stream_reader *)ctx;
  if (offset < r->first_offset) return core_status_keep_first(KV_ERR_CORRUPT);
  return stream_read_coded(r, offset - r->first_offset, dst, size);
}

}  // namespace

extern "C" uint32_t zblock_open(stream_reader *r, int allocate) {
  if (vcmG.status) return vcmG.status;
  if (allocate && r->state == nullptr) {
    r->state = (uint8_t *)mal_allocate(ZBLOCK_INPUT_MAX);
    r->window_start = (uint8_t *)mal_allocate(ZBLOCK_SIZE);
    if (r->state == nullptr || r->window_start == nullptr) return core_status_keep_first(KV_ERR_NO_RAM);
    // The head is read into free work RAM at the start side.
    uint8_t *scratch = (uint8_t *)mal_allocate(0);
    uint32_t room = mal_free_bytes();
    uint32_t total = 0;
    uint32_t status = zblock_read_head(read_stream, r, r->first_offset, r->length, scratch, room, &total, nullptr);
    if (status) return core_status_keep_first(status);
    uint32_t *table = (uint32_t *)mal_allocate_from_end((zblock_count(total) + 1) * 4u);
    if (table == nullptr) return core_status_keep_first(KV_ERR_NO_RAM);
    room = mal_free_bytes();
    status = zblock_read_head(read_stream, r, r->first_offset, r->length, scratch, room, &total, table);
    if (status) return core_status_keep_first(status);
    r->block_table = table;
    r->total = total;
  }
  if (r->block_table == nullptr) return core_status_keep_first(KV_ERR_CORRUPT);
  r->window_position = 0;
  r->cursor = r->window_end = r->window_start;
  return r->refill(r);
}

extern "C" uint32_t zblock_refill(stream_reader *r) {
  r->cursor = r->window_start;
  r->window_end = r->window_start;
  if (vcmG.status) return vcmG.status;
  if (r->window_position >= r->total) return 0;
  uint32_t status = zblock_refill_window(r->block_table, r->total, r->window_position, r->state, r->window_start,
                                         read_stream, r);
  if (status) return core_status_keep_first(status);
  uint32_t n = r->total - r->window_position;
  r->window_end = r->window_start + (n < ZBLOCK_SIZE ? n : ZBLOCK_SIZE);
  return 0;
}
