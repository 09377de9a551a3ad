// Test seam between the agent and the trim area, linked with --wrap: every
// fota status word the agent writes is appended to a file, and one chosen
// call of a trim-area function can be made to fail. The progress the
// porting functions hand to the screen is recorded the same way. The plan is set in the
// test process before a boot, so the forked boot inherits it.
#include "tests/fota/ta_seam.h"

#include <stdio.h>
#include <string.h>

#include "trim_area/ta_units.h"
#include "trim_area/vorrel.h"

namespace ta_seam {

namespace {
std::string words_path;
std::string progress_path;
Fn failing_fn = kNone;
uint32_t failing_call = 0;
uint32_t calls[kFnCount];

// Counts the call; true when this one is to fail.
bool fails(Fn fn) {
  ++calls[fn];
  return fn == failing_fn && calls[fn] == failing_call;
}
}  // namespace

void record_status_words(const std::string &path) {
  words_path = path;
  if (!path.empty()) remove(path.c_str());
}

void record_progress(const std::string &path) {
  progress_path = path;
  if (!path.empty()) remove(path.c_str());
}

void fail_call(Fn fn, uint32_t nth) {
  failing_fn = fn;
  failing_call = nth;
  memset(calls, 0, sizeof calls);
}

void reset() {
  record_status_words(std::string());
  record_progress(std::string());
  fail_call(kNone, 0);
}

std::vector<uint32_t> status_words(const std::string &path) {
  std::vector<uint32_t> out;
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return out;
  unsigned w = 0;
  while (fscanf(f, "%x", &w) == 1) out.push_back(w);
  fclose(f);
  return out;
}

}  // namespace ta_seam

using namespace ta_seam;

extern "C" {
int __real__Z17fota_status_writej(uint32_t status);
int __real__Z11vorrel_openv(void);
int __real__Z12vorrel_closev(void);
int __real__Z26vorrel_read_ta_fota_statusPj(uint32_t *status);
int __real__Z44vorrel_read_ta_flash_startup_shutdown_resultPj(uint32_t *result);
int __real__Z16boot_config_readP11boot_config(boot_config *config);
int __real__Z17boot_config_writePK11boot_config(const boot_config *config);
int __real__Z20read_partition_tablePvj(void *buffer, uint32_t size);
int __real__Z19vorrel_read_versionPcS_(char *sw, char *cdf);
int __real_display_progress(uint32_t percent);

int __wrap_display_progress(uint32_t percent) {
  if (!progress_path.empty()) {
    FILE *f = fopen(progress_path.c_str(), "a");
    if (f) {
      fprintf(f, "%x\n", percent);
      fclose(f);
    }
  }
  return __real_display_progress(percent);
}

int __wrap__Z17fota_status_writej(uint32_t status) {
  if (fails(kStatusWrite)) return 0;
  int ok = __real__Z17fota_status_writej(status);
  if (ok && !words_path.empty()) {
    FILE *f = fopen(words_path.c_str(), "a");
    if (f) {
      fprintf(f, "%08x\n", status);
      fclose(f);
    }
  }
  return ok;
}
int __wrap__Z11vorrel_openv(void) { return fails(kOpen) ? 0 : __real__Z11vorrel_openv(); }
int __wrap__Z12vorrel_closev(void) { return fails(kClose) ? 0 : __real__Z12vorrel_closev(); }
int __wrap__Z26vorrel_read_ta_fota_statusPj(uint32_t *status) {
  return fails(kStatusRead) ? 0 : __real__Z26vorrel_read_ta_fota_statusPj(status);
}
int __wrap__Z44vorrel_read_ta_flash_startup_shutdown_resultPj(uint32_t *result) {
  return fails(kStartupRead) ? 0 : __real__Z44vorrel_read_ta_flash_startup_shutdown_resultPj(result);
}
int __wrap__Z16boot_config_readP11boot_config(boot_config *config) {
  return fails(kBootConfigRead) ? 0 : __real__Z16boot_config_readP11boot_config(config);
}
int __wrap__Z17boot_config_writePK11boot_config(const boot_config *config) {
  return fails(kBootConfigWrite) ? 0 : __real__Z17boot_config_writePK11boot_config(config);
}
int __wrap__Z20read_partition_tablePvj(void *buffer, uint32_t size) {
  return fails(kPartitionTableRead) ? 0 : __real__Z20read_partition_tablePvj(buffer, size);
}
int __wrap__Z19vorrel_read_versionPcS_(char *sw, char *cdf) {
  return fails(kVersionRead) ? 0 : __real__Z19vorrel_read_versionPcS_(sw, cdf);
}
}
