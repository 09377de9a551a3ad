// Adler-32 and CRC-32 as the codec uses them (chainable, zlib's values).
#ifndef ENGINE_CODEC_ZC_CHECKSUM_H
#define ENGINE_CODEC_ZC_CHECKSUM_H

#include <stdint.h>

uint32_t zc_crc32(uint32_t crc, const uint8_t *data, uint32_t length);
uint32_t zc_adler32(uint32_t adler, const uint8_t *data, uint32_t length);

#endif
