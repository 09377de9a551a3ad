// The agent's byte-order helpers: byte order and sign of every load, the
// bytes every store writes (and only those), at odd addresses, and the same
// results from the header compiled as C.
#include "byte_order.h"

#include <gtest/gtest.h>
#include <string.h>

#include <ostream>

extern "C" {
uint32_t byte_order_c_load_u32_le(const uint8_t *p);
uint32_t byte_order_c_load_u32_be(const uint8_t *p);
int32_t byte_order_c_load_s16_le(const uint8_t *p);
int32_t byte_order_c_load_s16_be(const uint8_t *p);
void byte_order_c_store_u32_le(uint8_t *p, uint32_t v);
void byte_order_c_store_u16_be(uint8_t *p, uint32_t v);
}

namespace {

struct LoadCase {
  const char *name;
  uint8_t bytes[4];
  uint32_t u16_le, u16_be, u32_le, u32_be;
  int32_t s16_le, s16_be;
};

void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

// Bytes with the top bit set in every position catch a byte shifted as a
// signed int (undefined past bit 30, sign-extended when widened).
const LoadCase kLoads[] = {
    {"distinct bytes", {0x01, 0x02, 0x03, 0x04}, 0x0201u, 0x0102u, 0x04030201u, 0x01020304u, 0x0201, 0x0102},
    {"top bit in the high byte", {0x34, 0x92, 0x56, 0xF8}, 0x9234u, 0x3492u, 0xF8569234u, 0x349256F8u, -28108, 0x3492},
    {"top bit in the low byte", {0x85, 0x12, 0xC0, 0x7E}, 0x1285u, 0x8512u, 0x7EC01285u, 0x8512C07Eu, 0x1285, -31470},
    {"all ones", {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFu, 0xFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, -1, -1},
    {"zero", {0, 0, 0, 0}, 0, 0, 0, 0, 0, 0},
};

class ByteOrderLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ByteOrderLoad, ReadsEveryOrderAndSignAtAnOddAddress) {
  const LoadCase &c = GetParam();
  // At offset 1 of a word-aligned buffer: a helper that loaded a whole word
  // would fault under the alignment sanitizer as the phone would.
  alignas(4) uint8_t buffer[8] = {0xAA, 0, 0, 0, 0, 0xAA, 0xAA, 0xAA};
  memcpy(buffer + 1, c.bytes, 4);
  const uint8_t *p = buffer + 1;
  EXPECT_EQ(ua_load_u16_le(p), c.u16_le);
  EXPECT_EQ(ua_load_u16_be(p), c.u16_be);
  EXPECT_EQ(ua_load_u32_le(p), c.u32_le);
  EXPECT_EQ(ua_load_u32_be(p), c.u32_be);
  EXPECT_EQ(ua_load_s16_le(p), c.s16_le);
  EXPECT_EQ(ua_load_s16_be(p), c.s16_be);
  EXPECT_EQ(ua_swap_u32(c.u32_le), c.u32_be);

  EXPECT_EQ(byte_order_c_load_u32_le(p), c.u32_le);
  EXPECT_EQ(byte_order_c_load_u32_be(p), c.u32_be);
  EXPECT_EQ(byte_order_c_load_s16_le(p), c.s16_le);
  EXPECT_EQ(byte_order_c_load_s16_be(p), c.s16_be);
}

INSTANTIATE_TEST_SUITE_P(Cases, ByteOrderLoad, ::testing::ValuesIn(kLoads));

struct StoreCase {
  const char *name;
  void (*store)(uint8_t *, uint32_t);
  uint32_t width;
  uint8_t expected[4];
};

void PrintTo(const StoreCase &c, std::ostream *os) { *os << c.name; }

const uint32_t kStored = 0x8A7B6C5Du;

const StoreCase kStores[] = {
    {"u16 little-endian", ua_store_u16_le, 2, {0x5D, 0x6C}},
    {"u16 big-endian", ua_store_u16_be, 2, {0x6C, 0x5D}},
    {"u32 little-endian", ua_store_u32_le, 4, {0x5D, 0x6C, 0x7B, 0x8A}},
    {"u32 big-endian", ua_store_u32_be, 4, {0x8A, 0x7B, 0x6C, 0x5D}},
    {"u32 little-endian from C", byte_order_c_store_u32_le, 4, {0x5D, 0x6C, 0x7B, 0x8A}},
    {"u16 big-endian from C", byte_order_c_store_u16_be, 2, {0x6C, 0x5D}},
};

class ByteOrderStore : public ::testing::TestWithParam<StoreCase> {};

TEST_P(ByteOrderStore, WritesItsBytesInOrderAndNothingAround) {
  const StoreCase &c = GetParam();
  alignas(4) uint8_t buffer[8];
  memset(buffer, 0xEE, sizeof buffer);
  c.store(buffer + 3, kStored);
  for (uint32_t i = 0; i < sizeof buffer; ++i) {
    const bool inside = i >= 3 && i < 3 + c.width;
    EXPECT_EQ(buffer[i], inside ? c.expected[i - 3] : 0xEE) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ByteOrderStore, ::testing::ValuesIn(kStores));

TEST(ByteOrder, StoredWordsLoadBackUnchanged) {
  uint8_t bytes[5];
  for (uint32_t v : {0u, 1u, 0x7FFFu, 0x8000u, 0xFFFFu, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    ua_store_u32_le(bytes + 1, v);
    EXPECT_EQ(ua_load_u32_le(bytes + 1), v);
    ua_store_u32_be(bytes + 1, v);
    EXPECT_EQ(ua_load_u32_be(bytes + 1), v);
    ua_store_u16_le(bytes + 1, v);
    EXPECT_EQ(ua_load_u16_le(bytes + 1), v & 0xFFFFu);
    ua_store_u16_be(bytes + 1, v);
    EXPECT_EQ(ua_load_u16_be(bytes + 1), v & 0xFFFFu);
  }
}

}  // namespace
