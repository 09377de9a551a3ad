// Apply of an uncompressed section: sectors rebuilt in update order from
// gathered copy pieces, literals and add runs, after the back buffers whose
// schedule starts there are saved.
#ifndef UA_ENGINE_APPLY_H
#define UA_ENGINE_APPLY_H

#include "engine/section_tables.h"

uint32_t upi_apply_section(section_record* record);
uint32_t apply_sector(section_record* record, uint32_t k);
uint32_t apply_sector_by_number(section_record* record, uint32_t sector, uint8_t* buffer);

// For benchmarks only: when set, called just before (0) and just after (1)
// the signature check of each rebuilt sector that goes before its write, so
// that a bench command can time that check on its own. The agent leaves it
// null; the check itself runs the same either way.
extern void (*kv_sector_check_probe)(int after);

#endif
