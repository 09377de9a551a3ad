// RAM flash behind the store's callback table: the tests' power-cut seam.
// Counts writes and erases; can lose power at the k-th of them (that
// operation not done, or done in part), after which nothing reaches the
// flash any more. Can also make chosen operations fail, reads among them.
#ifndef UA_TRIM_AREA_TESTS_RAM_FLASH_H
#define UA_TRIM_AREA_TESTS_RAM_FLASH_H

#include <stddef.h>
#include <stdint.h>

#include <set>
#include <vector>

#include "trim_area/ta_store.h"

struct RamFlash {
  enum Tear { kNone, kHalf, kGarbage };

  RamFlash(uint32_t size_of_block, uint32_t blocks)
      : block_size(size_of_block), block_count(blocks), bytes((size_t)size_of_block * blocks, 0xFF) {}

  uint32_t block_size;
  uint32_t block_count;
  std::vector<uint8_t> bytes;
  std::set<uint32_t> bad_blocks;  // block addresses

  uint64_t ops = 0;     // writes and erases seen so far
  uint64_t writes = 0;
  uint64_t erases = 0;
  uint64_t reads = 0;   // reads seen so far (not counted in ops)
  uint64_t cut_at = 0;  // 1-based operation at which power is lost; 0 never
  Tear tear = kNone;
  bool powered = true;
  int fail_writes = 0;  // the next n writes fail (power stays on)
  int fail_erases = 0;
  uint64_t fail_write_at = 0;  // 1-based write (counted in writes) that fails; 0 none
  uint64_t fail_erase_at = 0;  // 1-based erase (counted in erases) that fails; 0 none
  std::set<uint32_t> failing_erases;  // block addresses whose erase always fails

  // A failing operation with power on: the fault_at-th write or erase
  // (counted in ops) reports failure after doing what fault_kind says; with
  // fault_sticky every later write and erase of that block fails too,
  // doing nothing (a worn block). faults_injected counts the failures.
  enum Fault {
    kNothingDone,      // the block as it was
    kFirstHalfDone,    // the first half of the write (of the block, for an erase) done
    kSecondHalfDone,   // only the second half done
    kFirstHalfGarbage, // the first half written with garbage, the rest as it was
    kDoneButFailed,    // all of it done, reported failed
  };
  static constexpr int kFaults = 5;
  uint64_t fault_at = 0;
  Fault fault_kind = kNothingDone;
  bool fault_sticky = false;
  uint32_t fault_block = UINT32_MAX;  // block address of the failed operation, once it came
  uint64_t faults_injected = 0;
  bool fault_on_erase = false;  // the failed operation was an erase

  // A failing read: the fault_read_at-th read (counted in reads) reports
  // failure, leaving in the buffer what fault_kind says of it (nothing, its
  // first or second half, garbage in its first half, all of it); with
  // fault_sticky every later read of that block fails too, leaving the
  // buffer as it was. Writes and erases are not touched.
  uint64_t fault_read_at = 0;
  uint32_t read_fault_block = UINT32_MAX;
  void clear_fault() {
    fault_at = 0;
    fault_read_at = 0;
    fault_sticky = false;
    fault_block = UINT32_MAX;
    read_fault_block = UINT32_MAX;
  }

  // Installs this flash as the target of ops() and returns the table.
  ta_store_ops install();
  void reset_counters() {
    ops = writes = erases = reads = 0;
    cut_at = 0;
    powered = true;
    tear = kNone;
  }

  int read(uint32_t address, void *buffer, uint32_t size);
  int write(uint32_t address, const void *buffer, uint32_t size);
  int erase(uint32_t address);
  bool faulted(uint32_t address, uint32_t size, const void *source);
  bool read_faulted(uint32_t address, uint32_t size, void *buffer);

  // Allocation bookkeeping of the store's images.
  static size_t live_allocations();
};

#endif
