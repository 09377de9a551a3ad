// Test-side writer of compressed images: segments cut into chunks, each
// chunk compressed on its own with the engine deflate under a compatibility
// mode (or kept as it is when that is not shorter), with the layout stream
// that describes them, the decompressed view and the decompressed start of
// every sector.
#ifndef ENGINE_CODEC_TESTS_COMP_IMAGE_WRITER_H
#define ENGINE_CODEC_TESTS_COMP_IMAGE_WRITER_H

#include <stdint.h>

#include <vector>

#include "codec_test_support.h"

namespace codec_test {

struct SegmentPlan {
  uint32_t gap = 0;          // bytes before the segment (0xEE in both views)
  Bytes content;             // decompressed content
  bool one_chunk = false;    // the whole segment is one chunk
  std::vector<bool> marked;  // chunks marked as raw runs (by chunk index)
  // The segment's own codec: the kind word written in the layout (bits 5-15
  // a compatibility word the compressor applies when it is created), and
  // the mode, parameter and member header fields its chunks are deflated
  // and inflated under. A mode of -1 takes the image's.
  uint32_t kind = 6;
  int32_t mode = -1;
  uint32_t param = 0;
  Bytes header_fields;
};

struct CompImage {
  Bytes image;                          // physical bytes, padded to whole sectors with 0xFF
  Bytes layout;                         // layout as stream 0 holds it
  Bytes view;                           // decompressed view
  std::vector<uint32_t> sector_starts;  // decompressed start per sector (sector count + 1)
  std::vector<uint32_t> chunk_ends;     // physical end of every chunk, in table order
  std::vector<uint32_t> chunk_modes;    // mode every chunk inflates under, in table order
  Bytes blob;                           // the layout's blob (the last field of the layout)
};

// Segments compressed under (mode, parameter) or their own codec; the blob
// written is header fields (for the gzip modes) + mode + parameter. With
// `compat_table` the blob is a table of per-position entries instead
// {u32 count, {u32 key, u32 length, entry blob}...}: one keyed at the
// physical start of every segment that has a deflated chunk (where the
// compressor of the segment looks up its entry) and one at every other
// deflated chunk's physical start (with the low two key bits set to 2 where
// the start is a multiple of 4: they are not part of the position), each
// holding the segment's header fields
// + mode + parameter.
CompImage write_comp_image(const std::vector<SegmentPlan> &segments, uint32_t chunk_size, uint32_t sector_size,
                           uint32_t mode, uint32_t param, const Bytes &header_fields = Bytes(),
                           bool compat_table = false);

// Appends a checkpoint table {u32 area size, {u16 sector, u16 length, bytes}..., u16 0xFFFF}.
void append_checkpoint_table(Bytes *stream, uint32_t area_size,
                             const std::vector<std::pair<uint16_t, Bytes>> &records);

}  // namespace codec_test

#endif
