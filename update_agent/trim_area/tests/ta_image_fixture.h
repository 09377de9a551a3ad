// Writes a trim-area image built by the test-side writer into the fake disk.
#ifndef UA_TRIM_AREA_TESTS_TA_IMAGE_FIXTURE_H
#define UA_TRIM_AREA_TESTS_TA_IMAGE_FIXTURE_H

#include <string.h>

#include "support/fake_agent.h"
#include "support/ta_image_writer.h"

// Slot 0 lands on the first sector of "ta"; bytes behind the last slot keep their content. The
// fake disk must already have a "ta" large enough for the slots.
inline void put_ta_image(const std::vector<ta_image::Slot> &slots) {
  std::vector<uint8_t> image = ta_image::build_image(slots);
  flash_ptn *ta = flash_find_ptn("ta");
  memcpy(fake::disk().sectors.data() + (size_t)ta->start_block * 512, image.data(), image.size());
}

// Type, partition and length code keep Block's defaults.
inline ta_image::Slot ta_slot(std::vector<ta_image::Unit> units, uint8_t seq = 0) {
  ta_image::Slot s;
  s.blank = false;
  s.block.sequence = seq;
  s.block.units = std::move(units);
  return s;
}

#endif
