// The updater of an image (FOTA) partition: the work RAM and backup its
// update needs, the feasibility checks and the image-core run on the
// partition's single component delta.
#include "engine/core_state.h"
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/image_core.h"
#include "engine/installer/efd_classes.h"
#include "engine/installer/installer.h"
#include "engine/mal.h"

namespace {

uint32_t read_delta_header_words(uint32_t offset, uint32_t* w) {
  uint8_t bytes[KV_DELTA_HEADER_BYTES];
  uint32_t status = read_delta_traced(bytes, offset, sizeof(bytes));
  if (status) return status;
  for (uint32_t i = 0; i < DH_WORDS; ++i) w[i] = kv_load_u32_le(bytes + 4 * i);
  return 0;
}

// params points at the PE_PARAMS part of a partition entry's words, so the index is reached
// relative to that position.
uint32_t partition_index(const efd_fota_updater* o) { return o->params[PE_INDEX - PE_PARAMS]; }

bool needs_core(const uint32_t* e) {
  // This flag bit overrides the action: such a component adds nothing to the RAM and backup needs.
  if (e[CT_FLAGS] & 0x40000u) return false;
  // Image partitions carry no attribute objects, so an action-1 component
  // needs the core as well.
  return e[CT_ACTION] == 3 || e[CT_ACTION] == 1;
}

// (multi-partition context, parameter copy, auxiliary object 3)
uint32_t updater_init(void* self, const uintptr_t* a) {
  efd_fota_updater* o = static_cast<efd_fota_updater*>(self);
  o->context = reinterpret_cast<mp_context*>(a[0]);
  o->params = reinterpret_cast<uint32_t*>(a[1]);
  o->aux3 = reinterpret_cast<void*>(a[2]);
  // Cleared first, because a partition without components returns right away and must then show no
  // needs.
  o->backup_need = o->ram_need = 0;
  int32_t first = -1, end = -1;
  if (!ct_range(&o->context->table, partition_index(o), &first, &end, 1)) return 0;
  uint32_t backup = 0, ram = 0;
  for (int32_t i = first; i < end; ++i) {
    const uint32_t* e = ct_entry(&o->context->table, i)->w;
    if (!needs_core(e)) continue;
    uint32_t h[DH_WORDS];
    uint32_t status = read_delta_header_words(e[CT_DATA_OFFSET], h);
    if (status) return status;
    // Keeps the largest need among the components, not the sum. Deltas with 4 buffers of 0x1000
    // and 2 buffers of 0x10000 give a backup need of 0x20000. An oversized product is capped so
    // that it cannot wrap into a small, acceptable number.
    uint64_t need = static_cast<uint64_t>(h[DH_NUM_BUFFERS]) * h[DH_SECTOR_SIZE];
    if (need > 0xFFFFFFFFull) need = 0xFFFFFFFFull;
    if (need > backup) backup = static_cast<uint32_t>(need);
    if (h[DH_RAM_NEEDED] > ram) ram = h[DH_RAM_NEEDED];
  }
  o->backup_need = backup;
  // Adds 4096 bytes on top of the largest RAM need, capped at the 32-bit maximum for the same
  // reason.
  o->ram_need = ram > 0xFFFFFFFFu - 4096 ? 0xFFFFFFFFu : ram + 4096;
  return 0;
}

// Takes the same path as the real update and differs only in the operation passed to the core.
uint32_t updater_scout(void* self, const uintptr_t*) {
  return efd_fota_update(static_cast<efd_fota_updater*>(self), KV_OP_VERIFY_SOURCE);
}

uint32_t updater_backup_need(void* self, const uintptr_t*) { return static_cast<efd_fota_updater*>(self)->backup_need; }

// Compares the needs worked out by updater_init with what is available, so init must run first. A
// partition without components passes. Flash space is checked before RAM, and RAM before backup.
uint32_t updater_feasibility(void* self, const uintptr_t*) {
  efd_fota_updater* o = static_cast<efd_fota_updater*>(self);
  const uint32_t index = partition_index(o);
  int32_t first = -1, end = -1;
  if (!ct_range(&o->context->table, index, &first, &end, 0)) return 0;
  if (end - first > 1) {
    kv_trace("KV Error - %x - Found more than one delta for FOTA partition 0x%x\n", KV_ERR_TWO_DELTAS, index);
    return KV_ERR_TWO_DELTAS;
  }
  const uint32_t* e = ct_entry(&o->context->table, first)->w;
  const uint32_t space = o->params[PP_SIZE] - o->params[PP_START];
  // The first test guards the subtraction above, which wraps when PP_SIZE is below PP_START. With
  // PP_START 0x1000 and PP_SIZE 0x9000 the space is 0x8000.
  if (o->params[PP_SIZE] < o->params[PP_START] || space < e[CT_TARGET_SIZE]) {
    kv_trace("KV Error - %x - Not enough flash space to perform update on FOTA partition 0x%x. Partition size 0x%x, needed 0x%x\n",
             KV_ERR_FLASH_SPACE, index, space, e[CT_TARGET_SIZE]);
    return KV_ERR_FLASH_SPACE;
  }
  // Free RAM is the gap between the two sides of the arena, so whatever is still allocated at
  // either end counts against the update.
  const uint32_t free_ram = static_cast<uint32_t>(efd_scratch.current_finish - efd_scratch.current_start);
  if (o->ram_need > free_ram) {
    kv_trace("KV Error - %x - Not enough RAM to perform update on FOTA partition 0x%x, Available RAM 0x%x, needed 0x%x\n",
             KV_ERR_FOTA_RAM, index, free_ram, o->ram_need);
    return KV_ERR_FOTA_RAM;
  }
  // Widened to 64 bits, since block size times block count may exceed 32 bits.
  const uint64_t available = static_cast<uint64_t>(o->params[PP_BLOCK_SIZE]) * efd_backup_count;
  if (o->backup_need > available) {
    kv_trace("KV Error - %x - Not enough backup to perform the update on FOTA partition or 0x%x, needed 0x%x, available 0x%x\n"
             " This might be caused due to erroneous (too small) sector size\n",
             KV_ERR_FOTA_BACKUP, index, o->backup_need, static_cast<uint32_t>(available));
    return KV_ERR_FOTA_BACKUP;
  }
  return 0;
}

uint32_t updater_update(void* self, const uintptr_t*) {
  efd_fota_updater* o = static_cast<efd_fota_updater*>(self);
  return efd_fota_update(o, o->context->operation);
}

// (component, block size): the CRC-32 of the component's source range.
uint32_t updater_install_or_remove(void* self, const uintptr_t* a) {
  efd_fota_updater* o = static_cast<efd_fota_updater*>(self);
  const uint32_t* e = reinterpret_cast<const ct_entry_words*>(a[0])->w;
  const uint32_t block = static_cast<uint32_t>(a[1]);
  const uint32_t action = e[CT_ACTION];
  if (action != 0 && action != 3) {
    kv_trace("KV Error - %x - Cannot install or remove FOTA partition\n", KV_ERR_ONLY_UPDATE);
    return KV_ERR_ONLY_UPDATE;
  }
  // Table starts are absolute while the image is read relative to the partition start, so the
  // start is subtracted.
  const uint32_t from = e[CT_START] - o->params[PP_START], size = e[CT_SOURCE_SIZE];
  uint32_t free_bytes = static_cast<uint32_t>(efd_scratch.current_finish - efd_scratch.current_start) & ~3u;
  // Takes one buffer for the whole source if it fits, otherwise all free RAM rounded down to a
  // multiple of 4, and reads piece by piece.
  uint32_t piece = size < free_bytes ? size : free_bytes;
  if (piece == 0) return size ? KV_ERR_NO_RAM : 0;
  uintptr_t buffer = efd_scratch_alloc_start(&efd_scratch, piece);
  if (!buffer) return KV_ERR_NO_RAM;
  uint32_t crc = 0, status = 0;
  for (uint32_t done = 0; done < size && !status;) {
    uint32_t at = from + done;
    uint32_t n = size - done < piece ? size - done : piece;
    if (block) {
      // Cuts the read so that it does not cross a block boundary. With block 0x1000 and at =
      // 0x1F00, at most 0x100 bytes are read and the next piece starts at 0x2000.
      uint32_t to_boundary = block - at % block;
      if (n > to_boundary) n = to_boundary;
    }
    status = efd_kv_read_image(reinterpret_cast<uint8_t*>(buffer), at, n);
    // The previous result seeds the next call, so the CRC covers the source as one run regardless
    // of how it was split.
    if (!status) crc = kv_crc32(reinterpret_cast<uint8_t*>(buffer), n, crc);
    done += n;
  }
  efd_scratch_release_start(&efd_scratch, buffer);
  // The checksum is handed back through this field, since the return value carries the status.
  // After a failed read it covers only the pieces before the failure.
  o->unused = crc;
  return status;
}

}  // namespace

// After the two zero words, slot n stands at index n + 2: updater_init is slot 0,
// updater_feasibility slot 6 and updater_update slot 7. Callers select by number, so the order
// must not change.
const efd_operation efd_fota_updater_class[2 + 11] = {
    nullptr,         nullptr,       updater_init,  updater_scout,       updater_backup_need, efd_op_false_byte_arg1,
    efd_op_ret0,     efd_op_ret0,   updater_feasibility, updater_update, efd_op_ret1,        efd_op_ret0,
    updater_install_or_remove};
const uint32_t efd_fota_updater_size = sizeof(efd_fota_updater);

// Shared by scouting and updating: finds the partition's one component, prepares the global delta
// state and hands over to the image core. A partition without components counts as success.
uint32_t efd_fota_update(efd_fota_updater* o, uint32_t operation) {
  const uint32_t index = partition_index(o);
  int32_t first = -1, end = -1;
  if (!ct_range(&o->context->table, index, &first, &end, 0)) return 0;
  if (end - first > 1) {
    kv_trace("KV Error - %x - Found more than one delta for FOTA partition 0x%x\n", KV_ERR_TWO_DELTAS, index);
    return KV_ERR_TWO_DELTAS;
  }
  const uint32_t* e = ct_entry(&o->context->table, first)->w;
  // Both low action bits must be set for the core to run; other components are left alone and
  // reported as success.
  if ((e[CT_ACTION] & 3u) != 3u) return 0;
  // Both globals are set before upi_main runs, because it receives neither the mode nor the
  // delta's base as an argument.
  efd_mode = EFD_MODE_FOTA;
  efd_delta_base = e[CT_DATA_OFFSET];
  uint32_t h[DH_WORDS];
  uint32_t status = read_delta_header_words(e[CT_DATA_OFFSET], h);
  if (status) return status;
  if (h[DH_FLAGS2] & KV_FLAGS2_NOT_FOR_FOTA) return KV_ERR_HEADER_FLAG;
  // Progress is weighted by target size, and starting this weight closes the one of the preceding
  // component.
  progress_set_weight(&efd_progress, e[CT_TARGET_SIZE]);
  const uint32_t kept = efd_call(o->context->recovery, 18);
  // Slot 18 of the recovery object tells how many backup blocks to hold back from the core. With
  // 10 blocks and 3 kept it gets 7; with 2 and 3 it gets 0 instead of a wrapped count.
  const uint32_t buffers = efd_backup_count > kept ? efd_backup_count - kept : 0;
  static const uint32_t kNoHint[3] = {0, 0, 0};
  // The core gets the entire free gap of the arena without reserving it, so an arena allocation
  // made while it runs would overlap its work RAM.
  void* ram = reinterpret_cast<void*>(efd_scratch.current_start);
  const uint32_t ram_size = static_cast<uint32_t>(efd_scratch.current_finish - efd_scratch.current_start);
  return upi_main(efd_user, o->params[PP_START], o->params[PP_SIZE], ram, ram_size, nullptr, 0, efd_backup_addresses, buffers,
                  operation, UPI_RESERVED_WORD, kNoHint);
}
