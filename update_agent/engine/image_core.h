// The image core: one partition image rebuilt in place from one component
// delta, section by section, through back buffers so that a cut run resumes.
#ifndef UA_ENGINE_IMAGE_CORE_H
#define UA_ENGINE_IMAGE_CORE_H

#include <stdint.h>

// Runs the image core: rebuilds the image at `image_start` from the delta
// read through the porting services, in `ram` (and `internal_ram`, when
// `internal_size` is not 0), with `backup_count` back-buffer block addresses
// at `backup_addresses`, for one of the operations KV_OP_* (kv_flags.h).
// `reserved` is not read (callers pass UPI_RESERVED_WORD). `resume_hint`
// points at three words (callers pass zeros); a nonzero third word h resumes
// section 0 at position h - 1. Returns 0 or the run's status.
uint32_t upi_main(uint32_t user, uint32_t image_start, uint32_t image_size, void* ram, uint32_t ram_size, void* internal_ram,
                  uint32_t internal_size, const uint32_t* backup_addresses, uint32_t backup_count, uint32_t operation,
                  uint32_t reserved, const uint32_t* resume_hint);
#define UPI_RESERVED_WORD 12u

uint32_t upi_progress(void);

// Set by a section of a staged-update run whose work RAM must stay for the
// second stage (the run does not give it back).
extern uint32_t kv_keep_section;
uint32_t section_new_signature(uint32_t sector);

// Changed-sector count of the current section (0 outside a section).
uint32_t section_sector_count(void);

#endif
