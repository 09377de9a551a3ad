// The agent's SHA-256: NIST known answers, OpenSSL at the padding edges, pieces.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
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

namespace {

std::string Hex(const uint8_t *d) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; i++) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

// FIPS 180-4 / NIST example messages: empty, one block, two blocks (the
// 448-bit message whose padding spills into a second block), the 896-bit
// two-block message, and one million 'a'.
struct KnownAnswer {
  std::string message;
  const char *digest;
};

std::vector<KnownAnswer> KnownAnswers() {
  return {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
}

}  // namespace

TEST(UaSha256, KnownAnswers) {
  for (const KnownAnswer &k : KnownAnswers()) {
    uint8_t d[32];
    ASSERT_EQ(0, sha256((const uint8_t *)k.message.data(), (uint32_t)k.message.size(), d));
    EXPECT_EQ(k.digest, Hex(d)) << k.message.size() << " bytes";
  }
}

// Pieces of every size from 1 to 130 bytes, cut at varying places, give
// the one-pass digest, including pieces that complete a waiting block and
// pieces of several whole blocks.
TEST(UaSha256, PiecesGiveTheOnePassDigest) {
  std::vector<uint8_t> data(5000);
  for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7 + (i >> 5));
  for (uint32_t length : {0u, 55u, 64u, 1000u, 5000u}) {
    uint8_t whole[32];
    ASSERT_EQ(0, sha256(data.data(), length, whole));
    for (uint32_t piece = 1; piece <= 130; piece++) {
      Sha256Context ctx;
      sha256_init(&ctx);
      uint32_t at = 0, step = piece;
      while (at < length) {
        uint32_t n = step < length - at ? step : length - at;
        ASSERT_EQ(0, sha256_update(&ctx, data.data() + at, n));
        at += n;
        step = step % 97 + piece;  // vary the cut places
      }
      ASSERT_EQ(0, sha256_update(&ctx, nullptr, 0));
      uint8_t pieces[32];
      ASSERT_EQ(0, sha256_final(&ctx, pieces));
      EXPECT_EQ(Hex(whole), Hex(pieces)) << length << " bytes in pieces from " << piece;
    }
  }
  Sha256Context ctx;
  sha256_init(&ctx);
  const std::string million(1000000, 'a');
  for (size_t at = 0; at < million.size(); at += 1000) sha256_update(&ctx, (const uint8_t *)million.data() + at, 1000);
  uint8_t d[32];
  ASSERT_EQ(0, sha256_final(&ctx, d));
  EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", Hex(d));
}

TEST(UaSha256, NullPointersAreRefused) {
  uint8_t d[32];
  EXPECT_LT(sha256(nullptr, 0, d), 0);
  EXPECT_LT(sha256((const uint8_t *)"x", 1, nullptr), 0);
  Sha256Context ctx;
  sha256_init(&ctx);
  EXPECT_LT(sha256_update(nullptr, d, 1), 0);
  EXPECT_LT(sha256_update(&ctx, nullptr, 1), 0);
  EXPECT_LT(sha256_final(&ctx, nullptr), 0);
  EXPECT_LT(sha256_final(nullptr, d), 0);
}
