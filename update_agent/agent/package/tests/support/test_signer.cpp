/*
 * Makes an RSA key per object and signs with it through OpenSSL's EVP calls, giving out the public
 * half as DER. A key that cannot be made or encoded ends the process with abort().
 */
#include "test_signer.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>

TestSigner::TestSigner() : key_(EVP_RSA_gen(2048)) {
  if (!key_) abort();
}

TestSigner::~TestSigner() { EVP_PKEY_free(key_); }

std::vector<uint8_t> TestSigner::public_key_der() const {
  unsigned char *der = nullptr;
  // With der null, i2d_PUBKEY allocates the buffer itself, hence the OPENSSL_free below.
  int n = i2d_PUBKEY(key_, &der);
  if (n <= 0) abort();
  std::vector<uint8_t> out(der, der + n);
  OPENSSL_free(der);
  return out;
}

std::vector<uint8_t> TestSigner::sign(const uint8_t *data, size_t length) const {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX *pctx = nullptr;
  size_t size = 0;
  std::vector<uint8_t> sig;
  if (EVP_DigestSignInit(ctx, &pctx, EVP_sha256(), nullptr, key_) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 && EVP_DigestSignUpdate(ctx, data, length) == 1 &&
      EVP_DigestSignFinal(ctx, nullptr, &size) == 1) {
    // The call with a null buffer gave only the size needed; the next one signs.
    sig.resize(size);
    if (EVP_DigestSignFinal(ctx, sig.data(), &size) != 1) sig.clear();
    sig.resize(size);
  }
  EVP_MD_CTX_free(ctx);
  if (sig.empty()) abort();
  return sig;
}

const TestSigner &TestSigner::primary() {
  static TestSigner s;
  return s;
}

const TestSigner &TestSigner::other() {
  static TestSigner s;
  return s;
}
