// Fuzz target over the delta header and section parse: the input is a
// delta applied through KV_Install to a small image over the simulated
// flash. Every outcome is a status; no write may leave the partition.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "engine/engine_lib.h"
#include "engine/kv_engine.h"
#include "delta_scripts.h"
#include "kvsim.h"

uint32_t delta_fuzz_last_status;
long delta_fuzz_last_writes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kvsim::LowMemory* low = new kvsim::LowMemory(2u << 20);
  static KV_UpdateParams* params = static_cast<KV_UpdateParams*>(low->take(sizeof(KV_UpdateParams)));
  static KV_PartitionParams* partition = static_cast<KV_PartitionParams*>(low->take(sizeof(KV_PartitionParams)));
  static uint32_t* backups = static_cast<uint32_t*>(low->take(64 * 4));
  if (size < 100 || size > (1u << 20)) return 0;
  kvsim::Flash flash;
  flash.block_size = 1024;
  // The image the seed deltas were written against.
  static const kvgen::Bytes* image = new kvgen::Bytes(scripts::random_bytes(18 * 2048, 77));
  flash.image = *image;
  flash.backup.assign(64 * 1024, 0);
  flash.delta.assign(data, data + size);
  // Inputs whose last byte is nonzero get their size and signature words
  // repaired, so that mutations reach the parse behind the signature check.
  if (data[size - 1] != 0) {
    uint32_t n = static_cast<uint32_t>(size);
    for (int i = 0; i < 4; ++i) flash.delta[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    uint32_t sig = kv_crc32(flash.delta.data() + 4, n - 4, 0);
    for (int i = 0; i < 4; ++i) flash.delta[i] = static_cast<uint8_t>(sig >> (8 * i));
  }
  for (uint32_t i = 0; i < 64; ++i) backups[i] = i * 1024;
  memset(params, 0, sizeof(*params));
  memset(partition, 0, sizeof(*partition));
  partition->block_size = 1024;
  partition->size = static_cast<uint32_t>(flash.image.size());
  partition->compression_type = 2;
  params->partition_count = 1;
  params->partitions = kvsim::address_of(partition);
  params->backup_count = 64;
  params->backup_addresses = kvsim::address_of(backups);
  params->ram_address = low->address();
  params->ram_size = low->free_size() < (1u << 20) ? low->free_size() : (1u << 20);
  kvsim::current = &flash;
  flash.begin_run();
  delta_fuzz_last_status = KV_Install(params);
  delta_fuzz_last_writes = flash.writes;
  kvsim::current = nullptr;
  if (flash.out_of_range_writes) abort();
  return 0;
}
