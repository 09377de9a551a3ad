// Test doubles for the package tests beyond the trim-area ones: heap B over
// a low static arena (an allocation's end is poisoned under ASan, so any
// read past the loaded package shows), the console printer, and records of
// the state machine hooks.
#ifndef UA_AGENT_PACKAGE_TESTS_PKG_FAKES_H
#define UA_AGENT_PACKAGE_TESTS_PKG_FAKES_H

#include <stdint.h>

#include <vector>

namespace pkgfake {

struct FotaFail {
  uint32_t status, result;
};
std::vector<FotaFail> &fota_fails();
extern int display_result;
extern int display_calls;
// The "cache" bytes the test read function serves.
std::vector<uint8_t> &cache();
int read_from_cache(void *buffer, uint32_t size);
void reset();

}  // namespace pkgfake

#endif
