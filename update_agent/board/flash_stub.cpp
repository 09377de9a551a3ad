#include "board/flash.h"

#include "agent/log.h"

// The card driver is not in place yet: the main device cannot be opened.
int flash_init_emmc(void) {
  LOG_ERROR("FD_Init_WithMid(MID_MAIN_BOOT_DEVICE) error[%d].\n", 4);
  return -1;
}
uint32_t flash_read_partition(const struct flash_ptn *, void *, uint32_t, uint32_t) { return 0; }
uint32_t flash_write_partition(const struct flash_ptn *, const void *, uint32_t, uint32_t) {
  return 0;
}
int flash_fill_partition(const struct flash_ptn *, uint32_t, uint32_t, uint8_t) { return -1; }
int flash_erase_partition(const struct flash_ptn *, uint32_t, uint32_t) { return -1; }
