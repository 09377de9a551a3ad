// Compressor stage of the deflate: window filler, hash chains, match finder,
// the stored, fast and lazy compressors and the stream framing.
#include "engine/codec/zdeflate.h"

#include <string.h>

#include "engine/codec/zc_checksum.h"
#include "engine/codec/zcodec.h"

namespace kvz {
namespace {

#define MIN_MATCH 3
#define MAX_MATCH 258
#define MIN_LOOKAHEAD (MAX_MATCH + MIN_MATCH + 1)
#define NIL 0
#define TOO_FAR 4096
#define MAX_MEM_LEVEL 9
#define PRESET_DICT 0x20

enum block_state { need_more, block_done, finish_started, finish_done };
typedef block_state (*compress_func)(deflate_state *s, int flush);

block_state deflate_stored(deflate_state *s, int flush);
block_state deflate_fast(deflate_state *s, int flush);
block_state deflate_slow(deflate_state *s, int flush);

struct config {
  uint16_t good_length, max_lazy, nice_length, max_chain;
  compress_func func;
};

const config configuration_table[10] = {
    {0, 0, 0, 0, deflate_stored},        {4, 4, 8, 4, deflate_fast},
    {4, 5, 16, 8, deflate_fast},         {4, 6, 32, 32, deflate_fast},
    {4, 4, 16, 16, deflate_slow},        {8, 16, 32, 32, deflate_slow},
    {8, 16, 128, 128, deflate_slow},     {8, 32, 128, 256, deflate_slow},
    {32, 128, 258, 1024, deflate_slow},  {32, 258, 258, 4096, deflate_slow}};

const char *const kStreamError = "stream error";
const char *const kBufferError = "buffer error";
const char *const kMemError = "insufficient memory";

inline uint32_t max_dist(const deflate_state *s) { return s->w_size - MIN_LOOKAHEAD; }

inline void update_hash(deflate_state *s, uint32_t &h, uint32_t c) {
  h = ((h << s->hash_shift) ^ c) & s->hash_mask;
}

inline uint32_t insert_string(deflate_state *s, uint32_t str) {
  update_hash(s, s->ins_h, s->window[str + (MIN_MATCH - 1)]);
  uint32_t match_head = s->head[s->ins_h];
  s->prev[str & s->w_mask] = (uint16_t)match_head;
  s->head[s->ins_h] = (uint16_t)str;
  return match_head;
}

void clear_hash(deflate_state *s) {
  s->head[s->hash_size - 1] = NIL;
  memset(s->head, 0, (s->hash_size - 1) * sizeof(*s->head));
}

inline void put_byte(deflate_state *s, uint8_t c) { s->pending_buf[s->pending++] = c; }

void put_short_msb(deflate_state *s, uint32_t b) {
  put_byte(s, (uint8_t)(b >> 8));
  put_byte(s, (uint8_t)(b & 0xFF));
}

void put_u32_lsb(deflate_state *s, uint32_t v) {
  for (int i = 0; i < 4; i++) put_byte(s, (uint8_t)(v >> (8 * i)));
}

void flush_pending(zc_stream *strm) {
  deflate_state *s = (deflate_state *)strm->state;
  uint32_t len = s->pending;
  if (len > strm->avail_out) len = strm->avail_out;
  if (len == 0) return;
  memcpy(strm->next_out, s->pending_out, len);
  strm->next_out += len;
  s->pending_out += len;
  strm->total_out += len;
  strm->avail_out -= len;
  s->pending -= len;
  if (s->pending == 0) s->pending_out = s->pending_buf;
}

uint32_t read_buf(zc_stream *strm, uint8_t *buf, uint32_t size) {
  uint32_t len = strm->avail_in;
  if (len > size) len = size;
  if (len == 0) return 0;
  strm->avail_in -= len;
  deflate_state *s = (deflate_state *)strm->state;
  if (zc_compat_mode != ZC_MODE_RAW) {
    if (s->wrap == 1)
      strm->check = zc_adler32(strm->check, strm->next_in, len);
    else
      strm->check = zc_crc32(strm->check, strm->next_in, len);
  }
  memcpy(buf, strm->next_in, len);
  strm->next_in += len;
  strm->total_in += len;
  return len;
}

void lm_init(deflate_state *s) {
  s->window_size = 2u * s->w_size;
  clear_hash(s);
  s->max_lazy_match = configuration_table[s->level].max_lazy;
  s->good_match = configuration_table[s->level].good_length;
  s->nice_match = configuration_table[s->level].nice_length;
  s->max_chain_length = configuration_table[s->level].max_chain;
  s->strstart = 0;
  s->block_start = 0;
  s->lookahead = 0;
  s->match_length = s->prev_length = MIN_MATCH - 1;
  s->match_available = 0;
  s->ins_h = 0;
}

// Two bytes as one 16-bit value in memory order, for equality tests only
// (the compiler makes one load of it where the target allows).
inline uint16_t load_pair(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Where unaligned 8-byte loads are cheap and the order is little-endian, a
// match is extended eight bytes at a time: the first differing byte is the
// lowest set byte of the XOR of the two words. Elsewhere (the ARM image) a
// byte at a time; a build can ask for that with KVZ_WORD_MATCH=0 (a test
// does, so that the host runs the image's code too).
#ifndef KVZ_WORD_MATCH
#if (defined(__x86_64__) || defined(__aarch64__)) && defined(__GNUC__) && \
    defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define KVZ_WORD_MATCH 1
#else
#define KVZ_WORD_MATCH 0
#endif
#endif

// Length of the common start of scan and match, at most MAX_MATCH, given
// that their first three bytes agree (equal hashes and equal first two
// bytes imply an equal third byte for strings inserted with their real
// bytes: the comparison starts at the fourth). No byte beyond
// scan[MAX_MATCH - 1] or match[MAX_MATCH - 1] is read.
inline uint32_t match_extent(const uint8_t *scan, const uint8_t *match) {
  uint32_t len = 3;
#if KVZ_WORD_MATCH
  for (; len <= MAX_MATCH - 8; len += 8) {
    uint64_t a, b;
    memcpy(&a, scan + len, sizeof a);
    memcpy(&b, match + len, sizeof b);
    if (a != b) return len + ((uint32_t)__builtin_ctzll(a ^ b) >> 3);
  }
#endif
  while (len < MAX_MATCH && scan[len] == match[len]) len++;
  return len;
}

uint32_t longest_match(deflate_state *s, uint32_t cur_match) {
  uint32_t chain_length = s->max_chain_length;
  const uint8_t *window = s->window;
  const uint8_t *scan = window + s->strstart;
  uint32_t best_len = s->prev_length;
  uint32_t nice_match = (uint32_t)s->nice_match;
  uint32_t limit = s->strstart > max_dist(s) ? s->strstart - max_dist(s) : NIL;
  const uint16_t *prev = s->prev;
  uint32_t wmask = s->w_mask;
  // A candidate must agree with the scan at the two bytes that end the best
  // match so far and at the first two: each pair is tested as one value.
  const uint16_t scan_start = load_pair(scan);
  uint16_t scan_end = load_pair(scan + best_len - 1);
  if (s->prev_length >= s->good_match) chain_length >>= 2;
  if (!zc_mode_deflates_as_gzip(zc_compat_mode) && nice_match > s->lookahead) nice_match = s->lookahead;
  do {
    const uint8_t *match = window + cur_match;
    if (load_pair(match + best_len - 1) != scan_end || load_pair(match) != scan_start) continue;
    uint32_t len = match_extent(scan, match);
    if (len > best_len) {
      s->match_start = cur_match;
      best_len = len;
      if (len >= nice_match) break;
      scan_end = load_pair(scan + best_len - 1);
    }
  } while ((cur_match = prev[cur_match & wmask]) > limit && --chain_length != 0);
  if (best_len <= s->lookahead) return best_len;
  return s->lookahead;
}

// Moves the hash chains' positions down by the window size as the window
// slides; positions that fall out of it become NIL (0). A forward loop of
// one saturating subtraction per entry, which compilers vectorise.
void slide_positions(uint16_t *table, uint32_t count, uint32_t wsize) {
  for (uint32_t i = 0; i < count; i++) {
    uint32_t m = table[i];
    table[i] = (uint16_t)(m >= wsize ? m - wsize : NIL);
  }
}

void fill_window(deflate_state *s) {
  uint32_t wsize = s->w_size;
  do {
    uint32_t more = s->window_size - s->lookahead - s->strstart;
    if (s->strstart >= wsize + max_dist(s)) {
      memcpy(s->window, s->window + wsize, wsize);
      s->match_start -= wsize;
      s->strstart -= wsize;
      s->block_start -= (int32_t)wsize;
      slide_positions(s->head, s->hash_size, wsize);
      slide_positions(s->prev, wsize, wsize);
      more += wsize;
    }
    if (s->strm->avail_in == 0) {
      if (s->last_flush == ZC_FINISH && zc_mode_matches_lazily_as_gzip(zc_compat_mode)) {
        // At the end of the input these producers clear the bytes that
        // follow it, so that no leftover data enters the last hash values.
        uint32_t end = s->strstart + s->lookahead;
        for (uint32_t i = 0; i < MIN_MATCH - 1 && end + i < s->window_size; i++) s->window[end + i] = 0;
      }
      return;
    }
    uint32_t n = read_buf(s->strm, s->window + s->strstart + s->lookahead, more);
    s->lookahead += n;
    if (s->lookahead >= MIN_MATCH) {
      s->ins_h = s->window[s->strstart];
      update_hash(s, s->ins_h, s->window[s->strstart + 1]);
    }
  } while (s->lookahead < MIN_LOOKAHEAD && s->strm->avail_in != 0);
}

void flush_block_only(deflate_state *s, int eof, int flush) {
  tr_flush_block(s, s->block_start >= 0 ? s->window + (uint32_t)s->block_start : nullptr,
                 (uint32_t)((int32_t)s->strstart - s->block_start), eof, flush);
  s->block_start = (int32_t)s->strstart;
  flush_pending(s->strm);
}

#define FLUSH_BLOCK(s, eof)                                         \
  do {                                                              \
    flush_block_only(s, eof, flush);                                \
    if ((s)->strm->avail_out == 0) return (eof) ? finish_started : need_more; \
  } while (0)

block_state deflate_stored(deflate_state *s, int flush) {
  uint32_t max_block_size = 0xFFFF;
  if (max_block_size > s->pending_buf_size - 5) max_block_size = s->pending_buf_size - 5;
  for (;;) {
    if (s->lookahead <= 1) {
      fill_window(s);
      if (s->lookahead == 0 && flush == ZC_NO_FLUSH) return need_more;
      if (s->lookahead == 0) break;
    }
    s->strstart += s->lookahead;
    s->lookahead = 0;
    uint32_t max_start = (uint32_t)s->block_start + max_block_size;
    if (s->strstart == 0 || s->strstart >= max_start) {
      s->lookahead = s->strstart - max_start;
      s->strstart = max_start;
      FLUSH_BLOCK(s, 0);
    }
    if (s->strstart - (uint32_t)s->block_start >= max_dist(s)) FLUSH_BLOCK(s, 0);
  }
  FLUSH_BLOCK(s, flush == ZC_FINISH);
  return flush == ZC_FINISH ? finish_done : block_done;
}

block_state deflate_fast(deflate_state *s, int flush) {
  uint32_t hash_head = NIL;
  for (;;) {
    if (s->lookahead < MIN_LOOKAHEAD) {
      fill_window(s);
      if (s->lookahead < MIN_LOOKAHEAD && flush == ZC_NO_FLUSH) return need_more;
      if (s->lookahead == 0) break;
    }
    if (s->lookahead >= MIN_MATCH) hash_head = insert_string(s, s->strstart);
    if (hash_head != NIL && s->strstart - hash_head <= max_dist(s)) {
      if (s->strategy != 2 && s->strategy != 3) s->match_length = longest_match(s, hash_head);
    }
    int bflush;
    if (s->match_length >= MIN_MATCH) {
      bflush = tr_tally(s, s->strstart - s->match_start, s->match_length - MIN_MATCH);
      s->lookahead -= s->match_length;
      if (s->match_length <= s->max_lazy_match && s->lookahead >= MIN_MATCH) {
        s->match_length--;
        do {
          s->strstart++;
          hash_head = insert_string(s, s->strstart);
        } while (--s->match_length != 0);
        s->strstart++;
      } else {
        s->strstart += s->match_length;
        s->match_length = 0;
        s->ins_h = s->window[s->strstart];
        update_hash(s, s->ins_h, s->window[s->strstart + 1]);
      }
    } else {
      bflush = tr_tally(s, 0, s->window[s->strstart]);
      s->lookahead--;
      s->strstart++;
    }
    if (bflush) FLUSH_BLOCK(s, 0);
  }
  FLUSH_BLOCK(s, flush == ZC_FINISH);
  return flush == ZC_FINISH ? finish_done : block_done;
}

block_state deflate_slow(deflate_state *s, int flush) {
  uint32_t hash_head = NIL;
  const uint32_t mode = zc_compat_mode;
  const bool gzip_matching = zc_mode_matches_lazily_as_gzip(mode);
  const bool partial_waits = zc_mode_writes_trailer_per_flush(mode) && flush == ZC_PARTIAL_FLUSH;
  for (;;) {
    if (s->lookahead < MIN_LOOKAHEAD) {
      fill_window(s);
      if (s->lookahead < MIN_LOOKAHEAD && (flush == ZC_NO_FLUSH || partial_waits)) return need_more;
      if (s->lookahead == 0) break;
    }
    if (s->lookahead >= MIN_MATCH || gzip_matching) hash_head = insert_string(s, s->strstart);
    s->prev_length = s->match_length;
    s->prev_match = s->match_start;
    s->match_length = MIN_MATCH - 1;
    if (hash_head != NIL && s->prev_length < s->max_lazy_match && s->strstart - hash_head <= max_dist(s)) {
      if (s->strategy != 2 && s->strategy != 3) s->match_length = longest_match(s, hash_head);
      if (gzip_matching) {
        if (s->match_length > s->lookahead) s->match_length = s->lookahead;
        if (s->match_length == MIN_MATCH && s->strstart - s->match_start > TOO_FAR)
          s->match_length = MIN_MATCH - 1;
      } else if (s->match_length <= 5 &&
                 (s->strategy == 1 ||
                  (s->match_length == MIN_MATCH && s->strstart - s->match_start > TOO_FAR))) {
        s->match_length = MIN_MATCH - 1;
      }
    }
    if (s->prev_length >= MIN_MATCH && s->match_length <= s->prev_length) {
      uint32_t max_insert = s->strstart + s->lookahead - MIN_MATCH;
      int bflush = tr_tally(s, s->strstart - 1 - s->prev_match, s->prev_length - MIN_MATCH);
      s->lookahead -= s->prev_length - 1;
      s->prev_length -= 2;
      do {
        if (++s->strstart <= max_insert || gzip_matching) hash_head = insert_string(s, s->strstart);
      } while (--s->prev_length != 0);
      s->match_available = 0;
      s->match_length = MIN_MATCH - 1;
      s->strstart++;
      if (bflush) FLUSH_BLOCK(s, 0);
    } else if (s->match_available) {
      int bflush = tr_tally(s, 0, s->window[s->strstart - 1]);
      if (bflush) flush_block_only(s, 0, flush);
      s->strstart++;
      s->lookahead--;
      if (s->strm->avail_out == 0) return need_more;
    } else {
      s->match_available = 1;
      s->strstart++;
      s->lookahead--;
    }
  }
  if (s->match_available) {
    tr_tally(s, 0, s->window[s->strstart - 1]);
    s->match_available = 0;
  }
  FLUSH_BLOCK(s, flush == ZC_FINISH);
  return flush == ZC_FINISH ? finish_done : block_done;
}

void *take(zc_stream *strm, uint32_t size) {
  if (strm->zalloc == nullptr) return nullptr;
  void *p = strm->zalloc(size);
  // Zeroed: the gzip-style match search reads past the input, and leftover
  // RAM would otherwise change the output.
  if (p != nullptr) memset(p, 0, size);
  return p;
}

// The call is refused before it changes anything: no output buffer, input
// announced without its bytes, a flush other than the finish after the
// stream finished (except in the modes that may enter the finish state
// again), or no room for output. Returns ZC_OK when the call may go on.
int refuse_call(zc_stream *strm, const deflate_state *s, int flush, uint32_t mode) {
  if (strm->next_out == nullptr || (strm->next_in == nullptr && strm->avail_in != 0) ||
      (s->status == FINISH_STATE && flush != ZC_FINISH && !zc_mode_writes_trailer_per_flush(mode))) {
    strm->msg = kStreamError;
    return ZC_STREAM_ERROR;
  }
  if (strm->avail_out == 0) {
    strm->msg = kBufferError;
    return ZC_BUF_ERROR;
  }
  return ZC_OK;
}

// The gzip member header of the producer: the magic and method bytes, then
// the fields that the inflate captured, kept in the deflater's member-header
// blob (the target layout's) before its mode and parameter bytes. The
// wrapper is cleared: the mode writes the trailer.
void write_member_header(deflate_state *s) {
  put_byte(s, 0x1F);
  put_byte(s, 0x8B);
  put_byte(s, 0x08);
  const compat_blob *blob = s->member_header;
  if (blob != nullptr && blob->data != nullptr && blob->length > 2) {
    uint32_t n = blob->length - 2;
    if (n > s->pending_buf_size - 16) n = s->pending_buf_size - 16;
    memcpy(s->pending_buf + s->pending, blob->data, n);
    s->pending += n;
  }
  s->wrap = 0;
}

// The zlib header: method and window size, the level's flags, the
// dictionary id when a dictionary was set; the check value restarts.
void write_zlib_header(deflate_state *s) {
  zc_stream *strm = s->strm;
  uint32_t header = (8u + ((s->w_bits - 8) << 4)) << 8;
  uint32_t level_flags;
  if (s->strategy >= 2 || s->level < 2)
    level_flags = 0;
  else if (s->level < 6)
    level_flags = 1;
  else if (s->level == 6)
    level_flags = 2;
  else
    level_flags = 3;
  header |= level_flags << 6;
  if (s->strstart != 0) header |= PRESET_DICT;
  header += 31 - (header % 31);
  put_short_msb(s, header);
  if (s->strstart != 0) {
    put_short_msb(s, strm->check >> 16);
    put_short_msb(s, strm->check & 0xFFFF);
  }
  strm->check = 1;
}

// The stream header, by the mode: none for raw data, the producer's gzip
// member header, else the zlib header. The stream is busy after it.
void write_stream_header(deflate_state *s, uint32_t mode) {
  if (mode != ZC_MODE_RAW) {
    if (zc_mode_writes_trailer_per_flush(mode) || (s->wrap == 2 && zc_mode_forces_gzip_wrapper(mode)))
      write_member_header(s);
    else
      write_zlib_header(s);
  }
  s->status = BUSY_STATE;
}

// The output buffer filled up: the call answers ZC_OK, and the next call
// may repeat its flush without a buffer error.
int answer_output_full(deflate_state *s) {
  s->last_flush = -1;
  return ZC_OK;
}

// Sends what is pending from earlier calls. True when the call is answered
// here (*answer): the output filled up, or there is nothing to do (no
// input, a flush no stronger than the last one, or input after the
// finish).
bool send_pending(deflate_state *s, int flush, int old_flush, int *answer) {
  zc_stream *strm = s->strm;
  if (s->pending != 0) {
    flush_pending(strm);
    if (strm->avail_out == 0) {
      *answer = answer_output_full(s);
      return true;
    }
  } else if (strm->avail_in == 0 && flush <= old_flush && flush != ZC_FINISH) {
    strm->msg = kBufferError;
    *answer = ZC_BUF_ERROR;
    return true;
  }
  if (s->status == FINISH_STATE && strm->avail_in != 0) {
    strm->msg = kBufferError;
    *answer = ZC_BUF_ERROR;
    return true;
  }
  return false;
}

// The marker after a block ended by a flush: an empty static block for a
// partial flush, else an empty stored block (a full flush also forgets the
// hash chains). The modes with a trailer per flush write none.
void write_flush_marker(deflate_state *s, int flush, uint32_t mode) {
  if (zc_mode_writes_trailer_per_flush(mode)) return;
  if (flush == ZC_PARTIAL_FLUSH) {
    tr_align(s);
  } else {
    tr_stored_block(s, nullptr, 0, 0);
    if (flush == ZC_FULL_FLUSH) clear_hash(s);
  }
}

// Runs the level's compressor over the input (and what the window still
// holds, or an empty flush). True when the call is answered here
// (*answer): the compressor needs more input or room, or the output filled
// up after the block and its flush marker.
bool compress_input(deflate_state *s, int flush, uint32_t mode, int *answer) {
  zc_stream *strm = s->strm;
  const bool work = strm->avail_in != 0 || s->lookahead != 0 || (flush != ZC_NO_FLUSH && s->status != FINISH_STATE);
  if (!work) return false;
  block_state bstate = configuration_table[s->level].func(s, flush);
  if (bstate == finish_started || bstate == finish_done) s->status = FINISH_STATE;
  if (bstate == need_more || bstate == finish_started) {
    if (strm->avail_out == 0) s->last_flush = -1;
    *answer = ZC_OK;
    return true;
  }
  if (bstate == block_done) {
    write_flush_marker(s, flush, mode);
    flush_pending(strm);
    if (strm->avail_out == 0) {
      *answer = answer_output_full(s);
      return true;
    }
  }
  return false;
}

// The gzip trailer: the check value and the total input, each least
// significant byte first.
void write_gzip_trailer(deflate_state *s) {
  put_u32_lsb(s, s->strm->check);
  put_u32_lsb(s, s->strm->total_in);
}

// The zlib trailer: the check value, most significant byte first.
void write_zlib_trailer(deflate_state *s) {
  put_short_msb(s, s->strm->check >> 16);
  put_short_msb(s, s->strm->check & 0xFFFF);
}

// Sends the pending output; ZC_STREAM_END once all of it is out, else ZC_OK.
int send_remaining_output(deflate_state *s) {
  flush_pending(s->strm);
  return s->pending != 0 ? ZC_OK : ZC_STREAM_END;
}

// End of a call with a flush other than the finish: the modes with a
// trailer per flush close the flush with a gzip trailer.
int end_flush(deflate_state *s, uint32_t mode) {
  if (!zc_mode_writes_trailer_per_flush(mode)) return ZC_OK;
  write_gzip_trailer(s);
  return send_remaining_output(s);
}

// End of a call with the finish: the stream's trailer by the mode (a gzip
// trailer, none for raw data, else the zlib trailer; nothing at all once
// the wrapper is done with), then the wrapper is made inactive.
int finish_stream(deflate_state *s, uint32_t mode) {
  if (zc_mode_deflates_as_gzip(mode)) {
    write_gzip_trailer(s);
  } else if (s->wrap <= 0) {
    return ZC_STREAM_END;
  } else if (mode != ZC_MODE_RAW) {
    write_zlib_trailer(s);
  }
  if (s->wrap > 0) s->wrap = -s->wrap;
  return send_remaining_output(s);
}

}  // namespace

int deflateReset(zc_stream *strm) {
  if (strm == nullptr || strm->state == nullptr) return ZC_STREAM_ERROR;
  strm->total_in = strm->total_out = 0;
  strm->msg = nullptr;
  strm->data_type = 2;
  deflate_state *s = (deflate_state *)strm->state;
  s->pending = 0;
  s->pending_out = s->pending_buf;
  if (s->wrap < 0) s->wrap = -s->wrap;
  s->status = s->wrap ? INIT_STATE : BUSY_STATE;
  uint32_t mode = zc_compat_mode;
  if (mode != ZC_MODE_RAW) {
    strm->check = (zc_mode_writes_trailer_per_flush(mode) || s->wrap == 2) ? 0u : 1u;
  }
  s->last_flush = ZC_NO_FLUSH;
  tr_init(s);
  lm_init(s);
  return ZC_OK;
}

int deflateInit2_(zc_stream *strm, int level, int method, int window_bits, int mem_level, int strategy,
                  const char *version, int stream_size) {
  (void)level;
  if (version == nullptr || version[0] != '1' || stream_size != ZC_STREAM_RECORD_SIZE) return ZC_VERSION_ERROR;
  if (strm == nullptr) return ZC_STREAM_ERROR;
  strm->msg = nullptr;
  if (strm->zalloc == nullptr) strm->opaque = nullptr;
  level = (int)(zc_compat_param & 0x0F);
  int wrap = 1;
  if (window_bits < 0) {
    wrap = 0;
    window_bits = -window_bits;
  } else if (window_bits > 15 && zc_compat_mode != ZC_MODE_RAW) {
    wrap = 2;
    window_bits -= 16;
  }
  if (zc_mode_forces_gzip_wrapper(zc_compat_mode)) wrap = 2;
  if (mem_level < 1 || mem_level > MAX_MEM_LEVEL || method != 8 || window_bits < 8 || window_bits > 15 ||
      level < 0 || level > 9 || strategy < 0 || strategy > 4)
    return ZC_STREAM_ERROR;
  if (window_bits == 8) window_bits = 9;
  deflate_state *s = (deflate_state *)take(strm, sizeof(deflate_state));
  if (s == nullptr) return ZC_MEM_ERROR;
  strm->state = s;
  s->strm = strm;
  s->member_header = nullptr;
  s->wrap = wrap;
  s->w_bits = (uint32_t)window_bits;
  s->w_size = 1u << s->w_bits;
  s->w_mask = s->w_size - 1;
  s->hash_bits = (uint32_t)mem_level + 7;
  s->hash_size = 1u << s->hash_bits;
  s->hash_mask = s->hash_size - 1;
  s->hash_shift = (s->hash_bits + MIN_MATCH - 1) / MIN_MATCH;
  s->window = (uint8_t *)take(strm, s->w_size * 2u);
  s->prev = (uint16_t *)take(strm, s->w_size * 2u);
  s->head = (uint16_t *)take(strm, s->hash_size * 2u);
  s->lit_bufsize = 1u << (mem_level + ((zc_compat_param & 0x80) ? 7 : 6));
  // The pending output keeps four bytes per symbol; the symbol buffers sit
  // behind it instead of sharing its bytes, so a long block's output can
  // never overwrite symbols not yet sent.
  s->pending_buf_size = s->lit_bufsize * 4u;
  s->pending_buf = (uint8_t *)take(strm, s->pending_buf_size + s->lit_bufsize * 3u);
  if (s->window == nullptr || s->prev == nullptr || s->head == nullptr || s->pending_buf == nullptr) {
    s->status = FINISH_STATE;
    strm->msg = kMemError;
    deflateEnd(strm);
    // Without its buffers the deflater is unusable: later calls answer -2.
    strm->state = nullptr;
    return ZC_MEM_ERROR;
  }
  s->d_buf = (uint16_t *)(s->pending_buf + s->pending_buf_size);
  s->l_buf = s->pending_buf + s->pending_buf_size + s->lit_bufsize * 2u;
  s->level = level;
  s->strategy = strategy;
  s->method = method;
  return deflateReset(strm);
}

int deflate(zc_stream *strm, int flush) {
  if (strm == nullptr || strm->state == nullptr || flush > ZC_FINISH || flush < 0) return ZC_STREAM_ERROR;
  deflate_state *s = (deflate_state *)strm->state;
  const uint32_t mode = zc_compat_mode;
  const int refused = refuse_call(strm, s, flush, mode);
  if (refused != ZC_OK) return refused;
  s->strm = strm;
  const int old_flush = s->last_flush;
  s->last_flush = flush;
  if (s->status == INIT_STATE) write_stream_header(s, mode);
  int answer = ZC_OK;
  if (send_pending(s, flush, old_flush, &answer)) return answer;
  if (compress_input(s, flush, mode, &answer)) return answer;
  if (flush != ZC_FINISH) return end_flush(s, mode);
  return finish_stream(s, mode);
}

int deflateEnd(zc_stream *strm) {
  if (strm == nullptr || strm->state == nullptr) return ZC_STREAM_ERROR;
  deflate_state *s = (deflate_state *)strm->state;
  int status = s->status;
  if (status != INIT_STATE && status != EXTRA_STATE && status != NAME_STATE && status != COMMENT_STATE &&
      status != HCRC_STATE && status != BUSY_STATE && status != FINISH_STATE)
    return ZC_STREAM_ERROR;
  // Released in the reverse order of their allocation.
  if (strm->zfree != nullptr) {
    if (s->pending_buf) strm->zfree(s->pending_buf);
    if (s->head) strm->zfree(s->head);
    if (s->prev) strm->zfree(s->prev);
    if (s->window) strm->zfree(s->window);
  }
  s->pending_buf = nullptr;
  s->head = nullptr;
  s->prev = nullptr;
  s->window = nullptr;
  return status == BUSY_STATE ? ZC_DATA_ERROR : ZC_OK;
}

}  // namespace kvz
