// CRC-32 of the engine: slice-by-8 tables on every target, and on x86-64
// hosts with carry-less multiplication a folding loop for long pieces.
#include <string.h>

#include "byte_order.h"
#include "engine/engine_lib.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(KV_CRC_NO_CLMUL)
#define KV_CRC_CLMUL 1
#include <immintrin.h>
#endif

namespace {
// Slice-by-8 tables: entry[0] is the byte-wise table of the reflected
// polynomial, entry[k][n] the CRC of byte n followed by k zero bytes, so
// that eight input bytes are folded in with eight independent lookups.
struct CrcTables {
  uint32_t entry[8][256];
};
constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t.entry[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n)
    for (int k = 1; k < 8; ++k) t.entry[k][n] = (t.entry[k - 1][n] >> 8) ^ t.entry[0][t.entry[k - 1][n] & 0xFFu];
  return t;
}
constexpr CrcTables crc_tables = make_crc_tables();

// The table-driven register update over LENGTH bytes: the raw register
// in and out, no inversion.
uint32_t crc_update(uint32_t c, const uint8_t* p, uint32_t length) {
  const uint32_t(*t)[256] = crc_tables.entry;
  for (; length >= 8; length -= 8, p += 8) {
    const uint32_t a = c ^ ua_load_u32_le(p);
    const uint32_t b = ua_load_u32_le(p + 4);
    c = t[7][a & 0xFFu] ^ t[6][(a >> 8) & 0xFFu] ^ t[5][(a >> 16) & 0xFFu] ^ t[4][a >> 24] ^ t[3][b & 0xFFu] ^
        t[2][(b >> 8) & 0xFFu] ^ t[1][(b >> 16) & 0xFFu] ^ t[0][b >> 24];
  }
  for (; length > 0; --length, ++p) c = t[0][(c ^ *p) & 0xFFu] ^ (c >> 8);
  return c;
}

#if KV_CRC_CLMUL
// On x86-64 hosts with carry-less multiplication the bulk of a long piece
// is folded 64 bytes at a time instead of going through the tables.
//
// Bit order: a 16-byte lane read little-endian holds a polynomial whose
// first bit is the highest power, as the reflected register does. Its low
// half H (the first 8 bytes) and high half L stand for H x^64 + L. Moving
// the lane D bits further along the message multiplies it by x^D, which
// modulo the polynomial P is H (x^(D+64) mod P) + L (x^D mod P). The
// carry-less product of two reflected 64-bit values comes out one power
// high, and the constants are kept as 33-bit values (bit i for x^(32-i)),
// which stands for the remainder times x^31; together the factors ask for
// x^(D+32) mod P with H and x^(D-32) mod P with L.
constexpr uint32_t xpow_mod(uint32_t n) {  // x^n mod P, bit j for x^j
  uint32_t r = 1;
  for (uint32_t i = 0; i < n; ++i) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  return r;
}
constexpr uint64_t fold_constant(uint32_t n) {
  const uint32_t r = xpow_mod(n);
  uint64_t k = 0;
  for (uint32_t j = 0; j < 32; ++j)
    if ((r >> j) & 1u) k |= 1ull << (32 - j);
  return k;
}
constexpr uint64_t kFold512Hi = fold_constant(512 + 32), kFold512Lo = fold_constant(512 - 32);
constexpr uint64_t kFold128Hi = fold_constant(128 + 32), kFold128Lo = fold_constant(128 - 32);

__attribute__((target("sse2,pclmul"))) inline __m128i fold_lane(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("sse2,pclmul"))) inline __m128i fold_in(__m128i x, __m128i k, const uint8_t* p) {
  return _mm_xor_si128(fold_lane(x, k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Folds the whole 16-byte lanes of a piece of at least 64 bytes into one
// lane and takes that through the tables; the raw register in and out.
// *DATA and *LENGTH are left at the bytes not yet taken.
__attribute__((target("sse2,pclmul"))) uint32_t crc_fold(uint32_t c, const uint8_t** data, uint32_t* length) {
  const uint8_t* p = *data;
  uint32_t n = *length;
  // High half first: the low half multiplies the lane's first 8 bytes.
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Lo), static_cast<long long>(kFold512Hi));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Lo), static_cast<long long>(kFold128Hi));
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  // The register goes into the first four message bytes.
  __m128i x0 = _mm_xor_si128(_mm_loadu_si128(v), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x1 = _mm_loadu_si128(v + 1), x2 = _mm_loadu_si128(v + 2), x3 = _mm_loadu_si128(v + 3);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x0 = fold_in(x0, k512, p);
    x1 = fold_in(x1, k512, p + 16);
    x2 = fold_in(x2, k512, p + 32);
    x3 = fold_in(x3, k512, p + 48);
  }
  __m128i x = _mm_xor_si128(fold_lane(x0, k128), x1);
  x = _mm_xor_si128(fold_lane(x, k128), x2);
  x = _mm_xor_si128(fold_lane(x, k128), x3);
  for (; n >= 16; p += 16, n -= 16) x = fold_in(x, k128, p);
  uint8_t lane[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), x);
  *data = p;
  *length = n;
  return crc_update(0, lane, 16);
}

// Where the CPU multiplies the two halves of a 32-byte register at once,
// the bulk of a longer piece goes 128 bytes at a time: four such
// registers, eight 16-byte lanes, each moved 1024 bits along per round,
// then folded into one lane for the loop above to finish.
constexpr uint64_t kFold1024Hi = fold_constant(1024 + 32), kFold1024Lo = fold_constant(1024 - 32);
constexpr uint64_t kFold256Hi = fold_constant(256 + 32), kFold256Lo = fold_constant(256 - 32);

__attribute__((target("avx2,pclmul,vpclmulqdq"))) inline __m256i fold_wide(__m256i x, __m256i k, const uint8_t* p) {
  const __m256i moved = _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11));
  return _mm256_xor_si256(moved, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

__attribute__((target("avx2,pclmul,vpclmulqdq"))) inline __m256i fold_wide_into(__m256i x, __m256i k, __m256i next) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)), next);
}

// Folds the bulk of a piece of at least 256 bytes, 128 bytes a round, into
// one 16-byte lane at the front of what is left, and hands that to
// crc_fold with the rest (at least 64 bytes stay for it); the raw register
// in and out. *DATA and *LENGTH are left at the bytes not yet taken.
__attribute__((target("avx2,pclmul,vpclmulqdq"))) uint32_t crc_fold_wide(uint32_t c, const uint8_t** data, uint32_t* length) {
  const uint8_t* p = *data;
  uint32_t n = *length;
  const __m256i k1024 = _mm256_set_epi64x(static_cast<long long>(kFold1024Lo), static_cast<long long>(kFold1024Hi),
                                          static_cast<long long>(kFold1024Lo), static_cast<long long>(kFold1024Hi));
  const __m256i k256 = _mm256_set_epi64x(static_cast<long long>(kFold256Lo), static_cast<long long>(kFold256Hi),
                                         static_cast<long long>(kFold256Lo), static_cast<long long>(kFold256Hi));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Lo), static_cast<long long>(kFold128Hi));
  const __m256i* v = reinterpret_cast<const __m256i*>(p);
  // The register goes into the first four message bytes.
  const __m256i first = _mm256_inserti128_si256(_mm256_setzero_si256(), _mm_cvtsi32_si128(static_cast<int>(c)), 0);
  __m256i x0 = _mm256_xor_si256(_mm256_loadu_si256(v), first);
  __m256i x1 = _mm256_loadu_si256(v + 1), x2 = _mm256_loadu_si256(v + 2), x3 = _mm256_loadu_si256(v + 3);
  p += 128;
  n -= 128;
  // Rounds while more than 64 bytes would be left after them: the last
  // lanes are folded into the bytes that follow by crc_fold's loop.
  for (; n >= 128 + 64; p += 128, n -= 128) {
    x0 = fold_wide(x0, k1024, p);
    x1 = fold_wide(x1, k1024, p + 32);
    x2 = fold_wide(x2, k1024, p + 64);
    x3 = fold_wide(x3, k1024, p + 96);
  }
  // Four registers into one (each moved 256 bits onto the next), its two
  // lanes into one: the 16 bytes before p, as a lane of the message.
  __m256i x = fold_wide_into(x0, k256, x1);
  x = fold_wide_into(x, k256, x2);
  x = fold_wide_into(x, k256, x3);
  const __m128i lo = _mm256_castsi256_si128(x), hi = _mm256_extracti128_si256(x, 1);
  const __m128i lane = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lo, k128, 0x00), _mm_clmulepi64_si128(lo, k128, 0x11)), hi);
  // The lane is the remainder-equivalent of everything before p: as the
  // CRC register of those bytes it is taken through the tables, and the
  // rest goes on from that register.
  uint8_t bytes[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), lane);
  *data = p;
  *length = n;
  return crc_update(0, bytes, 16);
}

int g_crc_clmul = -1;  // -1 until the CPU has been asked
int g_crc_wide = -1;

inline bool crc_clmul() {
  if (g_crc_clmul < 0) g_crc_clmul = __builtin_cpu_supports("pclmul") ? 1 : 0;
  return g_crc_clmul != 0;
}

inline bool crc_wide() {
  if (g_crc_wide < 0)
    g_crc_wide = crc_clmul() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq") ? 1 : 0;
  return g_crc_wide != 0;
}
#endif
}  // namespace

uint32_t kv_crc32(const void* data, uint32_t length, uint32_t previous) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = previous ^ 0xFFFFFFFFu;
#if KV_CRC_CLMUL
  if (length >= 256 && crc_wide()) c = crc_fold_wide(c, &p, &length);
  if (length >= 64 && crc_clmul()) c = crc_fold(c, &p, &length);
#endif
  return crc_update(c, p, length) ^ 0xFFFFFFFFu;
}

uint32_t kv_crc32_portable(const void* data, uint32_t length, uint32_t previous) {
  return crc_update(previous ^ 0xFFFFFFFFu, static_cast<const uint8_t*>(data), length) ^ 0xFFFFFFFFu;
}
