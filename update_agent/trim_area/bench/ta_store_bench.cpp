// Benchmark (not a test): the cost of the trim-area store's open, which
// reads every block of its partition and repairs what a power cut left (a
// block and its copy, units held by two blocks, numbers carried by three or
// more blocks), against the units the partition holds.
//
// Every case is a flash image made by the test-side image writer on a
// partition of the board's geometry (16 blocks of 128 KiB), opened from a
// fresh copy of the image in RAM flash for every pass; the figure is the
// median CPU time of the calling thread over the passes. Beside each
// repairing open the bench times the open of the same units already
// repaired (one block per number, every unit once: the scan alone), so the
// ratio repair / scan shows what the repair adds, and the time per
// thousand units shows how the cost grows with the units. Each open is
// checked: it must answer 0, and the units the bench samples must read as
// the image's newest values.
//
//   ua_trim_store_bench [--passes N] [--sizes N,N,...] [--no-board] [--smoke]
//
// --sizes sets the unit counts of the first two kinds of case, --no-board
// leaves out the cases of a full partition.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "support/ram_flash.h"
#include "support/ta_image_writer.h"
#include "tests/support/bench_clock.h"
#include "trim_area/ta_store.h"

namespace {

const uint32_t kBlockSize = 0x20000;
const uint32_t kBlocks = 16;
// A unit of 4 data bytes takes 20 bytes: this many fill a block.
const uint32_t kPerFullBlock = (kBlockSize - 12) / 20;

struct Case {
  std::string name;
  std::vector<ta_image::Slot> slots;     // the layout a cut left
  std::vector<ta_image::Slot> repaired;  // the same newest units, one block per number
  std::map<uint32_t, uint32_t> newest;   // id -> the value it must read
  uint32_t units = 0;                    // units the layout holds (each copy counted)
};

ta_image::Slot block_of(uint8_t number, const std::vector<std::pair<uint32_t, uint32_t>> &units) {
  ta_image::Slot s;
  s.blank = false;
  s.block.sequence = number;
  for (const auto &u : units) s.block.units.push_back(ta_image::word_unit(u.first, u.second));
  return s;
}

// The newest values of a case as blocks of their own, full blocks one
// after the other, the rest of the partition free.
std::vector<ta_image::Slot> repaired_of(const std::map<uint32_t, uint32_t> &newest) {
  std::vector<ta_image::Slot> slots;
  std::vector<std::pair<uint32_t, uint32_t>> units;
  for (const auto &kv : newest) {
    units.push_back(kv);
    if (units.size() == kPerFullBlock) {
      slots.push_back(block_of((uint8_t)slots.size(), units));
      units.clear();
    }
  }
  if (!units.empty() || slots.empty()) slots.push_back(block_of((uint8_t)slots.size(), units));
  while (slots.size() < kBlocks) slots.push_back(ta_image::Slot());
  return slots;
}

void finish(Case *c) {
  while (c->slots.size() < kBlocks) c->slots.push_back(ta_image::Slot());
  c->units = 0;
  for (const auto &s : c->slots)
    if (!s.blank) c->units += (uint32_t)s.block.units.size();
  c->repaired = repaired_of(c->newest);
}

// Three blocks of one number (left by a cut in an older agent's repair),
// n units in all: the first and the second hold one set of ids with two
// values, the third half of those ids and as many new ones, with a third
// value. Free blocks lie behind.
Case crowded(uint32_t n) {
  Case c;
  c.name = "three blocks of one number";
  uint32_t m = n / 3;
  std::vector<std::pair<uint32_t, uint32_t>> a, b, third;
  for (uint32_t i = 0; i < m; i++) {
    a.push_back({1 + i, 0xA0000000u + i});
    b.push_back({1 + i, 0xB0000000u + i});
    third.push_back({1 + m / 2 + i, 0xC0000000u + i});
  }
  c.slots = {block_of(3, a), block_of(3, b), block_of(3, third)};
  // The second block is the first one's copy: the first and the third count.
  for (const auto &u : a) c.newest[u.first] = u.second;
  for (const auto &u : third) c.newest[u.first] = u.second;
  finish(&c);
  return c;
}

// A cut buffered flush: twelve blocks holding n units, the first block's
// new copy (new values, and a quarter of the second block's units moved
// into it) written into a free block before its old copy's erase; the
// moved units are still in the second block.
Case cut_flush(uint32_t n) {
  Case c;
  c.name = "a block and its copy, moved units";
  const uint32_t used = 12;
  uint32_t per = n / (used + 1);
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> blocks(used);
  uint32_t id = 1;
  for (uint32_t b = 0; b < used; b++)
    for (uint32_t i = 0; i < per; i++, id++) blocks[b].push_back({id, 0x10000000u * b + i});
  std::vector<std::pair<uint32_t, uint32_t>> fresh;
  for (const auto &u : blocks[0]) fresh.push_back({u.first, u.second ^ 0x0F000000u});
  for (uint32_t i = 0; i < per / 4; i++) fresh.push_back(blocks[1][i]);
  c.slots.push_back(block_of(0, fresh));
  for (uint32_t b = 1; b < used; b++) c.slots.push_back(block_of((uint8_t)b, blocks[b]));
  c.slots.push_back(block_of(0, blocks[0]));
  for (uint32_t b = 1; b < used; b++)
    for (const auto &u : blocks[b]) c.newest[u.first] = u.second;
  for (const auto &u : fresh) c.newest[u.first] = u.second;
  finish(&c);
  return c;
}

// The partition full: fourteen full blocks, the last seven holding the ids
// of the first seven again with newer values (a flush that moved every
// unit, cut before the old blocks were rewritten), two free blocks.
Case board_every_unit_twice() {
  Case c;
  c.name = "16 blocks: every unit in two blocks";
  for (uint32_t half = 0; half < 2; half++)
    for (uint32_t b = 0; b < 7; b++) {
      std::vector<std::pair<uint32_t, uint32_t>> units;
      for (uint32_t i = 0; i < kPerFullBlock; i++) {
        uint32_t id = 1 + b * kPerFullBlock + i;
        units.push_back({id, half * 0x80000000u + id});
        if (half) c.newest[id] = units.back().second;
      }
      c.slots.push_back(block_of((uint8_t)(half * 7 + b), units));
    }
  finish(&c);
  return c;
}

// The partition full: three blocks of one number and twelve other full
// blocks, one free block; the third block of the number holds new values
// of half of the first one's units.
Case board_crowded() {
  Case c;
  c.name = "16 blocks: three of one number";
  uint32_t id = 1;
  std::vector<std::pair<uint32_t, uint32_t>> first, second, third;
  for (uint32_t i = 0; i < kPerFullBlock; i++) {
    first.push_back({id + i, 0xA0000000u + i});
    second.push_back({id + i, 0xB0000000u + i});
  }
  for (uint32_t i = 0; i < kPerFullBlock / 2; i++) third.push_back({id + i, 0xC0000000u + i});
  id += kPerFullBlock;
  c.slots = {block_of(3, first), block_of(3, second)};
  for (const auto &u : first) c.newest[u.first] = u.second;
  for (const auto &u : third) c.newest[u.first] = u.second;
  for (uint32_t b = 0; b < 12; b++) {
    std::vector<std::pair<uint32_t, uint32_t>> units;
    for (uint32_t i = 0; i < kPerFullBlock; i++, id++) {
      units.push_back({id, id});
      c.newest[id] = id;
    }
    c.slots.push_back(block_of((uint8_t)(10 + b), units));
  }
  c.slots.push_back(block_of(3, third));
  finish(&c);
  return c;
}

struct Timing {
  double seconds = 0;
  uint64_t flash_ops = 0;
  bool right = true;
};

// Median CPU time of opening the image, every pass from a fresh copy.
Timing time_open(const std::vector<ta_image::Slot> &slots, const std::map<uint32_t, uint32_t> &newest, int passes) {
  const std::vector<uint8_t> image = ta_image::build_image(slots, kBlockSize);
  RamFlash flash(kBlockSize, kBlocks);
  ta_store_ops ops = flash.install();
  Timing t;
  std::vector<double> runs;
  for (int p = 0; p < passes; p++) {
    flash.bytes = image;
    flash.reset_counters();
    ta_store_close();
    ta_store_set_ops(&ops, 0, kBlockSize, kBlocks);
    double start = bench::thread_seconds();
    int rc = ta_store_open(2, TA_MODE_READ | TA_MODE_BUFFERED);
    runs.push_back(bench::thread_seconds() - start);
    t.flash_ops = flash.ops;
    if (rc != TA_OK) t.right = false;
    // A sample of the units (the store's reads walk every block).
    uint32_t step = (uint32_t)(newest.size() / 64 + 1), k = 0;
    for (const auto &kv : newest) {
      if (k++ % step) continue;
      uint32_t value = 0;
      if (ta_store_unit_size(kv.first) != 4 || ta_store_read_unit(kv.first, &value, 4) != TA_OK || value != kv.second)
        t.right = false;
    }
    ta_store_close();
  }
  t.seconds = bench::median(runs);
  return t;
}

}  // namespace

int main(int argc, char **argv) {
  int passes = 5;
  bool smoke = false, board = true;
  std::vector<uint32_t> sizes = {1000, 2000, 4000, 8000, 16000};
  const char *usage = "usage: %s [--passes N] [--sizes N,N,...] [--no-board] [--smoke]\n";
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--smoke")) {
      smoke = true;
    } else if (!strcmp(argv[i], "--passes") && i + 1 < argc) {
      passes = atoi(argv[++i]);
      if (passes < 1) passes = 1;
    } else if (!strcmp(argv[i], "--sizes") && i + 1 < argc) {
      sizes.clear();
      for (const char *p = argv[++i]; *p;) {
        char *end = 0;
        unsigned long n = strtoul(p, &end, 10);
        if (end == p || n < 100 || n > 3 * kPerFullBlock) {
          fprintf(stderr, "--sizes: unit counts from 100 to %u, separated by commas\n", 3 * kPerFullBlock);
          return 2;
        }
        sizes.push_back((uint32_t)n);
        p = *end == ',' ? end + 1 : end;
      }
    } else if (!strcmp(argv[i], "--no-board")) {
      board = false;
    } else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      printf(usage, argv[0]);
      return 0;
    } else {
      fprintf(stderr, usage, argv[0]);
      return 2;
    }
  }
  if (smoke) {
    passes = 1;
    sizes = {300};
    board = false;
  }
  bench::print_load();
  printf("trim-area open over %u blocks of %u KiB; median CPU time of %d passes\n", kBlocks, kBlockSize / 1024, passes);
  printf("%-38s %8s %6s %10s %10s %8s %12s\n", "case", "units", "ops", "repair ms", "scan ms", "ratio",
         "us/1000 u");
  std::vector<Case> cases;
  for (uint32_t n : sizes) cases.push_back(crowded(n));
  for (uint32_t n : sizes) cases.push_back(cut_flush(n));
  if (board) {
    cases.push_back(board_every_unit_twice());
    cases.push_back(board_crowded());
  }
  bool all_right = true;
  for (const Case &c : cases) {
    Timing repair = time_open(c.slots, c.newest, passes);
    Timing scan = time_open(c.repaired, c.newest, passes);
    all_right = all_right && repair.right && scan.right;
    printf("%-38s %8u %6llu %10.2f %10.2f %8.1f %12.1f%s\n", c.name.c_str(), c.units,
           (unsigned long long)repair.flash_ops, repair.seconds * 1e3, scan.seconds * 1e3,
           scan.seconds > 0 ? repair.seconds / scan.seconds : 0.0, repair.seconds * 1e6 / (c.units / 1000.0),
           repair.right && scan.right ? "" : "  WRONG: the open failed or read another value");
    fflush(stdout);
  }
  return all_right ? 0 : 1;
}
