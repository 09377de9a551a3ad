// Stream record shared by the engine's inflate and deflate, their statuses,
// flush values and the one-argument memory callbacks.
#ifndef ENGINE_CODEC_ZC_STREAM_H
#define ENGINE_CODEC_ZC_STREAM_H

#include <stddef.h>
#include <stdint.h>

// Allocation takes the size in bytes; release takes the block (or a mark
// taken with a zero-byte allocation: everything taken after it is given back).
typedef void *(*zc_alloc_func)(uint32_t size);
typedef void (*zc_free_func)(void *block);

enum {
  ZC_OK = 0,
  ZC_STREAM_END = 1,
  ZC_NEED_DICT = 2,
  ZC_STREAM_ERROR = -2,
  ZC_DATA_ERROR = -3,
  ZC_MEM_ERROR = -4,
  ZC_BUF_ERROR = -5,
  ZC_VERSION_ERROR = -6
};

enum {
  ZC_NO_FLUSH = 0,
  ZC_PARTIAL_FLUSH = 1,
  ZC_SYNC_FLUSH = 2,
  ZC_FULL_FLUSH = 3,
  ZC_FINISH = 4
};

// Room for the saved code-length header of one dynamic block (a header never
// needs more than about 300 bytes).
#define ZC_SAVED_HEADER_SIZE 504

struct zc_stream {
  const uint8_t *next_in;
  uint32_t avail_in;
  uint32_t total_in;
  uint8_t *next_out;
  uint32_t avail_out;
  uint32_t total_out;
  const char *msg;
  void *state;
  zc_alloc_func zalloc;
  zc_free_func zfree;
  void *opaque;
  int32_t data_type;
  uint32_t unused_check;      // zlib's check slot, not used by the engine
  int32_t driver_result;      // result of the last codec call of a driver
  uint8_t *out_base;          // output base of the current driver call
  uint32_t out_size;          // output size of the current driver call
  int32_t history_limit;      // absolute output position; earlier sources are special
  const uint8_t *ext_history; // where such sources are read from
  const uint8_t *in_start;    // input start of the current driver call
  uint32_t spare;
  uint8_t *out_copy;          // where such sources are also recorded
  uint16_t hdr_count;         // saved header bytes of the current block
  uint16_t hdr_count_prev;    // saved by earlier calls while the header was incomplete
  uint32_t blk_bits;          // bit count at the last block start
  uint32_t blk_hold;          // bit buffer at the last block start
  uint8_t hdr_saved[ZC_SAVED_HEADER_SIZE];
  uint32_t check;             // running Adler-32 / CRC-32 of the deflate side
};

#if UINTPTR_MAX == 0xFFFFFFFFu
// On the 32-bit target the record has its fixed layout.
static_assert(sizeof(zc_stream) == 604, "stream record layout");
static_assert(offsetof(zc_stream, driver_result) == 52, "stream record layout");
static_assert(offsetof(zc_stream, hdr_count) == 84, "stream record layout");
static_assert(offsetof(zc_stream, hdr_saved) == 96, "stream record layout");
static_assert(offsetof(zc_stream, check) == 600, "stream record layout");
#endif

// The record size the init functions accept.
#define ZC_STREAM_RECORD_SIZE ((int)sizeof(zc_stream))
#define ZC_VERSION "1.2.3"

#endif
