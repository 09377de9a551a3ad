// KV_Install on deployment packages with real image deltas: every operation
// end to end (image, result record, progress), and a power cut at every
// block write resumed through the package road.
#include <gtest/gtest.h>

#include <random>

#include "delta_scripts.h"
#include "engine/installer/installer.h"
#include "installer_harness.h"
#include "kvgen.h"
#include "package_writer.h"

namespace {

constexpr uint32_t kBlock = 1024;
constexpr uint32_t kSector = 2048;
constexpr uint32_t kOldSectors = 12;
constexpr uint32_t kImageSectors = kOldSectors + 6;

struct Built {
  kvgen::Bytes old_image, expected, package;
  kvgen::Delta delta;
};

Built build(const std::string& name, uint32_t trace84 = 0, uint32_t ram_needed = 0, uint32_t record_id = 65535) {
  for (const scripts::Case& c : scripts::table(kSector, kOldSectors)) {
    if (c.name != name) continue;
    Built b;
    kvgen::DeltaOptions options;
    options.sector_size = kSector;
    options.block_size = kBlock;
    options.flags = c.flags;
    options.multi_section = c.multi;
    options.ram_needed = ram_needed;
    b.old_image = scripts::random_bytes(kImageSectors * kSector, 77);
    b.delta = kvgen::write_delta(b.old_image, c.sections, options);
    b.expected = kvgen::expected_image(b.old_image, c.sections, options);
    kvpkg::Component component;
    kvpkg::Record record;
    record.partition = u"amss";
    record.payload = b.delta.bytes;
    record.target_size = static_cast<uint32_t>(b.expected.size());
    record.id = record_id;
    component.records.push_back(record);
    component.trace84 = trace84;
    b.package = kvpkg::write_package({kvpkg::write_component(component)}, {kvpkg::Entry()});
    return b;
  }
  ADD_FAILURE() << "no script " << name;
  return Built();
}

uint32_t backup_blocks(const Built& b) { return b.delta.num_buffers * (kSector / kBlock) + 2; }

void expect_rising_to_100(const std::vector<uint32_t>& progress) {
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100u);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]) << "at " << i;
}

TEST(InstallerPackage, UpdateWritesTheNewImageAndTheResultRecord) {
  for (uint32_t op : {KV_OP_UPDATE, KV_OP_UPDATE_ALIAS, KV_OP_UPDATE_NO_SCOUT}) {
    Built b = build("shift_insert");
    InstallerHarness h(kBlock, b.old_image, backup_blocks(b));
    h.flash.delta = b.package;
    ASSERT_EQ(h.run(op), 0u) << op;
    EXPECT_EQ(h.flash.image, b.expected) << op;
    EXPECT_EQ(h.result[1], 4u);
    EXPECT_EQ(h.result_value(), 8969u);
    EXPECT_GE(h.result[0], h.low.address());
    EXPECT_LT(h.result[0], h.low.address() + (2u << 20));
    EXPECT_EQ(h.partitions[0].relevant, 1u);
    expect_rising_to_100(h.flash.progress);
    EXPECT_EQ(h.flash.out_of_range_writes, 0);
    if (op != 3) {
      // Merge 0 to 5, the scout range 5 to 20 (left to the core), then the
      // update from 20.
      ASSERT_GE(h.flash.progress.size(), 4u);
      EXPECT_EQ(h.flash.progress[0], 0u);
      EXPECT_EQ(h.flash.progress[1], 5u);
      EXPECT_EQ(h.flash.progress[2], 20u);
      EXPECT_TRUE(h.traced("KV_Trace message ==> Skipping feasibility check step since we are in a recovery run.\n"));
    } else {
      EXPECT_TRUE(h.traced("\nKV_Trace message ==> Skipping scout step \n"));
    }
    EXPECT_TRUE(h.traced("KV_Trace message ==> Setting Dummy recovery manager\n"));
    EXPECT_TRUE(h.traced("KV_Trace message ==> Performing file update on files of partition No. 0\n"));
  }
}

TEST(InstallerPackage, VerifyOperationsWriteNothing) {
  Built b = build("swap");
  InstallerHarness h(kBlock, b.old_image, backup_blocks(b));
  h.flash.delta = b.package;
  // Verify source on the old image: scout only.
  ASSERT_EQ(h.run(KV_OP_VERIFY_SOURCE), 0u);
  EXPECT_TRUE(h.flash.log.empty());
  EXPECT_EQ(h.flash.image, b.old_image);
  expect_rising_to_100(h.flash.progress);
  EXPECT_EQ(h.flash.progress[0], 0u);
  EXPECT_EQ(h.flash.progress[1], 25u);
  EXPECT_EQ(h.result_value(), 8969u);
  EXPECT_TRUE(h.traced("KV_Trace message ==> Performing scout on files of partition No. 0\n"));
  // Directory-only update: no file update, nothing written.
  ASSERT_EQ(h.run(KV_OP_DIRECTORIES_ONLY), 0u);
  EXPECT_TRUE(h.flash.log.empty());
  EXPECT_EQ(h.flash.progress.back(), 100u);
  EXPECT_EQ(h.result_value(), 8969u);
  EXPECT_TRUE(h.traced("\nKV_Trace message ==> Skipping file update step in partition No. 0\n"));
  // Result query: only the record and progress 100.
  ASSERT_EQ(h.run(KV_OP_RESULT_ONLY), 0u);
  EXPECT_TRUE(h.flash.log.empty());
  EXPECT_EQ(h.flash.progress, std::vector<uint32_t>{100u});
  EXPECT_EQ(h.result_value(), 8969u);
  EXPECT_EQ(h.result[1], 4u);
  // Update, then verify target on the new image: the core runs, nothing is
  // written.
  ASSERT_EQ(h.run(KV_OP_UPDATE), 0u);
  ASSERT_EQ(h.flash.image, b.expected);
  const size_t writes = h.flash.log.size();
  ASSERT_EQ(h.run(KV_OP_VERIFY_TARGET), 0u);
  EXPECT_EQ(h.flash.log.size(), writes);
  EXPECT_EQ(h.flash.image, b.expected);
  expect_rising_to_100(h.flash.progress);
  // Verify source on the new image fails: it is not the old version.
  EXPECT_NE(h.run(KV_OP_VERIFY_SOURCE), 0u);
  EXPECT_EQ(h.flash.log.size(), writes);
}

TEST(InstallerPackage, TraceWordsOfTheComponentDeltaSwitchCoreTraces) {
  Built b = build("delete", 0x2000u);
  InstallerHarness h(kBlock, b.old_image, backup_blocks(b));
  h.flash.delta = b.package;
  ASSERT_EQ(h.run(KV_OP_UPDATE), 0u);
  EXPECT_TRUE(h.traced_prefix("Kolvane: Starting update. version: 6,2,29,22"));
  EXPECT_EQ(h.flash.image, b.expected);
  // A later package without the switches runs without those traces.
  Built quiet = build("delete");
  InstallerHarness q(kBlock, quiet.old_image, backup_blocks(quiet));
  q.flash.delta = quiet.package;
  ASSERT_EQ(q.run(KV_OP_UPDATE), 0u);
  EXPECT_FALSE(q.traced_prefix("Kolvane: Starting update."));
}

TEST(InstallerPackage, TooLittleWorkRamFailsInTheCoreWithoutWriting) {
  // The feasibility checks are skipped on every run of the dummy recovery
  // manager: the image core refuses the RAM before any write.
  Built b = build("grow", 0, 4u << 20);
  InstallerHarness h(kBlock, b.old_image, backup_blocks(b));
  h.flash.delta = b.package;
  EXPECT_EQ(h.run(KV_OP_UPDATE), KV_ERR_NO_RAM);
  EXPECT_TRUE(h.flash.log.empty());
  EXPECT_EQ(h.flash.image, b.old_image);
  EXPECT_TRUE(h.traced_prefix("Kolvane: Not enough RAM. Delta created with 0x00400000 UA gave to UPI 0x"));
}

TEST(InstallerPackage, OnlyThePartitionWithADeltaIsUpdated) {
  // Partition 0 has no delta: it is in the recovery manager's state 1 but
  // has no handlers, and every step passes it by.
  Built b = build("diff_runs");
  InstallerHarness h(kBlock, b.old_image, backup_blocks(b), {u"boot", u"amss", u"apps"});
  h.flash.delta = b.package;
  ASSERT_EQ(h.run(KV_OP_UPDATE), 0u);
  EXPECT_EQ(h.flash.image, b.expected);
  EXPECT_EQ(h.partitions[0].relevant, 0u);
  EXPECT_EQ(h.partitions[1].relevant, 1u);
  EXPECT_EQ(h.partitions[2].relevant, 0u);
  EXPECT_TRUE(h.traced("KV_Trace message ==> No call for update in partition No. 0, because there are no relevant deltas\n"));
  EXPECT_TRUE(h.traced("KV_Trace message ==> Performing file update on files of partition No. 1\n"));
  EXPECT_TRUE(h.traced("KV_Trace message ==> No call for update in partition No. 2, because there are no relevant deltas\n"));
  EXPECT_EQ(h.result_value(), 8969u);
  expect_rising_to_100(h.flash.progress);
}

TEST(InstallerPackage, RecordsAreMergedOnlyForAcceptedRecordIds) {
  Built b = build("delete", 0, 0, 7);
  {
    InstallerHarness h(kBlock, b.old_image, backup_blocks(b));
    h.flash.delta = b.package;
    ASSERT_EQ(h.run(KV_OP_UPDATE), 0u);
    EXPECT_TRUE(h.flash.log.empty());
    EXPECT_EQ(h.flash.image, b.old_image);
    EXPECT_EQ(h.partitions[0].relevant, 1u);
    EXPECT_EQ(h.result_value(), 8969u);
    EXPECT_EQ(h.flash.progress.back(), 100u);
  }
  InstallerHarness h(kBlock, b.old_image, backup_blocks(b));
  h.flash.delta = b.package;
  h.record_ids[0] = 9;
  h.record_ids[1] = 7;
  h.params->record_id_count = 2;
  ASSERT_EQ(h.run(KV_OP_UPDATE), 0u);
  EXPECT_EQ(h.flash.image, b.expected);
}

TEST(InstallerPackage, TemporaryFolderMustLieUnderAMountPath) {
  Built b = build("delete");
  struct FolderCase {
    std::u16string mount, folder;
    uint32_t status;
  };
  const FolderCase cases[] = {
      {u"/data", u"/data/tmp", 0},
      {u"/data", u"/data", 0},
      {u"/", u"/cache/x", 0},
      {u"/data", u"/database/tmp", KV_ERR_TEMP_FOLDER},
      {u"", u"/tmp", KV_ERR_TEMP_FOLDER},
      {u"/data", u"", 0},
  };
  for (const FolderCase& c : cases) {
    InstallerHarness h(kBlock, b.old_image, backup_blocks(b));
    h.flash.delta = b.package;
    auto text = [&](const std::u16string& s) {
      uint16_t* p = static_cast<uint16_t*>(h.low.take(2 * (s.size() + 1)));
      for (size_t i = 0; i < s.size(); ++i) p[i] = s[i];
      return kvsim::address_of(p);
    };
    h.partitions[0].mount_path = text(c.mount);
    h.params->temp_folder = text(c.folder);
    EXPECT_EQ(h.run(KV_OP_UPDATE), c.status) << std::string(c.folder.begin(), c.folder.end());
    if (c.status) {
      EXPECT_TRUE(h.flash.log.empty());
    }
  }
}

TEST(InstallerPackage, WorkRamTooSmallForTheComponentSignature) {
  Built b = build("delete");
  InstallerHarness h(kBlock, b.old_image, backup_blocks(b));
  h.flash.delta = b.package;
  EXPECT_EQ(h.run(KV_OP_UPDATE, -1, false, 60u << 10), KV_ERR_NO_RAM);
  EXPECT_TRUE(h.traced("KV Error - 8000001e - Cannot allocate temporary RAM for signature computation - size: 0x10000\n"));
  EXPECT_TRUE(h.flash.log.empty());
}

// With a block size of 1 in partition 0 the package check (the package's
// CRC trailer, or a bare delta's signature) reads the delta in pieces of a
// 4096-byte arena of its own, not of the work RAM; the run then goes on in
// the work RAM, where its result record lies.
TEST(InstallerPackage, BlockSizeOneChecksThePackageInAnArenaOfItsOwn) {
  // Bytes that do not compress, so that package and delta span several
  // pieces of the arena.
  Built b;
  kvgen::DeltaOptions options;
  options.sector_size = kSector;
  options.block_size = kBlock;
  b.old_image = scripts::random_bytes(kImageSectors * kSector, 77);
  std::mt19937 rng(3);
  kvgen::Bytes noise(5 * kSector);
  for (uint8_t& x : noise) x = static_cast<uint8_t>(rng());
  kvgen::SectionScript s;
  s.old_length = kOldSectors * kSector;
  s.ops = {kvgen::Op::copy(0, kSector), kvgen::Op::literal(noise), kvgen::Op::copy(6 * kSector, 6 * kSector)};
  b.delta = kvgen::write_delta(b.old_image, {s}, options);
  b.expected = kvgen::expected_image(b.old_image, {s}, options);
  kvpkg::Component component;
  kvpkg::Record record;
  record.partition = u"amss";
  record.payload = b.delta.bytes;
  record.target_size = static_cast<uint32_t>(b.expected.size());
  component.records.push_back(record);
  b.package = kvpkg::write_package({kvpkg::write_component(component)}, {kvpkg::Entry()});
  for (bool package : {true, false}) {
    const kvgen::Bytes& delta = package ? b.package : b.delta.bytes;
    ASSERT_GT(delta.size(), 2u * 4096) << package;
    // The checked range: the package without its trailer, or the delta
    // from its signature word on.
    const uint32_t from = package ? 0u : 4u;
    const uint32_t to = static_cast<uint32_t>(package ? delta.size() - 4 : delta.size());
    for (uint32_t block_size : {kBlock, 1u}) {
      InstallerHarness h(kBlock, b.old_image, backup_blocks(b));
      h.flash.delta = delta;
      h.partitions[0].block_size = block_size;
      ASSERT_EQ(h.run(KV_OP_UPDATE), 0u) << package << " " << block_size;
      EXPECT_EQ(h.flash.image, b.expected);
      // The check's pieces are the first reads of the checked range (its
      // heads are 32 bytes and less); later steps may read it whole.
      const auto& reads = h.flash.delta_reads;
      size_t i = 0;
      while (i < reads.size() && !(reads[i].first == from && reads[i].second > 32)) ++i;
      ASSERT_LT(i, reads.size()) << package;
      if (block_size == 1) {
        for (uint32_t at = from; at < to; at += 4096, ++i) {
          ASSERT_LT(i, reads.size());
          EXPECT_EQ(reads[i], std::make_pair(at, to - at < 4096 ? to - at : 4096u)) << package << " piece at " << at;
        }
      } else {
        EXPECT_EQ(reads[i], std::make_pair(from, to - from)) << package;
      }
      if (package) {
        EXPECT_EQ(h.result_value(), 8969u);
        EXPECT_GE(h.result[0], h.low.address());
        EXPECT_LT(h.result[0], h.low.address() + (2u << 20));
      }
    }
  }
}

class InstallerPowerLoss : public ::testing::TestWithParam<std::string> {};

TEST_P(InstallerPowerLoss, EveryCutResumesThroughThePackage) {
  Built b = build(GetParam());
  long clean = 0;
  {
    InstallerHarness h(kBlock, b.old_image, backup_blocks(b));
    h.flash.delta = b.package;
    ASSERT_EQ(h.run(KV_OP_UPDATE), 0u);
    ASSERT_EQ(h.flash.image, b.expected);
    clean = h.flash.writes;
  }
  ASSERT_GT(clean, 0);
  // Reads either see what was written, or (as the agent's RAM copy of the
  // partition) the image as it was when the run started.
  for (long n = 0; n < 2 * clean; ++n) {
    for (bool torn : {false, true}) {
      InstallerHarness h(kBlock, b.old_image, backup_blocks(b));
      h.flash.delta = b.package;
      h.flash.snapshot_reads = n >= clean;
      ASSERT_EQ(h.run(KV_OP_UPDATE, n % clean, torn), kvsim::kCutStatus) << "cut " << n;
      ASSERT_EQ(h.run(KV_OP_UPDATE), 0u) << "cut " << n << (torn ? " torn" : "");
      ASSERT_EQ(h.flash.image, b.expected) << "cut " << n << (torn ? " torn" : "");
      EXPECT_EQ(h.result_value(), 8969u);
      expect_rising_to_100(h.flash.progress);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, InstallerPowerLoss,
                         ::testing::Values("shift_insert", "swap", "reversed_order", "two_sections", "excluded_ranges",
                                           "swap_marker", "diff_runs_in_place"),
                         [](const ::testing::TestParamInfo<std::string>& param_info) { return param_info.param; });

}  // namespace
