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
// offset of each byte.
struct Placed {
  uint32_t target;
  uint8_t byte;
};

struct Model {
  Bytes content;
  std::vector<Record> records;
  std::vector<Placed> literals, adds;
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
        m.literals.push_back({t, b});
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
      if (!exact_run) m.adds.push_back({t, op.bytes[i]});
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
};

struct Geometry {
  uint32_t ss, old_length, new_length, N, M, all, n;
  std::vector<uint32_t> order, position;
};

// Pieces of target position k in the engine's order: move records over the
// sector, cut at old-sector boundaries.
std::vector<Piece> pieces_of(const Geometry& g, const std::vector<Record>& records, uint32_t k) {
  std::vector<Piece> out;
  uint32_t s = g.order[k];
  if (s >= g.N) return out;
  uint32_t start = s * g.ss, end = std::min<uint32_t>(start + g.ss, g.new_length);
  for (const Record& r : records) {
    if (r.length == 0 || r.target + r.length <= start || r.target >= end) continue;
    uint32_t from = std::max(start, r.target), to = std::min(end, r.target + r.length);
    while (from < to) {
      uint32_t src = r.source + (from - r.target);
      uint32_t len = std::min(to - from, g.ss - src % g.ss);
      uint32_t os = src / g.ss;
      out.push_back({os < g.M ? g.position[os] : 0xFFFFFFFFu, k, len});
      from += len;
    }
  }
  return out;
}

bool kept(const Geometry& g, const Piece& p) { return p.q != 0xFFFFFFFFu && p.q <= p.k && p.k < g.n; }

// Greedy plan: buffer by buffer, each takes what its spans accept while it
// fits; a span restarts at k when the pieces of k do not fit.
std::vector<std::vector<uint32_t>> plan_spans(const Geometry& g, const std::vector<std::vector<Piece>>& per_k, uint32_t capacity) {
  std::vector<std::vector<bool>> taken(per_k.size());
  for (size_t k = 0; k < per_k.size(); ++k) taken[k].assign(per_k[k].size(), false);
  std::vector<std::vector<uint32_t>> spans;
  auto remaining = [&]() {
    for (uint32_t k = 0; k < g.n; ++k)
      for (size_t i = 0; i < per_k[k].size(); ++i)
        if (kept(g, per_k[k][i]) && !taken[k][i]) return true;
    return false;
  };
  while (remaining()) {
    std::vector<uint32_t> starts = {0};
    uint32_t s = 0, load = 0;
    bool took_any = false;
    for (uint32_t k = 0; k < g.n; ++k) {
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
  for (uint32_t k = 0; k < g.n; ++k) {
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
        uint32_t next = cursor[b] + 1 < st.size() ? st[cursor[b] + 1] : g.n;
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
  if (g.n == 0) return 0;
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

BuiltSection build_section(const Bytes& image, const SectionScript& script, const DeltaOptions& opt) {
  const uint32_t ss = opt.sector_size;
  if (script.offset % ss) fault("section offset not sector aligned");
  Bytes old_section(image.begin() + script.offset, image.begin() + script.offset + script.old_length);
  Model m = build_model(old_section, script);
  Geometry g;
  g.ss = ss;
  g.old_length = script.old_length;
  g.new_length = static_cast<uint32_t>(m.content.size());
  g.N = sectors_of(g.new_length, ss);
  g.M = sectors_of(g.old_length, ss);
  g.all = std::max(g.N, g.M);
  // Changed sectors: those whose signatures tell the versions apart.
  std::vector<uint32_t> old_sig(g.all, 0), new_sig(g.N, 0);
  for (uint32_t s = 0; s < g.M; ++s) {
    uint32_t n = std::min(ss, g.old_length - s * ss);
    old_sig[s] = excluded_signature(script.excluded, false, old_section.data() + s * ss, s * ss, n, 0);
  }
  std::vector<bool> changed(g.all, false);
  for (uint32_t s = 0; s < g.N; ++s) {
    uint32_t n = std::min(ss, g.new_length - s * ss);
    new_sig[s] = excluded_signature(script.excluded, true, m.content.data() + s * ss, s * ss, n, 0);
    if (s >= g.M) {
      changed[s] = true;
      continue;
    }
    uint32_t on = std::min(ss, g.old_length - s * ss);
    // The unchanged-sector check reads the old length of the sector.
    changed[s] = on != n || new_sig[s] != old_sig[s];
  }
  std::vector<uint32_t> order;
  if (!script.order.empty()) {
    order = script.order;
    std::vector<bool> seen(g.all, false);
    for (uint32_t s : order) {
      if (s >= g.N || !changed[s] || seen[s]) fault("update order must list each changed sector once");
      seen[s] = true;
    }
    for (uint32_t s = 0; s < g.N; ++s)
      if (changed[s] && !seen[s]) fault("update order misses a changed sector");
  } else {
    for (uint32_t s = 0; s < g.N; ++s)
      if (changed[s]) order.push_back(s);
  }
  g.n = static_cast<uint32_t>(order.size());
  std::vector<bool> listed(g.all, false);
  for (uint32_t s : order) listed[s] = true;
  for (uint32_t s = 0; s < g.all; ++s)
    if (!listed[s]) order.push_back(s);
  g.order = order;
  g.position.assign(g.all, 0);
  for (uint32_t k = 0; k < g.all; ++k) g.position[order[k]] = k;

  std::vector<std::vector<Piece>> per_k(g.all);
  uint32_t kept_count = 0;
  for (uint32_t k = 0; k < g.all; ++k) {
    per_k[k] = pieces_of(g, m.records, k);
    for (const Piece& p : per_k[k]) kept_count += kept(g, p);
  }
  const bool marker = ((opt.flags | script.extra_flags) & 0x80u) != 0;
  const bool in_place = ((opt.flags | script.extra_flags) & 0x20000000u) != 0;
  std::vector<std::vector<uint32_t>> spans;
  if (in_place) {
    uint32_t bytes = in_place_bytes(g, per_k, marker);
    spans.resize((bytes + ss - 1) / ss);
  } else {
    spans = plan_spans(g, per_k, ss);
  }
  if (opt.plan_fault == 1 && !spans.empty()) spans.erase(spans.begin());
  if (opt.plan_fault == 2)
    for (auto& st : spans) st = {0};
  // One more buffer closes the list: it takes nothing and carries the marker.
  if (!in_place) spans.push_back({0});
  std::vector<uint32_t> capacities(spans.size(), ss);
  if (marker) capacities.back() = ss - 6;
  if (opt.plan_fault == 0 && !in_place) check_plan(g, per_k, spans, capacities);
  const uint32_t total_buffers = static_cast<uint32_t>(spans.size());
  if (script.internal_sectors.size() > total_buffers) fault("more internal sectors than buffers");
  const uint32_t internal = static_cast<uint32_t>(script.internal_sectors.size());
  const uint32_t external = total_buffers - internal;

  // Stream 3: update order, schedules, signatures, move-record control.
  Bytes s3, s2;
  for (uint32_t k = 0; k < g.n; ++k) put_u16(s3, k == 0 && opt.table_fault == 1 ? g.N + 3 : order[k]);
  put_u16(s3, 0xFFFF);
  uint32_t entries = 0;
  for (uint32_t b = 0; b < (in_place ? 0 : total_buffers); ++b) {
    // Start positions as increments; the list closes at n.
    std::vector<uint32_t> list = spans[b];
    list.push_back(g.n);
    uint32_t pos = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      if (i + 1 == list.size() && g.n == 0) break;  // [0] already closes
      put_varint(s3, list[i] - pos);
      pos = list[i];
    }
    if (g.n == 0) list.pop_back();
    entries += static_cast<uint32_t>(list.size());
    for (size_t i = 0; i + 1 < list.size(); ++i)
      if (list[i + 1] - list[i] >= 2 && b + 1 < total_buffers) put_varint(s3, 0);  // a plain span
    put_u16(s3, 0xFFFF);  // no patched span
  }
  for (uint32_t s = 0; s < g.M; ++s) put_u32(s3, old_sig[s]);
  for (uint32_t s = 0; s < g.N; ++s) put_u32(s3, new_sig[s]);
  // Move-record control and run lengths.
  uint32_t records = 0, jumps = 0;
  int64_t src = 0;
  uint64_t t = 0;
  size_t ri = 0;
  const uint64_t total = g.new_length;
  while (t < total) {
    const Record* r =
        (ri < m.records.size() && m.records[ri].target == t && m.records[ri].source == src) ? &m.records[ri] : nullptr;
    if (r) {
      uint32_t exact = static_cast<uint32_t>((r->runs.size() + 1) / 2);
      put_varint(s3, exact);
      for (size_t i = 0; i < r->runs.size(); ++i)
        put_varint(s2, r->runs[i] + (opt.table_fault == 2 && ri == 0 && i == 0 ? 0x100000u : 0u));
      src += r->length;
      t += r->length;
      ++ri;
    } else {
      put_varint(s3, 0);  // an empty record where literals come first
    }
    ++records;
    if (t >= total) break;
    uint64_t next_t = ri < m.records.size() ? m.records[ri].target : total;
    int64_t next_s = ri < m.records.size() ? m.records[ri].source : src;
    put_signed(s3, 0);
    put_signed(s3, static_cast<int32_t>(next_s - src));
    put_varint(s3, static_cast<uint32_t>(next_t - t) + (opt.table_fault == 3 && jumps == 0 ? static_cast<uint32_t>(total) : 0u));
    src = next_s;
    t = next_t;
    ++jumps;
  }
  Bytes s2_full;
  put_u32(s2_full, records);
  put_u32(s2_full, jumps + 1);
  put_u16(s2_full, entries);
  put_bytes(s2_full, s2);

  // Streams 0 and 1: each sector's literal and add bytes, sectors in update order.
  std::vector<Bytes> lit(g.all), add(g.all);
  for (const Placed& p : m.literals) lit[p.target / ss].push_back(p.byte);
  for (const Placed& p : m.adds) add[p.target / ss].push_back(p.byte);
  Bytes s0, s1 = filter_prefix();
  for (uint32_t k = 0; k < g.all; ++k) {
    put_bytes(s0, lit[order[k]]);
    put_bytes(s1, add[order[k]]);
  }
  Bytes body = section_body(opt.coding, {s0, s1, s2_full, s3, Bytes(), Bytes()}, opt.lzma);

  BuiltSection out;
  uint32_t w[25] = {0};
  Bytes tail;
  for (const Excluded& e : script.excluded) {
    put_u32(tail, e.old_offset);
    put_u32(tail, e.new_offset);
    put_u32(tail, e.length);
  }
  for (uint32_t j = 0; j < internal; ++j) put_u16(tail, script.internal_sectors[j]);
  put_bytes(tail, body);
  w[1] = 100 + static_cast<uint32_t>(tail.size());
  w[2] = opt.version;
  w[3] = opt.scout_version;
  w[4] = static_cast<uint32_t>(script.excluded.size());
  w[5] = 1;
  w[6] = external;
  w[7] = internal;
  w[8] = opt.flags | script.extra_flags;
  w[10] = w[11] = script.offset;
  w[12] = g.old_length;
  w[13] = g.new_length;
  w[14] = ss;
  w[16] = opt.ram_needed;
  w[22] = g.old_length;
  w[23] = g.new_length;
  w[24] = excluded_signature(script.excluded, false, old_section.data(), 0, g.old_length, 0);
  put_header(out.bytes, w, 25);
  put_bytes(out.bytes, tail);
  uint32_t sig = crc(out.bytes.data() + 4, static_cast<uint32_t>(out.bytes.size() - 4), 0);
  for (int i = 0; i < 4; ++i) out.bytes[i] = static_cast<uint8_t>(sig >> (8 * i));
  out.buffers = external;
  out.internal = internal;
  out.old_length = g.old_length;
  out.new_length = g.new_length;
  out.plan.new_length = g.new_length;
  out.plan.changed = g.n;
  out.plan.order = order;
  out.plan.buffers = total_buffers;
  out.plan.internal = internal;
  out.plan.kept_pieces = kept_count;
  return out;
}

// Applies one section to the image as the engine must.
void apply_section(Bytes& image, const SectionScript& script, const DeltaOptions& opt) {
  const uint32_t ss = opt.sector_size;
  Bytes old_section(image.begin() + script.offset, image.begin() + script.offset + script.old_length);
  Bytes content = section_content(old_section, script);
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
  Bytes image = old_image;
  std::vector<BuiltSection> built;
  for (const SectionScript& s : scripts) {
    built.push_back(build_section(image, s, opt));
    apply_section(image, s, opt);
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

}  // namespace kvgen
