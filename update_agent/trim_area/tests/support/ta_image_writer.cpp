/*
 * Builds flash images byte by byte, so tests can start from any layout, damaged ones included. The
 * unit helpers make the contents, encode_block() lays them out behind a block header with its
 * length code and checksum, and build_image() joins the blocks with erased ones in slot order.
 * Overrides in the block and unit descriptions let a test write sizes, codes or checksums that do
 * not fit the data.
 */
#include "ta_image_writer.h"

#include <stdio.h>
#include <string.h>

namespace ta_image {

namespace {

void put32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) out[at + i] = (uint8_t)(v >> (8 * i));
}

}  // namespace

uint32_t adler32(const uint8_t *data, size_t length) {
  // The single byte 97 gives a = 98 and b = 98, so 0x00620062.
  uint64_t a = 1, b = 0;
  for (size_t i = 0; i < length; i++) {
    a = (a + data[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (uint32_t)((b << 16) | a);
}

// Code 0 stands for 2048 bytes and code 3 for 8192; 0xFF is kept for the whole block, whatever its
// size.
uint32_t length_of_code(uint8_t code, uint32_t block_size) {
  if (code == 0xFF) return block_size;
  return (code + 1u) * 2048u;
}

// Rounds up, so that length_of_code() gives at least the length asked for: 2049 becomes code 1,
// which is 4096 bytes.
uint8_t code_for_length(uint32_t length, uint32_t block_size) {
  if (length >= block_size || length > 255u * 2048u) return 0xFF;
  return length == 0 ? 0 : (uint8_t)((length - 1) / 2048);
}

std::vector<uint8_t> encode_block(const Block &block, uint32_t block_size) {
  std::vector<uint8_t> out(block_size, 0xFF);
  size_t at = kBlockUnitsAt;
  for (const Unit &u : block.units) {
    // Data is padded to 4 bytes, with the padding left at 0xFF: 5 bytes take up 8.
    size_t room = kUnitDataAt + ((u.data.size() + 3) & ~size_t(3));
    // The first unit that does not fit ends the block; later ones are left out even if they are
    // small enough.
    if (at + room > block_size) break;  // the writer never writes past the block
    put32(out, at + kUnitIdAt, u.id);
    // Only the stored size changes with the override; the next unit's place still follows from the
    // real data.
    put32(out, at + kUnitSizeAt, u.override_size ? u.size : (uint32_t)u.data.size());
    put32(out, at + kUnitMagicAt, u.magic);
    memcpy(out.data() + at + kUnitDataAt, u.data.data(), u.data.size());
    at += room;
  }
  uint8_t code;
  if (block.length_code >= 0) {
    code = (uint8_t)block.length_code;
  } else if (block.type == 1) {
    code = 0xFF;
  } else {
    // Smallest multiple of 2048 strictly above the end of the units.
    uint32_t length = (uint32_t)((at / 2048 + 1) * 2048);
    code = code_for_length(length, block_size);
  }
  put32(out, kBlockMagicAt, block.magic);
  out[kBlockTypeAt] = block.type;
  out[kBlockSequenceAt] = block.sequence;
  out[kBlockPartitionAt] = block.partition;
  out[kBlockLengthCodeAt] = code;
  uint32_t length = length_of_code(code, block_size);
  if (length > block_size) length = block_size;
  // Runs from the type byte to the coded length, so the header fields and units must be in place
  // first.
  uint32_t sum = adler32(out.data() + kBlockTypeAt, length - kBlockTypeAt);
  if (block.corrupt_checksum) sum ^= 0x00010001u;
  put32(out, kBlockChecksumAt, sum);
  return out;
}

std::vector<uint8_t> build_image(const std::vector<Slot> &slots, uint32_t block_size) {
  std::vector<uint8_t> image;
  image.reserve(slots.size() * block_size);
  for (const Slot &s : slots) {
    if (s.blank) {
      image.insert(image.end(), block_size, 0xFF);
    } else {
      std::vector<uint8_t> b = encode_block(s.block, block_size);
      image.insert(image.end(), b.begin(), b.end());
    }
  }
  return image;
}

bool write_at(const std::string &path, uint64_t offset, const std::vector<uint8_t> &bytes) {
  FILE *f = fopen(path.c_str(), "r+b");
  // Reached when the file cannot be opened for update, as when it does not exist; an existing file
  // keeps its bytes outside the written range.
  if (!f) f = fopen(path.c_str(), "w+b");
  if (!f) return false;
  bool ok = fseeko(f, (off_t)offset, SEEK_SET) == 0 && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing comes first, so the file is closed even after a failed write, and errors that show up
  // only on flushing count too.
  return fclose(f) == 0 && ok;
}

Unit text_unit(uint32_t id, const std::string &text) {
  Unit u;
  u.id = id;
  u.data.assign(text.begin(), text.end());
  return u;
}

Unit word_unit(uint32_t id, uint32_t value) {
  Unit u;
  u.id = id;
  // Low byte first: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; i++) u.data.push_back((uint8_t)(value >> (8 * i)));
  return u;
}

Unit bytes_unit(uint32_t id, const std::vector<uint8_t> &data) {
  Unit u;
  u.id = id;
  u.data = data;
  return u;
}

}  // namespace ta_image
