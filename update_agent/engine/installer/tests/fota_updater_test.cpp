// The FOTA updater's needs and feasibility checks, driven through its class
// table (the dummy recovery manager makes every install a recovery run, so
// KV_Install never reaches the feasibility step).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/efd_services.h"
#include "engine/installer/efd_classes.h"
#include "engine/installer/installer.h"
#include "engine/mal.h"
#include "kvsim.h"

namespace {

// Builds a FOTA updater over a simulated flash and calls its operations by number. Fixture writes
// a small image delta header, fills a component table and sets the partition's limits; init then
// lets the updater work out its needs, and the feasibility step compares them with what is there.
// init must come before the other calls. Some inputs are engine globals, such as the scratch area
// and the backup count, so a new fixture replaces the setting of the one before it.
constexpr uint32_t kBlock = 1024;

struct Fixture {
  kvsim::Flash flash;
  kvsim::LowMemory low{1u << 20};
  std::vector<ct_entry_words> rows;
  mp_context ctx{};
  partition_entry entry{};
  void* updater = nullptr;

  Fixture(uint32_t components, uint32_t target_size, uint32_t space, uint32_t backups, uint32_t action = 3) {
    kvsim::current = &flash;
    // Image delta header at offset 0: 3 buffers of 2048 bytes, 5000 bytes of RAM.
    flash.delta.assign(88, 0);
    // Stores a header word in little-endian order: word 6 fills bytes 24 to 27.
    auto set = [&](uint32_t word, uint32_t v) {
      for (int i = 0; i < 4; ++i) flash.delta[4 * word + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    set(6, 3);
    set(14, 2048);
    set(16, 5000);
    efd_user = 0;
    efd_scratch_set(&efd_scratch, reinterpret_cast<uintptr_t>(low.data()), low.size());
    efd_backup_count = backups;
    rows.resize(components);
    for (auto& r : rows) {
      r = ct_entry_words{};
      r.w[CT_ACTION] = action;
      r.w[CT_TARGET_SIZE] = target_size;
    }
    // Points into rows, so rows must not be resized after this line.
    ctx.table.entries = rows.data();
    ctx.table.count = ctx.table.capacity = components;
    entry.w[PE_PARAMS + PP_BLOCK_SIZE] = kBlock;
    entry.w[PE_PARAMS + PP_START] = 0x1000;
    // The size word is counted from address 0, not from the start: a space of 0x800 gives 0x1800
    // here, and the feasibility trace reports 0x800 again.
    entry.w[PE_PARAMS + PP_SIZE] = 0x1000 + space;
    updater = efd_new_object(efd_fota_updater_class, efd_fota_updater_size);
  }
  // The flash dies with the fixture, so the global pointer to it has to be dropped.
  ~Fixture() {
    efd_backup_count = 0;
    kvsim::current = nullptr;
  }
  uint32_t init() {
    return efd_call(updater, 0, reinterpret_cast<uintptr_t>(&ctx), reinterpret_cast<uintptr_t>(&entry.w[PE_PARAMS]), 0);
  }
  uint32_t feasibility() { return efd_call(updater, 6, reinterpret_cast<uintptr_t>(&ctx), 0); }
};

TEST(InstallerFotaUpdater, NeedsComeFromTheImageDeltaHeader) {
  Fixture f(1, 100, 100, 6);
  ASSERT_EQ(f.init(), 0u);
  EXPECT_EQ(efd_call(f.updater, 2), 3u * 2048u);
  const efd_fota_updater* o = static_cast<const efd_fota_updater*>(f.updater);
  // 5000 bytes come from the header and 4096 are added on top, 9096 in all; the backup need above
  // is 3 x 2048 = 6144 bytes.
  EXPECT_EQ(o->ram_need, 5000u + 4096u);
  // A component that does not need the core: RAM 4096, no backup.
  Fixture g(1, 100, 100, 6, 0);
  ASSERT_EQ(g.init(), 0u);
  EXPECT_EQ(efd_call(g.updater, 2), 0u);
  EXPECT_EQ(static_cast<const efd_fota_updater*>(g.updater)->ram_need, 4096u);
  // Action 0 passes feasibility but applies nothing.
  EXPECT_EQ(g.feasibility(), 0u);
  EXPECT_EQ(efd_call(g.updater, 7), 0u);
  EXPECT_EQ(efd_mode, 0u);
}

TEST(InstallerFotaUpdater, FeasibilityChecksFlashRamAndBackup) {
  struct Case {
    const char* what;
    // An arena of 0 leaves the fixture's full 1 MiB in place.
    uint32_t components, target, space, backups, arena;
    uint32_t status;
    const char* trace;
  };
  // The cases sit on or next to the limits. Six backups of 1024 bytes match the need of 0x1800
  // exactly, and five give 0x1400. An arena of 9000 bytes (0x2328) is 96 short of the 9096
  // (0x2388) needed.
  const Case cases[] = {
      {"target equal to the space", 1, 0x800, 0x800, 6, 0, 0, nullptr},
      {"target above the space", 1, 0x801, 0x800, 6, 0, KV_ERR_FLASH_SPACE,
       "KV Error - 80010016 - Not enough flash space to perform update on FOTA partition 0x0. Partition size 0x800, "
       "needed 0x801\n"},
      {"two components", 2, 0x10, 0x800, 6, 0, KV_ERR_TWO_DELTAS,
       "KV Error - 80010020 - Found more than one delta for FOTA partition 0x0\n"},
      {"RAM", 1, 0x10, 0x800, 6, 9000, KV_ERR_FOTA_RAM,
       "KV Error - 80010017 - Not enough RAM to perform update on FOTA partition 0x0, Available RAM 0x2328, needed "
       "0x2388\n"},
      {"backup", 1, 0x10, 0x800, 5, 0, KV_ERR_FOTA_BACKUP,
       "KV Error - 80010018 - Not enough backup to perform the update on FOTA partition or 0x0, needed 0x1800, available "
       "0x1400\n This might be caused due to erroneous (too small) sector size\n"},
  };
  for (const Case& c : cases) {
    Fixture f(c.components, c.target, c.space, c.backups);
    ASSERT_EQ(f.init(), 0u) << c.what;
    // Shrunk only after init, so that init itself still has its RAM and the shortage shows up in
    // the feasibility step.
    if (c.arena) efd_scratch.current_finish = efd_scratch.current_start + c.arena;
    EXPECT_EQ(f.feasibility(), c.status) << c.what;
    if (c.trace) {
      ASSERT_FALSE(f.flash.traces.empty());
      EXPECT_EQ(f.flash.traces.back(), c.trace) << c.what;
    }
  }
}

}  // namespace
