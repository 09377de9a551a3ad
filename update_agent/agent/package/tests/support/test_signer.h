// Test-side signer: an RSA-2048 key made at test time (no key is kept in
// the repository), signing with PKCS#1 v1.5 over SHA-256.
#ifndef UA_AGENT_PACKAGE_TESTS_TEST_SIGNER_H
#define UA_AGENT_PACKAGE_TESTS_TEST_SIGNER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct evp_pkey_st;

class TestSigner {
 public:
  TestSigner();
  ~TestSigner();
  TestSigner(const TestSigner &) = delete;
  TestSigner &operator=(const TestSigner &) = delete;

  std::vector<uint8_t> public_key_der() const;
  std::vector<uint8_t> sign(const uint8_t *data, size_t length) const;

  // Process-wide keys (making a key takes a while).
  static const TestSigner &primary();
  static const TestSigner &other();

 private:
  evp_pkey_st *key_;
};

#endif
