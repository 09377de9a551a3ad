// Direct set-up of the filter for rule tests: a section with given move
// records, a kind table, range lists and decision streams over a buffer
// that holds the whole new image.
#ifndef UA_ENGINE_FILTER_TESTS_FILTER_ENV_H
#define UA_ENGINE_FILTER_TESTS_FILTER_ENV_H

#include <vector>

#include "engine/engine_lib.h"
#include "engine/filter/code_filter.h"
#include "engine_test_env.h"
#include "filter_writer.h"

struct FilterEnv {
  EngineEnv env;
  section_record r{};
  std::vector<move_record> moves;
  std::vector<move_group> groups;
  std::vector<kind_entry> kinds;
  // Range lists with their head and end entries around the real ones.
  std::vector<range_entry> list_a, list_b;
  fwriter::Decisions decisions;
  filter_state fs{};
  std::vector<uint8_t> image;

  explicit FilterEnv(uint32_t size = 0x1000) : image(size, 0) {
    vcmG.old_length = vcmG.new_length = size;
    kv_image_little_endian = 1;
  }
  void set_moves(const std::vector<move_record>& m) {
    moves = m;
    moves.push_back({0x7fffffffu, 0x7fffffffu, 0});
    r.moves = moves.data();
    r.move_count = static_cast<uint32_t>(m.size());
    groups = {{0, 0, static_cast<uint32_t>(m.size())}, {0x7fffffffu, static_cast<uint32_t>(m.size()), 0}};
    r.groups = groups.data();
    r.group_count = 1;
  }
  static void make_list(std::vector<range_entry>& storage, const std::vector<range_entry>& entries, range_list* list) {
    storage.clear();
    storage.push_back({0, 0, 0, 0});
    storage.insert(storage.end(), entries.begin(), entries.end());
    storage.push_back({0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFFu});
    list->entries = storage.data() + 1;
    list->count = static_cast<uint32_t>(entries.size());
  }
  // Sets the filter up with every candidate rewritten unless `d` says
  // otherwise, plain lookups without maps.
  void start(const std::vector<bool>& d = {}, const std::vector<range_entry>& a = {},
             const std::vector<range_entry>& b = {}) {
    fs = filter_state();
    make_list(list_a, a, &fs.lists[0]);
    make_list(list_b, b, &fs.lists[1]);
    fs.list_count = 2;
    fs.kinds = kinds.data();
    fs.kind_count = static_cast<uint32_t>(kinds.size());
    decisions = fwriter::encode_decisions(d);
    fs.block1 = decisions.bytes.data();
    fs.block1_size = static_cast<uint32_t>(decisions.bytes.size());
    fs.map.section = &r;
    filter_setup(&fs, 0);
    uint32_t words[6] = {0, static_cast<uint32_t>(decisions.initial), 0, 0, FILTER_POOL_EMPTY, 0xFFFFu};
    filter_sector_start(&fs, image.data(), 0, static_cast<uint32_t>(image.size()), 0, 0, words);
  }
  uint32_t word(uint32_t o) const { return kv_load_u32_le(image.data() + o); }
  uint32_t half(uint32_t o) const { return kv_load_u16_le(image.data() + o); }
  void put_word(uint32_t o, uint32_t v) { kv_store_u32_le(image.data() + o, v); }
  void put_half(uint32_t o, uint32_t v) { kv_store_u16_le(image.data() + o, v); }
};

#endif
