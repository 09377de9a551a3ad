// ua_mkdelta's writer of the engine's code filter for ARM programs.
//
// When a function is inserted into a program, the code behind it moves and
// every branch, literal load and pointer that reaches across the insertion
// changes, though its source did not. The engine can rewrite those words
// itself while it rebuilds a sector from moved old bytes: its code filter
// walks the moved bytes by a kind table (ARM instructions, pointer words),
// turns each candidate's old target into its new one through the section's
// move records, and a run-length decision stream says, candidate by
// candidate, whether the rewrite is taken. This writer lays that filter out
// for a pair of ELF32 ARM images:
//
// - the kind table from the new image's section headers: ARM code for
//   executable sections (those that hold no Thumb code), pointer words for
//   the other loaded sections and the symbol tables, nothing elsewhere; an
//   image without section headers (its loadable part alone) has ARM code in
//   its executable segments but for runs of words that all point into a
//   segment (tables of addresses), which are pointer words;
// - the pointer ranges from the program headers: a pointer into a loaded
//   segment of the old image names the old image offset of its target, and
//   a new image offset turns back into an address of the new image's
//   segment that holds it; the address map moves a segment's zero-filled
//   part that lies past the old image's bytes (where no move record
//   reaches) with the end of the segment's file bytes;
// - the decisions from a walk of the filter over the bytes the engine will
//   have in its sector buffer (the old bytes moved, plus add bytes, and the
//   literal bytes), by the filter's rules: a candidate is taken exactly
//   where its rewrite gives the new image's bytes, and the add bytes are
//   computed against the bytes the filter then leaves. The walk follows the
//   literal pools the taken literal loads note, as the filter does.
//
// Where a rewrite does not give the new bytes the candidate is left alone
// and the bytes come from add bytes, so the delta always rebuilds NEW; the
// caller still applies it with the engine before it keeps it.
#ifndef UA_SCENARIO_CODE_FILTER_WRITER_H
#define UA_SCENARIO_CODE_FILTER_WRITER_H

#include <stdint.h>

#include <vector>

#include "delta_search.h"
#include "kvgen.h"

namespace code_filter_writer {

using kvgen::Bytes;

// Kinds of the filter's kind table that this writer uses.
constexpr uint8_t kPointerWords = 0;
constexpr uint8_t kArmCode = 2;
constexpr uint8_t kNothing = 6;

struct KindRange {
  uint32_t start;  // new image offset; the range runs to the next one's start
  uint8_t kind;
};

// Addresses [start, end) that stand for image offsets address + value.
struct AddressRange {
  uint32_t start, end;
  int32_t value;
};

// An entry of the address map: old offsets from `key` (to the next entry's
// key) move by `value` beyond what the move records say.
struct MapEntry {
  uint32_t key;
  int32_t value;
};

// What the filter of a pair of images is given.
struct Layout {
  std::vector<KindRange> kinds;        // sorted, the first at 0
  std::vector<AddressRange> old_side;  // addresses of the old image's segments
  std::vector<AddressRange> new_side;  // new image offsets of the new image's segments
  // Sorted by key, all above 0. A segment's zero-filled part that lies past
  // the old image's bytes (no move record reaches it) moves with the end of
  // the segment's file bytes.
  std::vector<MapEntry> map;
};

// The layout for two ELF32 little-endian ARM images; false when either is
// no such image or the new one has no ARM code to filter.
bool arm_layout(const Bytes& old_image, const Bytes& new_image, Layout* out);

// A filtered delta and the work RAM the filter takes beyond what
// delta_search::ram_needed counts for its streams.
struct Filtered {
  kvgen::Delta delta;
  uint32_t filter_ram = 0;
  uint32_t taken = 0;  // candidates whose rewrite the delta takes
  uint32_t left = 0;   // candidates left alone
};

// The delta of one section from `old_image` to `new_image` (sectors of
// `options.sector_size`, `buffers` back buffers) with the code filter of
// `layout`: the stretches of `stretches` (delta_search::find_stretches),
// exact runs where the bytes the filter reads agree with the old ones.
// False when the walk finds no candidate worth taking.
bool write_filtered(const Bytes& old_image, const Bytes& new_image, const std::vector<delta_search::Stretch>& stretches,
                    const Layout& layout, const kvgen::DeltaOptions& options, uint32_t buffers, Filtered* out);

}  // namespace code_filter_writer

#endif
