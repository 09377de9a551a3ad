#include "filter_candidates.h"

#include <algorithm>
#include <utility>

#include "engine/filter/code_filter.h"

namespace fcand {

namespace {

const uint32_t kNoPool = 0xFFFFFFFFu;
const uint32_t kNoEnd = 0xFFFFFFFFu;

uint32_t round_up4(uint32_t x) { return x > 0xFFFFFFFCu ? 0xFFFFFFFCu : (x + 3u) & ~3u; }

uint32_t round_up2(uint32_t x) { return x > 0xFFFFFFFEu ? 0xFFFFFFFEu : (x + 1u) & ~1u; }

uint32_t le16(const Bytes& b, uint32_t at) { return b[at] | (b[at + 1] << 8); }

int32_t sign_extend(uint32_t v, uint32_t bits) {
  const uint32_t m = 1u << (bits - 1);
  v &= (1u << bits) - 1;
  return static_cast<int32_t>((v ^ m) - m);
}

// Displacement of a Thumb BL pair from its two halves.
uint32_t pair_displacement(uint32_t h, uint32_t h2) {
  return static_cast<uint32_t>(sign_extend(h, 11)) * 4096u + (h2 & 0x7FFu) * 2u + 4u;
}

uint32_t le32(const Bytes& b, uint32_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Signed 12-bit offset of an ARM word load: bit 23 says add.
int32_t load_offset(uint32_t w) {
  const int32_t imm = static_cast<int32_t>(w & 0xFFCu);
  return (w & 0x00800000u) ? imm : -imm;
}

// One run of the filter from a start point: the literal pool window and
// the candidates met so far.
class Run {
 public:
  Run(const WalkInput& input, std::vector<Candidate>* out) : in_(input), out_(out) {}

  // A piece, or the part of one, from `a` to `b`, through the kind ranges
  // it overlaps.
  void piece(uint32_t a, uint32_t b, const Piece& p) {
    if (p.moved && (p.shift & 1u)) {
      // Moved by an odd distance: not filtered, and no pool survives it.
      empty_pool();
      return;
    }
    const bool enable = !p.moved || (p.shift & 3u) == 0;
    uint32_t pos = a;
    while (pos < b) {
      uint32_t kind = FILTER_KIND_NONE, range_end = in_.kinds.empty() ? kNoEnd : in_.kinds[0].start;
      for (size_t i = 0; i < in_.kinds.size() && in_.kinds[i].start <= pos; ++i) {
        kind = in_.kinds[i].kind;
        range_end = i + 1 < in_.kinds.size() ? in_.kinds[i + 1].start : kNoEnd;
      }
      const uint32_t end = std::min(b, range_end);
      if (kind == FILTER_KIND_POINTER && p.moved && enable) pointer_words(pos, end);
      if (kind == FILTER_KIND_ARM) arm_range(pos, end, p.moved, enable);
      if (kind == FILTER_KIND_THUMB) thumb_range(pos, end, p, enable);
      pos = end;
      if (pos == range_end) empty_pool();  // a pool never reaches into the next range
    }
  }

  // Whether the window holds the first half of a pair that ends at `at`
  // (the filter then does not finish the pair there).
  bool pool_holds_pair(uint32_t at) const { return pool_open() && at >= pool_low_ && at - 2 < pool_high_; }

 private:
  bool pool_open() const { return pool_low_ != kNoPool; }
  void empty_pool() { pool_low_ = pool_high_ = kNoPool; }

  // A literal read at x widens the window to hold it.
  void note(uint32_t x) {
    const uint32_t high = x > 0xFFFFFFFBu ? 0xFFFFFFFFu : x + 4u;
    if (x < pool_low_) {
      if (!pool_open()) pool_high_ = high;
      pool_low_ = x;
    } else if (x >= pool_high_) {
      pool_high_ = high;
    }
  }

  bool holds(uint32_t o) const { return static_cast<uint64_t>(o) + 4 <= in_.moved->size(); }

  void pointer_words(uint32_t a, uint32_t b) {
    for (uint32_t o = round_up4(a); static_cast<uint64_t>(o) + 4 <= b && holds(o); o += 4) {
      const uint32_t v = le32(*in_.moved, o);
      if (v >= in_.pointer_low && v < in_.pointer_high) out_->push_back({o, CandidateKind::kPointer, 4});
    }
  }

  void pool_words(uint32_t a, uint32_t b) {
    for (uint32_t o = round_up4(a); in_.pool_words && static_cast<uint64_t>(o) + 4 <= b && holds(o); o += 4)
      in_.pool_words->push_back(o);
    pointer_words(a, b);
  }

  void arm_word(uint32_t o, bool moved) {
    if (!holds(o)) return;
    const uint32_t w = le32(*in_.moved, o);
    if (moved && (w & 0x0E000000u) == 0x0A000000u) {
      out_->push_back({o, CandidateKind::kBranch, 4});
      return;
    }
    if ((w & 0x0F5F0000u) != 0x051F0000u) return;
    // Every literal load is rewritten (the walk knows no other decision for
    // them): it notes its literal.
    out_->push_back({o, CandidateKind::kLiteralLoad, 4});
    if (!moved) {
      const int32_t imm = load_offset(w);
      if (imm >= -7 && imm <= 1015) note(o + static_cast<uint32_t>(imm) + 8u);
      return;
    }
    // Where the rewritten load reads: the offset the new word carries.
    const int32_t ahead = load_offset(le32(*in_.filtered, o)) + 8;
    if (ahead >= 1 && ahead <= 1023) note(o + static_cast<uint32_t>(ahead));
  }

  void arm_range(uint32_t a, uint32_t b, bool moved, bool enable) {
    const uint32_t s = round_up4(a), e = b & ~3u;
    if (s >= e) return;
    if (!enable) {
      empty_pool();
      return;
    }
    if (moved && pool_open() && s >= pool_high_) empty_pool();
    uint32_t o = s;
    while (o < e) {
      if (pool_open() && o >= pool_low_) {
        // The pool's words are pointer words (moved bytes only), up to pool
        // high or the piece's end; the scan goes on behind the pool.
        if (moved) pool_words(o, std::min(pool_high_, e));
        const uint32_t next = std::max(pool_high_, o);
        empty_pool();
        o = round_up4(next);
        continue;
      }
      arm_word(o, moved);
      o += 4;
    }
  }

  bool holds2(uint32_t o) const { return static_cast<uint64_t>(o) + 2 <= in_.moved->size(); }

  // A branch whose target stays inside its own move record keeps its
  // displacement: no decision.
  static bool inside_record(const Piece& p, uint32_t target) {
    return target >= p.record_start && target < p.record_end;
  }

  // The halfword at o; answers the bytes it took.
  uint32_t thumb_halfword(uint32_t o, uint32_t e, const Piece& p) {
    if (!holds2(o)) return 2;
    const uint32_t h = le16(*in_.moved, o), op = h & 0xF800u;
    if (op == 0x4800u || op == 0xA000u) {
      out_->push_back({o, op == 0x4800u ? CandidateKind::kLiteralLoad : CandidateKind::kAddress, 2});
      if (op != 0x4800u) return 2;
      // Every literal load is rewritten; a moved one reads where its new
      // halfword says.
      const uint32_t imm8 = (p.moved ? le16(*in_.filtered, o) : h) & 0xFFu;
      note((o & ~3u) + 4u + imm8 * 4u);
      return 2;
    }
    if (!p.moved) return 2;
    if ((h & 0xF000u) == 0xD000u) {
      if (!inside_record(p, o + static_cast<uint32_t>(sign_extend(h, 8)) * 2u + 4u))
        out_->push_back({o, CandidateKind::kBranch, 2});
      return 2;
    }
    if (op == 0xE000u) {
      if (!inside_record(p, o + static_cast<uint32_t>(sign_extend(h, 11)) * 2u + 4u))
        out_->push_back({o, CandidateKind::kBranch, 2});
      return 2;
    }
    if (op == 0xF000u) {
      // A pair needs its second half in the piece and before the pool.
      if (static_cast<uint64_t>(o) + 2 >= e || static_cast<uint64_t>(o) + 2 >= pool_low_ || !holds2(o + 2)) return 2;
      const uint32_t h2 = le16(*in_.moved, o + 2);
      if ((h2 & 0xE800u) != 0xE800u) return 2;
      if (!inside_record(p, o + pair_displacement(h, h2))) out_->push_back({o, CandidateKind::kBranch, 4});
      return 4;
    }
    return 2;
  }

  void thumb_range(uint32_t a, uint32_t b, const Piece& p, bool enable) {
    uint32_t s = round_up2(a);
    const uint32_t e = b & ~1u;
    if (s >= e) return;
    if (p.moved && pool_open() && s > pool_low_) {
      s = round_up4(s);
      if (s > pool_high_) empty_pool();
    }
    uint32_t o = s;
    while (o < e) {
      if (pool_open() && o >= pool_low_) {
        const uint32_t from = round_up4(o);
        if (p.moved && enable) pool_words(from, std::min(pool_high_, e));
        const uint32_t next = std::max(pool_high_, from);
        empty_pool();
        o = round_up2(next);
        continue;
      }
      o += thumb_halfword(o, e, p);
    }
  }

  const WalkInput& in_;
  std::vector<Candidate>* out_;
  uint32_t pool_low_ = kNoPool, pool_high_ = kNoPool;
};

const Piece* piece_holding(const WalkInput& in, uint32_t at) {
  for (const Piece& p : in.pieces)
    if (p.start <= at && at < p.end) return &p;
  return nullptr;
}

// Kind-table range that holds the offset: its kind and start.
std::pair<uint32_t, uint32_t> range_holding(const WalkInput& in, uint32_t at) {
  std::pair<uint32_t, uint32_t> r = {FILTER_KIND_NONE, 0};
  for (const fwriter::Kind& k : in.kinds)
    if (k.start <= at) r = {k.kind, k.start};
  return r;
}

// A run that starts at `at` inside a move, right after the first half of a
// Thumb BL pair that the bytes before it end with (the filter keeps that
// half when the bytes before end inside a move in a Thumb range): the
// second half takes the run's first decision, unless the pair's target
// stays inside the move record.
bool split_pair(const WalkInput& in, uint32_t at) {
  if (at < 2 || static_cast<uint64_t>(at) + 2 > in.moved->size()) return false;
  const Piece* p = piece_holding(in, at);
  const Piece* before = piece_holding(in, at - 1);
  if (!p || !before || !p->moved || !before->moved || !p->exact || (p->shift & 1u) || at == p->start ||
      p->end - at < 2)
    return false;
  const std::pair<uint32_t, uint32_t> here = range_holding(in, at), prior = range_holding(in, at - 2);
  if (here.first != FILTER_KIND_THUMB || prior.first != FILTER_KIND_THUMB || at - 2 < here.second) return false;
  const uint32_t h = le16(*in.moved, at - 2), h2 = le16(*in.moved, at);
  if ((h & 0xF800u) != 0xF000u || (h2 & 0xE800u) != 0xE800u) return false;
  const uint32_t target = at - 2 + pair_displacement(h, h2);
  return !(target >= p->record_start && target < p->record_end);
}

}  // namespace

std::vector<std::vector<Candidate>> walk_candidates(const WalkInput& input, const std::vector<StartPoint>& starts) {
  std::vector<std::vector<Candidate>> out(starts.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    uint32_t from = starts[i].at;
    const uint32_t to = i + 1 < starts.size() ? starts[i + 1].at : kNoEnd;
    if (from < to && split_pair(input, from)) {
      out[i].push_back({from - 2, CandidateKind::kSplitPair, 2});
      from += 2;
    }
    Run run(input, &out[i]);
    for (const Piece& p : input.pieces) {
      uint32_t a = std::max(p.start, from);
      const uint32_t b = std::min(p.end, to);
      while (a < b) {
        // The piece ends at the next share start the state carries across;
        // the run there goes on with the pool, and finishes a BL pair whose
        // first half ended the share before.
        auto next = std::upper_bound(input.share_starts.begin(), input.share_starts.end(), a);
        const uint32_t x = next != input.share_starts.end() && *next < b ? *next : b;
        run.piece(a, x, p);
        a = x;
        if (x < b && split_pair(input, x) && !run.pool_holds_pair(x)) {
          out[i].push_back({x - 2, CandidateKind::kSplitPair, 2});
          a = x + 2;
        }
      }
    }
  }
  return out;
}

}  // namespace fcand
