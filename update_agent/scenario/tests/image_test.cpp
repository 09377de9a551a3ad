// The image builder: every scenario's image read back with the host-side
// reader (trim-area units, partition table, partition contents, package).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "command_run.h"
#include "scenario.h"
#include "ta_unit_table.h"
#include "trim_area/ta_units.h"

namespace {

using scenario::Partition;
using scenario::RunSpec;
using scenario::Scenario;

using scenario_test::TempDir;

// An empty result means only that the file could not be opened; otherwise the vector has exactly
// `size` bytes, so callers that index into it check the size first.
std::vector<uint8_t> read_bytes(const std::string &path, uint64_t offset, size_t size) {
  std::vector<uint8_t> out(size, 0);
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return {};
  // Offsets are block numbers times 512 and can pass 2 GiB, hence `fseeko` with `off_t` rather
  // than `fseek` with `long`.
  fseeko(f, (off_t)offset, SEEK_SET);
  // Bytes past the end of the sparse file read as zero.
  (void)!fread(out.data(), 1, size, f);
  fclose(f);
  return out;
}

// Needs four readable bytes: 78 56 34 12 gives 0x12345678. The top byte is cast before the shift
// because a value of 0x80 or more would not fit a signed int.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

class ImageTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ImageTest, ImageReadsBackAsTheScenarioSays) {
  const Scenario *s = scenario::find_scenario(GetParam());
  ASSERT_NE(s, nullptr);
  TempDir dir;
  const std::string image = dir.path + "/emmc.img", expect = dir.path + "/expect.txt",
                    key = dir.path + "/key.der";
  std::string error;
  ASSERT_TRUE(scenario::build_image(*s, image, expect, key, &error)) << error;

  std::map<uint32_t, std::vector<uint8_t>> units;
  ASSERT_TRUE(scenario::read_ta_units(image, &units));
  // `units[...]` inserts an empty vector for an absent unit, so this size check is what stops
  // `le32` from reading through an empty one.
  ASSERT_EQ(units[UNIT_FOTA_STATUS].size(), 4u);
  EXPECT_EQ(le32(units[UNIT_FOTA_STATUS].data()), s->fota_status);
  EXPECT_EQ(std::string(units[UNIT_SW_VERSION].begin(), units[UNIT_SW_VERSION].end()), s->sw_version);
  EXPECT_EQ(std::string(units[UNIT_CDF_VERSION].begin(), units[UNIT_CDF_VERSION].end()), s->cdf_version);
  // Asked with `count`, since `[]` would create the very entry that must be absent.
  EXPECT_EQ(units.count(UNIT_FATAL_EXIT_STATUS), 0u);
  boot_config bc;
  const std::vector<uint8_t> &bcu = units[UNIT_BOOT_CONFIG];
  ASSERT_TRUE(boot_config_parse(bcu.data(), (uint32_t)bcu.size(), &bc));
  EXPECT_EQ(bc.flag, s->boot_config_flag);

  // Partition table: version 3 (big-endian), big-endian length, one 36-byte
  // entry per partition with id, first block and count.
  const std::vector<uint8_t> &pt = units[UNIT_PARTITION_TABLE];
  ASSERT_GE(pt.size(), 4u);
  EXPECT_EQ(pt[0] << 8 | pt[1], 3);
  const size_t length = (size_t)(pt[2] << 8 | pt[3]);
  // Three partitions give a length of 108 and a unit of 112 bytes. Both sizes are asserted so that
  // the loop below stays inside the unit.
  ASSERT_EQ(length, s->partitions.size() * 36);
  ASSERT_EQ(pt.size(), 4 + length);
  for (size_t i = 0; i < s->partitions.size(); ++i) {
    const uint8_t *e = pt.data() + 4 + 36 * i;
    // Unlike the table's header, the fields of an entry are little-endian.
    EXPECT_EQ((int32_t)le32(e + 4), s->partitions[i].id);
    EXPECT_EQ(le32(e + 12), s->partitions[i].first);
    EXPECT_EQ(le32(e + 16), s->partitions[i].count);
  }

  // Partitions do not overlap each other or the trim area.
  uint64_t end = scenario::kTaFirstBlock + scenario::kTaBlockCount;
  // This also requires the scenario to list its partitions in ascending block order: after one
  // with first 1000 and count 50, the next must start at 1050 or later. The sum is 64-bit so that
  // it cannot wrap.
  for (const Partition &p : s->partitions) {
    EXPECT_GE(p.first, end) << p.name;
    end = (uint64_t)p.first + p.count;
  }

  // ELF sources: the program headers name a segment ending at the image size.
  for (const Partition &p : s->partitions) {
    if (p.content != "elf") continue;
    // 84 bytes are the 52-byte ELF32 file header and one 32-byte program header right behind it.
    std::vector<uint8_t> head = read_bytes(image, (uint64_t)p.first * 512, 84);
    ASSERT_EQ(head.size(), 84u);
    EXPECT_EQ(head[0], 0x7F);
    EXPECT_EQ(head[1], 'E');
    // Offset 56 is the segment's file offset (52 + 4) and 68 its file size (52 + 16): a segment at
    // 84 with 916 bytes ends at 1000.
    EXPECT_EQ(le32(head.data() + 56) + le32(head.data() + 68), p.elf_size) << p.name;
  }

  RunSpec spec;
  ASSERT_TRUE(scenario::read_run_spec(expect, &spec, &error)) << error;
  // Every unit of the image has its row in the unit table, and each one no
  // run writes is in the expectation with the bytes it starts with.
  for (const auto &u : units) {
    const scenario::TaUnitRow *row = scenario::find_ta_unit(u.first);
    ASSERT_NE(row, nullptr) << "unit " << u.first;
    // A unit the agent writes may end a run with other bytes than it started with, so its starting
    // bytes are no expectation.
    if (row->agent_writes) continue;
    auto listed = spec.expected.unit_bytes.find(u.first);
    ASSERT_NE(listed, spec.expected.unit_bytes.end()) << "unit " << u.first << " (" << row->holds << ")";
    EXPECT_EQ(listed->second, scenario::hex_bytes(u.second)) << "unit " << u.first;
  }
  // The reverse direction: a row of the table that no run writes must be present in the image.
  for (size_t i = 0; i < scenario::kTaUnitCount; i++) {
    if (!scenario::kTaUnits[i].agent_writes) {
      EXPECT_EQ(units.count(scenario::kTaUnits[i].id), 1u) << scenario::kTaUnits[i].holds << " missing";
    }
  }
  // From here the values parsed back from the expectation file are compared with the scenario in
  // memory, which covers both writing and parsing.
  EXPECT_EQ(spec.expected.outcome, s->expected.outcome);
  EXPECT_EQ(spec.expected.fota_status, s->expected.fota_status);
  EXPECT_EQ(spec.expected.boot_config_flag, s->expected.boot_config_flag);
  EXPECT_EQ(spec.expected.imem_reason, s->expected.imem_reason);
  EXPECT_EQ(spec.expected.unit_2403, s->expected.unit_2403);
  EXPECT_EQ(spec.faults.pmic_fail, s->faults.pmic_fail);
  EXPECT_EQ(spec.faults.emmc_zero_ocr, s->faults.emmc_zero_ocr);
  EXPECT_EQ(spec.expected.partition_sha256, s->expected.partition_sha256);
  ASSERT_EQ(spec.partitions.size(), s->partitions.size());
  // The starting image already has the hashes of the untouched partitions.
  for (const Partition &p : spec.partitions) {
    auto it = spec.expected.partition_sha256.find(p.name);
    // With increments, the expected hashes may describe a partition after its update, which the
    // starting image does not match yet.
    if (it != spec.expected.partition_sha256.end() && s->package.increments.empty()) {
      EXPECT_EQ(scenario::partition_sha256(image, p.first, p.count), it->second) << p.name;
    }
  }

  const Partition *cache = nullptr;
  for (const Partition &p : s->partitions)
    if (p.name == "cache") cache = &p;
  ASSERT_NE(cache, nullptr);
  // 16 is the length of the package's magic, compared without a terminator.
  std::vector<uint8_t> magic = read_bytes(image, (uint64_t)cache->first * 512, 16);
  if (s->package.present) {
    EXPECT_EQ(std::string(magic.begin(), magic.end()), "MSM-RADIO-UPDATE");
    EXPECT_EQ(spec.key_path, key);
    std::ifstream k(key, std::ios::binary);
    // Counts the bytes by reading the stream to its end; a key file that was not written counts 0
    // and fails.
    EXPECT_GT(std::distance(std::istreambuf_iterator<char>(k), std::istreambuf_iterator<char>()), 200);
  } else {
    EXPECT_EQ(magic, std::vector<uint8_t>(16, 0));
    EXPECT_TRUE(spec.key_path.empty());
  }
}

// Feeds the suite below, so a scenario added to `scenarios()` gets its own test case.
std::vector<std::string> names() {
  std::vector<std::string> out;
  for (const Scenario &s : scenario::scenarios()) out.push_back(s.name);
  return out;
}

INSTANTIATE_TEST_SUITE_P(All, ImageTest, ::testing::ValuesIn(names()));

TEST(ScenarioRunSpec, BrokenLinesAreRefused) {
  TempDir dir;
  const std::string path = dir.path + "/bad.txt";
  // An unknown word after a valid line, a value that is no number, and a partition line that stops
  // after one number.
  for (const char *text : {"outcome restart\nsurprise 1\n", "fota_status notanumber\n", "partition amss 5\n"}) {
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is parsed; each pass truncates the previous one.
    std::ofstream(path) << text;
    RunSpec spec;
    std::string error;
    EXPECT_FALSE(scenario::read_run_spec(path, &spec, &error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

TEST(ScenarioReader, ImageWithoutTrimAreaIsNotRead) {
  TempDir dir;
  const std::string path = dir.path + "/blank.img";
  // Creates a file of zero bytes, so the two checks below tell an existing image without content
  // from a path that does not exist.
  std::ofstream(path) << "";
  std::map<uint32_t, std::vector<uint8_t>> units;
  EXPECT_FALSE(scenario::read_ta_units(path, &units));
  EXPECT_FALSE(scenario::read_ta_units(dir.path + "/missing.img", &units));
}

}  // namespace
