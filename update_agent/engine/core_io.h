// The image core's I/O table (progress, source reads, target-sector and
// back-buffer access, delta reads) and the sector signatures with excluded
// ranges left out.
#ifndef UA_ENGINE_CORE_IO_H
#define UA_ENGINE_CORE_IO_H

#include <stdint.h>

#include "engine/core_state.h"

struct excluded_range {
  uint32_t old_offset;
  uint32_t new_offset;
  uint32_t length;
};

extern const core_io_table kv_core_io_table;

uint32_t report_progress(uint32_t percent);
uint32_t read_source(uint32_t offset, uint8_t* destination, uint32_t size);
uint32_t read_source_new_key(uint32_t offset, uint8_t* destination, uint32_t size);
uint32_t read_delta(uint8_t* destination, uint32_t offset, uint32_t size);
uint8_t* read_source_to_scratch(uint32_t offset, uint32_t size);

uint32_t write_back_buffer(uint32_t buffer, uint8_t* data, uint32_t size);
uint32_t read_back_buffer(uint32_t buffer, uint32_t offset, uint8_t* destination, uint32_t size);
uint32_t write_target_sector(uint32_t offset, uint8_t* data);

// Builds the table (count records plus the end record) from the section
// bytes; returns the position after the records, or 0 when the records are
// unsorted or overlap (status KV_ERR_CORRUPT) or RAM is short.
const uint8_t* read_excluded_ranges(const uint8_t* bytes, uint32_t count);
uint32_t signature_old(const excluded_range* table, const uint8_t* data, uint32_t offset, uint32_t size, uint32_t previous);
uint32_t signature_new(const excluded_range* table, const uint8_t* data, uint32_t offset, uint32_t size, uint32_t previous);
int check_section_source(void);

#endif
