// Shared set-up of engine tests: a simulated flash, fresh engine globals and
// a work-RAM allocator below 4 GiB.
#ifndef UA_ENGINE_TESTS_ENGINE_TEST_ENV_H
#define UA_ENGINE_TESTS_ENGINE_TEST_ENV_H

#include <string.h>

#include "engine/core_io.h"
#include "engine/core_state.h"
#include "engine/efd_services.h"
#include "engine/mal.h"
#include "kvsim.h"

// Fresh engine globals on `flash` (compatibility mode, the delta read from
// it) and a work-RAM allocator over `ram`, with no internal arena.
inline void engine_env_reset(kvsim::Flash& flash, kvsim::LowMemory& ram) {
  kvsim::current = &flash;
  memset(&vcmG, 0, sizeof(vcmG));
  efd_reset_globals();
  efd_mode = EFD_MODE_COMPAT;
  vcmG.read_delta = read_delta;
  mal_create(ram.data(), ram.free_size());
  mal_create_internal(nullptr, 0);
}

struct EngineEnv {
  kvsim::Flash flash;
  kvsim::LowMemory ram{8u << 20};

  EngineEnv() { reset(); }
  // Fresh engine globals and work RAM on the same flash.
  void reset() { engine_env_reset(flash, ram); }
  ~EngineEnv() {
    efd_mode = EFD_MODE_NONE;
    kvsim::current = nullptr;
  }
};

#endif
