// The scout that decides from the image where an interrupted section goes
// on, the 'KVLT' marker search, the RAM copy of the back buffers, and the
// per-section pass.
#ifndef UA_ENGINE_SCOUT_H
#define UA_ENGINE_SCOUT_H

#include "engine/section_tables.h"

#define KV_RESUME_UNDECIDED 0xFFFFFFFFu  // -1
#define KV_RESUME_FAILED 0xFFFFFFFEu     // -2

uint32_t upi_update_section(uint32_t pass, uint32_t resume_position);
uint32_t upi_scout_section(uint32_t pass);
uint32_t find_backup_marker(void);
uint32_t preload_back_buffers(section_record* record, uint32_t resume_position);
// Plans the section's back buffers without writing (refusal before any write).
uint32_t validate_section_plan(void);
// Where a run without the scout pass goes on in the compressed section
// whose tables `record` holds: the resume position it leaves in the core
// state.
uint32_t resume_compressed_without_scout(section_record* record);

#endif
