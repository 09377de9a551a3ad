/*
 * Drives the engine's service calls, its version text and KV_Install against a simulated flash,
 * and judges them by status, trace lines, operation log and reported progress. The service tests
 * build an EngineEnv first and set efd_mode, efd_flags and vcmG.flags afterwards, because building
 * it resets these globals. The install tests lay out a valid parameter block in low memory, break
 * one value per case and expect KV_Install to refuse it with a matching status.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/kv_engine.h"
#include "engine_test_env.h"

namespace {

TEST(EngineServices, OutsideTheirModeEachTracesAndRefuses) {
  EngineEnv env;
  uint8_t buf[16];
  // Lambdas without captures convert to plain function pointers, so services with different
  // parameters fit one table; the name is the text expected in the trace.
  struct Case {
    const char* name;
    uint32_t (*call)(uint8_t*);
  };
  const Case cases[] = {
      {"KV_ReadImageNewKey", [](uint8_t* b) { return efd_kv_read_image_new_key(b, 0, 4); }},
      {"KV_ReadImage", [](uint8_t* b) { return efd_kv_read_image(b, 0, 4); }},
      {"KV_WriteBlock", [](uint8_t* b) { return efd_kv_write_block(0, b); }},
      {"KV_WriteBackupBlock", [](uint8_t* b) { return efd_kv_write_backup_block(0, b); }},
      {"KV_ReadBackupBlock", [](uint8_t* b) { return efd_kv_read_backup_block(b, 0, 4); }},
      {"KV_GetDelta", [](uint8_t* b) { return efd_kv_get_delta(b, 0, 4); }},
      {"KV_ResetTimerA", [](uint8_t*) { return efd_kv_reset_timer_a(); }},
      {"KV_GetBlockSize", [](uint8_t*) { return efd_kv_get_block_size(); }},
  };
  for (uint32_t mode : {0u, 3u}) {
    efd_mode = mode;
    for (const Case& c : cases) {
      // Emptied before each call, so that the single trace counted below can only come from this
      // service.
      env.flash.traces.clear();
      EXPECT_EQ(c.call(buf), KV_ERR_INTERNAL) << c.name;
      ASSERT_EQ(env.flash.traces.size(), 1u);
      char expected[128];
      snprintf(expected, sizeof(expected), "KV Error - 8008000c - (Internal) %s 0x%x\n", c.name, mode);
      EXPECT_EQ(env.flash.traces[0], expected);
    }
    env.flash.traces.clear();
    // Progress gives no status to compare, so its refusal shows only in the trace and in the
    // progress list staying empty.
    efd_kv_progress(50);
    ASSERT_EQ(env.flash.traces.size(), 1u);
    // to_string writes decimal, which equals the hexadecimal text here because both modes are
    // below 10.
    EXPECT_EQ(env.flash.traces[0], "KV Error - 8008000c - (Internal) KV_Progress 0x" + std::to_string(mode) + "\n");
    EXPECT_TRUE(env.flash.progress.empty());
  }
  EXPECT_TRUE(env.flash.log.empty());
}

TEST(EngineServices, InModeTheyReachThePortingFunctionsWithTraces) {
  EngineEnv env;
  env.flash.image.assign(8192, 0x11);
  env.flash.delta.assign(64, 0x22);
  env.flash.block_size = 4096;
  efd_mode = EFD_MODE_FOTA;
  // Set after the environment is built, since its reset zeroes the whole of vcmG.
  vcmG.flags = KV_FLAG_TRACE_SOURCE | KV_FLAG_TRACE_DELTA;
  // Holds one whole block of 4096 bytes, as the write calls below pass no length.
  uint8_t buf[4096];
  EXPECT_EQ(efd_kv_read_image(buf, 4, 8), 0u);
  // rfind with position 0 gives 0 only if the trace begins with this text, so the signature digits
  // after it are not compared.
  EXPECT_EQ(env.flash.traces.back().rfind("Kolvane: Read from source. address 0x00000004 size 0x00000008 sig 0x", 0), 0u);
  EXPECT_EQ(efd_kv_get_delta(buf, 0, 16), 0u);
  EXPECT_EQ(env.flash.traces.back().rfind("Kolvane: Read from delta. offset 0x00000000 size 0x00000010", 0), 0u);
  EXPECT_EQ(efd_kv_get_block_size(), 4096u);
  // Operation 2: writes are reported as done and never reach the flash.
  efd_flags = EFD_FLAG_NO_WRITES;
  EXPECT_EQ(efd_kv_write_block(0, buf), 0u);
  EXPECT_EQ(efd_kv_write_backup_block(0, buf), 0u);
  EXPECT_TRUE(env.flash.log.empty());
  // Replaces the no-writes flag instead of adding to it.
  efd_flags = EFD_FLAG_DELTA_PATH;
  EXPECT_EQ(efd_kv_get_delta(buf, 0, 4), KV_ERR_FILE_DELTA);
  EXPECT_EQ(env.flash.traces.back(), "KV Error - 800100c9 - Unexpected call to GetDeltaFromFileDP\n");
  // Progress never goes backwards.
  efd_flags = 0;
  efd_kv_progress(10);
  efd_kv_progress(5);
  efd_kv_progress(40);
  efd_kv_progress(140);
  // Of the four calls, 5 is dropped because it follows 10, and 140 is reported as 100.
  EXPECT_EQ(env.flash.progress, (std::vector<uint32_t>{10, 40, 100}));
}

TEST(EngineEntry, VersionText) {
  char buffer[16];
  memset(buffer, 'x', sizeof(buffer));
  KV_GetVersion(buffer);
  EXPECT_STREQ(buffer, "6,2,29,22");
  // The text has 9 characters and its terminator sits at index 9, so an x still at index 10 shows
  // that nothing was written past the end.
  EXPECT_EQ(buffer[10], 'x');
}

// The parameter block refers to its tables by numeric address, so all records are taken from low
// memory and linked with address_of.
struct InstallFixture : ::testing::Test {
  kvsim::Flash flash;
  kvsim::LowMemory low{4u << 20};
  KV_UpdateParams* params = nullptr;
  KV_PartitionParams* partition = nullptr;
  uint32_t* backups = nullptr;

  void SetUp() override {
    kvsim::current = &flash;
    flash.delta.assign(200, 0);
    params = static_cast<KV_UpdateParams*>(low.take(sizeof(KV_UpdateParams)));
    partition = static_cast<KV_PartitionParams*>(low.take(sizeof(KV_PartitionParams)));
    backups = static_cast<uint32_t*>(low.take(16));
    partition->block_size = 4096;
    partition->compression_type = 2;
    backups[0] = 8192;
    backups[1] = 12288;
    // Address and size are read after the three takes, so the work RAM offered to the engine
    // leaves out the records.
    params->ram_address = low.address();
    params->ram_size = low.free_size();
    params->partition_count = 1;
    params->partitions = kvsim::address_of(partition);
    params->backup_count = 2;
    params->backup_addresses = kvsim::address_of(backups);
  }
  // The flash is a member of the fixture, so the global pointer must not outlive it.
  void TearDown() override { kvsim::current = nullptr; }
};

TEST_F(InstallFixture, ParameterChecksComeFirst) {
  struct Case {
    const char* what;
    void (*change)(KV_UpdateParams*, KV_PartitionParams*, uint32_t*);
    uint32_t status;
    const char* trace;
  };
  const Case cases[] = {
      {"operation 4", [](KV_UpdateParams* p, KV_PartitionParams*, uint32_t*) { p->operation = 4; }, KV_ERR_ILLEGAL_OPERATION,
       "KV Error - 8001001e - Illegal operation parameter 0x4\n"},
      {"operation 99", [](KV_UpdateParams* p, KV_PartitionParams*, uint32_t*) { p->operation = 99; }, KV_ERR_ILLEGAL_OPERATION,
       "KV Error - 8001001e - Illegal operation parameter 0x63\n"},
      {"no partition", [](KV_UpdateParams* p, KV_PartitionParams*, uint32_t*) { p->partition_count = 0; }, KV_ERR_PARAMETERS,
       nullptr},
      {"block size 0", [](KV_UpdateParams*, KV_PartitionParams* q, uint32_t*) { q->block_size = 0; }, KV_ERR_PARAMETERS, nullptr},
      {"delta path", [](KV_UpdateParams* p, KV_PartitionParams*, uint32_t*) { p->delta_path = 0x1000; }, KV_ERR_DELTA_PATH,
       "KV Error - 80010023 - Delta path must be null in a non file-system update\n"},
      {"unaligned back buffer", [](KV_UpdateParams*, KV_PartitionParams*, uint32_t* b) { b[1] = 12289; }, KV_ERR_BACKUP_ALIGN,
       nullptr},
  };
  for (const Case& c : cases) {
    // Rebuilds valid parameters, so that the change made by the case before does not carry over.
    SetUp();
    c.change(params, partition, backups);
    flash.traces.clear();
    EXPECT_EQ(KV_Install(params), c.status) << c.what;
    if (c.trace) {
      ASSERT_FALSE(flash.traces.empty()) << c.what;
      EXPECT_EQ(flash.traces.back(), c.trace);
    } else if (c.status == KV_ERR_BACKUP_ALIGN) {
      // An unaligned back buffer must be refused without a trace; the other cases with no expected
      // text check the status alone.
      EXPECT_TRUE(flash.traces.empty());
    }
    // The log is not cleared between cases, so it also shows that no earlier case touched the
    // flash.
    EXPECT_TRUE(flash.log.empty());
  }
}

// Word 0, the signature, stays 0 in all cases but the last, yet each of those must end with its
// own message, so the other header checks have to come before the signature check.
TEST_F(InstallFixture, BareDeltaHeaderChecks) {
  struct Case {
    uint32_t word, value;
    const char* trace_start;
  };
  const Case cases[] = {
      {13, 0, "KV Error - 80010027 - Delta new size is 0\n"},
      {6, 10001, "KV Error - 80010027 -  Too many back buffers. Given: 0x2711\n"},
      {1, 0x80000000u, "KV Error - 80010027 -  Delta size too big, found 0x80000000\n"},
      {2, 62299, "KV Error - 80010027 -  UPI version 0xf35c does not match delta version 0xf35b\n"},
      {3, 1, "KV Error - 80010027 -  UPI scout version 0xf32a does not match delta scout version 0x1\n"},
      {0, 0x1234, "KV Error - 80010027 - Component delta signature error. Given 0x    1234, computed 0x"},
  };
  for (const Case& c : cases) {
    SetUp();
    uint32_t w[22] = {0};
    w[1] = 200;
    w[2] = KV_UPI_VERSION;
    w[3] = KV_SCOUT_VERSION;
    w[13] = 4096;
    // Must follow the defaults, as it overrides one of them: {2, 62299} puts 0xf35b in place of
    // the version.
    w[c.word] = c.value;
    // Words are stored low byte first: 0xf35b in word 2 puts 0x5b at byte 8 and 0xf3 at byte 9.
    // The 22 words fill 88 of the delta's 200 bytes.
    for (int i = 0; i < 22; ++i)
      for (int b = 0; b < 4; ++b) flash.delta[4 * i + b] = static_cast<uint8_t>(w[i] >> (8 * b));
    flash.traces.clear();
    EXPECT_EQ(KV_Install(params), KV_ERR_BARE_DELTA) << c.trace_start;
    ASSERT_FALSE(flash.traces.empty());
    EXPECT_EQ(flash.traces.back().rfind(c.trace_start, 0), 0u) << flash.traces.back();
  }
}

}  // namespace
