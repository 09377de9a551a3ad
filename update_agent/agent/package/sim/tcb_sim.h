// Host stand-in for the boot ROM's signature service: bound through the same
// entry and interface table as the ROM, it checks an RSA-2048 PKCS#1 v1.5
// signature over the given SHA-256 digest with a public key handed to the
// simulator, using OpenSSL's libcrypto.
#ifndef UA_AGENT_PACKAGE_SIM_TCB_SIM_H
#define UA_AGENT_PACKAGE_SIM_TCB_SIM_H

#include <stddef.h>
#include <stdint.h>

struct tcb_sim_control {
  uint32_t init_calls;
  uint32_t verify_calls;
  uint32_t init_result;     // what the entry returns when nonzero
  uint32_t forced_result;   // nonzero: every verify returns this
  int key_revoked;          // the key is on the revocation list
};

// Installs the stand-in as the service entry with the key (DER
// SubjectPublicKeyInfo; null for none). Returns 0, or -1 for a key that does
// not parse.
int tcb_sim_install(const uint8_t *public_key_der, size_t length);
// The same with the key read from a DER file (a simulated board gets its key
// this way). Returns -1 when the file cannot be read or does not parse.
int tcb_sim_install_from_file(const char *path);
tcb_sim_control *tcb_sim(void);

#endif
