// Runs KV_Install on a deployment package over the simulated flash: the
// partitions with their names, the accepted ids and the result words live
// below 4 GiB beside the work RAM.
#ifndef UA_ENGINE_INSTALLER_TESTS_INSTALLER_HARNESS_H
#define UA_ENGINE_INSTALLER_TESTS_INSTALLER_HARNESS_H

#include <string.h>

#include <string>
#include <vector>

#include "engine/kv_engine.h"
#include "kvsim.h"
#include "package_writer.h"

// Owns the simulated flash, the low memory and one parameter block that its runs share. The
// constructor fills the block once; run adds the operation and the work RAM, then calls
// KV_Install.
struct InstallerHarness {
  kvsim::Flash flash;
  kvsim::LowMemory low{24u << 20};
  KV_UpdateParams* params;
  KV_PartitionParams* partitions;
  uint32_t* backups;
  uint32_t* ids;
  uint32_t* record_ids;
  uint32_t* result;  // [0] address word, [1] size word
  uint32_t partition_count;

  InstallerHarness(uint32_t block_size, const kvgen::Bytes& image, uint32_t backup_blocks,
                   const std::vector<std::u16string>& names = {u"amss"}) {
    flash.block_size = block_size;
    flash.image = image;
    // Holds one block more than the backup list names: 2 backup blocks of 0x1000 bytes give an
    // area of 0x3000, with only 0 and 0x1000 listed.
    flash.backup.assign(static_cast<size_t>(backup_blocks + 1) * block_size, 0xEE);
    partition_count = static_cast<uint32_t>(names.size());
    params = static_cast<KV_UpdateParams*>(low.take(sizeof(KV_UpdateParams)));
    partitions = static_cast<KV_PartitionParams*>(low.take(sizeof(KV_PartitionParams) * partition_count));
    backups = static_cast<uint32_t*>(low.take(4 * (backup_blocks + 1)));
    ids = static_cast<uint32_t*>(low.take(16));
    record_ids = static_cast<uint32_t*>(low.take(16));
    result = static_cast<uint32_t*>(low.take(8));
    for (uint32_t i = 0; i < backup_blocks; ++i) backups[i] = i * block_size;
    for (uint32_t i = 0; i < partition_count; ++i) {
      uint16_t* name = static_cast<uint16_t*>(low.take(2 * (names[i].size() + 1)));
      for (size_t k = 0; k < names[i].size(); ++k) name[k] = names[i][k];
      KV_PartitionParams& p = partitions[i];
      p.name = kvsim::address_of(name);
      p.block_size = block_size;
      // Every partition starts at 0 and spans the whole image, so several names share the same
      // bytes.
      p.start_address = 0;
      p.size = static_cast<uint32_t>(image.size());
      p.compression_type = 2;
      p.rom_type = 2;
    }
    ids[0] = 1;
    params->component_ids = kvsim::address_of(ids);
    params->component_id_count = 1;
    params->wanted_kind = 1;
    params->record_ids = kvsim::address_of(record_ids);
    params->record_id_count = 0;
    params->partition_count = partition_count;
    params->partitions = kvsim::address_of(partitions);
    params->backup_count = backup_blocks;
    params->backup_addresses = kvsim::address_of(backups);
    params->result_address_out = kvsim::address_of(&result[0]);
    params->result_size_out = kvsim::address_of(&result[1]);
    // Marks both words as unwritten. run does not set them again, so a later run may still show
    // the values of an earlier one.
    result[0] = result[1] = 0xCAFEF00Du;
  }

  uint32_t run(uint32_t operation, long cut_at = -1, bool torn = false, uint32_t ram = 0) {
    kvsim::current = &flash;
    // The cut counts from the writes made so far: with flash.writes at 10, a cut_at of 3 becomes
    // 13. A negative cut_at means no cut.
    flash.cut_at = cut_at < 0 ? -1 : flash.writes + cut_at;
    flash.torn = torn;
    flash.begin_run();
    uint32_t size = ram ? ram : (2u << 20);
    // Wipes what an earlier run left in the work RAM. The parameter blocks come from the same low
    // memory and are needed after this, so a ram size must not reach them.
    memset(low.data(), 0xA5, size);
    params->operation = operation;
    params->ram_address = low.address();
    params->ram_size = size;
    uint32_t status = KV_Install(params);
    flash.cut_at = -1;
    kvsim::current = nullptr;
    return status;
  }

  bool traced(const std::string& text) const {
    for (const std::string& t : flash.traces)
      if (t == text) return true;
    return false;
  }
  // Searching backwards from position 0 can match only at the start of a trace.
  bool traced_prefix(const std::string& text) const {
    for (const std::string& t : flash.traces)
      if (t.rfind(text, 0) == 0) return true;
    return false;
  }
  // Follows the address word, so call it only after a run that stored an address there.
  uint32_t result_value() const {
    return *reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(result[0]));
  }
};

#endif
