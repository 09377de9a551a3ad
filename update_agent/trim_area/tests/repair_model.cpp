#include "repair_model.h"

#include <algorithm>
#include <queue>
#include <set>

namespace repair_model {

namespace {

// The numbers' pairing: true for the blocks that count.
std::vector<bool> counting(const Layout &layout) {
  std::vector<bool> counts(layout.size(), false);
  std::map<int, int> seen;
  for (size_t i = 0; i < layout.size(); i++)
    if (layout[i]) counts[i] = (seen[layout[i]->number]++ % 2) == 0;
  return counts;
}

bool numbers_distinct(const Layout &layout) {
  std::set<int> numbers;
  for (const auto &b : layout)
    if (b && !numbers.insert(b->number).second) return false;
  return true;
}

// A state of the search: per place, 0 free, 1 the layout's own block, 2 + k
// a written block holding every newest value, of the k-th known number (k =
// the count of known numbers: a number of its own).
using State = std::vector<int>;

}  // namespace

Values read(const Layout &layout) {
  Values v;
  std::vector<bool> counts = counting(layout);
  for (size_t i = 0; i < layout.size(); i++)
    if (counts[i])
      for (const auto &u : layout[i]->units) v[u.first] = u.second;
  return v;
}

bool repair_order_exists(const Layout &layout) {
  const Values newest = read(layout);
  std::vector<int> numbers;
  for (const auto &b : layout)
    if (b && std::find(numbers.begin(), numbers.end(), b->number) == numbers.end()) numbers.push_back(b->number);
  const int own = (int)numbers.size();  // code of a number of its own
  Block full;
  for (const auto &kv : newest) full.units.push_back(kv);
  auto layout_of = [&](const State &s) {
    Layout l(layout.size());
    for (size_t i = 0; i < s.size(); i++) {
      if (s[i] == 1) l[i] = layout[i];
      if (s[i] >= 2) {
        Block b = full;
        int k = s[i] - 2;
        b.number = k < own ? numbers[(size_t)k] : 1000 + (int)i;  // distinct from every other number
        l[i] = b;
      }
    }
    return l;
  };
  State start(layout.size());
  for (size_t i = 0; i < layout.size(); i++) start[i] = layout[i] ? 1 : 0;
  std::set<State> seen = {start};
  std::queue<State> todo;
  todo.push(start);
  while (!todo.empty()) {
    State s = todo.front();
    todo.pop();
    if (numbers_distinct(layout_of(s))) return true;
    for (size_t i = 0; i < s.size(); i++) {
      std::vector<int> nexts;
      if (s[i]) nexts.push_back(0);
      else
        for (int k = 0; k <= own; k++) nexts.push_back(2 + k);
      for (int code : nexts) {
        State t = s;
        t[i] = code;
        if (seen.count(t) || read(layout_of(t)) != newest) continue;
        seen.insert(t);
        todo.push(t);
      }
    }
  }
  return false;
}

std::vector<uint8_t> image_of(const Layout &layout, uint32_t block_size) {
  std::vector<ta_image::Slot> slots;
  for (const auto &b : layout) {
    ta_image::Slot s;
    if (b) {
      s.blank = false;
      s.block.sequence = (uint8_t)b->number;
      for (const auto &u : b->units) s.block.units.push_back(ta_image::text_unit(u.first, u.second));
    }
    slots.push_back(s);
  }
  return ta_image::build_image(slots, block_size);
}

std::string show(const Layout &layout) {
  std::string out;
  for (const auto &b : layout) {
    if (!out.empty()) out += " ";
    if (!b) {
      out += "_";
      continue;
    }
    out += std::to_string(b->number) + "{";
    for (size_t i = 0; i < b->units.size(); i++)
      out += (i ? "," : "") + ("u" + std::to_string(b->units[i].first)) + "=" + b->units[i].second;
    out += "}";
  }
  return out;
}

Layout random_layout(uint32_t *state, uint32_t blocks) {
  auto next = [state](uint32_t bound) {
    *state = *state * 1103515245u + 12345u;  // the same sequence everywhere
    return (*state >> 16) % bound;
  };
  for (;;) {
    Layout l(blocks);
    std::map<int, int> per_number;
    for (uint32_t i = 0; i < blocks; i++) {
      if (next(4) == 0) continue;  // a free place
      Block b;
      b.number = next(3) ? 3 : (int)(4 + next(2));
      uint32_t units = 1 + next(3);
      for (uint32_t k = 0; k < units; k++) {
        uint32_t id = 1 + next(5);
        b.units.push_back({id, std::string(1, (char)('a' + i)) + std::to_string(id)});
      }
      // Now and then the copy a cut block write leaves: the block before of
      // its number once more.
      if (next(3) == 0)
        for (uint32_t j = i; j-- > 0;)
          if (l[j] && l[j]->number == b.number) {
            b.units = l[j]->units;
            break;
          }
      per_number[b.number]++;
      l[i] = b;
    }
    for (const auto &kv : per_number)
      if (kv.second >= 3) return l;
  }
}

Layout random_plain_layout(uint32_t *state, uint32_t blocks) {
  auto next = [state](uint32_t bound) {
    *state = *state * 1103515245u + 12345u;
    return (*state >> 16) % bound;
  };
  for (;;) {
    Layout l(blocks);
    std::map<int, int> per_number;
    bool repeated = false;
    for (uint32_t i = 0; i < blocks; i++) {
      if (next(4) == 0) continue;
      Block b;
      b.number = (int)(3 + next(3));
      if (per_number[b.number] >= 2) continue;
      uint32_t units = 1 + next(3);
      for (uint32_t k = 0; k < units; k++) {
        uint32_t id = 1 + next(6);
        b.units.push_back({id, std::string(1, (char)('a' + i)) + std::to_string(id)});
      }
      // The second block of a number: the first one's units once more, as
      // they are or some with other values.
      if (per_number[b.number] == 1 && next(2) == 0)
        for (uint32_t j = i; j-- > 0;)
          if (l[j] && l[j]->number == b.number) {
            std::vector<std::pair<uint32_t, std::string>> copy = l[j]->units;
            for (auto &u : copy)
              if (next(2) == 0) u.second = std::string(1, (char)('a' + i)) + std::to_string(u.first);
            b.units = copy;
            break;
          }
      repeated = repeated || per_number[b.number] == 1;
      per_number[b.number]++;
      l[i] = b;
    }
    if (repeated) return l;
  }
}

}  // namespace repair_model
