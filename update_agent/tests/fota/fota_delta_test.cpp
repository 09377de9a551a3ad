// Whole update runs of the shipping agent with the real delta engine on the
// simulated board: packages hold deployment packages with generated image
// deltas for "amss"; the fota state machine verifies and updates over gpWork
// and image_backup in "cache", and "amss" must end byte-identical to the
// image the delta writer expects. Power cuts at every engine block write
// (and inside them) are resumed by further boots.
#include <string.h>

#include <gtest/gtest.h>

#include "agent/fota/fota.h"
#include "delta_scripts.h"
#include "kvgen.h"
#include "package_writer.h"
#include "tests/fota/fota_board.h"

namespace {

using fota_board::RunSetup;
using fota_board::State;

constexpr uint32_t kSector = 0x40000;  // the agent's engine block size
constexpr uint32_t kSectors = 4;       // "amss" holds 0x800 blocks = 1 MiB
constexpr uint32_t kImage = kSector * kSectors;
constexpr uint32_t kFinished = 0xFF000000u;

struct Built {
  kvgen::Bytes old_image, expected, package;
  uint32_t buffers = 0;
};

// The old "amss": position-dependent bytes behind an ELF header whose code
// covers the whole partition (the agent reads the ELF code size first).
kvgen::Bytes old_amss() {
  kvgen::Bytes image = scripts::random_bytes(kImage, 31);
  std::vector<uint8_t> elf = fota_board::elf_image(kImage, 0);
  memcpy(image.data(), elf.data(), 0x100);
  return image;
}

// Edit scripts over the four sectors of "amss".
struct Script {
  std::string name;
  std::vector<kvgen::SectionScript> sections;
  uint32_t flags = 0x80000000u;
};

std::vector<Script> scripts_table() {
  using kvgen::Op;
  const uint32_t ss = kSector, L = kImage;
  std::vector<Script> out;
  auto one = [&](std::string name, std::vector<Op> ops, std::vector<uint32_t> order = {}, uint32_t flags = 0) {
    Script c;
    c.name = std::move(name);
    kvgen::SectionScript s;
    s.old_length = L;
    s.ops = std::move(ops);
    s.order = std::move(order);
    c.sections.push_back(s);
    c.flags |= flags;
    out.push_back(c);
  };
  one("shift_insert", {Op::copy(0, ss + 100), Op::literal(scripts::random_bytes(700, 5)), Op::copy(ss + 100, L - ss - 800)});
  one("swap", {Op::copy(2 * ss, ss), Op::copy(ss, ss), Op::copy(0, ss), Op::copy(3 * ss, ss)});
  one("diff_runs", {Op::copy(0, 100), Op::diff(100, scripts::sparse_add(2 * ss, 3)), Op::copy(2 * ss + 100, ss),
                    Op::diff(3 * ss + 100, scripts::sparse_add(L - 3 * ss - 100, 4))});
  // Written from the last sector down: each sector's source is partly in
  // the sector written before it, so the run keeps pieces in back buffers.
  const std::vector<uint32_t> down = {3, 2, 1, 0};
  one("reversed_order", {Op::copy(600, L - 600), Op::literal(scripts::random_bytes(600, 8))}, down);
  // The same with the 'KVLT' marker in the last back buffer, which a resume
  // reads from the buffer's last bytes.
  one("reversed_order_marker", {Op::copy(600, L - 600), Op::literal(scripts::random_bytes(600, 8))}, down, 0x80u);
  one("swap_marker", {Op::copy(2 * ss, ss), Op::copy(ss, ss), Op::copy(0, ss), Op::copy(3 * ss, ss)}, {}, 0x80u);
  return out;
}

Built build(const std::string &name) {
  for (const Script &c : scripts_table()) {
    if (c.name != name) continue;
    Built b;
    kvgen::DeltaOptions options;
    options.sector_size = kSector;
    options.block_size = kSector;
    options.flags = c.flags;
    b.old_image = old_amss();
    kvgen::Delta delta = kvgen::write_delta(b.old_image, c.sections, options);
    b.expected = kvgen::expected_image(b.old_image, c.sections, options);
    b.buffers = delta.num_buffers;
    // The agent names the partition by its increment type and accepts
    // component id 0.
    b.package = kvpkg::single_image_package(u"IT_AMSS", delta.bytes, (uint32_t)b.expected.size(), 0);
    return b;
  }
  ADD_FAILURE() << "no script " << name;
  return Built();
}

RunSetup setup_for(const Built &b) {
  RunSetup setup;
  setup.amss_image = b.old_image;
  fota_board::Increment inc;
  inc.type = IT_AMSS;
  inc.size = (uint32_t)b.package.size();
  inc.data = b.package;
  setup.increments = {inc};
  return setup;
}

std::vector<uint8_t> amss_of(const std::string &image) {
  return fota_board::read_blocks(image, fota_board::ptn("amss").start, fota_board::ptn("amss").count);
}

std::vector<uint8_t> padded(const kvgen::Bytes &expected) {
  std::vector<uint8_t> want(expected.begin(), expected.end());
  want.resize((size_t)fota_board::ptn("amss").count * 512, 0);
  return want;
}

class FotaRealDelta : public ::testing::TestWithParam<std::string> {};

TEST_P(FotaRealDelta, UpdatesAmssToTheExpectedImage) {
  Built b = build(GetParam());
  ASSERT_EQ(b.expected.size(), (size_t)kImage);
  ASSERT_NE(b.expected, b.old_image);
  ASSERT_LE(b.buffers, 2u) << "the agent hands the engine two back buffers";
  std::string image = fota_board::make_image(setup_for(b));
  std::string log;
  sim_result r = fota_board::boot(image, &log);
  ASSERT_EQ(r.outcome, SIM_RESTART) << r.reason << "\n" << log;
  State st = fota_board::inspect(image);
  ASSERT_TRUE(st.ok);
  EXPECT_EQ(st.status, kFinished) << std::hex << st.status << "\n" << log;
  EXPECT_TRUE(st.fatal_record.empty());
  EXPECT_TRUE(st.cache_erased);
  EXPECT_TRUE(amss_of(image) == padded(b.expected)) << "amss differs from the expected image\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Scripts, FotaRealDelta,
                         ::testing::Values("swap", "diff_runs", "swap_marker"),
                         [](const ::testing::TestParamInfo<std::string> &param_info) { return param_info.param; });

// Boots the image of `setup` once and expects the verify stage to refuse the
// delta (result 0x50) with no fatal exit and "amss" as it was.
void expect_verify_refusal(const RunSetup &setup) {
  std::string image = fota_board::make_image(setup);
  std::string log;
  sim_result r = fota_board::boot(image, &log);
  ASSERT_EQ(r.outcome, SIM_RESTART) << r.reason << "\n" << log;
  State st = fota_board::inspect(image);
  EXPECT_EQ(st.status & FOTA_RESULT_MASK, FOTA_RESULT_ENGINE_VERIFY) << std::hex << st.status << "\n" << log;
  EXPECT_TRUE(st.fatal_record.empty());
  EXPECT_TRUE(amss_of(image) == padded(setup.amss_image));
}

// A delta whose source does not match the partition: the verify stage
// refuses it (result 0x50) and "amss" keeps its content. The delta needs
// no more back buffers than the agent offers, so only the source check
// can refuse it.
TEST(FotaRealDeltaRefusal, WrongSourceEndsWithTheVerifyResult) {
  Built b = build("diff_runs");
  ASSERT_LE(b.buffers, 2u);
  RunSetup setup = setup_for(b);
  setup.amss_image[kSector + 5] ^= 0x40;
  expect_verify_refusal(setup);
}

// The agent offers the engine two back buffers: a delta planned with three
// is refused by the verification (result 0x50) before anything is written.
TEST(FotaRealDeltaRefusal, DeltaNeedingThreeBackBuffersIsRefused) {
  Built b = build("shift_insert");
  ASSERT_EQ(b.buffers, 3u);
  expect_verify_refusal(setup_for(b));
}

// A power cut at every write command of an update whose delta keeps pieces
// in both back buffers and its 'KVLT' marker in the last one (the resume
// reads the marker from the buffer's last bytes), also inside each engine
// block write; then boots until the run ends. Every run must end as the
// uncut one: the same status, "amss" byte-identical, no fatal exit.
TEST(FotaRealDeltaPowerCut, EveryCutResumesToTheSameImage) {
  Built b = build("swap_marker");
  ASSERT_EQ(b.buffers, 2u);
  const RunSetup setup = setup_for(b);
  std::string reference = fota_board::make_image(setup);
  sim_result r = fota_board::boot(reference);
  ASSERT_EQ(r.outcome, SIM_RESTART) << r.reason;
  const State want = fota_board::inspect(reference);
  ASSERT_EQ(want.status, kFinished);
  ASSERT_TRUE(amss_of(reference) == padded(b.expected));
  ASSERT_LE(r.write_log_count, (uint32_t)SIM_WRITE_LOG_CAPACITY);

  // Cut at the first sector of every write command from the two trim-area
  // writes before the first engine block write to the end of the run, and
  // inside and at the end of every engine block write.
  const fota_board::Ptn &cache = fota_board::ptn("cache");
  const fota_board::Ptn &amss = fota_board::ptn("amss");
  std::vector<uint32_t> starts;
  std::vector<uint32_t> cuts;
  uint32_t at = 0, engine_blocks = 0;
  for (uint32_t i = 0; i < r.write_log_count; ++i) {
    const sim_sector_range &w = r.write_log[i];
    const bool in_cache = w.first >= cache.start && w.first < cache.start + cache.count;
    const bool in_amss = w.first >= amss.start && w.first < amss.start + amss.count;
    if (w.count == 512 && (in_cache || in_amss)) {
      if (engine_blocks++ == 0)
        for (size_t k = starts.size() >= 2 ? starts.size() - 2 : 0; k < starts.size(); ++k) cuts.push_back(starts[k]);
      cuts.push_back(at + 256);
      cuts.push_back(at + 511);
    }
    starts.push_back(at);
    if (engine_blocks) cuts.push_back(at);
    at += w.count;
  }
  ASSERT_EQ(at, r.emmc_sectors_written) << "every written sector is in the log";
  ASSERT_EQ(engine_blocks, 4u) << "two backup and two image blocks";

  for (uint32_t cut_at : cuts) {
    std::string image = fota_board::make_image(setup);
    sim_emmc_config emmc = {};
    emmc.power_cut = true;
    emmc.power_cut_sector = cut_at;
    emmc.power_cut_mode = SIM_CUT_TORN;
    sim_result cut = fota_board::boot(image, nullptr, &emmc);
    ASSERT_EQ(cut.outcome, SIM_POWER_CUT) << "cut at " << cut_at;
    State now;
    std::string log;
    for (int boots = 0; boots < 4; ++boots) {
      sim_result again = fota_board::boot(image, &log);
      ASSERT_EQ(again.outcome, SIM_RESTART) << "cut at " << cut_at << ": " << again.reason << "\n" << log;
      now = fota_board::inspect(image);
      if (now.status == want.status) break;
    }
    EXPECT_EQ(now.status, want.status) << "cut at " << cut_at << std::hex << " status " << now.status << "\n" << log;
    EXPECT_TRUE(now.fatal_record.empty()) << "cut at " << cut_at << "\n" << log;
    EXPECT_EQ(now.boot_flag, want.boot_flag) << "cut at " << cut_at;
    EXPECT_EQ(now.cache_erased, want.cache_erased) << "cut at " << cut_at;
    EXPECT_TRUE(amss_of(image) == padded(b.expected)) << "cut at " << cut_at << "\n" << log;
  }
}

}  // namespace
