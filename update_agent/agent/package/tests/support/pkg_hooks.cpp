// Records of the state machine and screen hooks the package checks call.
#include <stdio.h>
#include <unistd.h>

#include "agent/package/package_deps.h"
#include "pkg_fakes.h"

namespace pkgfake {

int display_result;
int display_calls;

std::vector<FotaFail> &fota_fails() {
  static std::vector<FotaFail> v;
  return v;
}

}  // namespace pkgfake

extern "C" void fota_fail(uint32_t status, uint32_t result) { pkgfake::fota_fails().push_back({status, result}); }

extern "C" void fatal_exit(uint32_t code) {
  fprintf(stderr, "fatal_exit 0x%x\n", code);
  fflush(stderr);
  _exit((int)(code & 0xFF));
}

extern "C" int display_show_icon(void) {
  pkgfake::display_calls++;
  return pkgfake::display_result;
}
