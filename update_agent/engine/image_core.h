// The image core: one partition image rebuilt in place from one component
// delta, section by section, through back buffers so that a cut run resumes.
#ifndef UA_ENGINE_IMAGE_CORE_H
#define UA_ENGINE_IMAGE_CORE_H

#include <stdint.h>

// Runs the image core. `resume_hint` points at three words (callers pass
// zeros); a nonzero third word h resumes section 0 at position h - 1.
uint32_t upi_main(uint32_t user, uint32_t image_start, uint32_t image_size, void* ram, uint32_t ram_size, void* internal_ram,
                  uint32_t internal_size, const uint32_t* backup_addresses, uint32_t backup_count, uint32_t operation,
                  uint32_t unused, const uint32_t* resume_hint);

uint32_t upi_progress(void);
uint32_t section_new_signature(uint32_t sector);

#endif

// Changed-sector count of the current section (0 outside a section).
uint32_t section_sector_count(void);
