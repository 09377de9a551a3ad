/*
 * Carries the store's callbacks to one RamFlash object and makes chosen operations fail on the
 * way. The callbacks take no context, so install() puts the object in a file-wide pointer that
 * they all go through. Each accepted operation is counted first, and that count is then compared
 * with the power cut and the injected faults, in that order. Only when none of these or the
 * simpler failure settings applies does the operation take full effect.
 */
#include "ram_flash.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The flash installed last; it has to outlive every use of the table install() returned.
RamFlash *current;
// Shared by all flashes and not cleared by install() or reset_counters(), so a leak check compares
// it with an earlier value.
size_t live;

int cb_read(uint32_t a, void *b, uint32_t s) { return current->read(a, b, s); }
int cb_write(uint32_t a, const void *b, uint32_t s) { return current->write(a, b, s); }
int cb_erase(uint32_t a) { return current->erase(a); }
// Matches the exact address, so only the first address of a bad block is found.
int cb_is_bad(uint32_t a) { return current->bad_blocks.count(a) ? 1 : 0; }
void *cb_alloc(uint32_t size) {
  // A size of 0 still gets one byte, so null means failure alone.
  void *p = calloc(1, size ? size : 1);
  if (p) live++;
  return p;
}
void cb_free(void *p) {
  if (p) {
    live--;
    free(p);
  }
}

// Does to the operation's range (source null: an erase) what the fault says.
void apply_fault(uint8_t *target, const uint8_t *source, uint32_t size, RamFlash::Fault kind) {
  // With an odd size the second half is the longer one. Reads use this function too, with the
  // caller's buffer as target and the flash as source.
  uint32_t half = size / 2;
  switch (kind) {
    case RamFlash::kNothingDone:
      break;
    case RamFlash::kFirstHalfDone:
      source ? memcpy(target, source, half) : memset(target, 0xFF, half);
      break;
    case RamFlash::kSecondHalfDone:
      source ? memcpy(target + half, source + half, size - half) : memset(target + half, 0xFF, size - half);
      break;
    case RamFlash::kFirstHalfGarbage:
      for (uint32_t i = 0; i < half; i++) target[i] = (uint8_t)(i * 37 + 11);
      break;
    case RamFlash::kDoneButFailed:
      source ? memcpy(target, source, size) : memset(target, 0xFF, size);
      break;
  }
}

}  // namespace

// The fault of this operation, if one is due: true when it fails.
bool RamFlash::faulted(uint32_t address, uint32_t size, const void *source) {
  // The block's first address: with blocks of 0x20000, 0x20800 gives 0x20000.
  uint32_t block = address - address % block_size;
  // Checked before the fault number, so once the fault has come, later operations on that block
  // fail without touching its bytes.
  if (fault_sticky && fault_block == block) {
    faults_injected++;
    return true;
  }
  // The caller has already counted this operation, which makes fault_at 1-based.
  if (!fault_at || ops != fault_at) return false;
  fault_block = block;
  fault_on_erase = source == nullptr;
  faults_injected++;
  apply_fault(bytes.data() + address, (const uint8_t *)source, size, fault_kind);
  return true;
}

// The read fault of this read, if one is due: true when it fails.
bool RamFlash::read_faulted(uint32_t address, uint32_t size, void *buffer) {
  // Kept apart from fault_block, so a failed write does not make reads of its block fail, nor the
  // other way round.
  uint32_t block = address - address % block_size;
  if (fault_sticky && read_fault_block == block) {
    faults_injected++;
    return true;
  }
  if (!fault_read_at || reads != fault_read_at) return false;
  read_fault_block = block;
  faults_injected++;
  apply_fault((uint8_t *)buffer, bytes.data() + address, size, fault_kind);
  return true;
}

size_t RamFlash::live_allocations() { return live; }

ta_store_ops RamFlash::install() {
  current = this;
  ta_store_ops o = {cb_read, cb_write, cb_erase, cb_is_bad, cb_alloc, cb_free};
  return o;
}

int RamFlash::read(uint32_t address, void *buffer, uint32_t size) {
  if (!powered) return 0;
  if ((uint64_t)address + size > bytes.size()) return 0;
  // Reads refused for lost power or a bad range are not counted, so fault_read_at numbers only
  // those that reach the flash.
  reads++;
  if (read_faulted(address, size, buffer)) return 0;
  memcpy(buffer, bytes.data() + address, size);
  return 1;
}

int RamFlash::write(uint32_t address, const void *buffer, uint32_t size) {
  if (!powered) return 0;
  if ((uint64_t)address + size > bytes.size()) return 0;
  ops++;
  writes++;
  if (cut_at && ops == cut_at) {
    powered = false;
    uint32_t part = size / 2;
    if (tear == kHalf) memcpy(bytes.data() + address, buffer, part);
    if (tear == kGarbage)
      for (uint32_t i = 0; i < part; i++) bytes[address + i] = (uint8_t)(i * 37 + 11);
    return 0;
  }
  // A faulted write returns before fail_writes is looked at and does not use it up.
  if (faulted(address, size, buffer)) return 0;
  if (fail_writes > 0) {
    fail_writes--;
    return 0;
  }
  if (fail_write_at && writes == fail_write_at) return 0;
  memcpy(bytes.data() + address, buffer, size);
  return 1;
}

int RamFlash::erase(uint32_t address) {
  if (!powered) return 0;
  if (address % block_size || (uint64_t)address + block_size > bytes.size()) return 0;
  ops++;
  erases++;
  if (cut_at && ops == cut_at) {
    powered = false;
    // An erase has no data to garble, so kHalf and kGarbage both blank the first half and leave
    // the rest as it was.
    if (tear != kNone) memset(bytes.data() + address, 0xFF, block_size / 2);
    return 0;
  }
  if (faulted(address, block_size, nullptr)) return 0;
  if (fail_erases > 0) {
    fail_erases--;
    return 0;
  }
  if (fail_erase_at && erases == fail_erase_at) return 0;
  if (failing_erases.count(address)) return 0;
  memset(bytes.data() + address, 0xFF, block_size);
  return 1;
}
