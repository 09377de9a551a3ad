// The test-side walk of the filter's candidates (support/filter_candidates.h)
// on hand-made words, each case's candidates worked out from the filter's
// rules by hand: the compressed-section writer lays decision streams from
// this walk, so a walk that counted one step too many or too few would make
// those cases expect the wrong bytes.
#include <ctype.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/filter/code_filter.h"
#include "filter_candidates.h"

namespace {

using fcand::CandidateKind;
using kvgen::Bytes;

const uint32_t kB = 0xEA000010u;         // B, condition always
const uint32_t kBl = 0xEB000010u;        // BL
const uint32_t kLoadAhead4 = 0xE59F0004u;  // LDR r0, [pc, #4]: reads o + 12
const uint32_t kNop = 0xE1A00000u;       // MOV r0, r0
const uint32_t kPointer = 0x10000100u;   // inside the walk's pointer range
const uint32_t kPointerLow = 0x10000000u, kPointerHigh = 0x10010000u;

Bytes arm_words(const std::vector<uint32_t>& words) {
  Bytes out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return out;
}

Bytes thumb_halves(const std::vector<uint32_t>& halves) {
  Bytes out;
  for (uint32_t h : halves) {
    out.push_back(static_cast<uint8_t>(h));
    out.push_back(static_cast<uint8_t>(h >> 8));
  }
  return out;
}

fcand::Piece moved(uint32_t start, uint32_t end, uint32_t shift = 0) { return {start, end, true, shift, true, start, end}; }
fcand::Piece literal(uint32_t start, uint32_t end) { return {start, end, false, 0, false, 0, 0}; }

struct Expected {
  uint32_t offset;
  CandidateKind kind;
  uint32_t size;
};

struct WalkCase {
  const char* name;
  Bytes bytes;
  std::vector<fwriter::Kind> kinds;
  std::vector<fcand::Piece> pieces;
  std::vector<fcand::StartPoint> starts;
  std::vector<std::vector<Expected>> runs;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

const std::vector<fwriter::Kind> kArm = {{0, FILTER_KIND_ARM}};
const std::vector<fwriter::Kind> kThumb = {{0, FILTER_KIND_THUMB}};
const std::vector<fcand::StartPoint> kOneStart = {{0, 0}};

const WalkCase kCases[] = {
    {"arm branches only in moved bytes", arm_words({kB, kBl, kB, kBl}), kArm, {literal(0, 8), moved(8, 16)}, kOneStart,
     {{{8, CandidateKind::kBranch, 4}, {12, CandidateKind::kBranch, 4}}}},
    // The load notes [12, 16): the word there is a pointer word, the word
    // after it an instruction again.
    {"arm pool word as pointer, scan on after the pool", arm_words({kLoadAhead4, kB, kNop, kPointer, kB}), kArm,
     {moved(0, 20)}, kOneStart,
     {{{0, CandidateKind::kLiteralLoad, 4}, {4, CandidateKind::kBranch, 4}, {12, CandidateKind::kPointer, 4},
       {16, CandidateKind::kBranch, 4}}}},
    {"arm pool word outside list A is no candidate and no branch", arm_words({kLoadAhead4, kB, kNop, kB, kB}), kArm,
     {moved(0, 20)}, kOneStart,
     {{{0, CandidateKind::kLiteralLoad, 4}, {4, CandidateKind::kBranch, 4}, {16, CandidateKind::kBranch, 4}}}},
    // Two loads note [12, 20); in one piece both pool words are pool.
    {"arm pool of two words in one piece", arm_words({kLoadAhead4, kLoadAhead4, kNop, kPointer, kB}), kArm,
     {moved(0, 20)}, kOneStart,
     {{{0, CandidateKind::kLiteralLoad, 4}, {4, CandidateKind::kLiteralLoad, 4}, {12, CandidateKind::kPointer, 4}}}},
    // A piece ends inside the pool: the window goes with it, and the next
    // piece scans the pool's last word as an instruction.
    {"arm pool across a piece end", arm_words({kLoadAhead4, kLoadAhead4, kNop, kPointer, kB}), kArm,
     {moved(0, 16), moved(16, 20, 4)}, kOneStart,
     {{{0, CandidateKind::kLiteralLoad, 4}, {4, CandidateKind::kLiteralLoad, 4}, {12, CandidateKind::kPointer, 4},
       {16, CandidateKind::kBranch, 4}}}},
    {"arm pool across a kind range end", arm_words({kLoadAhead4, kLoadAhead4, kNop, kPointer, kB}),
     {{0, FILTER_KIND_ARM}, {16, FILTER_KIND_ARM}}, {moved(0, 20)}, kOneStart,
     {{{0, CandidateKind::kLiteralLoad, 4}, {4, CandidateKind::kLiteralLoad, 4}, {12, CandidateKind::kPointer, 4},
       {16, CandidateKind::kBranch, 4}}}},
    // New bytes: only loads, which note their literal; the scan jumps over
    // the pool without pointer words.
    {"arm new bytes take loads only", arm_words({kB, kLoadAhead4, kNop, kNop, kPointer, kB}), kArm, {literal(0, 24)},
     kOneStart, {{{4, CandidateKind::kLiteralLoad, 4}}}},
    {"arm moved by an odd distance is not filtered", arm_words({kB, kLoadAhead4, kPointer}), kArm, {moved(0, 12, 5)},
     kOneStart, {{}}},
    {"arm moved by 2 mod 4 is not filtered", arm_words({kB, kLoadAhead4, kPointer}), kArm, {moved(0, 12, 6)},
     kOneStart, {{}}},
    {"pointer words in moved bytes", arm_words({kPointer, kB, kPointer}), {{0, FILTER_KIND_POINTER}},
     {moved(0, 8), literal(8, 12)}, kOneStart, {{{0, CandidateKind::kPointer, 4}}}},
    {"no kind: nothing", arm_words({kB, kLoadAhead4, kPointer}), {{0, FILTER_KIND_NONE}}, {moved(0, 12)}, kOneStart,
     {{}}},
    // A start point starts again without the pool the load before it noted.
    {"arm start point drops the pool", arm_words({kLoadAhead4, kNop, kNop, kB}), kArm, {moved(0, 16)},
     {{0, 0}, {8, 1}}, {{{0, CandidateKind::kLiteralLoad, 4}}, {{12, CandidateKind::kBranch, 4}}}},
    // B.cond and B to inside the record: no decision; a BL pair to far
    // outside: one; a load and an ADR.
    {"thumb branches by their targets",
     thumb_halves({0xD001u, 0xF000u, 0xFFFFu, 0xE000u, 0x4801u, 0xA001u, 0xE7FEu, 0x0000u}), kThumb, {moved(0, 16)},
     kOneStart,
     {{{2, CandidateKind::kBranch, 4}, {8, CandidateKind::kLiteralLoad, 2}, {10, CandidateKind::kAddress, 2}}}},
    // The first half ends the first run's bytes; the second half takes the
    // second run's first decision.
    {"thumb BL pair split by a start point", thumb_halves({0, 0, 0, 0xF7FFu, 0xF800u, 0, 0, 0}), kThumb,
     {moved(0, 16)}, {{0, 0}, {8, 1}}, {{}, {{6, CandidateKind::kSplitPair, 2}}}},
    {"thumb split BL pair to inside the record", thumb_halves({0, 0, 0, 0xF000u, 0xF801u, 0, 0, 0}), kThumb,
     {moved(0, 16)}, {{0, 0}, {8, 1}}, {{}, {}}},
};

class WalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, GivesTheCandidatesOfEachRun) {
  const WalkCase& c = GetParam();
  fcand::WalkInput in;
  in.moved = &c.bytes;
  in.filtered = &c.bytes;  // no move shifts a load's literal here
  in.kinds = c.kinds;
  in.pieces = c.pieces;
  in.pointer_low = kPointerLow;
  in.pointer_high = kPointerHigh;
  const std::vector<std::vector<fcand::Candidate>> runs = fcand::walk_candidates(in, c.starts);
  ASSERT_EQ(runs.size(), c.runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(runs[i].size(), c.runs[i].size());
    for (size_t k = 0; k < runs[i].size(); ++k) {
      EXPECT_EQ(runs[i][k].offset, c.runs[i][k].offset) << k;
      EXPECT_EQ(runs[i][k].kind, c.runs[i][k].kind) << k;
      EXPECT_EQ(runs[i][k].size, c.runs[i][k].size) << k;
    }
  }
}

// The case's name with every character but letters and digits as '_'.
std::string walk_case_name(const ::testing::TestParamInfo<WalkCase>& param) {
  std::string name = param.param.name;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(FilterCandidates, WalkTest, ::testing::ValuesIn(kCases), walk_case_name);

}  // namespace
