// Clock enables by id, synchronised register writes and data-cache range
// maintenance.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void clock_enable(uint32_t clock_id);
void clock_disable(uint32_t clock_id);

// Invalidates the whole data cache, drains the write buffer, stores, then
// invalidates and drains again.
void reg_write_sync(uint32_t value, uint32_t address);
uint32_t reg_read(uint32_t address);

void dcache_clean_range(uint32_t start, int32_t length);
void dcache_clean_invalidate_range(uint32_t start, int32_t length);
void dcache_invalidate_range(uint32_t start, int32_t length);

#ifdef __cplusplus
}
#endif
