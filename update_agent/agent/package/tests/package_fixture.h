// Shared set-up of the package tests.
#ifndef UA_AGENT_PACKAGE_TESTS_PACKAGE_FIXTURE_H
#define UA_AGENT_PACKAGE_TESTS_PACKAGE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/package/package_reader.h"
#include "support/fake_agent.h"
#include "support/pkg_fakes.h"
#include "support/pkggen.h"
#include "support/test_signer.h"

// The step of 7 is odd, so the byte values repeat only after 256 bytes and a shifted copy shows up
// in a compare: filled(3, 9) gives 9, 16, 23.
inline std::vector<uint8_t> filled(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = (uint8_t)(seed + i * 7);
  return v;
}

inline pkggen::Increment increment(uint32_t type, size_t size) {
  pkggen::Increment inc;
  inc.type = type;
  // The seed depends on the type, so data taken from the wrong increment differs: type 2 starts at
  // 63, type 3 at 94.
  inc.data = filled(size, (uint8_t)(type * 31 + 1));
  return inc;
}

// Only the size is recorded; data stays empty because these bytes are not carried in the package.
inline pkggen::Increment external(uint32_t size) {
  pkggen::Increment inc;
  inc.type = 6;
  inc.data_size = size;
  return inc;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    pkgfake::reset();
  }
  // Loads the package into the fake cache and reads it.
  uint32_t read(const std::vector<uint8_t> &bytes) {
    pkgfake::cache() = bytes;
    fake::clear_log();
    // The reader refuses a pointer that is already set, so a second read in one test needs this.
    data = nullptr;
    return read_update_package(&header, &info, &data, pkgfake::read_from_cache);
  }
  std::vector<std::string> raw_lines() const {
    std::vector<std::string> v;
    for (auto &l : fake::log_lines())
      if (l.raw) v.push_back(l.text);
    return v;
  }
  // An absent part (address 0) maps to 0xFFFFFFFF, which cannot be mistaken for a real offset.
  uint32_t offset_of(uint32_t address) const { return address ? address - (uint32_t)(uintptr_t)data : 0xFFFFFFFFu; }

  update_package_header header;
  update_package_info info;
  uint8_t *data = nullptr;
};

#endif
