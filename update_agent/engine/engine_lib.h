// The engine's own small library: byte and string routines, little-endian
// and image-order word access, unsigned division, CRC-32 and the delta
// header reader. No state except the image byte-order global.
#ifndef UA_ENGINE_ENGINE_LIB_H
#define UA_ENGINE_ENGINE_LIB_H

#include <stddef.h>
#include <stdint.h>

// Nonzero: image words are little-endian; zero: big-endian.
extern uint32_t kv_image_little_endian;

void kv_memcpy(void* destination, const void* source, uint32_t length);
void kv_memmove_bytes(void* destination, const void* source, uint32_t length);
void kv_memset(void* destination, uint8_t value, uint32_t length);
int kv_memcmp(const void* a, const void* b, uint32_t length);
// destination[i] += source[i] (or -=) for i < length, modulo 256; the two
// ranges are either the same or do not overlap.
void kv_add_bytes(uint8_t* destination, const uint8_t* source, uint32_t length);
void kv_subtract_bytes(uint8_t* destination, const uint8_t* source, uint32_t length);

uint32_t kv_udiv(uint32_t a, uint32_t b);
uint32_t kv_umod(uint32_t a, uint32_t b);

uint32_t kv_strlen(const char* s);
uint32_t kv_wcslen(const uint16_t* s);
int kv_wcscmp(const uint16_t* a, const uint16_t* b);
int kv_wcsnicmp(const uint16_t* a, const uint16_t* b, uint32_t n);
int kv_wcsicmp(const uint16_t* a, const uint16_t* b);
void kv_wcscpy(uint16_t* destination, const uint16_t* source);
void kv_widen(uint16_t* destination, const char* source);
const uint16_t* kv_wcsstr(const uint16_t* text, const uint16_t* part);

// Word access byte by byte at any alignment, built on the agent's
// byte_order.h; the image-order calls follow kv_image_little_endian.
uint32_t kv_load_u32_le(const uint8_t* p);
uint32_t kv_load_u16_le(const uint8_t* p);      // unsigned
int32_t kv_load_s16_le(const uint8_t* p);       // sign-extended
void kv_store_u32_le(uint8_t* p, uint32_t v);
void kv_store_u16_le(uint8_t* p, uint32_t v);
uint32_t kv_load_u32_image(const uint8_t* p);
int32_t kv_load_s16_image(const uint8_t* p);
void kv_store_u32_image(uint8_t* p, uint32_t v);

uint32_t kv_min_round(uint32_t x, uint32_t y, uint32_t m);

// CRC-32 (reflected 0xEDB88320, pre- and post-inverted); previous 0 starts.
// Long pieces are folded with carry-less multiplication where the host
// CPU has it; kv_crc32_portable is the table-driven code every target
// runs (the ARM image only this), with the same results.
uint32_t kv_crc32(const void* data, uint32_t length, uint32_t previous);
uint32_t kv_crc32_portable(const void* data, uint32_t length, uint32_t previous);

uint32_t kv_upi_version(void);
uint32_t kv_scout_version(void);

// Delta header: 22 little-endian words (88 bytes), plus the three section
// words in a 100-byte section header.
enum {
  DH_SIG = 0, DH_SIZE = 1, DH_VERSION = 2, DH_SCOUT_VERSION = 3, DH_EXCLUDED = 4,
  DH_NUM_DELTAS = 5, DH_NUM_BUFFERS = 6, DH_NUM_INTERNAL = 7, DH_FLAGS = 8,
  DH_FLAGS2 = 9, DH_OLD_OFFSET = 10, DH_NEW_OFFSET = 11, DH_OLD_SIZE = 12,
  DH_NEW_SIZE = 13, DH_SECTOR_SIZE = 14, DH_WORD15 = 15, DH_RAM_NEEDED = 16,
  DH_RAM_MINIMUM = 20, DH_WORDS = 22,
  DH_OLD_LENGTH = 22, DH_NEW_LENGTH = 23, DH_OLD_SIGNATURE = 24, SH_WORDS = 25
};
#define KV_DELTA_HEADER_BYTES 88u
#define KV_SECTION_HEADER_BYTES 100u
// Most back buffers (and internal buffers) a delta may declare.
#define KV_MAX_BACK_BUFFERS 10000u

// Converts the header words (allocated from the work RAM), records the
// buffer count and merges the flag words; 0 when the allocation fails.
uint32_t* read_delta_header(const uint8_t* bytes);

#endif
