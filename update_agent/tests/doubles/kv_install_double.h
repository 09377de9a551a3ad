// Test double of the delta engine's KV_Install: plays a scripted list of
// porting calls (image and delta reads, block and backup writes, progress)
// and returns a chosen status per operation, so the whole update road runs
// before the engine's installer is linked.
#pragma once

#include <stdint.h>

enum kv_double_op {
  KVD_READ_IMAGE = 0,
  KVD_GET_DELTA,
  KVD_WRITE_BLOCK,    // one block of `fill` bytes at address
  KVD_WRITE_BACKUP,   // one block of `fill` bytes at backup address
  KVD_READ_BACKUP,
  KVD_PROGRESS,       // size is the percent
};

#define KVD_ANY_OPERATION 0xFFFFFFFFu
#define KVD_MAX_STEPS 64u
#define KVD_MAX_CALLS 256u

struct kv_double_step {
  uint32_t op;
  uint32_t address;
  uint32_t size;
  uint8_t fill;
  uint32_t operation;  // run this step only in this operation, or KVD_ANY_OPERATION
};

struct kv_double_call {
  uint32_t operation;
  uint32_t op;
  uint32_t address;
  uint32_t status;
};

// The script and the status each operation (0 update, 1 verify source,
// 2 verify target) returns after it. Writes are skipped in operation 2, as
// the engine skips them.
void kv_double_set_script(const kv_double_step *steps, uint32_t count);
void kv_double_set_status(uint32_t operation, uint32_t status);
void kv_double_reset(void);
uint32_t kv_double_install_count(void);
uint32_t kv_double_call_count(void);
const kv_double_call *kv_double_calls(void);
// Name (8-bit) of the partition parameters of the last run.
const char *kv_double_last_name(void);
uint32_t kv_double_last_operation(void);
