// The install driver's shared state: the engine's copy of the parameter
// block, the back-buffer globals and the package hooks of the installer.
#ifndef UA_ENGINE_EFD_INSTALL_H
#define UA_ENGINE_EFD_INSTALL_H

#include <stdint.h>

#include "engine/kv_engine.h"

// The engine's own copy of the caller's parameter block: its 19 words, read
// by their names, then two words that are 0.
struct efd_params : KV_UpdateParams {
  uint32_t zero[2];
};
static_assert(sizeof(KV_UpdateParams) == 19 * 4, "the parameter block is 19 words");
static_assert(sizeof(KV_PartitionParams) == 17 * 4, "a partition record is 17 words");
static_assert(sizeof(efd_params) == 21 * 4, "the engine's copy is 21 words");

extern uint32_t efd_backup_count;
extern const uint32_t* efd_backup_addresses;

// The deployment-package road of the installer layer (installer/), part of
// every link of the engine.
extern "C" uint32_t efd_package_run(efd_params* params);

uint32_t efd_install(efd_params* params);
uint32_t efd_install_compat(const efd_params* params);
uint32_t dp_check(void);
uint32_t check_delta_header(void);
uint32_t dp_crc_range(uint32_t* result, uint32_t from, uint32_t to);

#endif
