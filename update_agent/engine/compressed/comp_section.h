// Set-up of a compressed section: the two layouts read from stream 0, the
// codec selected for the compression type, the windows, the excluded
// prefixes and the checkpoint tables; and the image core's entry for a
// compressed section.
#ifndef ENGINE_COMPRESSED_COMP_SECTION_H
#define ENGINE_COMPRESSED_COMP_SECTION_H

#include <stdint.h>

// Set-up of the current section (its streams already open) for one pass.
// Everything it reads is checked here, before the section writes anything.
// Returns 0 or a status (also stored).
uint32_t upi_comp_init_section(uint32_t type, uint32_t pass, uint32_t resume_position);

// The image core's entry for a section whose compression type is not 0:
// set-up, then the source check of pass 0 (under verify-source the
// scout's answer). A compression type without codec operations is refused
// in the set-up with 0x8000012e, before the section writes.
uint32_t comp_run_section(uint32_t type, uint32_t pass, uint32_t resume_position);

#endif
