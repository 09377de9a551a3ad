// Shared helpers of the store tests: a RAM flash installed behind the store.
#ifndef UA_TRIM_AREA_TESTS_STORE_FIXTURE_H
#define UA_TRIM_AREA_TESTS_STORE_FIXTURE_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/ram_flash.h"
#include "support/ta_image_writer.h"
#include "trim_area/ta_store.h"

inline std::vector<uint8_t> bytes_of(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class StoreTest : public ::testing::Test {
 protected:
  explicit StoreTest(uint32_t block_size = ta_image::kBlockSize, uint32_t blocks = 4)
      : flash(block_size, blocks) {}
  void SetUp() override {
    ta_store_close();
    ops = flash.install();
    ASSERT_EQ(TA_OK, ta_store_set_ops(&ops, 0, flash.block_size, flash.block_count));
  }
  void TearDown() override { ta_store_close(); }

  // Whatever the number of slots, the resize brings the image back to the flash's size. Two slots
  // on a four-block flash leave blocks 2 and 3 erased (0xFF), and slots past the last block are
  // cut off.
  void load(const std::vector<ta_image::Slot> &slots) {
    flash.bytes = ta_image::build_image(slots, flash.block_size);
    flash.bytes.resize((size_t)flash.block_size * flash.block_count, 0xFF);
  }
  // Opens a fresh buffered store with one empty block of the type.
  void format_fresh(uint8_t type = 2) {
    // Expects a flash that holds no block yet, so it does not follow a load() of valid blocks.
    EXPECT_EQ(TA_ERR_NOT_OPEN, ta_store_open(2, 3));
    ASSERT_EQ(TA_OK, ta_store_format(type));
  }
  // A failed ASSERT here leaves only this helper; the calling test runs on unless it checks for
  // the fatal failure itself.
  void reopen(uint32_t mode = 3) {
    ta_store_close();
    ASSERT_EQ(TA_OK, ta_store_open(2, mode));
  }
  // The return code decides whether the unit was read, not its size: a size of 0 still goes
  // through a read.
  bool read_unit(uint32_t id, std::vector<uint8_t> *out) {
    uint32_t size = ta_store_unit_size(id);
    out->assign(size, 0);
    if (size == 0) return ta_store_read_unit(id, out->data(), 0) == TA_OK;
    return ta_store_read_unit(id, out->data(), size) == TA_OK;
  }
  // An empty unit comes back as an empty vector, while every failed read, whatever its reason,
  // comes back as the text "<absent>".
  std::vector<uint8_t> unit(uint32_t id) {
    std::vector<uint8_t> v;
    if (!read_unit(id, &v)) v = bytes_of("<absent>");
    return v;
  }
  int write(uint32_t id, const std::vector<uint8_t> &data) { return ta_store_write_unit(id, data.data(), (uint32_t)data.size()); }
  const uint8_t *block(uint32_t i) const { return flash.bytes.data() + (size_t)i * flash.block_size; }
  bool blank(uint32_t i) const {
    for (uint32_t k = 0; k < flash.block_size; k++)
      if (block(i)[k] != 0xFF) return false;
    return true;
  }
  // Looks at the magic alone, so a block with a wrong checksum or torn units still counts.
  int valid_blocks() const {
    int n = 0;
    for (uint32_t i = 0; i < flash.block_count; i++) {
      uint32_t magic;
      memcpy(&magic, block(i), 4);
      if (magic == ta_image::kMagic) n++;
    }
    return n;
  }

  RamFlash flash;
  ta_store_ops ops;
};

#endif
