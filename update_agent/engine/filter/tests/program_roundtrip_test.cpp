// Round trip through the whole engine: a generated ARM program and the same
// program with a function inserted near its start; the delta copies the
// old code unchanged (no add bytes at all) and the filter must turn every
// branch, literal load and pool pointer into the new program's, also when
// the run is cut before any block write and resumed.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "engine/filter/code_filter.h"
#include "engine/kv_engine.h"

#include "filter_writer.h"
#include "image_harness.h"
#include "kvgen.h"

namespace {

using fwriter::Bytes;

constexpr uint32_t kSector = 1024, kBlock = 512;
constexpr uint32_t kBase = 0x10000000u;  // load address of the program

struct Insn {
  enum Kind { kAlu, kBl, kB, kLdr } kind;
  uint32_t arg;  // kAlu word, kBl function, kB body index, kLdr pool index
};
struct PoolWord {
  bool address;
  uint32_t value;  // function index, or a constant
};
struct Fn {
  std::vector<Insn> body;
  uint32_t pad = 0;  // nops before the body
  std::vector<PoolWord> pool;
  uint32_t size() const { return 4 * static_cast<uint32_t>(body.size() + pad + pool.size()); }
};

Fn random_fn(std::mt19937& rng, uint32_t functions) {
  Fn f;
  const uint32_t n = 8 + rng() % 24, pool = 1 + rng() % 4;
  for (uint32_t i = 0; i < pool; ++i) f.pool.push_back(rng() % 3 ? PoolWord{true, static_cast<uint32_t>(rng() % functions)}
                                                             : PoolWord{false, 0x00400000u + static_cast<uint32_t>(rng() & 0xFFFF)});
  for (uint32_t i = 0; i < n; ++i) {
    switch (rng() % 5) {
      case 0: f.body.push_back({Insn::kBl, static_cast<uint32_t>(rng() % functions)}); break;
      case 1: f.body.push_back({Insn::kB, static_cast<uint32_t>(rng() % n)}); break;
      case 2: f.body.push_back({Insn::kLdr, static_cast<uint32_t>(rng() % pool)}); break;
      default: f.body.push_back({Insn::kAlu, 0xE0800000u | static_cast<uint32_t>(rng() & 0x000FFFFFu)}); break;
    }
  }
  // Every pool word is loaded, so the scan knows it as pool.
  std::vector<bool> loaded(pool, false);
  for (const Insn& in : f.body)
    if (in.kind == Insn::kLdr) loaded[in.arg] = true;
  for (uint32_t i = 0; i < pool; ++i)
    if (!loaded[i]) f.body.push_back({Insn::kLdr, i});
  return f;
}

void kv_store(Bytes& image, uint32_t o, uint32_t v) {
  for (int i = 0; i < 4; ++i) image[o + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes the functions `order` (ids into fns) at their offsets `at[id]`.
void emit(const std::vector<Fn>& all, const std::vector<uint32_t>& order, const std::vector<uint32_t>& at, Bytes& image) {
  std::vector<Fn> fns;
  for (uint32_t id : order) {
    const Fn& f = all[id];
    const uint32_t start = at[id] + 4 * f.pad, pool = start + 4 * static_cast<uint32_t>(f.body.size());
    for (size_t b = 0; b < f.body.size(); ++b) {
      const uint32_t o = start + 4 * static_cast<uint32_t>(b);
      const Insn& in = f.body[b];
      uint32_t w = 0;
      switch (in.kind) {
        case Insn::kAlu: w = in.arg; break;
        case Insn::kBl: w = 0xEB000000u | (((at[in.arg] - o - 8) >> 2) & 0xFFFFFFu); break;
        case Insn::kB: w = 0xEA000000u | (((start + 4 * in.arg - o - 8) >> 2) & 0xFFFFFFu); break;
        case Insn::kLdr: {
          // A literal right behind the load is 4 bytes before the PC.
          int32_t imm = static_cast<int32_t>(pool + 4 * in.arg - o - 8);
          w = imm >= 0 ? 0xE59F0000u | static_cast<uint32_t>(imm) : 0xE51F0000u | static_cast<uint32_t>(-imm);
          break;
        }
      }
      kv_store(image, o, w);
    }
    for (uint32_t p = 0; p < f.pad; ++p) kv_store(image, at[id] + 4 * p, 0xE1A00000u);
    for (size_t p = 0; p < f.pool.size(); ++p)
      kv_store(image, pool + 4 * static_cast<uint32_t>(p), f.pool[p].address ? kBase + at[f.pool[p].value] : f.pool[p].value);
  }
}

// How the delta between the two builds is made: its section bits, and
// whether the new build also calls other functions at some call sites of
// the old code (those words then differ from what the filter makes of the
// old ones, and diff runs over the code carry the difference).
// With `foreign_constants` some pool constants of the old code lie past the
// old program but inside the new one: the forward direction leaves them
// alone, and only the second decision stream keeps the inverse direction
// (whose old side covers the new program) from taking them for pointers.
struct Variant {
  const char* name;
  fwriter::SectionBits bits;
  bool changed_calls;
  bool foreign_constants = false;
};

// The program, old and new, and the delta between them with the filter on.
struct Program {
  std::vector<Fn> fns;
  std::vector<uint32_t> old_order, new_order, old_at, new_at;
  uint32_t old_size = 0, new_size = 0;
  Bytes old_image, new_image, delta;
  uint32_t buffers = 0;
  uint32_t flipped = 0;  // second decisions that are on

  explicit Program(uint32_t seed, const Variant& variant = Variant{"plain", {}, false}, uint32_t functions = 24) {
    std::mt19937 rng(seed);
    // Id 1 is the inserted function; the old functions never call it.
    for (uint32_t id = 0; id < functions; ++id) {
      Fn f = random_fn(rng, functions);
      for (Insn& in : f.body)
        if (in.kind == Insn::kBl && in.arg == 1 && id != 1) in.arg = 0;
      for (PoolWord& p : f.pool)
        if (p.address && p.value == 1 && id != 1) p.value = 2;
      fns.push_back(f);
    }
    for (uint32_t id = 0; id < functions; ++id) {
      new_order.push_back(id);
      if (id != 1) old_order.push_back(id);
    }
    // New layout: a function's loads and its literal pool share a sector
    // (the pool window does not carry from one sector to the next), so a
    // function that would cross a sector end starts with nops up to it.
    new_at.assign(functions + 1, 0);
    uint32_t x = 0;
    for (uint32_t id : new_order) {
      Fn& f = fns[id];
      new_at[id] = x;
      if (x / kSector != (x + f.size() - 1) / kSector) f.pad = (kSector - x % kSector) / 4;
      x += f.size();
    }
    // A tail of plain instructions fills the last sector.
    Fn tail;
    const uint32_t fill = (kSector - x % kSector) % kSector;
    for (uint32_t i = 0; i < fill / 4; ++i) tail.body.push_back({Insn::kAlu, 0xE1A00000u});
    fns.push_back(tail);
    new_order.push_back(functions);
    old_order.push_back(functions);
    new_at[functions] = x;
    new_size = x + fill;
    const uint32_t inserted = fns[1].size();
    old_size = new_size - inserted;
    old_at = new_at;
    for (uint32_t id = 2; id <= functions; ++id) old_at[id] -= inserted;
    new_image.assign(new_size, 0);
    old_image.assign(new_size, 0xFF);
    const uint32_t foreign = kBase + old_size + 4;
    if (variant.foreign_constants) {
      uint32_t constants = 0;
      for (uint32_t id : old_order)
        for (PoolWord& w : fns[id].pool)
          if (!w.address && constants++ % 2 == 0) w.value = foreign;
    }
    std::vector<Fn> changed = fns;
    if (variant.changed_calls) {
      // Every third call of an old function goes elsewhere (never to the
      // inserted function, which the old layout does not hold).
      for (uint32_t id = 0; id < functions; ++id) {
        if (id == 1) continue;
        uint32_t calls = 0;
        for (Insn& in : changed[id].body)
          if (in.kind == Insn::kBl && calls++ % 3 == 0) in.arg = 2 + (in.arg + 5) % (functions - 2);
      }
    }
    emit(changed, new_order, new_at, new_image);
    emit(fns, old_order, old_at, old_image);

    const uint32_t head = new_at[1];
    if (variant.foreign_constants) {
      // Second decisions: one per pool word of the moved code, in sector
      // order; on for the foreign constants.
      fwriter::InsertionDelta d =
          fwriter::insertion_delta(old_image, old_size, new_image, head, inserted, kSector, kBlock, new_size / kSector,
                                   variant.bits);
      std::vector<std::vector<bool>> per_sector(new_size / kSector);
      for (uint32_t id : old_order) {
        const Fn& f = fns[id];
        const uint32_t pool = new_at[id] + 4 * f.pad + 4 * static_cast<uint32_t>(f.body.size());
        for (const PoolWord& w : f.pool) per_sector[pool / kSector].push_back(!w.address && w.value == foreign);
      }
      std::vector<fwriter::UnitDecisions> second;
      for (uint32_t s : d.order)
        if (s < per_sector.size()) {
          std::vector<bool> steps = per_sector[s];
          steps.push_back(false);  // the last run goes on past the sector's steps
          second.push_back({steps});
          flipped += static_cast<uint32_t>(std::count(steps.begin(), steps.end(), true));
        }
      fwriter::one_range_filter(d, old_size, new_size, FILTER_KIND_ARM, kBase, kSector, variant.bits, &second);
      buffers = d.buffers;
      delta = d.delta;
      return;
    }
    if (!variant.changed_calls) {
      fwriter::InsertionDelta d = fwriter::one_range_filter_delta(old_image, old_size, new_image, head, inserted,
                                                                  FILTER_KIND_ARM, kBase, kSector, kBlock, variant.bits);
      buffers = d.buffers;
      delta = d.delta;
      return;
    }
    // The new build laid out as the old one: what the filter must be given
    // for the moved code. The diff runs add its difference to the old code.
    Bytes bridge(new_size, 0xFF);
    emit(changed, old_order, old_at, bridge);
    auto add = [&](uint32_t from, uint32_t to) {
      Bytes a(to - from);
      for (uint32_t i = from; i < to; ++i) a[i - from] = static_cast<uint8_t>(bridge[i] - old_image[i]);
      return a;
    };
    kvgen::SectionScript script;
    script.old_length = old_size;
    script.ops.push_back(kvgen::Op::diff(0, add(0, head)));
    script.ops.push_back(kvgen::Op::literal(Bytes(new_image.begin() + head, new_image.begin() + head + inserted)));
    script.ops.push_back(kvgen::Op::diff(head, add(head, old_size)));
    fwriter::InsertionDelta d =
        fwriter::script_delta(old_image, script, new_image, kSector, kBlock, new_size / kSector, variant.bits);
    fwriter::one_range_filter(d, old_size, new_size, FILTER_KIND_ARM, kBase, kSector, variant.bits);
    buffers = d.buffers;
    delta = d.delta;
  }
  uint32_t blocks() const { return buffers * (kSector / kBlock) + 2; }
};

const Variant kVariants[] = {
    {"plain", {}, false},
    {"changed_calls", {}, true},
    {"second_map", {0, fwriter::kSecondMap}, false},
    // In-place file-system sections: a resumed run gives back the parts of
    // the sectors already written by undoing the filter and the runs.
    {"in_place_second_map", {fwriter::kInPlace, fwriter::kSecondMap}, false},
    {"in_place_second_map_changed_calls", {fwriter::kInPlace, fwriter::kSecondMap}, true},
    {"in_place_second_map_foreign_constants", {fwriter::kInPlace, fwriter::kSecondMap}, false, true},
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class FilterRoundTrip : public ::testing::TestWithParam<Variant> {};

TEST_P(FilterRoundTrip, InsertedFunction) {
  const Variant& variant = GetParam();
  for (uint32_t seed : {1u, 2u, 3u}) {
    Program p(seed, variant);
    ASSERT_NE(p.old_image, p.new_image);
    if (variant.foreign_constants) {
      ASSERT_GT(p.flipped, 0u) << seed;
    }
    ImageHarness h(kBlock, p.old_image, p.blocks());
    h.flash.delta = p.delta;
    uint32_t status = h.run(KV_OP_UPDATE);
    for (uint32_t o = 0; o < p.new_size; o += 4)
      if (memcmp(&h.flash.image[o], &p.new_image[o], 4) != 0) {
        ADD_FAILURE() << std::hex << "first difference at 0x" << o << " old 0x" << *reinterpret_cast<uint32_t*>(&p.old_image[o])
                      << " got 0x" << *reinterpret_cast<uint32_t*>(&h.flash.image[o]) << " want 0x"
                      << *reinterpret_cast<uint32_t*>(&p.new_image[o]) << " inserted at 0x" << p.new_at[1] << " size 0x"
                      << p.fns[1].size();
        break;
      }
    ASSERT_EQ(status, 0u) << seed;
    EXPECT_TRUE(h.flash.image == p.new_image) << seed;
    // The verify-target operation agrees with the new signatures.
    ImageHarness v(kBlock, p.old_image, p.blocks());
    v.flash.delta = p.delta;
    EXPECT_EQ(v.run(KV_OP_VERIFY_TARGET), 0u) << seed;
  }
}

TEST_P(FilterRoundTrip, ResumingAtEveryWriteGivesTheSameImage) {
  Program p(7, GetParam());
  ImageHarness clean(kBlock, p.old_image, p.blocks());
  clean.flash.delta = p.delta;
  ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u);
  ASSERT_TRUE(clean.flash.image == p.new_image);
  const long writes = clean.flash.writes;
  ASSERT_GT(writes, 4);
  for (bool snapshot : {false, true})
    for (bool torn : {false, true})
      for (long cut = 0; cut < writes; ++cut) {
        const std::string what = "cut before write " + std::to_string(cut) + (torn ? " torn" : "") +
                                 (snapshot ? " snapshot reads" : "");
        ImageHarness h(kBlock, p.old_image, p.blocks());
        h.flash.delta = p.delta;
        h.flash.snapshot_reads = snapshot;
        ASSERT_EQ(h.run(KV_OP_UPDATE, cut, torn), kvsim::kCutStatus) << what;
        ASSERT_EQ(h.run(KV_OP_UPDATE), 0u) << what;
        EXPECT_TRUE(h.flash.image == p.new_image) << what;
        if (cut % 3) continue;
        // A cut in the resumed run as well.
        ImageHarness d(kBlock, p.old_image, p.blocks());
        d.flash.delta = p.delta;
        d.flash.snapshot_reads = snapshot;
        ASSERT_EQ(d.run(KV_OP_UPDATE, cut, torn), kvsim::kCutStatus) << what;
        const uint32_t second = d.run(KV_OP_UPDATE, (cut * 7 + 1) % (writes - cut + 1), !torn);
        if (second != 0) {
          ASSERT_EQ(second, kvsim::kCutStatus) << what;
          ASSERT_EQ(d.run(KV_OP_UPDATE), 0u) << what << ", cut again";
        }
        EXPECT_TRUE(d.flash.image == p.new_image) << what << ", cut again";
      }
}

// Without lists C to E and the second map the filter cannot be undone
// exactly, so a resumed run could not rebuild the buffer area: the section
// is refused before anything is written, also by the verify-target run.
TEST(FilterRoundTripRefusal, InPlaceWithoutInverseListsBeforeAnyWrite) {
  Program p(7, Variant{"in_place", {fwriter::kInPlace, 0}, false});
  for (uint32_t operation : {KV_OP_UPDATE, KV_OP_VERIFY_TARGET}) {
    ImageHarness h(kBlock, p.old_image, p.blocks());
    h.flash.delta = p.delta;
    EXPECT_EQ(h.run(operation), KV_ERR_NOT_SERVED) << operation;
    EXPECT_EQ(h.flash.writes, 0) << operation;
    EXPECT_TRUE(h.flash.image == p.old_image) << operation;
    EXPECT_NE(std::find(h.flash.traces.begin(), h.flash.traces.end(),
                        "Kolvane: in-place file system section 0 rewrites code without inverse lists\n"),
              h.flash.traces.end())
        << operation;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, FilterRoundTrip, ::testing::ValuesIn(kVariants),
                         fwriter::case_name<::testing::TestParamInfo<Variant>>);

}  // namespace
