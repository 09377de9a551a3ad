// Edit scripts shared by the image-core tests and benchmarks.
#ifndef UA_ENGINE_TESTS_DELTA_SCRIPTS_H
#define UA_ENGINE_TESTS_DELTA_SCRIPTS_H

#include <ostream>
#include <random>
#include <string>

#include "kvgen.h"

namespace scripts {

using kvgen::Bytes;
using kvgen::Op;
using kvgen::SectionScript;

inline Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng() % 7 == 0 ? rng() : (rng() % 16) + 'a');
  return b;
}

inline Bytes sparse_add(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n, 0);
  for (size_t i = 0; i < n; i += 1 + rng() % 40) b[i] = static_cast<uint8_t>(1 + rng() % 255);
  return b;
}

struct Case {
  std::string name;
  std::vector<SectionScript> sections;
  uint32_t flags = 0x80000000u;
  bool multi = false;
  // Paths of the grammar the writer takes (kvgen::DeltaOptions).
  uint32_t coding = 0;
  uint32_t patched_spans = 0;
  bool repeat_patches = false;
  bool capped_spans = false;
  bool negative_skips = false;
  bool last_buffer_holds = false;

  void apply(kvgen::DeltaOptions& o) const {
    o.flags = flags;
    o.multi_section = multi;
    if (coding) o.coding = coding;
    o.patched_spans = patched_spans;
    o.repeat_patches = repeat_patches;
    o.capped_spans = capped_spans;
    o.negative_skips = negative_skips;
    o.last_buffer_holds = last_buffer_holds;
  }
};

// A failing row of a parameterised test prints its name, not its bytes.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Image of `sectors` sectors of `ss` bytes; sections cover its first part.
inline std::vector<Case> table(uint32_t ss, uint32_t old_sectors) {
  const uint32_t L = ss * old_sectors;
  std::vector<Case> cases;
  auto one = [&](std::string name, std::vector<Op> ops, std::vector<uint32_t> order = {}, uint32_t old_length = 0) {
    Case c;
    c.name = std::move(name);
    SectionScript s;
    s.old_length = old_length ? old_length : L;
    s.ops = std::move(ops);
    s.order = std::move(order);
    c.sections.push_back(s);
    cases.push_back(c);
  };
  one("identity", {Op::copy(0, L)});
  one("shift_insert", {Op::copy(0, ss + 100), Op::literal(random_bytes(700, 5)), Op::copy(ss + 100, L - ss - 800)});
  one("delete", {Op::copy(0, 2 * ss + 10), Op::copy(3 * ss + 500, L - 3 * ss - 500)});
  {
    std::vector<Op> ops = {Op::copy(3 * ss, ss), Op::copy(ss, 2 * ss), Op::copy(0, ss), Op::copy(4 * ss, L - 4 * ss)};
    one("swap", ops);
  }
  {
    std::vector<Op> ops = {Op::copy(600, L - 600), Op::literal(random_bytes(600, 8))};
    std::vector<uint32_t> order;
    for (uint32_t s = old_sectors; s > 0; --s) order.push_back(s - 1);
    one("reversed_order", ops, order);
  }
  one("grow", {Op::copy(0, 2 * ss), Op::literal(random_bytes(3 * ss + 77, 9)), Op::copy(2 * ss, L - 2 * ss)});
  one("shrink_partial_last", {Op::copy(ss / 2, L - 2 * ss - ss / 2 - 300)});
  one("diff_runs", {Op::copy(0, 100), Op::diff(100, sparse_add(3 * ss, 3)), Op::copy(3 * ss + 100, ss),
                    Op::diff(4 * ss + 100, sparse_add(L - 4 * ss - 100, 4))});
  // Runs of one record that end exactly at sector starts: an exact run
  // followed by a diff run, then a diff run (no zero add byte, so it stays
  // one run) followed by an exact run. Each sector is rebuilt from the
  // walk's state at its start, which must name the kind of the next run.
  {
    Bytes add(ss);
    for (uint32_t i = 0; i < ss; ++i) add[i] = static_cast<uint8_t>(1 + (i * 37 + 11) % 255);
    one("runs_end_at_sector_starts", {Op::copy(0, ss), Op::diff(ss, add), Op::copy(2 * ss, ss),
                                      Op::diff(3 * ss, Bytes(add.begin(), add.begin() + 100)), Op::copy(3 * ss + 100, L - 3 * ss - 100)});
  }
  one("repeated", {Op::copy(2 * ss, ss), Op::copy(2 * ss, ss), Op::copy(2 * ss, ss), Op::literal(random_bytes(50, 2)),
                   Op::copy(2 * ss, L - 3 * ss - 50)});
  {
    Case c;
    c.name = "excluded_ranges";
    SectionScript s;
    s.old_length = L;
    s.ops = {Op::copy(0, 3 * ss), Op::literal(random_bytes(400, 11)), Op::copy(3 * ss, L - 3 * ss - 400)};
    s.excluded = {{100, 100, 64}, {5 * ss + 10, 5 * ss + 410, 32}};
    c.sections.push_back(s);
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "two_sections";
    c.multi = true;
    uint32_t half = old_sectors / 2;
    SectionScript a, b;
    a.old_length = half * ss;
    a.ops = {Op::copy(ss, (half - 1) * ss), Op::copy(0, ss)};
    b.offset = half * ss;
    b.old_length = (old_sectors - half) * ss;
    b.ops = {Op::literal(random_bytes(333, 12)), Op::copy(0, b.old_length - 333)};
    c.sections = {a, b};
    cases.push_back(c);
  }
  {
    // Every target keeps sectorSz - 6 bytes of the old sector written just
    // before it: with the marker, a buffer span holds exactly what the
    // last buffer has room for beside it.
    Case c;
    c.name = "tight_last_buffer_marker";
    c.flags |= 0x80u;
    c.last_buffer_holds = true;
    SectionScript s;
    s.old_length = L;
    for (uint32_t i = 0; i + 1 < old_sectors; ++i) {
      s.ops.push_back(Op::copy((i + 1) * ss, ss - 6));
      s.ops.push_back(Op::literal(random_bytes(6, 40 + i)));
    }
    s.ops.push_back(Op::copy(0, ss));
    for (uint32_t k = old_sectors; k > 0; --k) s.order.push_back(k - 1);
    c.sections.push_back(s);
    cases.push_back(c);
  }
  // Variants: the 'KVLT' marker in the last buffer, and an image sector
  // behind the section serving as a buffer.
  std::vector<Case> variants;
  for (const Case& c : cases) {
    if (c.name == "swap" || c.name == "reversed_order" || c.name == "two_sections") {
      Case m = c;
      m.name += "_marker";
      m.flags |= 0x80u;
      variants.push_back(m);
    }
    if (c.name == "swap" || c.name == "reversed_order" || c.name == "shift_insert" || c.name == "diff_runs" ||
        c.name == "repeated" || c.name == "two_sections") {
      // In-place file-system sections: one buffer area with XOR parity.
      Case f = c;
      f.name += "_in_place";
      for (auto& s : f.sections) s.extra_flags |= 0x20000000u;
      variants.push_back(f);
      if (c.name == "reversed_order" || c.name == "two_sections") {
        Case fm = f;
        fm.name += "_marker";
        fm.flags |= 0x80u;
        variants.push_back(fm);
      }
    }
    if (c.name == "swap" || c.name == "shift_insert") {
      Case i = c;
      i.name += "_internal";
      i.sections[0].internal_sectors = {old_sectors + 3};
      variants.push_back(i);
    }
    if (c.name == "two_sections") {
      // Both sections' last buffers are image sectors behind them, and the
      // sections need different numbers of external buffers.
      Case i = c;
      i.name += "_marker_internal";
      i.flags |= 0x80u;
      i.sections[0].internal_sectors = {old_sectors + 3};
      i.sections[1].internal_sectors = {old_sectors + 4 - i.sections[1].offset / ss};
      variants.push_back(i);
      Case z = i;
      z.name += "_zlib_blocks";
      z.coding = 0xFF;
      variants.push_back(z);
    }
    // Old sectors kept whole by patched spans, beside ordinary spans.
    if (c.name == "reversed_order" || c.name == "swap" || c.name == "shift_insert" || c.name == "two_sections") {
      Case p = c;
      p.name += "_patched";
      p.patched_spans = 3;
      variants.push_back(p);
      // A patch-list step of 0 patches the same span again.
      if (c.name == "reversed_order" || c.name == "swap") {
        Case z = p;
        z.name += "_step_zero";
        z.repeat_patches = true;
        variants.push_back(z);
      }
      if (c.name == "reversed_order") {
        Case pm = p;
        pm.name += "_marker";
        pm.flags |= 0x80u;
        pm.last_buffer_holds = true;
        variants.push_back(pm);
      }
    }
    // Spans over several places that carry a length cap and a source place.
    if (c.name == "reversed_order" || c.name == "shift_insert" || c.name == "repeated" || c.name == "swap" ||
        c.name == "grow") {
      Case v = c;
      v.name += "_capped";
      v.capped_spans = true;
      variants.push_back(v);
    }
    // Record steps that skip source bytes (z < 0) or add literals (z > 0).
    if (c.name == "delete" || c.name == "shift_insert" || c.name == "excluded_ranges" || c.name == "two_sections" ||
        c.name == "shrink_partial_last") {
      Case z = c;
      z.name += "_skips";
      z.negative_skips = true;
      variants.push_back(z);
    }
    // zlib-block streams 0 and 1 (coding 0xFF) for a whole delta.
    if (c.name == "shift_insert" || c.name == "diff_runs" || c.name == "reversed_order") {
      Case z = c;
      z.name += "_zlib_blocks";
      z.coding = 0xFF;
      if (c.name == "reversed_order") z.patched_spans = 2, z.negative_skips = true;
      variants.push_back(z);
    }
  }
  cases.insert(cases.end(), variants.begin(), variants.end());
  return cases;
}

}  // namespace scripts

#endif
