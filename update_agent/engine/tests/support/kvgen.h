// Test-side image-delta writer. From an old image and an edit script per
// section it writes the delta header, the section headers and the section
// streams, plans the back-buffer schedule (and checks the plan against its
// own model of the placement rules), and computes the expected new image
// itself so that no expectation depends on the engine.
#ifndef UA_ENGINE_TESTS_KVGEN_H
#define UA_ENGINE_TESTS_KVGEN_H

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "section_writer.h"

namespace kvgen {

// One step of a section's new content, in target order.
struct Op {
  enum Kind { kCopy, kDiff, kLiteral } kind;
  uint32_t source;  // offset in the section's old image (copy, diff)
  uint32_t length;  // copy, diff
  Bytes bytes;      // literal bytes, or the add bytes of a diff run
  static Op copy(uint32_t source, uint32_t length) { return {kCopy, source, length, {}}; }
  static Op diff(uint32_t source, Bytes add) { return {kDiff, source, static_cast<uint32_t>(add.size()), std::move(add)}; }
  static Op literal(Bytes bytes) { return {kLiteral, 0, 0, std::move(bytes)}; }
};

struct Excluded {
  uint32_t old_offset, new_offset, length;
};

// A section whose streams describe the decompressed views of a compressed
// image: the script's ops read the old view and build the new view, while
// the signatures, the update order and the writes are over the physical
// sectors, each of which starts at a decompressed position in its view.
struct ViewSection {
  Bytes old_view;                    // the ops read from it
  Bytes new_view;                    // what the ops must build
  Bytes new_physical;                // the section's new physical bytes
  std::vector<uint32_t> old_starts;  // decompressed start per old sector (M + 1, last = old view size)
  std::vector<uint32_t> new_starts;  // per new sector (N + 1, last = new view size)
  // Old sectors that start inside compressed data: their source checkpoint
  // may have to be kept in a back buffer.
  std::vector<bool> old_mid_chunk;
  // Length of each old sector's source checkpoint (0: none), as the engine
  // makes it: the back buffers hold a record of it for every such sector
  // that a resumed run may inflate from.
  std::vector<uint32_t> old_checkpoint_sizes;
  // Not negative: the number of empty back buffers for those records, in
  // place of the planned one (a delta that may not keep them all).
  int32_t checkpoint_buffers = -1;
  // A back buffer holds one slot of kept pieces after another, each from
  // its old sector's place to its target's place, and is refilled for later
  // slots; clear, every slot has a buffer of its own until the section ends.
  bool reuse_buffers = false;
  Bytes stream0_prefix;      // layouts and checkpoint tables, in front of the literals
  uint32_t compression = 0;  // section flag bits 0-3
  // The literal and add bytes of each new sector (those whose targets lie
  // in its range of new_starts) follow one another in update order, and
  // the section goes without flag bit 27; otherwise they lie in image order.
  bool update_order_streams = false;
  // Stream 1's filter part (range lists and filter block) in place of the
  // empty one when not empty.
  Bytes filter_prefix;
  // With a code filter: what the ops build (the filter then makes
  // new_view from it; same length), and the address-map streams 4 and 5.
  Bytes ops_view;
  Bytes stream4, stream5;
};

struct SectionScript {
  uint32_t offset = 0;       // section base in the image (sector aligned)
  uint32_t old_length = 0;   // bytes of the old image the section covers
  std::vector<Op> ops;       // build the new content
  std::vector<uint32_t> order;  // update order of the changed sectors (empty: increasing)
  std::vector<Excluded> excluded;
  std::vector<uint32_t> internal_sectors;  // section-relative sectors usable as buffers
  uint32_t extra_flags = 0;  // section header word 8 bits
  // The section's new content as a code filter spliced in afterwards makes
  // it (it must outlive the writer's calls): a sector that the filter alone
  // changes is a changed sector as well.
  const Bytes* filtered = nullptr;
  // Set for a compressed section (it must outlive the writer's calls). Its
  // literal and add bytes follow the new view in image order (flag bit 27).
  const ViewSection* view = nullptr;
};

struct DeltaOptions {
  uint32_t sector_size = 4096;
  // Flash block size of the target: a last sector that ends inside the
  // image is written up to the end of the block holding its last byte.
  uint32_t block_size = 1024;
  uint32_t coding = 0;
  uint32_t flags = 0x80000000u;  // main header word 8 (little-endian image words)
  bool multi_section = false;    // standalone main header (flag 4)
  uint32_t ram_needed = 0;
  uint32_t version = 62300, scout_version = 62250;
  LzmaOptions lzma;
  // The options of each of the six streams when set (else `lzma` for all),
  // and with `lzma_or_else` a second choice for each stream (the shorter
  // coding of the two is kept).
  bool lzma_per_stream = false;
  LzmaOptions stream_lzma[6];
  bool lzma_or_else = false;
  LzmaOptions stream_lzma_or_else[6];
  // Shorter streams: empty ones bare or left out, properties searched
  // (section_writer.h). Stream 4 is left out only where stream 5 holds no
  // maps (the reader then never opens stream 4).
  BodyChoices stream_choices;
  // Stream 5 of a section without maps holds its map count N = 1 (what the
  // reader reads first in every section) in place of nothing.
  bool map_count_without_maps = false;
  // Test faults in the back-buffer plan (the writer's own check is then
  // skipped): 1 drops the first planned buffer, 2 gives every buffer one
  // span over the whole section, 3 makes patched spans name a place past
  // the update order, 4 lets the last buffer's pieces reach into the
  // marker's 6 bytes (with `last_buffer_holds`).
  int plan_fault = 0;
  // Paths of the grammar the writer takes on request (uncompressed,
  // non-in-place sections; the plan is checked against the engine's
  // placement rules either way). Coding 0xFF (zlib-block streams 0 and 1)
  // is asked for with `coding`.
  // Record steps with z != 0 where the next record's source lies ahead:
  // negative z skips source bytes, positive z adds literal bytes.
  bool negative_skips = false;
  // Old sectors kept whole by patched spans: the places with the most kept
  // bytes, two to a buffer, placed in buffers before the others.
  uint32_t patched_spans = 0;
  // Each buffer's first patch is written twice, the second time after a
  // step of 0 in the patch list.
  bool repeat_patches = false;
  // Multi-position spans carry v != 0: a length cap (exactly the bytes the
  // span takes at its last position) and a source position.
  bool capped_spans = false;
  // No empty closing buffer: the last planned buffer also holds pieces, in
  // sectorSz - 6 bytes when it carries the marker.
  bool last_buffer_holds = false;
  // Test faults in the section tables, each on the first value its bound
  // refuses: 1 makes the first update-order entry the new sector count, 2
  // makes the first run end one byte past the new length, 3 makes the first
  // jump's target step end one byte past it, 4 gives the update order one
  // entry more than the image has sectors.
  int table_fault = 0;
};

// A copy piece as the writer plans it: old-sector place q (0xFFFFFFFF past
// the old image), target place k, which is also the place whose spans keep
// it, first target byte.
struct PlannedPiece {
  uint32_t q, k, target, length;
  bool kept;
};

struct SectionPlan {
  uint32_t new_length = 0;
  uint32_t changed = 0;
  std::vector<uint32_t> order;   // all positions
  uint32_t buffers = 0;          // external + internal
  uint32_t internal = 0;
  uint32_t kept_pieces = 0;
  uint32_t kept_bytes = 0;
  uint32_t checkpoint_buffers = 0;  // empty buffers for source checkpoints
  uint32_t patched_spans = 0;       // spans patched to keep a whole old sector
  uint32_t patched_pieces = 0;      // kept pieces those spans supply
  uint32_t capped_spans = 0;        // spans written with v != 0
  uint32_t last_buffer_load = 0;    // most bytes one span of the last buffer takes
  uint32_t negative_skips = 0;      // record steps written with z < 0
  uint32_t positive_skips = 0;      // and with z > 0
  uint32_t zero_steps = 0;          // patch-list steps of 0
  std::vector<PlannedPiece> pieces;  // every piece of a changed sector, by target place
  // View sections: the slots of the pieces' buffers, each for the pieces of
  // one (old-sector place q, target place k) pair; each slot is a buffer of
  // its own (the first ones) unless the section reuses its buffers.
  std::vector<std::pair<uint32_t, uint32_t>> piece_buffers;  // {q, k}
};

struct Delta {
  Bytes bytes;
  uint32_t num_buffers = 0;      // external back buffers the delta needs
  uint32_t write_count = 0;      // not known here: measured by a clean run
  std::vector<SectionPlan> plans;
};

// Writes the delta of `scripts` against `old_image`; aborts on a script
// the writer cannot plan (a test fault).
Delta write_delta(const Bytes& old_image, const std::vector<SectionScript>& scripts, const DeltaOptions& options);

// The image the engine must produce from `device_image` (the old image as
// the device holds it, which may differ inside excluded ranges).
Bytes expected_image(const Bytes& device_image, const std::vector<SectionScript>& scripts, const DeltaOptions& options);

// Reads a section as the engine's tables would (headers, stream 3, the
// move-record control over the stream-2 runs, literals and add bytes in
// image order) and rebuilds its new content from `old_data`. Only stored
// sections with absolute stream positions (flag bit 27). `prefix0` and
// `prefix1` are the bytes in front of the literals and the add bytes.
// Returns false with a reason when the streams do not hold together.
bool replay_section(const Bytes& section, const Bytes& old_data, uint32_t prefix0, uint32_t prefix1, Bytes* content,
                    std::string* error);

// The new content of one section (before sector padding).
Bytes section_content(const Bytes& old_section, const SectionScript& script);

// Signature of [offset, offset + size) of `data` (bytes from `offset`)
// without the excluded ranges of the given column.
uint32_t excluded_signature(const std::vector<Excluded>& excluded, bool new_column, const uint8_t* data, uint32_t offset,
                            uint32_t size, uint32_t previous);

// Rewrites header word `word` of the section at index (or of the main
// header when section is -1) and fixes the delta signature.
void patch_header_word(Bytes& delta, const DeltaOptions& options, int section, uint32_t word, uint32_t value);
void fix_signature(Bytes& delta);

// Fuzz drivers' helpers. One random mutation inside the first `limit` bytes
// (a flipped bit, a random byte, an aligned word set to a small, random or
// all-ones value) or a cut of up to 63 bytes off the end (never below 100).
void mutate_once(Bytes& data, std::mt19937& rng, size_t limit);
// Writes the seeds as a libFuzzer corpus (files prefix0, prefix1, ...) when
// UA_ENGINE_FUZZ_SEEDS names a folder.
void write_seed_corpus(const std::vector<Bytes>& seeds, const char* prefix);

}  // namespace kvgen

#endif
