// Boot config stream codec: byte strings and the records they decode to.
#include <gtest/gtest.h>

#include "support/fake_agent.h"
#include "trim_area/ta_units.h"

namespace {

// One stream with the result and record it must give; expect is compared only when ok is 1.
struct ParseCase {
  std::vector<uint8_t> bytes;
  int ok;
  boot_config expect;
  const char *message;  // logged line, or null
};

}  // namespace

TEST(TaBootConfigCodec, ParseTable) {
  fake::reset();
  const ParseCase cases[] = {
      {{0xAC, 0xBD}, 1, {0, 5, 3, 0}, nullptr},
      {{}, 1, {0, 5, 3, 0}, nullptr},
      {{0x12, 0x34, 0x05, 0x81, 0, 0, 0, 1}, 1, {0, 5, 3, 0}, nullptr},  // no magic: defaults
      {{0xAC, 0xBD, 0x05, 0x81, 0x00, 0x10, 0x00, 0x00}, 1, {0x100000, 5, 3, 0}, nullptr},
      {{0xAC, 0xBD, 0x09, 0x82, 0, 0, 0, 5, 0, 0, 0, 7}, 1, {0, 7, 3, 0}, nullptr},
      {{0xAC, 0xBD, 0x09, 0x82, 0, 0, 0, 0, 0, 0, 0, 2}, 1, {0, 5, 3, 2}, nullptr},
      {{0xAC, 0xBD, 0x09, 0x82, 0, 0, 0, 3, 0, 0, 1, 0, 0x05, 0x81, 0, 2, 0, 0}, 1, {0x20000, 5, 0x100, 0}, nullptr},
      {{0xAC, 0xBD, 0x09, 0x82, 0, 0, 0, 9, 0, 0, 0, 1}, 1, {0, 5, 3, 0}, "Override of unknown partition: 0x00000009\n"},
      {{0xAC, 0xBD, 0x05, 0x81, 0x00, 0x00}, 0, {0, 5, 3, 0}, "Complete data does not fit in buffer\n"},
      {{0xAC, 0xBD, 0x09, 0x82, 0, 0, 0, 5, 0, 0, 0}, 0, {0, 5, 3, 0}, "Complete data does not fit in buffer\n"},
      {{0xAC, 0xBD, 0x05}, 0, {0, 5, 3, 0}, "Complete data does not fit in buffer\n"},
      {{0xAC, 0xBD, 0x05, 0x82, 0, 0, 0, 0}, 0, {0, 5, 3, 0}, "Unknown boot override data. size: 0x00000005, type:0x00000082\n"},
      {{0xAC, 0xBD, 0x02, 0x81, 0x00}, 0, {0, 5, 3, 0}, "Unknown boot override data. size: 0x00000002, type:0x00000081\n"},
      // A zero length byte as the last byte: no tag behind it is read.
      {{0xAC, 0xBD, 0x00}, 0, {0, 5, 3, 0}, "Unknown boot override data. size: 0x00000000, type:0x00000000\n"},
  };
  // The log is cleared for each case, so a message left by an earlier one cannot satisfy a later
  // check.
  for (const ParseCase &c : cases) {
    fake::clear_log();
    // Exactly sized copy: any read past the stream shows under ASan.
    std::vector<uint8_t> exact(c.bytes);
    // No field starts at its default, so the comparison also proves that the parser sets the
    // fields a stream does not name.
    boot_config got = {1, 1, 1, 1};
    // data() of an empty vector may be null, which the parser refuses with 0. A non-null pointer
    // lets the empty stream reach the length check and return 1.
    EXPECT_EQ(c.ok, boot_config_parse(exact.empty() ? (const uint8_t *)"" : exact.data(), (uint32_t)exact.size(), &got));
    if (c.ok) {
      EXPECT_EQ(c.expect.flag, got.flag);
      EXPECT_EQ(c.expect.partition5, got.partition5);
      EXPECT_EQ(c.expect.partition3, got.partition3);
      EXPECT_EQ(c.expect.partition0, got.partition0);
    }
    // A null message checks nothing: an unexpected log line does not fail the case.
    if (c.message) {
      EXPECT_TRUE(fake::logged(c.message)) << c.message;
    }
  }
}

// Compares the exact bytes, then parses them back, so encoder and parser are held to the same
// layout. The last case pins the order: flag, partition 5, partition 3.
TEST(TaBootConfigCodec, CreateTable) {
  struct {
    boot_config config;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {{0x100000, 5, 3, 0}, {0xAC, 0xBD, 0x05, 0x81, 0x00, 0x10, 0x00, 0x00}},
      {{0, 5, 3, 0}, {0xAC, 0xBD}},
      {{0, 7, 3, 9}, {0xAC, 0xBD, 0x09, 0x82, 0, 0, 0, 5, 0, 0, 0, 7}},
      {{0x20000, 1, 2, 0},
       {0xAC, 0xBD, 0x05, 0x81, 0, 2, 0, 0, 0x09, 0x82, 0, 0, 0, 5, 0, 0, 0, 1, 0x09, 0x82, 0, 0, 0, 3, 0, 0, 0, 2}},
  };
  for (auto &c : cases) {
    uint8_t buf[64];
    uint32_t len = 0;
    // ASSERT stops the test here, because buf and len mean nothing after a refused encode.
    ASSERT_EQ(1, boot_config_create(&c.config, buf, sizeof buf, &len));
    EXPECT_EQ(c.bytes, std::vector<uint8_t>(buf, buf + len));
    boot_config back;
    ASSERT_EQ(1, boot_config_parse(buf, len, &back));
    EXPECT_EQ(c.config.flag, back.flag);
    EXPECT_EQ(c.config.partition5, back.partition5);
    EXPECT_EQ(c.config.partition3, back.partition3);
    // partition0 comes back as its default even for the case that sets it to 9, since the encoder
    // leaves it out.
    EXPECT_EQ(0u, back.partition0);
  }
}

TEST(TaBootConfigCodec, CreateRefusals) {
  fake::reset();
  // All defaults, which encode to 2 bytes; the size refusal below therefore depends on the fixed
  // minimum and not on the bytes needed.
  boot_config bc = {0, 5, 3, 0};
  uint8_t buf[64];
  uint32_t len;
  fake::clear_log();
  EXPECT_EQ(0, boot_config_create(nullptr, buf, 64, &len));
  EXPECT_EQ(0, boot_config_create(&bc, nullptr, 64, &len));
  EXPECT_EQ(0, boot_config_create(&bc, buf, 64, nullptr));
  // One check after three calls: it passes once at least one of them has logged the line.
  EXPECT_TRUE(fake::logged("Parameter is NULL\n"));
  // 37 and 38 are the two sides of the minimum buffer size.
  EXPECT_EQ(0, boot_config_create(&bc, buf, 37, &len));
  EXPECT_TRUE(fake::logged("Size of buffer is not large enough to hold a complete override unit\n"));
  EXPECT_EQ(1, boot_config_create(&bc, buf, 38, &len));
  // buf now starts with a valid magic, so these two refusals come from the null checks alone.
  EXPECT_EQ(0, boot_config_parse(nullptr, 3, &bc));
  EXPECT_EQ(0, boot_config_parse(buf, 3, nullptr));
}
