// What the trim-area code needs of the rest of the agent: the log, heap A and
// the board's flash device layer (partitions of 512-byte blocks).
#ifndef UA_TRIM_AREA_TA_DEPS_H
#define UA_TRIM_AREA_TA_DEPS_H

#include <stdint.h>

extern "C" {

struct flash_ptn {
  char name[16];
  uint32_t start_block;
  uint32_t block_count;
};

int log_printf(uint32_t flags_level, const char *file, uint32_t line, const char *function, const char *tag,
               const char *format, ...);
void *heap_alloc(uint32_t size);
void heap_free(void *address);
struct flash_ptn *flash_find_ptn(const char *name);
uint32_t flash_read_partition(const struct flash_ptn *ptn, void *destination, uint32_t start_block,
                              uint32_t bytes);
uint32_t flash_write_partition(const struct flash_ptn *ptn, const void *source, uint32_t start_block,
                               uint32_t bytes);
}

#define TA_LOG_ERROR(...) log_printf(0, 0, __LINE__, 0, "ERROR", __VA_ARGS__)
#define TA_LOG_WARN(...) log_printf(0, 0, __LINE__, 0, "WARN ", __VA_ARGS__)

#endif
