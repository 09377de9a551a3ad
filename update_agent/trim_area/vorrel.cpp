/*
 * Puts bounded retries around the flash driver and store calls, with two file-level flags deciding
 * which calls go through. Until vorrel_open succeeds, the other functions return 0 without
 * touching the store. A successful write sets dirty, which lets the next vorrel_flush reach the
 * store.
 */
#include "trim_area/vorrel.h"

#include "trim_area/ta_deps.h"
#include "trim_area/ta_flashdriver.h"
#include "trim_area/ta_store.h"

namespace {

int opened;
// A failed flush leaves this set, so a later vorrel_flush tries again.
int dirty;

}  // namespace

int vorrel_open(void) {
  if (opened) return 1;
  ta_fd_init();
  uint32_t base = 0, block_size = 0, count = 0;
  int ok = 0;
  // Nonzero means success here, the reverse of the store's codes, hence ok instead of rc.
  for (int i = 0; i < VORREL_TRIES && !ok; i++) ok = ta_fd_geometry(&base, &block_size, &count);
  if (!ok) return 0;
  const ta_store_ops ops = {ta_flashdriver.read, ta_flashdriver.write, ta_flashdriver.erase,
                            ta_flashdriver.is_bad, ta_flashdriver.alloc, ta_flashdriver.free};
  // Any value other than TA_OK makes the loop run at least once.
  int rc = -1;
  for (int i = 0; i < VORREL_TRIES && rc != TA_OK; i++) rc = ta_store_set_ops(&ops, base, block_size, count);
  if (rc != TA_OK) return 0;
  rc = -1;
  for (int i = 0; i < VORREL_TRIES && rc != TA_OK; i++) {
    rc = ta_store_open(VORREL_PARTITION_ID, VORREL_OPEN_MODE);
    // An opening that found no block stays open in the store: close it so the
    // next try scans the flash again.
    if (rc != TA_OK) ta_store_close();
  }
  if (rc != TA_OK) return 0;
  // Set only after every stage succeeded; an earlier return leaves it 0, so the next call starts
  // over from ta_fd_init.
  opened = 1;
  dirty = 0;
  return 1;
}

int vorrel_close(void) {
  if (!opened) return 0;
  int rc = -1;
  for (int i = 0; i < VORREL_TRIES && rc != TA_OK; i++) rc = ta_store_close();
  // Cleared whatever rc is, so unit calls return 0 until vorrel_open succeeds again.
  opened = 0;
  dirty = 0;
  return rc == TA_OK;
}

int vorrel_flush(void) {
  if (!opened || !dirty) return 0;
  int rc = -1;
  for (int i = 0; i < VORREL_TRIES && rc != TA_OK; i++) rc = ta_store_flush();
  if (rc != TA_OK) return 0;
  dirty = 0;
  return 1;
}

int vorrel_write_unit(uint32_t id, const void *data, uint32_t size) {
  if (!opened) return 0;
  int rc = -1;
  for (int i = 0; i < VORREL_TRIES && rc != TA_OK; i++) rc = ta_store_write_unit(id, data, size);
  if (rc != TA_OK) return 0;
  dirty = 1;
  return 1;
}

int vorrel_read_unit(uint32_t id, void *buffer, uint32_t size) {
  if (!opened) return 0;
  int rc = -1;
  for (int i = 0; i < VORREL_TRIES && rc != TA_OK; i++) rc = ta_store_read_unit(id, buffer, size);
  return rc == TA_OK;
}

uint32_t vorrel_get_unit_size(uint32_t id) {
  if (!opened) return 0;
  uint32_t size = 0;
  // Zero counts as a failed try, so an absent unit costs three lookups.
  for (int i = 0; i < VORREL_TRIES && !size; i++) size = ta_store_unit_size(id);
  return size;
}
