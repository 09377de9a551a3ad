// Source checkpoints carried in a back buffer: written behind a span's data
// for the sectors a step makes unreachable, bounded by the room, and read
// back on resume from the buffers filled before the cut.
#include <gtest/gtest.h>
#include <string.h>

#include "codec_test_support.h"
#include "comp_image_writer.h"
#include "engine/codec/comp_layout.h"
#include "engine/compressed/comp_buffers.h"
#include "engine/compressed/comp_path.h"
#include "engine/core_io.h"
#include "engine/core_state.h"
#include "engine/efd_services.h"
#include "engine/kv_engine.h"
#include "engine/mal.h"
#include "engine/stream_reader.h"
#include "kvsim.h"
#include "engine_test_env.h"

using namespace codec_test;

namespace {

const uint32_t kSector = 2048;
const uint32_t kBlock = 1024;
const uint32_t kData = 100;  // span data in front of the records

// Decompressed sector starts as the section tables would give them.
const std::vector<uint32_t> *starts = nullptr;
uint32_t sector_start(comp_layout *, uint32_t k) { return (*starts)[k]; }

struct CompBuffersTest : ::testing::Test {
  codec_test::CompatGuard compat_guard;
  kvsim::Flash flash;
  kvsim::LowMemory ram{8u << 20};
  CompImage img;
  std::vector<uint16_t> order, position;
  schedule_entry span[2];
  uint32_t first[2] = {0, 1};
  uint32_t cursor[1] = {7};
  uint32_t blocks[2] = {0, kBlock};
  section_record record;
  comp_pass_calls calls;
  comp_record_parts parts;

  void SetUp() override {
    engine_env_reset(flash, ram);
    vcmG.sector_size = kSector;
    std::vector<SegmentPlan> plan(1);
    plan[0].gap = 100;
    plan[0].content = make_text(40000, 5);
    img = write_comp_image(plan, 16384, kSector, 1, 9);
    starts = &img.sector_starts;
    memset(&calls, 0, sizeof(calls));
    calls.sector_start = sector_start;
    comp_begin_checkpoint_parts(&parts);
    flash.image = img.image;
    flash.block_size = kBlock;
    flash.backup.assign(2 * kBlock, 0xEE);
    // Ascending update order over every sector; one buffer, one span that
    // carries records behind 100 bytes of data.
    const uint32_t n = (uint32_t)(img.image.size() / kSector);
    for (uint32_t k = 0; k < n; k++) order.push_back((uint16_t)k), position.push_back((uint16_t)k);
    position.push_back((uint16_t)n);
    memset(&record, 0, sizeof(record));
    record.new_sectors = record.old_sectors = record.changed = record.all = record.order_count = n;
    record.order = order.data();
    record.position = position.data();
    memset(span, 0, sizeof(span));
    span[0].start = 0;
    span[0].source = KV_NO_SOURCE;
    span[0].length = kData;
    record.schedule = span;
    record.schedule_count = 1;
    record.schedule_first = first;
    record.schedule_cursor = cursor;
    record.buffers = 1;
    kv_block_size = kBlock;
    vcmG.blocks_per_sector = kSector / kBlock;
    vcmG.num_buffers = 1;
    vcmG.block_table = blocks;
    vcmG.block_table_entries = 2;
  }
  void TearDown() override {
    efd_mode = EFD_MODE_NONE;
    kvsim::current = nullptr;
  }

  // A fresh source layout of the image, as the set-up leaves it.
  void load(comp_layout *L, stream_reader *reader) {
    flash.delta = img.layout;
    Bytes table;
    table.insert(table.end(), {0x00, 0x40, 0x00, 0x00, 0xFF, 0xFF});  // 16 KiB area, no records
    flash.delta.insert(flash.delta.end(), table.begin(), table.end());
    stream_reader_setup(reader, 0, 0, 0, (uint32_t)flash.delta.size());
    stream_buffer *slot = nullptr;
    ASSERT_EQ(stream_open_reader(reader, 0, &slot), 0u);
    memset(L, 0, sizeof(*L));
    L->calls = &calls;
    ASSERT_EQ(upi_comp_select_codec(1, nullptr, nullptr), 0u);
    ASSERT_EQ(upi_comp_read_layout(L, (uint32_t)img.image.size(), reader, 1), 0u);
    ASSERT_EQ(upi_comp_read_checkpoints(L, reader), 0u);
    L->window = (uint8_t *)mal_allocate(COMP_WINDOW_SIZE);
    L->source_flag = 1;
  }
};

TEST_F(CompBuffersTest, RecordsWrittenBehindTheSpanAreReadBackOnResume) {
  comp_layout L, fresh;
  stream_reader r1, r2;
  load(&L, &r1);
  std::vector<uint32_t> inside;
  for (uint32_t t = 1; t < L.sector_count; t++)
    if (L.checkpoint_state[t] == 1) inside.push_back(t);
  ASSERT_GE(inside.size(), 3u);

  Bytes buffer(kSector, 0x11);
  uint32_t length = upi_comp_put_checkpoints(&record, buffer.data(), &span[0], &L, kSector, &parts);
  ASSERT_EQ(vcmG.status, 0u);
  ASSERT_GT(length, kData + 2);
  EXPECT_EQ(buffer[length - 2], 0xFF);
  EXPECT_EQ(buffer[length - 1], 0xFF);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + kData, [](uint8_t b) { return b == 0x11; }));
  // Every record written leaves its sector's state at 0.
  uint32_t kept = 0;
  for (uint32_t t : inside) kept += L.checkpoint_state[t] == 0;
  EXPECT_GT(kept, 0u);

  // The buffer on flash (the span keeps its data length: the records
  // follow the data); a run resumed at step 1 reads it back.
  std::copy(buffer.begin(), buffer.end(), flash.backup.begin());
  load(&fresh, &r2);
  ASSERT_EQ(upi_comp_restore_checkpoints(&record, &fresh, 2), 0u);
  EXPECT_EQ(cursor[0], 0u);
  for (uint32_t t : inside) {
    if (L.checkpoint_state[t] != 0) continue;
    SCOPED_TRACE(t);
    ASSERT_NE(fresh.checkpoints[t], nullptr);
    EXPECT_EQ(fresh.checkpoint_state[t], 0);
    uint32_t size = comp_sector_checkpoint_size(L.checkpoints[t]);
    ASSERT_EQ(comp_sector_checkpoint_size(fresh.checkpoints[t]), size);
    EXPECT_EQ(memcmp(fresh.checkpoints[t], L.checkpoints[t], size), 0);
  }
  // A restored checkpoint decompresses its sector like the original.
  uint32_t t = inside.back();
  Bytes b(kSector * 16);
  ASSERT_NE(upi_comp_decompress_sector(t, &fresh, nullptr, b.data(), COMP_READ_IMAGE), nullptr);
  EXPECT_EQ(vcmG.status, 0u);
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + 512, img.view.begin() + img.sector_starts[t]));
}

TEST_F(CompBuffersTest, RoomLimitsTheRecordsAndOtherSpansCarryNone) {
  comp_layout L;
  stream_reader r;
  load(&L, &r);
  Bytes buffer(kSector, 0x11);
  // Room for the data and the end marker only: no record, state stays 1.
  uint32_t length = upi_comp_put_checkpoints(&record, buffer.data(), &span[0], &L, kData + 3, &parts);
  EXPECT_EQ(length, kData + 2);
  for (uint32_t t = 1; t < L.sector_count; t++) {
    if (L.checkpoints[t] == nullptr) {
      EXPECT_NE(L.checkpoint_state[t], 0) << t;
    }
  }
  // A span with a source sector keeps its length and writes nothing.
  span[0].source = 3;
  Bytes before = buffer;
  EXPECT_EQ(upi_comp_put_checkpoints(&record, buffer.data(), &span[0], &L, kSector, &parts), kData);
  EXPECT_EQ(buffer, before);
}

// A record larger than a buffer: its first part goes behind the whole
// records of the first buffer filled at the step, the rest starts the next
// ones. Read back from all of them it is the sector's checkpoint; from the
// first alone it is not taken (a reader of whole records only stops at a
// part).
TEST_F(CompBuffersTest, ARecordLargerThanABufferGoesInPartsOverTheBuffersOfItsStep) {
  comp_layout L;
  stream_reader r1;
  load(&L, &r1);
  // Four buffers, each with one span filled at step 0.
  const uint32_t kBuffers = 4;
  schedule_entry spans[kBuffers];
  uint32_t firsts[kBuffers + 1], cursors[kBuffers], table[2 * kBuffers];
  for (uint32_t i = 0; i < kBuffers; i++) {
    spans[i] = span[0];
    spans[i].length = i == 0 ? kData : 0;
    firsts[i] = i;
    cursors[i] = 0;
    table[2 * i] = 2 * i * kBlock;
    table[2 * i + 1] = (2 * i + 1) * kBlock;
  }
  firsts[kBuffers] = kBuffers;
  record.schedule = spans;
  record.schedule_first = firsts;
  record.schedule_cursor = cursors;
  record.schedule_count = kBuffers;
  record.buffers = kBuffers;
  vcmG.num_buffers = kBuffers;
  vcmG.block_table = table;
  vcmG.block_table_entries = 2 * kBuffers;
  flash.backup.assign(2 * kBuffers * kBlock, 0xEE);
  std::vector<Bytes> bytes(kBuffers, Bytes(kSector, 0x11));
  std::vector<uint32_t> lengths;
  comp_begin_checkpoint_parts(&parts);
  for (uint32_t i = 0; i < kBuffers; i++)
    lengths.push_back(upi_comp_put_checkpoints(&record, bytes[i].data(), &spans[i], &L, kSector, &parts));
  comp_end_checkpoint_parts(&parts);
  ASSERT_EQ(vcmG.status, 0u);
  for (uint32_t i = 0; i < kBuffers; i++) {
    EXPECT_EQ(bytes[i][lengths[i] - 2], 0xFF) << i;
    EXPECT_EQ(bytes[i][lengths[i] - 1], 0xFF) << i;
  }
  // Whole records still go first: the first buffer starts with one.
  EXPECT_EQ(bytes[0][kData + 1] & 0x80, 0);
  const uint32_t tagged = bytes[1][0] | (bytes[1][1] << 8);
  ASSERT_NE(tagged & COMP_RECORD_PART, 0u) << "the second buffer starts with a part";
  const uint32_t big = tagged & ~COMP_RECORD_PART;
  ASSERT_LT(big, L.sector_count);
  ASSERT_NE(L.checkpoints[big], nullptr);
  const uint32_t size = comp_sector_checkpoint_size(L.checkpoints[big]);
  EXPECT_GT(size + 2, kSector);
  EXPECT_EQ(L.checkpoint_state[big], 0) << "its last part found a buffer";

  for (bool all : {true, false}) {
    SCOPED_TRACE(all);
    std::fill(flash.backup.begin(), flash.backup.end(), 0xFF);
    for (uint32_t i = 0; i < (all ? kBuffers : 1); i++)
      std::copy(bytes[i].begin(), bytes[i].end(), flash.backup.begin() + i * kSector);
    comp_layout fresh;
    stream_reader r2;
    load(&fresh, &r2);
    ASSERT_EQ(upi_comp_restore_checkpoints(&record, &fresh, 2), 0u);
    if (!all) {
      EXPECT_EQ(fresh.checkpoints[big], nullptr);
      EXPECT_EQ(fresh.checkpoint_state[big], 1);
      continue;
    }
    ASSERT_NE(fresh.checkpoints[big], nullptr);
    EXPECT_EQ(fresh.checkpoint_state[big], 0);
    ASSERT_EQ(comp_sector_checkpoint_size(fresh.checkpoints[big]), size);
    EXPECT_EQ(memcmp(fresh.checkpoints[big], L.checkpoints[big], size), 0);
    Bytes b(kSector * 16);
    ASSERT_NE(upi_comp_decompress_sector(big, &fresh, nullptr, b.data(), COMP_READ_IMAGE), nullptr);
    EXPECT_EQ(vcmG.status, 0u);
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 512, img.view.begin() + img.sector_starts[big]));
  }
}

TEST_F(CompBuffersTest, ABufferFilledAtTheResumeStepIsNotRead) {
  comp_layout L;
  stream_reader r;
  load(&L, &r);
  flash.backup.assign(flash.backup.size(), 0x00);  // would parse as sector 0 records
  long reads = flash.backup_reads;
  ASSERT_EQ(upi_comp_restore_checkpoints(&record, &L, 0), 0u);
  EXPECT_EQ(flash.backup_reads, reads);
  EXPECT_EQ(cursor[0], 0u);
  // Past the span's steps (a later span would hold the resume step): not read either.
  span[0].start = 0;
  record.changed = 1;
  ASSERT_EQ(upi_comp_restore_checkpoints(&record, &L, 4), 0u);
  EXPECT_EQ(flash.backup_reads, reads);
}

}  // namespace
