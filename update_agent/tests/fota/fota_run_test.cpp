// Whole update runs on the simulated board, each boot in its own process:
// every starting fota state, the recoverable results, fatal exits, the
// agent's own increment, amss_fs erases, the external increment and power
// cuts during a run.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "agent/fota/fota.h"
#include "engine/kv_engine.h"
#include "tests/fota/fota_board.h"
#include "tests/fota/ta_seam.h"
#include "tests/support/sim_test_support.h"

namespace {

using fota_board::RunSetup;
using fota_board::State;

uint32_t le32(const std::vector<uint8_t> &v, size_t at) {
  return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | ((uint32_t)v[at + 3] << 24);
}

struct StartRow {
  const char *name;
  uint32_t start;
  int outcome;
  uint32_t final_status;
  uint32_t fatal_code;  // 0: no fatal record
  uint32_t boot_flag;   // expected flag, or 1 = untouched
  bool cache_erased;
  uint32_t installs;    // engine runs
  // Status words written, in order: "chain" for every state after the
  // start up to the finished run's success word, else the words as text.
  const char *words;
};

// The order of the run's states (upper 24 bits of the status word).
const uint32_t kChain[] = {0xFFFFFC00u, 0xFFFFF800u, 0xFFFFF000u, 0xFFFFE000u, 0xFFFFC000u, 0xFFFFA000u,
                           0xFFFF8000u, 0xFFFF0000u, 0xFFFE0000u, 0xFFF80000u, 0xFFF00000u, 0xFFD00000u,
                           0xFFE00000u, 0xFFC00000u, 0xFF800000u, 0xFF000000u};

std::string hex_words(const std::vector<uint32_t> &words) {
  std::string out;
  char b[16];
  for (uint32_t w : words) {
    snprintf(b, sizeof b, "%s%08X", out.empty() ? "" : " ", w);
    out += b;
  }
  return out;
}

// In progress from `start`: each later state with result 0xF0, then the
// finished state with result 0 (success).
std::string chain_after(uint32_t start) {
  std::vector<uint32_t> words;
  bool after = false;
  for (uint32_t state : kChain) {
    if (after) words.push_back(state | 0xF0u);
    if (state == (start & FOTA_STATE_MASK)) after = true;
  }
  words.push_back(0xFF000000u);
  return hex_words(words);
}

class FotaStartStates : public ::testing::TestWithParam<StartRow> {};

TEST_P(FotaStartStates, EndsAsTheTableSays) {
  const StartRow &row = GetParam();
  kv_double_reset();
  RunSetup setup;
  setup.status = row.start;
  std::string image = fota_board::make_image(setup);
  std::string words_file = ua_test::temp_path(std::string("words_") + row.name + ".txt");
  ta_seam::record_status_words(words_file);
  std::string log;
  sim_result r = fota_board::boot(image, &log);
  ta_seam::reset();
  EXPECT_EQ(r.outcome, row.outcome) << r.reason << "\n" << log;
  const std::string want_words = strcmp(row.words, "chain") == 0 ? chain_after(row.start) : std::string(row.words);
  EXPECT_EQ(hex_words(ta_seam::status_words(words_file)), want_words);
  State st = fota_board::inspect(image);
  ASSERT_TRUE(st.ok);
  EXPECT_EQ(st.status, row.final_status) << std::hex << st.status << "\n" << log;
  // Flag bits other than the run's own are kept (the image starts with 0x1).
  EXPECT_EQ(st.boot_flag, row.boot_flag | 1u) << std::hex << st.boot_flag;
  if (row.boot_flag != 1) {
    EXPECT_EQ(st.boot_p5, 5u);
    EXPECT_EQ(st.boot_p3, 3u);
    EXPECT_EQ(st.boot_p0, 0u);
  }
  EXPECT_EQ(st.cache_erased, row.cache_erased);
  if (row.fatal_code) {
    ASSERT_EQ(st.fatal_record.size(), 12u);
    EXPECT_EQ(le32(st.fatal_record, 0), row.start);
    EXPECT_EQ(le32(st.fatal_record, 4), row.fatal_code);
    EXPECT_EQ(le32(st.fatal_record, 8), 0u);
    EXPECT_NE(log.find("Fatal error code:0x"), std::string::npos) << log;
  } else {
    EXPECT_TRUE(st.fatal_record.empty());
  }
}

const StartRow kStartRows[] = {
    {"fresh_run", 0xFFFFFCF0u, SIM_RESTART, 0xFF000000u, 0, 0x100000u, true, 3, "chain"},
    {"version_check", 0xFFFFF8F0u, SIM_RESTART, 0xFF000000u, 0, 0x100000u, true, 3, "chain"},
    {"verify_amss", 0xFFFFA0F0u, SIM_RESTART, 0xFF000000u, 0, 0x100000u, true, 3, "chain"},
    {"verify_boot", 0xFFFF00F0u, SIM_RESTART, 0xFF000000u, 0, 0x100000u, true, 1, "chain"},
    {"verified", 0xFFFE00F0u, SIM_RESTART, 0xFF000000u, 0, 0x100000u, true, 1, "chain"},
    {"update_recovery", 0xFFF800F0u, SIM_RESTART, 0xFF000000u, 0, 0x100000u, true, 1, "chain"},
    {"update_amss", 0xFFD000F0u, SIM_RESTART, 0xFF000000u, 0, 0x100000u, true, 1, "chain"},
    {"update_ua", 0xFF8000F0u, SIM_RESTART, 0xFF000000u, 0, 0x100000u, true, 0, "chain"},
    {"finished_in_progress", 0xFF0000F0u, SIM_RESTART, 0xFF000000u, 0, 0x100000u, true, 0, "chain"},
    {"finished_success", 0xFF000000u, SIM_RESTART, 0xFF000000u, 0, 0x100000u, true, 0, ""},
    {"recorded_error", 0xFFFFFC20u, SIM_RESTART, 0xFFFFFC20u, 0, 0x100000u, true, 0, "FFFFFC20"},
    {"recorded_security", 0xFFFFA030u, SIM_RESTART, 0xFFFFA030u, 0, 0x100000u, true, 0, "FFFFA030"},
    {"recorded_engine", 0xFFFFA050u, SIM_RESTART, 0xFFFFA050u, 0, 0x100000u, true, 0, "FFFFA050"},
    {"recorded_version", 0xFFFFF870u, SIM_RESTART, 0xFFFFF870u, 0, 0x100000u, true, 0, "FFFFF870"},
    {"recorded_backup", 0xFFFFFC40u, SIM_RESTART, 0xFFFFFC40u, 0, 0x100000u, true, 0, "FFFFFC40"},
    {"undefined_error", 0xFFFFFC10u, SIM_POWER_OFF, 0x80002B10u, 0x80002Bu, 1, true, 0, "80002B10"},
    {"success_not_finished", 0xFFFFFC00u, SIM_POWER_OFF, 0x80002B10u, 0x80002Bu, 1, true, 0, "80002B10"},
    {"update_phase_failure", 0xFFD00020u, SIM_POWER_OFF, 0x80002B20u, 0x80002Bu, 1, true, 0, "80002B20"},
    {"unknown_result", 0xFFFFFC60u, SIM_POWER_OFF, 0x80002C60u, 0x80002Cu, 1, true, 0, "80002C60"},
    {"finished_bad_result", 0xFF000020u, SIM_POWER_OFF, 0x80002A20u, 0x80002Au, 1, true, 0, "80002A20"},
    {"state_ffffff00", 0xFFFFFFF0u, SIM_POWER_OFF, 0x80003210u, 0x800032u, 1, true, 0, "80003210"},
    {"state_fffffe00", 0xFFFFFEF0u, SIM_POWER_OFF, 0x80003610u, 0x800036u, 1, true, 0, "80003610"},
    {"state_fffc0000", 0xFFFC00F0u, SIM_POWER_OFF, 0x80003910u, 0x800039u, 1, true, 0, "80003910"},
    {"state_unknown", 0x123400F1u, SIM_POWER_OFF, 0x80003911u, 0x800039u, 1, true, 0, "80003911"},
};

INSTANTIATE_TEST_SUITE_P(Table, FotaStartStates, ::testing::ValuesIn(kStartRows),
                         [](const ::testing::TestParamInfo<StartRow> &i) { return std::string(i.param.name); });

struct FailRow {
  const char *name;
  RunSetup setup;
  uint32_t verify_status;  // engine status of the verify source run
  uint32_t final_status;
};

class FotaRecoverable : public ::testing::TestWithParam<FailRow> {};

TEST_P(FotaRecoverable, RecordsTheResultErasesCacheAndRestarts) {
  const FailRow &row = GetParam();
  kv_double_reset();
  kv_double_set_status(KV_OP_VERIFY_SOURCE, row.verify_status);
  std::string image = fota_board::make_image(row.setup);
  std::vector<uint8_t> amss_before = fota_board::read_blocks(image, fota_board::ptn("amss").start, 16);
  std::string log;
  sim_result r = fota_board::boot(image, &log);
  EXPECT_EQ(r.outcome, SIM_RESTART) << r.reason << "\n" << log;
  State st = fota_board::inspect(image);
  ASSERT_TRUE(st.ok);
  EXPECT_EQ(st.status, row.final_status) << std::hex << st.status << "\n" << log;
  EXPECT_EQ(st.boot_flag, 0x100001u);
  EXPECT_TRUE(st.cache_erased);
  EXPECT_TRUE(st.fatal_record.empty());
  EXPECT_EQ(fota_board::read_blocks(image, fota_board::ptn("amss").start, 16), amss_before);
}

RunSetup with(void (*f)(RunSetup &)) {
  RunSetup s;
  f(s);
  return s;
}

const FailRow kFailRows[] = {
    {"error_corrupt_package", with([](RunSetup &s) { s.corrupt_package = true; }), 0, 0xFFFFFC20u},
    {"error_no_dsp_partition", with([](RunSetup &s) { s.increments = {{4, 1000}}; }), 0, 0xFFFFFC20u},
    {"security", with([](RunSetup &s) { s.wrong_key = true; }), 0, 0xFFFFFC30u},
    {"security_flag_clear", with([](RunSetup &s) { s.wrong_key = true; s.security_flag = false; }), 0, 0xFFFFFC30u},
    // Without the flag the external increment's data is in the package, so it is checked.
    {"security_external_flag_clear",
     with([](RunSetup &s) { s.wrong_key = true; s.security_flag = false; s.increments = {{6, 0x10000}}; }), 0,
     0xFFFFFC30u},
    {"security_external_with_image",
     with([](RunSetup &s) { s.wrong_key = true; s.increments = {{2, 4096}, {6, 0x10000}}; }), 0, 0xFFFFFC30u},
    {"backup_area", with([](RunSetup &s) { s.cache_blocks = 1540; }), 0, 0xFFFFFC40u},
    {"engine_verify", RunSetup(), 0x80000135u, 0xFFFFA050u},
    {"version", with([](RunSetup &s) { s.version_mismatch = true; }), 0, 0xFFFFF870u},
};

INSTANTIATE_TEST_SUITE_P(Table, FotaRecoverable, ::testing::ValuesIn(kFailRows),
                         [](const ::testing::TestParamInfo<FailRow> &i) { return std::string(i.param.name); });

TEST(FotaRun, FailedUpdateIsFatalAndASecondBootKeepsTheRecord) {
  kv_double_reset();
  kv_double_set_status(KV_OP_UPDATE, 0x80000135u);
  RunSetup setup;
  setup.boot_flag = 0x1u;
  std::string image = fota_board::make_image(setup);
  std::string log;
  sim_result r = fota_board::boot(image, &log);
  EXPECT_EQ(r.outcome, SIM_POWER_OFF) << r.reason;
  EXPECT_NE(log.find("Image Update error"), std::string::npos) << log;
  EXPECT_NE(log.find("Update Agent done, got fatal error!"), std::string::npos);
  State st = fota_board::inspect(image);
  ASSERT_TRUE(st.ok);
  EXPECT_EQ(st.status, 0x80001F10u) << std::hex << st.status;
  ASSERT_EQ(st.fatal_record.size(), 12u);
  EXPECT_EQ(le32(st.fatal_record, 0), 0xFFD000F0u);
  EXPECT_EQ(le32(st.fatal_record, 4), 0x80001Fu);
  EXPECT_EQ(le32(st.fatal_record, 8), 0x80000135u);
  EXPECT_EQ(st.boot_flag, 0x1u) << "boot config untouched";
  EXPECT_TRUE(st.cache_erased);

  // The next start finds result 0x10: fatal 0x80002b, the first record kept.
  r = fota_board::boot(image, &log);
  EXPECT_EQ(r.outcome, SIM_POWER_OFF);
  EXPECT_NE(log.find("Valid fatal exit status exists, not overwriting"), std::string::npos) << log;
  st = fota_board::inspect(image);
  EXPECT_EQ(st.status, 0x80002B10u) << std::hex << st.status;
  EXPECT_EQ(le32(st.fatal_record, 4), 0x80001Fu);
}

TEST(FotaRun, ShortFatalRecordIsReplaced) {
  kv_double_reset();
  RunSetup setup;
  setup.status = 0xFFFFFC10u;
  setup.with_fatal_record = true;
  std::string image = fota_board::make_image(setup);
  (void)fota_board::boot(image);
  State st = fota_board::inspect(image);
  ASSERT_EQ(st.fatal_record.size(), 12u);
  EXPECT_EQ(le32(st.fatal_record, 0), 0xFFFFFC10u);
  EXPECT_EQ(le32(st.fatal_record, 4), 0x80002Bu);
}

TEST(FotaRun, AgentIncrementCopiesVerifiesAndFlipsTheFotaNumber) {
  kv_double_reset();
  RunSetup setup;
  setup.increments = {{0, 2048}};
  std::string image = fota_board::make_image(setup);
  std::vector<uint8_t> fota0 = fota_board::read_blocks(image, fota_board::ptn("fota0").start, 0x400);
  std::string log;
  sim_result r = fota_board::boot(image, &log);
  EXPECT_EQ(r.outcome, SIM_RESTART) << log;
  State st = fota_board::inspect(image);
  EXPECT_EQ(st.status, 0xFF000001u) << std::hex << st.status << log;
  // The running copy is never written; the other copy holds its ELF code.
  EXPECT_EQ(fota_board::read_blocks(image, fota_board::ptn("fota0").start, 0x400), fota0);
  std::vector<uint8_t> fota1 = fota_board::read_blocks(image, fota_board::ptn("fota1").start, 0x400);
  EXPECT_TRUE(std::equal(fota0.begin(), fota0.begin() + 0x2000, fota1.begin()));
  EXPECT_EQ(fota1[0x2000], 0xFF) << "erased behind the copied bytes";
  EXPECT_EQ(kv_double_install_count(), 0u) << "counts live in the boot process";
}

TEST(FotaRun, AmssFsUpdateErasesItsThreePartitions) {
  kv_double_reset();
  RunSetup setup;
  setup.increments = {{3, 1024, 0x1000}};
  std::string image = fota_board::make_image(setup);
  std::string log;
  sim_result r = fota_board::boot(image, &log);
  EXPECT_EQ(r.outcome, SIM_RESTART) << log;
  EXPECT_EQ(fota_board::inspect(image).status, 0xFF000000u) << log;
  for (const char *name : {"amss_fs", "amss_fs1", "amss_fs2"}) {
    std::vector<uint8_t> b = fota_board::read_blocks(image, fota_board::ptn(name).start, 0x100);
    EXPECT_EQ(std::count(b.begin(), b.end(), 0xFF), (long)b.size()) << name;
  }
}

// An increment record whose minimum image size lies above the partition
// its type rewrites: the update stage would read fewer bytes than that and
// end in a fatal exit, so the verify stage refuses the package (result
// 0x20) before any partition changes, and the next start finds that result.
// At the partition's size exactly the run finishes.
struct MinImageRow {
  const char *name;
  uint32_t type;
  const char *rewritten;  // the partition the update stage reads and rewrites
  uint32_t verify_state;
};

class FotaMinImageSize : public ::testing::TestWithParam<MinImageRow> {};

TEST_P(FotaMinImageSize, AboveThePartitionIsRefusedAtVerify) {
  const MinImageRow &row = GetParam();
  const uint32_t partition_bytes = fota_board::ptn(row.rewritten).count * 512;
  for (uint32_t over : {1u, 0u}) {
    SCOPED_TRACE("minimum image size " + std::to_string(partition_bytes + over));
    kv_double_reset();
    RunSetup setup;
    setup.increments = {{row.type, 2048, partition_bytes + over}};
    const std::string image = fota_board::make_image(setup);
    const std::vector<std::vector<uint8_t>> before = fota_board::partitions_but_cache(image);
    std::string log;
    sim_result r = fota_board::boot(image, &log);
    ASSERT_EQ(r.outcome, SIM_RESTART) << r.reason << "\n" << log;
    State st = fota_board::inspect(image);
    EXPECT_TRUE(st.fatal_record.empty()) << log;
    if (over == 0) {
      EXPECT_EQ(st.status, row.type == IT_UA ? 0xFF000001u : 0xFF000000u) << std::hex << st.status << "\n" << log;
      continue;
    }
    EXPECT_EQ(st.status, row.verify_state | FOTA_RESULT_ERROR) << std::hex << st.status << "\n" << log;
    EXPECT_NE(log.find("Fail since partition size is smaller than the minimum image size"), std::string::npos) << log;
    EXPECT_TRUE(fota_board::partitions_but_cache(image) == before) << "a partition changed\n" << log;
    r = fota_board::boot(image, &log);
    ASSERT_EQ(r.outcome, SIM_RESTART) << r.reason << "\n" << log;
    st = fota_board::inspect(image);
    EXPECT_EQ(st.status, row.verify_state | FOTA_RESULT_ERROR) << std::hex << st.status << "\n" << log;
    EXPECT_TRUE(st.fatal_record.empty()) << log;
    EXPECT_TRUE(fota_board::partitions_but_cache(image) == before) << "a partition changed at the next start\n" << log;
  }
}

// Beside the agent's own increment, whose verify comes first and copies the
// running agent into the other copy: another type's minimum image size above
// its partition is refused before that copy is written, so "fota1" stays as
// it was too.
class FotaMinImageSizeBesideTheAgent : public ::testing::TestWithParam<MinImageRow> {};

TEST_P(FotaMinImageSizeBesideTheAgent, IsRefusedBeforeItsCopy) {
  const MinImageRow &row = GetParam();
  const uint32_t partition_bytes = fota_board::ptn(row.rewritten).count * 512;
  kv_double_reset();
  RunSetup setup;
  setup.increments = {{IT_UA, 2048}, {row.type, 2048, partition_bytes + 1}};
  const std::string image = fota_board::make_image(setup);
  const std::vector<std::vector<uint8_t>> before = fota_board::partitions_but_cache(image);
  const fota_board::Ptn &fota1 = fota_board::ptn("fota1");
  const std::vector<uint8_t> fota1_before = fota_board::read_blocks(image, fota1.start, fota1.count);
  std::string log;
  sim_result r = fota_board::boot(image, &log);
  ASSERT_EQ(r.outcome, SIM_RESTART) << r.reason << "\n" << log;
  State st = fota_board::inspect(image);
  EXPECT_TRUE(st.fatal_record.empty()) << log;
  EXPECT_EQ(st.status, FOTA_ST_VERIFY_UA | FOTA_RESULT_ERROR) << std::hex << st.status << "\n" << log;
  EXPECT_NE(log.find("Fail since partition size is smaller than the minimum image size of increment type " +
                     std::to_string(row.type)),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Fota target"), std::string::npos) << log;
  EXPECT_TRUE(fota_board::partitions_but_cache(image) == before) << "a partition changed\n" << log;
  EXPECT_TRUE(fota_board::read_blocks(image, fota1.start, fota1.count) == fota1_before) << "fota1 changed\n" << log;
}

const MinImageRow kMinImageRows[] = {
    {"agent_copy", IT_UA, "fota1", FOTA_ST_VERIFY_UA},
    {"recovery", IT_RECOVERY, "ramdump", FOTA_ST_VERIFY_RECOVERY},
    {"amss_fs", IT_AMSS_FS, "amss_fs", FOTA_ST_VERIFY_AMSS_FS},
    {"amss", IT_AMSS, "amss", FOTA_ST_VERIFY_AMSS},
    {"boot", IT_BOOT, "boot", FOTA_ST_VERIFY_BOOT},
};

INSTANTIATE_TEST_SUITE_P(Types, FotaMinImageSize, ::testing::ValuesIn(kMinImageRows),
                         [](const ::testing::TestParamInfo<MinImageRow> &i) { return std::string(i.param.name); });
// Every row but the agent's own.
INSTANTIATE_TEST_SUITE_P(Types, FotaMinImageSizeBesideTheAgent,
                         ::testing::ValuesIn(std::begin(kMinImageRows) + 1, std::end(kMinImageRows)),
                         [](const ::testing::TestParamInfo<MinImageRow> &i) { return std::string(i.param.name); });

// Boots a package holding one external increment alone (signed with the
// device's key or a foreign one) and checks the run stopped when verified:
// restart, status 0xFFFE00F0, the external-increment boot flag, cache kept.
std::string boot_external_only(bool wrong_key, std::string* log) {
  kv_double_reset();
  RunSetup setup;
  setup.increments = {{6, 0x10000}};
  setup.wrong_key = wrong_key;
  std::string image = fota_board::make_image(setup);
  sim_result r = fota_board::boot(image, log);
  EXPECT_EQ(r.outcome, SIM_RESTART) << *log;
  State st = fota_board::inspect(image);
  EXPECT_EQ(st.status, 0xFFFE00F0u) << std::hex << st.status << *log;
  EXPECT_EQ(st.boot_flag, 0x20001u);
  EXPECT_FALSE(st.cache_erased);
  return image;
}

TEST(FotaRun, ExternalIncrementStopsAfterVerificationAndKeepsCache) {
  std::string log;
  std::string image = boot_external_only(false, &log);
  std::vector<uint8_t> cache = fota_board::read_blocks(image, fota_board::ptn("cache").start, 1);
  EXPECT_EQ(std::string(cache.begin(), cache.begin() + 16), "MSM-RADIO-UPDATE");
}

// With the flag set an external increment has no data in the package, so a
// package of it alone carries nothing the agent applies and its signature is
// not checked: a foreign key ends the run as a good one, stopped when verified.
TEST(FotaRun, ExternalOnlyPackageWithTheFlagIsNotSignatureChecked) {
  std::string log;
  boot_external_only(true, &log);
  EXPECT_EQ(log.find("Security signature in package OK"), std::string::npos) << log;
  EXPECT_EQ(log.find("verify vrn signature failed"), std::string::npos) << log;
}

// A scripted run that writes image and backup blocks; a power cut at each of
// a spread of written sectors, then boots until the run ends, must end as
// the uncut run.
TEST(FotaRun, PowerCutsDuringARunEndAsTheUncutRun) {
  const kv_double_step script[] = {
      {KVD_READ_IMAGE, 0, 0x1000, 0, KVD_ANY_OPERATION},
      {KVD_GET_DELTA, 0, 4096, 0, KVD_ANY_OPERATION},
      {KVD_PROGRESS, 0, 50, 0, KVD_ANY_OPERATION},
      {KVD_WRITE_BACKUP, 0, 0, 0x77, 0},
      {KVD_WRITE_BLOCK, 0, 0, 0xC1, KV_OP_UPDATE},
      {KVD_WRITE_BLOCK, 0x40000, 0, 0xC2, KV_OP_UPDATE},
      {KVD_PROGRESS, 0, 100, 0, KVD_ANY_OPERATION},
  };
  kv_double_reset();
  kv_double_set_script(script, sizeof script / sizeof script[0]);
  RunSetup setup;
  std::string reference = fota_board::make_image(setup);
  sim_result r = fota_board::boot(reference);
  ASSERT_EQ(r.outcome, SIM_RESTART);
  uint32_t total = r.emmc_sectors_written;
  ASSERT_GT(total, 100u);
  State want = fota_board::inspect(reference);
  std::vector<uint8_t> amss_want = fota_board::read_blocks(reference, fota_board::ptn("amss").start, 0x800);
  ASSERT_EQ(amss_want[0], 0xC1);
  ASSERT_EQ(amss_want[0x40000], 0xC2);

  const uint32_t cuts = 12;
  for (uint32_t i = 1; i <= cuts; ++i) {
    uint32_t at = total * i / (cuts + 1);
    std::string image = fota_board::make_image(setup);
    sim_emmc_config emmc = {};
    emmc.power_cut = true;
    emmc.power_cut_sector = at;
    emmc.power_cut_mode = SIM_CUT_TORN;
    sim_result cut = fota_board::boot(image, nullptr, &emmc);
    EXPECT_EQ(cut.outcome, SIM_POWER_CUT) << "cut at " << at;
    int boots = 0;
    for (; boots < 4; ++boots) {
      sim_result again = fota_board::boot(image);
      ASSERT_EQ(again.outcome, SIM_RESTART) << "cut at " << at << ": " << again.reason;
      State now = fota_board::inspect(image);
      if (now.status == want.status && now.boot_flag == want.boot_flag) break;
    }
    State st = fota_board::inspect(image);
    EXPECT_EQ(st.status, want.status) << "cut at " << at;
    EXPECT_EQ(st.boot_flag, want.boot_flag) << "cut at " << at;
    EXPECT_EQ(st.cache_erased, want.cache_erased) << "cut at " << at;
    EXPECT_EQ(fota_board::read_blocks(image, fota_board::ptn("amss").start, 0x800), amss_want) << "cut at " << at;
  }
}

// Fatal codes that only a failing trim area reaches: one call of a
// trim-area function fails (the others work), and the run ends in the
// fatal exit with its record in unit 2403, the fatal status word, "cache"
// erased and the boot config untouched.
struct TaFaultRow {
  const char *name;
  uint32_t start;
  bool corrupt_package;  // the run records result 0x20 (through fota_fail)
  ta_seam::Fn fn;
  uint32_t nth;
  uint32_t code;
  uint32_t old_status;  // the status the fatal exit finds (record word 0)
  bool recorded = true;      // the trim area takes the record and the word
  bool cache_erased = true;  // false: "cache" is not known yet
  uint32_t boot_flag = 0x1u; // 0x100001: the run wrote it before the fault
};

class FotaTrimAreaFaults : public ::testing::TestWithParam<TaFaultRow> {};

TEST_P(FotaTrimAreaFaults, EndInTheFatalExit) {
  const TaFaultRow &row = GetParam();
  kv_double_reset();
  RunSetup setup;
  setup.status = row.start;
  setup.corrupt_package = row.corrupt_package;
  std::string image = fota_board::make_image(setup);
  std::string words_file = ua_test::temp_path(std::string("fault_words_") + row.name + ".txt");
  ta_seam::record_status_words(words_file);
  ta_seam::fail_call(row.fn, row.nth);
  std::string log;
  sim_result r = fota_board::boot(image, &log);
  ta_seam::reset();
  EXPECT_EQ(r.outcome, SIM_POWER_OFF) << r.reason << "\n" << log;
  char text[48];
  snprintf(text, sizeof text, "Fatal error code:0x%08x", row.code);
  EXPECT_NE(log.find(text), std::string::npos) << log;
  EXPECT_NE(log.find("Update Agent done, got fatal error!"), std::string::npos);
  State st = fota_board::inspect(image);
  ASSERT_TRUE(st.ok);
  EXPECT_EQ(st.cache_erased, row.cache_erased);
  EXPECT_EQ(st.boot_flag, row.boot_flag) << "boot config untouched by the fatal exit";
  std::vector<uint32_t> words = ta_seam::status_words(words_file);
  if (!row.recorded) {
    // The trim area never opened: nothing is written to it.
    EXPECT_TRUE(words.empty());
    EXPECT_EQ(st.status, row.start);
    EXPECT_TRUE(st.fatal_record.empty());
    return;
  }
  uint32_t result = row.old_status & FOTA_RESULT_MASK;
  if (result == 0 || result == 0xF0u) result = 0x10u;
  const uint32_t final_status = (row.code << 8) | result | (row.old_status & 1u);
  EXPECT_EQ(st.status, final_status) << std::hex << st.status << "\n" << log;
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.back(), final_status) << "the fatal exit's word is the last one written";
  ASSERT_EQ(st.fatal_record.size(), 12u);
  EXPECT_EQ(le32(st.fatal_record, 0), row.old_status);
  EXPECT_EQ(le32(st.fatal_record, 4), row.code);
  EXPECT_EQ(le32(st.fatal_record, 8), 0u);
}

const TaFaultRow kTaFaultRows[] = {
    {"open", 0xFFFFFCF0u, false, ta_seam::kOpen, 1, 0x80002Eu, 0xFFFFFCF0u, false, false},
    {"startup_result_read", 0xFFFFFCF0u, false, ta_seam::kStartupRead, 1, 0x800030u, 0xFFFFFCF0u, true, false},
    {"partition_table_read", 0xFFFFFCF0u, false, ta_seam::kPartitionTableRead, 1, 0x80002Fu, 0xFFFFFCF0u, true, false},
    {"start_status_read", 0xFFFFFCF0u, false, ta_seam::kStatusRead, 1, 0x800030u, 0xFFFFFCF0u},
    {"loop_status_read", 0xFFFFFCF0u, false, ta_seam::kStatusRead, 2, 0x800031u, 0xFFFFFCF0u},
    {"start_status_write", 0xFFFFFCF0u, false, ta_seam::kStatusWrite, 1, 0x800014u, 0xFFFFFCF0u},
    {"version_read", 0xFFFFF8F0u, false, ta_seam::kVersionRead, 1, 0x800010u, 0xFFFFF8F0u},
    {"version_status_write", 0xFFFFF8F0u, false, ta_seam::kStatusWrite, 1, 0x800015u, 0xFFFFF8F0u},
    {"verify_status_write", 0xFFFFF0F0u, false, ta_seam::kStatusWrite, 1, 0x800016u, 0xFFFFF0F0u},
    {"verified_status_write", 0xFFFE00F0u, false, ta_seam::kStatusWrite, 1, 0x800037u, 0xFFFE00F0u},
    {"update_status_write", 0xFFF800F0u, false, ta_seam::kStatusWrite, 1, 0x800035u, 0xFFF800F0u},
    {"finish_status_write", 0xFF0000F0u, false, ta_seam::kStatusWrite, 1, 0x800029u, 0xFF0000F0u},
    {"fail_status_write", 0xFFFFFCF0u, true, ta_seam::kStatusWrite, 1, 0x800011u, 0xFFFFFCF0u},
    {"boot_config_read", 0xFFFFFCF0u, true, ta_seam::kBootConfigRead, 1, 0x800012u, 0xFFFFFC20u},
    {"boot_config_write", 0xFFFFFCF0u, true, ta_seam::kBootConfigWrite, 1, 0x800013u, 0xFFFFFC20u},
    {"close", 0xFFFFFC20u, false, ta_seam::kClose, 1, 0x80002Du, 0xFFFFFC20u, true, true, 0x100001u},
};

INSTANTIATE_TEST_SUITE_P(Table, FotaTrimAreaFaults, ::testing::ValuesIn(kTaFaultRows),
                         [](const ::testing::TestParamInfo<TaFaultRow> &i) { return std::string(i.param.name); });

// The engine's percent reaches the screen mapped by the run: verify source
// percent / 2, verify target 50 + percent / 2, update percent.
TEST(FotaRun, ProgressIsMappedPerEngineRun) {
  const kv_double_step script[] = {
      {KVD_PROGRESS, 0, 0, 0, KVD_ANY_OPERATION},
      {KVD_PROGRESS, 0, 51, 0, KVD_ANY_OPERATION},
      {KVD_PROGRESS, 0, 100, 0, KVD_ANY_OPERATION},
  };
  kv_double_reset();
  kv_double_set_script(script, sizeof script / sizeof script[0]);
  RunSetup setup;
  std::string image = fota_board::make_image(setup);
  std::string progress_file = ua_test::temp_path("progress.txt");
  ta_seam::record_progress(progress_file);
  std::string log;
  sim_result r = fota_board::boot(image, &log);
  ta_seam::reset();
  ASSERT_EQ(r.outcome, SIM_RESTART) << r.reason << "\n" << log;
  // Only "amss" has a delta: verify source, verify target, update.
  const std::vector<uint32_t> want = {0, 25, 50, 50, 75, 100, 0, 51, 100};
  EXPECT_EQ(ta_seam::status_words(progress_file), want);
}

}  // namespace
