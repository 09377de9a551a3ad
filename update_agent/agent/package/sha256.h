// SHA-256 (FIPS 180-4) of a range in RAM, computed by the agent itself.
#ifndef UA_AGENT_PACKAGE_SHA256_H
#define UA_AGENT_PACKAGE_SHA256_H

#include <stdint.h>

#define SHA256_DIGEST_SIZE 32u

// Returns a negative value for a null data or digest pointer, else 0.
int sha256(const uint8_t *data, uint32_t length, uint8_t *digest);

#endif
