// Operations of the image core, its header checks, crafted resume
// positions, and the refusals made before any write.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "delta_scripts.h"
#include "engine/core_state.h"
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/image_core.h"
#include "image_harness.h"

namespace {

constexpr uint32_t kBlock = 1024;
constexpr uint32_t kSector = 2048;
constexpr uint32_t kOldSectors = 12;
constexpr uint32_t kImageSectors = kOldSectors + 6;

struct Fixture {
  kvgen::Bytes old_image = scripts::random_bytes(kImageSectors * kSector, 77);
  kvgen::DeltaOptions options;
  std::vector<kvgen::SectionScript> sections;
  kvgen::Delta delta;
  kvgen::Bytes expected;

  explicit Fixture(const std::string& name, uint32_t flags = 0x80000000u) {
    options.sector_size = kSector;
    options.block_size = kBlock;
    options.flags = flags;
    for (const scripts::Case& c : scripts::table(kSector, kOldSectors))
      if (c.name == name) {
        sections = c.sections;
        options.multi_section = c.multi;
      }
    delta = kvgen::write_delta(old_image, sections, options);
    expected = kvgen::expected_image(old_image, sections, options);
  }
  uint32_t blocks() const { return delta.num_buffers * (kSector / kBlock) + 2; }
};

uint32_t load32(const kvgen::Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24); }

TEST(ImageOps, VerifyTargetWritesNothingAndChecksEverySector) {
  Fixture f("swap");
  ImageHarness h(kBlock, f.old_image, f.blocks());
  h.flash.delta = f.delta.bytes;
  EXPECT_EQ(h.run(KV_OP_VERIFY_TARGET), 0u);
  EXPECT_TRUE(h.flash.log.empty());
  EXPECT_EQ(h.flash.image, f.old_image);
  EXPECT_EQ(h.flash.progress.back(), 100u);
  // A wrong new signature (sector 0's) is found without a write.
  kvgen::Bytes bad = f.delta.bytes;
  size_t sigs = 0;
  // Locate the new-signature table of the single section: its first entry
  // is the signature of the new content's sector 0, found by value.
  kvgen::Bytes old_section(f.old_image.begin(), f.old_image.begin() + kOldSectors * kSector);
  kvgen::Bytes content = kvgen::section_content(old_section, f.sections[0]);
  uint32_t sig1 = kvgen::excluded_signature({}, true, content.data(), 0, kSector, 0);
  for (size_t i = 100; i + 4 <= bad.size(); ++i)
    if (load32(bad, i) == sig1) sigs = i;
  ASSERT_NE(sigs, 0u);
  bad[sigs] ^= 1;
  kvgen::fix_signature(bad);
  ImageHarness w(kBlock, f.old_image, f.blocks());
  w.flash.delta = bad;
  EXPECT_EQ(w.run(KV_OP_VERIFY_TARGET), KV_ERR_TARGET_SIGNATURE);
  EXPECT_TRUE(w.flash.log.empty());
  bool traced = false;
  for (const std::string& t : w.flash.traces) traced |= t.rfind("Kolvane: Mismatch in signature. curr_sect 0x00000000", 0) == 0;
  EXPECT_TRUE(traced);
  // The same delta under update stops before its first write.
  ImageHarness u(kBlock, f.old_image, f.blocks());
  u.flash.delta = bad;
  uint32_t status = u.run(KV_OP_UPDATE);
  EXPECT_EQ(status, KV_ERR_TARGET_SIGNATURE);
}

TEST(ImageOps, VerifySourceAcceptsTheOldImageOnly) {
  Fixture f("shift_insert");
  ImageHarness h(kBlock, f.old_image, f.blocks());
  h.flash.delta = f.delta.bytes;
  EXPECT_EQ(h.run(KV_OP_VERIFY_SOURCE), 0u);
  EXPECT_TRUE(h.flash.log.empty());
  ASSERT_FALSE(h.flash.progress.empty());
  EXPECT_EQ(h.flash.progress.back(), 100u);
  // Half updated: cut in the middle, then verify source.
  ImageHarness half(kBlock, f.old_image, f.blocks());
  half.flash.delta = f.delta.bytes;
  EXPECT_EQ(half.run(KV_OP_UPDATE, 12), kvsim::kCutStatus);
  EXPECT_EQ(half.run(KV_OP_VERIFY_SOURCE), KV_ERR_NOT_SOURCE);
  EXPECT_EQ(half.flash.traces.back(), "Kolvane: image is not A, delta section 0\n");
}

// Resume positions the scout finds on crafted half-updated images.
TEST(ImageOps, ResumePositionsOnCraftedImages) {
  Fixture f("shift_insert");
  const uint32_t n = f.delta.plans[0].changed;
  ASSERT_GT(n, 3u);
  // The k-th target write (0-based) in the clean run's log.
  ImageHarness clean(kBlock, f.old_image, f.blocks());
  clean.flash.delta = f.delta.bytes;
  ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u);
  std::vector<long> target_writes;
  for (size_t i = 0; i < clean.flash.log.size(); ++i)
    if (!clean.flash.log[i].backup) target_writes.push_back(static_cast<long>(i));
  ASSERT_EQ(target_writes.size(), 2u * n);  // two blocks per sector
  auto resume_after = [&](long cut, bool torn) {
    ImageHarness h(kBlock, f.old_image, f.blocks());
    h.flash.delta = f.delta.bytes;
    if (cut >= 0) {
      EXPECT_EQ(h.run(KV_OP_UPDATE, cut, torn), kvsim::kCutStatus);
    }
    // The next run stops at its first write: the scout has decided.
    h.run(KV_OP_UPDATE, 0);
    return kv_resume_positions[0];
  };
  EXPECT_EQ(resume_after(-1, false), 0u);                       // start
  EXPECT_EQ(resume_after(target_writes[6], false), 6u);          // three sectors written
  EXPECT_EQ(resume_after(target_writes[7], false), 7u);          // sector 3 half written (one block)
  EXPECT_EQ(resume_after(target_writes[6], true), 7u);           // sector 3 torn
  ImageHarness done(kBlock, f.old_image, f.blocks());
  done.flash.image = f.expected;
  done.flash.delta = f.delta.bytes;
  EXPECT_EQ(done.run(KV_OP_UPDATE), 0u);
  EXPECT_EQ(kv_resume_positions[0], 2 * n);                      // finished
  EXPECT_TRUE(done.flash.log.empty());
  EXPECT_EQ(done.flash.image, f.expected);
}

TEST(ImageOps, HeaderChecksGiveTheirStatusAndTrace) {
  struct Case {
    uint32_t word, value;
    uint32_t operation;
    uint32_t status;
    const char* trace;
  };
  const Case cases[] = {
      {9, 1, KV_OP_UPDATE, KV_ERR_REVERSE, "Kolvane: The UPI was not compiled to support reverse delta.\n"},
      {2, 62301, KV_OP_UPDATE, KV_ERR_DELTA_VERSION,
       "Kolvane: UPI version 62300 does not match delta version 62301 and not scout mode\n"},
      {3, 62251, KV_OP_VERIFY_SOURCE, KV_ERR_SCOUT_VERSION,
       "Kolvane: delta scout version 62251 and UPI scout version 62250 does not match\n"},
      {16, 0x7FFFFFFF, KV_OP_UPDATE, KV_ERR_NO_RAM, nullptr},
      {0, 0x12345678, KV_OP_UPDATE, KV_ERR_DELTA_SIGNATURE,
       "Kolvane: delta is corrupt (signature failure) [0x8000013c]\n"},
      {6, 10001, KV_OP_UPDATE, KV_ERR_TOO_MANY_BUFFERS, nullptr},
      {6, 50, KV_OP_UPDATE, KV_ERR_BUFFERS,
       "Kolvane: number of buffer not match, delta created with = 50, given = 12\n"},
      {5, 2, KV_OP_UPDATE, KV_ERR_FRAGMENTS, nullptr},
      {14, 3000, KV_OP_UPDATE, KV_ERR_SECTOR_SIZE, nullptr},
      {14, 0, KV_OP_UPDATE, KV_ERR_SECTOR_SIZE, nullptr},
  };
  for (const Case& c : cases) {
    Fixture f("swap");
    kvgen::Bytes d = f.delta.bytes;
    for (int i = 0; i < 4; ++i) d[4 * c.word + i] = static_cast<uint8_t>(c.value >> (8 * i));
    if (c.word != 0) kvgen::fix_signature(d);
    // The bare-delta check of the installer runs first; the core's own
    // checks are reached through upi_main directly.
    ImageHarness h(kBlock, f.old_image, 12);
    h.flash.delta = d;
    kvsim::current = &h.flash;
    h.flash.begin_run();
    memset(&vcmG, 0, sizeof(vcmG));
    efd_reset_globals();
    efd_mode = EFD_MODE_COMPAT;
    static const uint32_t hint[3] = {0, 0, 0};
    uint32_t status = upi_main(0, 0, static_cast<uint32_t>(f.old_image.size()), h.low.data(), 1u << 20, nullptr, 0, h.backups, 12,
                               c.operation, 12, hint);
    efd_mode = EFD_MODE_NONE;
    kvsim::current = nullptr;
    EXPECT_EQ(status, c.status) << "word " << c.word;
    EXPECT_TRUE(h.flash.log.empty());
    if (c.trace != nullptr) {
      bool found = false;
      for (const std::string& t : h.flash.traces) found |= t == c.trace;
      EXPECT_TRUE(found) << c.trace;
    }
  }
}

TEST(ImageOps, NewSizeZeroIsNothingToDo) {
  Fixture f("swap");
  kvgen::Bytes d = f.delta.bytes;
  for (int i = 0; i < 4; ++i) d[4 * 13 + i] = 0;
  for (int i = 0; i < 4; ++i) d[4 * 2 + i] = 0;  // not even the version is checked
  ImageHarness h(kBlock, f.old_image, f.blocks());
  h.flash.delta = d;
  kvsim::current = &h.flash;
  memset(&vcmG, 0, sizeof(vcmG));
  efd_reset_globals();
  efd_mode = EFD_MODE_COMPAT;
  static const uint32_t hint[3] = {0, 0, 0};
  EXPECT_EQ(upi_main(0, 0, 1u << 20, h.low.data(), 1u << 20, nullptr, 0, h.backups, f.blocks(), KV_OP_UPDATE, 12, hint),
            0u);
  efd_mode = EFD_MODE_NONE;
  kvsim::current = nullptr;
}

TEST(ImageOps, InvalidOperationAfterTheStartTraces) {
  Fixture f("swap");
  ImageHarness h(kBlock, f.old_image, f.blocks());
  h.flash.delta = f.delta.bytes;
  kvsim::current = &h.flash;
  memset(&vcmG, 0, sizeof(vcmG));
  efd_reset_globals();
  efd_mode = EFD_MODE_COMPAT;
  static const uint32_t hint[3] = {0, 0, 0};
  EXPECT_EQ(upi_main(0, 0, 1u << 20, h.low.data(), 1u << 20, nullptr, 0, h.backups, f.blocks(), 6, 12, hint), KV_ERR_OPERATION);
  EXPECT_EQ(h.flash.traces.back(), "Kolvane: Invalid operation number 6\n");
  efd_mode = EFD_MODE_NONE;
  kvsim::current = nullptr;
}

// Malformed layouts are refused before any block is written.
TEST(ImageOps, LayoutRefusalsComeBeforeAnyWrite) {
  struct Case {
    const char* what;
    int section;
    uint32_t word, value;
    uint32_t status;
  };
  const Case cases[] = {
      {"section past the partition", -1, DH_NEW_LENGTH, (kImageSectors + 1) * kSector, KV_ERR_LAYOUT},
      {"section past the partition (old side)", -1, DH_OLD_LENGTH, (kImageSectors + 3) * kSector, KV_ERR_LAYOUT},
      {"section base past the partition", -1, DH_OLD_OFFSET, 0x7FFF0000u, KV_ERR_LAYOUT},
  };
  for (const Case& c : cases) {
    Fixture f("swap");
    kvgen::Bytes d = f.delta.bytes;
    kvgen::patch_header_word(d, f.options, c.section, c.word, c.value);
    if (c.word == DH_OLD_OFFSET) kvgen::patch_header_word(d, f.options, c.section, DH_NEW_OFFSET, c.value);
    ImageHarness h(kBlock, f.old_image, f.blocks());
    h.flash.delta = d;
    EXPECT_EQ(h.run(KV_OP_UPDATE), c.status) << c.what;
    EXPECT_TRUE(h.flash.log.empty()) << c.what;
    EXPECT_EQ(h.flash.image, f.old_image) << c.what;
    EXPECT_EQ(h.flash.out_of_range_writes, 0);
  }
  // Section buffer counts above the main header's.
  {
    Fixture f("two_sections");
    kvgen::Bytes d = f.delta.bytes;
    kvgen::patch_header_word(d, f.options, 1, DH_NUM_BUFFERS, f.delta.num_buffers + 1);
    ImageHarness h(kBlock, f.old_image, f.blocks() + 8);
    h.flash.delta = d;
    EXPECT_EQ(h.run(KV_OP_UPDATE), KV_ERR_BUFFERS);
    EXPECT_TRUE(h.flash.log.empty());
  }
  // A block size of 0.
  {
    Fixture f("swap");
    ImageHarness h(kBlock, f.old_image, f.blocks());
    h.flash.delta = f.delta.bytes;
    h.flash.block_size = 0;
    h.partition->block_size = kBlock;
    EXPECT_EQ(h.run(KV_OP_UPDATE), KV_ERR_SECTOR_SIZE);
    EXPECT_TRUE(h.flash.log.empty());
  }
}

// Internal buffers below the end of either version would be erased with
// new content in them: refused.
TEST(ImageOps, InternalBuffersMustLieBehindTheSection) {
  kvgen::Bytes old_image = scripts::random_bytes(kImageSectors * kSector, 5);
  kvgen::DeltaOptions opt;
  opt.sector_size = kSector;
  opt.block_size = kBlock;
  for (const scripts::Case& c : scripts::table(kSector, kOldSectors)) {
    if (c.name != "swap") continue;
    std::vector<kvgen::SectionScript> s = c.sections;
    s[0].internal_sectors = {kOldSectors + 2};
    kvgen::Delta good = kvgen::write_delta(old_image, s, opt);
    kvgen::Bytes expected = kvgen::expected_image(old_image, s, opt);
    ImageHarness h(kBlock, old_image, good.num_buffers * 2 + 2);
    h.flash.delta = good.bytes;
    EXPECT_EQ(h.run(KV_OP_UPDATE), 0u);
    EXPECT_EQ(h.flash.image, expected);
    s[0].internal_sectors = {kOldSectors - 1};
    kvgen::Delta bad = kvgen::write_delta(old_image, s, opt);
    ImageHarness b(kBlock, old_image, bad.num_buffers * 2 + 2);
    b.flash.delta = bad.bytes;
    EXPECT_EQ(b.run(KV_OP_UPDATE), KV_ERR_LAYOUT);
    EXPECT_TRUE(b.flash.log.empty());
    EXPECT_EQ(b.flash.image, old_image);
  }
}

}  // namespace

namespace {

// Runs a delta whose plan is unsound and checks it is refused as corrupt
// before the first write; gives the harness for further checks.
std::unique_ptr<ImageHarness> expect_refused_before_any_write(const kvgen::Bytes& old_image,
                                                              const kvgen::Delta& d, const std::string& what) {
  auto h = std::make_unique<ImageHarness>(kBlock, old_image, d.num_buffers * 2 + 2);
  h->flash.delta = d.bytes;
  EXPECT_EQ(h->run(KV_OP_UPDATE), KV_ERR_CORRUPT) << what;
  EXPECT_TRUE(h->flash.log.empty()) << what;
  EXPECT_EQ(h->flash.image, old_image) << what;
  return h;
}

// Plans that would lose data (a kept piece without a buffer, or more bytes
// than a buffer holds) are refused before the first write.
TEST(ImageOps, UnsoundPlansAreRefusedBeforeAnyWrite) {
  for (int fault : {1, 2}) {
    kvgen::Bytes old_image = scripts::random_bytes(kImageSectors * kSector, 77);
    kvgen::DeltaOptions opt;
    opt.sector_size = kSector;
    opt.block_size = kBlock;
    opt.plan_fault = fault;
    for (const scripts::Case& c : scripts::table(kSector, kOldSectors)) {
      if (c.name != "reversed_order" && c.name != "shift_insert") continue;
      expect_refused_before_any_write(old_image, kvgen::write_delta(old_image, c.sections, opt),
                                      c.name + " fault " + std::to_string(fault));
    }
  }
}

// A patched span that names no old sector of the section, and a last
// buffer whose pieces would reach into the marker's 6 bytes, are refused
// before the first write; the same deltas written soundly apply.
TEST(ImageOps, UnsoundPatchedAndMarkerPlansAreRefusedBeforeAnyWrite) {
  for (int fault : {3, 4}) {
    kvgen::Bytes old_image = scripts::random_bytes(kImageSectors * kSector, 77);
    for (const scripts::Case& table_case : scripts::table(kSector, kOldSectors)) {
      if (table_case.name != (fault == 3 ? "reversed_order_patched" : "tight_last_buffer_marker")) continue;
      scripts::Case c = table_case;
      if (fault == 4) {
        // Every target keeps one byte more than the last buffer has room for.
        std::vector<kvgen::Op> ops;
        for (uint32_t i = 0; i + 1 < kOldSectors; ++i) {
          ops.push_back(kvgen::Op::copy((i + 1) * kSector, kSector - 5));
          ops.push_back(kvgen::Op::literal(scripts::random_bytes(5, 60 + i)));
        }
        ops.push_back(kvgen::Op::copy(0, kSector));
        c.sections[0].ops = ops;
      }
      kvgen::DeltaOptions opt;
      opt.sector_size = kSector;
      opt.block_size = kBlock;
      c.apply(opt);
      if (fault == 3) {
        kvgen::Delta good = kvgen::write_delta(old_image, c.sections, opt);
        ImageHarness g(kBlock, old_image, good.num_buffers * 2 + 2);
        g.flash.delta = good.bytes;
        EXPECT_EQ(g.run(KV_OP_UPDATE), 0u);
        EXPECT_EQ(g.flash.image, kvgen::expected_image(old_image, c.sections, opt));
      }
      opt.plan_fault = fault;
      auto h = expect_refused_before_any_write(old_image, kvgen::write_delta(old_image, c.sections, opt),
                                               c.name + " fault " + std::to_string(fault));
      if (fault == 4) {
        bool traced = false;
        for (const std::string& t : h->flash.traces) traced |= t.find("overflows") != std::string::npos;
        EXPECT_TRUE(traced);
      }
    }
  }
}

// An in-place file-system section whose pieces do not fit its buffer area
// is refused before any write.
TEST(ImageOps, InPlaceAreaTooSmallIsRefusedBeforeAnyWrite) {
  Fixture f("reversed_order_in_place");
  ASSERT_GT(f.delta.num_buffers, 0u);
  kvgen::Bytes d = f.delta.bytes;
  kvgen::patch_header_word(d, f.options, -1, DH_NUM_BUFFERS, f.delta.num_buffers - 1);
  ImageHarness h(kBlock, f.old_image, f.blocks());
  h.flash.delta = d;
  EXPECT_EQ(h.run(KV_OP_UPDATE), KV_ERR_CORRUPT);
  EXPECT_TRUE(h.flash.log.empty());
  EXPECT_EQ(h.flash.image, f.old_image);
}

// Bytes inside excluded ranges may differ on the device: signatures leave
// them out and the delta moves them as they are.
TEST(ImageOps, ExcludedRangesMayDifferOnTheDevice) {
  Fixture f("excluded_ranges");
  kvgen::Bytes device = f.old_image;
  for (const kvgen::Excluded& e : f.sections[0].excluded)
    for (uint32_t i = 0; i < e.length; ++i) device[e.old_offset + i] ^= 0x5A;
  kvgen::Bytes expected = kvgen::expected_image(device, f.sections, f.options);
  ImageHarness h(kBlock, device, f.blocks());
  h.flash.delta = f.delta.bytes;
  EXPECT_EQ(h.run(KV_OP_UPDATE), 0u);
  EXPECT_EQ(h.flash.image, expected);
  EXPECT_NE(expected, f.expected);
  // A difference outside the ranges is a wrong source.
  device[7] ^= 1;
  ImageHarness w(kBlock, device, f.blocks());
  w.flash.delta = f.delta.bytes;
  EXPECT_EQ(w.run(KV_OP_VERIFY_SOURCE), KV_ERR_NOT_SOURCE);
}

// With the marker, a section whose unchanged sectors do not match asks the
// marker: one naming a later section means this one is finished. The
// later section's marker may lie in the backup area or, when its last
// buffer is an image sector, only there (its header names that sector).
TEST(ImageOps, MarkerDecidesWhenSignaturesCannot) {
  for (const char* name : {"two_sections", "two_sections_marker_internal"}) {
    Fixture f(name, 0x80000080u);
    // Section 0 swaps two sectors and leaves the others in place.
    f.sections[0].ops = {kvgen::Op::copy(0, kSector), kvgen::Op::copy(3 * kSector, kSector), kvgen::Op::copy(2 * kSector, kSector),
                         kvgen::Op::copy(kSector, kSector), kvgen::Op::copy(4 * kSector, 2 * kSector)};
    f.delta = kvgen::write_delta(f.old_image, f.sections, f.options);
    f.expected = kvgen::expected_image(f.old_image, f.sections, f.options);
    const bool internal = !f.sections[1].internal_sectors.empty();
    ImageHarness clean(kBlock, f.old_image, f.blocks());
    clean.flash.delta = f.delta.bytes;
    ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u) << name;
    ASSERT_EQ(clean.flash.image, f.expected) << name;
    // Section 1's last target write, found in the log by address.
    const uint32_t half = f.sections[1].offset, end = kOldSectors * kSector;
    long last_section1 = -1;
    for (size_t i = 0; i < clean.flash.log.size(); ++i)
      if (!clean.flash.log[i].backup && clean.flash.log[i].address >= half && clean.flash.log[i].address < end)
        last_section1 = static_cast<long>(i);
    ASSERT_GT(last_section1, 0) << name;
    ImageHarness h(kBlock, f.old_image, f.blocks());
    h.flash.delta = f.delta.bytes;
    ASSERT_EQ(h.run(KV_OP_UPDATE, last_section1), kvsim::kCutStatus);  // late in section 1, its marker written
    // Where section 1's marker stands: in the backup area, or only in the
    // image sector that serves as its last buffer.
    const uint8_t mark[6] = {'K', 'V', 'L', 'T', 1, 0};
    bool in_backup = std::search(h.flash.backup.begin(), h.flash.backup.end(), mark, mark + 6) != h.flash.backup.end();
    EXPECT_EQ(in_backup, !internal) << name;
    if (internal) {
      const size_t last = f.sections[1].offset + static_cast<size_t>(f.sections[1].internal_sectors.back() + 1) * kSector;
      EXPECT_TRUE(std::equal(mark, mark + 6, h.flash.image.begin() + last - 6)) << name;
    }
    // Spoil an unchanged sector of section 0: its signatures cannot tell
    // whether the section was done, the marker (naming section 1) can.
    const kvgen::SectionPlan& p0 = f.delta.plans[0];
    ASSERT_LT(p0.changed, p0.order.size());
    uint32_t unchanged = p0.order[p0.changed];
    ASSERT_LT(unchanged * kSector, half);
    h.flash.image[unchanged * kSector + 5] ^= 0xFF;
    uint32_t status = h.run(KV_OP_UPDATE);
    ASSERT_EQ(status, 0u) << name;
    kvgen::Bytes expected = f.expected;
    expected[unchanged * kSector + 5] ^= 0xFF;
    EXPECT_EQ(h.flash.image, expected) << name;
  }
}

}  // namespace

namespace {

uint32_t run_core(ImageHarness& h, uint32_t blocks, uint32_t operation, const uint32_t* hint, uint32_t flags = 0) {
  kvsim::current = &h.flash;
  h.flash.begin_run();
  memset(&vcmG, 0, sizeof(vcmG));
  vcmG.flags = flags;
  efd_reset_globals();
  efd_mode = EFD_MODE_COMPAT;
  uint32_t status = upi_main(0, 0, static_cast<uint32_t>(h.flash.image.size()), h.low.data(), 1u << 20, nullptr, 0, h.backups,
                             blocks, operation, 12, hint);
  efd_mode = EFD_MODE_NONE;
  kvsim::current = nullptr;
  return status;
}

// One run of the staged operations on h's flash, straight through the core
// (the installer serves neither): the second stage works on the core state
// and the work RAM the first stage left, so nothing is reset between them.
uint32_t run_stage(ImageHarness& h, kvsim::LowMemory& internal, uint32_t blocks, uint32_t operation) {
  kvsim::current = &h.flash;
  h.flash.begin_run();
  efd_mode = EFD_MODE_COMPAT;
  static const uint32_t hint[3] = {0, 0, 0};
  const uint32_t status = upi_main(0, 0, static_cast<uint32_t>(h.flash.image.size()), h.low.data(), 1u << 20, internal.data(),
                                   internal.size(), h.backups, blocks, operation, 12, hint);
  efd_mode = EFD_MODE_NONE;
  kvsim::current = nullptr;
  return status;
}

// A staged first stage and the second stage after it, on fresh engine
// state: the first stage's status and the second stage's.
struct StagedRun {
  uint32_t first, second;
  long writes_between;  // block writes of the second stage
  bool read_went_wrong;  // in the first stage
};

StagedRun staged_update(ImageHarness& h, kvsim::LowMemory& internal, uint32_t blocks) {
  memset(&vcmG, 0, sizeof(vcmG));
  efd_reset_globals();
  StagedRun r{};
  r.first = run_stage(h, internal, blocks, KV_OP_STAGED_UPDATE);
  const long writes = h.flash.writes;
  r.read_went_wrong = h.flash.read_went_wrong;
  h.flash.reads_right();
  r.second = run_stage(h, internal, blocks, KV_OP_SECOND_STAGE);
  r.writes_between = h.flash.writes - writes;
  return r;
}

// The second stage of a staged update answers the status the core stored.
// A first stage that stopped with a status (a read that failed anywhere in
// it, back-buffer blocks read back after their write among them; a rebuilt
// sector that does not match its signature) leaves that status stored
// whichever step found it: the second stage after it answers that status
// and writes nothing, never 0 over the unfinished image. Every image read
// of the first stage of each single-section case fails once in turn, with
// the read-back check on; and one byte of each stream of each case's delta
// is changed, the delta signed again.
TEST(ImageOps, ASecondStageAfterAFirstStageThatStoppedAnswersItsStatus) {
  long failed_reads = 0, wrong_sectors = 0;
  kvsim::LowMemory internal{1u << 20};
  for (const scripts::Case& c : scripts::table(kSector, kOldSectors)) {
    if (c.multi) continue;
    Fixture f(c.name, 0x80000000u | KV_FLAG_READ_BACK);
    ImageHarness clean(kBlock, f.old_image, f.blocks());
    clean.flash.delta = f.delta.bytes;
    const StagedRun sound = staged_update(clean, internal, f.blocks());
    ASSERT_EQ(sound.first, 0u) << c.name;
    ASSERT_EQ(sound.second, 0u) << c.name;
    ASSERT_EQ(clean.flash.image, f.expected) << c.name;
    for (long n = 0;; ++n) {
      ImageHarness h(kBlock, f.old_image, f.blocks());
      h.flash.delta = f.delta.bytes;
      h.flash.fail_image_read = n;
      const StagedRun r = staged_update(h, internal, f.blocks());
      if (!r.read_went_wrong) break;
      ++failed_reads;
      const std::string at = c.name + ", image read " + std::to_string(n) + " fails";
      EXPECT_EQ(r.first, kvsim::kReadFailure) << at;
      EXPECT_EQ(r.second, r.first) << at;
      EXPECT_EQ(r.writes_between, 0) << at;
    }
    const kvgen::Bytes& sound_delta = f.delta.bytes;
    const size_t body = 100 + 12 * load32(sound_delta, 16) + 2 * load32(sound_delta, 28);
    size_t stream = body + 25;
    for (int k = 0; k < 6; ++k) {
      const uint32_t length = load32(sound_delta, body + 1 + 4 * k);
      if (length == 0) continue;
      kvgen::Bytes bad = sound_delta;
      bad[stream + length / 2] ^= 0x5A;
      stream += length;
      kvgen::fix_signature(bad);
      ImageHarness h(kBlock, f.old_image, f.blocks());
      h.flash.delta = bad;
      const StagedRun r = staged_update(h, internal, f.blocks());
      const std::string at = c.name + ", a byte of stream " + std::to_string(k) + " changed";
      if (r.first == 0) {
        EXPECT_EQ(h.flash.image, f.expected) << at;
        continue;
      }
      wrong_sectors += r.first == KV_ERR_TARGET_SIGNATURE;
      EXPECT_EQ(r.second, r.first) << at;
      EXPECT_EQ(r.writes_between, 0) << at;
    }
  }
  printf("staged: %ld failed reads, %ld wrong rebuilt sectors\n", failed_reads, wrong_sectors);
  EXPECT_GT(failed_reads, 300);
  EXPECT_GT(wrong_sectors, 0);
}

TEST(ImageOps, ResumeHintSkipsTheScout) {
  Fixture f("shift_insert");
  ImageHarness clean(kBlock, f.old_image, f.blocks());
  clean.flash.delta = f.delta.bytes;
  ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u);
  std::vector<long> target_writes;
  for (size_t i = 0; i < clean.flash.log.size(); ++i)
    if (!clean.flash.log[i].backup) target_writes.push_back(static_cast<long>(i));
  // Two sectors written, then the power went: a hint of 5 resumes at 4.
  ImageHarness h(kBlock, f.old_image, f.blocks());
  h.flash.delta = f.delta.bytes;
  ASSERT_EQ(h.run(KV_OP_UPDATE, target_writes[4]), kvsim::kCutStatus);
  const long reads_before = h.flash.read_calls;
  static const uint32_t hint[3] = {0, 0, 5};
  ASSERT_EQ(run_core(h, f.blocks(), KV_OP_UPDATE, hint), 0u);
  EXPECT_EQ(h.flash.image, f.expected);
  EXPECT_GT(h.flash.read_calls, reads_before);
}

TEST(ImageOps, NoScoutFlagRunsAsOperationThreeWithWritingProgressOnly) {
  Fixture f("swap");
  ImageHarness h(kBlock, f.old_image, f.blocks());
  h.flash.delta = f.delta.bytes;
  static const uint32_t none[3] = {0, 0, 0};
  ASSERT_EQ(run_core(h, f.blocks(), KV_OP_UPDATE, none, KV_FLAG_NO_SCOUT), 0u);
  EXPECT_EQ(h.flash.image, f.expected);
  ASSERT_FALSE(h.flash.progress.empty());
  EXPECT_EQ(h.flash.progress.back(), 100u);
  // Operation 3 never verifies, so the first report already counts writing.
  EXPECT_GE(h.flash.progress.front(), 1u);
}

// Without the scout, a run checks every old sector it reads from: one that
// holds the new version already, or neither version, ends the run with its
// status before a sector is built from it.
TEST(ImageOps, NoScoutRunStopsAtASourceSectorThatIsNotOld) {
  Fixture f("swap", 0x80000000u | KV_FLAG_NO_SCOUT);
  const kvgen::SectionPlan& plan = f.delta.plans[0];
  ASSERT_GT(plan.changed, 1u);
  const uint32_t first = plan.order[0];
  struct Case {
    const char* what;
    uint32_t status;
    const char* trace;
  };
  const Case cases[] = {
      {"new image but the first sector written", KV_ERR_SCOUT_UPDATED, "Kolvane: source sector 0x"},
      {"old image with a changed sector spoilt", KV_ERR_WRITE_CHECK, "Kolvane: current app is corrupt or mismatch delta base version\n"},
  };
  for (const Case& c : cases) {
    kvgen::Bytes image = f.old_image;
    if (c.status == KV_ERR_SCOUT_UPDATED) {
      image = f.expected;
      std::copy(f.old_image.begin() + first * kSector, f.old_image.begin() + (first + 1) * kSector, image.begin() + first * kSector);
    } else {
      for (uint32_t k = 1; k < plan.changed; ++k) image[plan.order[k] * kSector + 9] ^= 0x40;
    }
    ImageHarness h(kBlock, image, f.blocks());
    h.flash.delta = f.delta.bytes;
    EXPECT_EQ(h.run(KV_OP_UPDATE), c.status) << c.what;
    bool traced = false;
    for (const std::string& t : h.flash.traces) traced |= t.rfind(c.trace, 0) == 0;
    EXPECT_TRUE(traced) << c.what;
    // Nothing but the first sector, built from what was checked, is written.
    for (const kvsim::WriteRecord& w : h.flash.log) EXPECT_TRUE(w.backup || w.address / kSector == first) << c.what;
  }
}

TEST(ImageOps, NoFlagOfAnEarlierRunSurvivesIntoTheNext) {
  Fixture f("swap");
  vcmG.flags = KV_FLAG_NO_SCOUT | KV_FLAG_NO_TARGET_WRITES;  // left by an earlier core run
  ImageHarness h(kBlock, f.old_image, f.blocks());
  h.flash.delta = f.delta.bytes;
  EXPECT_EQ(h.run(KV_OP_UPDATE), 0u);
  EXPECT_EQ(h.flash.image, f.expected);
}

TEST(ImageOps, Operation100RunsAsUpdate) {
  Fixture f("swap");
  ImageHarness h(kBlock, f.old_image, f.blocks());
  h.flash.delta = f.delta.bytes;
  EXPECT_EQ(h.run(KV_OP_UPDATE_ALIAS), 0u);
  EXPECT_EQ(h.flash.image, f.expected);
}

TEST(ImageOps, VerifySourceProgressCoversTheScoutAlone) {
  Fixture f("reversed_order");
  ImageHarness h(kBlock, f.old_image, f.blocks());
  h.flash.delta = f.delta.bytes;
  ASSERT_EQ(h.run(KV_OP_VERIFY_SOURCE), 0u);
  ASSERT_GE(h.flash.progress.size(), 5u);  // one step per verified sector
  for (size_t i = 1; i < h.flash.progress.size(); ++i) EXPECT_GT(h.flash.progress[i], h.flash.progress[i - 1]);
  EXPECT_EQ(h.flash.progress.back(), 100u);
}

TEST(ImageOps, TooLittleRamIsRefusedWithoutWrites) {
  Fixture f("reversed_order");
  ImageHarness h(kBlock, f.old_image, f.blocks());
  h.flash.delta = f.delta.bytes;
  EXPECT_EQ(h.run(KV_OP_UPDATE, -1, false, 6000), KV_ERR_NO_RAM);
  EXPECT_TRUE(h.flash.log.empty());
}

}  // namespace

namespace {

// A plan that cannot be applied in a later section is refused before the
// earlier section writes anything.
TEST(ImageOps, UnsoundPlanOfALaterSectionIsRefusedBeforeAnyWrite) {
  kvgen::Bytes old_image = scripts::random_bytes(kImageSectors * kSector, 77);
  kvgen::DeltaOptions opt;
  opt.sector_size = kSector;
  opt.block_size = kBlock;
  opt.multi_section = true;
  std::vector<kvgen::SectionScript> sections;
  for (const scripts::Case& c : scripts::table(kSector, kOldSectors))
    if (c.name == "two_sections") sections = c.sections;
  // Section 1 reverses its sectors, so it keeps pieces in buffers.
  sections[1].ops = {kvgen::Op::copy(600, sections[1].old_length - 600), kvgen::Op::literal(scripts::random_bytes(600, 3))};
  for (uint32_t s = 6; s > 0; --s) sections[1].order.push_back(s - 1);
  kvgen::Delta good = kvgen::write_delta(old_image, sections, opt);
  opt.plan_fault = 2;
  kvgen::Delta bad = kvgen::write_delta(old_image, sections, opt);
  for (uint32_t coding : {0x00u, 0x05u, 0x85u}) {
    opt.coding = coding;
    opt.plan_fault = 0;
    good = kvgen::write_delta(old_image, sections, opt);
    opt.plan_fault = 2;
    bad = kvgen::write_delta(old_image, sections, opt);
    ImageHarness g(kBlock, old_image, good.num_buffers * 2 + 2);
    g.flash.delta = good.bytes;
    EXPECT_EQ(g.run(KV_OP_UPDATE), 0u) << coding;
    ImageHarness h(kBlock, old_image, bad.num_buffers * 2 + 2);
    h.flash.delta = bad.bytes;
    EXPECT_EQ(h.run(KV_OP_UPDATE), KV_ERR_CORRUPT) << coding;
    EXPECT_TRUE(h.flash.log.empty()) << coding;
  }
}

}  // namespace

namespace {

// Sectors of two blocks: the partition ends one block into the last sector.
// A new image whose last block lies inside the partition is applied (also
// after a cut before any block write, clean or torn) without a block
// written past it; one whose last block, or whose old image, runs past the
// partition end is refused before any write.
TEST(ImageOps, LastSectorPastThePartitionEndIsAppliedWhenItsBlocksFit) {
  const uint32_t partition = kOldSectors * kSector + kBlock;
  struct Case {
    const char* what;
    uint32_t old_length, new_length, flags, extra;
    uint32_t status;
  };
  const Case cases[] = {
      {"new image ends inside the last block", partition, kOldSectors * kSector + 700, 0x80000000u, 0, 0},
      {"new image ends at the partition end", partition, partition, 0x80000000u, 0, 0},
      {"with the marker", partition, partition, 0x80000080u, 0, 0},
      {"in-place file system", partition, kOldSectors * kSector + 900, 0x80000000u, 0x20000000u, 0},
      {"shorter new image", partition, kOldSectors * kSector - 100, 0x80000000u, 0, 0},
      {"new image's last block past the end", partition, partition + 1, 0x80000000u, 0, KV_ERR_LAYOUT},
      {"old image past the end", partition + 200, kOldSectors * kSector, 0x80000000u, 0, KV_ERR_LAYOUT},
  };
  for (const Case& c : cases) {
    // The flash holds more than the partition, so that a write past its
    // end would land and show.
    kvgen::Bytes old_image = scripts::random_bytes(kImageSectors * kSector, 31);
    kvgen::DeltaOptions opt;
    opt.sector_size = kSector;
    opt.block_size = kBlock;
    opt.flags = c.flags;
    kvgen::SectionScript s;
    s.old_length = c.old_length;
    s.extra_flags = c.extra;
    const uint32_t head = kSector + 100, literal = 500;
    s.ops = {kvgen::Op::copy(0, head), kvgen::Op::literal(scripts::random_bytes(literal, 4)),
             kvgen::Op::copy(head, c.new_length - head - literal)};
    kvgen::Delta d = kvgen::write_delta(old_image, {s}, opt);
    kvgen::Bytes expected = kvgen::expected_image(old_image, {s}, opt);
    const uint32_t blocks = d.num_buffers * (kSector / kBlock) + 2;
    auto harness = [&]() {
      ImageHarness* h = new ImageHarness(kBlock, old_image, blocks);
      h->flash.delta = d.bytes;
      h->partition->size = partition;
      return std::unique_ptr<ImageHarness>(h);
    };
    auto inside = [&](const ImageHarness& h) {
      for (const kvsim::WriteRecord& w : h.flash.log)
        if (!w.backup && w.address + kBlock > partition) return false;
      return true;
    };
    std::unique_ptr<ImageHarness> clean = harness();
    ASSERT_EQ(clean->run(KV_OP_UPDATE), c.status) << c.what;
    if (c.status) {
      EXPECT_TRUE(clean->flash.log.empty()) << c.what;
      EXPECT_EQ(clean->flash.image, old_image) << c.what;
      continue;
    }
    ASSERT_EQ(clean->flash.image, expected) << c.what;
    EXPECT_TRUE(inside(*clean)) << c.what;
    for (long n = 0; n < clean->flash.writes; ++n) {
      for (bool torn : {false, true}) {
        std::unique_ptr<ImageHarness> h = harness();
        ASSERT_EQ(h->run(KV_OP_UPDATE, n, torn), kvsim::kCutStatus) << c.what << " cut " << n;
        ASSERT_EQ(h->run(KV_OP_UPDATE), 0u) << c.what << " cut " << n << (torn ? " torn" : "");
        ASSERT_EQ(h->flash.image, expected) << c.what << " cut " << n << (torn ? " torn" : "");
        EXPECT_TRUE(inside(*h)) << c.what << " cut " << n;
      }
    }
    std::unique_ptr<ImageHarness> verify = harness();
    verify->flash.image = expected;
    EXPECT_EQ(verify->run(KV_OP_VERIFY_TARGET), 0u) << c.what;
  }
}

}  // namespace

namespace {

// The default hooks a run installs: the delete-list ones trace the wrong
// function and leave the sticky status 0x8000002b, which the no-op hooks
// called after them keep; the no-op hooks change nothing on their own.
TEST(ImageOps, DefaultHooksOfDeleteListsRefuseWithTheStickyStatus) {
  struct Case {
    const char* what;
    core_hook_fn core_hook_table::*hook;
    const char* trace;
  };
  const Case cases[] = {
      {"read_all_deletes", &core_hook_table::read_all_deletes, "Kolvane: Using wrong read_all_deletes function!\n"},
      {"fill_deletes", &core_hook_table::fill_deletes, "Kolvane: Using wrong fill_deletes function!\n"},
      {"check_deletes_sig", &core_hook_table::check_deletes_sig, "Kolvane: Using wrong check_deletes_sig function!\n"},
  };
  Fixture f("swap");
  for (const Case& c : cases) {
    ImageHarness h(kBlock, f.old_image, f.blocks());
    h.flash.delta = f.delta.bytes;
    ASSERT_EQ(h.run(KV_OP_UPDATE), 0u);
    ASSERT_EQ(vcmG.status, 0u);
    kvsim::current = &h.flash;
    h.flash.traces.clear();
    // The no-op hooks first: nothing traced, nothing stored.
    for (core_hook_fn other : vcmG.hooks.others) EXPECT_EQ(other(), 0u) << c.what;
    EXPECT_TRUE(h.flash.traces.empty());
    EXPECT_EQ(vcmG.status, 0u);
    EXPECT_EQ((vcmG.hooks.*c.hook)(), KV_ERR_CORE_FUNCTION) << c.what;
    ASSERT_EQ(h.flash.traces.size(), 1u) << c.what;
    EXPECT_EQ(h.flash.traces[0], c.trace);
    EXPECT_EQ(vcmG.status, KV_ERR_CORE_FUNCTION) << c.what;
    for (core_hook_fn other : vcmG.hooks.others) EXPECT_EQ(other(), 0u) << c.what;
    EXPECT_EQ(vcmG.status, KV_ERR_CORE_FUNCTION) << c.what;
    kvsim::current = nullptr;
  }
  // Every run installs them afresh, so a run with its own status starts clean.
  ImageHarness again(kBlock, f.old_image, f.blocks());
  again.flash.delta = f.delta.bytes;
  EXPECT_EQ(again.run(KV_OP_UPDATE), 0u);
  EXPECT_EQ(again.flash.image, f.expected);
  EXPECT_EQ(vcmG.hooks.read_all_deletes, kv_default_hooks.read_all_deletes);
}

}  // namespace
