// SHA-256 (FIPS 180-4) of a range in RAM, computed by the agent itself.
#ifndef UA_AGENT_PACKAGE_SHA256_H
#define UA_AGENT_PACKAGE_SHA256_H

#include <stdint.h>

#define SHA256_DIGEST_SIZE 32u
#define SHA256_BLOCK_SIZE 64u

// Returns a negative value for a null data or digest pointer, else 0.
int sha256(const uint8_t *data, uint32_t length, uint8_t *digest);

// The same digest over data handed in pieces: init, any number of updates
// (a null piece is accepted only with length 0), final. The context holds
// the chaining state, the bytes of an incomplete block and the length.
struct Sha256Context {
  uint32_t state[8];
  uint64_t length;  // bytes hashed so far
  uint8_t block[SHA256_BLOCK_SIZE];
  uint32_t fill;  // bytes waiting in block
};

void sha256_init(Sha256Context *ctx);
// Returns a negative value for a null context, or a null piece of nonzero length, else 0.
int sha256_update(Sha256Context *ctx, const uint8_t *data, uint32_t length);
// Writes the digest; the context must be initialised again before reuse.
int sha256_final(Sha256Context *ctx, uint8_t *digest);

#endif
