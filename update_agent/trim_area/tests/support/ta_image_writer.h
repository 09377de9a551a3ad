// Test-side writer of trim-area images, independent of the store's code (its
// own Adler-32 and block encoder). Every header field can be set to any
// value, valid or not, to build images for the store, the agent and whole
// simulated runs.
#ifndef UA_TRIM_AREA_TESTS_TA_IMAGE_WRITER_H
#define UA_TRIM_AREA_TESTS_TA_IMAGE_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace ta_image {

constexpr uint32_t kMagic = 0x3BF8E9C1u;
constexpr uint32_t kBlockSize = 0x20000u;
// Where the fields of a block header lie: magic, Adler-32 of the bytes from
// the type to the block's length, type, sequence number, owning partition,
// length code; the units start behind them.
constexpr size_t kBlockMagicAt = 0, kBlockChecksumAt = 4, kBlockTypeAt = 8, kBlockSequenceAt = 9,
                 kBlockPartitionAt = 10, kBlockLengthCodeAt = 11, kBlockUnitsAt = 12;
// A unit header: id, data size, magic, one word left erased; the data behind.
constexpr size_t kUnitIdAt = 0, kUnitSizeAt = 4, kUnitMagicAt = 8, kUnitDataAt = 16;

struct Unit {
  uint32_t id = 0;
  std::vector<uint8_t> data;
  // Overrides for broken units.
  bool override_size = false;
  uint32_t size = 0;
  uint32_t magic = kMagic;
};

struct Block {
  uint8_t type = 2;
  uint8_t sequence = 0;
  uint8_t partition = 2;
  // -1: the smallest length that holds the units (type 2) or the whole
  // block (type 1), coded as the store codes lengths.
  int length_code = -1;
  uint32_t magic = kMagic;
  bool corrupt_checksum = false;
  std::vector<Unit> units;
};

uint32_t adler32(const uint8_t *data, size_t length);
// Length in bytes that a length code names in a block of block_size.
uint32_t length_of_code(uint8_t code, uint32_t block_size);
uint8_t code_for_length(uint32_t length, uint32_t block_size);

// One whole block (block_size bytes, 0xFF behind the used length).
std::vector<uint8_t> encode_block(const Block &block, uint32_t block_size = kBlockSize);

// Slots of an image: a block, or blank (all 0xFF).
struct Slot {
  bool blank = true;
  Block block;
};
std::vector<uint8_t> build_image(const std::vector<Slot> &slots, uint32_t block_size = kBlockSize);

// Writes bytes into a file (an eMMC image) at a byte offset, keeping the
// rest of the file; "ta" starts at block 0x801 by default.
constexpr uint64_t kDefaultTaOffset = 0x801ull * 512;
bool write_at(const std::string &path, uint64_t offset, const std::vector<uint8_t> &bytes);

Unit text_unit(uint32_t id, const std::string &text);
Unit word_unit(uint32_t id, uint32_t value);
Unit bytes_unit(uint32_t id, const std::vector<uint8_t> &data);

}  // namespace ta_image

#endif
