// The module that the second build of the engine's apply command
// (ua_engine_apply_relinked) links in front of everything else, for the
// bench's pair of two builds of a real program: its code and data come
// first in the program, so that every function, call and address of the
// first build moves behind it, as a release that adds a module does. The
// command never calls it.
#include <stddef.h>
#include <stdint.h>

extern "C" {

// A table-driven CRC-16 (CCITT), its table built on first use.
uint16_t relinked_crc16(const uint8_t* data, size_t size) {
  static uint16_t table[256];
  static bool made = false;
  if (!made) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i << 8);
      for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
      table[i] = c;
    }
    made = true;
  }
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < size; ++i) crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

// Counts of each byte value and the most frequent one.
uint8_t relinked_most_frequent(const uint8_t* data, size_t size, uint32_t counts[256]) {
  for (int i = 0; i < 256; ++i) counts[i] = 0;
  for (size_t i = 0; i < size; ++i) ++counts[data[i]];
  uint8_t best = 0;
  for (int i = 1; i < 256; ++i)
    if (counts[i] > counts[best]) best = static_cast<uint8_t>(i);
  return best;
}

// Run-length coding of `data` into `out` (count, byte pairs); the bytes
// written, or 0 when `out` is too small.
size_t relinked_run_lengths(const uint8_t* data, size_t size, uint8_t* out, size_t room) {
  size_t put = 0;
  for (size_t i = 0; i < size;) {
    size_t n = 1;
    while (i + n < size && n < 255 && data[i + n] == data[i]) ++n;
    if (put + 2 > room) return 0;
    out[put++] = static_cast<uint8_t>(n);
    out[put++] = data[i];
    i += n;
  }
  return put;
}

}  // extern "C"
