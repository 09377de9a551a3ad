// Huffman tree stage of the deflate: symbol tallies, tree construction with
// length limiting, and the emission of stored, static and dynamic blocks.
#include <string.h>

#include "engine/codec/zcodec.h"
#include "engine/codec/zdeflate.h"

namespace kvz {
namespace {

// Seven is the most a code length code may use, because send_all_trees writes each of those
// lengths in a 3-bit field.
#define MAX_BL_BITS 7
#define END_BLOCK 256
#define REP_3_6 16
#define REPZ_3_10 17
#define REPZ_11_138 18
#define LENGTH_CODES 29
#define LITERALS KVZ_LITERALS
#define BUF_SIZE 16
#define STORED_BLOCK 0
#define STATIC_TREES 1
#define DYN_TREES 2
// The heap is 1-based, so the least frequent node sits at index 1 and the children of k are at 2k
// and 2k + 1.
#define SMALLEST 1

const uint8_t extra_lbits[LENGTH_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint8_t extra_dbits[KVZ_D_CODES] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                          6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t extra_blbits[KVZ_BL_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
const uint8_t bl_order[KVZ_BL_CODES] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Tables computed once: they depend on nothing but the format.
struct static_tables {
  int ready;
  // Symbols 286 and 287 never occur in data, but they take part in the fixed code and must be
  // counted for the 8-bit and 9-bit codes to come out right.
  ct_data ltree[KVZ_L_CODES + 2];
  ct_data dtree[KVZ_D_CODES];
  int base_length[LENGTH_CODES];
  int base_dist[KVZ_D_CODES];
};
static_tables g_static;

}  // namespace

// Indexed by distance minus one. Values below 256 use the first half directly; larger ones use 256
// plus the value shifted right by 7, which is enough because every code from 16 up has at least 7
// extra bits.
uint8_t tr_dist_code[512];
uint8_t tr_length_code[256];

namespace {

// static_init fills in the null static tree here and in the distance descriptor. The one for code
// lengths stays null, as the format has no fixed code for them, and the tree builders then skip
// the static cost.
static_tree_desc g_l_desc = {nullptr, extra_lbits, LITERALS + 1, KVZ_L_CODES, KVZ_MAX_BITS};
static_tree_desc g_d_desc = {nullptr, extra_dbits, 0, KVZ_D_CODES, KVZ_MAX_BITS};
static_tree_desc g_bl_desc = {nullptr, extra_blbits, 0, KVZ_BL_CODES, MAX_BL_BITS};

// Huffman codes go out from their top bit while send_bits packs from the low bit, so codes are
// stored reversed: 110 with length 3 becomes 011. The length must be at least 1, since the loop
// body runs before the test.
uint32_t bi_reverse(uint32_t code, int len) {
  uint32_t res = 0;
  do {
    res |= code & 1;
    code >>= 1;
    res <<= 1;
  } while (--len > 0);
  return res >> 1;
}

// Derives canonical codes from the lengths alone: the first code of each length follows from the
// counts of the shorter ones. With one 1-bit and two 2-bit codes, the 2-bit codes start at (0 + 1)
// << 1 = 2, giving 0, 10 and 11. bl_count[0] must be 0. The code replaces the frequency in the
// same field, so the tallies are gone afterwards.
void gen_codes(ct_data *tree, int max_code, const uint16_t *bl_count) {
  uint16_t next_code[KVZ_MAX_BITS + 1];
  uint32_t code = 0;
  for (int bits = 1; bits <= KVZ_MAX_BITS; bits++) {
    code = (code + bl_count[bits - 1]) << 1;
    next_code[bits] = (uint16_t)code;
  }
  for (int n = 0; n <= max_code; n++) {
    int len = tree[n].len;
    if (len == 0) continue;
    tree[n].freq = (uint16_t)bi_reverse(next_code[len]++, len);
  }
}

void static_init() {
  if (g_static.ready) return;
  int length = 0, code;
  for (code = 0; code < LENGTH_CODES - 1; code++) {
    g_static.base_length[code] = length;
    for (int n = 0; n < (1 << extra_lbits[code]); n++) tr_length_code[length++] = (uint8_t)code;
  }
  // The loop gave index 255, which is match length 258, to code 27 with extra bits 31. The format
  // has a separate code 28 without extra bits for it, so the last entry is overwritten.
  tr_length_code[length - 1] = (uint8_t)code;
  g_static.base_length[LENGTH_CODES - 1] = 0;
  int dist = 0;
  for (code = 0; code < 16; code++) {
    g_static.base_dist[code] = dist;
    for (int n = 0; n < (1 << extra_dbits[code]); n++) tr_dist_code[dist++] = (uint8_t)code;
  }
  // From code 16 on, distances are counted in units of 128. The first loop ended at 256, so this
  // gives 2 and the upper half is filled from index 258.
  dist >>= 7;
  for (; code < KVZ_D_CODES; code++) {
    g_static.base_dist[code] = dist << 7;
    for (int n = 0; n < (1 << (extra_dbits[code] - 7)); n++) tr_dist_code[256 + dist++] = (uint8_t)code;
  }
  uint16_t bl_count[KVZ_MAX_BITS + 1];
  memset(bl_count, 0, sizeof(bl_count));
  int n = 0;
  while (n <= 143) g_static.ltree[n++].len = 8, bl_count[8]++;
  while (n <= 255) g_static.ltree[n++].len = 9, bl_count[9]++;
  while (n <= 279) g_static.ltree[n++].len = 7, bl_count[7]++;
  while (n <= 287) g_static.ltree[n++].len = 8, bl_count[8]++;
  gen_codes(g_static.ltree, KVZ_L_CODES + 1, bl_count);
  for (n = 0; n < KVZ_D_CODES; n++) {
    g_static.dtree[n].len = 5;
    g_static.dtree[n].freq = (uint16_t)bi_reverse((uint32_t)n, 5);
  }
  g_l_desc.static_tree = g_static.ltree;
  g_d_desc.static_tree = g_static.dtree;
  g_static.ready = 1;
}


inline void put_byte(deflate_state *s, uint8_t c) { s->pending_buf[s->pending++] = c; }

inline void put_short(deflate_state *s, uint16_t w) {
  put_byte(s, (uint8_t)(w & 0xFF));
  put_byte(s, (uint8_t)(w >> 8));
}

// Appends the low bits first; value must fit in length bits, as nothing masks it. With 14 bits
// waiting and 5 to add, the low 2 complete a 16-bit unit that is written, and the other 3 stay in
// the buffer. Exactly 16 waiting bits are not written until the next call, so bi_valid ranges from
// 0 to 16.
KVZ_ALWAYS_INLINE void send_bits(deflate_state *s, uint32_t value, int length) {
  if (s->bi_valid > BUF_SIZE - length) {
    s->bi_buf = (uint16_t)(s->bi_buf | (value << s->bi_valid));
    put_short(s, s->bi_buf);
    s->bi_buf = (uint16_t)((uint16_t)value >> (BUF_SIZE - s->bi_valid));
    s->bi_valid += length - BUF_SIZE;
  } else {
    s->bi_buf = (uint16_t)(s->bi_buf | (value << s->bi_valid));
    s->bi_valid += length;
  }
}

inline void send_code(deflate_state *s, int c, const ct_data *tree) { send_bits(s, tree[c].freq, tree[c].len); }

// Writes only whole bytes and keeps the remaining 0 to 7 bits, so the stream can go on in the
// middle of a byte. bi_windup instead pads the last byte with zero bits.
void bi_flush(deflate_state *s) {
  if (s->bi_valid == 16) {
    put_short(s, s->bi_buf);
    s->bi_buf = 0;
    s->bi_valid = 0;
  } else if (s->bi_valid >= 8) {
    put_byte(s, (uint8_t)s->bi_buf);
    s->bi_buf >>= 8;
    s->bi_valid -= 8;
  }
}

void bi_windup(deflate_state *s) {
  if (s->bi_valid > 8) {
    put_short(s, s->bi_buf);
  } else if (s->bi_valid > 0) {
    put_byte(s, (uint8_t)s->bi_buf);
  }
  s->bi_buf = 0;
  s->bi_valid = 0;
}

// Stored data starts on a byte boundary, hence the windup first. The header holds the length and
// its complement in 16 bits each, so len must not exceed 65535 when header is set.
void copy_block(deflate_state *s, const uint8_t *buf, uint32_t len, int header) {
  bi_windup(s);
  s->last_eob_len = 8;
  if (header) {
    put_short(s, (uint16_t)len);
    put_short(s, (uint16_t)~len);
  }
  while (len--) put_byte(s, *buf++);
}

// Must run between blocks: gen_codes has left codes in the frequency fields, and new tallies would
// add to them. The end-of-block symbol starts at 1 because each block sends it exactly once.
void init_block(deflate_state *s) {
  for (int n = 0; n < KVZ_L_CODES; n++) s->dyn_ltree[n].freq = 0;
  for (int n = 0; n < KVZ_D_CODES; n++) s->dyn_dtree[n].freq = 0;
  for (int n = 0; n < KVZ_BL_CODES; n++) s->bl_tree[n].freq = 0;
  s->dyn_ltree[END_BLOCK].freq = 1;
  s->opt_len = s->static_len = 0;
  s->last_lit = s->matches = 0;
}

// Equal frequencies are decided by the smaller depth, which keeps the tree flatter and makes
// lengths over the limit rarer.
inline bool smaller(const ct_data *tree, int n, int m, const uint8_t *depth) {
  return tree[n].freq < tree[m].freq || (tree[n].freq == tree[m].freq && depth[n] <= depth[m]);
}

// Sifts the node at k down by moving smaller children up into the gap, and stores it once at the
// end.
void pqdownheap(deflate_state *s, const ct_data *tree, int k) {
  int v = s->heap[k];
  int j = k << 1;
  while (j <= s->heap_len) {
    if (j < s->heap_len && smaller(tree, s->heap[j + 1], s->heap[j], s->depth)) j++;
    if (smaller(tree, v, s->heap[j], s->depth)) break;
    s->heap[k] = s->heap[j];
    k = j;
    j <<= 1;
  }
  s->heap[k] = v;
}

// Turns father links into bit lengths and adds the cost of the tree to opt_len and static_len. The
// heap from heap_max to its end lists nodes with fathers before children, so one forward pass
// suffices. It needs the real frequencies, so it must run before gen_codes.
void gen_bitlen(deflate_state *s, tree_desc *desc) {
  ct_data *tree = desc->dyn_tree;
  int max_code = desc->max_code;
  const ct_data *stree = desc->stat_desc->static_tree;
  const uint8_t *extra = desc->stat_desc->extra_bits;
  int base = desc->stat_desc->extra_base;
  int max_length = desc->stat_desc->max_length;
  int h, n, m, bits, xbits;
  uint16_t f;
  int overflow = 0;
  for (bits = 0; bits <= KVZ_MAX_BITS; bits++) s->bl_count[bits] = 0;
  tree[s->heap[s->heap_max]].len = 0;
  for (h = s->heap_max + 1; h < KVZ_HEAP_SIZE; h++) {
    n = s->heap[h];
    // The inner field is still the father's node number; the father came earlier in the list, so
    // its own length is already final.
    bits = tree[tree[n].len].len + 1;
    if (bits > max_length) bits = max_length, overflow++;
    tree[n].len = (uint16_t)bits;
    // Inner nodes are numbered from elems up, beyond max_code. They get a length for their
    // children's sake but no code and no cost.
    if (n > max_code) continue;
    s->bl_count[bits]++;
    xbits = 0;
    if (n >= base) xbits = extra[n - base];
    f = tree[n].freq;
    s->opt_len += (uint32_t)f * (uint32_t)(bits + xbits);
    if (stree) s->static_len += (uint32_t)f * (uint32_t)(stree[n].len + xbits);
  }
  if (overflow == 0) return;
  // Each round makes room for one leaf that is too deep: a leaf at the deepest level above the
  // limit moves down one, and the other leaf becomes its brother. With limit 7 and a leaf at 6,
  // level 6 loses one and level 7 gains 2 - 1 = 1. Overflow falls by 2 because nodes beyond the
  // limit come in pairs.
  do {
    bits = max_length - 1;
    while (s->bl_count[bits] == 0) bits--;
    s->bl_count[bits]--;
    s->bl_count[bits + 1] = (uint16_t)(s->bl_count[bits + 1] + 2);
    s->bl_count[max_length]--;
    overflow -= 2;
  } while (overflow > 0);
  // Hands the corrected counts back to the leaves. h starts at the heap's end, where the rarest
  // nodes are, so these get the longest codes. A leaf of frequency 3 moved from 6 to 7 bits adds 3
  // to opt_len.
  for (bits = max_length; bits != 0; bits--) {
    n = s->bl_count[bits];
    while (n != 0) {
      m = s->heap[--h];
      if (m > max_code) continue;
      if (tree[m].len != (uint32_t)bits) {
        s->opt_len += (uint32_t)(((int32_t)bits - (int32_t)tree[m].len) * (int32_t)tree[m].freq);
        tree[m].len = (uint16_t)bits;
      }
      n--;
    }
  }
}

// The father links live in the length field, as the bit lengths are derived
// from them in heap order.
void build_tree(deflate_state *s, tree_desc *desc) {
  ct_data *tree = desc->dyn_tree;
  const ct_data *stree = desc->stat_desc->static_tree;
  int elems = desc->stat_desc->elems;
  int n, m, max_code = -1, node;
  // One array serves two uses: the priority queue grows from index 1, while finished nodes are
  // stacked from the end downwards.
  s->heap_len = 0;
  s->heap_max = KVZ_HEAP_SIZE;
  for (n = 0; n < elems; n++) {
    if (tree[n].freq != 0) {
      s->heap[++(s->heap_len)] = max_code = n;
      s->depth[n] = 0;
    } else {
      tree[n].len = 0;
    }
  }
  // Guarantees two leaves, which the merging loop needs. A block without matches gets distance
  // codes 0 and 1, one bit each. The subtractions cancel what gen_bitlen will add for these unsent
  // symbols: one bit, and the fixed code's length.
  while (s->heap_len < 2) {
    node = s->heap[++(s->heap_len)] = (max_code < 2 ? ++max_code : 0);
    tree[node].freq = 1;
    s->depth[node] = 0;
    s->opt_len--;
    if (stree) s->static_len -= stree[node].len;
  }
  desc->max_code = max_code;
  for (n = s->heap_len / 2; n >= 1; n--) pqdownheap(s, tree, n);
  node = elems;
  do {
    // Takes the two least frequent nodes, records them in the finished list and puts their father
    // back in the queue with the summed frequency. The sum is kept in 16 bits, so the tallies of a
    // block must stay within that.
    n = s->heap[SMALLEST];
    s->heap[SMALLEST] = s->heap[s->heap_len--];
    pqdownheap(s, tree, SMALLEST);
    m = s->heap[SMALLEST];
    s->heap[--(s->heap_max)] = n;
    s->heap[--(s->heap_max)] = m;
    tree[node].freq = (uint16_t)(tree[n].freq + tree[m].freq);
    s->depth[node] = (uint8_t)((s->depth[n] >= s->depth[m] ? s->depth[n] : s->depth[m]) + 1);
    tree[n].len = tree[m].len = (uint16_t)node;
    s->heap[SMALLEST] = node++;
    pqdownheap(s, tree, SMALLEST);
  } while (s->heap_len >= 2);
  s->heap[--(s->heap_max)] = s->heap[SMALLEST];
  gen_bitlen(s, desc);
  gen_codes(tree, max_code, s->bl_count);
}

// Counts the code length symbols that send_tree will send. Both functions must split runs the same
// way, or a symbol could be sent that has no code. Nine lengths of 8 become an 8, a repeat of 6
// and two more 8s, since a rest of 2 is below the minimum of 3.
void scan_tree(deflate_state *s, ct_data *tree, int max_code) {
  int prevlen = -1, curlen, nextlen = tree[0].len, count = 0, max_count = 7, min_count = 4;
  if (nextlen == 0) max_count = 138, min_count = 3;
  // No real length equals this guard, so the last run ends at max_code. It stays in place for
  // send_tree, which reads the same element.
  tree[max_code + 1].len = 0xFFFF;
  for (int n = 0; n <= max_code; n++) {
    curlen = nextlen;
    nextlen = tree[n + 1].len;
    if (++count < max_count && curlen == nextlen) {
      continue;
    } else if (count < min_count) {
      s->bl_tree[curlen].freq = (uint16_t)(s->bl_tree[curlen].freq + count);
    } else if (curlen != 0) {
      if (curlen != prevlen) s->bl_tree[curlen].freq++;
      s->bl_tree[REP_3_6].freq++;
    } else if (count <= 10) {
      s->bl_tree[REPZ_3_10].freq++;
    } else {
      s->bl_tree[REPZ_11_138].freq++;
    }
    count = 0;
    prevlen = curlen;
    if (nextlen == 0) max_count = 138, min_count = 3;
    else if (curlen == nextlen) max_count = 6, min_count = 3;
    else max_count = 7, min_count = 4;
  }
}

void send_tree(deflate_state *s, const ct_data *tree, int max_code) {
  int prevlen = -1, curlen, nextlen = tree[0].len, count = 0, max_count = 7, min_count = 4;
  if (nextlen == 0) max_count = 138, min_count = 3;
  for (int n = 0; n <= max_code; n++) {
    curlen = nextlen;
    nextlen = tree[n + 1].len;
    if (++count < max_count && curlen == nextlen) {
      continue;
    } else if (count < min_count) {
      do {
        send_code(s, curlen, s->bl_tree);
      } while (--count != 0);
    } else if (curlen != 0) {
      if (curlen != prevlen) {
        send_code(s, curlen, s->bl_tree);
        // The first length of a new run goes out itself, because code 16 repeats the previous
        // length. That leaves 3 to 6 repeats, which fit in 2 bits after subtracting 3.
        count--;
      }
      send_code(s, REP_3_6, s->bl_tree);
      send_bits(s, (uint32_t)(count - 3), 2);
    } else if (count <= 10) {
      send_code(s, REPZ_3_10, s->bl_tree);
      send_bits(s, (uint32_t)(count - 3), 3);
    } else {
      send_code(s, REPZ_11_138, s->bl_tree);
      send_bits(s, (uint32_t)(count - 11), 7);
    }
    count = 0;
    prevlen = curlen;
    if (nextlen == 0) max_count = 138, min_count = 3;
    else if (curlen == nextlen) max_count = 6, min_count = 3;
    else max_count = 7, min_count = 4;
  }
}

// Needs the literal and distance trees finished, as it scans their lengths. Trailing zero lengths
// in bl_order are dropped, but at least four are kept because the count is sent minus 4. The
// header's own size is then added to opt_len: 3 bits per length and 14 for the three counts.
int build_bl_tree(deflate_state *s) {
  scan_tree(s, s->dyn_ltree, s->l_desc.max_code);
  scan_tree(s, s->dyn_dtree, s->d_desc.max_code);
  build_tree(s, &s->bl_desc);
  int max_blindex;
  for (max_blindex = KVZ_BL_CODES - 1; max_blindex >= 3; max_blindex--)
    if (s->bl_tree[bl_order[max_blindex]].len != 0) break;
  s->opt_len += 3 * ((uint32_t)max_blindex + 1) + 5 + 5 + 4;
  return max_blindex;
}

void send_all_trees(deflate_state *s, int lcodes, int dcodes, int blcodes) {
  send_bits(s, (uint32_t)(lcodes - 257), 5);
  send_bits(s, (uint32_t)(dcodes - 1), 5);
  send_bits(s, (uint32_t)(blcodes - 4), 4);
  for (int rank = 0; rank < blcodes; rank++) send_bits(s, s->bl_tree[bl_order[rank]].len, 3);
  send_tree(s, s->dyn_ltree, lcodes - 1);
  send_tree(s, s->dyn_dtree, dcodes - 1);
}

// The symbols of a block with their codes. The bits gather in a 64-bit
// local and leave in 32-bit pieces (two of the 16-bit units send_bits
// writes, in the same order); at the end the units past the last 1 to 16
// bits are written, so the bit buffer is left as send_bits would leave it
// and the bytes are the same. A piece is written only once more than 32 bits
// wait: a length code with its extra bits is at most 20 bits and a distance
// code with its extra bits at most 28, so the local never overflows.
void compress_block(deflate_state *s, const ct_data *ltree, const ct_data *dtree) {
  uint64_t bits = s->bi_buf;
  int count = s->bi_valid;
  uint8_t *out = s->pending_buf + s->pending;
  const uint16_t *d_buf = s->d_buf;
  const uint8_t *l_buf = s->l_buf;
  const uint32_t symbols = s->last_lit;
  auto put = [&](uint32_t value, int length) {
    bits |= (uint64_t)value << count;
    count += length;
  };
  auto drain = [&] {
    if (count > 32) {
      out[0] = (uint8_t)bits;
      out[1] = (uint8_t)(bits >> 8);
      out[2] = (uint8_t)(bits >> 16);
      out[3] = (uint8_t)(bits >> 24);
      out += 4;
      bits >>= 32;
      count -= 32;
    }
  };
  for (uint32_t lx = 0; lx < symbols; lx++) {
    uint32_t dist = d_buf[lx];
    uint32_t lc = l_buf[lx];
    // A zero distance marks a literal in l_buf; otherwise l_buf holds the match length minus 3.
    // Length 16 is stored as 13 and gives length code 10, base 12 and one extra bit of value 1.
    if (dist == 0) {
      put(ltree[lc].freq, ltree[lc].len);
    } else {
      uint32_t code = tr_length_code[lc];
      put(ltree[code + LITERALS + 1].freq, ltree[code + LITERALS + 1].len);
      int extra = extra_lbits[code];
      if (extra != 0) put(lc - (uint32_t)g_static.base_length[code], extra);
      // This drain leaves at most 32 bits, so a distance of up to 28 bits brings the local to 60.
      // Without it, 32 + 20 + 28 would exceed 64.
      drain();
      dist--;
      code = tr_d_code(dist);
      put(dtree[code].freq, dtree[code].len);
      extra = extra_dbits[code];
      if (extra != 0) put(dist - (uint32_t)g_static.base_dist[code], extra);
    }
    drain();
  }
  put(ltree[END_BLOCK].freq, ltree[END_BLOCK].len);
  drain();
  if (count > 16) {
    out[0] = (uint8_t)bits;
    out[1] = (uint8_t)(bits >> 8);
    out += 2;
    bits >>= 16;
    count -= 16;
  }
  s->pending = (uint32_t)(out - s->pending_buf);
  s->bi_buf = (uint16_t)bits;
  s->bi_valid = count;
  s->last_eob_len = ltree[END_BLOCK].len;
}

// Reads the literal tallies, so it must run before build_tree replaces them with codes. The result
// is 0 once the byte values outside 7 to 127 exceed a quarter of the others: 26 against 100 is
// enough.
void set_data_type(deflate_state *s) {
  uint32_t bin_freq = 0, ascii_freq = 0;
  int n = 0;
  while (n < 7) bin_freq += s->dyn_ltree[n++].freq;
  while (n < 128) ascii_freq += s->dyn_ltree[n++].freq;
  while (n < LITERALS) bin_freq += s->dyn_ltree[n++].freq;
  s->strm->data_type = bin_freq > (ascii_freq >> 2) ? 0 : 1;
}

}  // namespace

void tr_init(deflate_state *s) {
  static_init();
  s->l_desc.dyn_tree = s->dyn_ltree;
  s->l_desc.stat_desc = &g_l_desc;
  s->d_desc.dyn_tree = s->dyn_dtree;
  s->d_desc.stat_desc = &g_d_desc;
  s->bl_desc.dyn_tree = s->bl_tree;
  s->bl_desc.stat_desc = &g_bl_desc;
  s->bi_buf = 0;
  s->bi_valid = 0;
  s->last_eob_len = 8;
  s->compressed_len = 0;
  init_block(s);
}

void tr_stored_block(deflate_state *s, const uint8_t *buf, uint32_t stored_len, int eof) {
  send_bits(s, (uint32_t)((STORED_BLOCK << 1) + eof), 3);
  // Rounds the 3 header bits up to the byte boundary that copy_block pads to: 10 bits become 16.
  // The four length bytes and the data follow.
  s->compressed_len = (s->compressed_len + 3 + 7) & ~7u;
  s->compressed_len += (stored_len + 4) << 3;
  copy_block(s, buf, stored_len, 1);
}

// Sends an empty fixed block, 3 header bits and a 7-bit end code, then writes out the whole bytes.
void tr_align(deflate_state *s) {
  send_bits(s, STATIC_TREES << 1, 3);
  send_code(s, END_BLOCK, g_static.ltree);
  s->compressed_len += 10;
  bi_flush(s);
  // An empty static block needs 10 bits of lookahead in the decoder: with
  // too few bits after the last code, a second one is sent.
  if (1 + s->last_eob_len + 10 - s->bi_valid < 9) {
    send_bits(s, STATIC_TREES << 1, 3);
    send_code(s, END_BLOCK, g_static.ltree);
    s->compressed_len += 10;
    bi_flush(s);
  }
  s->last_eob_len = 7;
}

// Closes a block by choosing the smallest of the stored, fixed and dynamic forms. The costs come
// from building the trees, so these are built even when another form wins. A null buf rules out
// the stored form.
void tr_flush_block(deflate_state *s, const uint8_t *buf, uint32_t stored_len, int eof, int flush) {
  uint32_t opt_lenb, static_lenb;
  int max_blindex = 0;
  if (s->level > 0) {
    if (s->strm->data_type == 2) set_data_type(s);
    build_tree(s, &s->l_desc);
    build_tree(s, &s->d_desc);
    max_blindex = build_bl_tree(s);
    // Adds the 3-bit block header and rounds up to bytes: 100 bits give 110 >> 3 = 13. After the
    // next lines opt_lenb is the smaller of the two, so equality below means the fixed code wins,
    // ties included.
    opt_lenb = (s->opt_len + 3 + 7) >> 3;
    static_lenb = (s->static_len + 3 + 7) >> 3;
    if (static_lenb <= opt_lenb) opt_lenb = static_lenb;
  } else {
    // At level 0 no trees are built. This value is always above stored_len + 4, so the block is
    // stored whenever buf is given.
    opt_lenb = static_lenb = stored_len + 5;
  }
  if (stored_len + 4 <= opt_lenb && buf != nullptr) {
    tr_stored_block(s, buf, stored_len, eof);
  } else if (s->strategy == 4 || static_lenb == opt_lenb) {
    send_bits(s, (uint32_t)((STATIC_TREES << 1) + eof), 3);
    compress_block(s, g_static.ltree, g_static.dtree);
    s->compressed_len += 3 + s->static_len;
  } else {
    send_bits(s, (uint32_t)((DYN_TREES << 1) + eof), 3);
    send_all_trees(s, s->l_desc.max_code + 1, s->d_desc.max_code + 1, max_blindex + 1);
    compress_block(s, s->dyn_ltree, s->dyn_dtree);
    s->compressed_len += 3 + s->opt_len;
  }
  init_block(s);
  if (eof) {
    bi_windup(s);
    s->compressed_len += 7;
  } else if (zc_mode_writes_trailer_per_flush(zc_compat_mode) && flush != ZC_PARTIAL_FLUSH &&
             (s->compressed_len & 7) != 0) {
    // These producers byte-align every block but the last with an empty
    // stored block.
    send_bits(s, 0, 3);
    bi_windup(s);
    s->compressed_len = (s->compressed_len + 10) & ~7u;
    s->last_eob_len = 8;
    put_short(s, 0x0000);
    put_short(s, 0xFFFF);
  }
}

int tr_tally_ends_block_early(const deflate_state *s) {
  // Ends a block early when its matches are few and its estimated output
  // is less than half its input.
  uint32_t out_length = s->last_lit * 8u;
  // Relies on the distance frequencies still being tallies, so it is meaningful only before the
  // block is flushed. 1000 symbols with 100 matches at 9 extra distance bits are estimated at
  // (8000 + 1400) / 8 = 1175 bytes, so 3000 bytes of input end the block.
  uint32_t in_length = (uint32_t)((int32_t)s->strstart - s->block_start);
  for (int dcode = 0; dcode < KVZ_D_CODES; dcode++)
    out_length += (uint32_t)s->dyn_dtree[dcode].freq * (5u + extra_dbits[dcode]);
  out_length >>= 3;
  return s->matches < s->last_lit / 2 && out_length < in_length / 2;
}

}  // namespace kvz
