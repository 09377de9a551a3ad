// Engine z codec: the compatibility mode and parameter shared by inflate and
// deflate, the gzip header capture, and the thin open/run/close operations.
#ifndef ENGINE_CODEC_ZCODEC_H
#define ENGINE_CODEC_ZCODEC_H

#include "engine/codec/zc_stream.h"

// Compatibility modes: each makes the inflate and the deflate frame their
// streams and search their matches as one family of producers does, so that
// rebuilt data recompresses to the bytes that producer wrote. A value
// without a name here behaves as ZC_MODE_ZLIB.
enum zc_compat_mode_value : uint32_t {
  // Raw deflate data: no header or trailer, no check value, and the inflate
  // never takes a stream for gzip.
  ZC_MODE_RAW = 0,
  // zlib stream: zlib header and Adler-32 trailer (the initial mode).
  ZC_MODE_ZLIB = 1,
  // gzip member: the gzip wrapper is forced, the deflate writes the member
  // header from the target's blob and a gzip trailer at the finish, and its
  // match search runs on past the lookahead.
  ZC_MODE_GZIP = 2,
  // gzip member written flush by flush: header from the target's blob, no
  // sync markers, every block but the last byte-aligned with an empty
  // stored block, a gzip trailer after every completed flush, and the
  // finish state may be entered again.
  ZC_MODE_GZIP_PER_FLUSH = 3,
  // As ZC_MODE_GZIP_PER_FLUSH, with the lazy matching of gzip producers.
  ZC_MODE_GZIP_PER_FLUSH_GZIP_MATCHING = 7,
  // The deflate as ZC_MODE_GZIP_PER_FLUSH_GZIP_MATCHING; the inflate and the
  // codec's streams take raw deflate data.
  ZC_MODE_RAW_IN_GZIP_PER_FLUSH = 8,
  // The same behaviour as ZC_MODE_GZIP under another number.
  ZC_MODE_GZIP_ALIAS = 9
};

#define ZC_COMPAT_MODE_DEFAULT ZC_MODE_ZLIB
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

// The blob of the live target (source flag 0) or source (1) layout of the
// compressed section (comp_target_layout, comp_source_layout). A deflater
// takes its gzip member header from the target's; a checkpoint restored
// inside a member header takes the member's flags from the blob of the
// layout being inflated; a type-14 entry is selected into it.
compat_blob *compat_layout_blob(uint32_t source_flag);

// Sets ZC_MODE_ZLIB and parameter 9: every engine run starts from them.
void compat_reset(void);
// Applies a 16-bit compatibility word; 1 on success, 0 on failure.
int compat_word_apply(uint32_t word);

// The sets of compatibility modes that share a behaviour.
//
// The codec opens its inflate and deflate without a wrapper (window bits
// -15).
inline bool zc_mode_opens_raw(uint32_t mode) { return mode == ZC_MODE_RAW || mode == ZC_MODE_RAW_IN_GZIP_PER_FLUSH; }
// The deflate's wrapper is gzip whatever the window bits ask; with it the
// member header comes from the target's blob.
inline bool zc_mode_forces_gzip_wrapper(uint32_t mode) { return mode == ZC_MODE_GZIP || mode == ZC_MODE_GZIP_ALIAS; }
// The deflate writes a gzip trailer after every completed flush and no sync
// marker, byte-aligns every block but the last with an empty stored block,
// lets a partial flush wait for more input like no flush, takes the member
// header from the target's blob and may enter the finish state again.
inline bool zc_mode_writes_trailer_per_flush(uint32_t mode) {
  return mode == ZC_MODE_GZIP_PER_FLUSH || mode == ZC_MODE_GZIP_PER_FLUSH_GZIP_MATCHING ||
         mode == ZC_MODE_RAW_IN_GZIP_PER_FLUSH;
}
// The deflate works as gzip producers do: it ends its stream with a gzip
// trailer, and its match search runs on past the lookahead to the nice
// length.
inline bool zc_mode_deflates_as_gzip(uint32_t mode) {
  return zc_mode_forces_gzip_wrapper(mode) || zc_mode_writes_trailer_per_flush(mode);
}
// The inflate accepts a gzip member only, never a zlib stream.
inline bool zc_mode_inflates_gzip_only(uint32_t mode) {
  return zc_mode_forces_gzip_wrapper(mode) || mode == ZC_MODE_GZIP_PER_FLUSH ||
         mode == ZC_MODE_GZIP_PER_FLUSH_GZIP_MATCHING;
}
// The lazy compressor matches as gzip producers do: every string enters the
// hash chains, a match is cut to the lookahead, a far three-byte match is
// dropped, and the window's bytes after the input are cleared at the finish.
inline bool zc_mode_matches_lazily_as_gzip(uint32_t mode) {
  return mode == ZC_MODE_GZIP_PER_FLUSH_GZIP_MATCHING || mode == ZC_MODE_RAW_IN_GZIP_PER_FLUSH;
}

void zc_clear(zc_stream *strm);
int zc_open(zc_stream *strm, int direction);
int zc_init(zc_stream *strm, int direction, zc_alloc_func allocate, zc_free_func release);
int zc_end(zc_stream *strm, int direction);
int zc_inflate(zc_stream *strm, int flush);

// Where a deflate stream opened with zc_init takes the fields of a gzip
// member header it writes after the magic and method bytes: the blob's
// bytes before its mode and parameter (null: none).
void zc_deflate_member_header(zc_stream *strm, const compat_blob *blob);

// Compressor operations of the codec tables (kind 6). deflater_create
// takes the stream and its state from the end of the engine's work RAM
// (mal_allocate_from_end, given back with mal_set_free_finish) and the
// member header from the target layout's blob (zc_deflater.cpp, built
// into ua_engine_codec_streams, which links the engine's allocator).
void *deflater_create(uint32_t kind_word, uint32_t unused1, uint32_t unused2, uint32_t unused3,
                      uint32_t physical_position);
int32_t deflate_step(void *handle, const uint8_t *input, uint8_t *output, uint32_t output_size,
                     uint32_t input_size, uint32_t *output_used, uint32_t *input_used, uint32_t finish);
void deflater_destroy(void *handle);

#endif
