// Test double of KV_Install (see kv_install_double.h).
#include "tests/doubles/kv_install_double.h"

#include <string.h>

#include "engine/kv_engine.h"

static kv_double_step script[KVD_MAX_STEPS];
static uint32_t script_count;
static uint32_t op_status[3];
static kv_double_call calls[KVD_MAX_CALLS];
static uint32_t call_count;
static uint32_t installs;
static char last_name[64];
static uint32_t last_operation;

// Copies the steps, so the caller's array may go away afterwards; steps beyond KVD_MAX_STEPS are
// dropped without notice.
void kv_double_set_script(const kv_double_step *steps, uint32_t count) {
  if (count > KVD_MAX_STEPS) count = KVD_MAX_STEPS;
  memcpy(script, steps, count * sizeof *steps);
  script_count = count;
}
void kv_double_set_status(uint32_t operation, uint32_t status) {
  if (operation < 3) op_status[operation] = status;
}
// Clears script, statuses and counts. last_name and last_operation keep the values of the last run
// until KV_Install runs again.
void kv_double_reset(void) {
  script_count = 0;
  memset(op_status, 0, sizeof op_status);
  call_count = 0;
  installs = 0;
}
uint32_t kv_double_install_count(void) { return installs; }
uint32_t kv_double_call_count(void) { return call_count; }
const kv_double_call *kv_double_calls(void) { return calls; }
const char *kv_double_last_name(void) { return last_name; }
uint32_t kv_double_last_operation(void) { return last_operation; }

// Records the request, then plays the script steps that match params->operation in order. The
// first nonzero status from a read or write call ends the run and is returned; the status set for
// the operation counts only when no step failed.
uint32_t KV_Install(const KV_UpdateParams *params) {
  ++installs;
  const uint32_t operation = params->operation;
  last_operation = operation;
  const KV_PartitionParams *ptn = (const KV_PartitionParams *)(uintptr_t)params->partitions;
  const uint16_t *name = ptn ? (const uint16_t *)(uintptr_t)ptn->name : 0;
  uint32_t n = 0;
  // Narrows the 16-bit name by cutting each unit to 8 bits, at most 63 of them plus the
  // terminator; a null record or name gives an empty string.
  for (; name && name[n] && n < sizeof last_name - 1; ++n) last_name[n] = (char)name[n];
  last_name[n] = 0;
  const uint32_t user = params->user_data;
  // Buffers come from the caller's work RAM, as the engine's do.
  uint8_t *block = (uint8_t *)(uintptr_t)params->ram_address;
  // The work RAM is used as two halves of 0x40000 bytes, block data first and read target behind
  // it, so the caller must provide at least 0x80000 bytes.
  uint8_t *scratch = block + 0x40000;
  const uint32_t scratch_size = 0x40000;
  for (uint32_t i = 0; i < script_count; ++i) {
    const kv_double_step &s = script[i];
    if (s.operation != KVD_ANY_OPERATION && s.operation != operation) continue;
    uint32_t status = 0;
    uint32_t size = s.size > scratch_size ? (uint32_t)scratch_size : s.size;
    switch (s.op) {
      case KVD_READ_IMAGE: status = KV_ReadImage(user, scratch, s.address, size); break;
      case KVD_GET_DELTA: status = KV_GetDelta(user, scratch, s.address, size); break;
      case KVD_WRITE_BLOCK:
        // Leaves status at 0, so the skipped write is still entered in calls as a success.
        if (operation == 2) break;
        memset(block, s.fill, 0x40000);
        status = KV_WriteBlock(user, s.address, block);
        break;
      case KVD_WRITE_BACKUP:
        if (operation == 2) break;
        memset(block, s.fill, 0x40000);
        status = KV_WriteBackupBlock(user, s.address, block);
        break;
      case KVD_READ_BACKUP: status = KV_ReadBackupBlock(user, scratch, s.address, size); break;
      case KVD_PROGRESS: (void)KV_Progress(user, s.size); break;
      default: break;
    }
    // After KVD_MAX_CALLS entries the steps still run but are no longer recorded.
    if (call_count < KVD_MAX_CALLS) calls[call_count++] = {operation, s.op, s.address, status};
    if (status) return status;
  }
  return operation < 3 ? op_status[operation] : 0;
}

// The engine's deployment-package lookup, reached through KV_LocateDelta:
// the double knows one delta at offset 0.
extern "C" uint32_t dp_get_component_delta(uint32_t index, uint32_t *offset, uint32_t *size, const uint32_t *ids,
                                           uint32_t count, uint32_t wanted) {
  (void)ids;
  (void)count;
  (void)wanted;
  if (index > 0) return KV_ERR_NO_MORE_DELTAS;
  if (offset) *offset = 0;
  if (size) *size = 0;
  return 0;
}
