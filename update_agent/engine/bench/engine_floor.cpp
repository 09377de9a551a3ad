// The least work any apply of an image delta must do, as a command over the
// same files as ua_engine_apply, so that the bench can time it the same way
// and print how far the engine's apply is above it:
//
//   ua_engine_floor [--small-pages] [--fixed] OLD DELTA OUT [RAM_BYTES]
//
// The floor: process start, one read of OLD (through a read-only mapping of
// the file, as ua_engine_apply reads it) and of DELTA, the LZMA decoding
// of every LZMA stream of the delta's sections (with the decoder the engine
// uses, into one buffer per stream), CRC-32 over the old partition and over
// the partition written, and one write of a partition of OLD's size to OUT
// in flash blocks of 256 KiB. What OUT holds does not matter (OLD's bytes):
// making the new bytes is what the engine's own share is.
//
// --fixed: the fixed cost of the engine's command instead: process start,
// the mapping and first touch of RAM_BYTES of work RAM (default 8 MiB, the
// agent's; the engine's memory test writes every word of it), one pass over
// OLD and one read of DELTA, and the write of OUT; no decoding, no CRC-32. The
// engine's own share is its apply minus this.
//
// Memory is mapped as ua_engine_apply maps it: advised for huge pages, or
// with --small-pages in plain 4 KiB pages. Exit status 0 on success.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench_memory.h"

#include "LzmaDec.h"
#include "engine/engine_lib.h"
#include "engine/kv_flags.h"

namespace {

constexpr size_t kBlock = 0x40000;  // the agent's flash block size
constexpr uint32_t kStreams = 6;   // streams of a section body
constexpr uint32_t kLzmaHeader = 13;

bool g_small_pages = false;

// Anonymous memory on a 2 MiB boundary, advised for huge pages unless
// --small-pages.
uint8_t* map_memory(size_t size) { return bench_memory::map_memory(size, false, g_small_pages); }

// The whole file in memory: mapped read-only when `mapped` (as
// ua_engine_apply reads OLD), else read into fresh memory.
bool read_whole(const char* path, uint8_t** data, size_t* size, bool mapped) {
  int fd = open(path, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  *size = static_cast<size_t>(st.st_size);
  if (mapped && *size) {
    void* m = mmap(nullptr, *size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    *data = static_cast<uint8_t*>(m);
    return m != MAP_FAILED;
  }
  *data = map_memory(*size ? *size : 1);
  bool ok = *data != nullptr;
  for (size_t done = 0; ok && done < *size;) {
    ssize_t got = pread(fd, *data + done, *size - done, static_cast<off_t>(done));
    ok = got > 0;
    if (ok) done += static_cast<size_t>(got);
  }
  close(fd);
  return ok;
}

uint32_t u32_at(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void* lzma_alloc(void*, size_t size) { return malloc(size); }
void lzma_free(void*, void* p) { free(p); }
ISzAlloc g_lzma_alloc = {lzma_alloc, lzma_free};

// Decodes one LZMA stream (13-byte header, then the coded data) whole.
bool decode_stream(const uint8_t* stream, uint32_t length) {
  if (length < kLzmaHeader) return length == 0;
  const uint32_t size = u32_at(stream + 5);
  if (u32_at(stream + 9) != 0 || static_cast<int32_t>(size) < 0) return false;
  if (size == 0) return true;
  uint8_t* out = map_memory(size);
  if (!out) return false;
  SizeT out_size = size, in_size = length - kLzmaHeader;
  ELzmaStatus status;
  const SRes res = LzmaDecode(out, &out_size, stream + kLzmaHeader, &in_size, stream, LZMA_PROPS_SIZE,
                              LZMA_FINISH_ANY, &status, &g_lzma_alloc);
  return res == SZ_OK && out_size == size;
}

// Every LZMA stream of the section whose 100-byte header is at `offset`.
bool decode_section(const uint8_t* delta, size_t delta_size, size_t offset) {
  if (offset + KV_SECTION_HEADER_BYTES > delta_size) return false;
  const uint8_t* h = delta + offset;
  const uint64_t body = offset + KV_SECTION_HEADER_BYTES + 2ull * u32_at(h + 4 * DH_NUM_INTERNAL) +
                        12ull * u32_at(h + 4 * DH_EXCLUDED);
  if (body + 1 + 4 * kStreams > delta_size) return false;
  const uint8_t coding = delta[body];
  uint64_t at = body + 1 + 4 * kStreams;
  for (uint32_t i = 0; i < kStreams; ++i) {
    const uint32_t length = u32_at(delta + body + 1 + 4 * i);
    if (at + length > delta_size) return false;
    // Coding 0: stored; 0xFF: streams 0 and 1 in zlib blocks; else LZMA.
    const bool lzma = coding != 0 && !(coding == 0xFF && i < 2);
    if (lzma && !decode_stream(delta + at, length)) return false;
    at += length;
  }
  return true;
}

bool decode_delta(const uint8_t* delta, size_t delta_size) {
  if (delta_size < KV_SECTION_HEADER_BYTES) return false;
  if (!(u32_at(delta + 4 * DH_FLAGS) & KV_FLAG_MULTI_SECTION)) return decode_section(delta, delta_size, 0);
  const uint32_t sections = u32_at(delta + 4 * DH_NUM_DELTAS);
  size_t offset = KV_SECTION_HEADER_BYTES;
  for (uint32_t s = 0; s < sections; ++s) {
    if (!decode_section(delta, delta_size, offset)) return false;
    offset += (u32_at(delta + offset + 4 * DH_SIZE) + 3u) & ~3u;
  }
  return true;
}

}  // namespace

const char kUsage[] =
    "usage: %s [--small-pages] [--fixed] [--] OLD DELTA OUT [RAM_BYTES]\n"
    "  the least work of any apply of DELTA over OLD (decoding its streams, CRC-32 of both partitions,\n"
    "  one write of OUT), timed by ua_engine_bench beside ua_engine_apply over the same files\n"
    "  --fixed        the fixed cost of ua_engine_apply instead: process start, first touch of RAM_BYTES\n"
    "                 of work RAM (default 8 MiB), one pass over OLD, one read of DELTA, the write of OUT\n"
    "  --small-pages  4 KiB pages only\n";

int main(int argc, char** argv) {
  bool fixed = false;
  // Options first, up to "--" or the first other word.
  int first = 1;
  for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; ++first) {
    const char* arg = argv[first];
    if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) {
      printf(kUsage, argv[0]);
      return 0;
    }
    if (!strcmp(arg, "--")) {
      ++first;
      break;
    }
    if (!strcmp(arg, "--small-pages")) {
      g_small_pages = true;
    } else if (!strcmp(arg, "--fixed")) {
      fixed = true;
    } else {
      fprintf(stderr, "%s: unknown option: %s\n", argv[0], arg);
      fprintf(stderr, kUsage, argv[0]);
      return 2;
    }
  }
  if (argc - first < 3 || argc - first > 4) {
    fprintf(stderr, kUsage, argv[0]);
    return 2;
  }
  size_t ram = 8u << 20;
  if (argc - first > 3) {
    char* end = nullptr;
    const char* text = argv[first + 3];
    errno = 0;
    const unsigned long long value = strtoull(text, &end, 0);
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || value == 0 || value > (1ull << 32)) {
      fprintf(stderr, "%s: RAM_BYTES %s: not a number of bytes from 1 to 4 GiB\n", argv[0], text);
      return 2;
    }
    ram = static_cast<size_t>(value);
  }
  uint8_t *old_image = nullptr, *delta = nullptr;
  size_t old_size = 0, delta_size = 0;
  if (!read_whole(argv[first], &old_image, &old_size, true) || !read_whole(argv[first + 1], &delta, &delta_size, false)) {
    fprintf(stderr, "cannot read %s or %s\n", argv[first], argv[first + 1]);
    return 2;
  }
  uint32_t crc = 0;
  if (fixed) {
    uint32_t* work = reinterpret_cast<uint32_t*>(map_memory(ram));
    if (!work) return 2;
    for (size_t i = 0; i < ram / 4; ++i) reinterpret_cast<volatile uint32_t*>(work)[i] = static_cast<uint32_t>(i);
    // Every page of OLD brought in, as the engine's check of its source does.
    for (size_t at = 0; at < old_size; at += 4096) crc += reinterpret_cast<volatile const uint8_t*>(old_image)[at];
  } else {
    if (!decode_delta(delta, delta_size)) {
      fprintf(stderr, "%s: not a delta whose streams decode\n", argv[first + 1]);
      return 1;
    }
    crc = kv_crc32(old_image, static_cast<uint32_t>(old_size), 0);
  }
  int out = open(argv[first + 2], O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return 2;
  for (size_t at = 0; at < old_size; at += kBlock) {
    const size_t n = old_size - at < kBlock ? old_size - at : kBlock;
    if (!fixed) crc = kv_crc32(old_image + at, static_cast<uint32_t>(n), crc);
    if (pwrite(out, old_image + at, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) return 2;
  }
  if (close(out) != 0) return 2;
  // The checksum is used, so that no compiler drops its computation.
  return crc == 0x12345678u && old_size == 1 ? 3 : 0;
}
