/*
 * Computes running CRC-32 and Adler-32 checksums, through zlib when ZC_HAVE_ZLIB is defined and
 * with plain loops otherwise. Each call takes the previous result, so data can be summed in
 * pieces.
 */
#include "engine/codec/zc_checksum.h"

#if defined(ZC_HAVE_ZLIB)
#include <zlib.h>

uint32_t zc_crc32(uint32_t crc, const uint8_t *data, uint32_t length) {
  return (uint32_t)crc32(crc, data, length);
}

uint32_t zc_adler32(uint32_t adler, const uint8_t *data, uint32_t length) {
  return (uint32_t)adler32(adler, data, length);
}

#else
// The bare-metal image has no zlib: the same functions, computed here.
uint32_t zc_crc32(uint32_t crc, const uint8_t *data, uint32_t length) {
  crc = ~crc;
  for (uint32_t i = 0; i < length; i++) {
    crc ^= data[i];
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

uint32_t zc_adler32(uint32_t adler, const uint8_t *data, uint32_t length) {
  uint32_t a = adler & 0xFFFFu, b = adler >> 16;
  while (length > 0) {
    // 5552 is the longest run for which b still fits in 32 bits, so the costly modulo is needed
    // only once per run.
    uint32_t n = length < 5552 ? length : 5552;
    length -= n;
    while (n--) {
      a += *data++;
      b += a;
    }
    a %= 65521u;
    b %= 65521u;
  }
  return (b << 16) | a;
}
#endif
