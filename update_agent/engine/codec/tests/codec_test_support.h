// Shared fixtures of the codec tests: a corpus made at run time, a work-RAM
// stand-in that allocates from its end like the engine's allocator, and
// drivers for the engine codec and for system zlib (the oracle).
#ifndef ENGINE_CODEC_TESTS_CODEC_TEST_SUPPORT_H
#define ENGINE_CODEC_TESTS_CODEC_TEST_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "engine/codec/zc_stream.h"

namespace codec_test {

typedef std::vector<uint8_t> Bytes;

// Keeps the codec's compatibility mode and parameter as a test found them:
// a test that sets them for the codec under test (or runs a layout whose
// blob sets them) puts back what was in force, so that it leaves the next
// test nothing of its own.
struct CompatGuard {
  uint32_t mode, param;
  CompatGuard();
  ~CompatGuard();
  CompatGuard(const CompatGuard &) = delete;
  CompatGuard &operator=(const CompatGuard &) = delete;
};

struct CorpusItem {
  std::string name;
  Bytes data;
};

// text, ARM code, random, zeros, tiny, empty and a large mixed file.
const std::vector<CorpusItem> &corpus();
Bytes make_text(size_t n, uint32_t seed);
Bytes make_arm_code(size_t n, uint32_t seed);
Bytes make_random(size_t n, uint32_t seed);

// Work RAM allocated from its end; release(p) moves the finish mark back to
// p, giving back everything taken after p.
void arena_reset();
void *arena_alloc(uint32_t size);
void arena_release(void *p);
// A block on an 8-byte boundary inside one taken 7 bytes longer (the
// deflate's records hold pointers and 64-bit words); a mark passes through.
void *arena_alloc_aligned(uint32_t size);
size_t arena_used();

// System zlib: wrapper 0 zlib, 1 raw, 2 gzip.
Bytes zlib_compress(const Bytes &in, int level, int wrapper, int strategy = 0);
bool zlib_uncompress(const Bytes &in, int wrapper, Bytes *out);

// zlib's raw inflate (inflateInit2 with negative window bits: no header, no
// checksum), kept open and reset for every run, over the deflate data inside
// a zlib stream (its 2-byte header and 4-byte Adler-32 left out): the work
// the engine's inflate does, which by design computes no checksum.
class RawInflate {
 public:
  RawInflate();
  ~RawInflate();
  RawInflate(const RawInflate &) = delete;
  RawInflate &operator=(const RawInflate &) = delete;
  // Inflates into out, which holds exactly the unpacked size; true when the
  // data ends there.
  bool run(const Bytes &zlib_stream, Bytes *out);
  // The same over raw deflate data (no header or trailer).
  bool run_raw(const uint8_t *deflate_data, size_t size, Bytes *out);

 private:
  void *stream_;
};

// Engine deflate under a compatibility mode and parameter, with `blob` as
// the member header of the gzip modes: a stream opened in the arena as
// deflater_create opens one in the work RAM, driven by deflate_step and
// ended by deflater_destroy, input given in pieces of at most `piece`
// bytes (0 = all at once); the compressor is opened with `kind` (a kind
// word whose bits 5-15 may carry a compatibility word).
Bytes engine_deflate(const Bytes &in, uint32_t mode, uint32_t param, const Bytes &blob = Bytes(),
                     size_t piece = 0, uint32_t kind = 6);

// Engine inflate of a whole stream through z_inflate_chunk under a mode;
// returns the handler's result.
int32_t engine_inflate(const Bytes &in, uint32_t mode, Bytes *out, uint32_t room = 0);

// Runs a command through the shell; returns its exit status.
int run_command(const std::string &cmd);
Bytes read_file(const std::string &path);
void write_file(const std::string &path, const Bytes &data);
std::string temp_dir();

}  // namespace codec_test

#endif
