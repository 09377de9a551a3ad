// Version check of the package MetaInfo against the trim-area versions.
#include <string.h>

#include "agent/package/version_check.h"
#include "package_fixture.h"
#include "ta_image_fixture.h"
#include "trim_area/ta_units.h"
#include "trim_area/vorrel.h"

namespace {

// A test builds its own trim area with trim_area(), which leaves vorrel open, and then runs
// check() on a MetaInfo text. The log is cleared before the check, so a logged line belongs to
// that call.
class VersionTest : public PackageTest {
 protected:
  // vorrel is closed before and after a test, so no open state passes from one to the next.
  void SetUp() override {
    vorrel_close();
    PackageTest::SetUp();
  }
  void TearDown() override { vorrel_close(); }
  // Trim area with the two version units (null: unit absent).
  void trim_area(const char *sw, const char *cdf) {
    // The table test comes through here once per case, so the old area is closed and the fakes are
    // reset before new units go in.
    vorrel_close();
    fake::reset();
    // The status unit is present in every area built here; the stage test reads it back after the
    // check has rewritten it.
    std::vector<ta_image::Unit> units = {ta_image::word_unit(UNIT_FOTA_STATUS, 0xFFFFF8F0u)};
    if (sw) units.push_back(ta_image::text_unit(UNIT_SW_VERSION, sw));
    if (cdf) units.push_back(ta_image::text_unit(UNIT_CDF_VERSION, cdf));
    put_ta_image({ta_slot(units)});
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_EQ(1, vorrel_open());
  }
  int check(const std::string &meta) {
    fake::clear_log();
    return check_sw_version((const uint8_t *)meta.data(), (uint32_t)meta.size());
  }
};

struct Case {
  // A null version in a row does not mean an absent unit: the loop in the test puts in a filler
  // text.
  const char *ta_sw;
  const char *ta_cdf;
  std::string meta;
  int result;
  const char *line;  // a line the case must log, or null
};

}  // namespace

// The software version is compared from the eleventh character of the trim-area text on:
// "12345678901" leaves "1" and "0000000000SW" leaves "SW". In the last row the explicit length 53
// (8 + 10 + 10 + 2 + 11 + 1 + 11) keeps the embedded zero and the tag behind it in the string.
TEST_F(VersionTest, Table) {
  // 63 characters are the most a version text holds beside its end: m63 is read and then fails to
  // match, m64 is already refused while parsing.
  const std::string m63(63, 's'), m64(64, 's');
  const Case cases[] = {
      // 15-character trim-area version whose last five equal the package's.
      {"1234567890ABCDE", "V1_R1", pkggen::meta_info("ABCDE", "V1", "R1"), 0, "TA  SW Version: 1234567890ABCDE\n"},
      {"1234567890ABCDE", "V1_R1", pkggen::meta_info("ABCDF", "V1", "R1"), -1, "SW verison/CDF version mismatch\n"},
      {"1234567890ABCDE", "V1_R2", pkggen::meta_info("ABCDE", "V1", "R1"), -1, "SW verison/CDF version mismatch\n"},
      {"12345678901", "V_R", pkggen::meta_info("1", "V", "R"), 0, nullptr},
      // Exactly ten characters never fit, not even with an empty package version.
      {"1234567890", "V_R", pkggen::meta_info("", "V", "R"), -1, "SW verison/CDF version mismatch\n"},
      {"123456789", "V_R", pkggen::meta_info("", "V", "R"), -1, "SW verison/CDF version mismatch\n"},
      // The CDF version is variant, '_', revision.
      {"0000000000SW", "AB_R1C", pkggen::meta_info("SW", "AB", "R1C"), 0, "PKG CDF Version: AB_R1C\n"},
      {"0000000000SW", "ABR1C", pkggen::meta_info("SW", "AB", "R1C"), -1, nullptr},
      // Private builds on either side skip the comparison.
      {nullptr, nullptr, pkggen::meta_info("X_private", "V", "R"), 0, "Private build Meta check disabled...\n"},
      {"9_private_whatever", "Q_Q", pkggen::meta_info("other", "V", "R"), 0, "Private build Meta check disabled...\n"},
      // Missing tags.
      {"0000000000SW", "V_R", "<software><revision>SW</revision></software><customization><variant>V</variant>"
                              "<revision>R</revision></customization>",
       -1, "do_get_MetaInfoVersion error\n"},
      {"0000000000SW", "V_R", "<source><software><revision>SW</revision></software><customization><variant>V"
                              "</variant><revision>R</revision>",
       -1, "do_get_MetaInfoVersion error\n"},
      {"0000000000SW", "V_R", "<source><software><revision>SW</software>", -1, nullptr},
      // Text lengths around the limits.
      {"0000000000" "sssssssssssssssssssssssssssssssssssssssssssssssssss", "V_R", pkggen::meta_info(m63, "V", "R"), -1,
       "SW verison/CDF version mismatch\n"},
      {"0000000000SW", "V_R", pkggen::meta_info(m64, "V", "R"), -1, "Tag <revision> has the wrong text length."},
      {"0000000000SW", nullptr, pkggen::meta_info("SW", std::string(31, 'v'), std::string(31, 'r')), 0, nullptr},
      {"0000000000SW", "V_R", pkggen::meta_info("SW", std::string(31, 'v'), std::string(32, 'r')), -1,
       "cust version has the wrong text length."},
      // A zero byte ends the MetaInfo text.
      {"0000000000SW", "V_R", std::string("<source><software><revision>SW</revision>\0</software>", 53) +
                                  "<customization><variant>V</variant><revision>R</revision></customization>",
       -1, "do_get_MetaInfoVersion error\n"},
  };
  for (const Case &c : cases) {
    // The filler for a null CDF version is the longest one that fits, 31 + 1 + 31 = 63 characters,
    // and is what the row with 31 'v' and 31 'r' must match.
    std::string ta_cdf = c.ta_cdf ? c.ta_cdf : std::string(31, 'v') + "_" + std::string(31, 'r');
    trim_area(c.ta_sw ? c.ta_sw : "unused-version", ta_cdf.c_str());
    EXPECT_EQ(c.result, check(c.meta)) << c.meta;
    if (c.line) {
      EXPECT_TRUE(fake::logged(c.line)) << c.line << " for " << c.meta;
    }
  }
}

TEST_F(VersionTest, SwVersionOf63CharactersIsRead) {
  // A trim-area unit holds at most 63 characters, so such a package version
  // can never match; it is still read whole.
  std::string sw(63, 'q');
  // Longer than ten characters, so the length test passes and the mismatch comes from comparing
  // "short" with the 63 'q'.
  trim_area("0123456789short", "V_R");
  EXPECT_EQ(-1, check(pkggen::meta_info(sw, "V", "R")));
  char pkg_sw[64], pkg_cdf[64];
  std::string meta = pkggen::meta_info(sw, "V", "R");
  // The -1 above would also come from a failed parse, so the parser is called directly to show
  // that the text was read. It clears VERSION_TEXT_SIZE bytes in both buffers, which must be that
  // large.
  ASSERT_EQ(0, do_get_MetaInfoVersion((const uint8_t *)meta.data(), (uint32_t)meta.size(), pkg_sw, pkg_cdf));
  EXPECT_EQ(sw, std::string(pkg_sw));
  EXPECT_STREQ("V_R", pkg_cdf);
}

TEST_F(VersionTest, MissingTrimAreaVersionIsFatal) {
  trim_area(nullptr, "V_R");
  std::string meta = pkggen::meta_info("SW", "V", "R");
  // The test's fatal_exit prints the whole code but exits with its low byte, 0x800010 & 0xFF =
  // 0x10, so the full code is matched on stderr. EXPECT_EXIT runs the check in a child process, as
  // _exit would otherwise end the test run.
  EXPECT_EXIT(check(meta), ::testing::ExitedWithCode(0x10), "fatal_exit 0x800010");
}

TEST_F(VersionTest, StageWritesTheNextStateOrRecordsTheMismatch) {
  trim_area("0000000000SW", "V_R");
  std::string good = pkggen::meta_info("SW", "V", "R");
  update_package_info pi;
  memset(&pi, 0, sizeof pi);
  // The field holds a 32-bit address. On a 64-bit host the cast can drop the upper half, which the
  // comparison below detects.
  pi.meta = (uint32_t)(uintptr_t)good.data();
  pi.meta_size = (uint32_t)good.size();
  if ((uintptr_t)pi.meta != (uintptr_t)good.data()) GTEST_SKIP() << "test string above 4 GiB";
  // A failing icon call must cost no more than a log line: the stage still returns 0.
  pkgfake::display_result = -1;
  EXPECT_EQ(0, do_fota_check_version(0xFFFFF8F1u, &pi));
  EXPECT_TRUE(fake::logged("UI failed\n"));
  EXPECT_EQ(1, pkgfake::display_calls);
  uint32_t status = 0;
  ASSERT_EQ(1, vorrel_read_ta_fota_status(&status));
  // Only the state bits differ from the 0xFFFFF8F1 passed in. The final 1 shows that the new
  // status is built from the argument, not from the 0xFFFFF8F0 stored in the trim area.
  EXPECT_EQ(0xFFFFF0F1u, status);
  EXPECT_TRUE(pkgfake::fota_fails().empty());

  std::string bad = pkggen::meta_info("XX", "V", "R");
  pi.meta = (uint32_t)(uintptr_t)bad.data();
  pi.meta_size = (uint32_t)bad.size();
  EXPECT_EQ(-1, do_fota_check_version(0xFFFFF8F1u, &pi));
  EXPECT_TRUE(fake::logged("Update Package Version Error\n"));
  // The matching run recorded nothing, so this single entry comes from the mismatch; it carries
  // the status exactly as passed in.
  ASSERT_EQ(1u, pkgfake::fota_fails().size());
  EXPECT_EQ(0x70u, pkgfake::fota_fails()[0].result);
  EXPECT_EQ(0xFFFFF8F1u, pkgfake::fota_fails()[0].status);
}
