// The sector checkpoints the engine's per-sector decompression makes from
// an image's physical bytes, beside those the test-side writer makes from
// the deflate data on its own: field by field the same, so a delta's
// target checkpoint table serves the engine as its own checkpoints would.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "codec_test_support.h"
#include "comp_delta.h"
#include "engine/codec/comp_layout.h"
#include "engine/codec/zcodec.h"
#include "engine/core_io.h"
#include "engine/core_state.h"
#include "engine/efd_services.h"
#include "engine/mal.h"
#include "engine/stream_reader.h"
#include "kvsim.h"

namespace {

using comp_gen::Bytes;

const std::vector<uint32_t>* g_starts = nullptr;
uint32_t image_sector_start(comp_layout*, uint32_t k) { return (*g_starts)[k]; }

// The engine's checkpoint of every sector that starts inside a deflated
// chunk, made by upi_comp_decompress_sector over the image in RAM on a
// private flash and work RAM.
std::vector<std::pair<uint16_t, Bytes>> engine_checkpoints(const comp_gen::Image& im, uint32_t type) {
  std::vector<std::pair<uint16_t, Bytes>> out;
  static kvsim::LowMemory* ram = new kvsim::LowMemory(32u << 20);
  kvsim::Flash flash;
  flash.block_size = 1024;
  flash.delta = im.written.layout;
  codec_test::append_checkpoint_table(&flash.delta, (im.sectors() + 1) * (2 * 32768 + 1024), {});
  flash.image = im.physical();
  kvsim::Flash* saved_flash = kvsim::current;
  kvsim::current = &flash;
  memset(&vcmG, 0, sizeof(vcmG));
  efd_reset_globals();
  efd_mode = EFD_MODE_COMPAT;
  vcmG.read_delta = read_delta;
  vcmG.sector_size = im.spec.sector_size;
  mal_create(ram->data(), ram->free_size());
  mal_create_internal(nullptr, 0);
  const uint32_t saved_mode = zc_compat_mode, saved_param = zc_compat_param;
  g_starts = &im.starts;
  comp_pass_calls calls;
  memset(&calls, 0, sizeof(calls));
  calls.sector_start = image_sector_start;
  // The live target layout: a member header's later fields are read with
  // the flags of its blob.
  comp_layout& L = comp_target_layout;
  memset(&L, 0, sizeof(L));
  L.calls = &calls;
  stream_reader reader;
  stream_reader_setup(&reader, 0, 0, 0, static_cast<uint32_t>(flash.delta.size()));
  stream_buffer* slot = nullptr;
  Bytes physical = im.physical();
  bool ok = stream_open_reader(&reader, 0, &slot) == 0 && upi_comp_select_codec(type, nullptr, nullptr) == 0 &&
            upi_comp_read_layout(&L, static_cast<uint32_t>(physical.size()), &reader, 1) == 0 &&
            upi_comp_read_checkpoints(&L, &reader) == 0 && upi_comp_select_codec(type, nullptr, &L) == 0;
  L.window = ok ? static_cast<uint8_t*>(mal_allocate(COMP_WINDOW_SIZE)) : nullptr;
  ok = ok && L.window;
  for (uint32_t t = 1; ok && t < im.sectors(); ++t) {
    if (!im.mid_chunk[t]) continue;
    void* mark = mal_allocate_from_end(0);
    uint8_t* cp = upi_comp_decompress_sector(t, &L, physical.data(), nullptr, COMP_READ_IN_RAM);
    mal_set_free_finish(mark);
    ok = cp != nullptr && vcmG.status == 0;
    if (ok) out.push_back({static_cast<uint16_t>(t), Bytes(cp, cp + comp_sector_checkpoint_size(cp))});
  }
  kvsim::current = saved_flash;
  efd_mode = EFD_MODE_NONE;
  zc_compat_mode = saved_mode;
  zc_compat_param = saved_param;
  EXPECT_TRUE(ok) << "the engine makes no checkpoint";
  return out;
}

// Offsets in a sector checkpoint ([u16 L] then the inflate record after its
// own u16): the pending length, the last four input bytes and the reserved
// bytes; and the decoder state that waits for a literal or length code.
const size_t kLength = 13, kLastInput = 25, kReservedEnd = 33;
const uint8_t kWaitsForCode = 18;
// The decoder state that reads a gzip member header's name.
const uint8_t kReadsName = 6;

struct Case {
  const char* name;
  uint32_t type, mode, param;
  Bytes header;
  bool one_chunk;
  // Not 0: a gzip member's header crosses a sector start this many bytes
  // into the member (inside its name).
  uint32_t into_member = 0;
};

void unedited(size_t, Bytes&) {}

comp_gen::Image case_image(const Case& c) {
  if (c.into_member)
    return comp_gen::make_image(
        comp_gen::member_header_across_a_sector_spec(c.mode, c.param, c.header, unedited, c.into_member));
  comp_gen::ImageSpec spec = comp_gen::text_and_code_spec(c.mode, c.param, c.header, 41, false);
  spec.segments[0].one_chunk = c.one_chunk;
  return comp_gen::make_image(spec);
}

TEST(CompCheckpointTest, TheWritersSectorCheckpointsAreTheEnginesOwn) {
  const Case cases[] = {
      {"zlib 4 KiB chunks", 1, 1, 9, {}, false},
      {"zlib, text as one stream", 1, 1, 9, {}, true},
      {"raw deflate level 6, text as one stream", 6, 0, 6, {}, true},
      {"gzip members with a named header", 4, 7, 9, {0x08, 0x21, 0x43, 0x65, 0x07, 0x02, 0x03, 'k', 'e', 'r', 'n', 'e', 'l', 0}, false},
      // Byte 3 of a checkpoint taken while the name is read holds the
      // decoder's extra-bits count, not the member's flags.
      {"gzip members, a named header across a sector start", 4, 7, 9,
       {0x08, 0x21, 0x43, 0x65, 0x07, 0x02, 0x03, 'k', 'e', 'r', 'n', 'e', 'l', 0}, false, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const comp_gen::Image im = case_image(c);
    const std::vector<std::pair<uint16_t, Bytes>> writer = comp_gen::sector_checkpoints(im);
    const std::vector<std::pair<uint16_t, Bytes>> engine = engine_checkpoints(im, c.type);
    ASSERT_EQ(writer.size(), engine.size());
    ASSERT_FALSE(writer.empty());
    size_t with_history = 0, in_name = 0;
    for (size_t i = 0; i < writer.size(); i++) {
      SCOPED_TRACE(writer[i].first);
      ASSERT_EQ(writer[i].first, engine[i].first);
      const Bytes &a = writer[i].second, &b = engine[i].second;
      ASSERT_EQ(a.size(), b.size());
      for (size_t j = 0; j < a.size(); j++) {
        if (j >= kLastInput && j < kReservedEnd) continue;
        // Waiting for a code, the decoder's pending length is the last
        // code's and is never read again.
        if (a[2] == kWaitsForCode && j >= kLength && j < kLength + 4) continue;
        EXPECT_EQ(a[j], b[j]) << "byte " << j;
      }
      const size_t record = 2 + (a[0] | a[1] << 8);
      with_history += (a[record] | a[record + 1] << 8) != 0;
      in_name += a[2] == kReadsName;
    }
    EXPECT_GT(with_history, 0u);
    EXPECT_EQ(in_name, c.into_member ? 1u : 0u);
  }
}

}  // namespace
