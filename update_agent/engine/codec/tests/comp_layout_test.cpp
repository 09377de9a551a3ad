// Compressed layouts read from a section's stream 0, the codec selection of
// the compression types and the chunk cache.
#include <gtest/gtest.h>
#include <string.h>

#include "codec_test_support.h"
#include "engine/codec/comp_layout.h"
#include "engine/core_io.h"
#include "engine/core_state.h"
#include "engine/efd_services.h"
#include "engine/kv_engine.h"
#include "engine/mal.h"
#include "engine/stream_reader.h"
#include "kvsim.h"

using namespace codec_test;

namespace {

// Test-side writer of a layout.
struct SegmentDesc {
  uint16_t kind;
  uint32_t gap;
  uint32_t decompressed_word;  // bit 31: one chunk
  // The sum over all chunks; the reader takes the last chunk's length as what the listed ones
  // leave over.
  uint32_t physical;
  std::vector<uint32_t> chunk_lengths;  // all chunks but the last
};

// Writes the stream from plain numbers, with no compressor behind them, so tests can state lengths
// and runs that contradict one another.
struct LayoutWriter {
  Bytes out;
  void u16(uint32_t v) {
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
  }
  // 254 is the largest one-byte value. 255 becomes FF FF 00, and 65535 becomes FF FF FF FF FF 00
  // 00, because 0xFFFF in the 16-bit field announces the 32-bit form.
  void varint(uint32_t v) {
    if (v < 255) {
      out.push_back((uint8_t)v);
    } else if (v < 65535) {
      out.push_back(0xFF);
      u16(v);
    } else {
      out.push_back(0xFF);
      u16(0xFFFF);
      u32(v);
    }
  }
  void layout(uint32_t chunk_size, const std::vector<SegmentDesc> &segments, const std::vector<uint32_t> &runs,
              const Bytes &blob) {
    u16((uint32_t)segments.size());
    u32(chunk_size);
    for (const SegmentDesc &s : segments) {
      u16(s.kind);
      u32(s.gap);
      u32(s.decompressed_word);
      u32(s.physical);
    }
    for (const SegmentDesc &s : segments)
      for (uint32_t len : s.chunk_lengths) {
        // The limit is 0xFFFF itself, since that value is the escape.
        if (len < 0xFFFF) {
          u16(len);
        } else {
          u16(0xFFFF);
          u32(len);
        }
      }
    for (uint32_t r : runs) varint(r);
    u32((uint32_t)blob.size());
    out.insert(out.end(), blob.begin(), blob.end());
  }
};

struct CompLayoutTest : ::testing::Test {
  // Reading a blob can change the global mode and parameter, as SegmentsEntriesAndSentinel shows;
  // this member puts them back when the test object goes away.
  codec_test::CompatGuard compat_guard;
  kvsim::Flash flash;
  kvsim::LowMemory ram{4u << 20};
  stream_reader reader;
  comp_layout layout;

  // Tests also call this between cases, so it has to rebuild everything a previous read touched:
  // engine globals, the heap over the same RAM, and the layout, whose pointers lead into the old
  // heap.
  void SetUp() override {
    kvsim::current = &flash;
    memset(&vcmG, 0, sizeof(vcmG));
    efd_reset_globals();
    efd_mode = EFD_MODE_COMPAT;
    vcmG.read_delta = read_delta;
    vcmG.sector_size = 512;
    mal_create(ram.data(), ram.free_size());
    mal_create_internal(nullptr, 0);
    memset(&layout, 0, sizeof(layout));
    // The layout tests rely on type 1 being selected: under it kind 6 is accepted and kind 5 is
    // refused.
    upi_comp_select_codec(1, nullptr, nullptr);
  }
  void TearDown() override {
    efd_mode = EFD_MODE_NONE;
    // The flash is a member of the fixture and dies with it, so the global pointer must not
    // outlive the test.
    kvsim::current = nullptr;
  }
  // Places the coded bytes after 41 filler bytes, so a reader that ignored the section offset
  // would see 0xAA instead of the layout. The reader stays open at the end of the layout, which
  // lets upi_comp_read_checkpoints go on with the table that follows.
  uint32_t read(const Bytes &coded, uint32_t image_length) {
    flash.delta.assign(41, 0xAA);
    flash.delta.insert(flash.delta.end(), coded.begin(), coded.end());
    stream_reader_setup(&reader, 0, 0, 41, (uint32_t)coded.size());
    stream_buffer *slot = nullptr;
    stream_open_reader(&reader, 0, &slot);
    return upi_comp_read_layout(&layout, image_length, &reader, 1);
  }
};

TEST_F(CompLayoutTest, SegmentsEntriesAndSentinel) {
  LayoutWriter w;
  // Segment 1 at 512: three chunks of 1000 (800, 1000 stored, 300 last).
  // Segment 2 after a gap of 5, one chunk (bit 31), stored.
  w.layout(1000, {{6, 512, 2900, 2100, {800, 1000}}, {6, 5, 0x80000000u | 700, 700, {}}}, {4}, Bytes{1, 2, 0x07, 0x06});
  ASSERT_EQ(read(w.out, 4000), 0u);
  EXPECT_EQ(layout.segment_count, 2u);
  // 4000 bytes in sectors of 512 need a partly filled eighth one.
  EXPECT_EQ(layout.sector_count, 8u);
  EXPECT_EQ(comp_chunk_limit, 512u);
  comp_segment *s1 = &layout.segments[1], *s2 = &layout.segments[2], *sentinel = &layout.segments[3];
  EXPECT_EQ(s1->physical_start, 512u);
  EXPECT_EQ(s1->decompressed_start, 512u);
  EXPECT_EQ(s2->physical_start, 512u + 2100 + 5);
  EXPECT_EQ(s2->decompressed_start, 512u + 2900 + 8);  // gap 5 after a 4-aligned end: +8
  EXPECT_EQ(s2->chunk_size, COMP_ONE_CHUNK);
  ASSERT_EQ(layout.entry_count, 4u);
  // An entry holds the physical end of its chunk, not its start; here the ends are 1312, 2312,
  // 2612 and 3317, with flags in the high bits.
  EXPECT_EQ(layout.chunk_table[0], 512u + 800);
  // Stored, because the chunk has 1000 bytes on both sides.
  EXPECT_EQ(layout.chunk_table[1], (512u + 1800) | COMP_ENTRY_STORED);
  EXPECT_EQ(layout.chunk_table[2], 512u + 2100);  // last chunk: 300 physical for 900 decompressed
  EXPECT_EQ(layout.chunk_table[3], (512u + 2105 + 700) | COMP_ENTRY_STORED);
  EXPECT_EQ(s2->first_entry, layout.chunk_table + 3);
  // The entries of a segment run from its first_entry up to that of the next, so the sentinel
  // closes the range of the last segment. Its physical start lies 0x7FFFFFFF past the data, which
  // keeps it beyond every real position.
  EXPECT_EQ(sentinel->first_entry, layout.chunk_table + 4);
  EXPECT_EQ(sentinel->physical_start, 512u + 2105 + 700 + 0x7FFFFFFFu);
  ASSERT_EQ(layout.blob.length, 4u);
  // SetUp selected the codec without a layout; only this call takes the mode and parameter from
  // the blob, whose last two bytes are 7 and 6.
  upi_comp_select_codec(1, nullptr, &layout);
  EXPECT_EQ(zc_compat_mode, 7u);
  EXPECT_EQ(zc_compat_param, 6u);
}

TEST_F(CompLayoutTest, SectorMapAtSegmentStarts) {
  struct MapCase {
    uint32_t gap;
    uint8_t state1, state2;
    int seg1;  // segment index of sector 1
  };
  // Sector 1 starts at 512. With a gap of 512 the segment starts right there and the empty
  // checkpoint will do. With 511 the sector begins one byte into the compressed data and needs a
  // checkpoint of its own. With 513 it begins in the gap, which belongs to segment index 0. Sector
  // 2, at 1024, is inside the data in all three cases.
  const MapCase cases[] = {{512, 0, 1, 1}, {511, 1, 1, 1}, {513, 0, 1, 0}};
  for (const MapCase &c : cases) {
    SetUp();
    LayoutWriter w;
    w.layout(4096, {{6, c.gap, 3000, 2000, {}}}, {1}, Bytes());
    ASSERT_EQ(read(w.out, 4096), 0u) << c.gap;
    EXPECT_EQ(layout.checkpoint_state[0], 0u);
    EXPECT_EQ(layout.checkpoint_state[1], c.state1) << c.gap;
    EXPECT_EQ(layout.checkpoint_state[2], c.state2) << c.gap;
    EXPECT_EQ(layout.sector_segment[1], &layout.segments[c.seg1]) << c.gap;
    if (c.state1 == 0) {
      EXPECT_EQ(layout.checkpoints[1], comp_empty_checkpoint(&layout));
    }
    // Sectors after the last segment: last segment, no checkpoint needed.
    EXPECT_EQ(layout.checkpoint_state[7], 0u);
    // The map has an entry past the last sector: 4096 / 512 = 8 sectors, and index 8 is valid.
    EXPECT_EQ(layout.sector_segment[8], &layout.segments[1]);
  }
}

TEST_F(CompLayoutTest, MarkedRuns) {
  LayoutWriter w;
  // Nine listed lengths of 50 leave 500 - 450 = 50 for the tenth chunk.
  std::vector<uint32_t> lengths(9, 50);
  w.layout(100, {{6, 0, 1000, 500, lengths}}, {2, 3, 1, 4}, Bytes());
  ASSERT_EQ(read(w.out, 600), 0u);
  ASSERT_EQ(layout.entry_count, 10u);
  for (uint32_t e = 0; e < 10; e++) {
    // Runs 2, 3, 1, 4 skip entries 0 and 1, mark 2 to 4, skip 5 and mark 6 to 9.
    bool marked = (e >= 2 && e <= 4) || e >= 6;
    EXPECT_EQ((layout.chunk_table[e] & COMP_ENTRY_MARKED) != 0, marked) << e;
  }
  // A run reaching past the table is cut at its end.
  SetUp();
  LayoutWriter w2;
  // Skipping 8 and marking 500 would reach entry 507, but only 8 and 9 exist.
  w2.layout(100, {{6, 0, 1000, 500, lengths}}, {8, 500}, Bytes());
  ASSERT_EQ(read(w2.out, 600), 0u);
  EXPECT_TRUE(layout.chunk_table[9] & COMP_ENTRY_MARKED);
}

struct BadLayout {
  const char *name;
  uint32_t chunk_size;
  SegmentDesc segment;
  std::vector<uint32_t> runs;
  uint32_t status;
};

TEST_F(CompLayoutTest, DamagedLayoutsAreRefused) {
  // The numbers break one rule each. Lengths 150 + 100 pass the 200 physical bytes of their
  // segment. Runs 0, 1 mark the first chunk, whose 150 physical bytes exceed its 100 decompressed
  // ones. A start of 0x3FFFFFF0 plus 100 bytes passes 0x40000000.
  const BadLayout cases[] = {
      {"chunk size 0", 0, {6, 0, 1000, 500, {}}, {1}, KV_ERR_CORRUPT},
      {"codec kind without handler", 1000, {5, 0, 1000, 500, {}}, {1}, KV_ERR_CORRUPT},
      {"kind beyond the tables", 1000, {30, 0, 1000, 500, {}}, {1}, KV_ERR_CORRUPT},
      {"chunk past its segment", 100, {6, 0, 300, 200, {150, 100}}, {3}, KV_ERR_CORRUPT},
      {"marked chunk longer than decompressed", 100, {6, 0, 300, 400, {150, 50}}, {0, 1}, KV_ERR_CORRUPT},
      {"physical end beyond 30 bits", 100, {6, 0x3FFFFFF0u, 50, 100, {}}, {1}, KV_ERR_CORRUPT},
  };
  for (const BadLayout &c : cases) {
    SetUp();
    LayoutWriter w;
    w.layout(c.chunk_size, {c.segment}, c.runs, Bytes());
    EXPECT_EQ(read(w.out, 4096), c.status) << c.name;
  }
  // A truncated stream is refused through the reader's status.
  SetUp();
  LayoutWriter w;
  w.layout(100, {{6, 0, 1000, 500, std::vector<uint32_t>(9, 50)}}, {1}, Bytes());
  // The last six bytes are the blob length (4), the one-byte run and half of the final chunk
  // length, so the stream ends inside the length list.
  w.out.resize(w.out.size() - 6);
  EXPECT_NE(read(w.out, 4096), 0u);
}

TEST_F(CompLayoutTest, CheckpointTables) {
  LayoutWriter w;
  w.layout(4096, {{6, 100, 3000, 2000, {}}}, {1}, Bytes());
  // Area of 20 bytes: records for sectors 2 (6 bytes) and 3 (4 bytes).
  w.u32(20);
  w.u16(2);
  w.u16(6);
  for (uint8_t b : {4, 0, 1, 2, 3, 4}) w.out.push_back(b);
  w.u16(3);
  w.u16(4);
  for (uint8_t b : {2, 0, 9, 9}) w.out.push_back(b);
  w.u16(0xFFFF);
  ASSERT_EQ(read(w.out, 4096), 0u);
  ASSERT_EQ(upi_comp_read_checkpoints(&layout, &reader), 0u);
  ASSERT_NE(layout.checkpoints[2], nullptr);
  EXPECT_EQ(layout.checkpoints[2][2], 1);
  // Record contents are packed one after the other, without their sector and length fields.
  EXPECT_EQ(layout.checkpoints[3], layout.checkpoints[2] + 6);
  // Loading a record clears the state, so this sector no longer waits for a checkpoint.
  EXPECT_EQ(layout.checkpoint_state[2], 0u);
  EXPECT_EQ(layout.checkpoint_cursor, layout.checkpoints[3] + 4);
  // Appends beyond the area are refused.
  uint8_t more[16] = {0};
  // The two records use 6 + 4 = 10 of the 20 bytes, so 10 more fit exactly and the single byte
  // after them does not.
  EXPECT_NE(comp_checkpoint_append(&layout, more, 10), nullptr);
  EXPECT_EQ(comp_checkpoint_append(&layout, more, 1), nullptr);
  EXPECT_EQ(vcmG.status, KV_ERR_NO_RAM);

  struct BadTable {
    const char *name;
    uint32_t area, sector, length;
    uint32_t status;
  };
  // An image of 4096 bytes has 8 sectors, so sector 9 is out of range; 12 bytes cannot fit an area
  // of 8.
  const BadTable bad[] = {{"sector past the count", 64, 9, 4, KV_ERR_CORRUPT},
                          {"record larger than the area", 8, 1, 12, KV_ERR_NO_RAM}};
  for (const BadTable &c : bad) {
    SetUp();
    LayoutWriter b;
    b.layout(4096, {{6, 100, 3000, 2000, {}}}, {1}, Bytes());
    b.u32(c.area);
    b.u16(c.sector);
    b.u16(c.length);
    b.out.insert(b.out.end(), c.length, 0);
    b.u16(0xFFFF);
    ASSERT_EQ(read(b.out, 4096), 0u);
    EXPECT_EQ(upi_comp_read_checkpoints(&layout, &reader), c.status) << c.name;
  }
}

// Only the address of this function matters: the test compares it with the installed pointer.
uint32_t fake_cramfs(uint32_t position, uint32_t, uint8_t *, comp_segment *, uint32_t, comp_layout *) {
  return position;
}

TEST_F(CompLayoutTest, CodecSelection) {
  for (uint32_t type = 0; type < 20; type++) {
    // Cleared on each turn so that a refused type leaves no status behind for the next one.
    vcmG.status = 0;
    uint32_t flag = 0;
    uint32_t st = upi_comp_select_codec(type, &flag, nullptr);
    bool supported = type == 1 || type == 3 || type == 4 || type == 6 || type == 11 || type == 14;
    EXPECT_EQ(st, supported ? 0u : KV_ERR_COMPRESSION) << type;
    // The flag and the window size are expected for refused types as well.
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(comp_window_size, COMP_WINDOW_SIZE);
  }
  vcmG.status = 0;
  upi_comp_select_codec(1, nullptr, nullptr);
  EXPECT_EQ(comp_decompress_handlers[COMP_KIND_ZLIB], (z_decompress_handler)z_inflate_chunk);
  EXPECT_EQ(comp_create_table[COMP_KIND_ZLIB], (z_compressor_create)deflater_create);
  upi_comp_select_codec(14, nullptr, nullptr);
  EXPECT_EQ(comp_decompress_handlers[COMP_KIND_ZLIB], (z_decompress_handler)z_inflate_chunk_compat);
  EXPECT_EQ(comp_create_table[COMP_KIND_ZLIB], (z_compressor_create)z_deflate_create_compat);
  // Type 14 swaps the inflate and create handlers but keeps the same step function.
  EXPECT_EQ(comp_step_table[COMP_KIND_ZLIB], (z_compressor_step)deflate_step);
  upi_comp_select_codec(3, nullptr, nullptr);
  EXPECT_EQ(comp_post_process, (comp_post_process_fn)post_process_none);
  upi_comp_select_codec(3, nullptr, nullptr, fake_cramfs);
  EXPECT_EQ(comp_post_process, (comp_post_process_fn)fake_cramfs);
  // Selecting a codec without a function must drop the one installed before.
  upi_comp_select_codec(1, nullptr, nullptr);
  EXPECT_EQ(comp_post_process, (comp_post_process_fn)post_process_none);
  EXPECT_STREQ(comp_type_name(14), "valid but not updated!");
  EXPECT_STREQ(comp_type_name(6), "zImage");
}

TEST_F(CompLayoutTest, ChunkCache) {
  // The limit is the slot size here, so it has to be set before the cache is initialised; a
  // 2000-byte chunk then takes two slots.
  comp_chunk_limit = 1000;
  ASSERT_EQ(chunk_cache_init(), 0u);
  int hit = 1;
  // A miss also returns a slot and files the key under it, so the same request right after it is a
  // hit.
  int a = chunk_cache_find(0x100, 1000, &hit);
  EXPECT_EQ(hit, 0);
  EXPECT_EQ(chunk_cache_find(0x100, 1000, &hit), a);
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(chunk_cache_find(0x200, 6000, &hit), -1);  // more than five slots: never cached
  // A two-slot chunk, then others until the oldest is replaced (hits do not
  // renew stamps).
  int b = chunk_cache_find(0x300, 2000, &hit);
  EXPECT_EQ(hit, 0);
  EXPECT_EQ(comp_cache[b].key, comp_cache[b + 1].key);
  chunk_cache_find(0x400, 1000, &hit);
  // The cache is now full: 0x100 has one slot, 0x300 two, and 0x400 and 0x500 one each.
  chunk_cache_find(0x500, 1000, &hit);
  chunk_cache_find(0x100, 1000, &hit);
  EXPECT_EQ(hit, 1);
  int f = chunk_cache_find(0x600, 1000, &hit);
  EXPECT_EQ(hit, 0);
  EXPECT_EQ(f, a);  // 0x100 was cached longest ago
  // Dropping by the first slot must clear every slot of the chunk.
  chunk_cache_drop(b);
  EXPECT_EQ(comp_cache[b].key, 0u);
  EXPECT_EQ(comp_cache[b + 1].key, 0u);
}

TEST_F(CompLayoutTest, MutatedLayoutsAreReadSafely) {
  // Bounded fuzz: damaged layout streams and checkpoint tables give a status
  // or a layout, never an access out of range.
  LayoutWriter w;
  std::vector<uint32_t> lengths(9, 50);
  w.layout(100, {{6, 10, 1000, 500, lengths}, {6, 3, 0x80000000u | 700, 300, {}}}, {2, 3, 1, 4}, Bytes{1, 7, 9});
  w.u32(64);
  w.u16(1);
  w.u16(4);
  for (uint8_t b : {2, 0, 0, 0}) w.out.push_back(b);
  w.u16(0xFFFF);
  // The fixed seed makes every run repeat the same damage, so a failing case can be reproduced.
  uint32_t rng = 99;
  auto next = [&rng]() {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return rng;
  };
  for (int run = 0; run < 3000; run++) {
    SetUp();
    Bytes m = w.out;
    int edits = 1 + next() % 4;
    for (int e = 0; e < edits; e++) {
      size_t at = next() % m.size();
      // About one edit in five cuts the stream instead of changing a byte.
      if (next() % 5 == 0) {
        m.resize(at);
        // Keeps at least one byte, since the next edit takes a remainder by the size.
        if (m.empty()) m.push_back(0);
      } else {
        m[at] = (uint8_t)next();
      }
    }
    // Checkpoints are read only after an accepted layout, because they are stored through its
    // tables.
    if (read(m, 1 + next() % 8192) == 0) upi_comp_read_checkpoints(&layout, &reader);
  }
  // Statuses are not compared; reaching this point without a fault is the result.
  SUCCEED();
}

}  // namespace
