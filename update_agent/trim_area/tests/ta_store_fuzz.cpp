// Fuzz target over the trim-area store on a hostile partition. The input is
//   [block count][op count][geometry and format type][op count x 4 bytes][image]
// the image being the flash's first bytes (the rest erased). The store is
// opened as the agent opens it (buffered) or, with bit 2 of the geometry
// byte, write-through, and driven by the ops: writes, deletes, flushes
// (retried three times as the unit-access layer does), injected write and
// erase failures, reopens. The invariants, each an abort:
// - a write reads back at once; a refused buffered write leaves the old
//   value, a failed write-through one the old or the new value;
// - after a reopen every unit reads as it was at the last flush (or
//   write-through change) that reported success, or as it was in RAM at a
//   later one that failed; units that none of these changed survive
//   unchanged;
// - an open resolves every duplicate (an enumeration never sees one id twice).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <optional>
#include <vector>

#include "support/ram_flash.h"
#include "trim_area/ta_store.h"

namespace {

typedef std::vector<uint8_t> Bytes;
typedef std::map<uint32_t, Bytes> Units;

void check(bool ok) {
  if (!ok) abort();
}

std::optional<Bytes> read_unit(uint32_t id) {
  uint32_t size = ta_store_unit_size(id);
  Bytes data(size + 1);
  int rc = ta_store_read_unit(id, data.data(), size);
  if (rc == TA_ERR_NOT_FOUND) return std::nullopt;
  check(rc == TA_OK);
  data.resize(size);
  return data;
}

std::optional<Bytes> value_in(const Units &units, uint32_t id) {
  auto it = units.find(id);
  if (it == units.end()) return std::nullopt;
  return it->second;
}

// Every unit of a read-only opening, by enumeration.
bool enumerate(uint32_t block_size, Units *out) {
  out->clear();
  int rc = ta_store_open(2, TA_MODE_READ);
  if (rc == TA_ERR_NOT_OPEN) {
    ta_store_close();
    return true;
  }
  if (rc != TA_OK) return false;
  Bytes buffer(block_size);
  uint32_t id;
  if (ta_store_read_current(&id, buffer.data(), block_size) == TA_OK) {
    do {
      check(ta_store_read_current(&id, buffer.data(), block_size) == TA_OK);
      uint32_t size = ta_store_unit_size(id);
      check(out->count(id) == 0);  // a duplicate the open left behind
      (*out)[id] = Bytes(buffer.begin(), buffer.begin() + size);
    } while (ta_store_next_unit() == TA_OK);
  }
  ta_store_close();
  return true;
}

struct Run {
  RamFlash *flash;
  uint8_t format_type;
  bool through = false;            // write-through opening
  Units ram;                       // what the opening holds now
  Units flushed;                   // as at the last flush that reported 0
  std::vector<Units> failed;       // RAM at each later flush that failed
  uint32_t counter = 0;

  void clear_faults() {
    flash->fail_writes = 0;
    flash->fail_erases = 0;
    flash->fail_erase_at = 0;
    flash->failing_erases.clear();
  }

  // Closes, checks what the flash holds against the model (unless first),
  // opens for writing. False: the partition cannot be opened for writing
  // (no free block for a repair), the input ends.
  bool reopen(bool first) {
    clear_faults();
    ta_store_close();
    Units seen;
    check(enumerate(flash->block_size, &seen));
    if (!first) {
      std::vector<uint32_t> ids;
      for (auto &u : flushed) ids.push_back(u.first);
      for (auto &u : seen) ids.push_back(u.first);
      for (auto &f : failed)
        for (auto &u : f) ids.push_back(u.first);
      for (uint32_t id : ids) {
        std::optional<Bytes> now = value_in(seen, id);
        bool allowed = now == value_in(flushed, id);
        for (auto &f : failed) allowed = allowed || now == value_in(f, id);
        check(allowed);
      }
    }
    int rc = ta_store_open(2, TA_MODE_READ | (through ? TA_MODE_WRITE_THROUGH : TA_MODE_BUFFERED));
    if (rc == TA_ERR_NOT_OPEN) rc = ta_store_format(format_type);
    if (rc != TA_OK) return false;
    // The writing opening holds what the read-only one saw.
    for (auto &u : seen) check(read_unit(u.first) == u.second);
    ram = flushed = seen;
    failed.clear();
    return true;
  }

  // The end of a change that reached the flash (rc 0) or may have in part.
  void settled(int rc) {
    if (rc == TA_OK) {
      flushed = ram;
      failed.clear();
    } else {
      failed.push_back(ram);
    }
  }

  void write(uint32_t id, uint32_t size) {
    Bytes data(size);
    counter++;
    for (uint32_t i = 0; i < size; i++) data[i] = (uint8_t)(id * 29 + counter * 7 + i);
    std::optional<Bytes> old_value = value_in(ram, id);
    int rc = ta_store_write_unit(id, data.data(), size);
    if (rc == TA_OK) {
      ram[id] = data;
    } else if (through) {
      // A failed write-through write may have changed RAM before the flash
      // refused it; its retry (or the next change) brings it to the flash.
      std::optional<Bytes> now = read_unit(id);
      check(now == old_value || now == data);
      if (now) ram[id] = *now;
    }
    check(read_unit(id) == value_in(ram, id));
    if (through) settled(rc);
  }

  void erase_unit(uint32_t id) {
    int rc = ta_store_delete_unit(id);
    check(rc == TA_OK || rc == TA_ERR_NOT_FOUND || (through && rc == TA_ERR_FLASH));
    check((rc != TA_ERR_NOT_FOUND) == (ram.count(id) != 0));
    ram.erase(id);
    check(!read_unit(id));
    if (through && rc != TA_ERR_NOT_FOUND) settled(rc);
  }

  void flush() {
    int rc = -1;
    for (int tries = 0; tries < 3 && rc != TA_OK; tries++) rc = ta_store_flush();
    if (through) {
      check(rc == TA_ERR_MODE);
      return;
    }
    settled(rc);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const uint32_t blocks = 2 + data[0] % 5;
  const uint32_t ops = data[1] % 48;
  const uint32_t block_size = (data[2] & 2) ? 8192 : 4096;
  if (size < 3 + 4 * (size_t)ops) return 0;
  RamFlash flash(block_size, blocks);
  const size_t image = size - 3 - 4 * ops;
  memcpy(flash.bytes.data(), data + 3 + 4 * ops, image < flash.bytes.size() ? image : flash.bytes.size());
  ta_store_close();
  ta_store_ops table = flash.install();
  check(ta_store_set_ops(&table, 0, block_size, blocks) == TA_OK);
  Run run;
  run.flash = &flash;
  run.format_type = (data[2] & 1) ? TA_BLOCK_TYPE_FULL : TA_BLOCK_TYPE_GROWING;
  run.through = (data[2] & 4) != 0;
  if (!run.reopen(true)) {
    ta_store_close();
    return 0;
  }
  for (uint32_t i = 0; i < ops; i++) {
    const uint8_t *op = data + 3 + 4 * i;
    const uint32_t id = op[1] % 8;
    switch (op[0] % 8) {
      case 0:
      case 1:
      case 2:
        run.write(id, (op[2] | ((uint32_t)op[3] << 8)) % (block_size + 64));
        break;
      case 3:
        run.erase_unit(id);
        break;
      case 4:
        run.flush();
        break;
      case 5:
        switch (op[3] % 3) {
          case 0: flash.fail_erase_at = flash.erases + 1 + op[2] % 8; break;
          case 1: flash.fail_writes = 1 + op[2] % 2; break;
          default: flash.failing_erases.insert((op[2] % blocks) * block_size); break;
        }
        break;
      case 6:
        if (!run.reopen(false)) {
          ta_store_close();
          return 0;
        }
        break;
      default:
        for (auto &u : run.ram) check(read_unit(u.first) == u.second);
        break;
    }
  }
  run.reopen(false);
  ta_store_close();
  return 0;
}
