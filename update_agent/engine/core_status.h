// How a step leaves its status in the core's state record (`vcmG.status`),
// which later steps and the caller read: one helper for each of the three
// ways the engine does it.
#ifndef UA_ENGINE_CORE_STATUS_H
#define UA_ENGINE_CORE_STATUS_H

#include <stdint.h>

#include "engine/core_state.h"
#include "engine/kv_status.h"

// The status replaces whatever the core held; answers it. The image core's
// own refusals, which end the run there.
inline uint32_t core_status_set(uint32_t status) {
  vcmG.status = status;
  return status;
}

// The status is kept unless the core already holds one; answers the status
// the core holds then, so a fault found after an earlier one reports the
// earlier one.
inline uint32_t core_status_keep_first(uint32_t status) {
  if (vcmG.status == 0) vcmG.status = status;
  return vcmG.status;
}

// Malformed delta data: KV_ERR_CORRUPT kept as the first status, as above.
inline uint32_t core_status_corrupt() { return core_status_keep_first(KV_ERR_CORRUPT); }

// The status is kept unless the core already holds one, as above, but the
// step answers its own status whatever the core holds.
inline uint32_t core_status_keep_first_answer_own(uint32_t status) {
  if (vcmG.status == 0) vcmG.status = status;
  return status;
}

#endif
