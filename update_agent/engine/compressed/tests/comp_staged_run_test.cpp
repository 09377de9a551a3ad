// A staged update of two compressed sections through the image core:
// operation 5 scouts and prepares both and keeps their states, operation
// 100 rebuilds them from the kept states by section number, whatever the
// order of their bases. The deltas, the device images and every expected
// byte come from the test-side writers; the engine is asked nothing.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "codec_test_support.h"
#include "comp_delta.h"
#include "engine/compressed/comp_path.h"
#include "engine/compressed/comp_staged.h"
#include "engine/core_state.h"
#include "engine/efd_services.h"
#include "engine/image_core.h"
#include "engine/kv_engine.h"
#include "image_harness.h"
#include "kvgen.h"
#include "kvsim.h"

using comp_gen::Bytes;

namespace {

const uint32_t kSector = 4096;
const uint32_t kBlock = 1024;
const uint32_t kRam = 8u << 20;

// Two old images of other sizes and codecs: a zlib image (compression
// type 1) of two segments with a stored and a marked chunk, and a smaller
// raw-deflate image (type 6) of one segment.
comp_gen::Image zlib_image() {
  comp_gen::ImageSpec spec;
  spec.mode = 1;
  spec.param = 9;
  spec.segments.resize(2);
  spec.segments[0].gap = 300;
  spec.segments[0].content = codec_test::make_text(30000, 61);
  spec.segments[1].gap = 41;
  Bytes code = codec_test::make_arm_code(9000, 62);
  Bytes noise = codec_test::make_random(4096, 63);
  code.insert(code.begin() + 4096, noise.begin(), noise.end());
  spec.segments[1].content = code;
  spec.segments[1].marked = {false, false, false, true};
  return comp_gen::make_image(spec);
}

comp_gen::Image raw_image() {
  comp_gen::ImageSpec spec;
  spec.mode = 0;
  spec.param = 6;
  spec.segments.resize(1);
  spec.segments[0].gap = 128;
  spec.segments[0].content = codec_test::make_text(22000, 64);
  return comp_gen::make_image(spec);
}

// A few bytes of every segment changed in place, the rest copied.
comp_gen::SectionSpec edited(const comp_gen::Image &im, uint32_t type, comp_gen::Order order, uint32_t offset) {
  comp_gen::SectionSpec spec;
  spec.type = type;
  spec.order = order;
  spec.offset = offset;
  for (size_t i = 0; i < im.segments.size(); i++) {
    const comp_gen::Segment &g = im.segments[i];
    Bytes content(im.view.begin() + g.ds, im.view.begin() + g.de);
    content[content.size() / 5] ^= 0x41;
    content[content.size() / 2] ^= 0x13;
    content[content.size() - 10] ^= 0x77;
    comp_gen::SegmentEdit e;
    e.gap = im.spec.segments[i].gap;
    e.marked = im.spec.segments[i].marked;
    e.ops = comp_gen::edited_copy(im, i, 0, content);
    spec.segments.push_back(e);
  }
  return spec;
}

uint32_t round_up(size_t n) { return (uint32_t)((n + kSector - 1) / kSector * kSector); }

// Section 0 is the zlib image, section 1 the raw one; `descending` puts
// section 0 behind section 1 on the device, so the bases come out of
// order in the delta.
//
// With programs (when the test program's builds exist) the zlib image
// holds the ARM build and the raw one the Thumb build, and each section
// moves its code around an inserted function for the code filter to fix;
// with kPoolPrograms the Thumb build is the one with literal pools (in
// 32 KiB chunks), and in both sections loads read pool words across share
// starts inside a chunk.
enum Programs { kNoPrograms, kPrograms, kPoolPrograms };

comp_gen::Image zlib_of(Programs programs) {
  if (programs == kNoPrograms) return zlib_image();
  return comp_gen::program_image(*comp_gen::test_program("arm"), 1, 9, programs == kPoolPrograms ? 3000 : 12000);
}
comp_gen::Image raw_of(Programs programs) {
  if (programs == kNoPrograms) return raw_image();
  if (programs == kPrograms)
    return comp_gen::program_image(*comp_gen::test_program("thumb"), 0, 6, comp_gen::kThumbSplitText);
  return comp_gen::program_image(*comp_gen::test_program("thumb_pools"), 0, 6, 7500, false, 32768);
}

struct Fixture {
  comp_gen::Image zlib, raw;
  comp_gen::MultiSection m;
  explicit Fixture(bool descending, uint32_t main_flags = 0x80000000u, Programs programs = kNoPrograms)
      : zlib(zlib_of(programs)), raw(raw_of(programs)) {
    const uint32_t zlib_room = round_up(zlib.physical().size()) + 2 * kSector;
    const uint32_t raw_room = round_up(raw.physical().size()) + kSector;
    const uint32_t zlib_at = descending ? raw_room : 0;
    const uint32_t raw_at = descending ? 0 : zlib_room;
    kvgen::DeltaOptions options;
    options.sector_size = kSector;
    options.block_size = kBlock;
    options.flags = main_flags;
    comp_gen::SectionSpec zlib_spec = edited(zlib, 1, comp_gen::Order::kShuffled, zlib_at);
    comp_gen::SectionSpec raw_spec = edited(raw, 6, comp_gen::Order::kDescending, raw_at);
    if (programs != kNoPrograms) {
      zlib_spec = comp_gen::filtered_program_section(zlib, *comp_gen::test_program("arm"), 1, comp_gen::Order::kShuffled);
      zlib_spec.offset = zlib_at;
      const char *thumb = programs == kPrograms ? "thumb" : "thumb_pools";
      raw_spec =
          comp_gen::filtered_program_section(raw, *comp_gen::test_program(thumb), 6, comp_gen::Order::kDescending);
      raw_spec.offset = raw_at;
    }
    m = comp_gen::make_multi_section({{&zlib, zlib_spec}, {&raw, raw_spec}}, options);
  }
  uint32_t backup_blocks() const { return (m.delta.num_buffers + 1) * (kSector / kBlock); }
  // The section whose range holds a byte address, or -1.
  int section_at(uint32_t address) const {
    for (size_t i = 0; i < m.ranges.size(); i++)
      if (address >= m.ranges[i].first && address < m.ranges[i].second) return (int)i;
    return -1;
  }
};

// The device of a staged caller: the image core called directly, the work
// RAM and the internal arena kept between the two stages, and lost (filled
// with a pattern, the engine globals gone) at a power cut.
struct StagedDevice {
  const Fixture &f;
  ImageHarness h;
  kvsim::LowMemory internal{1u << 20};
  explicit StagedDevice(const Fixture &fixture) : f(fixture), h(kBlock, fixture.m.device, fixture.backup_blocks()) {
    h.flash.delta = f.m.delta.bytes;
    lose_ram();
  }
  void lose_ram() {
    memset(h.low.data(), 0xA5, kRam);
    memset(internal.data(), 0x5A, internal.size());
    memset(&vcmG, 0, sizeof(vcmG));
    memset(&comp_staged, 0, sizeof(comp_staged));
    efd_reset_globals();
  }
  // One image-core run; a power cut before (or, torn, during) the cut-th
  // block write of the run.
  uint32_t run(uint32_t operation, long cut = -1, bool torn = false) {
    kvsim::current = &h.flash;
    h.flash.begin_run();
    h.flash.cut_at = cut < 0 ? -1 : h.flash.writes + cut;
    h.flash.torn = torn;
    efd_mode = EFD_MODE_COMPAT;
    static const uint32_t hint[3] = {0, 0, 0};
    const uint32_t status = upi_main(0, 0, (uint32_t)f.m.device.size(), h.low.data(), kRam, internal.data(),
                                     internal.size(), h.backups, f.backup_blocks(), operation, 12, hint);
    h.flash.cut_at = -1;
    efd_mode = EFD_MODE_NONE;
    kvsim::current = nullptr;
    if (status && status != kvsim::kCutStatus)
      for (const std::string &t : h.flash.traces) fprintf(stderr, "  %s", t.c_str());
    return status;
  }
  // Sections of the logged target writes, in write order, one entry per
  // run of writes into the same section.
  std::vector<int> target_write_sections() const {
    std::vector<int> out;
    for (size_t i = 0; i < h.flash.log.size(); i++) {
      if (h.flash.log[i].backup) continue;
      const int s = f.section_at(h.flash.log[i].address);
      if (out.empty() || out.back() != s) out.push_back(s);
    }
    return out;
  }
};

using CompStagedRunTest = ::testing::Test;

// Index of the first trace that contains `text`, or -1.
long first_trace(const std::vector<std::string> &traces, const char *text) {
  for (size_t i = 0; i < traces.size(); i++)
    if (traces[i].find(text) != std::string::npos) return (long)i;
  return -1;
}

TEST_F(CompStagedRunTest, TwoCompressedSectionsAreRebuiltBySectionNumber) {
  for (bool descending : {true, false}) {
    SCOPED_TRACE(descending ? "section 0 behind section 1" : "sections in base order");
    // Step traces on: the codec selection names each section's type.
    Fixture f(descending, 0x80002000u);
    ASSERT_FALSE(f.m.sections[0]->changed.empty());
    ASSERT_FALSE(f.m.sections[1]->changed.empty());
    StagedDevice d(f);

    // First stage: both sections scouted and prepared, nothing written.
    ASSERT_EQ(d.run(KV_OP_STAGED_UPDATE), 0u);
    EXPECT_EQ(d.h.flash.writes, 0);
    EXPECT_TRUE(d.h.flash.image == f.m.device);

    // The kept states are sorted by base, each with its own two layouts.
    ASSERT_EQ(comp_staged.count, 2u);
    ASSERT_NE(comp_staged.cores, nullptr);
    EXPECT_EQ(comp_staged.cores[0].current_section, descending ? 1 : 0);
    EXPECT_LT(comp_staged.cores[0].section_base, comp_staged.cores[1].section_base);
    for (uint32_t i = 0; i < 2; i++) {
      SCOPED_TRACE(i);
      const comp_gen::Section &sec = *f.m.sections[comp_staged.cores[i].current_section];
      const comp_layout &target = comp_staged.layouts[2 * i];
      const comp_layout &source = comp_staged.layouts[2 * i + 1];
      EXPECT_EQ(target.sector_count, sec.new_image.sectors());
      EXPECT_EQ(target.segment_count, (uint32_t)sec.new_image.segments.size());
      EXPECT_EQ(source.sector_count, sec.old_image.sectors());
      EXPECT_EQ(target.other, &source);
      EXPECT_EQ(source.other, &target);
      EXPECT_EQ(target.core, &comp_staged.cores[i]);
      EXPECT_EQ(comp_staged.source_table[i], &source);
      EXPECT_EQ(comp_staged.cores[i].section_base, sec.script.offset);
    }

    // Second stage: section 0 first, then section 1, each whole.
    ASSERT_EQ(d.run(KV_OP_SECOND_STAGE), 0u);
    EXPECT_TRUE(d.h.flash.image == f.m.expected) << "image differs";
    EXPECT_EQ(d.h.flash.out_of_range_writes, 0);
    EXPECT_EQ(d.target_write_sections(), (std::vector<int>{0, 1}));
    const long core = first_trace(d.h.flash.traces, "comp_type is core");
    const long zimage = first_trace(d.h.flash.traces, "comp_type is zImage");
    EXPECT_GE(core, 0);
    EXPECT_GT(zimage, core);
    for (uint32_t i = 0; i < 2; i++) EXPECT_EQ(comp_staged.cores[i].resume_position, 0x7FFFFFFFu);

    // Done states: another second stage succeeds and writes nothing.
    const long writes = d.h.flash.writes;
    EXPECT_EQ(d.run(KV_OP_SECOND_STAGE), 0u);
    EXPECT_EQ(d.h.flash.writes, writes);
    EXPECT_TRUE(d.h.flash.image == f.m.expected);

    // A later staged update finds both sections new and writes nothing.
    d.lose_ram();
    EXPECT_EQ(d.run(KV_OP_STAGED_UPDATE), 0u);
    EXPECT_EQ(d.run(KV_OP_SECOND_STAGE), 0u);
    EXPECT_EQ(d.h.flash.writes, writes);
    EXPECT_TRUE(d.h.flash.image == f.m.expected);
  }
}

// A first stage that fails (section 1's image is neither its old nor its
// new version) keeps no state for section 1: the second stage run after it
// is refused before it rebuilds anything, and nothing is written.
TEST_F(CompStagedRunTest, ASecondStageAfterAFailedFirstStageWritesNothing) {
  for (bool descending : {true, false}) {
    SCOPED_TRACE(descending ? "section 0 behind section 1" : "sections in base order");
    Fixture f(descending);
    StagedDevice d(f);
    std::fill(d.h.flash.image.begin() + f.m.ranges[1].first, d.h.flash.image.begin() + f.m.ranges[1].second, 0);
    const Bytes damaged = d.h.flash.image;
    EXPECT_EQ(d.run(KV_OP_STAGED_UPDATE), KV_ERR_WRITE_CHECK);
    EXPECT_EQ(d.run(KV_OP_SECOND_STAGE), KV_ERR_CORRUPT);
    EXPECT_EQ(d.h.flash.writes, 0);
    EXPECT_TRUE(d.h.flash.image == damaged);
  }
}

// A power cut in the second stage loses the work RAM with the kept states.
// The caller runs the staged update again: the first stage's scout finds
// where each section stands (old, cut, or done) and writes nothing, and the
// second goes on from there. A plain update over the cut image resumes the
// same way, and so does a staged rerun after a second stage that was
// repeated on the kept work RAM first. With `every` a cut before (or,
// torn, during) every block write of the stage, each followed by the
// staged rerun alone; else all three reruns after cuts at the stage's
// landmarks: its first write, the first and last target writes of section
// 0, the write after that (section 1's first), section 1's first target
// write, and the stage's last write.
void rerun_after_cuts(bool torn, bool every, Programs programs = kNoPrograms) {
  Fixture f(true, 0x80000000u, programs);
  StagedDevice clean(f);
  ASSERT_EQ(clean.run(KV_OP_STAGED_UPDATE), 0u);
  ASSERT_EQ(clean.run(KV_OP_SECOND_STAGE), 0u);
  ASSERT_TRUE(clean.h.flash.image == f.m.expected);
  const std::vector<kvsim::WriteRecord> &log = clean.h.flash.log;
  const long total = clean.h.flash.writes;
  // Section 0 writes first (back buffers, then its sectors), section 1 after.
  ASSERT_EQ(clean.target_write_sections(), (std::vector<int>{0, 1}));
  long first_target0 = -1, last_target0 = -1, first_target1 = -1;
  for (long i = 0; i < total; i++) {
    if (log[i].backup) continue;
    const int s = f.section_at(log[i].address);
    if (s == 0 && first_target0 < 0) first_target0 = i;
    if (s == 0) last_target0 = i;
    if (s == 1 && first_target1 < 0) first_target1 = i;
  }
  std::vector<long> cuts = {0, first_target0, last_target0, last_target0 + 1, first_target1, total - 1};
  if (every) {
    cuts.clear();
    for (long n = 0; n < total; n++) cuts.push_back(n);
  }
  enum Rerun { kStaged, kPlain, kRepeatedSecondStage };
  for (long cut : cuts) {
    std::vector<Rerun> reruns = {kStaged, kPlain, kRepeatedSecondStage};
    if (every) reruns = {kStaged};
    for (Rerun rerun : reruns) {
      SCOPED_TRACE(testing::Message() << "cut " << (torn ? "during" : "before") << " write " << cut << " of " << total
                                      << (rerun == kStaged  ? ", staged rerun"
                                          : rerun == kPlain ? ", plain update"
                                                            : ", second stage repeated on the kept RAM, then a staged rerun"));
      StagedDevice d(f);
      ASSERT_EQ(d.run(KV_OP_STAGED_UPDATE), 0u);
      ASSERT_EQ(d.run(KV_OP_SECOND_STAGE, cut, torn), kvsim::kCutStatus);
      if (rerun == kRepeatedSecondStage) {
        // Not a power loss: the flash comes back with the work RAM kept. The
        // state of the section that was cut still tells its first-stage
        // position, so the repeated stage may refuse it, but every byte it
        // writes is the new image's.
        const Bytes cut_image = d.h.flash.image;
        const uint32_t status = d.run(KV_OP_SECOND_STAGE);
        if (status == 0) {
          EXPECT_TRUE(d.h.flash.image == f.m.expected);
        }
        size_t wrong = 0;
        for (size_t i = 0; i < cut_image.size(); i++)
          if (d.h.flash.image[i] != cut_image[i] && d.h.flash.image[i] != f.m.expected[i]) wrong++;
        ASSERT_EQ(wrong, 0u) << "the repeated second stage wrote bytes of neither image";
      }
      d.lose_ram();
      if (rerun == kPlain) {
        ASSERT_EQ(d.run(KV_OP_UPDATE), 0u);
      } else {
        const long before = d.h.flash.writes;
        ASSERT_EQ(d.run(KV_OP_STAGED_UPDATE), 0u);
        ASSERT_EQ(d.h.flash.writes, before) << "the first stage of the rerun wrote";
        ASSERT_EQ(d.run(KV_OP_SECOND_STAGE), 0u);
      }
      ASSERT_TRUE(d.h.flash.image == f.m.expected) << "image differs after the rerun";
      EXPECT_EQ(d.h.flash.out_of_range_writes, 0);
    }
  }
}

TEST_F(CompStagedRunTest, ACutInTheSecondStageIsResumedByARerun) { rerun_after_cuts(false, false); }

TEST_F(CompStagedRunTest, EveryCutInTheSecondStageIsResumedByAStagedRerun) { rerun_after_cuts(false, true); }
TEST_F(CompStagedRunTest, EveryTornWriteInTheSecondStageIsResumedByAStagedRerun) { rerun_after_cuts(true, true); }

// Both sections' code moved and fixed by the filter (ARM with literal pools,
// Thumb with a BL split by a sector start): the filter of each kept section
// is set up again in the second stage, and every cut in it is resumed.
TEST_F(CompStagedRunTest, FilteredSectionsInTheSecondStageAreResumedAfterEveryCut) {
  if (!comp_gen::test_program("arm")) GTEST_SKIP() << "no ARM cross compiler";
  rerun_after_cuts(false, false, kPrograms);
  rerun_after_cuts(false, true, kPrograms);
  rerun_after_cuts(true, true, kPrograms);
}

// The same with literal pools that loads read across share starts inside a
// chunk (ARM in 4 KiB chunks, Thumb in 32 KiB ones): the second stage
// carries each pool into the next share, and a rerun after every cut does
// too.
TEST_F(CompStagedRunTest, PoolsAcrossSharesInTheSecondStageAreResumedAfterEveryCut) {
  if (!comp_gen::test_program("arm")) GTEST_SKIP() << "no ARM cross compiler";
  rerun_after_cuts(false, false, kPoolPrograms);
  rerun_after_cuts(false, true, kPoolPrograms);
  rerun_after_cuts(true, true, kPoolPrograms);
}

}  // namespace
