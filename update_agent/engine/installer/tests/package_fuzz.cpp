// Fuzz target over the installer road: the input is a deployment package
// followed by one control byte, installed through KV_Install over the
// simulated flash. Control bit 0 repairs the package's size word, bit 1 the
// component-delta signatures named by its table, bit 2 the CRC-32 trailer,
// so that mutations reach the parsers behind those checks. Every outcome
// is a status; no write may leave the partition.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "delta_scripts.h"
#include "engine/engine_lib.h"
#include "installer_harness.h"

uint32_t package_fuzz_last_status;
long package_fuzz_last_writes;

namespace {

uint32_t get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void repair(std::vector<uint8_t>& d, uint8_t control) {
  const uint64_t n = d.size();
  if (n < 84) return;
  if (control & 1) put32(&d[28], static_cast<uint32_t>(n));
  if (control & 2) {
    const uint64_t table = get32(&d[32]);
    if (table + 20 <= n) {
      uint64_t count = static_cast<uint64_t>(get32(&d[table + 8])) + get32(&d[table + 12]) + get32(&d[table + 16]);
      if (count > 16) count = 16;
      for (uint64_t i = 0; i < count; ++i) {
        const uint64_t pair = table + 20 + 8 * i;
        if (pair + 8 > n) break;
        const uint64_t at = get32(&d[pair]), size = get32(&d[pair + 4]);
        if (size >= 4 && at + size <= n - 4) put32(&d[at], kv_crc32(&d[at + 4], static_cast<uint32_t>(size - 4), 0));
      }
    }
  }
  if (control & 4) put32(&d[n - 4], kv_crc32(d.data(), static_cast<uint32_t>(n - 4), 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kBlock = 1024;
  static const kvgen::Bytes* image = new kvgen::Bytes(scripts::random_bytes(18 * 2048, 77));
  static InstallerHarness* h = new InstallerHarness(kBlock, *image, 64);
  if (size < 85 || size > (1u << 20)) return 0;
  h->flash = kvsim::Flash();
  h->flash.block_size = kBlock;
  h->flash.image = *image;
  h->flash.backup.assign(65 * kBlock, 0xEE);
  h->flash.delta.assign(data, data + size - 1);
  repair(h->flash.delta, data[size - 1]);
  h->partitions[0].block_size = kBlock;
  h->partitions[0].size = static_cast<uint32_t>(image->size());
  h->params->partition_count = 1;
  h->result[0] = h->result[1] = 0xCAFEF00Du;
  package_fuzz_last_status = h->run(KV_OP_UPDATE);
  package_fuzz_last_writes = h->flash.writes;
  if (h->flash.out_of_range_writes) abort();
  return 0;
}
