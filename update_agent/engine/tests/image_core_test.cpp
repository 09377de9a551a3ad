#include <gtest/gtest.h>

#include <stdio.h>
#include <zlib.h>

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
  // A clean cut, half a block torn with the rest as it was, and half a
  // block torn with the rest garbage (neither the old nor the new bytes).
  const kvsim::CutKind kinds[] = {kvsim::kCutKinds[0], kvsim::kCutKinds[1], kvsim::kGarbageTear};
  for (bool snapshot : {false, true}) {
    for (long n = 0; n < clean_writes; ++n) {
      for (const kvsim::CutKind& kind : kinds) {
        const bool torn = kind.torn;
        const std::string how = std::string(" ") + kind.name + (snapshot ? " snapshot" : "");
        ImageHarness h(kBlock, b.old_image, backup_blocks(b));
        h.flash.delta = b.delta.bytes;
        h.flash.snapshot_reads = snapshot;
        h.flash.torn_garbage = kind.garbage;
        ASSERT_EQ(h.run(KV_OP_UPDATE, n, torn), kvsim::kCutStatus) << c.name << " cut " << n;
        uint32_t status = h.run(KV_OP_UPDATE);
        ASSERT_EQ(status, 0u) << c.name << " cut " << n << how;
        ASSERT_EQ(h.flash.image, b.expected) << c.name << " cut " << n << how;
        // A cut in the resumed run as well.
        if (n % 3 == 0) {
          ImageHarness d(kBlock, b.old_image, backup_blocks(b));
          d.flash.delta = b.delta.bytes;
          d.flash.snapshot_reads = snapshot;
          d.flash.torn_garbage = kind.garbage;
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

namespace {

// Whether image sector `sector` is one a section of `c` rebuilds: a sector
// of its update order's changed part.
bool rebuilt_sector(const scripts::Case& c, const Built& b, uint32_t sector) {
  for (size_t i = 0; i < c.sections.size(); ++i) {
    const kvgen::SectionPlan& p = b.delta.plans[i];
    for (uint32_t k = 0; k < p.changed; ++k)
      if (c.sections[i].offset / kSector + p.order[k] == sector) return true;
  }
  return false;
}

bool same_sector(const kvgen::Bytes& a, const kvgen::Bytes& b, uint32_t s) {
  const size_t at = static_cast<size_t>(s) * kSector;
  return std::equal(a.begin() + at, a.begin() + at + kSector, b.begin() + at);
}

// The first sector (internal buffers aside) that holds neither its old nor
// its new version, or -1.
long sector_of_neither(const scripts::Case& c, const Built& b, const kvgen::Bytes& image) {
  for (uint32_t s = 0; s < image.size() / kSector; ++s) {
    if (internal_buffer_sector(c, s)) continue;
    if (!same_sector(image, b.old_image, s) && !same_sector(image, b.expected, s)) return s;
  }
  return -1;
}

// A read of the run goes wrong once: the n-th KV_GetDelta or KV_ReadImage
// answers an error, or the n-th KV_GetDelta hands back one byte changed.
// For every read of every case of the table, scouted and not: a failed read
// ends the run with the read's own status; no run answers 0 unless the
// image is the new one; no sector is left holding neither version; and a
// rerun with reads that go right ends with the new image.
TEST(ImageCore, AFailedOrChangedReadNeverEndsInAWrongImage) {
  enum Kind { kDeltaFails, kImageFails, kDeltaChanged, kKinds };
  const char* const names[kKinds] = {"KV_GetDelta answers an error", "KV_ReadImage answers an error",
                                     "a KV_GetDelta byte comes back changed"};
  long cases = 0, reads[kKinds] = {}, refused[kKinds] = {}, right[kKinds] = {}, wrong[kKinds] = {}, neither[kKinds] = {},
       reruns_right[kKinds] = {};
  std::string first_fault[kKinds];
  for (bool no_scout : {false, true}) {
    for (const scripts::Case& table_case : scripts::table(kSector, kOldSectors)) {
      scripts::Case c = table_case;
      if (no_scout) c.flags |= KV_FLAG_NO_SCOUT;
      const std::string name = c.name + (no_scout ? " without the scout" : "");
      Built b = build(c);
      ImageHarness clean(kBlock, b.old_image, backup_blocks(b));
      clean.flash.delta = b.delta.bytes;
      ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u) << name;
      ASSERT_EQ(clean.flash.image, b.expected) << name;
      const long delta_reads = clean.flash.delta_read_count, image_reads = clean.flash.image_read_count;
      ASSERT_GT(delta_reads, 2) << name;
      ++cases;
      for (int kind = 0; kind < kKinds; ++kind) {
        const long count = kind == kImageFails ? image_reads : delta_reads;
        for (long n = 0; n < count; ++n) {
          const std::string at = name + ", " + names[kind] + " at read " + std::to_string(n);
          ImageHarness h(kBlock, b.old_image, backup_blocks(b));
          h.flash.delta = b.delta.bytes;
          if (kind == kDeltaFails) h.flash.fail_delta_read = n;
          if (kind == kImageFails) h.flash.fail_image_read = n;
          if (kind == kDeltaChanged) h.flash.change_delta_read = n;
          const uint32_t status = h.run(KV_OP_UPDATE);
          // The run makes the reads of the clean run up to the one that
          // goes wrong.
          ASSERT_TRUE(h.flash.read_went_wrong) << at;
          ++reads[kind];
          bool fault = false;
          if (kind != kDeltaChanged && status != kvsim::kReadFailure) {
            ADD_FAILURE() << at << ": status 0x" << std::hex << status;
            fault = true;
          }
          if (status == 0 && h.flash.image == b.expected) ++right[kind];
          if (status != 0) ++refused[kind];
          if (status == 0 && h.flash.image != b.expected) {
            ++wrong[kind];
            ADD_FAILURE() << at << ": 0 over a wrong image";
            fault = true;
          }
          const long bad = sector_of_neither(c, b, h.flash.image);
          if (bad >= 0) {
            ++neither[kind];
            ADD_FAILURE() << at << ": sector " << bad << " holds neither version";
            fault = true;
          }
          h.flash.reads_right();
          const uint32_t rerun = h.run(KV_OP_UPDATE);
          if (rerun == 0 && h.flash.image == b.expected) {
            ++reruns_right[kind];
          } else {
            ADD_FAILURE() << at << ": the rerun ends with 0x" << std::hex << rerun << (rerun ? "" : " over a wrong image");
            fault = true;
          }
          if (fault && first_fault[kind].empty()) first_fault[kind] = ", first: " + at;
        }
      }
    }
  }
  std::string figures = std::to_string(cases) + " runs of cases";
  for (int kind = 0; kind < kKinds; ++kind) {
    figures += std::string("; ") + names[kind] + ": " + std::to_string(reads[kind]) + " reads, " + std::to_string(refused[kind]) +
               " refused, " + std::to_string(right[kind]) + " end right, " + std::to_string(wrong[kind]) +
               " end 0 over a wrong image, " + std::to_string(neither[kind]) + " leave a sector of neither version, " +
               std::to_string(reruns_right[kind]) + " reruns end right";
    EXPECT_GT(reads[kind], 1000) << names[kind];
    EXPECT_EQ(reruns_right[kind], reads[kind]) << names[kind] << first_fault[kind];
    EXPECT_EQ(wrong[kind], 0) << names[kind];
    EXPECT_EQ(neither[kind], 0) << names[kind];
  }
  // A read that answers an error always stops the run.
  EXPECT_EQ(refused[kDeltaFails], reads[kDeltaFails]);
  EXPECT_EQ(refused[kImageFails], reads[kImageFails]);
  RecordProperty("figures", figures);
  printf("failed reads: %s\n", figures.c_str());
}

// The same after a cut: a rerun of a run cut at every fourth block write
// (clean or torn) has each of its image reads fail once (the scout's walks
// among them); it ends with the read's status without writing a wrong
// sector, and the run after it ends with the new image.
TEST(ImageCore, AReadFailingInARerunAfterACutLeavesAnImageTheNextRunFinishes) {
  long reruns = 0, refused = 0, right = 0, next_right = 0;
  std::string first;
  for (bool no_scout : {false, true}) {
    for (const scripts::Case& table_case : scripts::table(kSector, kOldSectors)) {
      scripts::Case c = table_case;
      if (no_scout) c.flags |= KV_FLAG_NO_SCOUT;
      Built b = build(c);
      ImageHarness clean(kBlock, b.old_image, backup_blocks(b));
      clean.flash.delta = b.delta.bytes;
      ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u) << c.name;
      const long writes = clean.flash.writes;
      for (long n = 0; n < writes; n += 4) {
        const bool torn = n % 8 == 4;
        ImageHarness cut(kBlock, b.old_image, backup_blocks(b));
        cut.flash.delta = b.delta.bytes;
        ASSERT_EQ(cut.run(KV_OP_UPDATE, n, torn), kvsim::kCutStatus) << c.name << " cut " << n;
        ImageHarness count(kBlock, cut.flash.image, backup_blocks(b));
        count.flash.delta = b.delta.bytes;
        count.flash.backup = cut.flash.backup;
        ASSERT_EQ(count.run(KV_OP_UPDATE), 0u) << c.name << " cut " << n;
        for (long r = 0; r < count.flash.image_read_count; ++r) {
          const std::string at = c.name + (no_scout ? " without the scout" : "") + ", cut " + std::to_string(n) +
                                 (torn ? " torn" : "") + ", image read " + std::to_string(r) + " of the rerun fails";
          ImageHarness h(kBlock, cut.flash.image, backup_blocks(b));
          h.flash.delta = b.delta.bytes;
          h.flash.backup = cut.flash.backup;
          h.flash.fail_image_read = r;
          const uint32_t status = h.run(KV_OP_UPDATE);
          ++reruns;
          if (status == 0) {
            right += h.flash.image == b.expected;
            EXPECT_EQ(h.flash.image, b.expected) << at << ": 0 over a wrong image";
          } else {
            ++refused;
          }
          h.flash.reads_right();
          const uint32_t next = h.run(KV_OP_UPDATE);
          if (next == 0 && h.flash.image == b.expected) {
            ++next_right;
          } else if (first.empty()) {
            first = ", first: " + at;
          }
        }
      }
    }
  }
  EXPECT_GT(reruns, 1000);
  EXPECT_EQ(next_right, reruns) << first;
  const std::string figures = std::to_string(reruns) + " reruns with a failing image read, " + std::to_string(refused) +
                              " refused, " + std::to_string(right) + " end right, " + std::to_string(next_right) +
                              " next runs end right";
  RecordProperty("figures", figures);
  printf("failed reads after a cut: %s\n", figures.c_str());
}

}  // namespace

namespace {

// Whether byte `at` of the image lies in an excluded range of a section of
// `c` (in either column): a change there is not seen by any signature.
bool excluded_byte(const scripts::Case& c, uint32_t at) {
  for (const kvgen::SectionScript& s : c.sections) {
    for (const kvgen::Excluded& e : s.excluded) {
      const uint64_t o = static_cast<uint64_t>(s.offset) + e.old_offset, n = static_cast<uint64_t>(s.offset) + e.new_offset;
      if ((e.old_offset != 0xFFFFFFFFu && at >= o && at < o + e.length) || (e.new_offset != 0xFFFFFFFFu && at >= n && at < n + e.length))
        return true;
    }
  }
  return false;
}

// Changes one byte of sector s (in its first block, which every write of
// the sector rewrites, outside the excluded ranges); a second call puts it
// back.
void change_byte(const scripts::Case& c, kvgen::Bytes& image, uint32_t s) {
  uint32_t at = s * kSector + 5;
  while (excluded_byte(c, at) && at + 1 < (s + 1) * kSector) ++at;
  image[at] ^= 0x5A;
}

// Where a byte is changed: the sector the next write goes to, a later
// sector of the update order, one written already, one the delta leaves
// alone; before the first run, a sector the delta rebuilds or one it leaves
// alone.
enum ChangedState { kNext, kLater, kWritten, kLeftAlone, kBeforeRebuilt, kBeforeLeftAlone, kStates };
const char* const kStateNames[kStates] = {"next sector to be written", "a later sector", "a written sector",
                                          "a sector left alone",     "before the first run, a rebuilt sector",
                                          "before the first run, a sector left alone"};

// The sector of each state over `image` (what a run cut at some write
// left): -1 where the state does not exist there.
void changed_sectors(const scripts::Case& c, const Built& b, const kvgen::Bytes& image, long sector[kStates]) {
  for (int i = 0; i < kStates; ++i) sector[i] = -1;
  long last_written = -1;
  for (size_t i = 0; i < c.sections.size() && sector[kNext] < 0; ++i) {
    const kvgen::SectionPlan& p = b.delta.plans[i];
    const uint32_t base = c.sections[i].offset / kSector;
    for (uint32_t k = 0; k < p.changed; ++k) {
      const uint32_t s = base + p.order[k];
      if (same_sector(image, b.expected, s)) {
        last_written = s;
        continue;
      }
      sector[kNext] = s;
      if (k + 1 < p.changed) sector[kLater] = base + p.order[p.changed - 1];
      break;
    }
  }
  sector[kWritten] = last_written;
  for (uint32_t s = 0; s < kOldSectors; ++s) {
    if (rebuilt_sector(c, b, s) || internal_buffer_sector(c, s)) continue;
    sector[kLeftAlone] = sector[kBeforeLeftAlone] = s;
    break;
  }
}

// A run answered 0 over a wrong image: a sector other than one left alone
// that had a byte changed does not hold what the delta makes.
bool wrong_image(const scripts::Case& c, const Built& b, const kvgen::Bytes& image, long changed) {
  for (uint32_t s = 0; s < image.size() / kSector; ++s) {
    if (s == changed && !rebuilt_sector(c, b, s)) continue;
    if (!same_sector(image, b.expected, s)) return true;
  }
  return false;
}

// One byte of a sector that no run is writing is changed, between a cut
// (clean, or torn) and the rerun, or before the first run, scouted and not.
// No rerun, and no run after a refused rerun, answers 0 while a sector the
// delta rebuilds does not hold its new version (a sector that the delta
// leaves alone is not checked without the scout).
TEST(ImageCore, AByteChangedBetweenRunsNeverEndsInSuccessOverAWrongImage) {
  long runs[2][kStates] = {}, refused[2][kStates] = {}, wrong[2][kStates] = {}, next_wrong[2][kStates] = {},
       next_right[2][kStates] = {}, right[2][kStates] = {}, mended[2][kStates] = {}, mended_right[2][kStates] = {},
       mended_in_place[2][kStates] = {}, mended_in_place_right[2][kStates] = {}, torn_like[2][kStates] = {};
  std::string first[2][kStates], first_unmended[2][kStates];
  for (int no_scout = 0; no_scout < 2; ++no_scout) {
    for (const scripts::Case& table_case : scripts::table(kSector, kOldSectors)) {
      scripts::Case c = table_case;
      if (no_scout) c.flags |= KV_FLAG_NO_SCOUT;
      Built b = build(c);
      ImageHarness clean(kBlock, b.old_image, backup_blocks(b));
      clean.flash.delta = b.delta.bytes;
      ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u) << c.name;
      const long writes = clean.flash.writes;
      // Runs the rerun over `image` and `backup` with sector `s` changed,
      // and the run after it when it is refused.
      auto rerun = [&](int state, const kvgen::Bytes& image, const kvgen::Bytes& backup, long s, const std::string& where) {
        if (s < 0) return;
        ImageHarness h(kBlock, image, backup_blocks(b));
        h.flash.delta = b.delta.bytes;
        h.flash.backup = backup;
        // A byte changed in the next sector to be written: a rerun cannot
        // tell that sector from one whose own write a cut tore into garbage
        // after every buffer of its step was saved (which it must resume),
        // so it resumes from those buffers. Where the cut in fact came
        // before they were all saved, the signature of each sector stops it
        // before a wrong one is written, but what it wrote before may leave
        // nothing that mending the byte brings back.
        const bool taken_for_torn = state == kNext;
        change_byte(c, h.flash.image, static_cast<uint32_t>(s));
        ++runs[no_scout][state];
        const std::string at = c.name + (no_scout ? " without the scout, " : ", ") + where + ", " + kStateNames[state] + " (" +
                               std::to_string(s) + ")";
        uint32_t status = h.run(KV_OP_UPDATE);
        if (status == 0) {
          if (wrong_image(c, b, h.flash.image, s)) {
            ++wrong[no_scout][state];
            if (first[no_scout][state].empty()) first[no_scout][state] = ", first: " + at;
          } else {
            ++right[no_scout][state];
          }
          return;
        }
        ++refused[no_scout][state];
        status = h.run(KV_OP_UPDATE);
        if (status == 0 && wrong_image(c, b, h.flash.image, s)) {
          ++next_wrong[no_scout][state];
          if (first[no_scout][state].empty()) first[no_scout][state] = ", first: " + at + ", the next run";
        }
        if (status == 0 && !wrong_image(c, b, h.flash.image, s)) ++next_right[no_scout][state];
        if (status == 0) return;
        // What the refusal needs: the changed byte put back where the sector
        // does not hold its new version, and a written sector's new version
        // from a copy of the new image; a run then finishes.
        const size_t from = static_cast<size_t>(s) * kSector;
        if (!same_sector(h.flash.image, b.expected, static_cast<uint32_t>(s))) {
          if (state == kWritten)
            std::copy(b.expected.begin() + from, b.expected.begin() + from + kSector, h.flash.image.begin() + from);
          else
            change_byte(c, h.flash.image, static_cast<uint32_t>(s));
        }
        // (In-place file-system sections, which keep the XOR of their
        // buffers' parts, are counted apart.)
        bool in_place = false;
        for (const kvgen::SectionScript& section : c.sections) in_place |= (section.extra_flags & KV_FLAG_IN_PLACE_FS) != 0;
        ++(in_place ? mended_in_place : mended)[no_scout][state];
        status = h.run(KV_OP_UPDATE);
        if (status == 0 && h.flash.image == b.expected) {
          ++(in_place ? mended_in_place_right : mended_right)[no_scout][state];
        } else if (taken_for_torn) {
          ++torn_like[no_scout][state];
        } else if (first_unmended[no_scout][state].empty()) {
          char text[32];
          snprintf(text, sizeof(text), ": 0x%08x", status);
          first_unmended[no_scout][state] = ", first: " + at + text;
        }
      };
      long sector[kStates];
      changed_sectors(c, b, b.old_image, sector);
      const kvgen::Bytes no_backup(clean.flash.backup.size(), 0xEE);
      {
        // Before the first run: the first, a middle and the last sector of
        // the first section's update order.
        const kvgen::SectionPlan& p = b.delta.plans[0];
        const uint32_t base = c.sections[0].offset / kSector;
        for (uint32_t k : {0u, p.changed / 2, p.changed ? p.changed - 1 : 0u}) {
          if (k >= p.changed) continue;
          rerun(kBeforeRebuilt, b.old_image, no_backup, base + p.order[k], "before the first run");
        }
        rerun(kBeforeLeftAlone, b.old_image, no_backup, sector[kBeforeLeftAlone], "before the first run");
      }
      for (long n = 0; n < writes; ++n) {
        for (bool torn : {false, true}) {
          ImageHarness h(kBlock, b.old_image, backup_blocks(b));
          h.flash.delta = b.delta.bytes;
          ASSERT_EQ(h.run(KV_OP_UPDATE, n, torn), kvsim::kCutStatus) << c.name << " cut " << n;
          changed_sectors(c, b, h.flash.image, sector);
          const std::string where = std::string("cut ") + std::to_string(n) + (torn ? " torn" : "");
          for (int state = kNext; state <= kLeftAlone; ++state) rerun(state, h.flash.image, h.flash.backup, sector[state], where);
        }
      }
    }
  }
  std::string figures;
  for (int no_scout = 0; no_scout < 2; ++no_scout) {
    for (int state = 0; state < kStates; ++state) {
      figures += std::string(figures.empty() ? "" : "; ") + (no_scout ? "without the scout, " : "scouted, ") + kStateNames[state] +
                 ": " + std::to_string(runs[no_scout][state]) + " reruns, " + std::to_string(right[no_scout][state]) + " end right, " +
                 std::to_string(wrong[no_scout][state]) + " end 0 over a wrong image, " + std::to_string(refused[no_scout][state]) +
                 " refused, of whose next runs " + std::to_string(next_right[no_scout][state]) + " end right and " +
                 std::to_string(next_wrong[no_scout][state]) + " end 0 over a wrong image; " +
                 std::to_string(mended_right[no_scout][state]) + " of " + std::to_string(mended[no_scout][state]) +
                 " end right once the sector is mended (in-place file-system sections: " +
                 std::to_string(mended_in_place_right[no_scout][state]) + " of " + std::to_string(mended_in_place[no_scout][state]) +
                 "; taken for a torn block and not mended: " + std::to_string(torn_like[no_scout][state]) + ")";
      // Every refusal is mended but where the changed byte was taken for
      // the torn block of the next sector's write; those stay few (a
      // handful of the thousands of reruns) and never end 0 over a wrong
      // image.
      EXPECT_EQ(mended_right[no_scout][state] + mended_in_place_right[no_scout][state] + torn_like[no_scout][state],
                mended[no_scout][state] + mended_in_place[no_scout][state])
          << (no_scout ? "without the scout, " : "scouted, ") << kStateNames[state] << first_unmended[no_scout][state];
      EXPECT_LE(torn_like[no_scout][state] * 100, mended[no_scout][state] + mended_in_place[no_scout][state])
          << (no_scout ? "without the scout, " : "scouted, ") << kStateNames[state];
      EXPECT_GT(runs[no_scout][state], 10) << kStateNames[state];
      EXPECT_EQ(wrong[no_scout][state], 0) << (no_scout ? "without the scout, " : "scouted, ") << kStateNames[state]
                                           << first[no_scout][state];
      EXPECT_EQ(next_wrong[no_scout][state], 0) << (no_scout ? "without the scout, " : "scouted, ") << kStateNames[state]
                                                << first[no_scout][state];
    }
  }
  RecordProperty("figures", figures);
  printf("changed bytes: %s\n", figures.c_str());
}

}  // namespace

namespace {

uint32_t load_le(const kvgen::Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void store_le(kvgen::Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Word 0 of the header at `at`: CRC-32 of the bytes from at + 4 up to the
// header's size.
void sign_header(kvgen::Bytes& delta, size_t at) {
  const uint32_t size = load_le(delta, at + 4);
  store_le(delta, at, static_cast<uint32_t>(crc32(0, delta.data() + at + 4, size - 4)));
}

// Corrupt deltas with the right signatures: one section's header claims
// further code-filter range lists and a second address map (flags2 bit 2)
// that its streams do not hold, or one byte in the middle of one of a
// section's streams is changed. An update run alone over them (no verify
// before it), scouted or not, never answers 0 over a wrong image, and
// leaves no sector holding neither version.
TEST(ImageCore, AnUpdateAloneOverACorruptSignedDeltaNeverAnswersSuccessOverAWrongImage) {
  long deltas = 0, runs = 0, refused = 0, right = 0;
  for (const scripts::Case& c : scripts::table(kSector, kOldSectors)) {
    Built b = build(c);
    if (b.delta.plans.size() != c.sections.size()) continue;
    // The section headers: the main header is the only one of a
    // single-section delta; else they follow it from offset 100.
    std::vector<size_t> headers;
    if (!c.multi) {
      headers.push_back(0);
    } else {
      for (size_t at = 100; headers.size() < c.sections.size(); at += (load_le(b.delta.bytes, at + 4) + 3) & ~3u) headers.push_back(at);
    }
    std::vector<std::pair<std::string, kvgen::Bytes>> corrupt;
    for (size_t i = 0; i < headers.size(); ++i) {
      if (b.delta.plans[i].changed == 0) continue;
      const size_t h = headers[i];
      kvgen::Bytes delta = b.delta.bytes;
      store_le(delta, h + 36, load_le(delta, h + 36) | KV_FLAGS2_SECOND_MAP);
      corrupt.push_back({"section " + std::to_string(i) + " with flags2 bit 2", delta});
      // The body: after the header, the excluded ranges and the internal
      // buffer numbers, a coding byte and six stream lengths.
      const size_t body = h + 100 + 12 * load_le(b.delta.bytes, h + 16) + 2 * load_le(b.delta.bytes, h + 28);
      size_t stream = body + 25;
      for (int k = 0; k < 6; ++k) {
        const uint32_t length = load_le(b.delta.bytes, body + 1 + 4 * k);
        if (length) {
          delta = b.delta.bytes;
          delta[stream + length / 2] ^= 0x5A;
          corrupt.push_back({"section " + std::to_string(i) + " stream " + std::to_string(k) + " byte changed", delta});
        }
        stream += length;
      }
      for (size_t j = corrupt.size(); j > 0 && corrupt[j - 1].first.rfind("section " + std::to_string(i), 0) == 0; --j) {
        if (h) sign_header(corrupt[j - 1].second, h);
        sign_header(corrupt[j - 1].second, 0);
      }
    }
    for (const auto& bad : corrupt) {
      const kvgen::Bytes& delta = bad.second;
      ++deltas;
      for (uint32_t operation : {KV_OP_UPDATE, KV_OP_UPDATE_NO_SCOUT}) {
        const std::string at = c.name + ", " + bad.first + ", operation " + std::to_string(operation);
        ImageHarness h(kBlock, b.old_image, backup_blocks(b));
        h.flash.delta = delta;
        const uint32_t status = h.run(operation);
        ++runs;
        if (status) {
          ++refused;
          // The sound delta of the same update finishes what was started.
          h.flash.delta = b.delta.bytes;
          EXPECT_EQ(h.run(operation), 0u) << at << ", then the sound delta";
          EXPECT_EQ(h.flash.image, b.expected) << at << ", then the sound delta";
        } else {
          EXPECT_EQ(h.flash.image, b.expected) << at << ": 0 over a wrong image";
          right += h.flash.image == b.expected;
        }
        EXPECT_LT(sector_of_neither(c, b, h.flash.image), 0) << at;
      }
    }
  }
  EXPECT_GT(deltas, 20);
  EXPECT_EQ(refused + right, runs);
  RecordProperty("figures", std::to_string(deltas) + " deltas, " + std::to_string(runs) + " runs, " + std::to_string(refused) +
                                " refused, " + std::to_string(right) + " end right");
  printf("corrupt signed deltas: %ld deltas, %ld runs, %ld refused, %ld end right\n", deltas, runs, refused, right);
}

}  // namespace
