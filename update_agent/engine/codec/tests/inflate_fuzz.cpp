// One fuzz input: the first bytes choose the mode, a cut and a damage of the
// checkpoint; the rest is a compressed stream. The stream is inflated in two
// runs joined by a checkpoint, and again from the damaged checkpoint with a
// recorded history. Nothing may be read or written out of bounds.
#include <stdint.h>
#include <string.h>

#include "engine/codec/zcodec.h"
#include "engine/codec/zhandlers.h"

namespace {
uint8_t g_arena[1u << 20];
uint8_t *g_finish = g_arena + sizeof(g_arena);
void *fuzz_alloc(uint32_t size) {
  uint32_t r = (size + 3u) & ~3u;
  if ((size_t)(g_finish - g_arena) < r) return nullptr;
  g_finish -= r;
  return g_finish;
}
void fuzz_release(void *p) {
  uint8_t *q = (uint8_t *)p;
  if (q >= g_finish && q <= g_arena + sizeof(g_arena)) g_finish = q;
}
const uint32_t kModes[] = {0, 1, 2, 3, 7, 8, 9, 5};
}  // namespace

extern "C" int codec_fuzz_one(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  static uint8_t window[32768], out[1u << 17], checkpoint[8192], history[70000];
  uint32_t mode = kModes[data[0] & 7];
  size_t body = size - 4;
  size_t cut = body ? ((size_t)data[1] | ((size_t)data[2] << 8)) % (body + 1) : 0;
  uint8_t damage = data[3];
  const uint8_t *stream = data + 4;
  // The input picks the mode; what was in force is put back at the end.
  const uint32_t saved_mode = zc_compat_mode, saved_param = zc_compat_param;
  zc_compat_mode = mode;
  g_finish = g_arena + sizeof(g_arena);
  memset(checkpoint, 0, sizeof(checkpoint));
  int32_t r1 = z_inflate_chunk(stream, out, nullptr, nullptr, checkpoint, nullptr, window, (uint32_t)cut, 0,
                               fuzz_alloc, fuzz_release, sizeof(out));
  if (r1 >= 0 && z_checkpoint_size(checkpoint) != 0) {
    uint8_t saved[8192];
    memcpy(saved, checkpoint, sizeof(saved));
    z_inflate_chunk(stream + cut, out, saved, nullptr, nullptr, history, window, (uint32_t)(body - cut), 0,
                    fuzz_alloc, fuzz_release, sizeof(out));
    memcpy(saved, checkpoint, sizeof(saved));
    saved[2 + damage % 45] ^= (uint8_t)(damage | 1);
    z_inflate_chunk(stream + cut, out, saved, history, nullptr, nullptr, window, (uint32_t)(body - cut), 0,
                    fuzz_alloc, fuzz_release, sizeof(out));
  }
  zc_compat_mode = saved_mode;
  zc_compat_param = saved_param;
  zc_gzip_capture = nullptr;
  return 0;
}

#if defined(UA_CODEC_LIBFUZZER)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return codec_fuzz_one(data, size); }
#endif
