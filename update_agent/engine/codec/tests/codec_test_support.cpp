/*
 * Makes repeatable test data and runs the engine codec and system zlib over byte vectors, so that
 * one can be checked against the other. The codec takes its memory from a single arena handed out
 * from the top down, and g_finish is the only record of what is taken. engine_deflate and
 * engine_inflate both reset that arena first, so blocks obtained earlier do not survive a call to
 * either. engine_inflate restores the global mode, while engine_deflate leaves its mode and
 * parameter in force, so a caller that must not leak them holds a CompatGuard.
 */
#include "codec_test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include "engine/codec/zcodec.h"
#include "engine/codec/zhandlers.h"

namespace codec_test {

CompatGuard::CompatGuard() : mode(zc_compat_mode), param(zc_compat_param) {}
CompatGuard::~CompatGuard() {
  zc_compat_mode = mode;
  zc_compat_param = param;
}

namespace {
uint32_t lcg(uint32_t *s) {
  *s = *s * 1103515245u + 12345u;
  // The low bits of a power-of-two generator repeat with short periods, and callers use small
  // remainders and masks, so the lowest eight are dropped.
  return *s >> 8;
}

const size_t kArenaSize = 8u << 20;
uint8_t *g_arena = nullptr;
uint8_t *g_finish = nullptr;
}  // namespace

Bytes make_text(size_t n, uint32_t seed) {
  static const char *const words[] = {"the",    "update", "agent",  "writes", "sector", "flash",  "image",
                                      "delta",  "engine", "buffer", "of",     "and",    "a",      "to",
                                      "kernel", "block",  "stream", "window", "resume", "power",  "loss",
                                      "is",     "in",     "with",   "partition", "compressed", "checkpoint"};
  Bytes out;
  uint32_t s = seed;
  while (out.size() < n) {
    const char *w = words[lcg(&s) % (sizeof(words) / sizeof(words[0]))];
    out.insert(out.end(), w, w + strlen(w));
    uint32_t r = lcg(&s) % 16;
    out.push_back(r == 0 ? '\n' : r == 1 ? ',' : ' ');
  }
  // The loop adds whole words and may overshoot n, so the last one is cut here.
  out.resize(n);
  return out;
}

Bytes make_arm_code(size_t n, uint32_t seed) {
  static const uint32_t ops[] = {0xE59F0000u, 0xE1A00000u, 0xEB000000u, 0xE3A00000u, 0xE5900000u,
                                 0xE5800000u, 0xE12FFF1Eu, 0xE92D4000u, 0xE8BD8000u, 0x1A000000u};
  Bytes out;
  uint32_t s = seed;
  while (out.size() < n) {
    uint32_t op = ops[lcg(&s) % 10];
    // Only 0xEB000000 in the table passes this test and takes ten random low bits; the other words
    // take eight. The high bits stay fixed, which keeps the data compressible.
    uint32_t w = op | (lcg(&s) & ((op & 0x0F000000u) == 0x0B000000u ? 0x3FFu : 0xFFu));
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(w >> (8 * i)));
  }
  out.resize(n);
  return out;
}

Bytes make_random(size_t n, uint32_t seed) {
  Bytes out(n);
  uint32_t s = seed;
  for (size_t i = 0; i < n; i++) {
    // Zero maps to zero in these three steps, so a seed of 0 would yield only zero bytes.
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    out[i] = (uint8_t)(s >> 24);
  }
  return out;
}

const std::vector<CorpusItem> &corpus() {
  static std::vector<CorpusItem> items;
  if (items.empty()) {
    items.push_back({"text", make_text(100000, 1)});
    items.push_back({"arm", make_arm_code(65536, 2)});
    items.push_back({"random", make_random(50000, 3)});
    items.push_back({"zeros", Bytes(70000, 0)});
    items.push_back({"tiny", Bytes{'a', 'b', 'c'}});
    items.push_back({"one", Bytes{'x'}});
    items.push_back({"empty", Bytes()});
    // The mixed item is 90000 + 30000 + 40000 + 80000 = 240000 bytes, so one stream passes from
    // text to random bytes, zeros and code words.
    Bytes mixed = make_text(90000, 4);
    Bytes r = make_random(30000, 5);
    mixed.insert(mixed.end(), r.begin(), r.end());
    mixed.insert(mixed.end(), 40000, 0);
    Bytes a = make_arm_code(80000, 6);
    mixed.insert(mixed.end(), a.begin(), a.end());
    items.push_back({"mixed", mixed});
  }
  return items;
}

void arena_reset() {
  if (g_arena == nullptr) g_arena = (uint8_t *)malloc(kArenaSize);
  memset(g_arena, 0xA5, kArenaSize);  // leftovers of earlier use
  g_finish = g_arena + kArenaSize;
}

void *arena_alloc(uint32_t size) {
  if (g_arena == nullptr) arena_reset();
  uint32_t r = (size + 3u) & ~3u;
  if ((size_t)(g_finish - g_arena) < r) return nullptr;
  // A size of 0 leaves the mark where it is and returns it, which is how callers take a mark for
  // arena_release.
  g_finish -= r;
  return g_finish;
}

// The block at p itself stays taken, because the mark ends up at its start. Giving a block back
// needs a mark taken before it. Pointers below the current mark are ignored, so a release never
// lowers it.
void arena_release(void *p) {
  uint8_t *q = (uint8_t *)p;
  if (q >= g_finish && q <= g_arena + kArenaSize) g_finish = q;
}

void *arena_alloc_aligned(uint32_t size) {
  // Padding a zero size would take 7 bytes, rounded to 8, and the result would no longer be the
  // current mark.
  if (size == 0) return arena_alloc(0);
  uintptr_t p = (uintptr_t)arena_alloc(size + 7u);
  if (p == 0) return nullptr;
  return (void *)((p + 7u) & ~(uintptr_t)7u);
}

size_t arena_used() { return (size_t)(g_arena + kArenaSize - g_finish); }

Bytes zlib_compress(const Bytes &in, int level, int wrapper, int strategy) {
  z_stream z;
  memset(&z, 0, sizeof(z));
  // zlib selects the wrapper through the window bits: 15 is zlib, -15 raw, and 15 + 16 = 31 gzip.
  int bits = wrapper == 0 ? 15 : wrapper == 1 ? -15 : 31;
  deflateInit2(&z, level, Z_DEFLATED, bits, 8, strategy);
  Bytes out(deflateBound(&z, in.size()) + 64);
  z.next_in = (Bytef *)in.data();
  z.avail_in = (uInt)in.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool zlib_uncompress(const Bytes &in, int wrapper, Bytes *out) {
  z_stream z;
  memset(&z, 0, sizeof(z));
  int bits = wrapper == 0 ? 15 : wrapper == 1 ? -15 : 31;
  inflateInit2(&z, bits);
  // Output is capped at 16 MB; a longer stream cannot reach Z_STREAM_END, so the result is false.
  out->assign(16u << 20, 0);
  z.next_in = (Bytef *)in.data();
  z.avail_in = (uInt)in.size();
  z.next_out = out->data();
  z.avail_out = (uInt)out->size();
  int r = inflate(&z, Z_FINISH);
  out->resize(z.total_out);
  inflateEnd(&z);
  return r == Z_STREAM_END;
}

RawInflate::RawInflate() {
  // The parentheses zero the structure, and null allocator fields make zlib use its own.
  z_stream *z = new z_stream();
  if (inflateInit2(z, -15) != Z_OK) abort();
  stream_ = z;
}

RawInflate::~RawInflate() {
  z_stream *z = (z_stream *)stream_;
  inflateEnd(z);
  delete z;
}

bool RawInflate::run(const Bytes &zlib_stream, Bytes *out) {
  if (zlib_stream.size() < 6) return false;
  return run_raw(zlib_stream.data() + 2, zlib_stream.size() - 6, out);
}

bool RawInflate::run_raw(const uint8_t *deflate_data, size_t size, Bytes *out) {
  z_stream *z = (z_stream *)stream_;
  if (inflateReset(z) != Z_OK) return false;
  z->next_in = (Bytef *)deflate_data;
  z->avail_in = (uInt)size;
  z->next_out = out->data();
  z->avail_out = (uInt)out->size();
  // Both tests are needed: a stream that ends early leaves total_out short, and one that is too
  // long never reaches its end in this room.
  return inflate(z, Z_FINISH) == Z_STREAM_END && z->total_out == out->size();
}

Bytes engine_deflate(const Bytes &in, uint32_t mode, uint32_t param, const Bytes &blob, size_t piece, uint32_t kind) {
  arena_reset();
  zc_compat_mode = mode;
  zc_compat_param = param;
  const compat_blob member_header = {blob.empty() ? nullptr : blob.data(), (uint32_t)blob.size()};
  void *mark = arena_alloc(0);
  // The stream opened in the arena as deflater_create opens one in the work
  // RAM (kind word applied, zc_init, the mark kept for deflater_destroy),
  // with the given blob as its member header.
  zc_stream *d = (zc_stream *)arena_alloc_aligned(sizeof(zc_stream));
  if (d != nullptr) {
    memset(d, 0, sizeof(*d));
    // If the kind word is refused, no stream is opened and the result is empty.
    if (compat_word_apply(kind)) {
      zc_init(d, 1, arena_alloc_aligned, arena_release);
      zc_deflate_member_header(d, &member_header);
      d->opaque = mark;
    } else {
      d = nullptr;
    }
  }
  Bytes out(in.size() + in.size() / 8 + 1024);
  size_t in_pos = 0, out_pos = 0;
  if (d != nullptr) {
    do {
      size_t n = in.size() - in_pos;
      if (piece != 0 && n > piece) n = piece;
      // With 10 bytes and pieces of 4 the steps get 4, 4 and 2 when each is fully consumed, and
      // the third is last. Empty input is last at once, so it still gets one finishing step. Bytes
      // a step leaves unread are offered again, since in_pos moves by used_in.
      bool last = in_pos + n == in.size();
      uint32_t used_out = 0, used_in = 0;
      deflate_step(d, in.data() + in_pos, out.data() + out_pos, (uint32_t)(out.size() - out_pos), (uint32_t)n,
                   &used_out, &used_in, last ? 1 : 0);
      in_pos += used_in;
      out_pos += used_out;
      if (last) break;
    } while (true);
    deflater_destroy(d);
  }
  arena_release(mark);
  out.resize(out_pos);
  return out;
}

int32_t engine_inflate(const Bytes &in, uint32_t mode, Bytes *out, uint32_t room) {
  arena_reset();
  uint32_t saved_mode = zc_compat_mode;
  zc_compat_mode = mode;
  if (room == 0) room = 16u << 20;
  out->assign(room, 0);
  static uint8_t window[32768];
  int32_t r = z_inflate_chunk(in.data(), out->data(), nullptr, nullptr, nullptr, nullptr, window,
                              (uint32_t)in.size(), 0, arena_alloc, arena_release, room);
  zc_compat_mode = saved_mode;
  // Out is emptied for a zero or negative result, while r still reaches the caller.
  out->resize(r > 0 ? (size_t)r : 0);
  return r;
}

int run_command(const std::string &cmd) { return system(cmd.c_str()); }

Bytes read_file(const std::string &path) {
  // A file that cannot be opened looks the same as an empty one.
  Bytes out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

void write_file(const std::string &path, const Bytes &data) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return;
  if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

std::string temp_dir() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
  char tmpl[] = "/tmp/ua_codec_XXXXXX";
  char *d = mkdtemp(tmpl);
  return d ? std::string(d) : std::string("/tmp");
}

}  // namespace codec_test
