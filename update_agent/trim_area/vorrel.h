// Unit access for the update agent: opens the trim-area store once over the
// flash driver, tries every store call up to three times and keeps an opened
// and a dirty flag. Writes are buffered; they become durable at vorrel_flush.
// Every function returns 1 for success and 0 for failure unless told; the
// store below returns 0 for success and an error code otherwise (ta_store.h).
#ifndef UA_TRIM_AREA_VORREL_H
#define UA_TRIM_AREA_VORREL_H

#include <stdint.h>

// Trim-area partition id and open mode of the agent's units.
#define VORREL_PARTITION_ID 2u
#define VORREL_OPEN_MODE 3u
#define VORREL_TRIES 3

// 1 once the store is open for partition 2 (also when it already was); 0
// when the geometry, the callbacks or the open failed three times.
int vorrel_open(void);
// 1 when the store closed; 0 when it was not opened.
int vorrel_close(void);
// 1 when a flush made the written units durable; 0 when not opened, when
// nothing was written since the last flush, or when the flush failed three
// times.
int vorrel_flush(void);
// 1 when the store took the unit (durable at the next flush); 0 when not
// opened or after three failed tries.
int vorrel_write_unit(uint32_t id, const void *data, uint32_t size);
// 1 when the unit was read (size must be the unit's); 0 when not opened or
// after three failed tries.
int vorrel_read_unit(uint32_t id, void *buffer, uint32_t size);
// Size of the unit, 0 when absent or when the store fails.
uint32_t vorrel_get_unit_size(uint32_t id);

#endif
