/*
 * Forwards the engine's requests for progress and for image, backup and delta access to the
 * caller's KV_ functions, with the run's user data added where they take it. The efd_kv_ entry
 * points first test efd_mode, so the mode and user data must be set before the first of them is
 * called. Status values from the caller pass through unchanged, and a transfer is traced with its
 * CRC only after it succeeded.
 */
#include "engine/efd_services.h"

#include "engine/core_state.h"
#include "engine/engine_lib.h"

uint32_t efd_mode;
uint32_t efd_flags;
uint32_t efd_delta_base;
uint32_t efd_user;
efd_progress_feed_fn efd_progress_feed;
uint32_t efd_last_progress;

namespace {
// The services serve the FOTA mode; the compatibility mode of a bare
// component delta is served the same way (its delta base is 0).
bool served() { return efd_mode == EFD_MODE_FOTA || efd_mode == EFD_MODE_COMPAT; }

// The format must take two values in this order: the status, then the mode that was refused.
uint32_t refuse(const char* format) {
  kv_trace(format, KV_ERR_INTERNAL, efd_mode);
  return KV_ERR_INTERNAL;
}
}  // namespace

// Leaves efd_user as it is, so traces after a reset still carry the last handle set.
void efd_reset_globals(void) {
  efd_mode = EFD_MODE_NONE;
  efd_flags = 0;
  efd_delta_base = 0;
  efd_last_progress = 0;
  efd_progress_feed = nullptr;
}

void efd_kv_progress(uint32_t percent) {
  if (!served()) {
    refuse("KV Error - %x - (Internal) KV_Progress 0x%x\n");
    return;
  }
  // An installed feed gets the raw percent, neither capped nor compared, and efd_last_progress
  // stays untouched.
  if (efd_progress_feed) {
    efd_progress_feed(percent);
    return;
  }
  if (percent > 100) percent = 100;
  // Only a rise is passed on, except that 0 may repeat until the first rise: 0, 0, 40, 30, 120
  // reaches the caller as 0, 0, 40, 100.
  if (percent > efd_last_progress || (percent == 0 && efd_last_progress == 0)) {
    efd_last_progress = percent;
    KV_Progress(efd_user, percent);
  }
}

uint32_t efd_kv_read_image_new_key(uint8_t* buffer, uint32_t address, uint32_t size) {
  if (!served()) return refuse("KV Error - %x - (Internal) KV_ReadImageNewKey 0x%x\n");
  return KV_ReadImage(efd_user, buffer, address, size);
}

uint32_t efd_kv_read_image(uint8_t* buffer, uint32_t address, uint32_t size) {
  if (!served()) return refuse("KV Error - %x - (Internal) KV_ReadImage 0x%x\n");
  uint32_t status = KV_ReadImage(efd_user, buffer, address, size);
  if (status == 0 && (vcmG.flags & KV_FLAG_TRACE_SOURCE))
    kv_trace("Kolvane: Read from source. address 0x%08x size 0x%08x sig 0x%08x\n", address, size, kv_crc32(buffer, size, 0));
  return status;
}

uint32_t efd_kv_write_block(uint32_t address, const uint8_t* buffer) {
  if (!served()) return refuse("KV Error - %x - (Internal) KV_WriteBlock 0x%x\n");
  // Answers success without reaching the caller, so the engine's steps carry on as if the block
  // had been written.
  if (efd_flags & EFD_FLAG_NO_WRITES) return 0;
  return KV_WriteBlock(efd_user, address, buffer);
}

uint32_t efd_kv_write_backup_block(uint32_t address, const uint8_t* buffer) {
  if (!served()) return refuse("KV Error - %x - (Internal) KV_WriteBackupBlock 0x%x\n");
  if (efd_flags & EFD_FLAG_NO_WRITES) return 0;
  uint32_t status = KV_WriteBackupBlock(efd_user, address, buffer);
  // The call carries no size, so the trace takes kv_block_size, and the buffer must hold that many
  // bytes.
  if (status == 0 && (vcmG.flags & KV_FLAG_TRACE_BACKUP_WRITE))
    kv_trace("Kolvane: Write to backup. address 0x%08x size 0x%08x sig 0x%08x\n", address, kv_block_size,
             kv_crc32(buffer, kv_block_size, 0));
  return status;
}

uint32_t efd_kv_read_backup_block(uint8_t* buffer, uint32_t address, uint32_t size) {
  if (!served()) return refuse("KV Error - %x - (Internal) KV_ReadBackupBlock 0x%x\n");
  uint32_t status = KV_ReadBackupBlock(efd_user, buffer, address, size);
  if (status == 0 && (vcmG.flags & KV_FLAG_TRACE_BACKUP_READ))
    kv_trace("Kolvane: Read from backup. address 0x%08x size 0x%08x sig 0x%08x\n", address, size, kv_crc32(buffer, size, 0));
  return status;
}

uint32_t efd_kv_get_delta(uint8_t* buffer, uint32_t offset, uint32_t size) {
  if (!served()) return refuse("KV Error - %x - (Internal) KV_GetDelta 0x%x\n");
  // 64-bit sum: a delta base plus offset past 4 GiB is refused, not wrapped.
  uint64_t absolute = static_cast<uint64_t>(efd_delta_base) + offset;
  // For example, base 0xFFFFFF00 plus offset 0x200 gives 0x100000100, which would wrap to 0x100 in
  // 32 bits.
  if (absolute > 0xFFFFFFFFu) return KV_ERR_CORRUPT;
  return read_delta_traced(buffer, static_cast<uint32_t>(absolute), size);
}

uint32_t efd_kv_reset_timer_a(void) {
  if (!served()) return refuse("KV Error - %x - (Internal) KV_ResetTimerA 0x%x\n");
  return KV_ResetTimerA();
}

uint32_t efd_kv_get_block_size(void) {
  if (!served()) return refuse("KV Error - %x - (Internal) KV_GetBlockSize 0x%x\n");
  return KV_GetBlockSize();
}

// Takes an absolute delta offset: neither efd_delta_base nor the mode check is applied here, as
// efd_kv_get_delta does both before calling.
uint32_t read_delta_traced(uint8_t* buffer, uint32_t offset, uint32_t size) {
  if (efd_flags & EFD_FLAG_DELTA_PATH) {
    kv_trace("KV Error - %x - Unexpected call to GetDeltaFromFileDP\n", KV_ERR_FILE_DELTA);
    return KV_ERR_FILE_DELTA;
  }
  uint32_t status = KV_GetDelta(efd_user, buffer, offset, size);
  if (status == 0 && (vcmG.flags & KV_FLAG_TRACE_DELTA))
    kv_trace("Kolvane: Read from delta. offset 0x%08x size 0x%08x sig 0x%08x\n", offset, size, kv_crc32(buffer, size, 0));
  return status;
}

void* KV_Malloc_default(uint32_t) {
  kv_trace("KV_Malloc was called when not implemented\n");
  return nullptr;
}

void KV_Free_default(void*) { kv_trace("KV_Free was called when not implemented\n"); }
