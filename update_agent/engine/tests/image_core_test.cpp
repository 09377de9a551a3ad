#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "delta_scripts.h"
#include "image_harness.h"

namespace {

constexpr uint32_t kBlock = 1024;
constexpr uint32_t kSector = 2048;
constexpr uint32_t kOldSectors = 12;
constexpr uint32_t kImageSectors = kOldSectors + 6;

struct Built {
  kvgen::Bytes old_image;
  kvgen::Delta delta;
  kvgen::Bytes expected;
  kvgen::DeltaOptions options;
};

Built build(const scripts::Case& c, uint32_t coding = 0) {
  Built b;
  b.old_image = scripts::random_bytes(kImageSectors * kSector, 77);
  b.options.sector_size = kSector;
  b.options.block_size = kBlock;
  c.apply(b.options);
  if (coding) b.options.coding = coding;
  b.delta = kvgen::write_delta(b.old_image, c.sections, b.options);
  b.expected = kvgen::expected_image(b.old_image, c.sections, b.options);
  return b;
}

uint32_t backup_blocks(const Built& b) { return b.delta.num_buffers * (kSector / kBlock); }

class PowerLoss : public ::testing::TestWithParam<scripts::Case> {};

TEST_P(PowerLoss, EveryCutResumesToTheReference) {
  const scripts::Case& c = GetParam();
  Built b = build(c);
  long clean_writes = 0;
  {
    ImageHarness h(kBlock, b.old_image, backup_blocks(b));
    h.flash.delta = b.delta.bytes;
    ASSERT_EQ(h.run(KV_OP_UPDATE), 0u) << c.name;
    ASSERT_EQ(h.flash.image, b.expected) << c.name;
    clean_writes = h.flash.writes;
    ASSERT_FALSE(h.flash.progress.empty());
    EXPECT_EQ(h.flash.progress.back(), 100u);
    for (size_t i = 1; i < h.flash.progress.size(); ++i) EXPECT_GT(h.flash.progress[i], h.flash.progress[i - 1]);
    EXPECT_EQ(h.flash.out_of_range_writes, 0);
  }
  {
    // Verify target over the old image: every sector the update would
    // write matches its new signature, and nothing is written.
    ImageHarness v(kBlock, b.old_image, backup_blocks(b));
    v.flash.delta = b.delta.bytes;
    ASSERT_EQ(v.run(KV_OP_VERIFY_TARGET), 0u) << c.name;
    EXPECT_TRUE(v.flash.log.empty()) << c.name;
    EXPECT_EQ(v.flash.image, b.old_image) << c.name;
  }
  for (bool snapshot : {false, true}) {
    for (long n = 0; n < clean_writes; ++n) {
      for (bool torn : {false, true}) {
        ImageHarness h(kBlock, b.old_image, backup_blocks(b));
        h.flash.delta = b.delta.bytes;
        h.flash.snapshot_reads = snapshot;
        ASSERT_EQ(h.run(KV_OP_UPDATE, n, torn), kvsim::kCutStatus) << c.name << " cut " << n;
        uint32_t status = h.run(KV_OP_UPDATE);
        ASSERT_EQ(status, 0u) << c.name << " cut " << n << (torn ? " torn" : "") << (snapshot ? " snapshot" : "");
        ASSERT_EQ(h.flash.image, b.expected) << c.name << " cut " << n << (torn ? " torn" : "");
        // A cut in the resumed run as well.
        if (n % 3 == 0) {
          ImageHarness d(kBlock, b.old_image, backup_blocks(b));
          d.flash.delta = b.delta.bytes;
          d.flash.snapshot_reads = snapshot;
          ASSERT_EQ(d.run(KV_OP_UPDATE, n, torn), kvsim::kCutStatus);
          uint32_t second = d.run(KV_OP_UPDATE, (n * 7 + 1) % (clean_writes - n + 1), !torn);
          if (second == 0) {
            ASSERT_EQ(d.flash.image, b.expected);
            continue;
          }
          ASSERT_EQ(second, kvsim::kCutStatus);
          ASSERT_EQ(d.run(KV_OP_UPDATE), 0u) << c.name << " double cut " << n;
          ASSERT_EQ(d.flash.image, b.expected) << c.name << " double cut " << n;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, PowerLoss, ::testing::ValuesIn(scripts::table(kSector, kOldSectors)),
                         [](const ::testing::TestParamInfo<scripts::Case>& param_info) { return param_info.param.name; });

}  // namespace

namespace {

TEST(ImageCore, PlansUseBackBuffersWhereSectorsMove) {
  for (const scripts::Case& c : scripts::table(kSector, kOldSectors)) {
    Built b = build(c);
    if (c.name == "swap" || c.name == "shift_insert" || c.name == "reversed_order" || c.name == "repeated") {
      EXPECT_GT(b.delta.plans[0].kept_pieces, 0u) << c.name;
      EXPECT_GT(b.delta.num_buffers, 1u) << c.name;
    }
    if (c.name == "reversed_order_in_place" || c.name == "shift_insert_in_place") {
      EXPECT_GT(b.delta.num_buffers, 0u) << c.name;
      EXPECT_GT(b.delta.plans[0].kept_pieces, 0u) << c.name;
    }
    if (c.name == "identity") {
      EXPECT_EQ(b.delta.plans[0].changed, 0u);
    }
    // Each path of the grammar a case asks for is taken by its delta.
    uint32_t patched = 0, supplied = 0, capped = 0, skips = 0, negative = 0, internal = 0, zero_steps = 0;
    for (const kvgen::SectionPlan& p : b.delta.plans) {
      patched += p.patched_spans;
      zero_steps += p.zero_steps;
      supplied += p.patched_pieces;
      capped += p.capped_spans;
      skips += p.negative_skips + p.positive_skips;
      negative += p.negative_skips;
      internal += p.internal > 0;
    }
    if (c.patched_spans) {
      EXPECT_GT(patched, 0u) << c.name;
      EXPECT_GT(supplied, 0u) << c.name;
    }
    EXPECT_EQ(zero_steps > 0, c.repeat_patches) << c.name;
    if (c.capped_spans) {
      EXPECT_GT(capped, 0u) << c.name;
    }
    if (c.negative_skips) {
      EXPECT_GT(skips, 0u) << c.name;
    }
    // Source bytes skipped within a move group (z < 0).
    if (c.name == "delete_skips" || c.name == "shrink_partial_last_skips") {
      EXPECT_GT(negative, 0u) << c.name;
    }
    if (c.coding == 0xFF) {
      // The coding byte opens the first section's body.
      const kvgen::SectionScript& s0 = c.sections[0];
      const size_t body = (c.multi ? 100u : 0u) + 100u + 12u * s0.excluded.size() + 2u * s0.internal_sectors.size();
      EXPECT_EQ(b.delta.bytes[body], 0xFF) << c.name;
    }
    if (c.name.find("marker_internal") != std::string::npos) {
      EXPECT_EQ(internal, 2u) << c.name;
      EXPECT_NE(b.delta.plans[0].buffers, b.delta.plans[1].buffers) << c.name;
    }
    if (c.name == "tight_last_buffer_marker") {
      // The last buffer holds pieces up to the marker's first byte.
      EXPECT_EQ(b.delta.plans[0].last_buffer_load, kSector - 6);
    }
  }
}

// The same scripts with LZMA-coded streams, windowed and whole.
TEST(ImageCore, LzmaCodedSectionsApplyAndResume) {
  for (uint32_t coding : {0x05u, 0x85u}) {
    for (const scripts::Case& c : scripts::table(kSector, kOldSectors)) {
      Built b = build(c, coding);
      ImageHarness h(kBlock, b.old_image, backup_blocks(b));
      h.flash.delta = b.delta.bytes;
      ASSERT_EQ(h.run(KV_OP_UPDATE), 0u) << c.name << " coding " << coding;
      ASSERT_EQ(h.flash.image, b.expected) << c.name;
      long w = h.flash.writes;
      for (long n = 1; n < w; n += 5) {
        ImageHarness r(kBlock, b.old_image, backup_blocks(b));
        r.flash.delta = b.delta.bytes;
        ASSERT_EQ(r.run(KV_OP_UPDATE, n, n % 2 == 0), kvsim::kCutStatus);
        ASSERT_EQ(r.run(KV_OP_UPDATE), 0u) << c.name << " cut " << n;
        ASSERT_EQ(r.flash.image, b.expected) << c.name << " cut " << n;
      }
    }
  }
}

}  // namespace

namespace {

// With a work RAM too small for the RAM copy of the buffers, kept pieces
// are assembled in the scratch buffer and read back from flash: the same
// blocks are written as with the RAM copy, and the same proof holds over
// every cut.
TEST(ImageCore, TightWorkRamResumesWithoutTheRamCopy) {
  constexpr uint32_t ss = 16384, bs = 4096;
  for (const scripts::Case& c : scripts::table(ss, kOldSectors)) {
    if (c.name != "reversed_order" && c.name != "shift_insert_internal" && c.name != "two_sections_marker" &&
        c.name != "reversed_order_patched" && c.name != "two_sections_marker_internal")
      continue;
    Built b;
    b.old_image = scripts::random_bytes(kImageSectors * ss, 78);
    b.options.sector_size = ss;
    b.options.block_size = bs;
    c.apply(b.options);
    b.delta = kvgen::write_delta(b.old_image, c.sections, b.options);
    b.expected = kvgen::expected_image(b.old_image, c.sections, b.options);
    const uint32_t blocks = b.delta.num_buffers * (ss / bs);
    // Least work RAM (to 256 bytes) with which a clean run succeeds.
    uint32_t lo = 1024, hi = 1u << 20;
    while (hi - lo > 256) {
      uint32_t mid = lo + (hi - lo) / 2;
      ImageHarness h(bs, b.old_image, blocks);
      h.flash.delta = b.delta.bytes;
      if (h.run(KV_OP_UPDATE, -1, false, mid) == 0) hi = mid; else lo = mid;
    }
    // Too little for the RAM copy next to the tables and the two sector buffers.
    ASSERT_LT(hi, b.delta.plans.back().buffers * ss + 2 * ss) << c.name;
    ImageHarness clean(bs, b.old_image, blocks);
    clean.flash.delta = b.delta.bytes;
    clean.flash.keep_written = true;
    ASSERT_EQ(clean.run(KV_OP_UPDATE, -1, false, hi), 0u);
    ASSERT_EQ(clean.flash.image, b.expected);
    // The same blocks as with room for the RAM copy: the room of a buffer
    // that no piece fills is written as defined bytes, not as what the
    // work RAM held before.
    ImageHarness roomy(bs, b.old_image, blocks);
    roomy.flash.delta = b.delta.bytes;
    roomy.flash.keep_written = true;
    ASSERT_EQ(roomy.run(KV_OP_UPDATE), 0u);
    ASSERT_EQ(roomy.flash.log.size(), clean.flash.log.size()) << c.name;
    for (size_t i = 0; i < clean.flash.log.size(); ++i) {
      EXPECT_TRUE(std::equal(clean.flash.written.begin() + i * bs, clean.flash.written.begin() + (i + 1) * bs,
                             roomy.flash.written.begin() + i * bs))
          << c.name << ": write " << i << (clean.flash.log[i].backup ? " (back buffer)" : " (image)") << " at 0x" << std::hex
          << clean.flash.log[i].address;
    }
    // Without the RAM copy, kept pieces come back from the backup area.
    if (c.name != "shift_insert_internal" && c.name != "two_sections_marker_internal") {
      EXPECT_GT(clean.flash.backup_reads, 0) << c.name;
    }
    for (long n = 0; n < clean.flash.writes; ++n) {
      ImageHarness h(bs, b.old_image, blocks);
      h.flash.delta = b.delta.bytes;
      ASSERT_EQ(h.run(KV_OP_UPDATE, n, n % 2 == 1, hi), kvsim::kCutStatus);
      ASSERT_EQ(h.run(KV_OP_UPDATE, -1, false, hi), 0u) << c.name << " cut " << n;
      ASSERT_EQ(h.flash.image, b.expected) << c.name << " cut " << n;
    }
  }
}

}  // namespace

namespace {

// Whether image sector `sector` serves one of the sections as an internal
// back buffer: the run writes buffer contents there and resets it at the end.
bool internal_buffer_sector(const scripts::Case& c, uint32_t sector) {
  for (const kvgen::SectionScript& s : c.sections)
    for (uint32_t internal : s.internal_sectors)
      if (sector == s.offset / kSector + internal) return true;
  return false;
}

// The image sectors that hold their new bytes and no longer their old ones
// (internal buffers aside): a run that stopped has written them, and a rerun
// that goes on where it stopped has nothing left to write there.
std::vector<bool> finished_sectors(const scripts::Case& c, const Built& b, const kvgen::Bytes& image) {
  std::vector<bool> finished(image.size() / kSector, false);
  for (uint32_t s = 0; s < finished.size(); ++s) {
    const size_t at = static_cast<size_t>(s) * kSector;
    if (at + kSector > b.expected.size() || internal_buffer_sector(c, s)) continue;
    const auto sector = image.begin() + at;
    finished[s] = std::equal(sector, sector + kSector, b.expected.begin() + at) &&
                  !std::equal(sector, sector + kSector, b.old_image.begin() + at);
  }
  return finished;
}

// Image block writes of `log` from entry `from` on that land in a finished sector.
long rewrites(const std::vector<kvsim::WriteRecord>& log, size_t from, const std::vector<bool>& finished) {
  long n = 0;
  for (size_t i = from; i < log.size(); ++i)
    if (!log[i].backup && log[i].address / kSector < finished.size() && finished[log[i].address / kSector]) ++n;
  return n;
}

// A delta that asks for no scout (main header flag bit 12) is not verified
// before a run writes. Cut before every block write, clean and torn (half
// a block or 16 bytes landed), its rerun finds where the cut run stopped
// as the scout would, one sector cut in the middle of its write included,
// and ends with the right image; so does a rerun that is itself cut. No
// rerun writes a sector that held its new version when it started: it goes
// on where the cut run stopped instead of starting over. A run over an
// image that is new already is finished without a write.
TEST(ImageCore, NoScoutRerunAfterACutNeverReportsSuccessOverAWrongImage) {
  const kvsim::CutKind* tears = kvsim::kCutKinds;
  constexpr int kTears = kvsim::kCutKindCount;
  // Figures per kind of cut: cuts, right images, statuses, and the block
  // writes of reruns into sectors that held their new version already.
  long cuts[kTears] = {}, right[kTears] = {}, rewritten[kTears] = {};
  std::string first_rewrite[kTears];
  std::map<uint32_t, long> statuses[kTears];
  std::string first_refused[kTears];
  for (const scripts::Case& table_case : scripts::table(kSector, kOldSectors)) {
    scripts::Case c = table_case;
    c.flags |= KV_FLAG_NO_SCOUT;
    Built b = build(c);
    ImageHarness clean(kBlock, b.old_image, backup_blocks(b));
    clean.flash.delta = b.delta.bytes;
    ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u) << c.name;
    ASSERT_EQ(clean.flash.image, b.expected) << c.name;
    const long writes = clean.flash.writes;
    // Finished already: nothing is written but the reset of the image
    // sectors that serve as internal buffers.
    clean.flash.log.clear();
    EXPECT_EQ(clean.run(KV_OP_UPDATE), 0u) << c.name << " over the new image";
    EXPECT_EQ(clean.flash.image, b.expected) << c.name << " over the new image";
    for (const kvsim::WriteRecord& w : clean.flash.log)
      EXPECT_TRUE(!w.backup && internal_buffer_sector(c, w.address / kSector))
          << c.name << " over the new image writes 0x" << std::hex << w.address;
    for (long n = 0; n < writes; ++n) {
      for (int k = 0; k < kTears; ++k) {
        ImageHarness h(kBlock, b.old_image, backup_blocks(b));
        h.flash.delta = b.delta.bytes;
        h.flash.torn_bytes = tears[k].landed;
        ASSERT_EQ(h.run(KV_OP_UPDATE, n, tears[k].torn), kvsim::kCutStatus) << c.name << " cut " << n;
        ++cuts[k];
        const std::vector<bool> finished = finished_sectors(c, b, h.flash.image);
        const size_t logged = h.flash.log.size();
        const uint32_t status = h.run(KV_OP_UPDATE);
        const long again = rewrites(h.flash.log, logged, finished);
        if (again && !rewritten[k]) first_rewrite[k] = ", first: " + c.name + " cut " + std::to_string(n);
        rewritten[k] += again;
        if (status == 0) {
          ++right[k];
          EXPECT_EQ(h.flash.image, b.expected) << c.name << " cut " << n << ", " << tears[k].name;
          continue;
        }
        if (statuses[k].empty()) first_refused[k] = ", first: " + c.name + " cut " + std::to_string(n);
        ++statuses[k][status];
      }
    }
    // The rerun cut as well, with the other kind of cut.
    for (long n = 0; n < writes; n += 3) {
      for (int k = 0; k < kTears; ++k) {
        const kvsim::CutKind& second = tears[(k + 1) % kTears];
        ImageHarness h(kBlock, b.old_image, backup_blocks(b));
        h.flash.delta = b.delta.bytes;
        h.flash.torn_bytes = tears[k].landed;
        ASSERT_EQ(h.run(KV_OP_UPDATE, n, tears[k].torn), kvsim::kCutStatus) << c.name << " cut " << n;
        h.flash.torn_bytes = second.landed;
        std::vector<bool> finished = finished_sectors(c, b, h.flash.image);
        size_t logged = h.flash.log.size();
        const uint32_t resumed = h.run(KV_OP_UPDATE, (n * 7 + 1) % (writes - n + 1), second.torn);
        EXPECT_EQ(rewrites(h.flash.log, logged, finished), 0) << c.name << " cut " << n << ", " << tears[k].name << ", resumed";
        if (resumed == 0) {
          EXPECT_EQ(h.flash.image, b.expected) << c.name << " cut " << n << ", " << tears[k].name << ", resumed";
          continue;
        }
        EXPECT_EQ(resumed, kvsim::kCutStatus) << c.name << " cut " << n << ", " << tears[k].name << ", resumed";
        finished = finished_sectors(c, b, h.flash.image);
        logged = h.flash.log.size();
        EXPECT_EQ(h.run(KV_OP_UPDATE), 0u)
            << c.name << " double cut " << n << ", " << tears[k].name << " then " << second.name;
        EXPECT_EQ(rewrites(h.flash.log, logged, finished), 0) << c.name << " double cut " << n << ", " << tears[k].name;
        EXPECT_EQ(h.flash.image, b.expected) << c.name << " double cut " << n << ", " << tears[k].name;
      }
    }
  }
  std::string figures;
  for (int k = 0; k < kTears; ++k) {
    figures += std::string(k ? "; " : "") + tears[k].name + ": " + std::to_string(cuts[k]) + " cuts, " +
               std::to_string(right[k]) + " end right, " + std::to_string(rewritten[k]) + " blocks rewritten";
    for (const auto& s : statuses[k]) {
      char text[48];
      snprintf(text, sizeof(text), ", %ld with 0x%08x", s.second, s.first);
      figures += text;
    }
    // Every cut of the table resumes: a cut in the middle of a sector's
    // write (a clean cut between its blocks, or a torn block) included.
    EXPECT_GT(cuts[k], 1000) << tears[k].name;
    EXPECT_EQ(right[k], cuts[k]) << tears[k].name << first_refused[k];
    // And every rerun goes on where the cut run stopped.
    EXPECT_EQ(rewritten[k], 0) << tears[k].name << first_rewrite[k];
  }
  RecordProperty("figures", figures);
  printf("no-scout reruns: %s\n", figures.c_str());
}

}  // namespace
