// Spill list of the update pass of a compressed section: the bytes a chunk
// produced for sectors other than the one being written (their heads and
// tails), kept in work RAM at the start side until those sectors are
// written, so that no chunk is compressed twice.
#ifndef ENGINE_CODEC_COMP_SPILL_H
#define ENGINE_CODEC_COMP_SPILL_H

#include <stdint.h>

// Record layout: u16 tag (1 used, 0 free, 0xFFFF end of list), u32 size of
// the whole record; a used record follows with i32 key, u32 data length and
// the data. Keys: a sector's head is its number, its tail -4 - number.
#define SPILL_HEADER 14u
#define SPILL_FREE_MIN 6u

int32_t spill_head_key(uint32_t sector);
int32_t spill_tail_key(uint32_t sector);

// Empties the list (a lone end marker).
void spill_clear(uint8_t *list);
// Takes the record of key out of the list: its data (valid until the next
// put) and length, or null.
const uint8_t *spill_take(uint8_t *list, int32_t key, uint32_t *length);
// Puts bytes for sectors from k on (see the update pass): returns how many
// bytes the list grew by at its end, or 0xFFFFFFFF when the bytes do not
// fit below limit (the first byte the list may not use). A record that
// fits neither a free run nor the room at the end compacts the list first,
// so a list whose live records (SPILL_HEADER + length bytes each) and end
// marker stay within limit never refuses one; data taken earlier moves.
uint32_t spill_put(uint8_t *list, uint32_t k, const uint8_t *bytes, uint32_t length, uint32_t tail, uint32_t sector_size,
                   const uint8_t *limit);
// Bytes the list takes, end marker included.
uint32_t spill_size(const uint8_t *list);

#endif
