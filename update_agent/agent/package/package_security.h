// Package security check: SHA-256 of the signed range, verified by the boot
// ROM's signature service.
#ifndef UA_AGENT_PACKAGE_PACKAGE_SECURITY_H
#define UA_AGENT_PACKAGE_PACKAGE_SECURITY_H

#include <stdint.h>

#include "agent/package/package_reader.h"

// Signed-range layouts: 1 when the header's security flag is set.
#define PACKAGE_SECURITY_MODE_FLAG_CLEAR 0
#define PACKAGE_SECURITY_MODE_FLAG_SET 1

// Checks the package's signature once per boot (a passed check is kept):
// 0, or -1 after recording the failure with fota_fail.
int package_security_check(uint32_t status, const update_package_info *info, int mode);
// Binds the signature service once: 0 (also when already bound), 1 when the
// service is missing or its entry fails.
int tcb_init(void);
// 0 when the service accepts the signature over the SHA-256 of the data,
// else 1: the service is not bound, the digest fails or the service refuses
// the signature (its result is logged).
int verify_vrn_signature(uint32_t signed_length, const uint8_t *data, uint32_t signature_length,
                         const uint8_t *signature);
// Forgets the bound service and a passed check, as a restart does.
void package_security_restart(void);

#endif
