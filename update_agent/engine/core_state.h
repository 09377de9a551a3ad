// The image core's single global state record `vcmG` and the engine-wide
// globals beside it (the bits of its flag words are in kv_flags.h).
#ifndef UA_ENGINE_CORE_STATE_H
#define UA_ENGINE_CORE_STATE_H

#include <stdint.h>

#include "engine/kv_engine.h"
#include "engine/kv_flags.h"

#define KV_STREAM_COUNT 6u

struct stream_reader;
struct stream_buffer;
struct section_record;
struct apply_state;
struct excluded_range;

typedef uint32_t (*core_progress_fn)(uint32_t percent);
typedef uint32_t (*core_read_source_fn)(uint32_t offset, uint8_t* destination, uint32_t size);
typedef uint32_t (*core_write_target_fn)(uint32_t offset, uint8_t* data);
typedef uint32_t (*core_read_buffer_fn)(uint32_t buffer, uint32_t offset, uint8_t* destination, uint32_t size);
typedef uint32_t (*core_write_buffer_fn)(uint32_t buffer, uint8_t* data, uint32_t size);
typedef uint32_t (*core_read_delta_fn)(uint8_t* destination, uint32_t offset, uint32_t size);

struct core_io_table {
  core_progress_fn report_progress;
  core_read_source_fn read_source;
  core_write_target_fn write_target_sector;
  core_read_buffer_fn read_back_buffer;
  core_write_buffer_fn write_back_buffer;
  core_read_source_fn read_source_new_key;
};

// Hooks of operations that deltas of other kinds ask for (lists of deleted
// ranges) and that this core does not carry. The defaults installed at the
// start of every run: the three delete-list hooks trace that the wrong
// function was called and set the sticky status 0x8000002b; the four
// others do nothing and answer 0.
typedef uint32_t (*core_hook_fn)(void);
struct core_hook_table {
  core_hook_fn read_all_deletes;
  core_hook_fn fill_deletes;
  core_hook_fn check_deletes_sig;
  core_hook_fn others[4];
};
extern const core_hook_table kv_default_hooks;

struct kv_core_state {
  uint32_t status;
  // Streams of the current section.
  stream_reader* readers;
  stream_buffer** loaded;
  uint32_t coding;
  // Run.
  uint32_t user;
  uint32_t delta_offset;
  uint8_t* scratch;          // scratch sector buffer
  uint8_t* sector_buffer;    // source sector buffer of the apply step
  uint32_t num_buffers;      // external back buffers (main header word 6)
  uint32_t total_buffers;    // buffers of the current section (word 6 + word 7)
  uint32_t buffers_in_use;
  uint32_t* block_table;     // entry i * blocks_per_sector + k: block k of buffer i
  uint32_t block_table_entries;
  uint32_t supplied_buffers; // back buffers the caller gave
  // Core I/O.
  core_read_source_fn read_source;
  core_io_table io;
  core_hook_table hooks;
  core_read_delta_fn read_delta;
  apply_state* apply;
  // Bookkeeping.
  uint32_t last_progress;
  uint32_t operation;
  uint32_t flags;
  uint32_t flags2;
  uint32_t num_sections;
  uint16_t current_section;
  uint32_t body_offset;      // delta offset of the section body
  uint32_t compression;
  excluded_range* excluded;
  uint32_t section_count_word;
  uint32_t old_sector_count;
  uint32_t sectors_verified;
  uint64_t total_old;
  uint64_t total_new;
  uint64_t new_done;
  uint32_t section_units;
  uint32_t resume_position;
  // Geometry of the current run and section.
  uint32_t image_start;
  uint32_t image_size;
  uint32_t sector_size;
  uint32_t blocks_per_sector;
  uint32_t word15;
  uint32_t section_base;
  uint32_t old_length;
  uint32_t new_length;
  uint32_t old_signature;
  uint32_t section_words[25];
  section_record* section;
  // Set while the current section has fewer external buffers than the
  // delta and internal ones: its buffers from kv_first_internal on are
  // image sectors even below num_buffers.
  uint32_t internal_overlap;
};

// Whether buffer i of the current section is an external back buffer.
inline bool kv_buffer_external(const kv_core_state& state, uint32_t i, uint32_t first_internal) {
  return i < state.num_buffers && !(state.internal_overlap && i >= first_internal);
}

extern kv_core_state vcmG;
extern uint32_t kv_block_size;
extern uint32_t kv_first_sector_check;
extern uint8_t* kv_ram_copy;
extern uint32_t kv_first_internal;
// The caller's block addresses of the external back buffers (for the run).
extern const uint32_t* kv_backup_addresses;
// Per section: image address of its last buffer when that is an internal
// one (where its 'KVLT' marker is written), else KV_NO_MARKER_PLACE.
extern uint32_t* kv_marker_places;
#define KV_NO_MARKER_PLACE 0xFFFFFFFFu
extern uint32_t* kv_resume_positions;

// A resume position counts update-order steps in its low 16 bits: 2k once
// the sectors at the first k places of the order hold their new bytes,
// 2k + 1 where the write of the sector at place k may have been cut.
inline uint32_t resume_step(uint32_t position) { return position & 0xFFFFu; }
// The places of the update order whose sectors are written.
inline uint32_t resume_written(uint32_t position) { return resume_step(position) / 2; }

#endif
