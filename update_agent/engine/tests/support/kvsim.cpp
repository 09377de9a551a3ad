/*
 * Plays the device for the engine under test: the porting functions it calls work on the vectors
 * of the Flash that `current` points to. install_run sets `current`, arms the power cut, starts
 * the run, fills the work RAM and calls KV_Install, which comes back through the extern "C"
 * functions below. Image and backup writes share one path, one counter and one log, so a cut
 * position counts both. After a cut the read, write and timer functions answer kCutStatus until
 * begin_run restores power. LowMemory supplies RAM at addresses that fit 32 bits and recycles its
 * mappings through a small locked list.
 */
#include "kvsim.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/kv_engine.h"

namespace kvsim {

Flash* current = nullptr;

// Image, backup, `writes`, `log`, `written` and `read_calls` carry over from the run before, so a
// run after a cut resumes on exactly what the cut left behind.
void Flash::begin_run() {
  snapshot = image;
  powered_off = false;
  progress.clear();
  traces.clear();
  delta_reads.clear();
  delta_read_count = image_read_count = 0;
  read_went_wrong = false;
}

namespace {

// Mappings of released LowMemory areas, kept for the next one of the same
// size (see kvsim.h): `written` bytes from the base and everything from
// `records` up may hold the earlier owner's bytes.
struct KeptMapping {
  uint8_t* base;
  uint32_t size;
  uint32_t written;
  uint32_t records;
};
constexpr size_t kKeptMappings = 4;
std::mutex kept_lock;
// The vector is never destroyed, so a LowMemory that dies during process exit can still hand its
// mapping over. Callers hold kept_lock.
std::vector<KeptMapping>& kept_mappings() {
  static std::vector<KeptMapping>* kept = new std::vector<KeptMapping>();
  return *kept;
}

// Only an exact size match is taken. The entry leaves the list, so the mapping belongs to the
// caller from here on.
bool take_kept_mapping(uint32_t size, KeptMapping* out) {
  std::lock_guard<std::mutex> hold(kept_lock);
  std::vector<KeptMapping>& kept = kept_mappings();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].size != size) continue;
    *out = kept[i];
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

// On false the list is full and the caller still owns the mapping and has to unmap it.
bool keep_mapping(const KeptMapping& m) {
  std::lock_guard<std::mutex> hold(kept_lock);
  std::vector<KeptMapping>& kept = kept_mappings();
  if (kept.size() >= kKeptMappings) return false;
  kept.push_back(m);
  return true;
}

}  // namespace

LowMemory::LowMemory(uint32_t size) : size_(size), top_(size) {
  KeptMapping kept;
  if (take_kept_mapping(size, &kept)) {
    base_ = kept.base;
    memset(base_ + kept.records, 0, size - kept.records);
    // Everything from `records` up was just zeroed, so only bytes below it can still be stale.
    // With size 0x10000, records 0xF000 and written 0x10000, the top 0x1000 bytes are cleared now
    // and stale_ becomes 0xF000.
    stale_ = kept.written < kept.records ? kept.written : kept.records;
    return;
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p == MAP_FAILED) abort();
  base_ = static_cast<uint8_t*>(p);
  if (reinterpret_cast<uintptr_t>(base_) + size > 0xFFFFFFFFull) abort();
}

LowMemory::~LowMemory() {
  if (!keep_mapping({base_, size_, written_, top_})) munmap(base_, size_);
}

// Const for callers, but it settles the mutable bookkeeping: the first call zeroes the stale
// bytes, later calls leave the contents alone.
uint8_t* LowMemory::data() const {
  if (stale_) memset(base_, 0, stale_);
  stale_ = 0;
  // What a caller does with the pointer is not known: the whole area.
  written_ = size_;
  return base_;
}

uint8_t* LowMemory::fill_work_ram(uint32_t ram, uint8_t pattern) {
  // The pattern overwrites the first `ram` bytes anyway, so only stale bytes above them need
  // zeroing: stale_ 0x8000 and ram 0x6000 clear 0x2000 bytes. `ram` must not exceed free_size(),
  // or the pattern would run into the records.
  if (stale_ > ram) memset(base_ + ram, 0, stale_ - ram);
  stale_ = 0;
  memset(base_, pattern, ram);
  if (ram > written_) written_ = ram;
  return base_;
}

uint32_t LowMemory::address() const { return address_of(data()); }

void* LowMemory::take(uint32_t size) {
  // Sizes round up to a multiple of 16 (20 becomes 32), and blocks are stacked downwards from the
  // top.
  size = (size + 15u) & ~15u;
  if (size > top_) abort();
  top_ -= size;
  memset(base_ + top_, 0, size);
  // The block is zeroed now: an earlier owner's bytes left to be zeroed
  // lie below it, and zeroing them later must not reach into the block.
  if (stale_ > top_) stale_ = top_;
  return base_ + top_;
}

uint32_t address_of(const void* p) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  if (a > 0xFFFFFFFFull) abort();  // the record's word could not hold it
  return static_cast<uint32_t>(a);
}

uint32_t install_run(Flash& flash, LowMemory& low, KV_UpdateParams* params, uint32_t operation, long cut_at,
                     bool torn, uint32_t ram) {
  current = &flash;
  // `writes` runs on across runs while the argument counts from this run's start: after 40 earlier
  // writes, cut_at 3 becomes 43. Any negative value means no cut.
  flash.cut_at = cut_at < 0 ? -1 : flash.writes + cut_at;
  flash.torn = torn;
  flash.begin_run();
  params->operation = operation;
  params->ram_address = address_of(low.fill_work_ram(ram, 0xA5));
  params->ram_size = ram;
  uint32_t status = KV_Install(params);
  // Disarms the cut, but powered_off stays set so that the test can see whether the cut happened.
  flash.cut_at = -1;
  current = nullptr;
  return status;
}

}  // namespace kvsim

using kvsim::current;

namespace {

// The sum is formed in 64 bits, so an address close to 4 GiB cannot wrap round and pass.
bool in_range(const std::vector<uint8_t>& v, uint64_t address, uint64_t size) { return address + size <= v.size(); }

// Every block write passes here: counts it, logs it, and cuts the power
// when the test asked for it.
uint32_t block_write(std::vector<uint8_t>& area, bool backup, uint32_t address, const uint8_t* buffer) {
  if (!current || current->powered_off) return kvsim::kCutStatus;
  const uint32_t bs = current->block_size;
  // Refused before the cut test, so a misplaced or unaligned write neither uses up a write number
  // nor triggers the cut.
  if (!in_range(area, address, bs) || address % bs) {
    ++current->out_of_range_writes;
    return kvsim::kCutStatus;
  }
  if (current->cut_at >= 0 && current->writes == current->cut_at) {
    if (current->torn) {
      // With 4096-byte blocks, torn_bytes 16 lands 16 bytes, while 0 or anything from 4096 up
      // lands 2048.
      const uint32_t landed = current->torn_bytes && current->torn_bytes < bs ? current->torn_bytes : bs / 2;
      memcpy(area.data() + address, buffer, landed);
      if (current->torn_garbage) {
        for (uint32_t i = landed; i < bs; ++i) {
          uint8_t& held = area[address + i];
          // The step 0x3B is odd, so repeated adding reaches every byte value, and with only two
          // values refused the loop ends after at most two steps. Held 0xFF gives 0xA5; if 0xA5 is
          // also the byte being written, the result is 0xE0.
          uint8_t garbage = static_cast<uint8_t>(held ^ 0x5A);
          while (garbage == held || garbage == buffer[i]) garbage = static_cast<uint8_t>(garbage + 0x3B);
          held = garbage;
        }
      }
    }
    // The interrupted write is neither counted nor logged, even if part of it landed.
    current->powered_off = true;
    return kvsim::kCutStatus;
  }
  memcpy(area.data() + address, buffer, bs);
  if (current->keep_written) current->written.insert(current->written.end(), buffer, buffer + bs);
  ++current->writes;
  current->log.push_back({backup, address});
  return 0;
}

}  // namespace

extern "C" {

uint32_t KV_GetDelta(uint32_t, uint8_t* buffer, uint32_t offset, uint32_t size) {
  if (!current || current->powered_off) return kvsim::kCutStatus;
  // Counted before any check, so failing and out-of-range reads take a number too; delta_reads
  // lists only those that passed both checks.
  const long n = current->delta_read_count++;
  if (n == current->fail_delta_read) {
    current->read_went_wrong = true;
    return kvsim::kReadFailure;
  }
  if (!in_range(current->delta, offset, size)) return 0x80000023u;
  current->delta_reads.push_back({offset, size});
  memcpy(buffer, current->delta.data() + offset, size);
  if (n == current->change_delta_read && size) {
    // Only the caller's copy changes. The stored delta stays intact, so reading the same place
    // again gives the true bytes.
    buffer[current->change_offset < size ? current->change_offset : size / 2] ^= current->change_mask;
    current->read_went_wrong = true;
  }
  return 0;
}

uint32_t KV_ReadImage(uint32_t, uint8_t* buffer, uint32_t address, uint32_t size) {
  if (!current || current->powered_off) return kvsim::kCutStatus;
  ++current->read_calls;
  if (current->image_read_count++ == current->fail_image_read) {
    current->read_went_wrong = true;
    return kvsim::kReadFailure;
  }
  const std::vector<uint8_t>& from = current->snapshot_reads ? current->snapshot : current->image;
  if (!in_range(from, address, size)) return 0x80000023u;
  memcpy(buffer, from.data() + address, size);
  return 0;
}

uint32_t KV_WriteBlock(uint32_t, uint32_t address, const uint8_t* buffer) {
  return block_write(current->image, false, address, buffer);
}

uint32_t KV_WriteBackupBlock(uint32_t, uint32_t address, const uint8_t* buffer) {
  return block_write(current->backup, true, address, buffer);
}

uint32_t KV_ReadBackupBlock(uint32_t, uint8_t* buffer, uint32_t address, uint32_t size) {
  if (!current || current->powered_off) return kvsim::kCutStatus;
  if (!in_range(current->backup, address, size)) return 0x80000023u;
  ++current->backup_reads;
  memcpy(buffer, current->backup.data() + address, size);
  return 0;
}

uint32_t KV_GetBlockSize(void) { return current ? current->block_size : 0; }

// Reports the cut here as well, so the engine can notice it between flash accesses.
uint32_t KV_ResetTimerA(void) { return (current && current->powered_off) ? kvsim::kCutStatus : 0; }

uint32_t KV_Progress(uint32_t, uint32_t percent) {
  if (current) current->progress.push_back(percent);
  if (current && current->on_progress) current->on_progress(percent);
  return 0;
}

// The engine's own lookup of relevant component deltas, when the installer
// library is linked.
uint32_t dp_get_component_delta(uint32_t index, uint32_t* offset, uint32_t* size, const uint32_t* ids, uint32_t count,
                                uint32_t wanted) __attribute__((weak));

uint32_t KV_LocateDelta(uint32_t, uint32_t index, uint32_t* offset, const uint32_t* ids, uint32_t count, uint32_t wanted) {
  // A weak function that was not linked has a null address; the engine is then told that there are
  // no more deltas.
  if (!dp_get_component_delta) return KV_ERR_NO_MORE_DELTAS;
  uint32_t size = 0;
  return dp_get_component_delta(index, offset, &size, ids, count, wanted);
}

uint32_t KV_Trace(uint32_t, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // Longer messages are truncated to 1023 characters.
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (current) current->traces.push_back(text);
  return 0;
}

// The agent's handler of the installer's abstract class slots: in the
// tests a call is a fault of the engine.
void callback_not_expected(void) {
  fprintf(stderr, "Callback not expected!\n");
  abort();
}

}  // extern "C"
