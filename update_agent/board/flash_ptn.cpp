/*
 * Keeps a fixed-size table of flash partitions, filled by appending copies and searched by name.
 */
#include "board/flash.h"

#include <string.h>

const struct flash_ptn flash_default_ptns[] = {
    {"y5_boot", 1, 0x800},
    {"ta", 0x801, 0x1000},
    {"", 0, 0},
};

static struct flash_ptn ptn_table[FLASH_PTN_MAX];
static uint32_t ptn_count;

uint32_t flash_ptn_count(void) { return ptn_count; }

// A null entry or a full table is ignored without a report. Duplicate names are kept, and
// flash_find_ptn returns the first.
void flash_add_ptn(const struct flash_ptn *ptn) {
  if (!ptn || ptn_count >= FLASH_PTN_MAX) return;
  memcpy(&ptn_table[ptn_count], ptn, sizeof *ptn);
  ++ptn_count;
}

// A name of FLASH_PTN_NAME_SIZE or more characters finds nothing, even if its beginning matches an
// entry.
struct flash_ptn *flash_find_ptn(const char *name) {
  if (!name) return 0;
  for (uint32_t i = 0; i < ptn_count; ++i)
    if (strncmp(ptn_table[i].name, name, FLASH_PTN_NAME_SIZE) == 0 &&
        strlen(name) < FLASH_PTN_NAME_SIZE)
      return &ptn_table[i];
  return 0;
}
