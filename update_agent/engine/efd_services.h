// The engine's porting services: the only way the image core and the
// installer reach the caller's porting functions. Each checks the engine
// mode, supplies the user data and adds the traces the core flags ask for.
#ifndef UA_ENGINE_EFD_SERVICES_H
#define UA_ENGINE_EFD_SERVICES_H

#include <stdint.h>

#include "engine/kv_engine.h"

#define EFD_MODE_NONE 0u
#define EFD_MODE_FOTA 6u
#define EFD_MODE_COMPAT 7u

#define EFD_FLAG_NO_WRITES 0x80000000u   // operation 2
#define EFD_FLAG_DELTA_PATH 0x20000000u  // delta kept in a file (not served)

extern uint32_t efd_mode;
extern uint32_t efd_flags;
extern uint32_t efd_delta_base;
extern uint32_t efd_user;  // user data of the run (trace handle)

// The weighted progress record of the installer layer plugs in here; when
// none is installed, progress goes straight to KV_Progress, never decreasing.
typedef void (*efd_progress_feed_fn)(uint32_t percent);
extern efd_progress_feed_fn efd_progress_feed;
extern uint32_t efd_last_progress;

#define kv_trace(...) KV_Trace(efd_user, __VA_ARGS__)

void efd_reset_globals(void);

void efd_kv_progress(uint32_t percent);
uint32_t efd_kv_read_image_new_key(uint8_t* buffer, uint32_t address, uint32_t size);
uint32_t efd_kv_read_image(uint8_t* buffer, uint32_t address, uint32_t size);
uint32_t efd_kv_write_block(uint32_t address, const uint8_t* buffer);
uint32_t efd_kv_write_backup_block(uint32_t address, const uint8_t* buffer);
uint32_t efd_kv_read_backup_block(uint8_t* buffer, uint32_t address, uint32_t size);
uint32_t efd_kv_get_delta(uint8_t* buffer, uint32_t offset, uint32_t size);
uint32_t efd_kv_reset_timer_a(void);
uint32_t efd_kv_get_block_size(void);

uint32_t read_delta_traced(uint8_t* buffer, uint32_t offset, uint32_t size);

// Defaults for the allocation callbacks the caller need not supply.
void* KV_Malloc_default(uint32_t size);
void KV_Free_default(void* block);

#endif
