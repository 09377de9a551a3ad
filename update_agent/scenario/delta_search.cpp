#include "delta_search.h"

#include <divsufsort.h>
#include <lzma.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <queue>
#include <tuple>

namespace delta_search {

namespace {

using kvgen::Bytes;
using kvgen::Op;

// Equal stretches inside a match at least this long become exact runs;
// shorter ones stay in the diff run around them as add bytes of zero. With
// runs where bytes agree, every agreeing byte is worth its own run: a run
// length costs less than a zero add byte once the streams are compressed
// (measured on code moved and relinked, and on sparse changes). With few
// runs, only long equal stretches stand apart: where words near an edit are
// shifted all over a stretch (a relink's pointers and branches), its add
// bytes repeat a pattern the streams' compression finds in one long run,
// while the run lengths between them would not repeat. (Equal stretches of
// 64 bytes and more stay exact runs either way: long runs of zero add bytes
// cost the compression time, not size.) With fewest runs, equal stretches
// stand apart only from 1 KiB: where a core's code moved between two
// programs, whole stretches of it differ in scattered words, and the add
// bytes' zeros between them cost less than the runs (tried on images up to
// 3 MiB, and up to 16 MiB where few runs beat exact runs: each way is a
// writing of the whole delta).
constexpr uint32_t kShortestExactRun[] = {1, 64, 1024};
constexpr size_t kFewestRunsUpTo = 16u << 20, kFewestRunsAlwaysUpTo = 3u << 20;
// The streams' LZMA properties are searched for images up to this size
// (the search writes the delta once more).
constexpr size_t kSearchUpTo = 16u << 20;
// Diff runs of at least 2, 3 and 4 bytes are tried for images up to this
// size (each a writing of the delta).
constexpr size_t kWiderDiffsUpTo = 4u << 20;
// A run of at least this many bytes inside a stretch in which no old byte
// agrees with its new byte is taken as new bytes (literals).
constexpr uint32_t kForeignGap = 32;
// A match found elsewhere replaces the current alignment only when it is
// this many bytes longer than what the alignment already gives.
constexpr uint32_t kBetterBy = 8;
// The seed of the old image's filter: a match that may replace the
// alignment is longer than kBetterBy bytes, so it starts with a seed found
// somewhere in the old image.
constexpr uint32_t kSeed = 8;
static_assert(kSeed <= kBetterBy + 1, "a match worth taking holds a whole seed");
// A match of at least this many bytes that the last suffix search found
// stands in for a new search at the positions behind its start (its rest
// from there is a match as long as what is left of it): a search costs up to
// its match's length at each step, and where a long match nearly agrees
// with the alignment the scan steps byte by byte along it, which would take
// time in the square of its length.
constexpr int64_t kKeptMatch = 256;

// Which seeds (8 bytes) occur in the old image: three bits of one 64-bit
// word per seed, at least 16 bits per old byte, so that about 1 in 200
// positions of unrelated data passes (the only cost of a false pass is a
// suffix search; a lookup is one word, one cache line).
// Where no seed matches the suffix search is skipped: on data unlike the
// old image that makes the search one lookup per byte, not a binary search
// over the suffixes.
class SeedFilter {
 public:
  explicit SeedFilter(const Bytes& old_image) {
    const size_t n = old_image.size();
    uint32_t word_bits = 0;
    while ((size_t{64} << word_bits) < 16 * n) ++word_bits;
    word_bits_ = word_bits;
    words_.assign(size_t{1} << word_bits, 0);
    for (size_t i = 0; i + kSeed <= n; ++i) {
      const uint64_t h = mix(&old_image[i]);
      words_[index(h)] |= bits(h);
    }
  }

  // Asks for the word of p's seed ahead of its lookup (the scan looks up
  // every byte in turn: the words' cache misses then overlap).
  void prefetch(const uint8_t* p) const { __builtin_prefetch(&words_[index(mix(p))]); }

  // False when no seed of the old image equals p[0, kSeed).
  bool may_hold(const uint8_t* p) const {
    const uint64_t h = mix(p);
    return (words_[index(h)] & bits(h)) == bits(h);
  }

 private:
  static uint64_t mix(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v * 0x9E3779B97F4A7C15ull;
  }
  size_t index(uint64_t h) const { return word_bits_ ? static_cast<size_t>(h >> (64 - word_bits_)) : 0; }
  static uint64_t bits(uint64_t h) {
    return (1ull << ((h >> 8) & 63)) | (1ull << ((h >> 14) & 63)) | (1ull << ((h >> 20) & 63));
  }

  uint32_t word_bits_ = 0;
  std::vector<uint64_t> words_;
};

class SuffixSearch {
 public:
  SuffixSearch(const Bytes& old_image) : old_(old_image.data()), n_(static_cast<int32_t>(old_image.size())), sa_(old_image.size()) {
    if (n_ > 0) divsufsort(old_, sa_.data(), n_);
  }

  // Longest prefix of p[0, length) found in the old image; its old offset in
  // *at.
  uint32_t longest(const uint8_t* p, uint32_t length, uint32_t* at) const {
    *at = 0;
    if (n_ == 0 || length == 0) return 0;
    // Binary search for where p sorts among the suffixes: the longest match
    // is at one of the two suffixes around that place.
    int32_t lo = 0, hi = n_ - 1;
    while (hi - lo > 1) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (compare(sa_[mid], p, length) < 0)
        lo = mid;
      else
        hi = mid;
    }
    const uint32_t a = common(sa_[lo], p, length), b = common(sa_[hi], p, length);
    if (a >= b) {
      *at = static_cast<uint32_t>(sa_[lo]);
      return a;
    }
    *at = static_cast<uint32_t>(sa_[hi]);
    return b;
  }

 private:
  uint32_t common(int32_t from, const uint8_t* p, uint32_t length) const {
    const uint32_t limit = std::min<uint32_t>(length, static_cast<uint32_t>(n_ - from));
    uint32_t i = 0;
    while (i < limit && old_[from + i] == p[i]) ++i;
    return i;
  }
  // Order of the old suffix at `from` against p (p's end sorts first).
  int compare(int32_t from, const uint8_t* p, uint32_t length) const {
    const uint32_t left = static_cast<uint32_t>(n_ - from), both = std::min(left, length);
    // In pieces: most suffixes differ within the first bytes, and a bounded
    // compare touches no more than it needs to.
    for (uint32_t at = 0; at < both; at += 256) {
      const int c = memcmp(old_ + from + at, p + at, std::min<uint32_t>(256, both - at));
      if (c != 0) return c;
    }
    return left < length ? -1 : (left > length ? 1 : 0);
  }

  const uint8_t* old_;
  int32_t n_;
  std::vector<int32_t> sa_;
};

// New bytes [target, target + length) from old bytes at `source`: exact runs
// where the bytes agree over at least `shortest_exact` bytes, diff runs
// elsewhere, each at least `shortest_diff` bytes long (the agreeing bytes
// it takes on are add bytes of zero).
void put_stretch(const Bytes& old_image, const Bytes& new_image, const Stretch& stretch, uint32_t shortest_exact,
                 uint32_t shortest_diff, std::vector<Op>* out) {
  const uint8_t* from = old_image.data() + stretch.source;
  const uint8_t* to = new_image.data() + stretch.target;
  const uint32_t length = stretch.length;
  uint32_t i = 0;
  while (i < length) {
    uint32_t diff_from = i;
    while (diff_from < length && from[diff_from] == to[diff_from]) ++diff_from;
    if (diff_from > i) out->push_back(Op::copy(stretch.source + i, diff_from - i));
    if (diff_from == length) break;
    // The diff run ends at the first equal stretch long enough to stand
    // alone (or at the end).
    uint32_t diff_end = std::min(length, diff_from + shortest_diff);
    for (;;) {
      uint32_t equal_end = diff_end;
      while (equal_end < length && equal_end - diff_end < shortest_exact && from[equal_end] == to[equal_end]) ++equal_end;
      if (equal_end == length || equal_end - diff_end >= shortest_exact) break;
      diff_end = equal_end + 1;
    }
    Bytes add(diff_end - diff_from);
    for (uint32_t k = diff_from; k < diff_end; ++k) add[k - diff_from] = static_cast<uint8_t>(to[k] - from[k]);
    out->push_back(Op::diff(stretch.source + diff_from, std::move(add)));
    i = diff_end;
  }
}

}  // namespace

std::vector<Op> edit_ops(const Bytes& old_image, const Bytes& new_image, const std::vector<Stretch>& stretches,
                         AddRuns runs, uint32_t shortest_diff) {
  const uint32_t shortest_exact = kShortestExactRun[static_cast<int>(runs)];
  std::vector<Op> ops;
  uint32_t target = 0;
  auto literal_to = [&](uint32_t end) {
    if (end > target) ops.push_back(Op::literal(Bytes(new_image.begin() + target, new_image.begin() + end)));
  };
  for (const Stretch& stretch : stretches) {
    // Stretches of NEW inside a stretch where the old bytes agree with
    // almost none (no two agreeing bytes within kForeignGap): new bytes in
    // the place of old ones (new code, text, padding), written as literals,
    // which their own compression takes, not as add bytes against unrelated
    // old bytes.
    const uint8_t* from = old_image.data() + stretch.source;
    const uint8_t* to = new_image.data() + stretch.target;
    uint32_t part = 0, last_agree = 0;
    bool agreed = false;
    for (uint32_t i = 0; i <= stretch.length; ++i) {
      if (i < stretch.length && from[i] != to[i]) continue;
      if (agreed && i - last_agree > kForeignGap) {
        // [last_agree + 1, i) is foreign: the stretch up to it, then literals.
        if (last_agree + 1 > part) {
          literal_to(stretch.target + part);
          put_stretch(old_image, new_image, {stretch.target + part, stretch.source + part, last_agree + 1 - part},
                      shortest_exact, shortest_diff, &ops);
          target = stretch.target + last_agree + 1;
        }
        part = i;
      }
      agreed = true;
      last_agree = i;
    }
    literal_to(stretch.target + part);
    if (stretch.length > part)
      put_stretch(old_image, new_image, {stretch.target + part, stretch.source + part, stretch.length - part},
                  shortest_exact, shortest_diff, &ops);
    target = stretch.target + stretch.length;
  }
  literal_to(static_cast<uint32_t>(new_image.size()));
  return ops;
}

std::vector<Op> find_edit(const Bytes& old_image, const Bytes& new_image, const Progress& progress) {
  return edit_ops(old_image, new_image, find_stretches(old_image, new_image, progress), AddRuns::kWhereBytesAgree);
}

std::vector<Stretch> find_stretches(const Bytes& old_image, const Bytes& new_image, const Progress& progress) {
  std::vector<Stretch> stretches;
  if (progress) progress("sorting the suffixes of OLD", 0, old_image.size());
  const SuffixSearch search(old_image);
  const SeedFilter seeds(old_image);
  // The seed filter's word of the position this far ahead is fetched early.
  constexpr int64_t kPrefetchAhead = 16;
  // The search says how far it has come every this many new bytes.
  constexpr int64_t kReportEvery = 1 << 18;
  int64_t next_report = 0;
  const uint8_t* nw = new_image.data();
  const int64_t old_size = static_cast<int64_t>(old_image.size()), new_size = static_cast<int64_t>(new_image.size());
  auto agrees = [&](int64_t o, int64_t t) { return o >= 0 && o < old_size && old_image[o] == nw[t]; };

  // The last match taken: new bytes from `last_target` on come from old bytes
  // from `last_source` on (widened forwards below); `shift` = source - target.
  int64_t last_target = 0, last_source = 0, shift = 0;
  int64_t scan = 0;
  uint32_t length = 0, found_at = 0;
  // The last suffix search: where it was, what it found.
  int64_t kept_scan = 0, kept_at = 0, kept_length = 0;
  while (scan < new_size) {
    // Look for a match elsewhere that beats the current alignment.
    int64_t aligned = 0;  // bytes of [scan, scan + length) the current alignment gives
    int64_t counted = scan += length;
    length = 0;
    for (; scan < new_size; ++scan) {
      if (progress && scan >= next_report) {
        progress("searching NEW in OLD", static_cast<uint64_t>(scan), static_cast<uint64_t>(new_size));
        next_report = scan + kReportEvery;
      }
      if (scan + kPrefetchAhead + kSeed <= new_size) seeds.prefetch(nw + scan + kPrefetchAhead);
      if (scan + kSeed <= new_size && !agrees(scan + shift, scan) && !seeds.may_hold(nw + scan)) {
        // No match worth taking starts here, nor does the alignment hold
        // from here: on to the next byte without a search.
        length = 0;
        for (; counted <= scan; ++counted)
          if (agrees(counted + shift, counted)) ++aligned;
      } else {
        if (kept_length - (scan - kept_scan) >= kKeptMatch) {
          length = static_cast<uint32_t>(kept_length - (scan - kept_scan));
          found_at = static_cast<uint32_t>(kept_at + (scan - kept_scan));
        } else {
          length = search.longest(nw + scan, static_cast<uint32_t>(new_size - scan), &found_at);
          kept_scan = scan;
          kept_at = found_at;
          kept_length = length;
        }
        for (; counted < scan + length; ++counted)
          if (agrees(counted + shift, counted)) ++aligned;
        if ((length == aligned && length != 0) || length > aligned + kBetterBy) break;
      }
      if (agrees(scan + shift, scan)) --aligned;
    }
    if (length == aligned && scan < new_size) continue;  // the alignment holds: go on with it

    // Widen the last match forwards: the length whose bytes agree at least
    // half the time with the most agreement to spare.
    int64_t forward = 0;
    {
      int64_t agree = 0, best = 0;
      for (int64_t i = 0; last_target + i < scan && last_source + i < old_size; ++i) {
        if (old_image[last_source + i] == nw[last_target + i]) ++agree;
        if (agree * 2 - (i + 1) > best * 2 - forward) {
          best = agree;
          forward = i + 1;
        }
      }
    }
    // Widen the new match backwards the same way.
    int64_t backward = 0;
    if (scan < new_size) {
      int64_t agree = 0, best = 0;
      for (int64_t i = 1; scan >= last_target + i && found_at >= i; ++i) {
        if (old_image[found_at - i] == nw[scan - i]) ++agree;
        if (agree * 2 - i > best * 2 - backward) {
          best = agree;
          backward = i;
        }
      }
    }
    // Where the two widenings overlap, split them where the bytes agree most
    // with their own side.
    if (last_target + forward > scan - backward) {
      const int64_t overlap = (last_target + forward) - (scan - backward);
      int64_t balance = 0, best = 0, split = 0;
      for (int64_t i = 0; i < overlap; ++i) {
        const int64_t t = last_target + forward - overlap + i;
        if (nw[t] == old_image[last_source + forward - overlap + i]) ++balance;
        if (nw[scan - backward + i] == old_image[found_at - backward + i]) --balance;
        if (balance > best) {
          best = balance;
          split = i + 1;
        }
      }
      forward += split - overlap;
      backward -= split;
    }
    if (forward > 0)
      stretches.push_back({static_cast<uint32_t>(last_target), static_cast<uint32_t>(last_source),
                           static_cast<uint32_t>(forward)});
    if (scan >= new_size) break;
    last_target = scan - backward;
    last_source = found_at - backward;
    shift = static_cast<int64_t>(found_at) - scan;
  }
  return stretches;
}

namespace {

// A part of an op that lies in one new sector and reads one old sector.
template <typename Visit>
void for_each_piece(const std::vector<Op>& ops, uint32_t sector_size, Visit visit) {
  uint64_t target = 0;
  for (size_t index = 0; index < ops.size(); ++index) {
    const Op& op = ops[index];
    if (op.kind == Op::kLiteral) {
      target += op.bytes.size();
      continue;
    }
    uint32_t done = 0;
    while (done < op.length) {
      const uint64_t t = target + done, s = static_cast<uint64_t>(op.source) + done;
      const uint64_t room = std::min(sector_size - t % sector_size, sector_size - s % sector_size);
      const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(room, op.length - done));
      visit(index, done, part, static_cast<uint32_t>(t / sector_size), static_cast<uint32_t>(s / sector_size));
      done += part;
    }
    target += op.length;
  }
}

}  // namespace

namespace {

// The back buffers of a section as the delta writer plans them for the
// pieces they keep: every piece of a changed sector read from a changed old
// sector written no later than it (its own, or one written before it).
// Buffer by buffer, a span takes the pieces of each reader in update order
// whose old sector's place is not before the span's start, and starts again
// at a reader whose pieces do not fit. Own pieces are always kept; of the
// pieces read from sectors written earlier, as many bytes are kept as
// `buffers` buffers then take, the largest (reader, old sector) pairs
// first, and the rest are literal bytes.
class BufferPlan {
 public:
  BufferPlan(uint32_t sectors, uint32_t capacity, uint32_t buffers)
      : sectors_(sectors), capacity_(capacity), buffers_(buffers), reads_(sectors) {}

  void add(uint32_t reader, uint32_t old_sector, uint64_t bytes) {
    auto& list = reads_[reader];
    for (auto& e : list)
      if (e.first == old_sector) {
        e.second += bytes;
        return;
      }
    list.push_back({old_sector, bytes});
  }

  // The literal bytes left with the update order `order` (changed sectors),
  // and the bytes kept of each {reader place, old place} pair.
  uint64_t literal_bytes(const std::vector<uint32_t>& order,
                         std::map<std::pair<uint32_t, uint32_t>, uint64_t>* allowed) const {
    allowed->clear();
    std::vector<uint32_t> place(sectors_, UINT32_MAX);
    for (size_t i = 0; i < order.size(); ++i) place[order[i]] = static_cast<uint32_t>(i);
    const uint32_t n = static_cast<uint32_t>(order.size());
    std::vector<std::vector<std::pair<uint32_t, uint64_t>>> kept(n);
    std::vector<std::tuple<uint64_t, uint32_t, uint32_t>> cross;  // {bytes, reader place, old place}
    uint64_t literal = 0;
    for (uint32_t reader = 0; reader < sectors_; ++reader)
      for (const auto& e : reads_[reader]) {
        const uint32_t k = place[reader], q = place[e.first];
        if (k == UINT32_MAX || q == UINT32_MAX || q > k) continue;
        if (q == k) {
          kept[k].push_back({q, e.second});
        } else {
          cross.push_back({e.second, k, q});
          literal += e.second;
        }
      }
    if (cross.empty() || buffers_for(kept) > buffers_) return literal;
    std::sort(cross.begin(), cross.end(), [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
    for (const auto& c : cross) {
      const uint64_t bytes = std::get<0>(c);
      const uint32_t k = std::get<1>(c), q = std::get<2>(c);
      kept[k].push_back({q, bytes});
      uint64_t& mine = kept[k].back().second;
      if (buffers_for(kept) > buffers_) {
        // The most of the pair's bytes that still fits, to 1 KiB.
        uint64_t lo = 0, hi = bytes;
        while (hi - lo > 1024) {
          mine = lo + (hi - lo) / 2;
          if (buffers_for(kept) <= buffers_)
            lo = mine;
          else
            hi = mine;
        }
        mine = lo;
      }
      if (mine) (*allowed)[{k, q}] = mine;
      literal -= mine;
    }
    return literal;
  }

 private:
  // Buffers the writer's plan takes for `kept` (by reader place: {old
  // place, bytes}); more than `buffers_` is answered as soon as it is known.
  uint32_t buffers_for(const std::vector<std::vector<std::pair<uint32_t, uint64_t>>>& kept) const {
    const uint32_t n = static_cast<uint32_t>(kept.size());
    std::vector<std::vector<bool>> taken(n);
    for (uint32_t k = 0; k < n; ++k) taken[k].assign(kept[k].size(), false);
    for (uint32_t buffers = 0;; ++buffers) {
      bool any = false;
      for (uint32_t k = 0; k < n && !any; ++k)
        for (size_t i = 0; i < kept[k].size() && !any; ++i) any = !taken[k][i] && kept[k][i].second > 0;
      if (!any) return buffers;
      if (buffers == buffers_) return buffers + 1;
      uint32_t start = 0;
      uint64_t load = 0;
      for (uint32_t k = 0; k < n; ++k) {
        auto total = [&] {
          uint64_t t = 0;
          for (size_t i = 0; i < kept[k].size(); ++i)
            if (!taken[k][i] && kept[k][i].first >= start) t += kept[k][i].second;
          return t;
        };
        uint64_t t = total();
        if (t == 0) continue;
        if (load + t > capacity_) {
          start = k;
          load = 0;
          t = total();
          if (t > capacity_) return UINT32_MAX;
        }
        for (size_t i = 0; i < kept[k].size(); ++i)
          if (!taken[k][i] && kept[k][i].first >= start) taken[k][i] = true;
        load += t;
      }
    }
  }

  uint32_t sectors_, capacity_, buffers_;
  std::vector<std::vector<std::pair<uint32_t, uint64_t>>> reads_;  // by reader sector: {old sector, bytes}
};

}  // namespace

kvgen::SectionScript plan_in_place(const Bytes& old_image, const Bytes& new_image, std::vector<Op>&& ops, uint32_t sector_size,
                                   uint32_t kept_buffers) {
  const uint32_t ss = sector_size;
  const uint32_t N = static_cast<uint32_t>((new_image.size() + ss - 1) / ss);
  const uint32_t M = static_cast<uint32_t>((old_image.size() + ss - 1) / ss);
  // Changed sectors: those whose bytes (or length) differ; the engine writes
  // only them.
  std::vector<bool> changed(N, false);
  for (uint32_t s = 0; s < N; ++s) {
    const size_t from = static_cast<size_t>(s) * ss;
    const size_t n = std::min<size_t>(ss, new_image.size() - from);
    changed[s] = s >= M || std::min<size_t>(ss, old_image.size() - from) != n ||
                 memcmp(old_image.data() + from, new_image.data() + from, n) != 0;
  }
  auto constrains = [&](uint32_t reader, uint32_t old_sector) {
    return reader < N && changed[reader] && old_sector != reader && old_sector < N && changed[old_sector];
  };
  // Bytes each changed sector reads from each other changed sector.
  std::vector<std::vector<std::pair<uint32_t, uint64_t>>> readers(N), reads(N);
  for_each_piece(ops, ss, [&](size_t, uint32_t, uint32_t part, uint32_t reader, uint32_t old_sector) {
    if (!constrains(reader, old_sector)) return;
    auto& list = readers[old_sector];
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == reader; });
    if (it == list.end()) {
      list.push_back({reader, part});
      reads[reader].push_back({old_sector, part});
    } else {
      it->second += part;
    }
  });
  // Readers first: a sector is written once every sector reading it is.
  std::vector<uint32_t> waiting(N, 0), position(N, UINT32_MAX), order;
  std::vector<bool> written(N, false);
  std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>> ready;
  uint32_t left = 0;
  for (uint32_t s = 0; s < N; ++s) {
    if (!changed[s]) continue;
    ++left;
    waiting[s] = static_cast<uint32_t>(readers[s].size());
    if (waiting[s] == 0) ready.push(s);
  }
  auto write = [&](uint32_t s) {
    written[s] = true;
    position[s] = static_cast<uint32_t>(order.size());
    order.push_back(s);
    --left;
    for (const auto& e : reads[s])
      if (!written[e.first] && --waiting[e.first] == 0) ready.push(e.first);
  };
  while (left > 0) {
    if (!ready.empty()) {
      const uint32_t s = ready.top();
      ready.pop();
      if (!written[s]) write(s);
      continue;
    }
    // A cycle: write the sector whose unwritten readers take the fewest of
    // its bytes (they become literals).
    uint32_t pick = UINT32_MAX;
    uint64_t least = UINT64_MAX;
    for (uint32_t s = 0; s < N; ++s) {
      if (!changed[s] || written[s]) continue;
      uint64_t bytes = 0;
      for (const auto& e : readers[s])
        if (!written[e.first]) bytes += e.second;
      if (bytes < least) least = bytes, pick = s;
    }
    write(pick);
  }

  kvgen::SectionScript out;
  out.offset = 0;
  out.old_length = static_cast<uint32_t>(old_image.size());
  out.order = order;
  std::vector<Op>& script_ops = out.ops;
  // Pieces of sectors written before their reader would be literals: as
  // many as the back buffers take are kept there (BufferPlan), and the
  // update order is changed where that keeps more.
  std::map<std::pair<uint32_t, uint32_t>, uint64_t> allowed;  // {reader place, old place}: bytes kept
  if (kept_buffers > 1) {
    BufferPlan plan(N, ss - 6, kept_buffers);
    for_each_piece(ops, ss, [&](size_t, uint32_t, uint32_t part, uint32_t reader, uint32_t old_sector) {
      if (reader < N && changed[reader] && old_sector < N && changed[old_sector]) plan.add(reader, old_sector, part);
    });
    uint64_t literal = plan.literal_bytes(order, &allowed);
    // Each sector tried at every other place, while that lowers the literal
    // bytes (few changed sectors: the tries cost their square).
    if (literal > 0 && order.size() <= 48) {
      for (int round = 0; round < 4; ++round) {
        bool better = false;
        for (size_t from = 0; from < order.size(); ++from)
          for (size_t to = 0; to < order.size(); ++to) {
            if (to == from) continue;
            std::vector<uint32_t> tried = order;
            const uint32_t sector = tried[from];
            tried.erase(tried.begin() + static_cast<ptrdiff_t>(from));
            tried.insert(tried.begin() + static_cast<ptrdiff_t>(to), sector);
            std::map<std::pair<uint32_t, uint32_t>, uint64_t> kept;
            const uint64_t l = plan.literal_bytes(tried, &kept);
            if (l < literal) {
              literal = l;
              order = std::move(tried);
              allowed = std::move(kept);
              better = true;
            }
          }
        if (!better || literal == 0) break;
      }
      for (size_t i = 0; i < order.size(); ++i) position[order[i]] = static_cast<uint32_t>(i);
      out.order = order;
    }
  }
  auto keep = [&](uint32_t reader, uint32_t old_sector, uint32_t part) -> uint32_t {
    if (allowed.empty()) return 0;
    auto it = allowed.find({position[reader], position[old_sector]});
    if (it == allowed.end()) return 0;
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(it->second, part));
    it->second -= take;
    return take;
  };
  // The ops again, cut where they cross a sector of either image; a piece
  // whose old sector is written before it, and which is not kept, becomes
  // literal bytes.
  uint64_t target = 0;
  script_ops.reserve(ops.size());
  for (Op& op : ops) {
    if (op.kind == Op::kLiteral) {
      target += op.bytes.size();
      if (!script_ops.empty() && script_ops.back().kind == Op::kLiteral)
        script_ops.back().bytes.insert(script_ops.back().bytes.end(), op.bytes.begin(), op.bytes.end());
      else
        script_ops.push_back(std::move(op));
      Bytes().swap(op.bytes);
      continue;
    }
    // The op may be moved into the script below: its length and source are
    // read first.
    const uint32_t length = op.length, source = op.source;
    uint32_t done = 0;
    while (done < length) {
      const uint64_t t = target + done, s = static_cast<uint64_t>(source) + done;
      const uint64_t room = std::min(ss - t % ss, ss - s % ss);
      const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(room, op.length - done));
      const uint32_t reader = static_cast<uint32_t>(t / ss), old_sector = static_cast<uint32_t>(s / ss);
      const uint32_t kept = constrains(reader, old_sector) && position[old_sector] < position[reader]
                                ? keep(reader, old_sector, part)
                                : part;
      if (kept < part) {
        // The part's first `kept` bytes are read from the buffers, the rest
        // are literal bytes.
        if (kept) {
          if (op.kind == Op::kCopy)
            script_ops.push_back(Op::copy(op.source + done, kept));
          else
            script_ops.push_back(Op::diff(op.source + done, Bytes(op.bytes.begin() + done, op.bytes.begin() + done + kept)));
        }
        const auto from = new_image.begin() + static_cast<ptrdiff_t>(t + kept);
        if (!script_ops.empty() && script_ops.back().kind == Op::kLiteral)
          script_ops.back().bytes.insert(script_ops.back().bytes.end(), from, from + (part - kept));
        else
          script_ops.push_back(Op::literal(Bytes(from, from + (part - kept))));
      } else if (op.kind == Op::kCopy) {
        script_ops.push_back(Op::copy(op.source + done, part));
      } else if (done == 0 && part == op.length) {
        script_ops.push_back(std::move(op));
      } else {
        script_ops.push_back(Op::diff(op.source + done, Bytes(op.bytes.begin() + done, op.bytes.begin() + done + part)));
      }
      done += part;
    }
    target += length;
    Bytes().swap(op.bytes);
  }
  std::vector<Op>().swap(ops);
  return out;
}

namespace {

// A run of sectors of the new image as one section: new bytes [start,
// end), old bytes from `start` to the old image's end.
struct SectionCut {
  uint32_t first, end;  // sectors
};

// The ops of the new bytes [from, to), sources taken relative to `base`:
// what an op reads before `base` becomes literal bytes (the sections
// before have written those old sectors by the time this one runs).
std::vector<Op> section_ops(const Bytes& new_image, const std::vector<Op>& ops, uint64_t from, uint64_t to,
                            uint64_t base) {
  std::vector<Op> out;
  auto literal = [&](uint64_t at, uint64_t n) {
    if (n == 0) return;
    const auto first = new_image.begin() + static_cast<ptrdiff_t>(at);
    if (!out.empty() && out.back().kind == Op::kLiteral)
      out.back().bytes.insert(out.back().bytes.end(), first, first + static_cast<ptrdiff_t>(n));
    else
      out.push_back(Op::literal(Bytes(first, first + static_cast<ptrdiff_t>(n))));
  };
  uint64_t target = 0;
  for (const Op& op : ops) {
    const uint64_t length = op.kind == Op::kLiteral ? op.bytes.size() : op.length;
    const uint64_t a = std::max(target, from), b = std::min(target + length, to);
    if (a < b) {
      if (op.kind == Op::kLiteral) {
        literal(a, b - a);
      } else {
        const uint64_t skip = a - target, n = b - a, source = static_cast<uint64_t>(op.source) + skip;
        // The part that reads before the base, then the part after it.
        const uint64_t behind = source < base ? std::min<uint64_t>(n, base - source) : 0;
        literal(a, behind);
        if (behind < n) {
          const uint32_t s = static_cast<uint32_t>(source + behind - base), len = static_cast<uint32_t>(n - behind);
          if (op.kind == Op::kCopy)
            out.push_back(Op::copy(s, len));
          else
            out.push_back(Op::diff(s, Bytes(op.bytes.begin() + static_cast<ptrdiff_t>(skip + behind),
                                            op.bytes.begin() + static_cast<ptrdiff_t>(skip + n))));
        }
      }
    }
    target += length;
    if (target >= to) break;
  }
  return out;
}

// The sections' scripts, each planned for an in-place update of its own
// sectors.
std::vector<kvgen::SectionScript> section_scripts(const Bytes& old_image, const Bytes& new_image,
                                                  const std::vector<Op>& ops, const std::vector<SectionCut>& cuts,
                                                  uint32_t ss, uint32_t kept) {
  std::vector<kvgen::SectionScript> scripts(cuts.size());
  if (cuts.size() == 1) {
    std::vector<Op> all = ops;
    scripts[0] = plan_in_place(old_image, new_image, std::move(all), ss, kept);
    return scripts;
  }
  for (size_t i = 0; i < cuts.size(); ++i) {
    const uint64_t from = static_cast<uint64_t>(cuts[i].first) * ss;
    const uint64_t to = std::min<uint64_t>(static_cast<uint64_t>(cuts[i].end) * ss, new_image.size());
    const Bytes old_part(old_image.begin() + static_cast<ptrdiff_t>(from), old_image.end());
    const Bytes new_part(new_image.begin() + static_cast<ptrdiff_t>(from), new_image.begin() + static_cast<ptrdiff_t>(to));
    scripts[i] = plan_in_place(old_part, new_part, section_ops(new_image, ops, from, to, from), ss, kept);
    scripts[i].offset = static_cast<uint32_t>(from);
  }
  return scripts;
}

// Work RAM a section takes besides its pieces: sector buffers, the RAM copy
// of a back buffer, the streams' windows and its share of the per-sector
// tables (a little more than the count of ram_needed).
uint64_t section_floor(uint32_t ss, uint64_t old_sectors) { return 5ull * ss + (256u << 10) + 256 * old_sectors; }

// Pieces (copy or diff parts cut at sectors of either image) per new sector.
std::vector<uint64_t> pieces_per_sector(const std::vector<Op>& ops, uint32_t ss, size_t new_size) {
  std::vector<uint64_t> count((new_size + ss - 1) / ss, 0);
  for_each_piece(ops, ss, [&](size_t, uint32_t, uint32_t, uint32_t reader, uint32_t) {
    if (reader < count.size()) ++count[reader];
  });
  return count;
}

// Sections of whole sectors, each within `ram` when a piece takes
// `per_piece` bytes of it; the sections start inside the old image (a
// section reads old bytes from its start on).
std::vector<SectionCut> cuts_within(const std::vector<uint64_t>& pieces, uint32_t ss, size_t old_size, uint64_t ram,
                                    uint64_t per_piece) {
  const uint32_t n = static_cast<uint32_t>(pieces.size());
  const uint64_t old_sectors = (old_size + ss - 1) / ss;
  std::vector<SectionCut> cuts;
  uint32_t first = 0;
  uint64_t load = 0;
  for (uint32_t s = 0; s < n; ++s) {
    const uint64_t floor = section_floor(ss, old_sectors - std::min<uint64_t>(first, old_sectors));
    if (s > first && s < old_sectors && floor + load + per_piece * pieces[s] > ram) {
      cuts.push_back({first, s});
      first = s;
      load = 0;
    }
    load += per_piece * pieces[s];
  }
  cuts.push_back({first, n});
  return cuts;
}

// The literal bytes of a section's scripts.
uint64_t script_literals(const std::vector<kvgen::SectionScript>& scripts) {
  uint64_t n = 0;
  for (const kvgen::SectionScript& script : scripts)
    for (const Op& op : script.ops)
      if (op.kind == Op::kLiteral) n += op.bytes.size();
  return n;
}

// Images of at most this many sectors are also cut into sections for fewer
// literal bytes, where the in-place order leaves at least this many; a cut
// that saves fewer is written beside the one section, the smaller kept.
constexpr uint32_t kMostSectorsToCut = 64;
constexpr uint64_t kLiteralsWorthACut = 4096;

// Whether LZMA shortens any of four samples spread over `image`. Where it
// shortens none (random or packed data), the delta's literals will not
// shorten either and its other streams are small: the streams' search and
// the second writing it needs would cost a whole coding of the image for
// nothing, so the deltas are written as without the search.
bool lzma_shortens_some(const Bytes& image) {
  constexpr size_t kSample = 8u << 10;
  if (image.size() <= 4 * kSample) return true;
  for (size_t k = 0; k < 4; ++k) {
    const size_t at = (image.size() - kSample) / 3 * k;
    const Bytes part(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + kSample));
    if (kvgen::lzma_shortens(part, kvgen::LzmaOptions(), kSample)) return true;
  }
  return false;
}

}  // namespace

kvgen::Delta write_smallest(const Bytes& old_image, const Bytes& new_image, const kvgen::DeltaOptions& options,
                            const Progress& progress, uint32_t ram_limit, uint32_t buffers, bool stored_where_smaller) {
  const std::vector<Stretch> stretches = find_stretches(old_image, new_image, progress);
  const uint32_t ss = options.sector_size;
  kvgen::Delta smallest;
  bool smallest_fits = false;
  AddRuns smallest_runs = AddRuns::kWhereBytesAgree;
  size_t first_ops = 0;
  // The streams' properties are searched once the way of writing runs is
  // chosen (the search takes longer than a plain writing): the deltas are
  // written without it, and the smallest is written again with it. Each
  // delta's edit and sections are kept for that while it is the smallest.
  kvgen::DeltaOptions plain = options;
  plain.stream_choices.search = false;
  const bool compresses = lzma_shortens_some(new_image);
  const bool search = options.stream_choices.search && new_image.size() <= kSearchUpTo && compresses;
  const bool try_stored = stored_where_smaller && options.coding != 0 && !compresses;
  // The ways are then told apart by the streams' first codings alone.
  if (search) plain.lzma_or_else = false;
  std::vector<Op> smallest_ops;
  std::vector<SectionCut> smallest_cuts;
  // Exact runs where bytes agree, also with diff runs of at least 2, 3 and
  // 4 bytes (on images up to kWiderDiffsUpTo), then few and fewest runs.
  struct Way {
    AddRuns runs;
    uint32_t shortest_diff;
  };
  const Way ways[] = {{AddRuns::kWhereBytesAgree, 1}, {AddRuns::kWhereBytesAgree, 2}, {AddRuns::kWhereBytesAgree, 3},
                      {AddRuns::kWhereBytesAgree, 4}, {AddRuns::kFewRuns, 1},          {AddRuns::kFewestRuns, 1}};
  uint32_t shortest_diff_run = UINT32_MAX;  // of the exact runs' edit
  for (const Way& way : ways) {
    const AddRuns runs = way.runs;
    if (way.shortest_diff > 1 && (new_image.size() > kWiderDiffsUpTo || shortest_diff_run >= way.shortest_diff))
      continue;
    // The fewest runs where few runs beat exact runs, and on small images
    // (their long add runs of zero cost the streams' encoder time).
    if (runs == AddRuns::kFewestRuns && new_image.size() > kFewestRunsAlwaysUpTo &&
        (new_image.size() > kFewestRunsUpTo || smallest_runs != AddRuns::kFewRuns))
      break;
    std::vector<Op> ops = edit_ops(old_image, new_image, stretches, runs, way.shortest_diff);
    if (way.shortest_diff == 1) {
      // Where no stretch has short equal stretches between changed bytes, the
      // ways are one.
      if (runs != AddRuns::kWhereBytesAgree && ops.size() == first_ops) break;
      first_ops = ops.size();
    }
    if (runs == AddRuns::kWhereBytesAgree && way.shortest_diff == 1)
      for (const Op& op : ops)
        if (op.kind == Op::kDiff) shortest_diff_run = std::min(shortest_diff_run, op.length);
    if (progress)
      progress(runs == AddRuns::kWhereBytesAgree
                   ? (way.shortest_diff == 1 ? "writing the delta (exact runs where bytes agree)"
                                             : "writing the delta (exact runs, longer diff runs)")
               : runs == AddRuns::kFewRuns ? "writing the delta (few runs, add bytes of zero between)"
                                           : "writing the delta (fewest runs)",
               0, 0);
    // One section first; when it needs more RAM than there is, sections cut
    // by the pieces of their sectors, at what a piece took in the one.
    const uint32_t sectors = static_cast<uint32_t>((new_image.size() + ss - 1) / ss);
    std::vector<SectionCut> cuts = {{0, sectors}};
    // With more than one back buffer the sections are also cut where that
    // leaves fewer literal bytes: a section reads the old sectors behind its
    // own freely (the sections after it have not written them), and plans
    // its buffers afresh, so a cut between sectors that read each other in
    // a cycle can keep what one section's buffers cannot. A cut costs what
    // its section reads before its start. Tried for small images (a try
    // plans the whole update), a cut at every sector, then a second one.
    bool cut_for_literals = false;
    uint64_t whole_literals = 0, least = 0;
    if (buffers > 1 && sectors <= kMostSectorsToCut) {
      least = whole_literals = script_literals(section_scripts(old_image, new_image, ops, cuts, ss, buffers));
      // Only where the in-place order leaves literals of its own.
      uint64_t edit_literals = 0;
      for (const Op& op : ops)
        if (op.kind == Op::kLiteral) edit_literals += op.bytes.size();
      if (whole_literals < edit_literals + kLiteralsWorthACut) least = 0;
      for (int more = 0; more < 2 && least > 0; ++more) {
        std::vector<SectionCut> best;
        for (uint32_t c = 1; c < sectors && static_cast<uint64_t>(c) * ss < old_image.size(); ++c) {
          std::vector<SectionCut> tried;
          for (const SectionCut& x : cuts) {
            if (c > x.first && c < x.end) {
              tried.push_back({x.first, c});
              tried.push_back({c, x.end});
            } else {
              tried.push_back(x);
            }
          }
          if (tried.size() == cuts.size()) continue;
          const uint64_t l = script_literals(section_scripts(old_image, new_image, ops, tried, ss, buffers));
          if (l < least) least = l, best = tried;
        }
        if (best.empty()) break;
        cuts = std::move(best);
        cut_for_literals = true;
      }
    }
    bool recut = ram_limit != 0;
    // Each section within the limit less the run's own words (ram_needed).
    const uint32_t section_limit = ram_limit - std::min<uint32_t>(ram_limit, 8192);
    kvgen::Delta delta;
    for (;;) {
      kvgen::DeltaOptions section_options = plain;
      section_options.multi_section = cuts.size() > 1;
      delta = kvgen::write_delta(old_image, section_scripts(old_image, new_image, ops, cuts, ss, buffers), section_options);
      if (!ram_limit) break;
      const std::vector<uint32_t> rams = section_rams(delta.bytes);
      if (recut && !rams.empty() && rams[0] > section_limit) {
        recut = false;
        const std::vector<uint64_t> pieces = pieces_per_sector(ops, ss, new_image.size());
        uint64_t all = 0;
        for (uint64_t p : pieces) all += p;
        const uint64_t floor = section_floor(ss, (old_image.size() + ss - 1) / ss);
        const uint64_t per_piece = std::max<uint64_t>(16, (rams[0] > floor ? rams[0] - floor : 0) / std::max<uint64_t>(all, 1) * 9 / 8);
        std::vector<SectionCut> next = cuts_within(pieces, ss, old_image.size(), section_limit, per_piece);
        if (next.size() > 1) {
          cuts = std::move(next);
          continue;
        }
      }
      // A section that still needs more is halved, and the delta written
      // again.
      std::vector<SectionCut> next;
      bool split = false;
      for (size_t i = 0; i < cuts.size(); ++i) {
        const SectionCut c = cuts[i];
        const uint32_t half = c.first + (c.end - c.first) / 2;
        if (i < rams.size() && rams[i] > section_limit && c.end - c.first > 1 &&
            static_cast<uint64_t>(half) * ss < old_image.size()) {
          next.push_back({c.first, half});
          next.push_back({half, c.end});
          split = true;
        } else {
          next.push_back(c);
        }
      }
      if (!split) break;
      cuts = std::move(next);
    }
    // Sections cut for fewer literals against the one section: the smaller.
    if (cut_for_literals && cuts.size() > 1 && whole_literals < least + kLiteralsWorthACut) {
      const std::vector<SectionCut> one = {{0, sectors}};
      kvgen::Delta whole = kvgen::write_delta(old_image, section_scripts(old_image, new_image, ops, one, ss, buffers), plain);
      const uint32_t whole_ram = ram_needed(whole.bytes);
      if (whole.bytes.size() < delta.bytes.size() && (!ram_limit || (whole_ram && whole_ram <= ram_limit))) {
        delta = std::move(whole);
        cuts = one;
      }
    }
    // The smaller delta, but one within the RAM before one beyond it.
    const bool fits = !ram_limit || ram_needed(delta.bytes) <= ram_limit;
    if (smallest.bytes.empty() || (fits && !smallest_fits) ||
        (fits == smallest_fits && delta.bytes.size() < smallest.bytes.size())) {
      smallest = std::move(delta);
      smallest_fits = fits;
      smallest_runs = runs;
      if (search || try_stored) {
        smallest_ops = std::move(ops);
        smallest_cuts = std::move(cuts);
      }
    }
  }
  // The smallest delta's edit and sections written once more with other
  // stream options: kept where smaller and, with `ram_limit`, within it
  // (stored streams and properties with more context bits take other RAM).
  const auto written_again = [&](kvgen::DeltaOptions again_options) {
    again_options.multi_section = smallest_cuts.size() > 1;
    kvgen::Delta again = kvgen::write_delta(
        old_image, section_scripts(old_image, new_image, smallest_ops, smallest_cuts, ss, buffers), again_options);
    const uint32_t again_ram = ram_needed(again.bytes);
    if (again.bytes.size() < smallest.bytes.size() && (!ram_limit || !smallest_fits || (again_ram && again_ram <= ram_limit)))
      return again;
    return std::move(smallest);
  };
  if (smallest_cuts.empty()) return smallest;
  if (try_stored) {
    kvgen::DeltaOptions stored = plain;
    stored.coding = 0;
    return written_again(stored);
  }
  if (!search) return smallest;
  if (progress) progress("coding the delta's streams", 0, 0);
  return written_again(options);
}

namespace {

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// The first `want` unpacked bytes of an LZMA stream with the 13-byte header.
bool lzma_head(const uint8_t* stream, size_t size, size_t want, Bytes* out) {
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&z, UINT64_MAX) != LZMA_OK) return false;
  out->assign(want, 0);
  z.next_in = stream;
  z.avail_in = size;
  z.next_out = out->data();
  z.avail_out = want;
  lzma_ret r = LZMA_OK;
  while (z.avail_out > 0 && r == LZMA_OK) r = lzma_code(&z, LZMA_FINISH);
  const bool ok = z.avail_out == 0;
  lzma_end(&z);
  return ok;
}

}  // namespace

namespace {

// Work RAM of one section (its header at `delta`, `size` bytes up to the
// end of the delta); 0 when its header cannot be read.
uint32_t section_ram(const uint8_t* delta, size_t size) {
  if (size < 100 + 25) return 0;
  const uint32_t ss = le32(&delta[56]);
  const uint32_t buffers = le32(&delta[24]) + le32(&delta[28]);
  const uint32_t excluded = le32(&delta[16]), internal = le32(&delta[28]);
  const uint32_t old_length = le32(&delta[88]), new_length = le32(&delta[92]);
  if (ss == 0) return 0;
  const size_t body = 100 + 12ull * excluded + 2ull * internal;
  if (body + 25 > size) return 0;
  const uint8_t coding = delta[body];
  uint32_t lengths[6];
  size_t at = body + 25;
  size_t starts[6];
  for (int i = 0; i < 6; ++i) {
    lengths[i] = le32(&delta[body + 1 + 4 * i]);
    starts[i] = at;
    at += lengths[i];
  }
  if (at > size) return 0;
  const uint64_t N = (new_length + ss - 1) / ss, M = (old_length + ss - 1) / ss, all = std::max(N, M);

  // What a stream's reader takes while the section is applied, and its
  // unpacked size.
  auto lzma_props = [&](int i) -> uint64_t {
    const uint8_t props = delta[starts[i]];
    const uint32_t lc = props % 9, lp = (props / 9) % 5;
    return 3792 + (1536ull << (lc + lp));
  };
  auto unpacked = [&](int i) -> uint64_t {
    if (coding == 0 || (coding == 0xFF && i < 2)) return coding == 0 ? lengths[i] : (lengths[i] >= 4 ? le32(&delta[starts[i]]) : 0);
    return lengths[i] >= 13 ? le32(&delta[starts[i] + 5]) : 0;
  };
  auto windowed = [&](int i) -> uint64_t {
    if (lengths[i] == 0) return 0;
    if (coding == 0) return 8192;
    if (coding == 0xFF && i < 2) return 4608 + 4096 + 4 * ((unpacked(i) + 4095) / 4096 + 1);
    if (coding >= 0x80) return unpacked(i);  // decoded whole
    const uint64_t dictionary = std::min<uint64_t>(le32(&delta[starts[i] + 1]), unpacked(i));
    return lzma_props(i) + 8192 + 8192 + dictionary;
  };
  // The counts at the head of stream 2 (move records, move groups, span-list
  // entries).
  Bytes head;
  if (coding == 0) {
    if (lengths[2] < 10) return 0;
    head.assign(delta + starts[2], delta + starts[2] + 10);
  } else if (lengths[2] < 13 || !lzma_head(&delta[starts[2]], lengths[2], 10, &head)) {
    return 0;
  }
  const uint64_t X = le32(&head[0]), Y = le32(&head[4]), Z = head[8] | (head[9] << 8);

  uint64_t ram = 16384;                                  // headers, readers, core records, resume words
  ram += 4ull * buffers * 4;                             // block-address table
  ram += (all + 2) * 64 + all * 24 * 2;                  // per-sector descriptors, 24-byte and auxiliary tables
  ram += all * (2 + 2 + 2 + 4 + 4 + 4) + 8;              // update order, copy, positions, readable places, signatures
  ram += (X + 1) * 12 + Y * 12 + 48 + Z * 12;            // move records, move groups, schedule entries
  ram += 24 * (X + 4 * all + 2);                         // copy pieces (a record's pieces cut at sectors)
  ram += unpacked(2);                                    // stream 2, held whole
  if (coding != 0) ram += lzma_props(2) + 8192;          // while it is decoded
  ram += windowed(0) + windowed(1) + windowed(3);        // literals, add bytes, tables
  if (lengths[4]) ram += unpacked(4) + (coding ? lzma_props(4) + 8192 : 0);
  ram += windowed(5);
  ram += 3ull * ss;                                      // sector buffers: source, scratch, apply
  ram += static_cast<uint64_t>(buffers) * ss;            // the RAM copy of the back buffers
  ram += ram / 16;                                       // room to spare
  ram = (ram + 4095) & ~4095ull;
  return ram > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ram);
}

}  // namespace

std::vector<uint32_t> section_rams(const Bytes& delta) {
  std::vector<uint32_t> rams;
  if (delta.size() < 100) return rams;
  // Flag bit 4: the main header stands alone and the sections follow it,
  // each over its size rounded up to 4 bytes; else the main header is the
  // only section's.
  if (!(le32(&delta[32]) & 0x10u)) {
    rams.push_back(section_ram(delta.data(), delta.size()));
    return rams;
  }
  const uint32_t sections = le32(&delta[20]);
  size_t at = 100;
  for (uint32_t i = 0; i < sections; ++i) {
    if (at + 100 > delta.size()) return {};
    const uint32_t size = le32(&delta[at + 4]);
    if (size < 100 || size > delta.size() - at) return {};
    rams.push_back(section_ram(&delta[at], size));
    at += (static_cast<size_t>(size) + 3) & ~size_t{3};
  }
  return rams;
}

uint32_t ram_needed(const Bytes& delta) {
  const std::vector<uint32_t> rams = section_rams(delta);
  if (rams.empty() || std::find(rams.begin(), rams.end(), 0u) != rams.end()) return 0;
  // The allocator's marks are set back after each section: the largest
  // section's need, and the resume word each section keeps for the run.
  const uint64_t ram = (*std::max_element(rams.begin(), rams.end()) + 4ull * rams.size() + 4095) & ~4095ull;
  return ram > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ram);
}

}  // namespace delta_search
