// Test-side writers for the code filter and the address maps: decision
// streams, the filter block of stream 1 (range, kind and decision parts),
// grouped and plain range lists, and streams 4 and 5. A splice puts them
// into a delta written by the engine's delta writer.
#ifndef UA_ENGINE_FILTER_TESTS_FILTER_WRITER_H
#define UA_ENGINE_FILTER_TESTS_FILTER_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "kvgen.h"
#include "section_writer.h"

namespace fwriter {

using kvgen::Bytes;

void put_varint16(Bytes& out, uint32_t v);

// Run-length coding of one sector's decisions: the initial run value and
// the block bytes that follow it. The last run is made long enough that no
// read passes the end of the data.
struct Decisions {
  int32_t initial = 0x7FFFFFFF;
  Bytes bytes;
};
Decisions encode_decisions(const std::vector<bool>& decisions);

struct Kind {
  uint32_t start;
  uint8_t kind;
};

// Decision data of one unit (a sector of the update order).
struct UnitDecisions {
  std::vector<bool> decisions;  // empty: every candidate is rewritten
};

// Range, kind and decision parts; units in update order. With `second`
// a second decision part follows (second map sections).
struct FilterBlock {
  Bytes range, kind, decision;
};
FilterBlock filter_block(const std::vector<Kind>& kinds, const std::vector<UnitDecisions>& units,
                         const std::vector<UnitDecisions>* second = nullptr);

struct RangeEntry {
  uint32_t start, end;
  int32_t value;
};
// Grouped list in mode 1 (values per entry), one group per element of
// `groups` with its base increment.
struct Group {
  uint32_t base_increment;
  std::vector<RangeEntry> entries;  // values relative to the running base
};
Bytes grouped_list(const std::vector<Group>& groups);
Bytes plain_list(const std::vector<RangeEntry>& entries);

// Stream 1's prefix: list A (grouped), list B (plain unless A is grouped
// with a nonzero base), with a second map the lists of the inverse
// direction (`inverse_lists`: C grouped, then D and E plain, or D grouped
// alone when A is grouped with a nonzero base), the three sizes and the
// block.
Bytes stream1_prefix(const Bytes& list_a, const Bytes& list_b, const FilterBlock& block,
                     const Bytes& inverse_lists = Bytes());

struct MapPair {
  uint32_t key;
  int32_t value;
};
struct Correction {
  int32_t value;
  uint32_t count;  // lookups to the next correction
};
struct MapUnit {
  uint32_t initial_count = 0xFFFFFFF0u;  // lookups before the first correction, less one
  std::vector<Correction> corrections;
};
struct Maps {
  std::vector<MapPair> main;    // without {0, 0} and the sentinel
  std::vector<MapPair> second;  // only with the second map
  bool two = false;
  std::vector<MapUnit> units;   // update order
};
// Streams 4 and 5.
void map_streams(const Maps& maps, Bytes* s4, Bytes* s5);

// Replaces, in a single-section delta of stored streams written by the
// engine's delta writer, the filter prefix of stream 1 (the writer's own is
// 16 bytes long), streams 4 and 5, and the new-sector signatures (found as
// the writer's old and new signature lists); then fixes the sizes and the
// delta signature.
void splice(Bytes& delta, const Bytes& prefix, const Bytes& s4, const Bytes& s5,
            const std::vector<uint32_t>& old_signatures, const std::vector<uint32_t>& writer_new_signatures,
            const std::vector<uint32_t>& new_signatures);

uint32_t delta_crc(const uint8_t* data, size_t size);

// The sector signatures a splice needs: of the old section, of the content
// the delta writer produced without the filter, and of the filtered new
// image (`new_sectors` of each of the last two; a last short sector is
// signed over its bytes).
struct SectorSignatures {
  std::vector<uint32_t> old_sectors, writer_new, filtered_new;
};
SectorSignatures sector_signatures(const Bytes& old_section, const Bytes& writer_new, const Bytes& filtered_new,
                                   uint32_t sector_size, uint32_t new_sectors);

// A single-section delta that turns `old_image` (its first `old_size`
// bytes are the section) into `new_image` by inserting the `inserted` bytes
// of the new image found at `head`: a copy, the literal bytes, a copy. The
// signatures are those of the writer's plain content and of the new image
// the filter is to make, over `new_sectors` sectors.
struct InsertionDelta {
  Bytes delta;
  uint32_t buffers = 0;
  SectorSignatures signatures;
  std::vector<uint32_t> order;  // the writer's update order, all sectors
};
// Section header bits the writer's delta is given besides: word 8 bits
// (0x20000000: an in-place file-system section) and word 9 (flags2; bit 2:
// the second map, lists C to E and the second decision part).
struct SectionBits {
  uint32_t flags = 0;
  uint32_t flags2 = 0;
};
constexpr uint32_t kInPlace = 0x20000000u;
constexpr uint32_t kSecondMap = 0x4u;

// A case of a table-driven round trip: its name and the section bits the
// delta is given.
struct BitsCase {
  const char* name;
  SectionBits bits;
};
inline void PrintTo(const BitsCase& c, std::ostream* os) { *os << c.name; }

// The test name of a parameterised case: its `name`.
template <class Info>
std::string case_name(const Info& info) {
  return info.param.name;
}

InsertionDelta insertion_delta(const Bytes& old_image, uint32_t old_size, const Bytes& new_image, uint32_t head,
                               uint32_t inserted, uint32_t sector_size, uint32_t block_size, uint32_t new_sectors,
                               SectionBits bits = SectionBits());
// The same for any script over the section: `new_image` is the image the
// filter is to make of the script's content.
InsertionDelta script_delta(const Bytes& old_image, const kvgen::SectionScript& script, const Bytes& new_image,
                            uint32_t sector_size, uint32_t block_size, uint32_t new_sectors, SectionBits bits);

// Splices the filter (lists A and B, with a second map lists C to E, the
// filter block and the maps) into a writer-made single-section delta.
void splice_filter(Bytes& delta, const Bytes& list_a, const Bytes& list_b, const FilterBlock& block,
                   const Maps& maps, const SectorSignatures& signatures, const Bytes& inverse_lists = Bytes());

// Lists A to E of a program linked at `base` whose pointers reach `reach`
// bytes past the end of each image: pointer words into the program turn
// through image offsets, on the old side in the forward direction and on
// the new side in the inverse one (list E, the second decision of pointer
// words, is list C).
struct ProgramLists {
  Bytes a, b, inverse;
};
ProgramLists program_lists(uint32_t base, uint32_t old_size, uint32_t new_size, uint32_t reach);

// The insertion delta of a program linked at `base`, with one filter range
// of `kind` over the whole section, every candidate rewritten, pointers into
// the program turned through image offsets and no map beyond the move shift.
// With a second map (bits.flags2) it carries lists C to E and a second
// decision part that leaves every pointer word's candidacy as it is.
InsertionDelta one_range_filter_delta(const Bytes& old_image, uint32_t old_size, const Bytes& new_image,
                                      uint32_t head, uint32_t inserted, uint8_t kind, uint32_t base,
                                      uint32_t sector_size, uint32_t block_size, SectionBits bits = SectionBits());
// The same filter spliced into a delta of any script (`d` from
// script_delta); `second`, when given, is the second decision part (units
// in update order) in place of one that changes nothing.
void one_range_filter(InsertionDelta& d, uint32_t old_size, uint32_t new_size, uint8_t kind, uint32_t base,
                      uint32_t sector_size, SectionBits bits, const std::vector<UnitDecisions>* second = nullptr);

// A program build's files: the raw image (empty when the file is missing)
// and the symbol list as nm prints it (address, type, name per line).
Bytes read_build_file(const std::string& path);
std::map<std::string, uint32_t> read_build_symbols(const std::string& path);

}  // namespace fwriter

#endif
