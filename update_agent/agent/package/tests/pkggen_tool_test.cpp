// The package writer program: its package passes the reader and the
// signature check with the key file it wrote.
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>

#include "agent/package/package_security.h"
#include "agent/package/sim/tcb_sim.h"
#include "package_fixture.h"

// Both layouts go through the same three files, so each pass reads what the program has just
// rewritten.
TEST_F(PackageTest, ProgramWritesASignedPackageAndItsKey) {
  std::string dir = ::testing::TempDir();
  std::string increment_file = dir + "ua_pkggen_amss.bin", pkg = dir + "ua_pkggen.pkg", key = dir + "ua_pkggen.der";
  {
    // The block closes the stream, so all 5000 bytes are on disk before the program opens the
    // file.
    std::ofstream out(increment_file, std::ios::binary);
    out << std::string(5000, 'a');
  }
  // Its bytes are no deployment package: --any-increment takes them as they are.
  for (const char *flag : {"1", "0"}) {
    std::string cmd = std::string(UA_PKGGEN_PATH) + " --out " + pkg + " --key-out " + key + " --flag " + flag +
                      " --any-increment --increment 2:" + increment_file + " --sw ABC --variant V1 --revision R2";
    ASSERT_EQ(0, system(cmd.c_str())) << cmd;
    std::ifstream in(pkg, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), read(bytes));
    ASSERT_NE(0u, info.data[2]);
    uint32_t recorded;
    // The increment's data size is the second word of its record, 4 bytes in.
    memcpy(&recorded, package_ptr(info.record[2]) + 4, 4);
    EXPECT_EQ(5000u, recorded);
    EXPECT_EQ('a', package_ptr(info.data[2])[4999]);
    // A passed check is remembered, so without the restart the second package would be accepted
    // without being verified against its new key.
    package_security_restart();
    ASSERT_EQ(0, tcb_sim_install_from_file(key.c_str()));
    EXPECT_EQ(0, package_security_check(0xFFFFFCF0u, &info, strcmp(flag, "1") == 0 ? 1 : 0)) << flag;
  }
  // An option without its value must give a non-zero exit status; stderr is discarded to keep the
  // test output readable.
  EXPECT_NE(0, system((std::string(UA_PKGGEN_PATH) + " --out 2>/dev/null").c_str()));
  remove(increment_file.c_str());
  remove(pkg.c_str());
  remove(key.c_str());
}
