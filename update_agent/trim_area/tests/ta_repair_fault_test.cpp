// Flash failures with power on (a write or erase that reports failure after
// doing nothing, half of its work, half of it garbage, or all of it; a read
// that reports failure with nothing, half, garbage or all of it in the
// buffer) at each read and each flash step of the open: the open never
// answers 0 while the next open could read another value, nor over a value
// other than the newest, never erases or overwrites a valid block that a
// sound open keeps, and whatever it answers, the next open on a sound flash
// reads the newest values.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "powercut_harness.h"
#include "repair_model.h"

namespace {

// UA_EXHAUSTIVE=1 widens the sweep to more random layouts.
bool wide() {
  const char *v = getenv("UA_EXHAUSTIVE");
  return v && !strcmp(v, "1");
}

std::optional<repair_model::Block> at(int number, std::vector<std::pair<uint32_t, std::string>> units) {
  repair_model::Block b;
  b.number = number;
  b.units = std::move(units);
  return b;
}

const std::optional<repair_model::Block> kFree;

// A layout of the model as a fault case: the newest values it reads (""
// for the units it holds only in blocks that do not count), and where the
// model finds no order of steps that keeps every value, the values a cut
// may bring back.
powercut::FaultCase case_of(const repair_model::Layout &layout, uint32_t block_size = 4096) {
  powercut::Values newest;
  for (const auto &b : layout)
    if (b)
      for (const auto &u : b->units) newest[u.first] = "";
  for (const auto &kv : repair_model::read(layout)) newest[kv.first] = kv.second;
  powercut::Repair r = powercut::repair_of(repair_model::show(layout), layout, newest, {}, block_size);
  if (!repair_model::repair_order_exists(layout)) r.may_come_back = powercut::without_a_last_block(layout, newest);
  return powercut::fault_case_of(r);
}

void expect_held(const powercut::FaultTally &t, const char *what) {
  t.print(what);
  EXPECT_EQ(0u, t.other_value) << what;
  EXPECT_EQ(0u, t.ok_not_newest) << what;
  EXPECT_EQ(0u, t.valid_lost) << what;
  size_t shown = 0;
  for (const std::string &f : t.failures)
    if (shown++ < 20) ADD_FAILURE() << f;
  EXPECT_TRUE(t.failures.empty()) << t.failures.size() << " failures in " << what;
}

}  // namespace

// A cut in a buffered flush left the receiving block's new copy, its old
// copy behind it and the moved unit still in its old block. The open's
// erase of the old copy fails (not done, or only its second half erased:
// the copy stays valid): the open must not go on to rewrite the first block
// and erase its place, which would leave the old copy first among the
// blocks of its number.
TEST(TaRepairFaults, FailedEraseOfTheOldCopyKeepsTheNewValue) {
  const repair_model::Layout layout = {at(3, {{1, "new"}, {7, "moved"}}), at(3, {{1, "old"}}),
                                       at(5, {{7, "moved"}, {8, "y"}}), kFree};
  powercut::FaultCase c = case_of(layout);
  ASSERT_EQ("new", c.newest.at(1));
  powercut::FaultTally t;
  powercut::fault_sweep(c, &t);
  EXPECT_GT(t.runs, 0u);
  EXPECT_GT(t.answered_failed, 0u);
  EXPECT_GT(t.injected[1][RamFlash::kSecondHalfDone], 0u);
  expect_held(t, "the old copy behind the new one");
}

// Block 5 holds unit 1's newest value. When its read fails, the open must
// neither read block 3's older value of unit 1 nor take block 5 for a free
// block: the repair rewrites block 3 (unit 2 is held later), and the first
// free block would become its spare and be erased.
TEST(TaRepairFaults, AFailedReadNeitherHidesNorErasesTheBlockOfTheNewestValue) {
  const repair_model::Layout layout = {at(3, {{1, "old"}, {2, "b"}, {4, "a"}}), at(5, {{1, "new"}}),
                                       at(7, {{2, "c"}}), kFree};
  powercut::FaultCase c = case_of(layout);
  ASSERT_EQ("new", c.newest.at(1));
  powercut::FaultTally t;
  powercut::fault_sweep(c, &t);
  for (int k = 0; k < RamFlash::kFaults; k++) EXPECT_GT(t.injected[2][k], 0u) << k;
  EXPECT_GT(t.answered_failed, 0u);
  expect_held(t, "a failed read of the block of the newest value");
}

// A read that keeps failing for one block: the open answers the flash error
// and closes, with nothing on flash changed; once the block reads again the
// open reads every value. A read that fails once is tried again and the
// open goes on as on a sound flash.
TEST(TaRepairFaults, AnUnreadableBlockFailsTheOpenAndChangesNothing) {
  const repair_model::Layout layout = {at(3, {{1, "old"}, {2, "b"}, {4, "a"}}), at(5, {{1, "new"}}),
                                       at(7, {{2, "c"}}), kFree};
  const uint32_t block_size = 4096;
  RamFlash flash(block_size, (uint32_t)layout.size());
  ta_store_ops ops = flash.install();
  const std::vector<uint8_t> image = repair_model::image_of(layout, block_size);
  for (uint32_t mode : {1u, 3u, 5u}) {
    ta_store_close();
    flash.bytes = image;
    flash.bytes.resize((size_t)block_size * layout.size(), 0xFF);
    const std::vector<uint8_t> before = flash.bytes;
    ASSERT_EQ(TA_OK, ta_store_set_ops(&ops, 0, block_size, flash.block_count));
    // Block 1's header is the third read: block 0's header and image first.
    flash.reset_counters();
    flash.clear_fault();
    flash.fault_read_at = 3;
    flash.fault_sticky = true;
    EXPECT_EQ(TA_ERR_FLASH, ta_store_open(2, mode)) << mode;
    EXPECT_EQ(block_size, flash.read_fault_block) << mode;
    EXPECT_EQ(0u, flash.ops) << mode;
    EXPECT_EQ(before, flash.bytes) << mode;
    EXPECT_EQ(0u, ta_store_unit_size(1)) << mode;  // closed, not open over other values
    // The same read failing once: tried again, and the open reads it.
    flash.reset_counters();
    flash.clear_fault();
    flash.fault_read_at = 3;
    ASSERT_EQ(TA_OK, ta_store_open(2, mode)) << mode;
    char v[3] = {};
    ASSERT_EQ(3u, ta_store_unit_size(1)) << mode;
    ASSERT_EQ(TA_OK, ta_store_read_unit(1, v, 3)) << mode;
    EXPECT_EQ("new", std::string(v, 3)) << mode;
    ta_store_close();
  }
  flash.clear_fault();
}

// Every layout a cut of the store's own changes leaves (each scenario cut at
// each write and erase, clean or torn, and the recovery open after each cut
// cut at each of its own), the named repair layouts, and seeded
// random layouts with and without a number carried by three or more blocks,
// each opened with every step of its repair failing in every way; and the
// store's own changes with each of their steps failing in every way.
TEST(TaRepairFaults, NoAnswerOfSuccessWhileTheNextOpenReadsAnotherValue) {
  powercut::FaultTally cuts, named, crowded, plain;
  for (const powercut::Scenario &s : powercut::scenarios())
    for (const powercut::FaultCase &c : powercut::cut_states(s, true)) powercut::fault_sweep(c, &cuts);
  for (const powercut::Repair &r : powercut::repairs()) powercut::fault_sweep(powercut::fault_case_of(r), &named);
  uint32_t state = 91;
  const uint32_t crowded_layouts = wide() ? 2000 : 200, plain_layouts = wide() ? 6000 : 600;
  for (uint32_t i = 0; i < crowded_layouts; i++)
    powercut::fault_sweep(case_of(repair_model::random_layout(&state, 4 + i % 5)), &crowded);
  for (uint32_t i = 0; i < plain_layouts; i++)
    powercut::fault_sweep(case_of(repair_model::random_plain_layout(&state, 3 + i % 5)), &plain);
  expect_held(cuts, "flashes a cut of the store's own changes leaves");
  expect_held(named, "named repair layouts");
  expect_held(crowded, "random layouts with a number in three or more blocks");
  expect_held(plain, "random layouts without one");
  powercut::FaultTally settle;
  for (const powercut::Scenario &s : powercut::scenarios()) powercut::settle_fault_sweep(s, &settle);
  expect_held(settle, "the store's own changes (flush, write-through, format)");
  EXPECT_GT(settle.answered_ok, 0u);
  EXPECT_GT(settle.answered_failed, 0u);
  powercut::FaultTally all;
  for (const powercut::FaultTally *t : {&cuts, &named, &crowded, &plain, &settle}) all.add(*t);
  all.print("all");
  EXPECT_GT(cuts.repairing, 20u);
  EXPECT_GT(plain.repairing, 200u);
  EXPECT_GT(all.answered_ok, 0u);
  EXPECT_GT(all.answered_failed, 0u);
  for (int op = 0; op < powercut::FaultTally::kOps; op++)
    for (int k = 0; k < RamFlash::kFaults; k++) EXPECT_GT(all.injected[op][k], 0u) << op << " " << k;
}
