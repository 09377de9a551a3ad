// A model of the trim-area partition as the open reads it, for the repair
// sweeps: blocks in flash order, each with a sequence number and its units.
// The blocks of one number pair up in flash order (the first counts, the
// next is its copy, a third counts, a fourth is its copy...), and the last
// block that counts and holds a unit gives it its value (the last copy of it
// in that block). The model searches every order of single flash steps
// (write a block into a free place, erase a block) for one that brings the
// layout to one block per number while every state on the way reads the
// same; it knows nothing of the store's code.
#ifndef UA_TRIM_AREA_TESTS_REPAIR_MODEL_H
#define UA_TRIM_AREA_TESTS_REPAIR_MODEL_H

#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/ta_image_writer.h"

namespace repair_model {

struct Block {
  int number = 0;
  std::vector<std::pair<uint32_t, std::string>> units;  // in block order
};

using Layout = std::vector<std::optional<Block>>;  // flash order; nullopt: a free block
using Values = std::map<uint32_t, std::string>;      // present units only

Values read(const Layout &layout);

// True when some order of steps repairs the layout keeping every value at
// each step. The search may write a block of any number holding any units:
// a written block holding every unit at its newest value does whatever any
// other written block can (where it is not the last to hold a unit it
// changes nothing), so those are the only ones it needs to try.
bool repair_order_exists(const Layout &layout);

// The layout as a flash image of the test-side writer.
std::vector<uint8_t> image_of(const Layout &layout, uint32_t block_size);

// "3{u1=a,u2=b} _ 3{u1=c}": blocks and free places, for messages.
std::string show(const Layout &layout);

// A random layout of `blocks` places holding at least one number carried by
// three or more blocks, from a seeded generator (the same layouts on every
// platform).
Layout random_layout(uint32_t *state, uint32_t blocks);

// A random layout of `blocks` places where no number is carried by more
// than two blocks: a block and its copy (the same units, or other values, as
// a cut flush leaves the new copy beside the old), units held by two blocks
// with one value or two.
Layout random_plain_layout(uint32_t *state, uint32_t blocks);

}  // namespace repair_model

#endif
