#include "agent/package/sha256.h"

#include <string.h>

#include "byte_order.h"

// Hosts with 128-bit integer vectors (x86-64 always has SSE2) compute the
// message schedule there; every other build, the ARM image included, runs
// the portable code below, which gives the same digests.
#if defined(__SSE2__) && !defined(SHA256_PORTABLE_ONLY)
#include <emmintrin.h>
#define SHA256_VECTOR_SCHEDULE 1
#else
#define SHA256_VECTOR_SCHEDULE 0
#endif

namespace {

const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// The round sigmas as three independent rotations (they lie on the rounds'
// critical path: three rotations side by side, then two XORs); the
// schedule sigmas with nested rotations, which need fewer registers. The
// portable rounds, which also compute the schedule in the integer
// registers, take the first round sigma nested as well (one register copy
// fewer; measured faster there, slower beside the vector schedule).
#define BSIG0(x) (rotr((x), 2) ^ rotr((x), 13) ^ rotr((x), 22))
#define BSIG0_NESTED(x) rotr(rotr(rotr((x), 9) ^ (x), 11) ^ (x), 2)  // ror 2 ^ ror 13 ^ ror 22
#define BSIG1(x) (rotr((x), 6) ^ rotr((x), 11) ^ rotr((x), 25))
#define SSIG0(x) (rotr(rotr((x), 11) ^ (x), 7) ^ ((x) >> 3))   // ror 7 ^ ror 18 ^ shr 3
#define SSIG1(x) (rotr(rotr((x), 2) ^ (x), 17) ^ ((x) >> 10))  // ror 17 ^ ror 19 ^ shr 10

// One round. The eight working variables are not shifted: each round names
// them one place further on, so only d and h change. Ch as g ^ (e & (f ^ g))
// and Maj as b ^ ((a ^ b) & (b ^ c)) save an operation each.
// The chaining state in eight locals for the whole run of blocks, the
// working variables added into it after each block, stored back at the end.
#define STATE_LOAD()                                                   \
  uint32_t s0 = state[0], s1 = state[1], s2 = state[2], s3 = state[3]; \
  uint32_t s4 = state[4], s5 = state[5], s6 = state[6], s7 = state[7]
#define STATE_ADD() \
  (s0 += a, s1 += b, s2 += c, s3 += d, s4 += e, s5 += f, s6 += g, s7 += h)
#define STATE_STORE() \
  (state[0] = s0, state[1] = s1, state[2] = s2, state[3] = s3, state[4] = s4, state[5] = s5, state[6] = s6, state[7] = s7)

// The constant and the message word, ready early, are summed apart from
// the terms of e.
#define ROUND(a, b, c, d, e, f, g, h, i, w)                     \
  do {                                                          \
    h += (K[i] + (w)) + (BSIG1(e) + (g ^ (e & (f ^ g))));       \
    d += h;                                                     \
    h += BSIG0_NESTED(a) + (b ^ ((a ^ b) & (b ^ c)));           \
  } while (0)

// Message word j of rounds 16..63, in place in the rolling 16-word window:
// w[j] += s1(w[j-2]) + w[j-7] + s0(w[j-15]), indices mod 16.
#define SCHED(j, j2, j7, j15) (w##j += SSIG1(w##j2) + w##j7 + SSIG0(w##j15))

// Sixteen rounds starting at round r; the first sixteen take the loaded
// words, the later ones the schedule.
#define ROUNDS16(r, W0, W1, W2, W3, W4, W5, W6, W7, W8, W9, W10, W11, W12, W13, W14, W15) \
  ROUND(a, b, c, d, e, f, g, h, r + 0, W0);                                              \
  ROUND(h, a, b, c, d, e, f, g, r + 1, W1);                                              \
  ROUND(g, h, a, b, c, d, e, f, r + 2, W2);                                              \
  ROUND(f, g, h, a, b, c, d, e, r + 3, W3);                                              \
  ROUND(e, f, g, h, a, b, c, d, r + 4, W4);                                              \
  ROUND(d, e, f, g, h, a, b, c, r + 5, W5);                                              \
  ROUND(c, d, e, f, g, h, a, b, r + 6, W6);                                              \
  ROUND(b, c, d, e, f, g, h, a, r + 7, W7);                                              \
  ROUND(a, b, c, d, e, f, g, h, r + 8, W8);                                              \
  ROUND(h, a, b, c, d, e, f, g, r + 9, W9);                                              \
  ROUND(g, h, a, b, c, d, e, f, r + 10, W10);                                            \
  ROUND(f, g, h, a, b, c, d, e, r + 11, W11);                                            \
  ROUND(e, f, g, h, a, b, c, d, r + 12, W12);                                            \
  ROUND(d, e, f, g, h, a, b, c, r + 13, W13);                                            \
  ROUND(c, d, e, f, g, h, a, b, r + 14, W14);                                            \
  ROUND(b, c, d, e, f, g, h, a, r + 15, W15)

#define SCHEDULED16(r)                                                                                        \
  ROUNDS16(r, SCHED(0, 14, 9, 1), SCHED(1, 15, 10, 2), SCHED(2, 0, 11, 3), SCHED(3, 1, 12, 4),                \
           SCHED(4, 2, 13, 5), SCHED(5, 3, 14, 6), SCHED(6, 4, 15, 7), SCHED(7, 5, 0, 8), SCHED(8, 6, 1, 9),  \
           SCHED(9, 7, 2, 10), SCHED(10, 8, 3, 11), SCHED(11, 9, 4, 12), SCHED(12, 10, 5, 13),                \
           SCHED(13, 11, 6, 14), SCHED(14, 12, 7, 15), SCHED(15, 13, 8, 0))

#if !SHA256_VECTOR_SCHEDULE
// Compresses `blocks` consecutive 64-byte blocks into the state; the
// working variables stay in locals across blocks. Rounds 16 to 63 run as
// three turns of one 16-round body rather than written out: the code is
// about half as long, and on the x86-64 hosts measured it runs about 9%
// faster so (the written-out rounds outgrow the processor's cache of
// decoded instructions), though the round constants are then read from
// their table.
void compress(uint32_t *state, const uint8_t *p, uint32_t blocks) {
  STATE_LOAD();
  for (; blocks; --blocks, p += SHA256_BLOCK_SIZE) {
    uint32_t a = s0, b = s1, c = s2, d = s3, e = s4, f = s5, g = s6, h = s7;
    uint32_t w0 = ua_load_u32_be(p), w1 = ua_load_u32_be(p + 4);
    uint32_t w2 = ua_load_u32_be(p + 8), w3 = ua_load_u32_be(p + 12);
    uint32_t w4 = ua_load_u32_be(p + 16), w5 = ua_load_u32_be(p + 20);
    uint32_t w6 = ua_load_u32_be(p + 24), w7 = ua_load_u32_be(p + 28);
    uint32_t w8 = ua_load_u32_be(p + 32), w9 = ua_load_u32_be(p + 36);
    uint32_t w10 = ua_load_u32_be(p + 40), w11 = ua_load_u32_be(p + 44);
    uint32_t w12 = ua_load_u32_be(p + 48), w13 = ua_load_u32_be(p + 52);
    uint32_t w14 = ua_load_u32_be(p + 56), w15 = ua_load_u32_be(p + 60);
    ROUNDS16(0, w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13, w14, w15);
    for (uint32_t r = 16; r < 64; r += 16) {
      SCHEDULED16(r);
    }
    STATE_ADD();
  }
  STATE_STORE();
}
#endif

#if SHA256_VECTOR_SCHEDULE
// The same compression with the message schedule in 128-bit vectors (four
// words at a time, on the vector units) and only the rounds in the integer
// registers. Each group of four scheduled words, with the round constants
// added, is stored to a small table that the rounds read; the schedule of a
// group is computed while the rounds of the group before run.
inline __m128i load_be_words(const uint8_t *p) {
  __m128i x = _mm_loadu_si128((const __m128i *)p);
  x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));  // bytes within 16-bit halves
  x = _mm_shufflelo_epi16(x, 0xB1);                              // halves within words
  return _mm_shufflehi_epi16(x, 0xB1);
}

// s0 = ror 7 ^ ror 18 ^ shr 3; s1 = ror 17 ^ ror 19 ^ shr 10 (both map 0 to 0).
inline __m128i vsig0(__m128i x) {
  __m128i r = _mm_xor_si128(_mm_srli_epi32(x, 7), _mm_srli_epi32(x, 18));
  r = _mm_xor_si128(r, _mm_srli_epi32(x, 3));
  r = _mm_xor_si128(r, _mm_slli_epi32(x, 25));
  return _mm_xor_si128(r, _mm_slli_epi32(x, 14));
}

inline __m128i vsig1(__m128i x) {
  __m128i r = _mm_xor_si128(_mm_srli_epi32(x, 17), _mm_srli_epi32(x, 19));
  r = _mm_xor_si128(r, _mm_srli_epi32(x, 10));
  r = _mm_xor_si128(r, _mm_slli_epi32(x, 15));
  return _mm_xor_si128(r, _mm_slli_epi32(x, 13));
}

// Words t..t+3 from x0 = w[t-16..t-13], x1, x2, x3 = w[t-4..t-1]. Words t
// and t+1 take s1 of words t-2 and t-1, words t+2 and t+3 s1 of the words
// just made: two halves, the unused lanes being zero (s1(0) = 0).
inline __m128i vsched(__m128i x0, __m128i x1, __m128i x2, __m128i x3) {
  __m128i w15 = _mm_or_si128(_mm_srli_si128(x0, 4), _mm_slli_si128(x1, 12));
  __m128i w7 = _mm_or_si128(_mm_srli_si128(x2, 4), _mm_slli_si128(x3, 12));
  __m128i t = _mm_add_epi32(_mm_add_epi32(x0, vsig0(w15)), w7);
  t = _mm_add_epi32(t, vsig1(_mm_srli_si128(x3, 8)));
  return _mm_add_epi32(t, vsig1(_mm_slli_si128(t, 8)));
}

#define VROUND(a, b, c, d, e, f, g, h, i)      \
  do {                                         \
    h += wk[(i) & 15];                         \
    h += (g ^ (e & (f ^ g)));                  \
    h += BSIG1(e);                             \
    d += h;                                    \
    h += BSIG0(a) + (b ^ ((a ^ b) & (b ^ c))); \
  } while (0)

// Four rounds from round r, the names turned by `turn` places (0 or 4).
#define VROUNDS4_0(r)                   \
  VROUND(a, b, c, d, e, f, g, h, r + 0); \
  VROUND(h, a, b, c, d, e, f, g, r + 1); \
  VROUND(g, h, a, b, c, d, e, f, r + 2); \
  VROUND(f, g, h, a, b, c, d, e, r + 3)
#define VROUNDS4_4(r)                   \
  VROUND(e, f, g, h, a, b, c, d, r + 0); \
  VROUND(d, e, f, g, h, a, b, c, r + 1); \
  VROUND(c, d, e, f, g, h, a, b, r + 2); \
  VROUND(b, c, d, e, f, g, h, a, r + 3)

// Schedules words t..t+3 into x0 (the oldest group) and stores them with
// their round constants.
#define VSTEP(x0, x1, x2, x3, t)                                                       \
  do {                                                                                 \
    x0 = vsched(x0, x1, x2, x3);                                                       \
    _mm_store_si128((__m128i *)(wk + ((t) & 15)),                                      \
                    _mm_add_epi32(x0, _mm_loadu_si128((const __m128i *)(K + (t)))));   \
  } while (0)

#if defined(__GNUC__)
#define SHA256_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define SHA256_ALWAYS_INLINE inline
#endif

SHA256_ALWAYS_INLINE void compress_vector_body(uint32_t *state, const uint8_t *p, uint32_t blocks) {
  STATE_LOAD();
  alignas(16) uint32_t wk[16];
  for (; blocks; --blocks, p += SHA256_BLOCK_SIZE) {
    uint32_t a = s0, b = s1, c = s2, d = s3, e = s4, f = s5, g = s6, h = s7;
    __m128i x0 = load_be_words(p), x1 = load_be_words(p + 16);
    __m128i x2 = load_be_words(p + 32), x3 = load_be_words(p + 48);
    _mm_store_si128((__m128i *)(wk + 0), _mm_add_epi32(x0, _mm_loadu_si128((const __m128i *)(K + 0))));
    _mm_store_si128((__m128i *)(wk + 4), _mm_add_epi32(x1, _mm_loadu_si128((const __m128i *)(K + 4))));
    _mm_store_si128((__m128i *)(wk + 8), _mm_add_epi32(x2, _mm_loadu_si128((const __m128i *)(K + 8))));
    _mm_store_si128((__m128i *)(wk + 12), _mm_add_epi32(x3, _mm_loadu_si128((const __m128i *)(K + 12))));
    // Rounds r..r+3 read the group stored four steps before; the group made
    // after them overwrites their slots.
    for (int r = 0; r < 48; r += 16) {
      VROUNDS4_0(r);
      VSTEP(x0, x1, x2, x3, r + 16);
      VROUNDS4_4(r + 4);
      VSTEP(x1, x2, x3, x0, r + 20);
      VROUNDS4_0(r + 8);
      VSTEP(x2, x3, x0, x1, r + 24);
      VROUNDS4_4(r + 12);
      VSTEP(x3, x0, x1, x2, r + 28);
    }
    VROUNDS4_0(48);
    VROUNDS4_4(52);
    VROUNDS4_0(56);
    VROUNDS4_4(60);
    STATE_ADD();
  }
  STATE_STORE();
}

// On x86-64 hosts whose CPU has the three-operand rotate (BMI2), the same
// code is also built for it, which saves the register copies that the
// two-operand rotate needs; the choice is made at the first use.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(SHA256_NO_BMI2)
__attribute__((target("bmi2"))) void compress_vector_bmi2(uint32_t *state, const uint8_t *p, uint32_t blocks) {
  compress_vector_body(state, p, blocks);
}

int g_use_bmi2 = -1;  // -1 until the CPU has been asked

void compress_vector(uint32_t *state, const uint8_t *p, uint32_t blocks) {
  if (g_use_bmi2 < 0) g_use_bmi2 = __builtin_cpu_supports("bmi2") ? 1 : 0;
  if (g_use_bmi2)
    compress_vector_bmi2(state, p, blocks);
  else
    compress_vector_body(state, p, blocks);
}
#else
void compress_vector(uint32_t *state, const uint8_t *p, uint32_t blocks) { compress_vector_body(state, p, blocks); }
#endif

#undef VSTEP
#undef VROUNDS4_4
#undef VROUNDS4_0
#undef VROUND
#endif

#undef SCHEDULED16
#undef ROUNDS16
#undef SCHED
#undef ROUND
#undef STATE_STORE
#undef STATE_ADD
#undef STATE_LOAD

#if SHA256_VECTOR_SCHEDULE
inline void compress(uint32_t *state, const uint8_t *p, uint32_t blocks) { compress_vector(state, p, blocks); }
#endif

}  // namespace

void sha256_init(Sha256Context *ctx) {
  if (!ctx) return;
  memcpy(ctx->state, kInitial, sizeof kInitial);
  ctx->length = 0;
  ctx->fill = 0;
}

int sha256_update(Sha256Context *ctx, const uint8_t *data, uint32_t length) {
  if (!ctx || (!data && length)) return -1;
  if (!length) return 0;
  ctx->length += length;
  if (ctx->fill) {
    uint32_t take = SHA256_BLOCK_SIZE - ctx->fill;
    if (take > length) take = length;
    memcpy(ctx->block + ctx->fill, data, take);
    ctx->fill += take;
    data += take;
    length -= take;
    if (ctx->fill < SHA256_BLOCK_SIZE) return 0;
    compress(ctx->state, ctx->block, 1);
    ctx->fill = 0;
  }
  uint32_t blocks = length / SHA256_BLOCK_SIZE;
  if (blocks) compress(ctx->state, data, blocks);
  data += blocks * SHA256_BLOCK_SIZE;
  length -= blocks * SHA256_BLOCK_SIZE;
  if (length) memcpy(ctx->block, data, length);
  ctx->fill = length;
  return 0;
}

int sha256_final(Sha256Context *ctx, uint8_t *digest) {
  if (!ctx || !digest) return -1;
  // The rest, 0x80, zeros, the message length in bits (64-bit big-endian),
  // in one block or two.
  uint64_t bits = ctx->length * 8u;
  uint8_t *blk = ctx->block;
  uint32_t n = ctx->fill;
  blk[n++] = 0x80;
  if (n > SHA256_BLOCK_SIZE - 8) {
    memset(blk + n, 0, SHA256_BLOCK_SIZE - n);
    compress(ctx->state, blk, 1);
    n = 0;
  }
  memset(blk + n, 0, SHA256_BLOCK_SIZE - 8 - n);
  ua_store_u32_be(blk + 56, (uint32_t)(bits >> 32));
  ua_store_u32_be(blk + 60, (uint32_t)bits);
  compress(ctx->state, blk, 1);
  for (int i = 0; i < 8; i++) ua_store_u32_be(digest + 4 * i, ctx->state[i]);
  ctx->fill = 0;
  return 0;
}

int sha256(const uint8_t *data, uint32_t length, uint8_t *digest) {
  if (!data || !digest) return -1;
  Sha256Context ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data, length);
  return sha256_final(&ctx, digest);
}
