// Simulated flash for engine tests: the porting functions over in-memory
// images with a block size, a write log, power-cut injection (before the
// k-th block write, or during it with a torn block) and two read models.
#ifndef UA_ENGINE_TESTS_KVSIM_H
#define UA_ENGINE_TESTS_KVSIM_H

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct KV_UpdateParams;

namespace kvsim {

constexpr uint32_t kCutStatus = 0x80000021u;
// What a read the test fails answers (no status of the engine's own).
constexpr uint32_t kReadFailure = 0x80000026u;

struct WriteRecord {
  bool backup;
  uint32_t address;
};

struct Flash {
  std::vector<uint8_t> image;   // the partition, addressed by byte address
  std::vector<uint8_t> backup;  // the backup area
  std::vector<uint8_t> delta;
  uint32_t block_size = 4096;
  // Read model: false reads what the engine wrote; true reads the image as
  // it was when the run started (the update agent's RAM copy).
  bool snapshot_reads = false;
  std::vector<uint8_t> snapshot;
  // Power cut before write number cut_at (0-based over all block writes),
  // or during it when torn (the first torn_bytes of the block land; 0 is
  // half the block).
  long cut_at = -1;
  bool torn = false;
  uint32_t torn_bytes = 0;
  // A torn block whose bytes behind the landed ones are garbage: each
  // differs from both the byte flash held and the byte being written (as
  // a cut in the middle of a flash program can leave), instead of staying
  // as they were.
  bool torn_garbage = false;
  bool powered_off = false;
  long writes = 0;
  std::vector<WriteRecord> log;
  std::vector<uint32_t> progress;
  // Told of every progress report as it is made, when set.
  std::function<void(uint32_t percent)> on_progress;
  std::vector<std::string> traces;
  long out_of_range_writes = 0;
  // When set, every block that lands is appended to `written`.
  bool keep_written = false;
  std::vector<uint8_t> written;
  long read_calls = 0;
  long backup_reads = 0;
  // Every delta read of the run: {offset, size}.
  std::vector<std::pair<uint32_t, uint32_t>> delta_reads;
  // Reads that go wrong, counted from 0 over the KV_GetDelta (and,
  // apart, the KV_ReadImage) calls of one run: the fail_delta_read-th
  // delta read and the fail_image_read-th image read answer kReadFailure
  // and copy nothing; the change_delta_read-th delta read answers 0 with
  // the byte at change_offset of what it copied (the middle one when it
  // lies outside the read) changed by XOR with change_mask. -1: none.
  long fail_delta_read = -1;
  long fail_image_read = -1;
  long change_delta_read = -1;
  uint32_t change_offset = 0xFFFFFFFFu;
  uint8_t change_mask = 0x5A;
  // Reads of the run so far, and whether the read asked to go wrong did.
  long delta_read_count = 0;
  long image_read_count = 0;
  bool read_went_wrong = false;

  // Starts a run: takes the snapshot, clears the per-run logs and read
  // counts.
  void begin_run();
  // No read goes wrong from the next run on.
  void reads_right() { fail_delta_read = fail_image_read = change_delta_read = -1; }
};

// The kinds of power cut the cut tests make: before a block write, or
// during it with half the block or its first 16 bytes landed.
struct CutKind {
  const char* name;
  bool torn;
  uint32_t landed;  // Flash::torn_bytes
  bool garbage;     // Flash::torn_garbage
};
constexpr CutKind kCutKinds[] = {{"clean", false, 0, false}, {"half a block torn", true, 0, false}, {"16 bytes torn", true, 16, false}};
constexpr int kCutKindCount = 3;
// Half a block landed and the rest of it garbage.
constexpr CutKind kGarbageTear = {"half a block torn, the rest garbage", true, 0, true};

// The flash the porting functions act on.
extern Flash* current;

// Work RAM and records below 4 GiB, as the engine's 32-bit address words
// need on the 64-bit host.
//
// Every new LowMemory reads as zeros, as a fresh mapping does. The mapping
// of a released one is kept for the next one of its size (the power-cut
// sweeps make thousands of harnesses, and a fresh mapping costs a page
// fault for each page its first run touches); the bytes its earlier owner
// wrote are zeroed before anything can read them: at once for the records
// at the top, and below them when the RAM is first handed out (data() or
// address()), except the part that install_run fills with its pattern.
class LowMemory {
 public:
  explicit LowMemory(uint32_t size);
  ~LowMemory();
  LowMemory(const LowMemory&) = delete;
  LowMemory& operator=(const LowMemory&) = delete;
  uint8_t* data() const;
  uint32_t size() const { return size_; }
  uint32_t address() const;
  // Takes a block from the top end (records), leaving [data, free_end) as RAM.
  void* take(uint32_t size);
  uint32_t free_size() const { return top_; }
  // The first `ram` bytes as install_run's work RAM, filled with `pattern`.
  uint8_t* fill_work_ram(uint32_t ram, uint8_t pattern);
 private:
  uint8_t* base_;
  uint32_t size_;
  uint32_t top_;
  // Bytes from base_ that may still hold an earlier owner's bytes.
  mutable uint32_t stale_ = 0;
  // Bytes from base_ that this owner may have written.
  mutable uint32_t written_ = 0;
};

uint32_t address_of(const void* p);

// One KV_Install run of `operation` over `flash`, with `ram` bytes of work
// RAM at the start of `low`, filled with a pattern first so nothing relies
// on it being zero; a power cut before (or, torn, during) the cut_at-th
// block write of this run when cut_at >= 0.
uint32_t install_run(Flash& flash, LowMemory& low, KV_UpdateParams* params, uint32_t operation, long cut_at,
                     bool torn, uint32_t ram);

}  // namespace kvsim

#endif
