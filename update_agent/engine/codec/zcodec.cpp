/*
 * Decodes a compatibility word into two globals, then opens, runs and closes codec streams that
 * follow them. For a compressor the word is applied first, zc_init opens the stream,
 * zc_deflate_member_header sets its header source, deflate_step runs per chunk and
 * deflater_destroy ends it. The deflate reads the mode anew on each call, so it must not change
 * during a stream.
 */
#include "engine/codec/zcodec.h"

#include <string.h>

#include "engine/codec/zdeflate.h"
#include "engine/codec/zinflate.h"

uint32_t zc_compat_mode = ZC_COMPAT_MODE_DEFAULT;
uint32_t zc_compat_param = ZC_COMPAT_PARAM_DEFAULT;
uint8_t *zc_gzip_capture = nullptr;
uint32_t zc_gzip_capture_count = 0;
uint32_t zc_gzip_capture_keep = 0;

void compat_reset(void) {
  zc_compat_mode = ZC_COMPAT_MODE_DEFAULT;
  zc_compat_param = ZC_COMPAT_PARAM_DEFAULT;
}

// A word with bits 5 to 11 clear succeeds and changes nothing. In 0x12C0, bits 5 to 8 give level
// 6, bits 9 to 11 give k = 1 and bit 12 is set, so the result is parameter 6 and ZC_MODE_GZIP. A k
// other than 1 or 3 keeps the current mode.
int compat_word_apply(uint32_t word) {
  word &= 0xFFFFu;
  if ((word & 0x0FE0u) == 0) return 1;
  uint32_t param = (word >> 5) & 0x0Fu;
  if (word & 0xC000u) param |= 0x80u;
  if (word & 0x2000u) param |= 0x40u;
  zc_compat_param = param;
  uint32_t k = (word >> 9) & 7u;
  uint32_t high = (word >> 13) & 7u;  // bits 13 to 15
  if (k == 1) {
    if (word & 0x1000u) {
      zc_compat_mode = ZC_MODE_GZIP;
    } else if (high == 0) {
      zc_compat_mode = ZC_MODE_RAW;
    } else if (high == 3) {
      zc_compat_mode = ZC_MODE_GZIP_PER_FLUSH;
    } else {
      return 0;
    }
  } else if (k == 3) {
    zc_compat_mode = (word & 0x1000u) ? ZC_MODE_RAW_IN_GZIP_PER_FLUSH : ZC_MODE_GZIP_PER_FLUSH_GZIP_MATCHING;
  }
  return 1;
}

void zc_clear(zc_stream *strm) {
  strm->next_in = nullptr;
  strm->avail_in = 0;
  strm->zalloc = nullptr;
  strm->zfree = nullptr;
  strm->opaque = nullptr;
  strm->driver_result = 0;
  strm->history_limit = 0;
  strm->ext_history = nullptr;
  strm->in_start = nullptr;
  strm->spare = 0;
  strm->out_copy = nullptr;
  strm->hdr_count = 0;
  strm->hdr_count_prev = 0;
}

int zc_open(zc_stream *strm, int direction) {
  int bits = zc_mode_opens_raw(zc_compat_mode) ? -15 : 15;
  if (direction == 0) {
    int r = kvz::inflateInit2_(strm, bits, ZC_VERSION, ZC_STREAM_RECORD_SIZE);
    // A successful init leaves the decoder at the stream head with an empty
    // bit buffer and no restore under way.
    if (r == ZC_OK) ((kvz::inflate_state *)strm->state)->dist_check = 1;
    return r;
  }
  // The level argument 1 has no effect: deflateInit2_ takes the level from the low four bits of
  // zc_compat_param.
  return kvz::deflateInit2_(strm, 1, 8, bits, 8, 0, ZC_VERSION, ZC_STREAM_RECORD_SIZE);
}

int zc_init(zc_stream *strm, int direction, zc_alloc_func allocate, zc_free_func release) {
  // Must come first: it also nulls the callbacks, which the init in zc_open allocates through.
  zc_clear(strm);
  strm->zalloc = allocate;
  strm->zfree = release;
  zc_open(strm, direction);
  return 0;
}

int zc_end(zc_stream *strm, int direction) {
  if (direction == 0) return kvz::inflateEnd(strm);
  strm->out_base = nullptr;
  return kvz::deflateEnd(strm);
}

int zc_inflate(zc_stream *strm, int flush) {
  int r = kvz::inflate(strm, flush);
  if (r < 0 && !zc_gzip_capture_keep) {
    if (zc_gzip_capture != nullptr && strm != nullptr && strm->zfree != nullptr) strm->zfree(zc_gzip_capture);
    zc_gzip_capture = nullptr;
    zc_gzip_capture_count = 0;
  }
  return r;
}

void zc_deflate_member_header(zc_stream *strm, const compat_blob *blob) {
  kvz::deflate_state *s = strm != nullptr ? (kvz::deflate_state *)strm->state : nullptr;
  // Only the pointer is kept, so the blob must live until the first deflate call writes the
  // header. Opening resets it to null, hence the call after zc_init.
  if (s != nullptr) s->member_header = blob;
}

int32_t deflate_step(void *handle, const uint8_t *input, uint8_t *output, uint32_t output_size,
                     uint32_t input_size, uint32_t *output_used, uint32_t *input_used, uint32_t finish) {
  zc_stream *strm = (zc_stream *)handle;
  if (strm == nullptr) return -1;
  strm->next_out = output;
  strm->out_base = output;
  strm->avail_out = output_size;
  strm->out_size = output_size;
  strm->next_in = input;
  strm->in_start = input;
  strm->avail_in = input_size;
  const bool trailer_per_flush = zc_mode_writes_trailer_per_flush(zc_compat_mode);
  // A call that finds nothing to do answers with the last codec result.
  int32_t result = strm->driver_result;
  while (strm->avail_out > 0) {
    int flush;
    if (strm->avail_in > 0) {
      flush = trailer_per_flush ? ZC_PARTIAL_FLUSH : ZC_NO_FLUSH;
    } else {
      kvz::deflate_state *s = (kvz::deflate_state *)strm->state;
      // Once the input is used up, only pending output in a trailer-per-flush mode justifies
      // another pass.
      if (!(trailer_per_flush && s != nullptr && s->pending != 0)) break;
      flush = ZC_PARTIAL_FLUSH;
    }
    const uint32_t in_before = strm->avail_in, out_before = strm->avail_out;
    int r = kvz::deflate(strm, flush);
    strm->driver_result = r;
    if (r < 0) {
      result = -1;
      goto report;
    }
    result = r;
    // Without this, a call that neither takes input nor gives output would repeat forever.
    if (strm->avail_in == in_before && strm->avail_out == out_before) break;  // no progress
  }
  // The finish runs only once all input is taken and room is left, so a caller may have to ask
  // again. ZC_OK then means more output is due, ZC_STREAM_END that all is out.
  if (finish && strm->avail_in == 0 && strm->avail_out > 0) {
    int r = kvz::deflate(strm, ZC_FINISH);
    strm->driver_result = r;
    result = r;
  }
report:
  if (output_used) *output_used = output_size - strm->avail_out;
  if (input_used) *input_used = input_size - strm->avail_in;
  return result;
}

void deflater_destroy(void *handle) {
  zc_stream *strm = (zc_stream *)handle;
  if (strm == nullptr) return;
  void *state = strm->state;
  void *mark = strm->opaque;
  zc_free_func release = strm->zfree;
  zc_end(strm, 1);
  // deflateEnd frees the four buffers but not the state, which was allocated before them and so
  // goes after them.
  if (state != nullptr && release != nullptr) release(state);
  strm->state = nullptr;
  // The work RAM is given back last in first out: the mark taken before the
  // record returns the record and the state too, so that creating a
  // compressor per chunk does not use up the RAM.
  if (mark != nullptr && release != nullptr) release(mark);
}
