// Test-side walk of the code filter over a new view, written from the
// filter's rules and not from its code: which words take a decision step,
// in the order the filter takes them, from every point where the filter
// starts with a descriptor's state up to the next one. A writer lays the
// decision streams from it so that the filter leaves chosen candidates
// alone. ARM and Thumb ranges (branches, literal loads and their pools, a
// Thumb BL pair split by a start point), pointer words and ranges of no
// kind.
#ifndef UA_ENGINE_FILTER_TESTS_FILTER_CANDIDATES_H
#define UA_ENGINE_FILTER_TESTS_FILTER_CANDIDATES_H

#include <stdint.h>

#include <vector>

#include "filter_writer.h"

namespace fcand {

using kvgen::Bytes;

enum class CandidateKind {
  kBranch,       // ARM B, BL or BLX, Thumb B, B.cond or BL pair, in moved bytes: notes no literal
  kLiteralLoad,  // ARM LDR or Thumb LDR from PC: notes its literal when rewritten
  kAddress,      // Thumb ADD Rd, PC: notes no literal
  kPointer,      // pointer word that list A's old side holds
  kSplitPair,    // second half of a Thumb BL pair whose first half ends the bytes before a start point or a share start
};

struct Candidate {
  uint32_t offset;  // in the new view (a split pair: of its first half)
  CandidateKind kind;
  uint32_t size;    // bytes the filter rewrites when it takes the candidate
};

// A piece the apply hands to the filter: new bytes of the delta (not moved)
// or one run of a move record, whose displacement is `shift` (new - old).
struct Piece {
  uint32_t start, end;
  bool moved;
  uint32_t shift;
  bool exact;                         // an exact run (no add bytes)
  uint32_t record_start, record_end;  // the move record's new range
};

struct WalkInput {
  const Bytes* moved = nullptr;     // the view as the ops build it: the bytes the filter reads
  const Bytes* filtered = nullptr;  // the view the filter makes: where a moved load's literal lies now
  std::vector<fwriter::Kind> kinds;  // sorted by start
  std::vector<Piece> pieces;        // in view order; bytes in no piece are not filtered
  // Words whose value lies in [pointer_low, pointer_high) are candidates
  // (list A's one entry).
  uint32_t pointer_low = 0, pointer_high = 0;
  // Share starts that the filter's state carries across (sorted): a sector's
  // run of the filter ends there and the next one goes on with its state,
  // so every range piece ends there. A literal pool whose low lies before
  // such an end is left there (its words up to the end are pool words);
  // one whose low lies at or after it goes on.
  std::vector<uint32_t> share_starts;
  // When set, every word the walk takes as a pool word (moved bytes) is
  // appended.
  std::vector<uint32_t>* pool_words = nullptr;
};

// A point where the filter starts with the state of descriptor `unit`: no
// literal pool, its decision stream.
struct StartPoint {
  uint32_t at;
  uint32_t unit;
};

// The candidates of each start point (given sorted by `at`), from it up to
// the next one or the view's end.
std::vector<std::vector<Candidate>> walk_candidates(const WalkInput& input, const std::vector<StartPoint>& starts);

}  // namespace fcand

#endif
