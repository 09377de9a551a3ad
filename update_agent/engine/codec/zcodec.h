// Engine z codec: the compatibility mode and parameter shared by inflate and
// deflate, the gzip header capture, and the thin open/run/close operations.
#ifndef ENGINE_CODEC_ZCODEC_H
#define ENGINE_CODEC_ZCODEC_H

#include "engine/codec/zc_stream.h"

#define ZC_COMPAT_MODE_DEFAULT 1u
#define ZC_COMPAT_PARAM_DEFAULT 9u
#define ZC_GZIP_CAPTURE_SIZE 200u

// Engine-wide codec globals.
extern uint32_t zc_compat_mode;
extern uint32_t zc_compat_param;
extern uint8_t *zc_gzip_capture;        // 200-byte buffer or null
extern uint32_t zc_gzip_capture_count;
extern uint32_t zc_gzip_capture_keep;   // set while a checkpoint is restored

// A byte string with its length: the compatibility blob of a layout.
struct compat_blob {
  const uint8_t *data;
  uint32_t length;
};

// The blobs of the target (index 0) and source (index 1) layouts. The
// compressed-image path binds its layouts' blob fields here; until then
// the codec keeps its own pair. The gzip modes of the deflate take their
// member header from the target blob.
void compat_blobs_bind(compat_blob *target, compat_blob *source);
compat_blob *compat_layout_blob(uint32_t source_flag);

// Sets mode 1 and parameter 9: every engine run starts from them.
void compat_reset(void);
// Applies a 16-bit compatibility word; 1 on success, 0 on failure.
int compat_word_apply(uint32_t word);
// True for the modes that write a gzip member header from the blob and
// never write flush markers.
int zc_mode_is_member_stream(uint32_t mode);

// Memory of the engine: allocation from the end of the work RAM and its
// last-in first-out release. The engine installs them before a run.
void zc_engine_memory_set(zc_alloc_func alloc, zc_free_func release);
zc_alloc_func zc_engine_alloc(void);
zc_free_func zc_engine_release(void);

void zc_clear(zc_stream *strm);
int zc_open(zc_stream *strm, int direction);
int zc_init(zc_stream *strm, int direction, zc_alloc_func allocate, zc_free_func release);
int zc_end(zc_stream *strm, int direction);
int zc_inflate(zc_stream *strm, int flush);

// Compressor operations of the codec tables (kind 6).
void *deflater_create(uint32_t kind_word, uint32_t unused1, uint32_t unused2, uint32_t unused3,
                      uint32_t physical_position);
int32_t deflate_step(void *handle, const uint8_t *input, uint8_t *output, uint32_t output_size,
                     uint32_t input_size, uint32_t *output_used, uint32_t *input_used, uint32_t finish);
void deflater_destroy(void *handle);

#endif
