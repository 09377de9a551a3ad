// Runs the engine through KV_Install on a bare image delta over the
// simulated flash, with fresh work RAM every run.
#ifndef UA_ENGINE_TESTS_IMAGE_HARNESS_H
#define UA_ENGINE_TESTS_IMAGE_HARNESS_H

#include <string.h>

#include "engine/kv_engine.h"
#include "kvgen.h"
#include "kvsim.h"

struct ImageHarness {
  kvsim::Flash flash;
  kvsim::LowMemory low{16u << 20};
  KV_UpdateParams* params;
  KV_PartitionParams* partition;
  uint32_t* backups;
  uint32_t ram_size;

  ImageHarness(uint32_t block_size, const kvgen::Bytes& image, uint32_t backup_blocks) {
    flash.block_size = block_size;
    flash.image = image;
    flash.backup.assign(static_cast<size_t>(backup_blocks + 1) * block_size, 0xEE);
    params = static_cast<KV_UpdateParams*>(low.take(sizeof(KV_UpdateParams)));
    partition = static_cast<KV_PartitionParams*>(low.take(sizeof(KV_PartitionParams)));
    backups = static_cast<uint32_t*>(low.take(4 * (backup_blocks + 1)));
    for (uint32_t i = 0; i < backup_blocks; ++i) backups[i] = i * block_size;
    partition->block_size = block_size;
    partition->start_address = 0;
    partition->size = static_cast<uint32_t>(image.size());
    partition->compression_type = 2;
    params->partition_count = 1;
    params->partitions = kvsim::address_of(partition);
    params->backup_count = backup_blocks;
    params->backup_addresses = kvsim::address_of(backups);
    ram_size = low.free_size();
  }

  // One run; the work RAM is filled with a pattern first so nothing relies
  // on it being zero.
  uint32_t run(uint32_t operation, long cut_at = -1, bool torn = false, uint32_t ram = 0) {
    kvsim::current = &flash;
    flash.cut_at = cut_at < 0 ? -1 : flash.writes + cut_at;
    flash.torn = torn;
    flash.begin_run();
    uint32_t size = ram ? ram : (1u << 20);
    memset(low.data(), 0xA5, size);
    params->operation = operation;
    params->ram_address = low.address();
    params->ram_size = size;
    uint32_t status = KV_Install(params);
    flash.cut_at = -1;
    kvsim::current = nullptr;
    return status;
  }
};

#endif
