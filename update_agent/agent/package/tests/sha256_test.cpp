// The agent's SHA-256 against OpenSSL's at the padding edges and on 1 MiB.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <vector>

#include "agent/package/sha256.h"

TEST(UaSha256, MatchesOpenSslAtPaddingEdges) {
  for (uint32_t length : {0u, 1u, 3u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 1000u, 1u << 20}) {
    std::vector<uint8_t> data(length + 1);
    for (uint32_t i = 0; i < length; i++) data[i] = (uint8_t)(i * 131 + (i >> 8));
    uint8_t ours[32], theirs[32];
    ASSERT_EQ(0, sha256(data.data(), length, ours));
    SHA256(data.data(), length, theirs);
    EXPECT_EQ(0, memcmp(ours, theirs, 32)) << length;
  }
}

TEST(UaSha256, KnownDigest) {
  uint8_t d[32];
  ASSERT_EQ(0, sha256((const uint8_t *)"abc", 3, d));
  const uint8_t expect[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                              0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                              0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_EQ(0, memcmp(d, expect, 32));
}

TEST(UaSha256, NullPointersAreRefused) {
  uint8_t d[32];
  EXPECT_LT(sha256(nullptr, 0, d), 0);
  EXPECT_LT(sha256((const uint8_t *)"x", 1, nullptr), 0);
}
