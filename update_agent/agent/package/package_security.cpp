/*
 * Decides whether an update package's signature holds, and keeps a pass. package_security_check
 * works out the signed range from the package info, binds the service through tcb_init and passes
 * the range to verify_vrn_signature, which hashes it and calls slot 0 of the bound table. Failures
 * along that path end in fota_fail. The bound table and the kept pass are file-scope state that
 * lasts until package_security_restart.
 */
#include "agent/package/package_security.h"

#include <string.h>

#include "agent/package/package_deps.h"
#include "agent/package/sha256.h"
#include "agent/package/tcb.h"

namespace {

// Zero means a check has passed. A failed check leaves it nonzero, so the next call does the whole
// check again.
uint32_t check_pending = 0xFFFFFFFFu;
int tcb_bound;
tcb_interface tcb_table;
// Has static lifetime because the service may keep the pointer and call back after tcb_init
// returns, as the simulator does to free its state.
tcb_environment tcb_env;

const char *result_name(uint32_t result) {
  switch (result) {
    case TCB_RESULT_GENERIC_ERROR: return "TCB_RESULT_GENERIC_ERROR";
    case TCB_RESULT_WRONG_PURPOSE: return "TCB_RESULT_WRONG_PURPOSE";
    case TCB_RESULT_CERT_REVOKED: return "TCB_RESULT_CERT_REVOKED";
    case TCB_RESULT_SIGNATURE_VERIFICATION_FAILED: return "TCB_RESULT_SIGNATURE_VERIFICATION_FAILED";
    case TCB_RESULT_NOT_SUPPORTED: return "TCB_RESULT_NOT_SUPPORTED";
    // Null tells the caller to log the number instead of a name.
    default: return 0;
  }
}

}  // namespace

void package_security_restart(void) {
  check_pending = 0xFFFFFFFFu;
  tcb_bound = 0;
  memset(&tcb_table, 0, sizeof tcb_table);
}

int tcb_init(void) {
  if (tcb_bound) {
    PKG_LOG_WARN("Already initialized, returning\n");
    return 0;
  }
  // Cleared at each attempt so that slot 0 stays null unless the service fills it;
  // verify_vrn_signature relies on that null.
  memset(&tcb_table, 0, sizeof tcb_table);
  tcb_env.alloc = heap_alloc;
  tcb_env.free = heap_free;
  tcb_env.realloc = heap_realloc;
  tcb_env.print = console_vprintf;
  if (!tcb_service_entry || tcb_service_entry(TCB_INIT_VERSION, &tcb_env, &tcb_table) != 0) {
    PKG_LOG_ERROR("Failed to initialize TCB\n");
    return 1;
  }
  // Set only after the entry succeeds, so a failed bind can be tried again.
  tcb_bound = 1;
  return 0;
}

int verify_vrn_signature(uint32_t signed_length, const uint8_t *data, uint32_t signature_length,
                         const uint8_t *signature) {
  if (!tcb_bound) {
    PKG_LOG_ERROR("not initialized.\n");
    return 1;
  }
  uint8_t digest[SHA256_DIGEST_SIZE];
  if (sha256(data, signed_length, digest) < 0) {
    PKG_LOG_ERROR("SHA256 Calculation failed\n");
    return 1;
  }
  tcb_verify_fn verify = (tcb_verify_fn)tcb_table.slot[0];
  if (!verify) {
    PKG_LOG_ERROR("Unknown return code: %d from verify vrn signature\n", TCB_RESULT_GENERIC_ERROR);
    return 1;
  }
  uint32_t result = verify(0, SHA256_DIGEST_SIZE, digest, signature_length, signature);
  if (result == TCB_RESULT_SUCCESS) return 0;
  const char *name = result_name(result);
  if (name) {
    PKG_LOG_ERROR("verify vrn signature failed: %s\n", name);
  } else {
    PKG_LOG_ERROR("Unknown return code: %d from verify vrn signature\n", result);
  }
  return 1;
}

int package_security_check(uint32_t status, const update_package_info *info, int mode) {
  if (check_pending == 0) {
    PKG_LOG_INFO("Security signature in package OK\n");
    return 0;
  }
  int rc = -1;
  if (!info) {
    PKG_LOG_ERROR("No security in package\n");
  } else {
    uint32_t signature_length = mode ? info->word20 : info->signature_size;
    uint32_t signature = mode ? info->word21 : info->signature;
    // Summed in 64 bits so that large sizes cannot wrap to a small sum. With package_size 1000,
    // signature_length 256 and meta_size 44, mode 1 signs 700 bytes and mode 0 signs 744.
    uint64_t excluded = (uint64_t)signature_length + (mode ? info->meta_size : 0u);
    // A range that would start before the table is no range.
    uint32_t length = excluded < info->package_size ? (uint32_t)(info->package_size - excluded) : 0;
    if (!info->table || !signature || !length || !signature_length) {
      PKG_LOG_ERROR("No security in package\n");
    } else {
      int result = tcb_init();
      if (result) {
        PKG_LOG_ERROR("Initialization of security failed (result = %d)\n", result);
      } else {
        result = verify_vrn_signature(length, package_ptr(info->table), signature_length, package_ptr(signature));
        if (result) {
          PKG_LOG_ERROR("Signature security verification failed (result = %d)\n", result);
        } else {
          rc = 0;
        }
      }
    }
  }
  if (rc == 0) {
    check_pending = 0;
    PKG_LOG_INFO("Security signature in package OK\n");
    return 0;
  }
  fota_fail(status, FOTA_RESULT_SECURITY_FAIL);
  return -1;
}
