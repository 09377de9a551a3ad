// The install driver's road for a deployment package: from the lookup of the
// first relevant component delta to the result of the multi-partition steps.
#include "engine/core_state.h"
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/installer/installer.h"
#include "engine/mal.h"

namespace {

// Carries one package from its first relevant delta to the result of the multi-partition steps.
// run merges the delta's switches into the core state, parses the package, marks and checks the
// partitions in a zeroed entry table, then starts the multi-partition context. The order matters,
// because later steps read what earlier ones left in dp, the entries and the partition records.
// Addresses in efd_params are 32-bit words that must be turned back into pointers before use.
// efd_package_run wraps run and gives the caller its own partition list back when run has swapped
// in a longer copy.
uint32_t* word_address(uint32_t word) { return reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(word)); }

// The core's percentages move the run's progress through the weighted
// progress record.
void feed_progress(uint32_t percent) { progress_update(&efd_progress, percent); }

// The size must cover two bytes per character plus a terminator: the 23-character name needs 48
// bytes and gets 50. Returns 0 when the scratch area has no room.
uintptr_t copy_text(const char* text, uint32_t bytes) {
  uintptr_t p = efd_scratch_alloc_end(&efd_scratch, bytes);
  if (!p) return 0;
  kv_memset(reinterpret_cast<void*>(p), 0, bytes);
  kv_widen(reinterpret_cast<uint16_t*>(p), text);
  return p;
}

// A copy of the caller's partitions with the installer-recreation partition
// appended.
uint32_t append_recreation(efd_params* p) {
  const uint32_t count = p->partition_count;
  // Computed in 64 bits because count + 1 would wrap to 0 for a count of 0xFFFFFFFF and pass as a
  // tiny request.
  const uint64_t bytes = (static_cast<uint64_t>(count) + 1) * sizeof(KV_PartitionParams);
  if (bytes > 0xFFFFFFFFull) return KV_ERR_NO_RAM;
  uintptr_t array = efd_scratch_alloc_end(&efd_scratch, static_cast<uint32_t>(bytes));
  // Each allocation is tried only if the one before it succeeded, so the single test of root below
  // covers all four.
  uintptr_t name = array ? copy_text("cab_recreation_prt_name", 50) : 0;
  uintptr_t empty = name ? copy_text("", 2) : 0;
  uintptr_t root = empty ? copy_text("/", 6) : 0;
  if (!root) return KV_ERR_NO_RAM;
  KV_PartitionParams* copy = reinterpret_cast<KV_PartitionParams*>(array);
  kv_memcpy(copy, word_address(p->partitions), count * sizeof(KV_PartitionParams));
  KV_PartitionParams* r = &copy[count];
  kv_memset(r, 0, sizeof(*r));
  r->name = static_cast<uint32_t>(name);
  r->second_name = static_cast<uint32_t>(empty);
  r->block_size = r->second_size = 0x20000;
  r->start_address = 0;
  r->size = 0x1000000;
  r->mount_path = static_cast<uint32_t>(root);
  r->kind = 1;
  r->fs_type = 11;
  r->rom_type = 2;
  r->compression_type = 2;
  p->partitions = static_cast<uint32_t>(array);
  p->partition_count = count + 1;
  return 0;
}

uint32_t run(efd_params* p, dp_context* dp, bool* appended) {
  const uint32_t* ids = word_address(p->component_ids);
  uint32_t offset = 0;
  uint32_t status = KV_LocateDelta(efd_user, 0, &offset, ids, p->component_id_count, p->wanted_kind);
  if (status == KV_ERR_NO_MORE_DELTAS) return 0;
  if (status) return status;
  uint8_t trace_words[8];
  // The read ends at offset + 92, so this bound keeps the 32-bit sum from wrapping: the largest
  // accepted offset, 0xFFFFFFA3, ends at 0xFFFFFFFF.
  if (offset > 0xFFFFFFFFu - 92) return KV_ERR_CORRUPT;
  status = read_delta_traced(trace_words, offset + 84, sizeof(trace_words));
  if (status) return status;
  // The switches belong to this package: those of an earlier run are
  // dropped before this package's are merged in.
  vcmG.flags = (vcmG.flags & ~KV_FLAG_KEPT_BITS) | kv_load_u32_le(trace_words) | kv_load_u32_le(trace_words + 4);
  efd_backup_count = p->backup_count;
  efd_backup_addresses = word_address(p->backup_addresses);

  status = dp_parse_header(dp, ids, p->component_id_count, p->wanted_kind);
  if (status) return status;
  uint8_t recreate = 0;
  status = dp_needs_installer_recreation(dp, &recreate);
  if (status) return status;
  if (recreate) {
    status = append_recreation(p);
    if (status) return status;
    *appended = true;
  }
  // Read after the possible append, so the tables also have a place for the added partition.
  const uint32_t count = p->partition_count;
  const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(partition_entry);
  uintptr_t block = bytes <= 0xFFFFFFF0ull ? efd_alloc_end_aligned(static_cast<uint32_t>(bytes)) : 0;
  if (!block) return KV_ERR_NO_RAM;
  kv_memset(reinterpret_cast<void*>(block), 0, static_cast<uint32_t>(bytes));
  partition_entry* entries = reinterpret_cast<partition_entry*>(block);
  KV_PartitionParams* partitions = reinterpret_cast<KV_PartitionParams*>(word_address(p->partitions));

  status = dp_map_partitions(dp, partitions, entries, count);
  if (status) return status;
  uintptr_t flags = efd_scratch_alloc_end(&efd_scratch, count);
  if (!flags) {
    kv_trace("KV Error - %x - Cannot allocate RAM for relevant partition information. Requested 0x%x bytes.\n",
             KV_ERR_NO_RAM, count);
    return KV_ERR_NO_RAM;
  }
  uint8_t* relevant = reinterpret_cast<uint8_t*>(flags);
  status = dp_mark_partitions(dp, relevant, count, entries);
  if (status) return status;
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) {
    // The mark goes into both places because init_partitions later copies the whole partition
    // record over the entry's parameter words.
    entries[i].w[PE_RELEVANT] = relevant[i];
    partitions[i].relevant = relevant[i];
    any = any || relevant[i];
  }
  status = dp_check_component_versions(dp, p->operation);
  if (status) return status;
  if (!any) {
    efd_no_partition_to_update();
    if (p->result_address_out) *word_address(p->result_address_out) = 0;
    if (p->result_size_out) *word_address(p->result_size_out) = 0;
    return 0;
  }
  kv_trace("KV_Trace message ==> before init partition\n");
  status = init_partitions(entries, count, p);
  if (status) return status;
  for (uint32_t i = 0; i < count; ++i) {
    if (!entries[i].w[PE_RELEVANT]) continue;
    status = check_partition_paths(&entries[i], p->wanted_kind);
    if (status) return status;
  }
  mp_context mp;
  kv_memset(&mp, 0, sizeof(mp));
  // Fills in mp's partition count and recovery object, so the zeroing must come before it and
  // mp_init after it.
  status = set_recovery_manager(entries, count, &mp);
  if (status) return status;
  status = mp_init(&mp, count, entries, p);
  if (status) return status;
  return mp_run(&mp);
}

}  // namespace

extern "C" uint32_t efd_package_run(efd_params* p) {
  kv_memset(&efd_progress, 0, sizeof(efd_progress));
  efd_progress_feed = feed_progress;
  const uint32_t caller_count = p->partition_count;
  const uint32_t caller_array = p->partitions;
  bool appended = false;
  dp_context dp;
  uint32_t status = run(p, &dp, &appended);
  // run worked on a copy, so changes such as the relevant marks are copied back, on failure too.
  // The appended record at index caller_count is left out, since the caller's array has no room
  // for it.
  if (appended) {
    kv_memcpy(word_address(caller_array), word_address(p->partitions), caller_count * sizeof(KV_PartitionParams));
    p->partition_count = caller_count;
    p->partitions = caller_array;
  }
  return status;
}
