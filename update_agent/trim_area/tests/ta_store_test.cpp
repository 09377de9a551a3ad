// Unit store: API results, open's repairs, block growth, unit walk limits.
#include "store_fixture.h"

#include <map>
#include <optional>
#include <set>

#include "repair_model.h"

using ta_image::Block;
using ta_image::Slot;
using ta_image::Unit;

namespace {

Slot slot(const Block &b) {
  Slot s;
  s.blank = false;
  s.block = b;
  return s;
}

Block block_with(uint8_t seq, std::vector<Unit> units, uint8_t partition = 2, uint8_t type = 2) {
  Block b;
  b.sequence = seq;
  b.partition = partition;
  b.type = type;
  b.units = std::move(units);
  return b;
}

}  // namespace

TEST(TaStoreAdler, KnownValues) {
  EXPECT_EQ(1u, ta_adler32(nullptr, 0));
  const char *w = "Wikipedia";
  EXPECT_EQ(0x11E60398u, ta_adler32((const uint8_t *)w, 9));
  std::vector<uint8_t> big(100000, 0xFF);
  EXPECT_EQ(ta_image::adler32(big.data(), big.size()), ta_adler32(big.data(), (uint32_t)big.size()));
}

TEST(TaStoreLengthCode, Table) {
  struct {
    uint32_t length, block_size;
    uint8_t code;
  } cases[] = {{0, 0x20000, 0},       {1, 0x20000, 0},        {2048, 0x20000, 0},  {2049, 0x20000, 1},
               {4096, 0x20000, 1},    {0x1FFFF, 0x20000, 63}, {0x20000, 0x20000, 0xFF},
               {522240, 0x100000, 254}, {522241, 0x100000, 0xFF}};
  for (auto &c : cases) EXPECT_EQ(c.code, ta_length_code(c.length, c.block_size)) << c.length;
}

TEST_F(StoreTest, SetOpsAndOpenArguments) {
  EXPECT_EQ(TA_ERR_PARAM, ta_store_set_ops(nullptr, 0, flash.block_size, 4));
  EXPECT_EQ(TA_ERR_PARAM, ta_store_open(2, 0));
  EXPECT_EQ(TA_ERR_PARAM, ta_store_open(2, 6));
  ta_store_ops no_write = ops;
  no_write.write = nullptr;
  ASSERT_EQ(TA_OK, ta_store_set_ops(&no_write, 0, flash.block_size, 4));
  EXPECT_EQ(TA_ERR_OPS, ta_store_open(2, 3));
  EXPECT_EQ(TA_ERR_NOT_OPEN, ta_store_open(2, 1));  // reading needs no write callback
  EXPECT_EQ(TA_ERR_OPS, ta_store_set_ops(&ops, 0, flash.block_size, 4));  // while open
  EXPECT_EQ(TA_ERR_ALREADY_OPEN, ta_store_open(2, 1));
  EXPECT_EQ(TA_OK, ta_store_close());
  ASSERT_EQ(TA_OK, ta_store_set_ops(&ops, 0, flash.block_size, 0));
  EXPECT_EQ(TA_ERR_OPS, ta_store_open(2, 3));
  uint8_t type = 9;
  EXPECT_EQ(TA_ERR_OPS, ta_store_get_type(&type, 2));
}

TEST_F(StoreTest, BlankPartitionStaysOpenUntilFormat) {
  EXPECT_EQ(TA_ERR_NOT_OPEN, ta_store_open(2, 3));
  EXPECT_EQ(TA_ERR_ALREADY_OPEN, ta_store_open(2, 3));
  EXPECT_EQ(TA_ERR_NOT_OPEN, write(1, {1}));
  EXPECT_EQ(0u, ta_store_unit_size(1));
  EXPECT_EQ(TA_ERR_NOT_OPEN, ta_store_flush());
  EXPECT_EQ(TA_ERR_NOT_OPEN, ta_store_delete_unit(1));
  EXPECT_EQ(TA_ERR_BLOCK_TYPE, ta_store_format(3));
  EXPECT_EQ(TA_ERR_BLOCK_TYPE, ta_store_format(0));
  ASSERT_EQ(TA_OK, ta_store_format(2));
  EXPECT_EQ(TA_OK, write(1, {1, 2, 3}));
  EXPECT_EQ(TA_OK, ta_store_flush());
  reopen();
  EXPECT_EQ(std::vector<uint8_t>({1, 2, 3}), unit(1));
  uint8_t type = 0;
  EXPECT_EQ(TA_OK, ta_store_get_type(&type, 2));
  EXPECT_EQ(2, type);
}

TEST_F(StoreTest, ModeRules) {
  format_fresh();
  ASSERT_EQ(TA_OK, write(7, bytes_of("seven")));
  ASSERT_EQ(TA_OK, ta_store_flush());
  reopen(TA_MODE_READ);
  EXPECT_EQ(TA_ERR_MODE, write(7, bytes_of("x")));
  EXPECT_EQ(TA_ERR_MODE, ta_store_delete_unit(7));
  EXPECT_EQ(TA_ERR_MODE, ta_store_flush());
  EXPECT_EQ(TA_ERR_MODE, ta_store_format(2));
  EXPECT_EQ(bytes_of("seven"), unit(7));
  reopen(TA_MODE_WRITE_THROUGH);
  EXPECT_EQ(TA_ERR_MODE, ta_store_flush());
  uint8_t buf[5];
  EXPECT_EQ(TA_ERR_MODE, ta_store_read_unit(7, buf, 5));
  EXPECT_EQ(TA_ERR_MODE, ta_store_next_unit());
  // Write-through reaches the flash at once.
  ASSERT_EQ(TA_OK, write(8, bytes_of("eight")));
  reopen(TA_MODE_READ);
  EXPECT_EQ(bytes_of("eight"), unit(8));
  ta_store_close();
  EXPECT_EQ(TA_ERR_NOT_OPEN, ta_store_read_unit(7, buf, 5));
  EXPECT_EQ(0u, ta_store_unit_size(7));
}

TEST_F(StoreTest, ReadRules) {
  format_fresh();
  ASSERT_EQ(TA_OK, write(5, bytes_of("abcdef")));
  uint8_t buf[8];
  memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(TA_ERR_PARAM, ta_store_read_unit(5, buf, 5));
  EXPECT_EQ(TA_ERR_PARAM, ta_store_read_unit(5, buf, 7));
  for (uint8_t b : buf) EXPECT_EQ(0xEE, b);
  EXPECT_EQ(TA_ERR_NOT_FOUND, ta_store_read_unit(6, buf, 6));
  EXPECT_EQ(TA_ERR_NOT_FOUND, ta_store_delete_unit(6));
  EXPECT_EQ(TA_OK, ta_store_read_unit(5, buf, 6));
  EXPECT_EQ(0, memcmp(buf, "abcdef", 6));
}

TEST_F(StoreTest, BufferedChangesNeedFlush) {
  format_fresh();
  ASSERT_EQ(TA_OK, write(1, bytes_of("kept")));
  ASSERT_EQ(TA_OK, ta_store_flush());
  ASSERT_EQ(TA_OK, write(1, bytes_of("lost")));
  ASSERT_EQ(TA_OK, write(2, bytes_of("also lost")));
  reopen();  // closed without flush
  EXPECT_EQ(bytes_of("kept"), unit(1));
  EXPECT_EQ(0u, ta_store_unit_size(2));
}

TEST_F(StoreTest, SameSizeOverwriteChangesOnlyDataBytes) {
  format_fresh();
  ASSERT_EQ(TA_OK, write(1, bytes_of("aaaa")));
  ASSERT_EQ(TA_OK, write(2, bytes_of("bbbbbb")));
  ASSERT_EQ(TA_OK, ta_store_flush());
  std::vector<uint8_t> before(flash.bytes);
  int before_block = -1;
  for (uint32_t i = 0; i < flash.block_count; i++)
    if (!blank(i)) before_block = (int)i;
  ASSERT_EQ(TA_OK, write(1, bytes_of("AAAA")));
  ASSERT_EQ(TA_OK, ta_store_flush());
  int after_block = -1;
  for (uint32_t i = 0; i < flash.block_count; i++)
    if (!blank(i)) after_block = (int)i;
  ASSERT_NE(before_block, after_block);  // written into the spare
  const uint8_t *a = before.data() + (size_t)before_block * flash.block_size;
  const uint8_t *b = block(after_block);
  int differing = 0;
  for (uint32_t k = 8; k < 2048; k++) differing += a[k] != b[k];
  EXPECT_EQ(4, differing);  // the four data bytes, nothing else
  EXPECT_EQ(0, memcmp(b + 12 + 16, "AAAA", 4));
}

TEST_F(StoreTest, SizeChangeMovesUnitBehindTheOthers) {
  format_fresh();
  ASSERT_EQ(TA_OK, write(1, bytes_of("one")));
  ASSERT_EQ(TA_OK, write(2, bytes_of("two")));
  ASSERT_EQ(TA_OK, write(1, bytes_of("one, longer")));
  ASSERT_EQ(TA_OK, ta_store_close());
  reopen(TA_MODE_READ);  // nothing flushed: empty block
  EXPECT_EQ(TA_ERR_NOT_FOUND, ta_store_next_unit());
  reopen();
  ASSERT_EQ(TA_OK, write(1, bytes_of("one")));
  ASSERT_EQ(TA_OK, write(2, bytes_of("two")));
  ASSERT_EQ(TA_OK, write(1, bytes_of("one, longer")));
  ASSERT_EQ(TA_OK, ta_store_flush());
  reopen(TA_MODE_READ);
  uint32_t id = 0;
  uint8_t buf[32];
  ASSERT_EQ(TA_OK, ta_store_read_current(&id, buf, sizeof buf));
  EXPECT_EQ(2u, id);
  ASSERT_EQ(TA_OK, ta_store_next_unit());
  ASSERT_EQ(TA_OK, ta_store_read_current(&id, buf, sizeof buf));
  EXPECT_EQ(1u, id);
  EXPECT_EQ(0, memcmp(buf, "one, longer", 11));
  EXPECT_EQ(TA_ERR_NOT_FOUND, ta_store_next_unit());
  EXPECT_EQ(TA_OK, ta_store_read_current(&id, buf, sizeof buf));  // stays on the last unit
  EXPECT_EQ(TA_ERR_PARAM, ta_store_read_current(&id, buf, 10));
}

TEST_F(StoreTest, GrowingBlockLengthSteps) {
  // One unit whose padded end lands at the given offset.
  struct {
    uint32_t data_size;
    uint8_t code;
  } cases[] = {{2012, 0}, {2020, 1}, {2016, 0}, {4000, 1}, {4060, 1}, {4068, 2}};
  for (auto &c : cases) {
    ta_store_close();
    flash.bytes.assign(flash.bytes.size(), 0xFF);
    format_fresh();
    ASSERT_EQ(TA_OK, write(1, std::vector<uint8_t>(c.data_size, 0x5A)));
    ASSERT_EQ(TA_OK, ta_store_flush());
    int found = 0;
    for (uint32_t i = 0; i < flash.block_count; i++) {
      if (blank(i)) continue;
      found++;
      EXPECT_EQ(c.code, block(i)[ta_image::kBlockLengthCodeAt]) << c.data_size;
    }
    EXPECT_EQ(1, found);
    reopen();
    EXPECT_EQ(c.data_size, ta_store_unit_size(1));
  }
}

TEST_F(StoreTest, TypeOneBlocksKeepWholeLength) {
  format_fresh(1);
  ASSERT_EQ(TA_OK, write(1, std::vector<uint8_t>(100, 1)));
  ASSERT_EQ(TA_OK, ta_store_flush());
  int found = 0;
  for (uint32_t i = 0; i < flash.block_count; i++) {
    if (blank(i)) continue;
    found++;
    EXPECT_EQ(0xFF, block(i)[ta_image::kBlockLengthCodeAt]);
    EXPECT_EQ(1, block(i)[ta_image::kBlockTypeAt]);
  }
  EXPECT_EQ(1, found);
}

TEST_F(StoreTest, SameSequenceNumberKeepsFirstInFlashOrder) {
  load({slot(block_with(3, {ta_image::text_unit(1, "first")})), slot(block_with(3, {ta_image::text_unit(1, "second")}))});
  ASSERT_EQ(TA_OK, ta_store_open(2, 3));
  EXPECT_EQ(bytes_of("first"), unit(1));
  EXPECT_TRUE(blank(1));
  EXPECT_FALSE(blank(0));
}

// Three blocks of one number: the first later one is the copy of the
// first and goes; the third block's units stay and win over the first's.
// The number it shares with the first is given up for one of its own, so
// the next open finds nothing to repair. The free block lies behind the
// blocks (the third one's units move there: two blocks are left) or before
// them (no place behind the first block for the third one's units: they go
// to the free block, and once the third is erased, unit 1 is written again
// into its place, behind the first: three blocks are left).
TEST_F(StoreTest, ThreeBlocksOfOneSequenceNumber) {
  const Slot blocks[] = {
      slot(block_with(3, {ta_image::text_unit(1, "first"), ta_image::text_unit(2, "only in first")})),
      slot(block_with(3, {ta_image::text_unit(1, "second"), ta_image::text_unit(3, "only in second")})),
      slot(block_with(3, {ta_image::text_unit(1, "third"), ta_image::text_unit(4, "only in third")}))};
  const std::vector<Slot> layouts[] = {{blocks[0], blocks[1], blocks[2], Slot()},
                                       {Slot(), blocks[0], blocks[1], blocks[2]}};
  const std::map<uint32_t, std::vector<uint8_t>> want = {{1, bytes_of("third")},
                                                         {2, bytes_of("only in first")},
                                                         {3, bytes_of("<absent>")},
                                                         {4, bytes_of("only in third")}};
  for (const std::vector<Slot> &layout : layouts) {
    SCOPED_TRACE(layout[0].blank ? "free block first" : "free block last");
    ta_store_close();
    load(layout);
    // A reading opening without write and erase callbacks repairs in RAM
    // only: the same values, the flash untouched.
    const std::vector<uint8_t> as_loaded(flash.bytes);
    ta_store_ops read_only = ops;
    read_only.write = nullptr;
    read_only.erase = nullptr;
    ASSERT_EQ(TA_OK, ta_store_set_ops(&read_only, 0, flash.block_size, flash.block_count));
    ASSERT_EQ(TA_OK, ta_store_open(2, 1));
    for (auto &w : want) EXPECT_EQ(w.second, unit(w.first)) << "unit " << w.first << ", read-only";
    EXPECT_EQ(as_loaded, flash.bytes);
    ta_store_close();
    ASSERT_EQ(TA_OK, ta_store_set_ops(&ops, 0, flash.block_size, flash.block_count));
    ASSERT_EQ(TA_OK, ta_store_open(2, 3));
    for (auto &w : want) EXPECT_EQ(w.second, unit(w.first)) << "unit " << w.first;
    std::set<uint8_t> sequences;
    for (uint32_t i = 0; i < flash.block_count; i++)
      if (!blank(i)) {
        EXPECT_TRUE(sequences.insert(block(i)[ta_image::kBlockSequenceAt]).second) << "block " << i;
      }
    EXPECT_EQ(layout[0].blank ? 3u : 2u, sequences.size());
    std::vector<uint8_t> after_repair(flash.bytes);
    flash.reset_counters();
    reopen();
    EXPECT_EQ(0u, flash.ops);
    EXPECT_EQ(after_repair, flash.bytes);
    for (auto &w : want) EXPECT_EQ(w.second, unit(w.first)) << "unit " << w.first << " after a second open";
  }
}

// No free block for the third one's new copy: the copy of the first makes
// room for it, and the repair still comes out right.
TEST_F(StoreTest, ThreeBlocksOfOneSequenceNumberOnAFullFlash) {
  load({slot(block_with(3, {ta_image::text_unit(1, "first"), ta_image::text_unit(2, "only in first")})),
        slot(block_with(3, {ta_image::text_unit(1, "second")})),
        slot(block_with(3, {ta_image::text_unit(1, "third")})),
        slot(block_with(4, {ta_image::text_unit(5, "elsewhere")}))});
  ASSERT_EQ(TA_OK, ta_store_open(2, 3));
  EXPECT_EQ(bytes_of("third"), unit(1));
  EXPECT_EQ(bytes_of("only in first"), unit(2));
  EXPECT_EQ(bytes_of("elsewhere"), unit(5));
  std::vector<uint8_t> after_repair(flash.bytes);
  flash.reset_counters();
  reopen();
  EXPECT_EQ(0u, flash.ops);
  EXPECT_EQ(after_repair, flash.bytes);
  EXPECT_EQ(bytes_of("third"), unit(1));
}

// A failing erase or write at each flash step of the repair of three
// blocks of one number (free blocks before and behind): the open reports the
// flash failure or works round it, and the next open, the flash sound again,
// finds every unit at its newest value.
TEST_F(StoreTest, FlashFailureAtEveryStepOfTheRepairOfThreeBlocks) {
  const std::vector<Slot> layout = {
      Slot(), slot(block_with(3, {ta_image::text_unit(1, "first"), ta_image::text_unit(2, "only in first")})),
      slot(block_with(3, {ta_image::text_unit(1, "second"), ta_image::text_unit(3, "only in second")})),
      slot(block_with(3, {ta_image::text_unit(1, "third"), ta_image::text_unit(4, "only in third")})), Slot()};
  const std::map<uint32_t, std::vector<uint8_t>> want = {
      {1, bytes_of("third")}, {2, bytes_of("only in first")}, {3, bytes_of("<absent>")}, {4, bytes_of("only in third")}};
  flash.block_count = 5;
  ASSERT_EQ(TA_OK, ta_store_set_ops(&ops, 0, flash.block_size, flash.block_count));
  load(layout);
  ASSERT_EQ(TA_OK, ta_store_open(2, 3));
  const uint64_t writes = flash.writes, erases = flash.erases;
  ASSERT_GT(erases, 2u);
  for (bool failing_write : {false, true}) {
    for (uint64_t k = 1; k <= (failing_write ? writes : erases); k++) {
      SCOPED_TRACE((failing_write ? "write " : "erase ") + std::to_string(k));
      ta_store_close();
      load(layout);
      flash.reset_counters();
      (failing_write ? flash.fail_write_at : flash.fail_erase_at) = k;
      int rc = ta_store_open(2, 3);
      EXPECT_TRUE(rc == TA_OK || rc == TA_ERR_FLASH) << rc;
      ta_store_close();
      flash.fail_write_at = flash.fail_erase_at = 0;
      ASSERT_EQ(TA_OK, ta_store_open(2, 3));
      for (auto &w : want) EXPECT_EQ(w.second, unit(w.first)) << "unit " << w.first;
      std::vector<uint8_t> repaired(flash.bytes);
      flash.reset_counters();
      reopen();
      EXPECT_EQ(0u, flash.ops);
      EXPECT_EQ(repaired, flash.bytes);
    }
  }
}

TEST_F(StoreTest, UnitInTwoBlocksKeepsTheLaterCopy) {
  load({slot(block_with(0, {ta_image::text_unit(1, "old"), ta_image::text_unit(2, "other")})),
        slot(block_with(1, {ta_image::text_unit(1, "new")}))});
  ASSERT_EQ(TA_OK, ta_store_open(2, 3));
  EXPECT_EQ(bytes_of("new"), unit(1));
  EXPECT_EQ(bytes_of("other"), unit(2));
  // The earlier block was rewritten without the duplicate: a second open
  // finds nothing to repair.
  std::vector<uint8_t> after_repair(flash.bytes);
  flash.reset_counters();
  reopen();
  EXPECT_EQ(0u, flash.ops);
  EXPECT_EQ(after_repair, flash.bytes);
  EXPECT_EQ(bytes_of("new"), unit(1));
}

TEST_F(StoreTest, EmptyBlocksReleasedAtOpenButNeverTheLast) {
  load({slot(block_with(0, {})), slot(block_with(1, {ta_image::text_unit(4, "x")})), slot(block_with(2, {}))});
  ASSERT_EQ(TA_OK, ta_store_open(2, 3));
  EXPECT_TRUE(blank(0));
  EXPECT_TRUE(blank(2));
  EXPECT_FALSE(blank(1));
  ta_store_close();
  load({slot(block_with(0, {}))});
  ASSERT_EQ(TA_OK, ta_store_open(2, 3));
  EXPECT_FALSE(blank(0));
}

TEST_F(StoreTest, OtherPartitionsAreIgnoredAndUntouched) {
  load({slot(block_with(0, {ta_image::text_unit(1, "foreign")}, 5)), slot(block_with(0, {ta_image::text_unit(1, "ours")}, 2))});
  std::vector<uint8_t> foreign(block(0), block(0) + flash.block_size);
  ASSERT_EQ(TA_OK, ta_store_open(2, 3));
  EXPECT_EQ(bytes_of("ours"), unit(1));
  for (int i = 0; i < 5; i++) {
    ASSERT_EQ(TA_OK, write(1, bytes_of("ours " + std::to_string(i))));
    ASSERT_EQ(TA_OK, ta_store_flush());
  }
  ASSERT_EQ(TA_OK, ta_store_format(2));
  EXPECT_EQ(0, memcmp(foreign.data(), block(0), flash.block_size));
  ta_store_close();
  ASSERT_EQ(TA_OK, ta_store_open(5, 1));
  EXPECT_EQ(bytes_of("foreign"), unit(1));
  uint8_t type = 0;
  ta_store_close();
  EXPECT_EQ(TA_OK, ta_store_get_type(&type, 5));
  EXPECT_EQ(2, type);
  EXPECT_EQ(TA_OK, ta_store_get_type(&type, 9));
  EXPECT_EQ(0, type);
}

// A length code past the block size names the whole block. Such a block is
// a block (ours is used, another writer's is left alone); taken as a free
// block it would become the spare and be overwritten by the next flush.
TEST_F(StoreTest, LengthCodePastTheBlockSizeKeepsTheBlock) {
  Block foreign = block_with(0, {ta_image::text_unit(1, "foreign")}, 5);
  foreign.length_code = 200;
  Block ours = block_with(1, {ta_image::text_unit(1, "ours")});
  ours.length_code = 254;
  load({slot(foreign), slot(ours)});
  const std::vector<uint8_t> foreign_bytes(block(0), block(0) + flash.block_size);
  ASSERT_EQ(TA_OK, ta_store_open(2, 3));
  EXPECT_EQ(bytes_of("ours"), unit(1));
  for (int i = 0; i < 8; i++) {
    ASSERT_EQ(TA_OK, write(1, bytes_of("ours " + std::to_string(i))));
    ASSERT_EQ(TA_OK, write(2 + i, std::vector<uint8_t>(0x4000, (uint8_t)i)));
    ASSERT_EQ(TA_OK, ta_store_flush());
  }
  reopen();
  EXPECT_EQ(bytes_of("ours 7"), unit(1));
  ASSERT_EQ(TA_OK, ta_store_format(2));
  EXPECT_EQ(0, memcmp(foreign_bytes.data(), block(0), flash.block_size));
  ta_store_close();
  ASSERT_EQ(TA_OK, ta_store_open(5, TA_MODE_READ));
  EXPECT_EQ(bytes_of("foreign"), unit(1));
}

TEST_F(StoreTest, InvalidBlocksAreFree) {
  Block bad_sum = block_with(0, {ta_image::text_unit(1, "a")});
  bad_sum.corrupt_checksum = true;
  Block bad_type = block_with(1, {ta_image::text_unit(1, "b")}, 2, 3);
  Block bad_magic = block_with(3, {ta_image::text_unit(1, "d")});
  bad_magic.magic = 0x12345678;
  load({slot(bad_sum), slot(bad_type), slot(bad_magic)});
  EXPECT_EQ(TA_ERR_NOT_OPEN, ta_store_open(2, 3));
  ASSERT_EQ(TA_OK, ta_store_format(2));
  EXPECT_EQ(TA_OK, write(1, bytes_of("fresh")));
  EXPECT_EQ(TA_OK, ta_store_flush());
  reopen();
  EXPECT_EQ(bytes_of("fresh"), unit(1));
}

TEST_F(StoreTest, CorruptUnitSizeEndsTheWalkInsideTheBlock) {
  // Sizes that would put the data past the block (or wrap 32 bits) end the
  // unit walk; the units before them stay readable.
  const uint32_t sizes[] = {0xFFFFFFFFu, 0xFFFFFFF0u, 0x7FFFFFFFu, 2048u};
  for (uint32_t bad : sizes) {
    ta_store_close();
    Unit broken = ta_image::text_unit(2, "xx");
    broken.override_size = true;
    broken.size = bad;
    Block b = block_with(0, {ta_image::text_unit(1, "good"), broken, ta_image::text_unit(3, "hidden")});
    b.length_code = 0;  // 2048 bytes: the image is allocated to exactly that
    load({slot(b)});
    ASSERT_EQ(TA_OK, ta_store_open(2, 3));
    EXPECT_EQ(bytes_of("good"), unit(1));
    EXPECT_EQ(0u, ta_store_unit_size(2)) << bad;
    EXPECT_EQ(0u, ta_store_unit_size(3)) << bad;
    EXPECT_EQ(TA_OK, write(4, bytes_of("new")));  // goes behind "good"
    EXPECT_EQ(TA_OK, ta_store_flush());
    reopen();
    EXPECT_EQ(bytes_of("new"), unit(4));
    EXPECT_EQ(0u, ta_store_unit_size(3));  // stale bytes never turn into units
  }
}

TEST_F(StoreTest, UnitTooLargeForABlockIsRefused) {
  format_fresh();
  ASSERT_EQ(TA_OK, write(1, bytes_of("small")));
  uint32_t max = flash.block_size - 12 - 16;
  EXPECT_EQ(TA_ERR_FLASH, write(1, std::vector<uint8_t>(max + 1, 7)));
  EXPECT_EQ(bytes_of("small"), unit(1));  // the old unit stays
  EXPECT_EQ(TA_ERR_FLASH, ta_store_write_unit(2, "x", 0xFFFFFFF0u));
  EXPECT_EQ(TA_OK, write(3, std::vector<uint8_t>(max, 7)));  // exactly one block
  EXPECT_EQ(TA_OK, ta_store_flush());
  reopen();
  EXPECT_EQ(max, ta_store_unit_size(3));
  EXPECT_EQ(bytes_of("small"), unit(1));
}

TEST_F(StoreTest, DeleteEmptyingABlock) {
  uint32_t big = flash.block_size - 12 - 16;
  // Write-through: released at once.
  format_fresh();
  ta_store_close();
  ASSERT_EQ(TA_OK, ta_store_open(2, TA_MODE_READ | TA_MODE_WRITE_THROUGH));
  ASSERT_EQ(TA_OK, write(1, std::vector<uint8_t>(big, 1)));
  ASSERT_EQ(TA_OK, write(2, bytes_of("second block")));
  EXPECT_EQ(2, valid_blocks());
  ASSERT_EQ(TA_OK, ta_store_delete_unit(2));
  EXPECT_EQ(1, valid_blocks());
  ASSERT_EQ(TA_OK, ta_store_delete_unit(1));  // the last block stays
  EXPECT_EQ(1, valid_blocks());
  // Buffered: at the next flush.
  ta_store_close();
  ASSERT_EQ(TA_OK, ta_store_open(2, 3));
  ASSERT_EQ(TA_OK, write(1, std::vector<uint8_t>(big, 1)));
  ASSERT_EQ(TA_OK, write(2, bytes_of("second block")));
  ASSERT_EQ(TA_OK, ta_store_flush());
  EXPECT_EQ(2, valid_blocks());
  ASSERT_EQ(TA_OK, ta_store_delete_unit(2));
  EXPECT_EQ(2, valid_blocks());
  ASSERT_EQ(TA_OK, ta_store_flush());
  EXPECT_EQ(1, valid_blocks());
  reopen();
  EXPECT_EQ(big, ta_store_unit_size(1));
}

TEST_F(StoreTest, MovedUnitGoesToTheFirstBlockWithRoom) {
  format_fresh();
  uint32_t big = flash.block_size - 12 - 16 - 32;
  ASSERT_EQ(TA_OK, write(1, std::vector<uint8_t>(big, 1)));
  ASSERT_EQ(TA_OK, write(2, bytes_of("grows")));     // fits behind unit 1
  ASSERT_EQ(TA_OK, write(3, bytes_of("elsewhere")));  // needs a second block
  ASSERT_EQ(TA_OK, ta_store_flush());
  EXPECT_EQ(2, valid_blocks());
  ASSERT_EQ(TA_OK, write(2, std::vector<uint8_t>(100, 2)));  // no longer fits the first block
  ASSERT_EQ(TA_OK, ta_store_flush());
  reopen();
  EXPECT_EQ(100u, ta_store_unit_size(2));
  EXPECT_EQ(big, ta_store_unit_size(1));
  EXPECT_EQ(bytes_of("elsewhere"), unit(3));
}

TEST_F(StoreTest, OutOfMemoryAtOpenClosesTheStore) {
  format_fresh();
  ASSERT_EQ(TA_OK, write(1, bytes_of("x")));
  ASSERT_EQ(TA_OK, ta_store_flush());
  ta_store_close();
  ta_store_ops starving = ops;
  static int budget;
  budget = 2;
  starving.alloc = [](uint32_t size) -> void * { return budget-- > 0 ? calloc(1, size) : nullptr; };
  starving.free = [](void *p) { free(p); };
  ASSERT_EQ(TA_OK, ta_store_set_ops(&starving, 0, flash.block_size, flash.block_count));
  EXPECT_EQ(TA_ERR_NO_MEMORY, ta_store_open(2, 3));
  EXPECT_EQ(0u, ta_store_unit_size(1));
  ASSERT_EQ(TA_OK, ta_store_set_ops(&ops, 0, flash.block_size, flash.block_count));  // closed again
  ASSERT_EQ(TA_OK, ta_store_open(2, 3));
}

TEST_F(StoreTest, FailedWriteMovesToTheNextFreeBlock) {
  format_fresh();
  ASSERT_EQ(TA_OK, write(1, bytes_of("v1")));
  ASSERT_EQ(TA_OK, ta_store_flush());
  ASSERT_EQ(TA_OK, write(1, bytes_of("v2")));
  flash.fail_writes = 1;
  ASSERT_EQ(TA_OK, ta_store_flush());
  reopen();
  EXPECT_EQ(bytes_of("v2"), unit(1));
}

// Format writes its new block like any block write: a block that does not
// take it is dropped and the next free block is tried. Only when none takes
// it does format fail, and then the old blocks are still there.
TEST_F(StoreTest, FormatMovesOnWhenTheNewBlockDoesNotTakeIt) {
  struct Case {
    int failing_writes;
    int result;
  } cases[] = {{1, TA_OK}, {2, TA_OK}, {3, TA_ERR_FLASH}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.failing_writes) + " failing writes");
    ta_store_close();
    flash.bytes.assign(flash.bytes.size(), 0xFF);
    format_fresh();
    ASSERT_EQ(TA_OK, write(1, bytes_of("before the format")));
    ASSERT_EQ(TA_OK, ta_store_flush());
    reopen();  // one used block, three free ones, no spare chosen yet
    flash.fail_writes = c.failing_writes;
    EXPECT_EQ(c.result, ta_store_format(2));
    flash.fail_writes = 0;
    if (c.result != TA_OK) {
      reopen();
      EXPECT_EQ(bytes_of("before the format"), unit(1));
      continue;
    }
    EXPECT_EQ(0u, ta_store_unit_size(1));
    for (uint32_t id = 2; id <= 4; id++) ASSERT_EQ(TA_OK, write(id, bytes_of("unit " + std::to_string(id))));
    ASSERT_EQ(TA_OK, ta_store_flush());
    reopen();
    EXPECT_EQ(bytes_of("<absent>"), unit(1));
    for (uint32_t id = 2; id <= 4; id++) EXPECT_EQ(bytes_of("unit " + std::to_string(id)), unit(id));
    EXPECT_EQ(1, valid_blocks());
  }
}

TEST_F(StoreTest, FlashFailingEverywhereKeepsTheOldCopy) {
  format_fresh();
  ASSERT_EQ(TA_OK, write(1, bytes_of("v1")));
  ASSERT_EQ(TA_OK, ta_store_flush());
  ASSERT_EQ(TA_OK, write(1, bytes_of("v2")));
  flash.fail_writes = 1000;
  EXPECT_EQ(TA_ERR_FLASH, ta_store_flush());
  flash.fail_writes = 0;
  reopen();
  EXPECT_EQ(bytes_of("v1"), unit(1));
}

TEST_F(StoreTest, BadBlocksBelongToNoList) {
  flash.bad_blocks.insert(0);
  flash.bad_blocks.insert(2 * flash.block_size);
  format_fresh();
  ASSERT_EQ(TA_OK, write(1, bytes_of("x")));
  for (int i = 0; i < 6; i++) ASSERT_EQ(TA_OK, ta_store_flush());
  EXPECT_TRUE(blank(0));
  EXPECT_TRUE(blank(2));
  reopen();
  EXPECT_EQ(bytes_of("x"), unit(1));
}

TEST_F(StoreTest, EnumerationWalksEveryBlock) {
  load({slot(block_with(0, {ta_image::text_unit(1, "a"), ta_image::text_unit(2, "bb")})), slot(block_with(1, {})),
        slot(block_with(2, {ta_image::text_unit(3, "ccc")}))});
  ASSERT_EQ(TA_OK, ta_store_open(2, TA_MODE_READ));
  std::vector<uint32_t> ids;
  uint32_t id;
  uint8_t buf[8];
  do {
    ASSERT_EQ(TA_OK, ta_store_read_current(&id, buf, sizeof buf));
    ids.push_back(id);
  } while (ta_store_next_unit() == TA_OK);
  EXPECT_EQ(std::vector<uint32_t>({1, 2, 3}), ids);
}

class SmallSpareTest : public StoreTest {
 protected:
  SmallSpareTest() : StoreTest(ta_image::kBlockSize, 2) {}
};

TEST_F(SmallSpareTest, SpareBlockStaysReserved) {
  format_fresh();
  uint32_t big = flash.block_size - 12 - 16;
  ASSERT_EQ(TA_OK, write(1, std::vector<uint8_t>(big, 1)));
  // A second block would take the spare: refused, the store keeps working.
  EXPECT_EQ(TA_ERR_FLASH, write(2, bytes_of("no room")));
  EXPECT_EQ(TA_OK, ta_store_flush());
  EXPECT_EQ(TA_OK, write(1, std::vector<uint8_t>(big, 3)));
  EXPECT_EQ(TA_OK, ta_store_flush());
  reopen();
  std::vector<uint8_t> v = unit(1);
  ASSERT_EQ(big, v.size());
  EXPECT_EQ(3, v[0]);
}

// A buffered run of writes, deletes and flushes, each flush retried up to
// three times as the unit-access layer does, with the k-th erase of the run
// failing, for every k. Whatever a flush reported as done is what the next
// open reads: an old block copy whose erase failed never comes back.
class EraseFailureTest : public StoreTest {
 protected:
  EraseFailureTest() : StoreTest(0x8000, 6) {}

  // One change of a run.
  enum Kind { kWrite, kDelete, kFlush };
  struct Step {
    Kind kind;
    uint32_t id;
    std::vector<uint8_t> data;
  };
};

TEST_F(EraseFailureTest, FailedEraseAtEveryEraseOfARun) {
  const std::vector<uint8_t> big(0x5000, 0x5A);
  const std::vector<Step> steps = {
      {kWrite, 1, bytes_of("v1")},        {kWrite, 2, bytes_of("other")}, {kFlush, 0, {}},
      {kWrite, 1, bytes_of("v2")},        {kFlush, 0, {}},
      {kWrite, 1, bytes_of("v3 longer")}, {kWrite, 3, big},               {kFlush, 0, {}},
      {kWrite, 4, big},                   {kDelete, 2, {}},               {kFlush, 0, {}},
      {kWrite, 1, bytes_of("v4 size")},   {kDelete, 3, {}},               {kFlush, 0, {}},
      {kWrite, 1, bytes_of("v5 size")},   {kFlush, 0, {}},
  };
  uint64_t run_erases = 0;
  for (uint64_t k = 0;; k++) {
    SCOPED_TRACE("failing erase " + std::to_string(k));
    ta_store_close();
    flash.bytes.assign(flash.bytes.size(), 0xFF);
    flash.reset_counters();
    flash.fail_erase_at = 0;
    format_fresh();
    flash.erases = 0;
    flash.fail_erase_at = k;
    std::map<uint32_t, std::vector<uint8_t>> now, flushed;
    for (const Step &step : steps) {
      if (step.kind == kWrite) {
        ASSERT_EQ(TA_OK, write(step.id, step.data));
        now[step.id] = step.data;
      } else if (step.kind == kDelete) {
        ASSERT_EQ(TA_OK, ta_store_delete_unit(step.id));
        now.erase(step.id);
      } else {
        int rc = -1;
        for (int tries = 0; tries < 3 && rc != TA_OK; tries++) rc = ta_store_flush();
        ASSERT_EQ(TA_OK, rc);
        flushed = now;
      }
    }
    if (k == 0) run_erases = flash.erases;
    flash.fail_erase_at = 0;
    reopen();
    for (uint32_t id = 1; id <= 4; id++) {
      auto it = flushed.find(id);
      EXPECT_EQ(it == flushed.end() ? bytes_of("<absent>") : it->second, unit(id)) << "unit " << id;
    }
    if (k > run_erases) break;
  }
  EXPECT_GE(run_erases, 10u);
}

// The same in a write-through opening: a run of writes and deletes (units
// moving to a block in front of theirs and back, growing in their block,
// blocks emptied and released) with the k-th erase failing, for every k.
// Each change is retried up to three times as the unit-access layer does and
// must then report 0; after every change a reopen reads every unit as last
// written. A change that fails half way (a unit already moved in RAM, its
// old block not yet rewritten) must still reach the flash with its retry.
TEST_F(EraseFailureTest, WriteThroughFailedEraseAtEveryEraseOfARun) {
  const std::vector<uint8_t> big(0x7000, 0x5A);
  const std::vector<Step> steps = {
      {kWrite, 1, std::vector<uint8_t>(0x1000, 0x11)},  // moves to the block in front
      {kWrite, 1, bytes_of("v2, small")},               // another size, same block
      {kWrite, 3, bytes_of("three, small now")},
      {kWrite, 4, big},
      {kWrite, 1, std::vector<uint8_t>(0x1800, 0x22)},  // moves on
      {kWrite, 2, bytes_of("two")},
      {kDelete, 4, {}},
      {kWrite, 1, bytes_of("v5, small again")},         // moves back, its block is released
      {kWrite, 3, std::vector<uint8_t>(0x3000, 0x33)},
      {kDelete, 2, {}},
      {kWrite, 1, bytes_of("v6, small again")},
  };
  const uint32_t kMode = TA_MODE_READ | TA_MODE_WRITE_THROUGH;
  uint64_t run_erases = 0;
  for (uint64_t k = 0;; k++) {
    SCOPED_TRACE("failing erase " + std::to_string(k));
    ta_store_close();
    flash.reset_counters();
    flash.fail_erase_at = 0;
    // A block with room in front of the unit's block, free blocks around.
    load({Slot(), slot(block_with(0, {ta_image::text_unit(5, "in front")})), Slot(),
          slot(block_with(1, {ta_image::bytes_unit(3, big), ta_image::text_unit(1, "v1")}))});
    reopen(kMode);
    flash.erases = 0;
    flash.fail_erase_at = k;
    std::map<uint32_t, std::vector<uint8_t>> now = {{1, bytes_of("v1")}, {3, big}, {5, bytes_of("in front")}};
    for (size_t i = 0; i < steps.size(); i++) {
      const Step &step = steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      int rc = -1;
      for (int tries = 0; tries < 3 && rc != TA_OK; tries++)
        rc = step.kind == kDelete ? ta_store_delete_unit(step.id) : write(step.id, step.data);
      // A delete that failed took the unit out of RAM: its retry finds
      // nothing, and the next change brings the delete to the flash.
      if (step.kind == kDelete && rc == TA_ERR_NOT_FOUND) rc = write(99, bytes_of("marker"));
      ASSERT_EQ(TA_OK, rc);
      if (step.kind == kDelete)
        now.erase(step.id);
      else
        now[step.id] = step.data;
      if (ta_store_unit_size(99)) now[99] = bytes_of("marker");
      reopen(kMode);
      ta_store_close();
      ASSERT_EQ(TA_OK, ta_store_open(2, TA_MODE_READ));
      for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 99u}) {
        auto it = now.find(id);
        EXPECT_EQ(it == now.end() ? bytes_of("<absent>") : it->second, unit(id)) << "unit " << id;
      }
      reopen(kMode);
    }
    if (k == 0) run_erases = flash.erases;
    if (k > run_erases) break;
  }
  EXPECT_GE(run_erases, 10u);
}

// An erase that keeps failing leaves a valid old copy behind: no flush
// reports success while it is there, and once the block erases again the
// flush goes through and the new value is what a reopen reads.
TEST_F(EraseFailureTest, FlushFailsWhileAnOldCopyCannotBeErased) {
  format_fresh();
  ASSERT_EQ(TA_OK, write(1, bytes_of("old")));
  ASSERT_EQ(TA_OK, ta_store_flush());
  ASSERT_EQ(TA_OK, write(1, bytes_of("new")));
  uint32_t old_block = 0;
  while (blank(old_block)) old_block++;
  flash.failing_erases.insert(old_block * flash.block_size);
  for (int i = 0; i < 3; i++) EXPECT_EQ(TA_ERR_FLASH, ta_store_flush());
  flash.failing_erases.clear();
  EXPECT_EQ(TA_OK, ta_store_flush());
  reopen();
  EXPECT_EQ(bytes_of("new"), unit(1));
  EXPECT_EQ(1, valid_blocks());
}

// A unit moves between blocks while the erase of its new block's old copy
// keeps failing. The old copy may shadow the new one at the next open, so
// the retries must not go on to empty (and release) the unit's old block:
// after the reopen the unit is there, with its old or its new value.
TEST_F(EraseFailureTest, NoBlockIsWrittenWhileAnOldCopyStays) {
  format_fresh();
  ASSERT_EQ(TA_OK, write(0, bytes_of("a")));
  ASSERT_EQ(TA_OK, ta_store_flush());
  const std::vector<uint8_t> big(0x7FD4, 0x42);
  ASSERT_EQ(TA_OK, write(1, big));  // too large for the first block: a second one
  ASSERT_EQ(TA_OK, ta_store_flush());
  ASSERT_EQ(2, valid_blocks());
  // Unit 1 moves into the first block; that block's current copy will not erase.
  uint32_t first = 0;
  while (blank(first) || block(first)[ta_image::kBlockSequenceAt] != 0) first++;
  flash.failing_erases.insert(first * flash.block_size);
  ASSERT_EQ(TA_OK, write(1, {}));
  for (int tries = 0; tries < 3; tries++) EXPECT_EQ(TA_ERR_FLASH, ta_store_flush());
  flash.failing_erases.clear();
  reopen();
  EXPECT_EQ(bytes_of("a"), unit(0));
  std::vector<uint8_t> now = unit(1);
  EXPECT_TRUE(now == big || now.empty()) << now.size() << " bytes";
}

// Two units with one id inside one block (a corrupt block that still has a
// valid checksum): the open keeps the later one, the one appended last, and
// a write and flush of that id is what the next open reads.
TEST_F(StoreTest, DuplicateUnitInsideOneBlock) {
  struct Case {
    const char *what;
    std::string written;
  } cases[] = {{"same size as the kept copy", "NEWER"}, {"another size", "much longer value"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ta_store_close();
    load({slot(block_with(0, {ta_image::text_unit(1, "older"), ta_image::text_unit(2, "two"),
                              ta_image::text_unit(1, "newer")}))});
    ASSERT_EQ(TA_OK, ta_store_open(2, TA_MODE_READ));
    EXPECT_EQ(bytes_of("newer"), unit(1));
    reopen();
    EXPECT_EQ(bytes_of("newer"), unit(1));
    EXPECT_EQ(bytes_of("two"), unit(2));
    ASSERT_EQ(TA_OK, write(1, bytes_of(c.written)));
    ASSERT_EQ(TA_OK, ta_store_flush());
    reopen();
    EXPECT_EQ(bytes_of(c.written), unit(1));
    EXPECT_EQ(bytes_of("two"), unit(2));
    // The block holds one copy of unit 1 now.
    std::string text(reinterpret_cast<const char *>(block(0)), flash.block_size);
    EXPECT_EQ(std::string::npos, text.find("older"));
    EXPECT_EQ(std::string::npos, text.find("newer"));
  }
}

// Empty units with no buffer at all: written, overwritten, read and
// enumerated without touching a null pointer.
TEST_F(StoreTest, EmptyUnitWithNullBuffers) {
  format_fresh();
  ASSERT_EQ(TA_OK, ta_store_write_unit(7, nullptr, 0));
  ASSERT_EQ(TA_OK, ta_store_write_unit(7, nullptr, 0));
  EXPECT_EQ(TA_OK, ta_store_read_unit(7, nullptr, 0));
  EXPECT_EQ(TA_ERR_PARAM, ta_store_write_unit(8, nullptr, 1));
  EXPECT_EQ(TA_ERR_NOT_FOUND, ta_store_read_unit(8, nullptr, 0));
  ASSERT_EQ(TA_OK, ta_store_flush());
  reopen(TA_MODE_READ);
  EXPECT_EQ(TA_OK, ta_store_read_unit(7, nullptr, 0));
  EXPECT_EQ(TA_ERR_PARAM, ta_store_read_unit(7, nullptr, 1));
  uint32_t id = 0;
  EXPECT_EQ(TA_OK, ta_store_read_current(&id, nullptr, 0));
  EXPECT_EQ(7u, id);
  ta_store_close();
  ASSERT_EQ(TA_OK, ta_store_open(2, TA_MODE_WRITE_THROUGH | TA_MODE_READ));
  ASSERT_EQ(TA_OK, ta_store_write_unit(7, nullptr, 0));
  EXPECT_EQ(TA_OK, ta_store_read_unit(7, nullptr, 0));
}

// The open finds the copies of an id by sorting the units by id, a byte at
// a time: ids that differ in one byte only, in any of the four, and an id
// held twice in one block, in plain and crowded layouts. Every id reads as
// the layout gives it (the later block, the later copy in a block), the
// repaired flash holds each id once, and a second open finds nothing to do.
class IdBytesTest : public StoreTest {
 protected:
  IdBytesTest() : StoreTest(4096, 5) {}
};

TEST_F(IdBytesTest, IdsDifferingInAnyByte) {
  const uint32_t a = 0x00000001u, b = 0x00000100u, c = 0x00010000u, d = 0x01000000u, e = 0xFFFFFFFEu,
                 f = 0x01000001u;
  using Units = std::vector<std::pair<uint32_t, std::string>>;
  auto block = [](int number, Units units) {
    repair_model::Block blk;
    blk.number = number;
    blk.units = std::move(units);
    return std::optional<repair_model::Block>(blk);
  };
  const std::optional<repair_model::Block> free_place;
  const repair_model::Layout layouts[] = {
      {block(0, {{a, "a0"}, {b, "b0"}, {c, "c0"}, {d, "d0"}, {e, "e0"}}), block(1, {{b, "b1"}, {d, "d1"}, {f, "f1"}}),
       block(2, {{a, "a2"}, {f, "f2"}, {a, "a2 again"}}), free_place, free_place},
      {block(3, {{a, "a0"}, {b, "b0"}, {d, "d0"}}), block(3, {{a, "a1"}, {c, "c1"}}),
       block(3, {{b, "b2"}, {c, "c2"}, {e, "e2"}}), free_place, free_place},
  };
  for (const repair_model::Layout &layout : layouts) {
    SCOPED_TRACE(repair_model::show(layout));
    ta_store_close();
    flash.bytes = repair_model::image_of(layout, flash.block_size);
    flash.bytes.resize((size_t)flash.block_size * flash.block_count, 0xFF);
    const repair_model::Values want = repair_model::read(layout);
    ASSERT_EQ(TA_OK, ta_store_open(2, 3));
    for (uint32_t id : {a, b, c, d, e, f}) {
      auto it = want.find(id);
      EXPECT_EQ(it == want.end() ? bytes_of("<absent>") : bytes_of(it->second), unit(id)) << std::hex << id;
    }
    reopen(TA_MODE_READ);
    std::map<uint32_t, int> seen;
    for (int rc = TA_OK; rc == TA_OK; rc = ta_store_next_unit()) {
      uint32_t id = 0;
      uint8_t data[64];
      if (ta_store_read_current(&id, data, sizeof data) == TA_OK) seen[id]++;
    }
    EXPECT_EQ(want.size(), seen.size());
    for (const auto &kv : seen) EXPECT_EQ(1, kv.second) << std::hex << kv.first;
    const std::vector<uint8_t> repaired(flash.bytes);
    flash.reset_counters();
    reopen();
    EXPECT_EQ(0u, flash.ops);
    EXPECT_EQ(repaired, flash.bytes);
  }
}
