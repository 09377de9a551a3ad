// The engine's deflate: a DEFLATE compressor whose compatibility mode and
// parameter select the header, trailer, block alignment and matching details
// of particular producers, so that rebuilt data recompresses to the bytes
// those producers wrote.
#ifndef ENGINE_CODEC_ZDEFLATE_H
#define ENGINE_CODEC_ZDEFLATE_H

#include "engine/codec/zc_stream.h"
#include "engine/codec/zcodec.h"

#if defined(__GNUC__)
#define KVZ_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define KVZ_ALWAYS_INLINE inline
#endif

namespace kvz {

#define KVZ_LITERALS 256
#define KVZ_L_CODES 286
#define KVZ_D_CODES 30
#define KVZ_BL_CODES 19
#define KVZ_HEAP_SIZE (2 * KVZ_L_CODES + 1)
#define KVZ_MAX_BITS 15

enum {
  INIT_STATE = 42,
  EXTRA_STATE = 69,
  NAME_STATE = 73,
  COMMENT_STATE = 91,
  HCRC_STATE = 103,
  BUSY_STATE = 113,
  FINISH_STATE = 666
};

struct ct_data {
  uint16_t freq;  // frequency, then the code once the tree is built
  uint16_t len;   // father node while building, then the bit length
};

struct static_tree_desc {
  const ct_data *static_tree;
  const uint8_t *extra_bits;
  int extra_base;
  int elems;
  int max_length;
};

struct tree_desc {
  ct_data *dyn_tree;
  int max_code;
  const static_tree_desc *stat_desc;
};

struct deflate_state {
  zc_stream *strm;
  int status;
  uint8_t *pending_buf;
  uint32_t pending_buf_size;
  uint8_t *pending_out;
  uint32_t pending;
  int wrap;
  int method;
  int last_flush;

  uint32_t w_size, w_bits, w_mask;
  uint8_t *window;
  uint32_t window_size;
  uint16_t *prev;
  uint16_t *head;
  uint32_t ins_h, hash_size, hash_bits, hash_mask, hash_shift;
  int32_t block_start;
  uint32_t match_length, prev_match;
  int match_available;
  uint32_t strstart, match_start, lookahead, prev_length;
  uint32_t max_chain_length, max_lazy_match;
  int level, strategy;
  uint32_t good_match;
  int nice_match;

  ct_data dyn_ltree[KVZ_HEAP_SIZE];
  ct_data dyn_dtree[2 * KVZ_D_CODES + 1];
  ct_data bl_tree[2 * KVZ_BL_CODES + 1];
  tree_desc l_desc, d_desc, bl_desc;
  uint16_t bl_count[KVZ_MAX_BITS + 1];
  int heap[2 * KVZ_L_CODES + 1];
  int heap_len, heap_max;
  uint8_t depth[2 * KVZ_L_CODES + 1];

  uint8_t *l_buf;
  uint32_t lit_bufsize;
  uint32_t last_lit;
  uint16_t *d_buf;
  uint32_t opt_len, static_len, matches;
  int last_eob_len;
  uint16_t bi_buf;
  int bi_valid;
  uint32_t compressed_len;  // bits emitted so far
  // The blob whose bytes before its mode and parameter follow the magic
  // and method bytes of a gzip member header this deflater writes (null:
  // none follow). deflater_create points it at the target layout's blob.
  const compat_blob *member_header;
};

int deflateInit2_(zc_stream *strm, int level, int method, int window_bits, int mem_level, int strategy,
                  const char *version, int stream_size);
int deflateReset(zc_stream *strm);
int deflate(zc_stream *strm, int flush);
int deflateEnd(zc_stream *strm);

// Huffman tree stage.
void tr_init(deflate_state *s);
void tr_stored_block(deflate_state *s, const uint8_t *buf, uint32_t stored_len, int eof);
void tr_align(deflate_state *s);
void tr_flush_block(deflate_state *s, const uint8_t *buf, uint32_t stored_len, int eof, int flush);

// The code tables of lengths (length - 3) and of distances (distance - 1,
// the upper half indexed by distance >> 7), filled by tr_init.
extern uint8_t tr_dist_code[512];
extern uint8_t tr_length_code[256];

inline uint32_t tr_d_code(uint32_t dist) { return dist < 256 ? tr_dist_code[dist] : tr_dist_code[256 + (dist >> 7)]; }

// The rule of compatibility parameter bit 6, asked after every 4096th
// symbol of a block at a level above 2: true when the block ends there.
int tr_tally_ends_block_early(const deflate_state *s);

// Records a literal (dist 0, lc the byte) or a match (dist its distance,
// lc its length - 3); true when the block must be flushed now. Inline: the
// compressors call it once per symbol.
KVZ_ALWAYS_INLINE int tr_tally(deflate_state *s, uint32_t dist, uint32_t lc) {
  s->d_buf[s->last_lit] = (uint16_t)dist;
  s->l_buf[s->last_lit++] = (uint8_t)lc;
  if (dist == 0) {
    s->dyn_ltree[lc].freq++;
  } else {
    s->matches++;
    s->dyn_ltree[tr_length_code[lc] + KVZ_LITERALS + 1].freq++;
    s->dyn_dtree[tr_d_code(dist - 1)].freq++;
  }
  if ((zc_compat_param & 0x40) && (s->last_lit & 0xFFF) == 0 && s->level > 2 && tr_tally_ends_block_early(s)) return 1;
  return s->last_lit == s->lit_bufsize - 1;
}

}  // namespace kvz

#endif
