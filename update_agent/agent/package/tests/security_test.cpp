// Package security check against the stand-in signature service.
#include <string.h>

#include "agent/package/package_security.h"
#include "agent/package/sim/tcb_sim.h"
#include "agent/package/tcb.h"
#include "package_fixture.h"

using pkggen::Layout;
using pkggen::Recipe;

namespace {

// Each test starts with nothing remembered by the security check and with the primary signer's
// public key installed, the one signed_package signs for. A test that needs another key or a
// service failure changes the simulator after this set-up.
class SecurityTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    package_security_restart();
    std::vector<uint8_t> key = TestSigner::primary().public_key_der();
    ASSERT_EQ(0, tcb_sim_install(key.data(), key.size()));
  }
  Recipe signed_package(bool flag) {
    Recipe s;
    s.security_flag = flag;
    // Two increments give the signed range a second record, which the flipped-byte test alters.
    s.increments = {increment(2, 3000), increment(5, 77)};
    s.meta = pkggen::meta_info("SW", "V", "R");
    s.signer = &TestSigner::primary();
    if (!flag) s.pre_meta = {9, 9};
    return s;
  }
  int check(const std::vector<uint8_t> &bytes, bool flag) {
    // 99 means the reader refused the package, kept apart from the 0 and -1 that the security
    // check returns.
    if (!read(bytes)) return 99;
    // Drops the reader's lines, so what the test finds in the log comes from the security check.
    fake::clear_log();
    return package_security_check(0xFFFFFCF0u, &info, flag ? 1 : 0);
  }
  // Expects exactly one failure report, carrying the status that check() passed in and result
  // 0x30. Reports add up, so a test with several refusals has to call pkgfake::reset() before
  // each.
  void expect_refused(const char *line) {
    EXPECT_TRUE(fake::logged(line)) << line;
    ASSERT_EQ(1u, pkgfake::fota_fails().size());
    EXPECT_EQ(0xFFFFFCF0u, pkgfake::fota_fails()[0].status);
    EXPECT_EQ(0x30u, pkgfake::fota_fails()[0].result);
  }
};

}  // namespace

TEST_F(SecurityTest, GoodSignatureInBothLayouts) {
  for (bool flag : {true, false}) {
    // Without the restart the second layout would pass on the first one's remembered result.
    package_security_restart();
    pkgfake::reset();
    EXPECT_EQ(0, check(pkggen::build(signed_package(flag)), flag)) << flag;
    EXPECT_TRUE(fake::logged("Security signature in package OK\n"));
    EXPECT_TRUE(pkgfake::fota_fails().empty());
  }
}

TEST_F(SecurityTest, SecondCheckDoesNotCallTheServiceAgain) {
  std::vector<uint8_t> bytes = pkggen::build(signed_package(true));
  ASSERT_EQ(0, check(bytes, true));
  EXPECT_EQ(1u, tcb_sim()->init_calls);
  EXPECT_EQ(1u, tcb_sim()->verify_calls);
  fake::clear_log();
  // The success is remembered: the line is logged again, but both call counters stay at 1.
  EXPECT_EQ(0, package_security_check(0xFFFFFCF0u, &info, 1));
  EXPECT_EQ(1u, tcb_sim()->init_calls);
  EXPECT_EQ(1u, tcb_sim()->verify_calls);
  EXPECT_TRUE(fake::logged("Security signature in package OK\n"));
}

TEST_F(SecurityTest, FlippedByteInsideTheSignedRange) {
  for (bool flag : {true, false}) {
    package_security_restart();
    pkgfake::reset();
    Layout l;
    std::vector<uint8_t> bytes = pkggen::build(signed_package(flag), &l);
    // A data byte; without the flag also a MetaInfo byte and a z byte.
    std::vector<uint32_t> spots = {l.data[0] + 10, l.table + 36};  // data, second record type
    if (!flag) {
      spots.push_back(l.meta + 3);
      spots.push_back(l.post_meta);
    }
    for (uint32_t at : spots) {
      package_security_restart();
      pkgfake::reset();
      std::vector<uint8_t> broken = bytes;
      broken[at] ^= 0x01;
      int rc = check(broken, flag);
      if (rc == 99) continue;  // a changed table size may already stop the reader
      EXPECT_EQ(-1, rc) << flag << " at " << at;
      expect_refused("verify vrn signature failed: TCB_RESULT_SIGNATURE_VERIFICATION_FAILED\n");
      EXPECT_TRUE(fake::logged("Signature security verification failed (result = 1)\n"));
    }
  }
}

TEST_F(SecurityTest, MetaInfoIsOutsideTheSignedRangeWithTheFlagSet) {
  // The signing format leaves the MetaInfo unsigned in this layout.
  Layout l;
  std::vector<uint8_t> bytes = pkggen::build(signed_package(true), &l);
  // The flag-clear layout refuses a change in the same part, as the flipped-byte test shows.
  bytes[l.meta + 5] ^= 0x20;
  EXPECT_EQ(0, check(bytes, true));
}

TEST_F(SecurityTest, WrongKey) {
  // The package stays signed by the primary signer, so replacing the installed key alone must make
  // it fail.
  std::vector<uint8_t> key = TestSigner::other().public_key_der();
  ASSERT_EQ(0, tcb_sim_install(key.data(), key.size()));
  EXPECT_EQ(-1, check(pkggen::build(signed_package(false)), false));
  expect_refused("verify vrn signature failed: TCB_RESULT_SIGNATURE_VERIFICATION_FAILED\n");
}

// Whatever code the service returns, the check gives -1 and logs result 1; only the first line
// tells the codes apart. Codes without a name, such as 5, are printed in decimal, so 0x1234 shows
// as 4660.
TEST_F(SecurityTest, EachServiceResult) {
  struct {
    uint32_t result;
    const char *line;
  } cases[] = {{1, "verify vrn signature failed: TCB_RESULT_GENERIC_ERROR\n"},
               {2, "verify vrn signature failed: TCB_RESULT_WRONG_PURPOSE\n"},
               {3, "verify vrn signature failed: TCB_RESULT_CERT_REVOKED\n"},
               {4, "verify vrn signature failed: TCB_RESULT_SIGNATURE_VERIFICATION_FAILED\n"},
               {8, "verify vrn signature failed: TCB_RESULT_NOT_SUPPORTED\n"},
               {5, "Unknown return code: 5 from verify vrn signature\n"},
               {0x1234, "Unknown return code: 4660 from verify vrn signature\n"}};
  std::vector<uint8_t> bytes = pkggen::build(signed_package(true));
  for (auto &c : cases) {
    package_security_restart();
    pkgfake::reset();
    std::vector<uint8_t> key = TestSigner::primary().public_key_der();
    tcb_sim_install(key.data(), key.size());
    // The result is forced, so the correctly signed package is refused for the service's code
    // alone.
    tcb_sim()->forced_result = c.result;
    EXPECT_EQ(-1, check(bytes, true)) << c.result;
    expect_refused(c.line);
    EXPECT_TRUE(fake::logged("Signature security verification failed (result = 1)\n"));
  }
}

// Here no result is forced: the simulator derives the code from its own state or input, first a
// revoked key, then no key, then a signature of impossible length.
TEST_F(SecurityTest, StandInMapsItsOwnRefusals) {
  std::vector<uint8_t> bytes = pkggen::build(signed_package(true));
  tcb_sim()->key_revoked = 1;
  EXPECT_EQ(-1, check(bytes, true));
  expect_refused("verify vrn signature failed: TCB_RESULT_CERT_REVOKED\n");

  package_security_restart();
  pkgfake::reset();
  tcb_sim_install(nullptr, 0);  // no key given to the simulator
  EXPECT_EQ(-1, check(bytes, true));
  expect_refused("verify vrn signature failed: TCB_RESULT_GENERIC_ERROR\n");

  package_security_restart();
  pkgfake::reset();
  Recipe s = signed_package(true);
  s.signer = nullptr;
  // An RSA-2048 signature is 256 bytes. The reader accepts the 2000 bytes, so the refusal comes
  // from the service.
  s.signature = filled(2000, 1);  // no RSA-2048 signature is this long
  std::vector<uint8_t> key = TestSigner::primary().public_key_der();
  tcb_sim_install(key.data(), key.size());
  EXPECT_EQ(-1, check(pkggen::build(s), true));
  expect_refused("verify vrn signature failed: TCB_RESULT_NOT_SUPPORTED\n");
}

TEST_F(SecurityTest, ZeroSignatureLengthIsRefusedBeforeBinding) {
  Recipe s = signed_package(true);
  // Without an image increment the reader lets an unsigned package through; the security check
  // must still refuse it, and before it calls the service, as the zero counters confirm.
  s.increments = {external(1000)};
  s.signer = nullptr;
  std::vector<uint8_t> bytes = pkggen::build(s);
  ASSERT_NE(0u, read(bytes));  // accepted by the reader with its warning
  fake::clear_log();
  EXPECT_EQ(-1, package_security_check(0xFFFFFCF0u, &info, 1));
  expect_refused("No security in package\n");
  EXPECT_EQ(0u, tcb_sim()->init_calls);
  EXPECT_EQ(0u, tcb_sim()->verify_calls);
}

TEST_F(SecurityTest, InitialisationFailure) {
  // The service's own code 7 is not passed on: the check logs result 1 and never gets as far as
  // verifying.
  tcb_sim()->init_result = 7;
  EXPECT_EQ(-1, check(pkggen::build(signed_package(true)), true));
  expect_refused("Failed to initialize TCB\n");
  EXPECT_TRUE(fake::logged("Initialization of security failed (result = 1)\n"));
  EXPECT_EQ(0u, tcb_sim()->verify_calls);
}

// Order matters to the binding: verifying before tcb_init is refused with 1. A repeated tcb_init
// succeeds without a second service call, and null data fails at the hashing step. The digest
// array serves as both data and signature, since each verify call here is meant to fail.
TEST_F(SecurityTest, BindingRules) {
  uint8_t digest[32] = {0};
  EXPECT_EQ(1, verify_vrn_signature(32, digest, 1, digest));
  EXPECT_TRUE(fake::logged("not initialized.\n"));
  EXPECT_EQ(0, tcb_init());
  EXPECT_EQ(0, tcb_init());
  EXPECT_TRUE(fake::logged("Already initialized, returning\n"));
  EXPECT_EQ(1u, tcb_sim()->init_calls);
  EXPECT_EQ(1, verify_vrn_signature(32, nullptr, 1, digest));
  EXPECT_TRUE(fake::logged("SHA256 Calculation failed\n"));
  package_security_restart();
  // With no service entry to call, initialisation has to report 1; the restart makes tcb_init try
  // again instead of returning early.
  tcb_service_entry = nullptr;
  EXPECT_EQ(1, tcb_init());
}

TEST_F(SecurityTest, KeyFromAFile) {
  std::vector<uint8_t> key = TestSigner::primary().public_key_der();
  std::string path = ::testing::TempDir() + "ua_tcb_key.der";
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(key.data(), 1, key.size(), f);
  fclose(f);
  ASSERT_EQ(0, tcb_sim_install_from_file(path.c_str()));
  EXPECT_EQ(0, check(pkggen::build(signed_package(true)), true));
  // A key file that cannot be opened gives -1.
  EXPECT_EQ(-1, tcb_sim_install_from_file((path + ".missing").c_str()));
  remove(path.c_str());
}
