// Unit access for the update agent: opens the trim-area store once over the
// flash driver, tries every store call up to three times and keeps an opened
// and a dirty flag. Writes are buffered; they become durable at vorrel_flush.
// Every function returns 1 for success and 0 for failure unless told.
#ifndef UA_TRIM_AREA_VORREL_H
#define UA_TRIM_AREA_VORREL_H

#include <stdint.h>

// Trim-area partition id and open mode of the agent's units.
#define VORREL_PARTITION_ID 2u
#define VORREL_OPEN_MODE 3u
#define VORREL_TRIES 3

int vorrel_open(void);
int vorrel_close(void);
int vorrel_flush(void);
int vorrel_write_unit(uint32_t id, const void *data, uint32_t size);
int vorrel_read_unit(uint32_t id, void *buffer, uint32_t size);
// Size of the unit, 0 when absent or when the store fails.
uint32_t vorrel_get_unit_size(uint32_t id);

#endif
