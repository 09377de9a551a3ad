// On the simulated board: a package written into "cache" of the eMMC image
// is read with read_cache into heap B and its signature checked by the
// stand-in service, one boot per case.
#include <gtest/gtest.h>
#include <unistd.h>

#include "agent/heap.h"
#include "agent/package/package_reader.h"
#include "agent/package/package_security.h"
#include "agent/package/sim/tcb_sim.h"
#include "board/flash.h"
#include "board/memory_map.h"
#include "board/power.h"
#include "board/sim/sim_board.h"
#include "board/sim/sim_emmc.h"
#include "support/pkg_fakes.h"
#include "support/pkggen.h"
#include "support/ta_image_writer.h"
#include "support/test_signer.h"
#include "tests/support/sim_test_support.h"

namespace {

// Starts at block 0x2000, which is byte 0x400000 of the image, and ends at block 0x4000.
const flash_ptn kCache = {"cache", 0x2000, 0x2000};  // 4 MiB

// Gives each test a fresh image file and the matching public key. The package is written to the
// file before the simulated boot starts, and the file is removed afterwards.
class PackageEmmcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image = ua_test::temp_path("pkg_emmc.img");
    sim_config_defaults(&config);
    // Borrows the string's buffer, so image must not change while config is in use.
    config.emmc_image = image.c_str();
    // 0x8000 blocks of 512 bytes make 16 MiB, enough to hold the cache partition, which ends at 8
    // MiB.
    config.emmc.capacity_blocks = 0x8000;
    ASSERT_TRUE(sim_emmc_prepare_image(image.c_str(), config.emmc.capacity_blocks));
    key = TestSigner::primary().public_key_der();
  }
  void TearDown() override { unlink(image.c_str()); }
  void put_package(const std::vector<uint8_t> &bytes) {
    ASSERT_TRUE(ta_image::write_at(image, (uint64_t)kCache.start_block * 512, bytes));
  }

  std::string image;
  sim_config config;
  std::vector<uint8_t> key;
};

// One increment of 300000 equal bytes plus meta info, signed with the key whose public half the
// fixture holds. The security flag is set, which is why the tests check with mode 1.
pkggen::Recipe signed_recipe() {
  pkggen::Recipe s;
  s.security_flag = true;
  pkggen::Increment amss;
  amss.type = 2;
  amss.data.assign(300000, 0x3C);
  s.increments = {amss};
  s.meta = pkggen::meta_info("SW", "V", "R");
  s.signer = &TestSigner::primary();
  return s;
}

}  // namespace

TEST_F(PackageEmmcTest, SignedPackageFromCache) {
  std::vector<uint8_t> bytes = pkggen::build(signed_recipe());
  put_package(bytes);
  const std::vector<uint8_t> k = key;
  const uint32_t expected = (uint32_t)bytes.size();
  sim_result r = ua_test::run_boot(
      [&k, expected] {
        power_init();
        ASSERT_EQ(0, flash_init_emmc());
        flash_add_ptn(&kCache);
        // Must come before package_security_check, which reaches the service through the entry set
        // here.
        ASSERT_EQ(0, tcb_sim_install(k.data(), k.size()));
        update_package_header header;
        update_package_info info;
        uint8_t *data = nullptr;
        ASSERT_EQ(expected, read_update_package(&header, &info, &data, read_cache));
        // The package lies in heap B and its words hold its addresses.
        EXPECT_EQ((uint32_t)HEAP_B_START, (uint32_t)(uintptr_t)data);
        EXPECT_EQ((uint32_t)(uintptr_t)data + 36, info.table);
        // Index 299999 is the last byte of the increment, so this shows that the data was read to
        // its end.
        EXPECT_EQ(0x3C, package_ptr(info.data[2])[299999]);
        EXPECT_EQ(0, package_security_check(0xFFFFFCF0u, &info, 1));
        // Shows that the service was really asked, since a kept pass would also return 0.
        EXPECT_EQ(1u, tcb_sim()->verify_calls);
        EXPECT_TRUE(pkgfake::fota_fails().empty());
      },
      config);
  EXPECT_EQ(SIM_RETURNED, r.outcome) << r.reason;
}

TEST_F(PackageEmmcTest, TamperedPackageInCacheIsRefused) {
  pkggen::Layout l;
  std::vector<uint8_t> bytes = pkggen::build(signed_recipe(), &l);
  // Flips one bit inside the increment after the package was built and signed, turning 0x3C into
  // 0xBC while all sizes stay the same.
  bytes[l.data[0] + 12345] ^= 0x80;
  put_package(bytes);
  const std::vector<uint8_t> k = key;
  sim_result r = ua_test::run_boot(
      [&k] {
        power_init();
        ASSERT_EQ(0, flash_init_emmc());
        flash_add_ptn(&kCache);
        ASSERT_EQ(0, tcb_sim_install(k.data(), k.size()));
        update_package_header header;
        update_package_info info;
        // The reader is expected to accept the altered package, which leaves the refusal to the
        // signature check.
        ASSERT_NE(0u, read_update_package(&header, &info, nullptr, read_cache));
        EXPECT_EQ(-1, package_security_check(0xFFFFFCF0u, &info, 1));
        // One entry is expected because the failing paths of package_security_check meet in a
        // single fota_fail call.
        ASSERT_EQ(1u, pkgfake::fota_fails().size());
        EXPECT_EQ(0x30u, pkgfake::fota_fails()[0].result);
      },
      config);
  EXPECT_EQ(SIM_RETURNED, r.outcome) << r.reason;
}

TEST_F(PackageEmmcTest, BytesToLoadPastCacheIsRefused) {
  pkggen::Recipe s = signed_recipe();
  // 0x2000 * 512 + 1 = 4194305, one byte more than the partition holds. Only the declared size is
  // too large.
  s.bytes_to_load = (int64_t)kCache.block_count * 512 + 1;
  put_package(pkggen::build(s));
  sim_result r = ua_test::run_boot(
      [] {
        power_init();
        ASSERT_EQ(0, flash_init_emmc());
        flash_add_ptn(&kCache);
        update_package_header header;
        update_package_info info;
        // Zero is the reader's refusal. No key is installed because this case ends before any
        // signature check.
        EXPECT_EQ(0u, read_update_package(&header, &info, nullptr, read_cache));
      },
      config);
  EXPECT_EQ(SIM_RETURNED, r.outcome) << r.reason;
}
