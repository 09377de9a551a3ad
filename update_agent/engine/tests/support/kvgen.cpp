#include "kvgen.h"

#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace kvgen {

namespace {

[[noreturn]] void fault(const char* what) {
  fprintf(stderr, "kvgen: %s\n", what);
  abort();
}

uint32_t crc(const uint8_t* p, uint32_t n, uint32_t previous) { return static_cast<uint32_t>(crc32(previous, p, n)); }

struct Record {
  uint32_t source, target, length;
  std::vector<uint32_t> runs;  // exact, diff, exact, ... (odd count)
};

// Literal and add bytes of the section in target order, with the target
// offset of each byte: the bytes one after another, and the runs of
// consecutive targets they fill (a byte and its target cost one byte plus a
// share of its run, as images of hundreds of MiB need).
class Placed {
 public:
  void push(uint32_t target, uint8_t byte) {
    if (runs_.empty() || runs_.back().target + runs_.back().length != target)
      runs_.push_back({target, 0, static_cast<uint32_t>(bytes_.size())});
    ++runs_.back().length;
    bytes_.push_back(byte);
  }
  size_t size() const { return bytes_.size(); }
  // visit(byte) for every byte whose target lies in [from, to), in order.
  template <typename Visit>
  void each_in(uint32_t from, uint32_t to, Visit visit) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), from, [](uint32_t t, const Run& r) { return t < r.target; });
    if (it != runs_.begin()) --it;
    for (; it != runs_.end() && it->target < to; ++it) {
      const uint32_t a = std::max(from, it->target), b = std::min<uint64_t>(to, static_cast<uint64_t>(it->target) + it->length);
      for (uint32_t t = a; t < b; ++t) visit(bytes_[it->offset + (t - it->target)]);
    }
  }
  // visit(target, byte) for every byte, in order.
  template <typename Visit>
  void each(Visit visit) const {
    size_t at = 0;
    for (const Run& r : runs_)
      for (uint32_t i = 0; i < r.length; ++i) visit(r.target + i, bytes_[at++]);
  }

 private:
  struct Run {
    uint32_t target, length;
    uint32_t offset;  // of its first byte in bytes_
  };
  std::vector<Run> runs_;
  Bytes bytes_;
};

struct Model {
  Bytes content;
  std::vector<Record> records;
  Placed literals, adds;
};

Model build_model(const Bytes& old_section, const SectionScript& script) {
  Model m;
  uint32_t t = 0;
  bool open = false;
  uint32_t next_source = 0;
  auto close = [&]() {
    if (!open) return;
    Record& r = m.records.back();
    if (r.runs.size() % 2 == 0) r.runs.push_back(0);  // a record ends with an exact run
    open = false;
  };
  for (const Op& op : script.ops) {
    if (op.kind == Op::kLiteral) {
      close();
      for (uint8_t b : op.bytes) {
        m.literals.push(t, b);
        m.content.push_back(b);
        ++t;
      }
      continue;
    }
    if (op.length == 0) continue;
    if (static_cast<uint64_t>(op.source) + op.length > old_section.size()) fault("copy past the old section");
    if (!open || op.source != next_source) {
      close();
      m.records.push_back({op.source, t, 0, {}});
      open = true;
    }
    Record& r = m.records.back();
    bool exact_run = op.kind == Op::kCopy;
    // Runs alternate exact, diff, exact, ...: even indices are exact.
    bool last_exact = r.runs.size() % 2 == 1;
    if (r.runs.empty()) {
      if (!exact_run) r.runs.push_back(0);
      r.runs.push_back(op.length);
    } else if (last_exact == exact_run) {
      r.runs.back() += op.length;
    } else {
      r.runs.push_back(op.length);
    }
    for (uint32_t i = 0; i < op.length; ++i) {
      uint8_t old_byte = old_section[op.source + i];
      uint8_t b = exact_run ? old_byte : static_cast<uint8_t>(old_byte + op.bytes[i]);
      if (!exact_run) m.adds.push(t, op.bytes[i]);
      m.content.push_back(b);
      ++t;
    }
    r.length += op.length;
    next_source = op.source + op.length;
  }
  close();
  return m;
}

uint32_t sectors_of(uint64_t length, uint32_t ss) { return static_cast<uint32_t>((length + ss - 1) / ss); }

struct Piece {
  uint32_t q, k, length;
  uint32_t target;    // first target byte (position in the new view of a view section)
  uint32_t source = 0;  // first source byte
};

struct Geometry {
  uint32_t sector_size, old_length, new_length;
  uint32_t new_sectors, old_sectors;
  uint32_t all_sectors;      // the larger of the two
  uint32_t changed_sectors;  // the changed sectors, first in the update order
  // Update order of every sector (changed ones first), and each sector's
  // place in it.
  std::vector<uint32_t> order, position;
  // Share of each new sector in the target positions of the move records
  // (new sectors + 1), and the start of each old sector in their source
  // positions (old sectors + 1): whole sectors of the image, or
  // decompressed starts of a view.
  std::vector<uint32_t> share, old_starts;
};

uint32_t old_sector_of(const Geometry& g, uint32_t src) {
  auto it = std::upper_bound(g.old_starts.begin(), g.old_starts.end(), src);
  return static_cast<uint32_t>(it - g.old_starts.begin()) - 1;
}

// Pieces of target position k in the engine's order: move records over the
// sector's share, cut at old-sector boundaries.
std::vector<Piece> pieces_of(const Geometry& g, const std::vector<Record>& records, uint32_t k) {
  std::vector<Piece> out;
  uint32_t s = g.order[k];
  if (s >= g.new_sectors) return out;
  uint32_t start = g.share[s], end = g.share[s + 1];
  for (const Record& r : records) {
    if (r.length == 0 || r.target + r.length <= start || r.target >= end) continue;
    uint32_t from = std::max(start, r.target), to = std::min(end, r.target + r.length);
    while (from < to) {
      uint32_t src = r.source + (from - r.target);
      uint32_t os = old_sector_of(g, src);
      uint32_t len = to - from;
      if (os < g.old_sectors) len = std::min(len, g.old_starts[os + 1] - src);
      out.push_back({os < g.old_sectors ? g.position[os] : 0xFFFFFFFFu, k, len, from, src});
      from += len;
    }
  }
  return out;
}

bool kept(const Geometry& g, const Piece& p) {
  return p.q != 0xFFFFFFFFu && p.k < g.changed_sectors && p.q <= p.k;
}

// Greedy plan: buffer by buffer, each takes what its spans accept while it
// fits; a span restarts at k when the pieces of k do not fit.
std::vector<std::vector<uint32_t>> plan_spans(const Geometry& g, const std::vector<std::vector<Piece>>& per_k, uint32_t capacity) {
  std::vector<std::vector<bool>> taken(per_k.size());
  for (size_t k = 0; k < per_k.size(); ++k) taken[k].assign(per_k[k].size(), false);
  std::vector<std::vector<uint32_t>> spans;
  auto remaining = [&]() {
    for (uint32_t k = 0; k < g.changed_sectors; ++k)
      for (size_t i = 0; i < per_k[k].size(); ++i)
        if (kept(g, per_k[k][i]) && !taken[k][i]) return true;
    return false;
  };
  while (remaining()) {
    std::vector<uint32_t> starts = {0};
    uint32_t s = 0, load = 0;
    bool took_any = false;
    for (uint32_t k = 0; k < g.changed_sectors; ++k) {
      uint32_t total = 0;
      for (size_t i = 0; i < per_k[k].size(); ++i)
        if (kept(g, per_k[k][i]) && !taken[k][i] && per_k[k][i].q >= s) total += per_k[k][i].length;
      if (total == 0) continue;
      if (load + total > capacity) {
        if (k != s) starts.push_back(k);
        s = k;
        load = 0;
        total = 0;
        for (size_t i = 0; i < per_k[k].size(); ++i)
          if (kept(g, per_k[k][i]) && !taken[k][i] && per_k[k][i].q >= s) total += per_k[k][i].length;
        if (total > capacity) fault("pieces of one sector exceed a buffer");
      }
      for (size_t i = 0; i < per_k[k].size(); ++i)
        if (kept(g, per_k[k][i]) && !taken[k][i] && per_k[k][i].q >= s) taken[k][i] = true;
      load += total;
      took_any = took_any || total > 0;
    }
    if (!took_any) fault("planning made no progress");
    spans.push_back(starts);
  }
  return spans;
}

// The placement rules as the engine applies them, run over the plan: every
// kept piece must find a buffer, fit in it, and be saved no earlier than
// its old sector is still intact and used before the buffer is refilled.
void check_plan(const Geometry& g, const std::vector<std::vector<Piece>>& per_k, const std::vector<std::vector<uint32_t>>& spans,
                const std::vector<uint32_t>& capacities) {
  std::vector<uint32_t> fill(spans.size(), 0), cursor(spans.size(), 0);
  for (uint32_t k = 0; k < g.changed_sectors; ++k) {
    for (const Piece& p : per_k[k]) {
      if (!kept(g, p)) continue;
      bool placed = false;
      for (size_t b = 0; b < spans.size() && !placed; ++b) {
        const std::vector<uint32_t>& st = spans[b];
        while (cursor[b] + 1 < st.size() && st[cursor[b] + 1] <= k) {
          ++cursor[b];
          fill[b] = 0;
        }
        uint32_t start = st[cursor[b]];
        uint32_t next = cursor[b] + 1 < st.size() ? st[cursor[b] + 1] : g.changed_sectors;
        if (start > k || start > p.q) continue;
        if (!(start <= p.q && p.k < next)) fault("plan keeps a piece past its buffer's refill");
        if (fill[b] + p.length > capacities[b]) fault("plan overflows a buffer");
        fill[b] += p.length;
        placed = true;
      }
      if (!placed) fault("plan leaves a piece without a buffer");
    }
  }
}

// Bytes of the buffer area an in-place file-system section needs: kept
// pieces by increasing source position, first fit into the gaps between
// placements still to be used.
uint32_t in_place_bytes(const Geometry& g, const std::vector<std::vector<Piece>>& per_k, bool marker) {
  if (g.changed_sectors == 0) return 0;
  struct Live { uint64_t start, end; uint32_t target; };
  std::vector<std::pair<uint32_t, Piece>> kept_pieces;
  for (uint32_t k = 0; k < per_k.size(); ++k)
    for (const Piece& p : per_k[k])
      if (kept(g, p)) kept_pieces.push_back({p.q, p});
  std::stable_sort(kept_pieces.begin(), kept_pieces.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Live> live;
  uint64_t highest = 0;
  uint32_t current_q = 0xFFFFFFFFu;
  for (const auto& entry : kept_pieces) {
    const Piece& p = entry.second;
    if (p.q != current_q) {
      current_q = p.q;
      std::vector<Live> still;
      for (const Live& l : live)
        if (l.target >= p.q) still.push_back(l);
      live = still;
    }
    uint64_t left = p.length, at = 0;
    size_t next = 0;
    while (left > 0) {
      uint64_t gap_end = next < live.size() ? live[next].start : UINT64_MAX;
      if (gap_end > at) {
        uint64_t take = std::min<uint64_t>(gap_end - at, left);
        live.insert(live.begin() + next, Live{at, at + take, p.k});
        ++next;
        highest = std::max(highest, at + take);
        at += take;
        left -= take;
        continue;
      }
      at = std::max(at, live[next].end);
      ++next;
    }
  }
  return static_cast<uint32_t>(highest + (marker ? 6 : 0));
}

// Back buffers of a view section. The kept bytes of one step can reach
// several sectors' worth (a sector's share of a decompressed view is larger
// than the sector), so each pair (target position k, old-sector position
// q) of kept pieces gets slots of a buffer each, a slot taking at most one
// buffer of that pair's pieces (quotient k - q, source position k), filled
// when its old sector is still intact.
// - Own buffers: each slot's buffer has one span from q to the section's
//   end and keeps its bytes until then. A span takes pieces of a pair with
//   a larger k - q whole, so pairs go by decreasing k - q: those pieces
//   have found their own buffers before.
// - Reused buffers: a slot is a span from q to k, kept until its target's
//   step. A span [q, k] with quotient k - q takes the pieces of no other
//   pair: another pair read from q or later for a target no later than k
//   has a smaller k - q, or is the same pair. Slots (by increasing q) go to
//   the first buffer that is free again at q (its last slot ended before
//   q); a buffer's span after a slot that no slot follows at once keeps
//   nothing (its quotient exceeds every distance), so the buffer is
//   refilled for later pairs after its slot's target step.
struct ViewBuffer {
  uint32_t q, k;
};

std::vector<ViewBuffer> plan_view_buffers(const Geometry& g, const std::vector<std::vector<Piece>>& per_k, bool reuse) {
  std::vector<std::pair<std::pair<uint32_t, uint32_t>, uint64_t>> pairs;  // {{k, q}, bytes}
  for (uint32_t k = 0; k < per_k.size(); ++k)
    for (const Piece& p : per_k[k]) {
      if (!kept(g, p)) continue;
      bool found = false;
      for (auto& e : pairs)
        if (e.first.first == p.k && e.first.second == p.q) e.second += p.length, found = true;
      if (!found) pairs.push_back({{p.k, p.q}, p.length});
    }
  if (reuse)
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first.second < b.first.second; });
  else
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
      return a.first.first - a.first.second > b.first.first - b.first.second;
    });
  std::vector<ViewBuffer> out;
  for (const auto& e : pairs)
    for (uint64_t i = 0; i < (e.second + g.sector_size - 1) / g.sector_size; ++i) out.push_back({e.first.second, e.first.first});
  return out;
}

// The slots packed into buffers: with reuse (slots in increasing q) each
// goes to the first buffer whose last slot ended before its q, else each
// to a buffer of its own.
std::vector<std::vector<ViewBuffer>> pack_view_slots(const std::vector<ViewBuffer>& slots, bool reuse) {
  std::vector<std::vector<ViewBuffer>> buffers;
  for (const ViewBuffer& slot : slots) {
    if (!reuse) {
      buffers.push_back({slot});
      continue;
    }
    size_t b = 0;
    while (b < buffers.size() && buffers[b].back().k >= slot.q) ++b;
    if (b == buffers.size()) buffers.emplace_back();
    buffers[b].push_back(slot);
  }
  return buffers;
}

// One span as the engine reads it from the schedule.
struct SimSpan {
  uint32_t start, source, quotient, length;
};

// The engine's placement of every kept piece over the spans the delta
// carries, with the buffers' room checked; faults where the engine would
// refuse the section or overflow a buffer.
void simulate_plan(const Geometry& g, const std::vector<std::vector<Piece>>& per_k, std::vector<std::vector<SimSpan>> spans,
                   const std::vector<uint32_t>& capacities, bool marker, std::vector<std::vector<uint32_t>>* capped_used,
                   std::vector<uint32_t>* max_load, uint32_t* patched_pieces);

void check_view_plan(const Geometry& g, const std::vector<std::vector<Piece>>& per_k,
                     const std::vector<std::vector<SimSpan>>& spans, const std::vector<uint32_t>& capacities) {
  // Pieces are placed by the spans of the place they are kept for (pieces
  // still visited by their own place, as the engine does).
  std::vector<std::vector<uint32_t>> capped_used;
  std::vector<uint32_t> max_load;
  uint32_t patched_pieces = 0;
  simulate_plan(g, per_k, spans, capacities, false, &capped_used, &max_load, &patched_pieces);
}

// A span patched to keep a whole old sector: the index of the span in its
// buffer's list, and the words a (quotient) and c (old place) written for
// it when the span has no source position of its own.
struct Patch {
  uint32_t index, a, c;
};

constexpr uint32_t kPatched = 0xFFFFFFFEu;

// The span [start, next) as the engine reads it from the schedule, with its
// words {v, w} (not read for a span shorter than 2 or in the last buffer).
SimSpan decode_span(uint32_t start, uint32_t next, bool last_buffer, std::pair<uint32_t, uint32_t> vw, uint32_t ss) {
  const uint32_t d = next - start;
  if (d < 2) return {start, start, 0, ss};
  if (last_buffer || vw.first == 0) return {start, 0xFFFFu, 0, 0};
  const uint32_t q = vw.second / d;
  return {start, start + q + vw.second % d, q, vw.first - 1};
}

struct GrammarPlan {
  std::vector<std::vector<uint32_t>> spans;                       // start positions per buffer
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> words;  // {v, w} per span
  std::vector<std::vector<Patch>> patches;
  uint32_t patched_spans = 0, patched_pieces = 0, capped_spans = 0, last_buffer_load = 0;
};

// Every buffer's spans as the engine decodes them, patches applied.
std::vector<std::vector<SimSpan>> decode_plan(const Geometry& g, const GrammarPlan& plan) {
  const size_t B = plan.spans.size();
  std::vector<std::vector<SimSpan>> out(B);
  for (size_t b = 0; b < B; ++b) {
    const std::vector<uint32_t>& st = plan.spans[b];
    if (g.changed_sectors == 0) continue;
    for (size_t i = 0; i < st.size(); ++i) {
      const uint32_t next = i + 1 < st.size() ? st[i + 1] : g.changed_sectors;
      std::pair<uint32_t, uint32_t> vw = i < plan.words[b].size() ? plan.words[b][i] : std::make_pair(0u, 0u);
      out[b].push_back(decode_span(st[i], next, b + 1 == B, vw, g.sector_size));
    }
    for (const Patch& p : plan.patches[b]) {
      SimSpan& span = out[b][p.index];
      span.length = kPatched;
      if (span.source == 0xFFFFu) {
        span.source = p.a + p.c;
        span.quotient = p.a;
      }
    }
  }
  return out;
}

// The engine's placement of every kept piece over the decoded spans:
// patched spans supply the pieces of the old sector they keep (the last
// buffer's final 6 bytes hold the marker, not the sector's), the other
// spans take them at their buffer's fill position. Faults where the
// engine would refuse the section or overflow a buffer. Answers the bytes
// each span placed under its length cap, and each buffer's largest load.
void simulate_plan(const Geometry& g, const std::vector<std::vector<Piece>>& per_k, std::vector<std::vector<SimSpan>> spans,
                   const std::vector<uint32_t>& capacities, bool marker, std::vector<std::vector<uint32_t>>* capped_used,
                   std::vector<uint32_t>* max_load, uint32_t* patched_pieces) {
  const size_t B = spans.size();
  std::vector<uint32_t> fill(B, 0), cursor(B, 0);
  capped_used->assign(B, {});
  for (size_t b = 0; b < B; ++b) (*capped_used)[b].assign(spans[b].size(), 0);
  max_load->assign(B, 0);
  *patched_pieces = 0;
  for (uint32_t k = 0; k < per_k.size(); ++k) {
    for (const Piece& piece : per_k[k]) {
      if (!kept(g, piece)) continue;
      const uint32_t at = piece.k;
      uint32_t length = piece.length;
      size_t b = 0;
      while (length > 0) {
        bool placed = false;
        for (; b < B; ++b) {
          std::vector<SimSpan>& list = spans[b];
          while (cursor[b] + 1 < list.size() && list[cursor[b] + 1].start <= at) {
            fill[b] = 0;
            ++cursor[b];
          }
          if (list.empty()) continue;
          SimSpan& span = list[cursor[b]];
          if (span.start > at || span.start > piece.q) continue;
          if (span.length == kPatched) {
            if (span.source < span.quotient || span.source - span.quotient != piece.q) continue;
            const uint32_t done = piece.length - length;
            const uint32_t in_sector = piece.source + done - g.old_starts[g.order[piece.q]];
            if (marker && b + 1 == B && in_sector + length > g.sector_size - 6) continue;
            ++*patched_pieces;
            length = 0;
            placed = true;
            break;
          }
          const uint32_t distance = at - piece.q;
          if (!(distance > span.quotient || (distance == span.quotient && span.source >= at))) continue;
          uint32_t part = length;
          const bool capped = distance == span.quotient && at == span.source;
          if (capped) {
            part = std::min(length, span.length);
            span.length -= part;
          }
          if (part == 0) continue;
          if (fill[b] + part > capacities[b]) fault("plan overflows a buffer");
          if (capped) (*capped_used)[b][cursor[b]] += part;
          fill[b] += part;
          (*max_load)[b] = std::max((*max_load)[b], fill[b]);
          length -= part;
          placed = true;
          break;
        }
        if (!placed) fault("plan leaves a piece without a buffer");
      }
    }
  }
}

// Plan of an uncompressed section that takes the grammar paths asked for:
// patched spans first (each keeps one old sector whole from its place on,
// two places to a buffer), then the greedy plan of the pieces they do not
// supply, spans capped where asked, and a closing buffer unless the last
// planned buffer is to hold pieces itself.
GrammarPlan plan_grammar(const Geometry& g, const std::vector<std::vector<Piece>>& per_k, const DeltaOptions& opt, bool marker) {
  const uint32_t ss = g.sector_size;
  GrammarPlan plan;
  std::vector<uint64_t> bytes_at(g.changed_sectors + 1, 0);
  for (uint32_t k = 0; k < per_k.size(); ++k)
    for (const Piece& p : per_k[k])
      if (kept(g, p)) bytes_at[p.q] += p.length;
  std::vector<uint32_t> places;
  for (uint32_t q = 0; q < g.changed_sectors; ++q)
    if (bytes_at[q] > 0) places.push_back(q);
  std::stable_sort(places.begin(), places.end(), [&](uint32_t a, uint32_t b) { return bytes_at[a] > bytes_at[b]; });
  if (places.size() > opt.patched_spans) places.resize(opt.patched_spans);
  std::sort(places.begin(), places.end());
  for (size_t i = 0; i < places.size(); i += 2) {
    std::vector<uint32_t> st = {places[i]};
    if (i + 1 < places.size()) st.push_back(places[i + 1]);
    plan.spans.push_back(st);
  }
  const size_t P = plan.spans.size();
  // The pieces the patched spans supply: those read from the old sector at
  // the place where the span that covers their target place starts.
  std::vector<std::vector<Piece>> rest = per_k;
  for (uint32_t k = 0; k < g.changed_sectors && k < rest.size(); ++k)
    for (Piece& p : rest[k]) {
      if (!kept(g, p)) continue;
      for (size_t b = 0; b < P; ++b) {
        const std::vector<uint32_t>& st = plan.spans[b];
        size_t c = st.size();
        for (size_t i = 0; i < st.size(); ++i)
          if (st[i] <= k) c = i;
        if (c < st.size() && st[c] == p.q) {
          p.q = 0xFFFFFFFFu;  // supplied: not for the other buffers
          break;
        }
      }
    }
  // Fault 4 plans the last buffer as if the marker took no room.
  const uint32_t capacity = marker && opt.last_buffer_holds && opt.plan_fault != 4 ? ss - 6 : ss;
  std::vector<std::vector<uint32_t>> ordinary = plan_spans(g, rest, capacity);
  plan.spans.insert(plan.spans.end(), ordinary.begin(), ordinary.end());
  if (!opt.last_buffer_holds || ordinary.empty()) plan.spans.push_back({0});
  const size_t B = plan.spans.size();
  plan.words.assign(B, {});
  plan.patches.assign(B, {});
  uint32_t patched = 0;
  for (size_t b = 0; b < B; ++b) {
    const std::vector<uint32_t>& st = plan.spans[b];
    for (size_t i = 0; i < st.size(); ++i) {
      const uint32_t next = i + 1 < st.size() ? st[i + 1] : g.changed_sectors;
      const uint32_t d = next > st[i] ? next - st[i] : 0;
      std::pair<uint32_t, uint32_t> vw = {0, 0};
      if (b < P) {
        // Both ways of naming the kept sector: a span without a source
        // position gets it from the patch (quotient 1), one with v != 0
        // carries it (quotient 1, w = d: source position start + 1).
        const bool carried = d >= 2 && b + 1 < B && patched % 2 == 1;
        if (carried) vw = {1, d};
        // Fault 3 names a place past the update order.
        plan.patches[b].push_back({static_cast<uint32_t>(i), 1, opt.plan_fault == 3 ? g.all_sectors + 1 : st[i]});
        ++patched;
      } else if (opt.capped_spans && d >= 2 && b + 1 < B) {
        vw = {ss + 1, d - 1};  // source position next - 1, quotient 0; the cap is set below
      }
      plan.words[b].push_back(vw);
    }
  }
  plan.patched_spans = patched;
  std::vector<uint32_t> capacities(B, ss);
  if (marker) capacities.back() = ss - 6;
  if (opt.plan_fault) return plan;  // a faulty plan is not checked
  std::vector<std::vector<uint32_t>> used;
  std::vector<uint32_t> max_load;
  uint32_t served = 0;
  simulate_plan(g, per_k, decode_plan(g, plan), capacities, marker, &used, &max_load, &served);
  // Each cap becomes exactly what its span takes at its last position.
  for (size_t b = P; b < B; ++b)
    for (size_t i = 0; i < plan.words[b].size(); ++i)
      if (plan.words[b][i].first) {
        plan.words[b][i].first = used[b][i] + 1;
        ++plan.capped_spans;
      }
  simulate_plan(g, per_k, decode_plan(g, plan), capacities, marker, &used, &max_load, &served);
  plan.patched_pieces = served;
  plan.last_buffer_load = max_load.back();
  return plan;
}

void put_header(Bytes& out, const uint32_t* w, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) put_u32(out, w[i]);
}

struct BuiltSection {
  Bytes bytes;
  uint32_t buffers, internal;
  uint32_t old_length, new_length;
  SectionPlan plan;
};

Bytes filter_prefix() {
  Bytes b;
  put_u16(b, 0);  // list A: no group
  put_u8(b, 0);   // mode byte
  put_u8(b, 0);   // list B: plain, no entry
  put_u32(b, 0);  // no range, kind or decision part: the filter rewrites nothing
  put_u32(b, 0);
  put_u32(b, 0);
  return b;
}

// Sector geometry of a section: the sectors of both versions and each
// sector's share of the move records' target and source positions (whole
// sectors, or for a view section the decompressed starts it gives).
Geometry section_geometry(const SectionScript& script, uint32_t sector_size, uint32_t new_length) {
  const ViewSection* view = script.view;
  Geometry g;
  g.sector_size = sector_size;
  g.old_length = script.old_length;
  g.new_length = new_length;
  g.new_sectors = sectors_of(g.new_length, sector_size);
  g.old_sectors = sectors_of(g.old_length, sector_size);
  g.all_sectors = std::max(g.new_sectors, g.old_sectors);
  g.changed_sectors = 0;
  if (view) {
    if (view->old_starts.size() != g.old_sectors + 1u || view->new_starts.size() != g.new_sectors + 1u ||
        view->old_starts.back() != view->old_view.size() || view->new_starts.front() != 0 ||
        view->new_starts.back() != view->new_view.size())
      fault("view geometry does not match the section");
    for (uint32_t s = 0; s < g.new_sectors; ++s)
      if (view->new_starts[s] > view->new_starts[s + 1]) fault("decompressed starts go backwards");
    g.share = view->new_starts;
    g.old_starts = view->old_starts;
  } else {
    for (uint32_t s = 0; s <= g.new_sectors; ++s) g.share.push_back(std::min<uint32_t>(s * sector_size, g.new_length));
    for (uint32_t s = 0; s <= g.old_sectors; ++s) g.old_starts.push_back(std::min<uint32_t>(s * sector_size, g.old_length));
  }
  return g;
}

// Signatures of every old and new sector, and the changed sectors: those
// whose signatures tell the versions apart.
struct SectorSignatures {
  std::vector<uint32_t> old_signatures;  // all sectors (0 past the old image)
  std::vector<uint32_t> new_signatures;  // new sectors
  std::vector<bool> changed;             // all sectors
};

SectorSignatures sector_signatures(const Geometry& g, const SectionScript& script, const Bytes& old_section,
                                   const Bytes& physical) {
  const uint32_t ss = g.sector_size;
  SectorSignatures sig;
  sig.old_signatures.assign(g.all_sectors, 0);
  sig.new_signatures.assign(g.new_sectors, 0);
  for (uint32_t s = 0; s < g.old_sectors; ++s) {
    uint32_t n = std::min(ss, g.old_length - s * ss);
    sig.old_signatures[s] = excluded_signature(script.excluded, false, old_section.data() + s * ss, s * ss, n, 0);
  }
  sig.changed.assign(g.all_sectors, false);
  for (uint32_t s = 0; s < g.new_sectors; ++s) {
    uint32_t n = std::min(ss, g.new_length - s * ss);
    sig.new_signatures[s] = excluded_signature(script.excluded, true, physical.data() + s * ss, s * ss, n, 0);
    if (s >= g.old_sectors) {
      sig.changed[s] = true;
      continue;
    }
    uint32_t old_n = std::min(ss, g.old_length - s * ss);
    // The unchanged-sector check reads the old length of the sector.
    sig.changed[s] = old_n != n || sig.new_signatures[s] != sig.old_signatures[s];
    if (script.filtered && !sig.changed[s])
      sig.changed[s] = excluded_signature(script.excluded, true, script.filtered->data() + s * ss, s * ss, n, 0) !=
                       sig.old_signatures[s];
  }
  return sig;
}

// The update order: the changed sectors (in the script's order, checked,
// or by increasing number), then every other sector; and each sector's
// place in it.
void set_update_order(Geometry& g, const SectionScript& script, const std::vector<bool>& changed) {
  std::vector<uint32_t> order;
  if (!script.order.empty()) {
    order = script.order;
    std::vector<bool> seen(g.all_sectors, false);
    for (uint32_t s : order) {
      if (s >= g.new_sectors || !changed[s] || seen[s]) fault("update order must list each changed sector once");
      seen[s] = true;
    }
    for (uint32_t s = 0; s < g.new_sectors; ++s)
      if (changed[s] && !seen[s]) fault("update order misses a changed sector");
  } else {
    for (uint32_t s = 0; s < g.new_sectors; ++s)
      if (changed[s]) order.push_back(s);
  }
  g.changed_sectors = static_cast<uint32_t>(order.size());
  std::vector<bool> listed(g.all_sectors, false);
  for (uint32_t s : order) listed[s] = true;
  for (uint32_t s = 0; s < g.all_sectors; ++s)
    if (!listed[s]) order.push_back(s);
  g.order = order;
  g.position.assign(g.all_sectors, 0);
  for (uint32_t k = 0; k < g.all_sectors; ++k) g.position[order[k]] = k;
}

// Copy pieces of every update place, each kept (when it is) for its own
// target's place.
std::vector<std::vector<Piece>> pieces_by_place(const Geometry& g, const std::vector<Record>& records) {
  std::vector<std::vector<Piece>> per_k(g.all_sectors);
  for (uint32_t k = 0; k < g.all_sectors; ++k) per_k[k] = pieces_of(g, records, k);
  return per_k;
}

// The back-buffer schedule of a section: the start places of each
// buffer's spans, the words {v, w} of each span but a buffer's last
// ({0, 0}: a plain span), the patched spans, and each buffer's capacity.
struct BufferSchedule {
  std::vector<std::vector<uint32_t>> spans;
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> span_words;
  std::vector<std::vector<Patch>> patches;
  std::vector<ViewBuffer> view_buffers;  // the pieces' slots of a view section
  std::vector<std::vector<ViewBuffer>> view_packed;  // those slots by buffer
  std::vector<uint32_t> capacities;
  uint32_t checkpoint_buffers = 0;
  bool grammar = false;                  // planned by plan_grammar
  GrammarPlan grammar_plan;
};

// Source checkpoints of a view section: the sector after each one written
// may start inside compressed data that the write makes unreachable, and
// so may every later sector of that chunk. Without their sizes, one empty
// buffer per sector after one written, each filled at the first step, so
// that every record finds room behind the pieces' buffers. With them,
// room for every old sector's record: whole records never share a buffer
// with another that does not fit beside them, and a record larger than a
// buffer goes in parts of a 4-byte header each, the first of them possibly
// at the end of a buffer that is nearly full.
uint32_t count_checkpoint_buffers(const Geometry& g, const ViewSection& view) {
  uint32_t count = 0;
  if (view.checkpoint_buffers >= 0) return static_cast<uint32_t>(view.checkpoint_buffers);
  if (!view.old_checkpoint_sizes.empty()) {
    // Each buffer leaves room for the marker and the end of the records; a
    // part takes a 4-byte header.
    const uint32_t room = g.sector_size - 6 - 2, part = room - 4;
    for (uint32_t u = 1; u < g.old_sectors && u < view.old_checkpoint_sizes.size(); ++u) {
      const uint32_t size = view.old_checkpoint_sizes[u];
      if (size == 0) continue;
      count += size + 2 <= room ? 1 : (size + part - 1) / part + 1;
    }
    return count + 1;
  }
  std::vector<bool> counted(g.all_sectors + 1, false);
  for (uint32_t q = 0; q < g.changed_sectors; ++q) {
    uint32_t t = g.order[q] + 1;
    if (t < g.old_sectors && t < view.old_mid_chunk.size() && view.old_mid_chunk[t] && g.position[t] >= q &&
        !counted[t]) {
      counted[t] = true;
      ++count;
    }
  }
  return count;
}

// A view section's span words: a capped span for each slot of the pieces'
// buffers and a span that keeps nothing after a slot that no slot follows
// at once, plain ones for the buffers after them; the placement is checked
// over them unless the plan is faulty on purpose.
void set_view_span_words(const Geometry& g, const std::vector<std::vector<Piece>>& per_k, const DeltaOptions& opt,
                         BufferSchedule& schedule) {
  const uint32_t ss = g.sector_size, n = g.changed_sectors;
  const auto& spans = schedule.spans;
  std::vector<std::vector<SimSpan>> sim(spans.size());
  for (size_t b = 0; b < spans.size(); ++b) {
    if (n == 0) continue;
    if (b < schedule.view_packed.size()) {
      const std::vector<ViewBuffer>& slots = schedule.view_packed[b];
      size_t slot = 0;
      for (size_t i = 0; i < spans[b].size(); ++i) {
        const uint32_t start = spans[b][i], next = i + 1 < spans[b].size() ? spans[b][i + 1] : n, d = next - start;
        if (slot < slots.size() && slots[slot].q == start) {
          const uint32_t quotient = slots[slot].k - start;
          schedule.span_words[b].push_back({ss + 1, quotient * d});
          sim[b].push_back({start, slots[slot].k, quotient, ss});
          if (d < 2 && quotient != 0) fault("a one-step span cannot keep another sector's bytes");
          ++slot;
        } else {
          // Keeps nothing: no piece's distance reaches n (one step: the
          // engine reads no words and the span takes at most a sector of
          // the pieces of that step's own old sector).
          schedule.span_words[b].push_back({1, n * d});
          sim[b].push_back(d >= 2 ? SimSpan{start, start + n, n, 0} : SimSpan{start, start, 0, ss});
        }
      }
    } else {
      const uint32_t q = spans[b][0], d = n > q ? n - q : 0;
      if (d >= 2 && b + 1 < spans.size()) schedule.span_words[b].push_back({0, 0});
      sim[b].push_back(d >= 2 ? SimSpan{q, 0xFFFFu, 0, 0} : SimSpan{q, q, 0, ss});
    }
  }
  if (opt.plan_fault == 0) check_view_plan(g, per_k, sim, schedule.capacities);
}

BufferSchedule plan_schedule(const Geometry& g, const std::vector<std::vector<Piece>>& per_k, const SectionScript& script,
                             const DeltaOptions& opt, bool marker, bool in_place) {
  const uint32_t ss = g.sector_size;
  const ViewSection* view = script.view;
  BufferSchedule schedule;
  auto& spans = schedule.spans;
  schedule.grammar = !view && !in_place && (opt.patched_spans || opt.capped_spans || opt.last_buffer_holds);
  if (view && !in_place) {
    schedule.view_buffers = plan_view_buffers(g, per_k, view->reuse_buffers);
    schedule.view_packed = pack_view_slots(schedule.view_buffers, view->reuse_buffers);
    for (const std::vector<ViewBuffer>& slots : schedule.view_packed) {
      std::vector<uint32_t> starts;
      for (size_t i = 0; i < slots.size(); ++i) {
        starts.push_back(slots[i].q);
        const bool followed = i + 1 < slots.size() && slots[i + 1].q == slots[i].k + 1;
        if (view->reuse_buffers && !followed && slots[i].k + 1 < g.changed_sectors) starts.push_back(slots[i].k + 1);
      }
      spans.push_back(starts);
    }
  } else if (in_place) {
    uint32_t bytes = in_place_bytes(g, per_k, marker);
    spans.resize((bytes + ss - 1) / ss);
  } else if (schedule.grammar) {
    schedule.grammar_plan = plan_grammar(g, per_k, opt, marker);
    spans = schedule.grammar_plan.spans;
  } else {
    spans = plan_spans(g, per_k, ss);
  }
  if (opt.plan_fault == 1 && !spans.empty()) spans.erase(spans.begin());
  if (opt.plan_fault == 2)
    for (auto& st : spans) st = {0};
  if (view && !in_place) {
    schedule.checkpoint_buffers = count_checkpoint_buffers(g, *view);
    for (uint32_t i = 0; i < schedule.checkpoint_buffers; ++i) spans.push_back({0});
  }
  // One more buffer closes the list: it takes nothing and carries the marker.
  if (!in_place && !schedule.grammar) spans.push_back({0});
  schedule.capacities.assign(spans.size(), ss);
  if (marker) schedule.capacities.back() = ss - 6;
  schedule.span_words.assign(spans.size(), {});
  schedule.patches.assign(spans.size(), {});
  if (schedule.grammar) {
    schedule.span_words = schedule.grammar_plan.words;
    schedule.patches = schedule.grammar_plan.patches;
  }
  if (view && !in_place) {
    set_view_span_words(g, per_k, opt, schedule);
  } else if (opt.plan_fault == 0 && !in_place && !schedule.grammar) {
    check_plan(g, per_k, spans, schedule.capacities);
  }
  return schedule;
}

// Stream 3 opens with the update order of the changed sectors, closed by
// 0xFFFF.
void put_update_order(Bytes& s3, const Geometry& g, const DeltaOptions& opt) {
  for (uint32_t k = 0; k < g.changed_sectors; ++k)
    put_u16(s3, k == 0 && opt.table_fault == 1 ? g.new_sectors : g.order[k]);
  // One entry more than the image has sectors: the sectors of the order
  // again, from its first, after the changed ones.
  if (opt.table_fault == 4)
    for (uint32_t k = g.changed_sectors; k <= g.all_sectors; ++k) put_u16(s3, g.order[k % g.changed_sectors]);
  put_u16(s3, 0xFFFF);
}

// One buffer's spans: the start places as increments (the list closes at
// the count of changed sectors), then each multi-place span's words but
// in the last buffer. Answers the buffer's entries and, per span, whether
// it has no source position of its own (a patch then names one).
uint32_t put_buffer_spans(Bytes& s3, const Geometry& g, const std::vector<uint32_t>& starts,
                          const std::vector<std::pair<uint32_t, uint32_t>>& words, bool last_buffer,
                          std::vector<uint32_t>* list_out, std::vector<bool>* no_source_out) {
  const uint32_t n = g.changed_sectors;
  std::vector<uint32_t> list = starts;
  list.push_back(n);
  uint32_t pos = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i + 1 == list.size() && n == 0) break;  // [0] already closes
    put_varint(s3, list[i] - pos);
    pos = list[i];
  }
  if (n == 0) list.pop_back();
  std::vector<bool> no_source(list.size(), false);
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    if (list[i + 1] - list[i] < 2) continue;
    std::pair<uint32_t, uint32_t> vw = i < words.size() ? words[i] : std::make_pair(0u, 0u);
    no_source[i] = last_buffer || vw.first == 0;
    if (last_buffer) continue;
    put_varint(s3, vw.first);  // 0: a plain span
    if (vw.first) put_varint(s3, vw.second);
  }
  *list_out = list;
  *no_source_out = no_source;
  return static_cast<uint32_t>(list.size());
}

// Patched spans of one buffer: first index, then per patch its words (for
// a span without a source position) and the step to the next index; a
// step past the list ends it. With `repeat_patches` the buffer's first
// patch is followed by a step of 0, which patches the same span again: its
// source position is set by then, so no words follow. Answers the steps of
// 0 written.
uint32_t put_patch_list(Bytes& s3, const Geometry& g, const std::vector<Patch>& patches, const std::vector<uint32_t>& list,
                        const std::vector<bool>& no_source, bool repeat_patches) {
  uint32_t zero_steps = 0;
  const uint32_t real = list.size() > 0 ? static_cast<uint32_t>(list.size() - 1) : 0;
  if (patches.empty() || g.changed_sectors == 0) {
    put_u16(s3, 0xFFFF);
    return 0;
  }
  put_u16(s3, patches[0].index);
  for (size_t j = 0; j < patches.size(); ++j) {
    const Patch& p = patches[j];
    if (p.index >= real) fault("patch past the spans");
    if (no_source[p.index]) {
      put_u16(s3, p.a);
      put_u16(s3, p.c);
    }
    if (j == 0 && repeat_patches) {
      put_u16(s3, 0);
      ++zero_steps;
    }
    put_u16(s3, j + 1 < patches.size() ? patches[j + 1].index - p.index : real - p.index);
  }
  return zero_steps;
}

// Every buffer's schedule (none for an in-place section). Answers the
// entries of all span lists.
uint32_t put_schedules(Bytes& s3, const Geometry& g, const BufferSchedule& schedule, bool in_place,
                       const DeltaOptions& opt, uint32_t* zero_steps) {
  const uint32_t total_buffers = static_cast<uint32_t>(schedule.spans.size());
  uint32_t entries = 0;
  *zero_steps = 0;
  for (uint32_t b = 0; b < (in_place ? 0 : total_buffers); ++b) {
    std::vector<uint32_t> list;
    std::vector<bool> no_source;
    entries += put_buffer_spans(s3, g, schedule.spans[b], schedule.span_words[b], b + 1 == total_buffers, &list,
                                &no_source);
    *zero_steps += put_patch_list(s3, g, schedule.patches[b], list, no_source, opt.repeat_patches);
  }
  return entries;
}

// The signature of every old sector, then of every new sector; for a view
// section then the decompressed size of each.
void put_sector_tables(Bytes& s3, const Geometry& g, const SectorSignatures& sig, const ViewSection* view) {
  for (uint32_t s = 0; s < g.old_sectors; ++s) put_u32(s3, sig.old_signatures[s]);
  for (uint32_t s = 0; s < g.new_sectors; ++s) put_u32(s3, sig.new_signatures[s]);
  if (view) {
    for (uint32_t s = 0; s < g.old_sectors; ++s) put_u32(s3, view->old_starts[s + 1] - view->old_starts[s]);
    for (uint32_t s = 0; s < g.new_sectors; ++s) put_u32(s3, view->new_starts[s + 1] - view->new_starts[s]);
  }
}

struct MoveRecordCounts {
  uint32_t records = 0, jumps = 0, negative_skips = 0, positive_skips = 0;
};

// Move-record control (stream 3) and run lengths (stream 2 after its
// counts): each record's exact-run count and runs, and the step to the
// next record.
MoveRecordCounts put_move_records(Bytes& s3, Bytes& s2, const Model& m, const DeltaOptions& opt) {
  MoveRecordCounts counts;
  int64_t src = 0;
  uint64_t t = 0;
  size_t ri = 0;
  const uint64_t total = m.content.size();
  while (t < total) {
    const Record* r =
        (ri < m.records.size() && m.records[ri].target == t && m.records[ri].source == src) ? &m.records[ri] : nullptr;
    if (r) {
      uint32_t exact = static_cast<uint32_t>((r->runs.size() + 1) / 2);
      put_varint(s3, exact);
      for (size_t i = 0; i < r->runs.size(); ++i)
        put_varint(s2, r->runs[i] + (opt.table_fault == 2 && ri == 0 && i == 0 ? static_cast<uint32_t>(total + 1 - t - r->runs[0]) : 0u));
      src += r->length;
      t += r->length;
      ++ri;
    } else {
      put_varint(s3, 0);  // an empty record where literals come first
    }
    ++counts.records;
    if (t >= total) break;
    uint64_t next_t = ri < m.records.size() ? m.records[ri].target : total;
    int64_t next_s = ri < m.records.size() ? m.records[ri].source : src;
    const int64_t ahead = next_s - src;                        // source step
    const int64_t gap = static_cast<int64_t>(next_t - t);      // literal bytes
    if (opt.negative_skips && opt.table_fault == 0 && ahead >= 0 && ahead != gap && ahead - gap < 0x40000000 && gap - ahead < 0x40000000) {
      // Within the move group: w literal bytes that also advance the
      // source, then z skips source bytes (z < 0) or adds literal ones.
      if (ahead > gap) {
        put_signed(s3, static_cast<int32_t>(gap - ahead));
        put_varint(s3, static_cast<uint32_t>(gap));
        ++counts.negative_skips;
      } else {
        put_signed(s3, static_cast<int32_t>(gap - ahead));
        put_varint(s3, static_cast<uint32_t>(ahead));
        ++counts.positive_skips;
      }
      src = next_s;
      t = next_t;
      continue;
    }
    put_signed(s3, 0);
    put_signed(s3, static_cast<int32_t>(next_s - src));
    put_varint(s3, static_cast<uint32_t>(next_t - t) + (opt.table_fault == 3 && counts.jumps == 0 ? static_cast<uint32_t>(total + 1 - next_t) : 0u));
    src = next_s;
    t = next_t;
    ++counts.jumps;
  }
  return counts;
}

// Stream 2: the record and jump counts, the span-list entries, the runs.
Bytes run_length_stream(const MoveRecordCounts& counts, uint32_t entries, const Bytes& runs) {
  Bytes s2;
  put_u32(s2, counts.records);
  put_u32(s2, counts.jumps + 1);
  put_u16(s2, entries);
  put_bytes(s2, runs);
  return s2;
}

// Streams 0 and 1: each sector's literal and add bytes, sectors in update
// order; a view section's in image order (absolute positions) unless it
// asks for update order. Stream 1 starts with the filter part.
void literal_and_add_streams(const Geometry& g, const Model& m, const ViewSection* view, Bytes* s0, Bytes* s1) {
  *s1 = view && !view->filter_prefix.empty() ? view->filter_prefix : filter_prefix();
  if (view && view->update_order_streams) {
    *s0 = view->stream0_prefix;
    std::vector<Bytes> lit(g.new_sectors), add(g.new_sectors);
    const auto sector_of_target = [&](uint32_t target) {
      auto it = std::upper_bound(view->new_starts.begin(), view->new_starts.end(), target);
      return static_cast<uint32_t>(it - view->new_starts.begin()) - 1;
    };
    m.literals.each([&](uint32_t target, uint8_t byte) { lit[sector_of_target(target)].push_back(byte); });
    m.adds.each([&](uint32_t target, uint8_t byte) { add[sector_of_target(target)].push_back(byte); });
    for (uint32_t k = 0; k < g.all_sectors; ++k) {
      if (g.order[k] >= g.new_sectors) continue;
      put_bytes(*s0, lit[g.order[k]]);
      put_bytes(*s1, add[g.order[k]]);
    }
  } else if (view) {
    *s0 = view->stream0_prefix;
    m.literals.each([&](uint32_t, uint8_t byte) { s0->push_back(byte); });
    m.adds.each([&](uint32_t, uint8_t byte) { s1->push_back(byte); });
  } else {
    s0->reserve(m.literals.size());
    s1->reserve(s1->size() + m.adds.size());
    for (uint32_t k = 0; k < g.all_sectors; ++k) {
      const uint64_t from = static_cast<uint64_t>(g.order[k]) * g.sector_size;
      if (from >= 0xFFFFFFFFu) continue;
      const uint32_t to = static_cast<uint32_t>(std::min<uint64_t>(from + g.sector_size, 0xFFFFFFFFu));
      m.literals.each_in(static_cast<uint32_t>(from), to, [&](uint8_t byte) { s0->push_back(byte); });
      m.adds.each_in(static_cast<uint32_t>(from), to, [&](uint8_t byte) { s1->push_back(byte); });
    }
  }
}

// The section as it goes into the delta: header words, excluded ranges,
// internal buffer sectors and the body, signed over all but the signature
// word.
Bytes section_bytes(const Geometry& g, const SectionScript& script, const DeltaOptions& opt, const Bytes& old_section,
                    uint32_t external, uint32_t internal, const Bytes& body) {
  const ViewSection* view = script.view;
  Bytes tail;
  for (const Excluded& e : script.excluded) {
    put_u32(tail, e.old_offset);
    put_u32(tail, e.new_offset);
    put_u32(tail, e.length);
  }
  for (uint32_t j = 0; j < internal; ++j) put_u16(tail, script.internal_sectors[j]);
  put_bytes(tail, body);
  uint32_t w[25] = {0};
  w[1] = 100 + static_cast<uint32_t>(tail.size());
  w[2] = opt.version;
  w[3] = opt.scout_version;
  w[4] = static_cast<uint32_t>(script.excluded.size());
  w[5] = 1;
  w[6] = external;
  w[7] = internal;
  w[8] = opt.flags | script.extra_flags |
         (view ? (view->compression & 15u) | (view->update_order_streams ? 0u : 0x08000000u) : 0u);
  w[10] = w[11] = script.offset;
  w[12] = g.old_length;
  w[13] = g.new_length;
  w[14] = g.sector_size;
  w[16] = opt.ram_needed;
  w[22] = g.old_length;
  w[23] = g.new_length;
  w[24] = excluded_signature(script.excluded, false, old_section.data(), 0, g.old_length, 0);
  Bytes out;
  put_header(out, w, 25);
  put_bytes(out, tail);
  uint32_t sig = crc(out.data() + 4, static_cast<uint32_t>(out.size() - 4), 0);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(sig >> (8 * i));
  return out;
}

// What the writer planned, for the tests to check against the engine.
SectionPlan section_plan(const Geometry& g, const std::vector<std::vector<Piece>>& per_k, const BufferSchedule& schedule,
                         uint32_t internal, const MoveRecordCounts& counts, uint32_t zero_steps) {
  SectionPlan plan;
  plan.new_length = g.new_length;
  plan.changed = g.changed_sectors;
  plan.order = g.order;
  plan.buffers = static_cast<uint32_t>(schedule.spans.size());
  plan.internal = internal;
  for (uint32_t k = 0; k < g.all_sectors; ++k)
    for (const Piece& p : per_k[k])
      if (kept(g, p)) {
        ++plan.kept_pieces;
        plan.kept_bytes += p.length;
      }
  plan.checkpoint_buffers = schedule.checkpoint_buffers;
  plan.patched_spans = schedule.grammar_plan.patched_spans;
  plan.patched_pieces = schedule.grammar_plan.patched_pieces;
  plan.capped_spans = schedule.grammar_plan.capped_spans;
  plan.last_buffer_load = schedule.grammar_plan.last_buffer_load;
  plan.negative_skips = counts.negative_skips;
  plan.positive_skips = counts.positive_skips;
  plan.zero_steps = zero_steps;
  for (uint32_t k = 0; k < g.changed_sectors; ++k)
    for (const Piece& p : per_k[k]) plan.pieces.push_back({p.q, p.k, p.target, p.length, kept(g, p)});
  for (const ViewBuffer& vb : schedule.view_buffers) plan.piece_buffers.push_back({vb.q, vb.k});
  return plan;
}

// The writer's own reading of a stored view section with absolute stream
// positions must give the new view.
void check_read_back(const Bytes& section, const ViewSection& view, uint32_t add_prefix) {
  Bytes got;
  std::string error;
  if (!replay_section(section, view.old_view, static_cast<uint32_t>(view.stream0_prefix.size()), add_prefix, &got,
                      &error))
    fprintf(stderr, "kvgen: replay: %s\n", error.c_str()), fault("the section does not read back");
  if (got != (view.ops_view.empty() ? view.new_view : view.ops_view)) fault("the section reads back to another view");
}

BuiltSection build_section(const Bytes& image, const SectionScript& script, const DeltaOptions& opt) {
  if (script.offset % opt.sector_size) fault("section offset not sector aligned");
  // A section over the whole image reads the image itself; others a copy of
  // their part.
  const bool whole = script.offset == 0 && script.old_length == image.size();
  Bytes part;
  if (!whole) part.assign(image.begin() + script.offset, image.begin() + script.offset + script.old_length);
  const Bytes& old_section = whole ? image : part;
  const ViewSection* view = script.view;
  Model m = build_model(view ? view->old_view : old_section, script);
  if (view && m.content != (view->ops_view.empty() ? view->new_view : view->ops_view))
    fault("the ops do not build the new view");
  // The physical new bytes the signatures are taken over.
  const Bytes& physical = view ? view->new_physical : m.content;
  Geometry g = section_geometry(script, opt.sector_size, static_cast<uint32_t>(physical.size()));
  const SectorSignatures signatures = sector_signatures(g, script, old_section, physical);
  set_update_order(g, script, signatures.changed);

  const bool marker = ((opt.flags | script.extra_flags) & 0x80u) != 0;
  const bool in_place = ((opt.flags | script.extra_flags) & 0x20000000u) != 0;
  const std::vector<std::vector<Piece>> per_k = pieces_by_place(g, m.records);
  const BufferSchedule schedule = plan_schedule(g, per_k, script, opt, marker, in_place);
  const uint32_t total_buffers = static_cast<uint32_t>(schedule.spans.size());
  if (script.internal_sectors.size() > total_buffers) fault("more internal sectors than buffers");
  const uint32_t internal = static_cast<uint32_t>(script.internal_sectors.size());
  const uint32_t external = total_buffers - internal;

  // Stream 3: update order, schedules, signatures, move-record control.
  Bytes s3, runs;
  put_update_order(s3, g, opt);
  uint32_t zero_steps = 0;
  const uint32_t entries = put_schedules(s3, g, schedule, in_place, opt, &zero_steps);
  put_sector_tables(s3, g, signatures, view);
  const MoveRecordCounts counts = put_move_records(s3, runs, m, opt);
  Bytes s2 = run_length_stream(counts, entries, runs);
  Bytes s0, s1;
  literal_and_add_streams(g, m, view, &s0, &s1);
  const Bytes none;
  Bytes no_maps;
  if (opt.map_count_without_maps) put_u32(no_maps, 1);
  const Bytes& s4 = view ? view->stream4 : none;
  const Bytes& s5 = view ? view->stream5 : no_maps;
  BodyChoices choices = opt.stream_choices;
  const bool maps = s5.size() >= 4 && !(s5[0] == 1 && s5[1] == 0 && s5[2] == 0 && s5[3] == 0);
  if (maps) choices.unread_when_empty &= ~(1u << 4);
  Bytes body = section_body(opt.coding, {s0, s1, s2, s3, s4, s5}, opt.lzma, opt.lzma_per_stream ? opt.stream_lzma : nullptr,
                            opt.lzma_per_stream && opt.lzma_or_else ? opt.stream_lzma_or_else : nullptr, choices);

  BuiltSection out;
  out.bytes = section_bytes(g, script, opt, old_section, external, internal, body);
  out.buffers = external;
  out.internal = internal;
  out.old_length = g.old_length;
  out.new_length = g.new_length;
  out.plan = section_plan(g, per_k, schedule, internal, counts, zero_steps);
  if (view && !view->update_order_streams && opt.coding == 0 && opt.table_fault == 0)
    check_read_back(out.bytes, *view, static_cast<uint32_t>(s1.size() - m.adds.size()));
  return out;
}

// Applies one section to the image as the engine must.
void apply_section(Bytes& image, const SectionScript& script, const DeltaOptions& opt) {
  const uint32_t ss = opt.sector_size;
  Bytes old_section(image.begin() + script.offset, image.begin() + script.offset + script.old_length);
  Bytes content = script.view ? script.view->new_physical : section_content(old_section, script);
  const uint32_t N = sectors_of(content.size(), ss), M = sectors_of(script.old_length, ss);
  for (uint32_t s = 0; s < N; ++s) {
    uint32_t n = std::min<uint32_t>(ss, static_cast<uint32_t>(content.size()) - s * ss);
    bool changed = s >= M;
    if (!changed) {
      uint32_t on = std::min(ss, script.old_length - s * ss);
      uint32_t a = excluded_signature(script.excluded, false, old_section.data() + s * ss, s * ss, on, 0);
      uint32_t b = excluded_signature(script.excluded, true, content.data() + s * ss, s * ss, n, 0);
      changed = on != n || a != b;
    }
    if (!changed) continue;
    const size_t sector_end = static_cast<size_t>(script.offset) + (static_cast<size_t>(s) + 1) * ss;
    if (image.size() < sector_end) image.resize(sector_end, 0xFF);  // a section that grows past the image
    uint8_t* dst = image.data() + script.offset + s * ss;
    std::copy(content.begin() + s * ss, content.begin() + s * ss + n, dst);
    uint32_t written = (n + opt.block_size - 1) / opt.block_size * opt.block_size;
    std::fill(dst + n, dst + std::min(written, ss), 0xFF);
  }
}

}  // namespace

uint32_t excluded_signature(const std::vector<Excluded>& excluded, bool new_column, const uint8_t* data, uint32_t offset,
                            uint32_t size, uint32_t previous) {
  uint32_t c = previous;
  uint32_t run_start = 0;
  bool in_run = false;
  for (uint32_t i = 0; i < size; ++i) {
    uint64_t at = static_cast<uint64_t>(offset) + i;
    bool hole = false;
    for (const Excluded& e : excluded) {
      uint32_t o = new_column ? e.new_offset : e.old_offset;
      if (o != 0xFFFFFFFFu && at >= o && at < static_cast<uint64_t>(o) + e.length) hole = true;
    }
    if (!hole && !in_run) {
      run_start = i;
      in_run = true;
    } else if (hole && in_run) {
      c = crc(data + run_start, i - run_start, c);
      in_run = false;
    }
  }
  if (in_run) c = crc(data + run_start, size - run_start, c);
  return c;
}

Bytes section_content(const Bytes& old_section, const SectionScript& script) { return build_model(old_section, script).content; }

Delta write_delta(const Bytes& old_image, const std::vector<SectionScript>& scripts, const DeltaOptions& opt) {
  Delta d;
  Bytes image;  // the image as the sections before leave it (none: the old image)
  std::vector<BuiltSection> built;
  for (size_t i = 0; i < scripts.size(); ++i) {
    built.push_back(build_section(i == 0 ? old_image : image, scripts[i], opt));
    // The next section is planned over the image as this one leaves it.
    if (i + 1 < scripts.size()) {
      if (i == 0) image = old_image;
      apply_section(image, scripts[i], opt);
    }
  }
  uint32_t max_ext = 0, max_int = 0;
  uint64_t sum_old = 0, sum_new = 0;
  for (const BuiltSection& b : built) {
    max_ext = std::max(max_ext, b.buffers);
    max_int = std::max(max_int, b.internal);
    sum_old += b.old_length;
    sum_new += b.new_length;
    d.plans.push_back(b.plan);
  }
  d.num_buffers = max_ext;
  if (!opt.multi_section) {
    if (built.size() != 1) fault("several sections need the multi-section layout");
    d.bytes = built[0].bytes;
    // The only section's header is the main header.
    fix_signature(d.bytes);
    return d;
  }
  uint32_t w[25] = {0};
  w[2] = opt.version;
  w[3] = opt.scout_version;
  w[5] = static_cast<uint32_t>(built.size());
  w[6] = max_ext;
  w[7] = max_int;
  w[8] = opt.flags | 0x10u;
  w[12] = static_cast<uint32_t>(sum_old);
  w[13] = static_cast<uint32_t>(sum_new);
  w[14] = opt.sector_size;
  w[16] = opt.ram_needed;
  put_header(d.bytes, w, 25);
  for (const BuiltSection& b : built) {
    put_bytes(d.bytes, b.bytes);
    while (d.bytes.size() % 4) d.bytes.push_back(0);
  }
  fix_signature(d.bytes);
  return d;
}

namespace {

// Bounded little-endian reads of one stream.
struct Cursor {
  const uint8_t* p;
  size_t size, at = 0;
  bool bad = false;
  bool take(size_t n) {
    if (bad || n > size - at) return bad = true, false;
    return true;
  }
  uint32_t u8() { return take(1) ? p[at++] : 0; }
  uint32_t u16() {
    if (!take(2)) return 0;
    uint32_t v = p[at] | (p[at + 1] << 8);
    at += 2;
    return v;
  }
  uint32_t u32() {
    if (!take(4)) return 0;
    uint32_t v = p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
    at += 4;
    return v;
  }
  uint32_t varint() {
    uint32_t v = u8();
    if (v < 255) return v;
    v = u16();
    if (v < 65535) return v;
    return u32();
  }
  int32_t signed_varint() {
    uint32_t v = varint();
    if (v == 0xFFFFFFFFu) return static_cast<int32_t>(u32());
    if (v % 2 == 0) return static_cast<int32_t>(v / 2);
    return -static_cast<int32_t>((static_cast<uint64_t>(v) + 1) / 2);
  }
};

}  // namespace

bool replay_section(const Bytes& section, const Bytes& old_data, uint32_t prefix0, uint32_t prefix1, Bytes* content,
                    std::string* error) {
  auto fail = [&](const char* what) {
    *error = what;
    return false;
  };
  Cursor head{section.data(), section.size()};
  uint32_t w[25];
  for (uint32_t& x : w) x = head.u32();
  if (head.bad) return fail("short header");
  if (!(w[8] & 0x08000000u)) return fail("stream positions are not absolute");
  const uint32_t ss = w[14], buffers = w[6] + w[7], old_length = w[22], new_length = w[23];
  const bool compressed = (w[8] & 15u) != 0;
  if (ss == 0) return fail("sector size 0");
  const uint32_t M = sectors_of(old_length, ss), N = sectors_of(new_length, ss);
  size_t body = 100 + 12ull * w[4] + 2ull * w[7];
  if (body + 25 > section.size() || section[body] != 0) return fail("no stored body");
  Cursor lengths{section.data() + body + 1, 24};
  std::vector<Cursor> st;
  size_t at = body + 25;
  for (int i = 0; i < 6; ++i) {
    uint32_t n = lengths.u32();
    if (n > section.size() - at) return fail("stream past the section");
    st.push_back(Cursor{section.data() + at, n});
    at += n;
  }
  Cursor &s0 = st[0], &s1 = st[1], &s2 = st[2], &s3 = st[3];
  s2.u32();
  s2.u32();
  s2.u16();
  // Update order.
  uint32_t n = 0;
  while (s3.u16() != 0xFFFF && !s3.bad) ++n;
  // Schedules: start increments until n, a span's words, the patch list.
  for (uint32_t b = 0; b < buffers && !s3.bad; ++b) {
    std::vector<uint32_t> starts;
    uint32_t pos = 0;
    do {
      pos += s3.varint();
      starts.push_back(pos);
    } while (pos < n && !s3.bad);
    std::vector<bool> no_source(starts.size(), true);
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
      if (starts[i + 1] - starts[i] < 2) {
        no_source[i] = false;
      } else if (b + 1 < buffers) {
        if (s3.varint()) {
          s3.varint();
          no_source[i] = false;
        }
      }
    }
    uint32_t i = s3.u16();
    while (!s3.bad && i + 1 < starts.size()) {
      if (no_source[i]) {
        s3.u16();
        s3.u16();
        no_source[i] = false;  // a span patched again (step 0) reads no words
      }
      i += s3.u16();
    }
  }
  for (uint32_t s = 0; s < M + N; ++s) s3.u32();
  uint64_t old_total = old_length, new_total = new_length;
  if (compressed) {
    old_total = new_total = 0;
    for (uint32_t s = 0; s < M; ++s) old_total += s3.u32();
    for (uint32_t s = 0; s < N; ++s) new_total += s3.u32();
  }
  if (s3.bad) return fail("stream 3 ends inside its tables");
  if (old_total != old_data.size()) return fail("old sizes do not add up to the old data");
  // Move-record control, applied as it is read.
  s0.at = prefix0;
  s1.at = prefix1;
  if (prefix0 > s0.size || prefix1 > s1.size) return fail("prefix past its stream");
  content->clear();
  int64_t src = 0;
  uint64_t t = 0;
  while (t < new_total) {
    if (s3.bad || s2.bad || s0.bad || s1.bad) return fail("a stream ends early");
    uint32_t exact_runs = s3.varint();
    bool exact = true;
    while (exact_runs > 0 && !s2.bad) {
      uint32_t r = s2.varint();
      if (t + r > new_total || src < 0 || src + r > static_cast<int64_t>(old_data.size())) return fail("run out of range");
      for (uint32_t i = 0; i < r; ++i) {
        uint8_t b = old_data[static_cast<size_t>(src) + i];
        if (!exact) b = static_cast<uint8_t>(b + s1.u8());
        content->push_back(b);
      }
      src += r;
      t += r;
      if (exact) --exact_runs;
      exact = !exact;
    }
    if (t >= new_total) break;
    int32_t z = s3.signed_varint();
    uint64_t literal = 0;
    if (z == 0) {
      src += s3.signed_varint();
      literal = s3.varint();
    } else {
      uint32_t step = s3.varint();
      src += step;
      literal = step;
      if (z > 0) literal += static_cast<uint32_t>(z);
      else src += -static_cast<int64_t>(z);
    }
    if (t + literal > new_total) return fail("literals past the new total");
    for (uint64_t i = 0; i < literal; ++i) content->push_back(static_cast<uint8_t>(s0.u8()));
    t += literal;
  }
  if (s0.bad || s1.bad || s2.bad || s3.bad) return fail("a stream ends early");
  if (s0.at != s0.size || s1.at != s1.size) return fail("literal or add bytes left over");
  if (s2.at != s2.size || s3.at != s3.size) return fail("run lengths or tables left over");
  return true;
}

void fix_signature(Bytes& delta) {
  uint32_t size = static_cast<uint32_t>(delta.size());
  for (int i = 0; i < 4; ++i) delta[4 + i] = static_cast<uint8_t>(size >> (8 * i));
  uint32_t sig = crc(delta.data() + 4, size - 4, 0);
  for (int i = 0; i < 4; ++i) delta[i] = static_cast<uint8_t>(sig >> (8 * i));
}

void patch_header_word(Bytes& delta, const DeltaOptions& options, int section, uint32_t word, uint32_t value) {
  size_t at = 0;
  if (section >= 0 && options.multi_section) {
    at = 100;
    for (int i = 0; i < section; ++i) {
      uint32_t size = delta[at + 4] | (delta[at + 5] << 8) | (delta[at + 6] << 16) | (static_cast<uint32_t>(delta[at + 7]) << 24);
      at += (size + 3) & ~3u;
    }
  }
  for (int i = 0; i < 4; ++i) delta[at + 4 * word + i] = static_cast<uint8_t>(value >> (8 * i));
  if (word != 1 || section >= 0 || !options.multi_section) {
    uint32_t size = delta[4] | (delta[5] << 8) | (delta[6] << 16) | (static_cast<uint32_t>(delta[7]) << 24);
    uint32_t sig = crc(delta.data() + 4, std::min<uint32_t>(size, static_cast<uint32_t>(delta.size())) - 4, 0);
    for (int i = 0; i < 4; ++i) delta[i] = static_cast<uint8_t>(sig >> (8 * i));
  }
}

Bytes expected_image(const Bytes& device_image, const std::vector<SectionScript>& scripts, const DeltaOptions& options) {
  Bytes image = device_image;
  for (const SectionScript& s : scripts) apply_section(image, s, options);
  for (const SectionScript& s : scripts)
    for (uint32_t sector : s.internal_sectors) {
      uint8_t* p = image.data() + s.offset + static_cast<size_t>(sector) * options.sector_size;
      std::fill(p, p + options.sector_size, 0xFF);
    }
  return image;
}

void mutate_once(Bytes& d, std::mt19937& rng, size_t limit) {
  switch (rng() % 4) {
    case 0: d[rng() % limit] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
    case 1: d[rng() % limit] = static_cast<uint8_t>(rng()); break;
    case 2: {
      size_t at = (rng() % (limit / 4)) * 4;
      uint32_t v = rng() % 3 == 0 ? 0xFFFFFFFFu : (rng() % 2 ? rng() % 64 : rng());
      for (int i = 0; i < 4 && at + i < d.size(); ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
      break;
    }
    default: d.resize(std::max<size_t>(100, d.size() - rng() % 64)); break;
  }
}

void write_seed_corpus(const std::vector<Bytes>& seeds, const char* prefix) {
  const char* dir = getenv("UA_ENGINE_FUZZ_SEEDS");
  if (!dir) return;
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::string path = std::string(dir) + "/" + prefix + std::to_string(i);
    if (FILE* f = fopen(path.c_str(), "wb")) {
      fwrite(seeds[i].data(), 1, seeds[i].size(), f);
      fclose(f);
    }
  }
}

}  // namespace kvgen
