// The compressor that the codec tables create: a deflater in the engine's
// work RAM, taken from its end and given back last in first out.
#include <string.h>

#include "engine/codec/zcodec.h"
#include "engine/codec/zhandlers.h"
#include "engine/mal.h"

namespace {

// The work RAM hands out blocks on 4-byte boundaries; the compressor's
// records hold pointers and 64-bit words, which need 8 on a 64-bit host.
// Each block is taken 7 bytes longer and its start rounded up to 8 inside
// it; a mark (size 0) is passed through. deflater_destroy gives back the
// work RAM to the mark taken before the stream, padding included.
void *engine_alloc_aligned(uint32_t size) {
  if (size == 0) return mal_allocate_from_end(0);
  if (size > 0xFFFFFFFFu - 7u) return nullptr;
  uintptr_t p = (uintptr_t)mal_allocate_from_end(size + 7u);
  if (p == 0) return nullptr;
  return (void *)((p + 7u) & ~(uintptr_t)7u);
}

}  // namespace

void *deflater_create(uint32_t kind_word, uint32_t, uint32_t, uint32_t, uint32_t) {
  void *mark = mal_allocate_from_end(0);
  zc_stream *strm = (zc_stream *)engine_alloc_aligned(sizeof(zc_stream));
  if (strm == nullptr) return nullptr;
  memset(strm, 0, sizeof(*strm));
  if (!compat_word_apply(kind_word)) return nullptr;
  strm->avail_out = 0;
  zc_init(strm, 1, engine_alloc_aligned, mal_set_free_finish);
  // A gzip member header takes its fields from the target layout's blob.
  zc_deflate_member_header(strm, compat_layout_blob(0));
  // The callbacks take no opaque word: it keeps the work-RAM mark taken
  // before the record, for deflater_destroy.
  strm->opaque = mark;
  return strm;
}

void *z_deflate_create_compat(uint32_t kind_word, uint32_t unused1, uint32_t unused2, uint32_t unused3,
                              uint32_t physical_position) {
  const uint8_t *blob = nullptr;
  uint32_t length = 0;
  if (compat_table_find(physical_position, &blob, &length, 0, 1) != 0) return nullptr;
  compat_table_select(blob, length, 0);
  return deflater_create(kind_word, unused1, unused2, unused3, physical_position);
}
