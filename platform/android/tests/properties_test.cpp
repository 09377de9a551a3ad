/*
 * Checks lookup, defaults, removal and length limits of the property store. The store is shared by
 * the whole process, so the fixture empties it before and after each test.
 */
#include "android_platform/properties.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class PropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override { property_clear_all(); }
  void TearDown() override { property_clear_all(); }
};

TEST_F(PropertiesTest, UnsetWithoutDefaultIsEmpty) {
  // Starting with "junk" proves that the lookup itself empties the buffer.
  char value[PROPERTY_VALUE_MAX] = "junk";
  EXPECT_EQ(0, property_get("net.unset", value, nullptr));
  EXPECT_STREQ("", value);
}

TEST_F(PropertiesTest, UnsetTakesDefault) {
  char value[PROPERTY_VALUE_MAX];
  EXPECT_EQ(3, property_get("net.unset", value, "500"));
  EXPECT_STREQ("500", value);
}

// A stored "0" must win over the default "1"; after removal the lookup finds nothing again.
TEST_F(PropertiesTest, SetValueWinsOverDefaultAndCanBeRemoved) {
  char value[PROPERTY_VALUE_MAX];
  ASSERT_EQ(0, property_set("net.x", "0"));
  EXPECT_EQ(1, property_get("net.x", value, "1"));
  EXPECT_STREQ("0", value);
  ASSERT_EQ(0, property_set("net.x", nullptr));
  EXPECT_EQ(0, property_get("net.x", value, nullptr));
}

TEST_F(PropertiesTest, LimitsAreEnforced) {
  // Both strings are exactly as long as the limits, 32 and 92, leaving no room for the terminating
  // zero.
  std::string long_key(PROPERTY_KEY_MAX, 'k');
  std::string long_value(PROPERTY_VALUE_MAX, 'v');
  EXPECT_EQ(-1, property_set(long_key.c_str(), "1"));
  EXPECT_EQ(-1, property_set("net.x", long_value.c_str()));
  char value[PROPERTY_VALUE_MAX];
  // A long default is cut so that it fits the caller's buffer.
  EXPECT_EQ(PROPERTY_VALUE_MAX - 1, property_get("net.none", value, long_value.c_str()));
  EXPECT_EQ(std::string(PROPERTY_VALUE_MAX - 1, 'v'), value);
}

}  // namespace
