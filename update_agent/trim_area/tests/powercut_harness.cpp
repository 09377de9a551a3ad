#include "powercut_harness.h"

#include <stdio.h>
#include <string.h>

#include "repair_model.h"
#include "support/ta_image_writer.h"
#include "trim_area/ta_store.h"

namespace powercut {

namespace {

std::string fill(size_t n, char c) { return std::string(n, c); }

int put(uint32_t id, const std::string &v) { return ta_store_write_unit(id, v.data(), (uint32_t)v.size()); }

std::string get(uint32_t id) {
  uint32_t size = ta_store_unit_size(id);
  if (!size) return "";
  std::string v(size, '\0');
  if (ta_store_read_unit(id, &v[0], size) != TA_OK) return "<unreadable>";
  return v;
}

Values values(const std::vector<uint32_t> &ids) {
  Values v;
  for (uint32_t id : ids) v[id] = get(id);
  return v;
}

std::string show(const std::string &v) {
  if (v.empty()) return "absent";
  if (v.size() > 24) return std::to_string(v.size()) + " bytes of '" + v[0] + "'";
  return "'" + v + "'";
}

const uint32_t kBig = kBlockSize - 12 - 16 - 32;

std::vector<Scenario> make() {
  std::vector<Scenario> t;
  t.push_back({"same_size_overwrite", 3,
               [] { put(1, "aaaa"); put(2, "bbbbbbbb"); put(3, "c"); },
               [] { put(1, "AAAA"); return ta_store_flush(); }, {1, 2, 3}});
  t.push_back({"size_change_in_block", 3,
               [] { put(1, "aaaa"); put(2, "bbbbbbbb"); put(3, "c"); },
               [] { put(2, "a longer value for unit two"); return ta_store_flush(); }, {1, 2, 3}});
  // The extra flush leaves the losing block before the receiving one in
  // flash order, the order in which the next open lists them.
  t.push_back({"unit_moves_to_other_block", 3,
               [] { put(1, fill(kBig, 'x')); put(2, "grows"); put(3, "elsewhere"); ta_store_flush(); },
               [] { put(2, fill(100, 'g')); return ta_store_flush(); }, {1, 2, 3}});
  // The receiving block changes too, and its new copy goes to a free block
  // before its old place: a cut before that place's erase leaves the new
  // copy, the old one behind it, and the moved unit still in its old block.
  t.push_back({"unit_moves_into_a_changed_block", 3,
               [] { put(1, fill(kBig, 'x')); put(2, "grows"); put(3, "elsewhere"); ta_store_flush(); },
               [] { put(3, "ELSEWHERE"); put(2, fill(100, 'g')); return ta_store_flush(); }, {1, 2, 3}});
  t.push_back({"unit_moves_write_through", 5,
               [] { put(1, fill(kBig, 'x')); put(2, "grows"); put(3, "elsewhere"); },
               [] { return put(2, fill(100, 'g')); }, {1, 2, 3}});
  // Deleted, then written again into another block in the same flush.
  t.push_back({"delete_then_write_elsewhere", 3,
               [] { put(1, fill(kBig, 'x')); put(2, "grows"); put(3, "elsewhere"); ta_store_flush(); },
               [] {
                 ta_store_delete_unit(2);
                 put(5, fill(16, 'f'));  // takes the room unit 2 left
                 put(2, "grows again");
                 return ta_store_flush();
               },
               {1, 2, 3, 5}});
  t.push_back({"new_block", 3,
               [] { put(1, fill(kBlockSize - 12 - 16 - 8, 'x')); },
               [] { put(4, "in a new block"); return ta_store_flush(); }, {1, 4}});
  t.push_back({"delete_empties_block", 3,
               [] { put(1, fill(kBig, 'x')); put(2, "small"); put(3, "alone"); },
               [] { ta_store_delete_unit(3); return ta_store_flush(); }, {1, 2, 3}});
  t.push_back({"delete_empties_block_write_through", 5,
               [] { put(1, fill(kBig, 'x')); put(2, "small"); put(3, "alone"); },
               [] { return ta_store_delete_unit(3); }, {1, 2, 3}});
  t.push_back({"two_changed_blocks", 3,
               [] { put(1, fill(kBig, 'x')); put(2, "small"); put(3, "alone"); },
               [] { put(1, fill(kBig, 'y')); put(3, "ALONE"); return ta_store_flush(); }, {1, 2, 3}});
  t.push_back({"format", 3,
               [] { put(1, fill(kBig, 'x')); put(2, "small"); put(3, "alone"); },
               [] { return ta_store_format(2); }, {1, 2, 3}});
  t.push_back({"fota_and_fatal_status", 3,
               [] { put(2401, std::string("\x00\xf0\xff\xff", 4)); put(2301, "\xac\xbd"); },
               [] {
                 put(2401, std::string("\x10\x00\x80\x00", 4));
                 put(2403, std::string("\xf0\x00\xff\xff\x44\x00\x80\x00\x00\x00\x00\x00", 12));
                 return ta_store_flush();
               },
               {2401, 2403, 2301}});
  return t;
}

struct Harness {
  RamFlash flash;
  ta_store_ops ops;

  explicit Harness(uint32_t blocks = kBlocks, uint32_t block_size = kBlockSize) : flash(block_size, blocks) {
    ops = flash.install();
  }

  void restart() {
    ta_store_close();
    flash.reset_counters();
    ta_store_set_ops(&ops, 0, flash.block_size, flash.block_count);
  }

  // After a cut: the store must open, every unit hold its old or new value,
  // a second open change nothing, and a write and flush succeed. A unit may
  // also read a value of `also`; now_out receives the values read.
  std::string check(const Values &before, const Values &after, const std::string &where, Values *now_out = 0,
                    const Alternatives *also = 0) {
    restart();
    int rc = ta_store_open(2, 3);
    if (rc != TA_OK) return where + ": open after the cut returned " + std::to_string(rc);
    Values now = values(ids_of(before));
    if (now_out) *now_out = now;
    for (auto &kv : now) {
      const std::string &old_v = before.at(kv.first), &new_v = after.at(kv.first);
      bool other = also && also->count(kv.first) && also->at(kv.first).count(kv.second);
      if (kv.second != old_v && kv.second != new_v && !other)
        return where + ": unit " + std::to_string(kv.first) + " is " + show(kv.second) + ", neither old " +
               show(old_v) + " nor new " + show(new_v);
    }
    std::vector<uint8_t> repaired = flash.bytes;
    restart();
    rc = ta_store_open(2, 3);
    if (rc != TA_OK || flash.ops != 0 || flash.bytes != repaired)
      return where + ": second open changed the flash (rc " + std::to_string(rc) + ", ops " +
             std::to_string(flash.ops) + ")";
    if (values(ids_of(before)) != now) return where + ": second open shows other values";
    if (put(77, "after") != TA_OK || ta_store_flush() != TA_OK) return where + ": write after recovery failed";
    restart();
    if (ta_store_open(2, 3) != TA_OK || get(77) != "after") return where + ": write after recovery lost";
    if (values(ids_of(before)) != now) return where + ": write after recovery changed other units";
    ta_store_close();
    return "";
  }

  static std::vector<uint32_t> ids_of(const Values &v) {
    std::vector<uint32_t> ids;
    for (auto &kv : v) ids.push_back(kv.first);
    return ids;
  }
};

std::optional<repair_model::Block> at(int number, std::vector<std::pair<uint32_t, std::string>> units) {
  repair_model::Block b;
  b.number = number;
  b.units = std::move(units);
  return b;
}

const std::optional<repair_model::Block> kFree;

}  // namespace

Repair repair_of(const std::string &name, const repair_model::Layout &layout, Values newest,
                 Alternatives may_come_back, uint32_t block_size) {
  Repair r;
  r.name = name;
  r.image = [layout, block_size] { return repair_model::image_of(layout, block_size); };
  r.newest = std::move(newest);
  r.may_come_back = std::move(may_come_back);
  r.layout = layout;
  r.blocks = (uint32_t)layout.size();
  r.block_size = block_size;
  return r;
}

namespace {

// Blocks of one sequence number, in flash order: the first counts, the next
// is taken for its copy (a block write cut before the old place was erased),
// the third is a block of its own whose units win over the first's, a fourth
// is the third's copy, and so on.
std::vector<Repair> make_repairs() {
  const auto first = at(3, {{1, "first"}, {2, "only in first"}});
  const auto second = at(3, {{1, "second"}, {3, "only in second"}});
  const auto third = at(3, {{1, "third"}, {4, "only in third"}});
  const Values three_newest = {{1, "third"}, {2, "only in first"}, {3, ""}, {4, "only in third"}};
  std::vector<Repair> t;
  // A free block behind the three, or between them: the third one's units
  // go there under a number of their own before it is erased.
  t.push_back(repair_of("free_blocks_before_and_behind", {kFree, first, second, third, kFree}, three_newest));
  t.push_back(repair_of("free_block_after_the_first", {first, kFree, second, third}, three_newest));
  t.push_back(repair_of("free_block_before_the_third", {first, second, kFree, third}, three_newest));
  t.push_back(repair_of("four_blocks_of_one_number",
                        {first, second, third, at(3, {{1, "fourth"}, {5, "only in fourth"}}), kFree},
                        {{1, "third"}, {2, "only in first"}, {3, ""}, {4, "only in third"}, {5, ""}}));
  // Unit 4 of the third block loses to the block behind it: the third one's
  // new copy must not carry it past that block.
  t.push_back(repair_of("third_block_before_a_newer_unit",
                        {first, at(3, {{1, "second"}}), at(3, {{1, "third"}, {4, "older four"}}),
                         at(7, {{4, "newest four"}}), kFree},
                        {{1, "third"}, {2, "only in first"}, {4, "newest four"}}));
  // Five blocks of one number with a free block among them: erasing a copy
  // changes the pairing of every later block of the number, so the copies
  // cannot simply go first (a full flash after a cut in the first step).
  t.push_back(repair_of("five_blocks_with_a_free_one_among_them",
                        {at(3, {{3, "a3"}}), at(3, {{6, "b6"}, {3, "b3"}}), at(3, {{6, "c6"}, {4, "c4"}, {5, "c5"}}),
                         kFree, at(3, {{1, "e1"}, {2, "e2"}, {4, "e4"}}), at(3, {{3, "f3"}})},
                        {{1, ""}, {2, ""}, {3, "f3"}, {4, "c4"}, {5, "c5"}, {6, "c6"}}));
  // The only free block lies before the three, but the second is a copy of
  // the third: the first's own unit goes there, and then the first, so that
  // the second counts and the third is its copy.
  t.push_back(repair_of("second_block_a_copy_of_the_third", {kFree, first, third, third},
                        {{1, "third"}, {2, "only in first"}, {4, "only in third"}}));
  // Two numbers each carried by three blocks, one free block behind.
  t.push_back(repair_of("two_crowded_numbers",
                        {at(3, {{1, "a1"}}), at(4, {{2, "b2"}}), at(3, {{1, "c1"}, {3, "c3"}}), at(4, {{2, "d2"}}),
                         at(3, {{1, "e1"}}), at(4, {{2, "f2"}, {3, "f3"}}), kFree},
                        {{1, "e1"}, {2, "f2"}, {3, "f3"}}));
  // No order of steps keeps every value: the only free block lies before
  // the first of the three, or there is none. A cut may bring back unit 1
  // as the first block holds it.
  t.push_back(repair_of("free_block_only_before_the_three", {kFree, first, second, third}, three_newest,
                        {{1, {"first"}}}));
  t.push_back(repair_of("full_flash", {first, second, third, at(4, {{5, "elsewhere"}})},
                        {{1, "third"}, {2, "only in first"}, {3, ""}, {4, "only in third"}, {5, "elsewhere"}},
                        {{1, {"first"}}, {4, {""}}}));
  return t;
}

}  // namespace

const std::vector<Repair> &repairs() {
  static const std::vector<Repair> table = make_repairs();
  return table;
}

const std::vector<Scenario> &scenarios() {
  static const std::vector<Scenario> table = make();
  return table;
}

namespace {

// Runs change on the base flash once per cut: at every one of its writes and
// erases, with each tear, and (cut_recovery_open) the recovery open after
// each cut at every one of its own.
// With `newest` (a repair), every run also counts whether each unit read
// its newest value, and the values read are noted.
void cut_everywhere(Harness &h, const std::vector<uint8_t> &base, const Values &before, const Values &after,
                    const std::string &name, const std::function<void()> &change, bool cut_recovery_open,
                    Result *result, const Values *newest = 0, const Alternatives *also = 0) {
  auto note = [&](const Values &now, bool twice) {
    if (!newest) return;
    (twice ? result->double_cuts : result->single_cuts)++;
    if (now != *newest) (twice ? result->double_not_newest : result->single_not_newest)++;
    for (auto &kv : now) result->seen[kv.first].insert(kv.second);
  };
  const RamFlash::Tear tears[] = {RamFlash::kNone, RamFlash::kHalf, RamFlash::kGarbage};
  for (uint64_t k = 1; k <= result->operations; k++) {
    for (RamFlash::Tear tear : tears) {
      std::string where = name + " cut at op " + std::to_string(k) + " tear " + std::to_string(tear);
      h.flash.bytes = base;
      h.restart();
      h.flash.cut_at = k;
      h.flash.tear = tear;
      change();
      const std::vector<uint8_t> cut_state = h.flash.bytes;
      result->runs++;
      Values now;
      std::string failure = h.check(before, after, where, &now, also);
      note(now, false);
      if (!failure.empty()) {
        result->failures.push_back(failure);
        continue;
      }
      if (!cut_recovery_open) continue;
      // The recovery open repairs the flash: cut it too, at each of its operations.
      h.flash.bytes = cut_state;
      h.restart();
      ta_store_open(2, 3);
      ta_store_close();
      uint64_t repair_ops = h.flash.ops;
      for (uint64_t j = 1; j <= repair_ops; j++) {
        h.flash.bytes = cut_state;
        h.restart();
        h.flash.cut_at = j;
        h.flash.tear = tear;
        ta_store_open(2, 3);
        ta_store_close();
        result->runs++;
        failure = h.check(before, after, where + ", recovery open cut at op " + std::to_string(j), &now, also);
        note(now, true);
        if (!failure.empty()) result->failures.push_back(failure);
      }
    }
  }
  h.restart();
}

}  // namespace

Result sweep(const Scenario &s, bool cut_recovery_open) {
  Result result;
  Harness h;
  h.restart();
  ta_store_open(2, 3);
  ta_store_format(2);
  s.setup();
  if (ta_store_flush() != TA_OK) {
    result.failures.push_back(std::string(s.name) + ": setup failed");
    return result;
  }
  Values before = values(s.ids);
  const std::vector<uint8_t> base = h.flash.bytes;

  h.restart();
  if (ta_store_open(2, s.mode) != TA_OK) {
    result.failures.push_back(std::string(s.name) + ": open for the action failed");
    return result;
  }
  s.action();
  ta_store_close();
  result.operations = h.flash.ops;
  h.restart();
  ta_store_open(2, 3);
  Values after = values(s.ids);
  ta_store_close();

  cut_everywhere(h, base, before, after, s.name,
                 [&] {
                   ta_store_open(2, s.mode);
                   s.action();
                   ta_store_close();
                 },
                 cut_recovery_open, &result);
  return result;
}

Result sweep(const Repair &r) {
  Result result;
  Harness h(r.blocks, r.block_size);
  std::vector<uint8_t> base = r.image();
  base.resize((size_t)r.block_size * r.blocks, 0xFF);
  h.flash.bytes = base;
  h.restart();
  if (ta_store_open(2, 3) != TA_OK) {
    result.failures.push_back(r.name + ": the repairing open failed");
    return result;
  }
  ta_store_close();
  result.operations = h.flash.ops;
  // The uncut repair gives the newest values, and so must every cut one.
  h.restart();
  ta_store_open(2, 3);
  for (auto &kv : r.newest) {
    std::string now = get(kv.first);
    if (now != kv.second)
      result.failures.push_back(r.name + ": uncut, unit " + std::to_string(kv.first) + " is " + show(now) +
                                ", not " + show(kv.second));
  }
  ta_store_close();
  cut_everywhere(h, base, r.newest, r.newest, r.name,
                 [] {
                   ta_store_open(2, 3);
                   ta_store_close();
                 },
                 true, &result, &r.newest, &r.may_come_back);
  return result;
}

Alternatives without_a_last_block(const repair_model::Layout &layout, const Values &newest) {
  Alternatives may;
  for (const auto &kv : newest) may[kv.first].insert(kv.second);
  for (size_t k = 0; k < layout.size(); k++) {
    if (!layout[k]) continue;
    int of_number = 0;
    bool last = true;
    for (size_t j = 0; j < layout.size(); j++)
      if (layout[j] && layout[j]->number == layout[k]->number) {
        of_number++;
        last = last && j <= k;
      }
    if (of_number < 3 || !last) continue;
    repair_model::Layout without = layout;
    without[k].reset();
    repair_model::Values v = repair_model::read(without);
    for (const auto &kv : newest) may[kv.first].insert(v.count(kv.first) ? v[kv.first] : "");
  }
  return may;
}

void FaultTally::add(const FaultTally &t) {
  layouts += t.layouts;
  repairing += t.repairing;
  runs += t.runs;
  for (int op = 0; op < kOps; op++)
    for (int k = 0; k < RamFlash::kFaults; k++) injected[op][k] += t.injected[op][k];
  valid_lost += t.valid_lost;
  answered_ok += t.answered_ok;
  answered_failed += t.answered_failed;
  other_value += t.other_value;
  came_back += t.came_back;
  layouts_off += t.layouts_off;
  ok_not_newest += t.ok_not_newest;
  failures.insert(failures.end(), t.failures.begin(), t.failures.end());
}

void FaultTally::print(const char *what) const {
  auto u = [](uint64_t v) { return (unsigned long long)v; };
  printf("%s: %llu layouts, %llu of them take a flash step; %llu runs with a failure injected (writes: %llu not done, "
         "%llu first half, %llu second half, %llu half garbage, %llu done but failed; erases: %llu, %llu, %llu, %llu, "
         "%llu; reads: %llu, %llu, %llu, %llu, %llu); %llu answered 0, %llu a failure; next open read another value: %llu",
         what, u(layouts), u(repairing), u(runs), u(injected[0][0]), u(injected[0][1]), u(injected[0][2]),
         u(injected[0][3]), u(injected[0][4]), u(injected[1][0]), u(injected[1][1]), u(injected[1][2]),
         u(injected[1][3]), u(injected[1][4]), u(injected[2][0]), u(injected[2][1]), u(injected[2][2]),
         u(injected[2][3]), u(injected[2][4]), u(answered_ok), u(answered_failed), u(other_value));
  if (other_value) printf(" in %llu layouts", u(layouts_off));
  printf("; answered 0 over a value not the newest: %llu", u(ok_not_newest));
  printf("; after a failed read, a valid block the sound open keeps erased or overwritten: %llu", u(valid_lost));
  if (came_back) printf(" (a value the README names came back in %llu)", u(came_back));
  printf("\n");
}

namespace {

std::string show_values(const Values &v) {
  std::string out;
  for (const auto &kv : v) out += (out.empty() ? "" : " ") + std::to_string(kv.first) + "=" + show(kv.second);
  return out;
}

bool acceptable(const Values &now, const Values &newest, const Alternatives &may) {
  for (const auto &kv : now) {
    auto want = newest.find(kv.first);
    if (want != newest.end() && want->second == kv.second) continue;
    auto also = may.find(kv.first);
    if (also == may.end() || !also->second.count(kv.second)) return false;
  }
  return true;
}

}  // namespace

namespace {

// True when the bytes hold a valid block: magic, a length code naming a
// length that holds the header, the Adler-32 of the bytes from the type to
// that length, and type 1 or 2 (checked with the test side's own encoder).
bool holds_valid_block(const uint8_t *block, uint32_t block_size) {
  uint32_t magic = (uint32_t)block[0] | (uint32_t)block[1] << 8 | (uint32_t)block[2] << 16 | (uint32_t)block[3] << 24;
  if (magic != ta_image::kMagic) return false;
  uint32_t length = ta_image::length_of_code(block[ta_image::kBlockLengthCodeAt], block_size);
  if (length < ta_image::kBlockUnitsAt || length > block_size) return false;
  uint32_t sum = (uint32_t)block[4] | (uint32_t)block[5] << 8 | (uint32_t)block[6] << 16 | (uint32_t)block[7] << 24;
  uint8_t type = block[ta_image::kBlockTypeAt];
  return sum == ta_image::adler32(block + ta_image::kBlockTypeAt, length - ta_image::kBlockTypeAt) &&
         (type == 1 || type == 2);
}

// Offsets of the blocks that hold valid content before an open and that
// the sound open leaves as they were.
std::vector<size_t> valid_blocks_kept(const std::vector<uint8_t> &before, const std::vector<uint8_t> &sound,
                                      uint32_t block_size) {
  std::vector<size_t> kept;
  for (size_t at = 0; at + block_size <= before.size(); at += block_size)
    if (holds_valid_block(before.data() + at, block_size) && !memcmp(before.data() + at, sound.data() + at, block_size))
      kept.push_back(at);
  return kept;
}

// Of those blocks, the ones an open erased or overwrote.
uint32_t valid_blocks_lost(const std::vector<size_t> &kept, const std::vector<uint8_t> &before,
                           const std::vector<uint8_t> &after, uint32_t block_size) {
  uint32_t lost = 0;
  for (size_t at : kept)
    if (memcmp(before.data() + at, after.data() + at, block_size)) lost++;
  return lost;
}

}  // namespace

void fault_sweep(const FaultCase &c, FaultTally *tally) {
  Harness h(c.blocks, c.block_size);
  std::vector<uint8_t> base = c.image;
  base.resize((size_t)c.block_size * c.blocks, 0xFF);
  std::vector<uint32_t> ids = Harness::ids_of(c.newest);
  tally->layouts++;
  h.flash.clear_fault();
  h.flash.bytes = base;
  h.restart();
  int rc = ta_store_open(2, 3);
  Values sound = values(ids);
  ta_store_close();
  const uint64_t steps = h.flash.ops, reads = h.flash.reads;
  const std::vector<size_t> kept = valid_blocks_kept(base, h.flash.bytes, c.block_size);
  if (rc != TA_OK || sound != c.newest) {
    tally->failures.push_back(c.name + ": the sound open answered " + std::to_string(rc) + " reading " +
                              show_values(sound));
    return;
  }
  if (steps) tally->repairing++;
  const uint64_t other_before = tally->other_value;
  // One open with the k-th read (on_read) or the k-th write or erase
  // failing in the given way, then the checks.
  auto run = [&](bool on_read, uint64_t k, int kind, bool sticky) {
    const std::string where = c.name + ": " + (on_read ? "read " : "step ") + std::to_string(k) + " failing (kind " +
                              std::to_string(kind) + (sticky ? ", its block failing from then on)" : ")");
    h.flash.bytes = base;
    h.restart();
    h.flash.clear_fault();
    h.flash.faults_injected = 0;
    (on_read ? h.flash.fault_read_at : h.flash.fault_at) = k;
    h.flash.fault_kind = (RamFlash::Fault)kind;
    h.flash.fault_sticky = sticky;
    rc = ta_store_open(2, 3);
    Values answered;
    if (rc == TA_OK) answered = values(ids);
    ta_store_close();
    h.flash.clear_fault();
    if (!h.flash.faults_injected) {
      tally->failures.push_back(where + ": the failure never came");
      return;
    }
    tally->runs++;
    tally->injected[on_read ? 2 : h.flash.fault_on_erase ? 1 : 0][kind]++;
    (rc == TA_OK ? tally->answered_ok : tally->answered_failed)++;
    if (rc != TA_OK && rc != TA_ERR_FLASH) tally->failures.push_back(where + ": the open answered " + std::to_string(rc));
    if (rc == TA_OK && answered != c.newest) tally->ok_not_newest++;
    // A failed read must not change the repair: every block with valid
    // content that the sound open keeps is kept. (After a failed write or
    // erase the repair may take another road, with other blocks; the values
    // read are what it is held to there.)
    uint32_t lost = on_read ? valid_blocks_lost(kept, base, h.flash.bytes, c.block_size) : 0;
    if (lost) {
      tally->valid_lost++;
      tally->failures.push_back(where + ": the open answered " + std::to_string(rc) + " and erased or overwrote " +
                                std::to_string(lost) + " valid blocks that the sound open keeps");
    }
    Values next;
    std::string failure = h.check(c.newest, c.newest, where, &next, &c.may_come_back);
    bool other = !acceptable(next, c.newest, c.may_come_back) || (rc == TA_OK && next != answered) ||
                 (rc == TA_OK && !acceptable(answered, c.newest, c.may_come_back));
    if (other) {
      tally->other_value++;
      failure = where + ": the open answered " + std::to_string(rc) + (rc == TA_OK ? " reading " + show_values(answered) : "") +
                ", the next open read " + show_values(next) + "; newest " + show_values(c.newest) +
                (failure.empty() ? "" : " (" + failure + ")");
    } else if (next != c.newest) {
      tally->came_back++;
    }
    if (!failure.empty()) tally->failures.push_back(failure);
  };
  for (uint64_t k = 1; k <= reads; k++)
    for (int kind = 0; kind < RamFlash::kFaults; kind++)
      for (bool sticky : {false, true}) run(true, k, kind, sticky);
  for (uint64_t k = 1; k <= steps; k++)
    for (int kind = 0; kind < RamFlash::kFaults; kind++)
      for (bool sticky : {false, true}) run(false, k, kind, sticky);
  if (tally->other_value > other_before) tally->layouts_off++;
  h.restart();
}

std::vector<FaultCase> cut_states(const Scenario &s, bool recovery_cuts) {
  std::vector<FaultCase> out;
  Harness h;
  h.restart();
  ta_store_open(2, 3);
  ta_store_format(2);
  s.setup();
  ta_store_flush();
  const std::vector<uint8_t> base = h.flash.bytes;
  h.restart();
  ta_store_open(2, s.mode);
  s.action();
  ta_store_close();
  const uint64_t operations = h.flash.ops;
  std::set<std::vector<uint8_t>> seen;
  auto add = [&](const std::vector<uint8_t> &state, const std::string &name) {
    if (!seen.insert(state).second) return;
    FaultCase c;
    c.name = name;
    c.image = state;
    h.flash.bytes = state;
    h.restart();
    ta_store_open(2, 3);
    std::vector<uint32_t> ids = s.ids;
    c.newest = values(ids);
    ta_store_close();
    out.push_back(c);
  };
  const RamFlash::Tear tears[] = {RamFlash::kNone, RamFlash::kHalf, RamFlash::kGarbage};
  for (uint64_t k = 1; k <= operations; k++) {
    for (RamFlash::Tear tear : tears) {
      const std::string name = std::string(s.name) + " cut at op " + std::to_string(k) + " tear " + std::to_string(tear);
      h.flash.bytes = base;
      h.restart();
      h.flash.cut_at = k;
      h.flash.tear = tear;
      ta_store_open(2, s.mode);
      s.action();
      ta_store_close();
      const std::vector<uint8_t> cut = h.flash.bytes;
      add(cut, name);
      if (!recovery_cuts) continue;
      h.flash.bytes = cut;
      h.restart();
      ta_store_open(2, 3);
      ta_store_close();
      const uint64_t repair_ops = h.flash.ops;
      for (uint64_t j = 1; j <= repair_ops; j++) {
        h.flash.bytes = cut;
        h.restart();
        h.flash.cut_at = j;
        h.flash.tear = tear;
        ta_store_open(2, 3);
        ta_store_close();
        add(h.flash.bytes, name + ", recovery open cut at op " + std::to_string(j));
      }
    }
  }
  h.restart();
  return out;
}

void settle_fault_sweep(const Scenario &s, FaultTally *tally) {
  Harness h;
  h.flash.clear_fault();
  h.restart();
  ta_store_open(2, 3);
  ta_store_format(2);
  s.setup();
  if (ta_store_flush() != TA_OK) {
    tally->failures.push_back(std::string(s.name) + ": setup failed");
    return;
  }
  const Values before = values(s.ids);
  const std::vector<uint8_t> base = h.flash.bytes;
  h.restart();
  ta_store_open(2, s.mode);
  int rc = s.action();
  ta_store_close();
  const uint64_t steps = h.flash.ops;
  h.restart();
  ta_store_open(2, 3);
  const Values after = values(s.ids);
  ta_store_close();
  tally->layouts++;
  if (rc != TA_OK || !steps) {
    tally->failures.push_back(std::string(s.name) + ": the sound change answered " + std::to_string(rc));
    return;
  }
  tally->repairing++;
  const uint64_t other_before = tally->other_value;
  for (uint64_t k = 1; k <= steps; k++) {
    for (int kind = 0; kind < RamFlash::kFaults; kind++) {
      for (bool sticky : {false, true}) {
        const std::string where = std::string(s.name) + ": step " + std::to_string(k) + " failing (kind " +
                                  std::to_string(kind) + (sticky ? ", its block failing from then on)" : ")");
        h.flash.bytes = base;
        h.restart();
        if (ta_store_open(2, s.mode) != TA_OK) {
          tally->failures.push_back(where + ": open failed");
          continue;
        }
        h.flash.faults_injected = 0;
        h.flash.fault_at = k;
        h.flash.fault_kind = (RamFlash::Fault)kind;
        h.flash.fault_sticky = sticky;
        rc = s.action();
        for (int tries = 1; tries < 3 && rc != TA_OK; tries++) rc = s.action();
        Values answered;
        if (rc == TA_OK) answered = values(s.ids);
        ta_store_close();
        h.flash.clear_fault();
        if (!h.flash.faults_injected) {
          tally->failures.push_back(where + ": the failure never came");
          continue;
        }
        tally->runs++;
        tally->injected[h.flash.fault_on_erase ? 1 : 0][kind]++;
        (rc == TA_OK ? tally->answered_ok : tally->answered_failed)++;
        Values next;
        std::string failure = h.check(before, after, where, &next);
        if (rc == TA_OK && (answered != after || next != after)) {
          tally->other_value++;
          failure = where + ": the change answered 0, reading " + show_values(answered) + "; the next open read " +
                    show_values(next) + (failure.empty() ? "" : " (" + failure + ")");
        } else if (!failure.empty()) {
          tally->other_value++;
        }
        if (!failure.empty()) tally->failures.push_back(failure);
      }
    }
  }
  if (tally->other_value > other_before) tally->layouts_off++;
  h.restart();
}

FaultCase fault_case_of(const Repair &r) {
  FaultCase c;
  c.name = r.name;
  c.image = r.image();
  c.blocks = r.blocks;
  c.block_size = r.block_size;
  c.newest = r.newest;
  c.may_come_back = r.may_come_back;
  return c;
}

}  // namespace powercut
