/*
 * Plays the signature service on the host with OpenSSL. tcb_sim_install resets everything, parses
 * the key and points tcb_service_entry at sim_entry; calling that entry allocates the working
 * state and publishes sim_verify in slot 0. Overrides made through tcb_sim must follow the
 * install, which clears them.
 */
#include "agent/package/sim/tcb_sim.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <string.h>

#include "agent/package/tcb.h"

namespace {

tcb_sim_control control;
EVP_PKEY *key;
const tcb_environment *environment;
void *state;

void release_state() {
  // The block goes back through the environment it came from, so callers must release before they
  // replace or clear environment.
  if (state && environment) environment->free(state);
  state = nullptr;
}

uint32_t sim_verify(uint32_t purpose, uint32_t digest_size, const uint8_t *digest, uint32_t signature_size,
                    const uint8_t *signature) {
  control.verify_calls++;
  // A forced result comes before the argument and key checks, but the call is still counted.
  if (control.forced_result) return control.forced_result;
  if (purpose != 0) return TCB_RESULT_WRONG_PURPOSE;
  if (digest_size != 32 || !digest || !signature || signature_size == 0 || signature_size > 1024)
    return TCB_RESULT_NOT_SUPPORTED;
  if (!key) return TCB_RESULT_GENERIC_ERROR;
  if (control.key_revoked) return TCB_RESULT_CERT_REVOKED;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  if (!ctx) return TCB_RESULT_GENERIC_ERROR;
  uint32_t result = TCB_RESULT_GENERIC_ERROR;
  if (EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1) {
    // The digest is used as given, not hashed again. Only 1 means a match; 0 and negative error
    // returns both become a verification failure.
    int ok = EVP_PKEY_verify(ctx, signature, signature_size, digest, digest_size);
    result = ok == 1 ? TCB_RESULT_SUCCESS : TCB_RESULT_SIGNATURE_VERIFICATION_FAILED;
  }
  EVP_PKEY_CTX_free(ctx);
  return result;
}

uint32_t sim_entry(uint32_t version, const tcb_environment *env, tcb_interface *interface) {
  control.init_calls++;
  if (control.init_result) return control.init_result;
  if (version != TCB_INIT_VERSION || !env || !interface || !env->alloc || !env->free || !env->print) return 1;
  // The service keeps its working state in memory the agent hands out.
  release_state();
  state = env->alloc(256);
  if (!state) return 1;
  environment = env;
  memset(interface, 0, sizeof *interface);
  interface->slot[0] = (uintptr_t)sim_verify;
  return 0;
}

}  // namespace

tcb_entry_fn tcb_service_entry;

int tcb_sim_install(const uint8_t *public_key_der, size_t length) {
  memset(&control, 0, sizeof control);
  if (key) EVP_PKEY_free(key);
  key = nullptr;
  release_state();
  environment = nullptr;
  tcb_service_entry = sim_entry;
  if (!public_key_der) return 0;
  // d2i_PUBKEY advances the pointer it is given, so it gets a copy.
  const unsigned char *p = public_key_der;
  key = d2i_PUBKEY(nullptr, &p, (long)length);
  return key ? 0 : -1;
}

int tcb_sim_install_from_file(const char *path) {
  FILE *f = path ? fopen(path, "rb") : nullptr;
  if (!f) return -1;
  uint8_t der[4096];
  size_t n = fread(der, 1, sizeof der, f);
  fclose(f);
  // A full buffer may mean a longer file, so 4095 bytes is the largest key accepted.
  if (n == 0 || n == sizeof der) return -1;
  return tcb_sim_install(der, n);
}

tcb_sim_control *tcb_sim(void) { return &control; }
