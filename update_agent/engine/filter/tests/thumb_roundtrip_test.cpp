// Round trip of a generated Thumb program with a function inserted near its
// start: BL pairs, branches, literal loads and pools; some BL pairs cross a
// sector end and are finished at the next sector's start. The delta copies
// the old code unchanged; cuts before every block write resume exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/filter/code_filter.h"
#include "filter_writer.h"
#include "image_harness.h"
#include "kvgen.h"

namespace {

using fwriter::Bytes;

constexpr uint32_t kSector = 512, kBlock = 512;
constexpr uint32_t kBase = 0x20000000u;

struct Insn {
  enum Kind { kAlu, kBl, kB, kBcond, kLdr } kind;
  uint32_t arg;
  uint32_t size() const { return kind == kBl ? 4 : 2; }
};
struct Fn {
  std::vector<Insn> body;
  std::vector<uint32_t> pool;  // function ids (addresses)
  uint32_t pad = 0;            // halfwords before the body
  uint32_t align = 0;          // halfword before the pool to align it
  uint32_t body_size() const {
    uint32_t n = 0;
    for (const Insn& i : body) n += i.size();
    return n;
  }
  uint32_t size() const { return 2 * pad + body_size() + 2 * align + 4 * static_cast<uint32_t>(pool.size()); }
};

void put16(Bytes& b, uint32_t o, uint32_t v) {
  b[o] = static_cast<uint8_t>(v);
  b[o + 1] = static_cast<uint8_t>(v >> 8);
}

struct ThumbProgram {
  std::vector<Fn> fns;
  std::vector<uint32_t> old_order, new_order, old_at, new_at;
  uint32_t old_size = 0, new_size = 0, crossing_rewritten = 0, crossing_spoilt = 0;
  Bytes old_image, new_image, delta;
  uint32_t buffers = 0;

  // Offsets of each function's body instructions.
  std::vector<uint32_t> insn_offsets(const Fn& f, uint32_t at) const {
    std::vector<uint32_t> o;
    uint32_t x = at + 2 * f.pad;
    for (const Insn& i : f.body) {
      o.push_back(x);
      x += i.size();
    }
    return o;
  }

  void emit(const std::vector<uint32_t>& order, const std::vector<uint32_t>& at, Bytes& image) const {
    for (uint32_t id : order) {
      const Fn& f = fns[id];
      for (uint32_t p = 0; p < f.pad; ++p) put16(image, at[id] + 2 * p, 0x46C0);
      std::vector<uint32_t> o = insn_offsets(f, at[id]);
      const uint32_t pool = at[id] + f.size() - 4 * static_cast<uint32_t>(f.pool.size());
      for (size_t i = 0; i < f.body.size(); ++i) {
        const Insn& in = f.body[i];
        const uint32_t x = o[i];
        switch (in.kind) {
          case Insn::kAlu: put16(image, x, in.arg); break;
          case Insn::kBl: {
            uint32_t off = at[in.arg] - (x + 4);
            put16(image, x, 0xF000u | ((off >> 12) & 0x7FFu));
            put16(image, x + 2, 0xF800u | ((off >> 1) & 0x7FFu));
            break;
          }
          case Insn::kB: put16(image, x, 0xE000u | (((o[in.arg] - (x + 4)) >> 1) & 0x7FFu)); break;
          case Insn::kBcond: put16(image, x, 0xD100u | (((o[in.arg] - (x + 4)) >> 1) & 0xFFu)); break;
          case Insn::kLdr: put16(image, x, 0x4800u | ((pool + 4 * in.arg - ((x & ~3u) + 4)) / 4)); break;
        }
      }
      if (f.align) put16(image, pool - 2, 0x46C0);
      for (size_t p = 0; p < f.pool.size(); ++p) {
        uint32_t v = kBase + at[f.pool[p]];
        for (int b = 0; b < 4; ++b) image[pool + 4 * p + b] = static_cast<uint8_t>(v >> (8 * b));
      }
    }
  }

  explicit ThumbProgram(uint32_t seed, fwriter::SectionBits bits = fwriter::SectionBits(), uint32_t functions = 40) {
    std::mt19937 rng(seed);
    for (uint32_t id = 0; id < functions; ++id) {
      Fn f;
      const uint32_t n = 4 + rng() % 16;
      const uint32_t pool = rng() % 3 == 0 ? 1 + rng() % 3 : 0;
      for (uint32_t p = 0; p < pool; ++p) f.pool.push_back(static_cast<uint32_t>(rng() % functions));
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t pick = rng() % 6;
        if (pick <= 1) f.body.push_back({Insn::kBl, static_cast<uint32_t>(rng() % functions)});
        else if (pick == 2) f.body.push_back({Insn::kB, static_cast<uint32_t>(rng() % n)});
        else if (pick == 3) f.body.push_back({Insn::kBcond, static_cast<uint32_t>(rng() % n)});
        else f.body.push_back({Insn::kAlu, static_cast<uint32_t>(rng() % 0x1800u)});
      }
      // Branch targets index the body as generated; loads go at the end.
      for (Insn& in : f.body)
        if ((in.kind == Insn::kB || in.kind == Insn::kBcond) && in.arg >= f.body.size()) in.arg = 0;
      for (uint32_t p = 0; p < pool; ++p) f.body.push_back({Insn::kLdr, p});
      if (id != 1) {
        for (Insn& in : f.body)
          if (in.kind == Insn::kBl && in.arg == 1) in.arg = 0;
        for (uint32_t& p : f.pool)
          if (p == 1) p = 2;
      }
      fns.push_back(f);
    }
    // The inserted function has no pool and an even number of halfwords,
    // so that the shift is a multiple of 4 and the pools stay aligned.
    Fn& added = fns[1];
    added.pool.clear();
    added.body.erase(std::remove_if(added.body.begin(), added.body.end(), [](const Insn& i) { return i.kind == Insn::kLdr; }),
                     added.body.end());
    for (Insn& in : added.body)
      if ((in.kind == Insn::kB || in.kind == Insn::kBcond) && in.arg >= added.body.size()) in.arg = 0;
    if (added.size() % 4) added.body.push_back({Insn::kAlu, 0});
    for (uint32_t id = 0; id < functions; ++id) {
      new_order.push_back(id);
      if (id != 1) old_order.push_back(id);
    }
    // Functions with a pool keep loads and pool in one sector; the others
    // may cross a sector end. The inserted function keeps the shift a
    // multiple of 4 so that pools stay aligned.
    new_at.assign(functions + 1, 0);
    uint32_t x = 0;
    for (uint32_t id : new_order) {
      Fn& f = fns[id];
      new_at[id] = x;
      if (!f.pool.empty()) {
        f.align = ((x + f.body_size()) % 4) ? 1 : 0;
        if (x / kSector != (x + f.size() - 1) / kSector) {
          f.pad = (kSector - x % kSector) / 2;
          f.align = ((x + 2 * f.pad + f.body_size()) % 4) ? 1 : 0;
        }
      }
      x += f.size();
    }
    Fn tail;
    const uint32_t fill = (kSector - x % kSector) % kSector;
    for (uint32_t i = 0; i < fill / 2; ++i) tail.body.push_back({Insn::kAlu, 0});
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
    emit(new_order, new_at, new_image);
    emit(old_order, old_at, old_image);

    // BL pairs across a sector end: the filter finishes their second half
    // only, so their first half must not change.
    for (uint32_t id : new_order) {
      if (id == 1) continue;
      std::vector<uint32_t> o = insn_offsets(fns[id], new_at[id]);
      for (size_t i = 0; i < o.size(); ++i) {
        if (fns[id].body[i].kind != Insn::kBl || (o[i] + 2) % kSector != 0) continue;
        const uint32_t shift = id == 0 ? 0 : inserted;
        if (new_image[o[i]] != old_image[o[i] - shift] || new_image[o[i] + 1] != old_image[o[i] - shift + 1])
          ++crossing_spoilt;
        else if (new_image[o[i] + 2] != old_image[o[i] - shift + 2] || new_image[o[i] + 3] != old_image[o[i] - shift + 3])
          ++crossing_rewritten;
      }
    }

    fwriter::InsertionDelta d = fwriter::one_range_filter_delta(old_image, old_size, new_image, new_at[1], inserted,
                                                                FILTER_KIND_THUMB, kBase, kSector, kBlock, bits);
    buffers = d.buffers;
    delta = d.delta;
  }
  uint32_t blocks() const { return buffers * (kSector / kBlock) + 2; }
};

// A program whose crossing BL pairs can all be finished, with at least one
// that is rewritten.
ThumbProgram program_with_crossing_pairs(fwriter::SectionBits bits) {
  for (uint32_t seed = 1; seed < 400; ++seed) {
    ThumbProgram p(seed, bits);
    if (p.crossing_rewritten > 0 && p.crossing_spoilt == 0) return p;
  }
  ADD_FAILURE() << "no program with a crossing BL pair";
  return ThumbProgram(1);
}

const fwriter::BitsCase kThumbVariants[] = {
    {"plain", {}},
    // A resumed run undoes the filter over the sectors already written,
    // crossing BL pairs included.
    {"in_place_second_map", {fwriter::kInPlace, fwriter::kSecondMap}},
};

class ThumbRoundTrip : public ::testing::TestWithParam<fwriter::BitsCase> {};

TEST_P(ThumbRoundTrip, BlPairsAcrossSectorEndsAndPools) {
  ThumbProgram p = program_with_crossing_pairs(GetParam().bits);
  ASSERT_GT(p.crossing_rewritten, 0u);
  ImageHarness h(kBlock, p.old_image, p.blocks());
  h.flash.delta = p.delta;
  ASSERT_EQ(h.run(KV_OP_UPDATE), 0u);
  for (uint32_t o = 0; o < p.new_size; o += 2)
    if (h.flash.image[o] != p.new_image[o] || h.flash.image[o + 1] != p.new_image[o + 1]) {
      ADD_FAILURE() << std::hex << "first difference at 0x" << o;
      break;
    }
  ImageHarness v(kBlock, p.old_image, p.blocks());
  v.flash.delta = p.delta;
  EXPECT_EQ(v.run(KV_OP_VERIFY_TARGET), 0u);
}

TEST_P(ThumbRoundTrip, ResumingAtEveryWriteGivesTheSameImage) {
  ThumbProgram p = program_with_crossing_pairs(GetParam().bits);
  ImageHarness clean(kBlock, p.old_image, p.blocks());
  clean.flash.delta = p.delta;
  ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u);
  ASSERT_TRUE(clean.flash.image == p.new_image);
  for (bool torn : {false, true})
    for (long cut = 0; cut < clean.flash.writes; ++cut) {
      ImageHarness h(kBlock, p.old_image, p.blocks());
      h.flash.delta = p.delta;
      ASSERT_EQ(h.run(KV_OP_UPDATE, cut, torn), kvsim::kCutStatus) << cut;
      ASSERT_EQ(h.run(KV_OP_UPDATE), 0u) << cut << (torn ? " torn" : "");
      EXPECT_TRUE(h.flash.image == p.new_image) << "cut before write " << cut << (torn ? " torn" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, ThumbRoundTrip, ::testing::ValuesIn(kThumbVariants),
                         fwriter::case_name<::testing::TestParamInfo<fwriter::BitsCase>>);

}  // namespace
