// Seeds of the trim-area store fuzz target: partitions made by the image
// writer (blank, one or two blocks of either type, a unit in two blocks,
// one id twice in a block, a duplicate sequence number, another partition's
// block, a block with a wrong checksum, three blocks of one number), each
// with a script of writes, deletes, flushes, injected failures and reopens,
// in buffered and in write-through openings.
#include <stdint.h>

#include <vector>

#include "support/ta_image_writer.h"

namespace {

using ta_image::Block;
using ta_image::Slot;

Slot slot(uint8_t seq, std::vector<ta_image::Unit> units, uint8_t type = 2, uint8_t partition = 2, bool corrupt = false) {
  Slot s;
  s.blank = false;
  s.block.sequence = seq;
  s.block.type = type;
  s.block.partition = partition;
  s.block.corrupt_checksum = corrupt;
  s.block.units = std::move(units);
  return s;
}

Slot blank() { return Slot(); }

// op: kind (0-2 write, 3 delete, 4 flush, 5 fault, 6 reopen, 7 check), id, two argument bytes.
struct Op {
  uint8_t kind, id, a, b;
};

std::vector<uint8_t> input(uint32_t blocks, uint8_t flags, const std::vector<Op> &ops, const std::vector<Slot> &slots) {
  const uint32_t block_size = (flags & 2) ? 8192 : 4096;
  std::vector<uint8_t> in = {(uint8_t)(blocks - 2), (uint8_t)ops.size(), flags};
  for (const Op &op : ops) in.insert(in.end(), {op.kind, op.id, op.a, op.b});
  std::vector<uint8_t> image = ta_image::build_image(slots, block_size);
  // Trailing blank blocks stay out of the input: the target erases them.
  while (!image.empty() && image.back() == 0xFF) image.pop_back();
  in.insert(in.end(), image.begin(), image.end());
  return in;
}

}  // namespace

std::vector<std::vector<uint8_t>> fuzz_seeds() {
  const std::vector<Op> writes = {{0, 1, 20, 0}, {0, 2, 100, 0}, {4, 0, 0, 0}, {0, 1, 40, 0}, {4, 0, 0, 0},
                                  {6, 0, 0, 0},  {7, 0, 0, 0}};
  const std::vector<Op> faults = {{0, 1, 20, 0}, {4, 0, 0, 0}, {5, 0, 0, 0}, {0, 1, 30, 0}, {4, 0, 0, 0},
                                  {5, 0, 1, 1},  {0, 3, 0, 8}, {4, 0, 0, 0}, {5, 0, 0, 2}, {3, 2, 0, 0},
                                  {4, 0, 0, 0},  {6, 0, 0, 0}, {0, 1, 9, 0}, {4, 0, 0, 0}};
  const std::vector<Op> big = {{0, 4, 0, 12}, {0, 5, 0, 12}, {4, 0, 0, 0}, {3, 4, 0, 0},
                               {5, 0, 3, 0},  {4, 0, 0, 0},  {6, 0, 0, 0}};
  std::vector<std::vector<uint8_t>> seeds;
  seeds.push_back(input(4, 0, writes, {}));
  seeds.push_back(input(4, 1, faults, {}));
  seeds.push_back(input(6, 2, big, {}));
  seeds.push_back(input(4, 0, faults,
                        {slot(0, {ta_image::text_unit(1, "one"), ta_image::word_unit(2401, 7)}), blank(),
                         slot(1, {ta_image::text_unit(2, "two")})}));
  seeds.push_back(input(3, 1, writes, {slot(0, {ta_image::text_unit(1, "full"), ta_image::text_unit(9, "nine")}, 1)}));
  // One unit in two blocks, and one id twice inside one block.
  seeds.push_back(input(4, 0, faults,
                        {slot(0, {ta_image::text_unit(1, "old"), ta_image::text_unit(2, "kept")}),
                         slot(1, {ta_image::text_unit(1, "new")})}));
  seeds.push_back(input(4, 0, writes,
                        {slot(0, {ta_image::text_unit(1, "older"), ta_image::text_unit(3, "x"),
                                  ta_image::text_unit(1, "newer")})}));
  // Two copies with one sequence number, another partition, a bad checksum.
  seeds.push_back(input(5, 0, faults,
                        {slot(3, {ta_image::text_unit(1, "first")}), slot(3, {ta_image::text_unit(1, "second")}),
                         slot(0, {ta_image::text_unit(1, "foreign")}, 2, 5),
                         slot(1, {ta_image::text_unit(6, "broken")}, 2, 2, true)}));
  // Three blocks of one number, whose repair weighs every step: a free
  // block before them and one behind, or none at all.
  const std::vector<Slot> crowded = {slot(3, {ta_image::text_unit(1, "first"), ta_image::text_unit(2, "only first")}),
                                     slot(3, {ta_image::text_unit(1, "second")}),
                                     slot(3, {ta_image::text_unit(1, "third"), ta_image::text_unit(4, "third")})};
  seeds.push_back(input(5, 0, faults, {blank(), crowded[0], crowded[1], crowded[2]}));
  seeds.push_back(input(3, 0, writes, crowded));
  // Every block holds a valid block: no spare at the start.
  seeds.push_back(input(2, 0, big, {slot(0, {ta_image::text_unit(1, "a")}), slot(1, {ta_image::text_unit(2, "b")})}));
  // Write-through openings (bit 2): every change reaches the flash at once,
  // with the faults of a run and a unit moving between blocks.
  seeds.push_back(input(4, 4, faults, {}));
  seeds.push_back(input(6, 6, big, {}));
  seeds.push_back(input(4, 5, faults,
                        {slot(0, {ta_image::text_unit(1, "old"), ta_image::text_unit(2, "kept")}),
                         slot(1, {ta_image::text_unit(1, "new")})}));
  return seeds;
}
