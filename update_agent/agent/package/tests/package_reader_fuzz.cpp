// Fuzz target over the update package reader: the input is the "cache"
// partition's first bytes (header, increment table, data, MetaInfo,
// signature, in either layout of the security flag). A refused package is a
// 0; an accepted one must place every part it reports inside the loaded
// bytes, which are read through (heap B's arena is poisoned around them).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "agent/package/package_reader.h"
#include "support/fake_agent.h"
#include "support/pkg_fakes.h"

namespace {

volatile uint32_t g_sink;

// Reads size bytes at address, which must lie inside [begin, end).
void touch(uint32_t address, uint64_t size, const uint8_t *begin, const uint8_t *end) {
  if (!address) return;
  const uint8_t *p = package_ptr(address);
  if (p < begin || p > end || size > (uint64_t)(end - p)) abort();
  uint32_t sum = 0;
  for (uint64_t i = 0; i < size; i++) sum += p[i];
  g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (4u << 20)) return 0;
  fake::clear_log();
  pkgfake::reset();
  pkgfake::cache().assign(data, data + size);
  update_package_header header;
  update_package_info info;
  uint8_t *package = nullptr;
  uint32_t loaded = read_update_package(&header, &info, &package, pkgfake::read_from_cache);
  if (!loaded) return 0;
  if (!package || loaded > size || header.package_size + 36ull > loaded) abort();
  const uint8_t *end = package + loaded;
  if (info.table != (uint32_t)(uintptr_t)(package + 36)) abort();
  for (uint32_t t = 0; t < IT_COUNT; t++) {
    touch(info.record[t], 16, package, end);
    if (info.data[t]) {
      if (!info.record[t]) abort();
      uint32_t data_size;
      memcpy(&data_size, package_ptr(info.record[t]) + 4, 4);
      touch(info.data[t], data_size, package, end);
    }
  }
  touch(info.meta, info.meta_size, package, end);
  if (header.security_flag) {
    touch(info.word21, info.word20, package, end);
  } else {
    touch(info.pre_meta, info.pre_meta_size, package, end);
    touch(info.signature, info.signature_size, package, end);
  }
  return 0;
}
