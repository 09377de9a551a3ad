#include "powercut_harness.h"

#include <string.h>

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
               [] { put(1, "AAAA"); ta_store_flush(); }, {1, 2, 3}});
  t.push_back({"size_change_in_block", 3,
               [] { put(1, "aaaa"); put(2, "bbbbbbbb"); put(3, "c"); },
               [] { put(2, "a longer value for unit two"); ta_store_flush(); }, {1, 2, 3}});
  // The extra flush leaves the losing block before the receiving one in
  // flash order, the order in which the next open lists them.
  t.push_back({"unit_moves_to_other_block", 3,
               [] { put(1, fill(kBig, 'x')); put(2, "grows"); put(3, "elsewhere"); ta_store_flush(); },
               [] { put(2, fill(100, 'g')); ta_store_flush(); }, {1, 2, 3}});
  t.push_back({"unit_moves_write_through", 5,
               [] { put(1, fill(kBig, 'x')); put(2, "grows"); put(3, "elsewhere"); },
               [] { put(2, fill(100, 'g')); }, {1, 2, 3}});
  // Deleted, then written again into another block in the same flush.
  t.push_back({"delete_then_write_elsewhere", 3,
               [] { put(1, fill(kBig, 'x')); put(2, "grows"); put(3, "elsewhere"); ta_store_flush(); },
               [] {
                 ta_store_delete_unit(2);
                 put(5, fill(16, 'f'));  // takes the room unit 2 left
                 put(2, "grows again");
                 ta_store_flush();
               },
               {1, 2, 3, 5}});
  t.push_back({"new_block", 3,
               [] { put(1, fill(kBlockSize - 12 - 16 - 8, 'x')); },
               [] { put(4, "in a new block"); ta_store_flush(); }, {1, 4}});
  t.push_back({"delete_empties_block", 3,
               [] { put(1, fill(kBig, 'x')); put(2, "small"); put(3, "alone"); },
               [] { ta_store_delete_unit(3); ta_store_flush(); }, {1, 2, 3}});
  t.push_back({"two_changed_blocks", 3,
               [] { put(1, fill(kBig, 'x')); put(2, "small"); put(3, "alone"); },
               [] { put(1, fill(kBig, 'y')); put(3, "ALONE"); ta_store_flush(); }, {1, 2, 3}});
  t.push_back({"format", 3,
               [] { put(1, fill(kBig, 'x')); put(2, "small"); put(3, "alone"); },
               [] { ta_store_format(2); }, {1, 2, 3}});
  t.push_back({"fota_and_fatal_status", 3,
               [] { put(2401, std::string("\x00\xf0\xff\xff", 4)); put(2301, "\xac\xbd"); },
               [] {
                 put(2401, std::string("\x10\x00\x80\x00", 4));
                 put(2403, std::string("\xf0\x00\xff\xff\x44\x00\x80\x00\x00\x00\x00\x00", 12));
                 ta_store_flush();
               },
               {2401, 2403, 2301}});
  return t;
}

struct Harness {
  RamFlash flash{kBlockSize, kBlocks};
  ta_store_ops ops;

  Harness() { ops = flash.install(); }

  void restart() {
    ta_store_close();
    flash.reset_counters();
    ta_store_set_ops(&ops, 0, kBlockSize, kBlocks);
  }

  // After a cut: the store must open, every unit hold its old or new value,
  // a second open change nothing, and a write and flush succeed.
  std::string check(const Values &before, const Values &after, const std::string &where) {
    restart();
    int rc = ta_store_open(2, 3);
    if (rc != TA_OK) return where + ": open after the cut returned " + std::to_string(rc);
    Values now = values(ids_of(before));
    for (auto &kv : now) {
      const std::string &old_v = before.at(kv.first), &new_v = after.at(kv.first);
      if (kv.second != old_v && kv.second != new_v)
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

}  // namespace

// Blocks of one sequence number, in flash order: the first stays, the next
// is taken for its copy (a block write cut before the old place was erased)
// and goes, the third is a block of its own whose units win over the
// first's, a fourth is the third's copy, and so on.
ta_image::Slot block_slot(uint8_t sequence, std::vector<ta_image::Unit> units) {
  ta_image::Slot slot;
  slot.blank = false;
  slot.block.sequence = sequence;
  slot.block.units = std::move(units);
  return slot;
}

std::vector<Repair> make_repairs() {
  using ta_image::text_unit;
  const ta_image::Slot blank;
  std::vector<Repair> t;
  // The only free block before the first one is not where the third one's
  // new copy may go: its unit 1 would lose to the first's.
  t.push_back({"third_block_behind_a_free_one",
               [=] {
                 return ta_image::build_image(
                     {blank, block_slot(3, {text_unit(1, "first"), text_unit(2, "only in first")}),
                      block_slot(3, {text_unit(1, "second"), text_unit(3, "only in second")}),
                      block_slot(3, {text_unit(1, "third"), text_unit(4, "only in third")}), blank},
                     kBlockSize);
               },
               {{1, "third"}, {2, "only in first"}, {3, ""}, {4, "only in third"}}});
  t.push_back({"four_blocks_of_one_number",
               [=] {
                 return ta_image::build_image(
                     {block_slot(3, {text_unit(1, "first"), text_unit(2, "only in first")}),
                      block_slot(3, {text_unit(1, "second"), text_unit(3, "only in second")}),
                      block_slot(3, {text_unit(1, "third"), text_unit(4, "only in third")}),
                      block_slot(3, {text_unit(1, "fourth"), text_unit(5, "only in fourth")}), blank},
                     kBlockSize);
               },
               {{1, "third"}, {2, "only in first"}, {3, ""}, {4, "only in third"}, {5, ""}}});
  // Unit 4 of the third block loses to the block behind it: the third one's
  // new copy must not carry it past that block.
  t.push_back({"third_block_before_a_newer_unit",
               [=] {
                 return ta_image::build_image(
                     {block_slot(3, {text_unit(1, "first"), text_unit(2, "only in first")}),
                      block_slot(3, {text_unit(1, "second")}),
                      block_slot(3, {text_unit(1, "third"), text_unit(4, "older four")}),
                      block_slot(7, {text_unit(4, "newest four")}), blank},
                     kBlockSize);
               },
               {{1, "third"}, {2, "only in first"}, {4, "newest four"}}});
  return t;
}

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
void cut_everywhere(Harness &h, const std::vector<uint8_t> &base, const Values &before, const Values &after,
                    const std::string &name, const std::function<void()> &change, bool cut_recovery_open,
                    Result *result) {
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
      std::string failure = h.check(before, after, where);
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
        failure = h.check(before, after, where + ", recovery open cut at op " + std::to_string(j));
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
  Harness h;
  std::vector<uint8_t> base = r.image();
  base.resize((size_t)kBlockSize * kBlocks, 0xFF);
  h.flash.bytes = base;
  h.restart();
  if (ta_store_open(2, 3) != TA_OK) {
    result.failures.push_back(std::string(r.name) + ": the repairing open failed");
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
      result.failures.push_back(std::string(r.name) + ": uncut, unit " + std::to_string(kv.first) + " is " +
                                show(now) + ", not " + show(kv.second));
  }
  ta_store_close();
  cut_everywhere(h, base, r.newest, r.newest, r.name,
                 [] {
                   ta_store_open(2, 3);
                   ta_store_close();
                 },
                 true, &result);
  return result;
}

}  // namespace powercut
