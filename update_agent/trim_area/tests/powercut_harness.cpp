#include "powercut_harness.h"

#include <string.h>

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

const std::vector<Scenario> &scenarios() {
  static const std::vector<Scenario> table = make();
  return table;
}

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

  const RamFlash::Tear tears[] = {RamFlash::kNone, RamFlash::kHalf, RamFlash::kGarbage};
  for (uint64_t k = 1; k <= result.operations; k++) {
    for (RamFlash::Tear tear : tears) {
      std::string where = std::string(s.name) + " cut at op " + std::to_string(k) + " tear " + std::to_string(tear);
      h.flash.bytes = base;
      h.restart();
      h.flash.cut_at = k;
      h.flash.tear = tear;
      ta_store_open(2, s.mode);
      s.action();
      ta_store_close();
      const std::vector<uint8_t> cut_state = h.flash.bytes;
      result.runs++;
      std::string failure = h.check(before, after, where);
      if (!failure.empty()) {
        result.failures.push_back(failure);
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
        result.runs++;
        failure = h.check(before, after, where + ", recovery open cut at op " + std::to_string(j));
        if (!failure.empty()) result.failures.push_back(failure);
      }
    }
  }
  h.restart();
  return result;
}

}  // namespace powercut
