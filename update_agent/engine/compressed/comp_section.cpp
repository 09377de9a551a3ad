// Set-up of a compressed section and its dispatch from the image core.
#include "engine/compressed/comp_section.h"

#include "engine/codec/comp_layout.h"
#include "engine/codec/zcodec.h"
#include "engine/compressed/comp_path.h"
#include "engine/compressed/comp_buffers.h"
#include "engine/compressed/comp_staged.h"
#include "engine/compressed/comp_update.h"
#include "engine/image_core.h"
#include "engine/schedule.h"
#include "engine/scout.h"
#include "engine/section_tables.h"
#include "engine/core_io.h"
#include "engine/core_state.h"
#include "engine/core_status.h"
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/kv_engine.h"
#include "engine/mal.h"
#include "engine/stream_reader.h"

namespace {

uint32_t excluded_count(void) { return vcmG.excluded == nullptr ? 0 : vcmG.section_words[DH_EXCLUDED]; }

// Scout pass: the section's code-filter lists and filter block are read
// (and malformed ones refused) here, before any section of the run writes;
// the update pass would find them only after the sections before it were
// rewritten. Stream 1 is read from its start again by the update pass.
uint32_t check_filter_lists(void) {
  void *start_mark = mal_allocate(0);
  void *finish_mark = mal_allocate_from_end(0);
  section_record *r = (section_record *)mal_allocate_record(sizeof(section_record));
  uint32_t status = r ? 0 : KV_ERR_NO_RAM;
  if (!status) {
    kv_memset(r, 0, sizeof(*r));
    status = prepare_section_filter(r, 0);
  }
  mal_free_start(start_mark);
  mal_set_free_finish(finish_mark);
  stream_reader *st = &vcmG.readers[1];
  stream_reader_setup(st, vcmG.coding, 1, st->first_offset, st->length);
  vcmG.loaded[1] = nullptr;
  return status ? core_status_keep_first(status) : 0;
}

}  // namespace

uint32_t upi_comp_init_section(uint32_t type, uint32_t pass, uint32_t resume_position) {
  (void)pass;
  (void)resume_position;
  kv_ram_copy = nullptr;
  vcmG.scratch = nullptr;
  stream_reader *r = &vcmG.readers[0];
  stream_buffer *slot = nullptr;
  uint32_t status = stream_open_reader(r, vcmG.coding, &slot);
  if (status) return core_status_keep_first(status);

  comp_layout *T = &comp_target_layout, *S = &comp_source_layout;
  kv_memset(T, 0, sizeof(*T));
  kv_memset(S, 0, sizeof(*S));
  S->source_flag = 1;
  T->source_flag = 0;
  T->core = S->core = &vcmG;
  T->other = S;
  S->other = T;
  comp_bind_section_calls(T, S);

  // A refused type is stored; the reads below then end with it before
  // anything is written.
  uint32_t alignment = 1;
  upi_comp_select_codec(type, &alignment, nullptr, cramfs_fix_pointers);
  status = upi_comp_read_layout(T, vcmG.new_length, r, alignment);
  if (!status) status = upi_comp_read_layout(S, vcmG.old_length, r, alignment);
  if (status) return core_status_keep_first(status);
  upi_comp_select_codec(type, &alignment, S, cramfs_fix_pointers);
  upi_comp_select_codec(type, &alignment, T, cramfs_fix_pointers);
  if (vcmG.status) return vcmG.status;

  S->window = (uint8_t *)mal_allocate(COMP_WINDOW_SIZE);
  T->window = (uint8_t *)mal_allocate(COMP_WINDOW_SIZE);
  if (S->window == nullptr || T->window == nullptr) return core_status_keep_first(KV_ERR_NO_RAM);

  const uint32_t n = excluded_count();
  S->excluded_prefix = comp_excluded_prefix(vcmG.excluded, n, 0);
  T->excluded_prefix = comp_excluded_prefix(vcmG.excluded, n, 1);

  // The checkpoint tables follow the layouts in stream 0; they are read in
  // every pass so that a damaged table is refused before the first write.
  status = upi_comp_read_checkpoints(T, r);
  if (!status) status = upi_comp_read_checkpoints(S, r);
  if (status) return core_status_keep_first(status);
  return chunk_cache_init();
}

namespace {

// The update pass: tables for applying, the schedule, the back buffers and the
// source checkpoints they keep, then the update pass.
uint32_t update_pass(uint32_t resume_position) {
  uint32_t status = upi_scout_section(KV_PASS_UPDATE);
  if (status) return core_status_keep_first(status);
  section_record *r = vcmG.section;
  vcmG.resume_position = resume_position;
  if (vcmG.operation == KV_OP_UPDATE_NO_SCOUT && resume_position == 0) {
    // No scout pass placed the section: the sectors an earlier run wrote
    // are skipped (a finished section is left as it is), and the one it was
    // cut writing is rebuilt from its saved buffers. Every rebuilt sector is
    // checked against its new signature before it is written.
    status = resume_compressed_without_scout(r);
    if (status) return core_status_keep_first(status);
    resume_position = vcmG.resume_position;
  }
  const uint32_t n2 = 2 * r->changed;
  // Every changed sector already holds its new bytes: nothing to rebuild
  // (under verify-target the scout has compared them).
  if (resume_step(resume_position) >= n2) return 0;
  status = prepare_section_filter(r, 0);
  if (status) return core_status_keep_first(status);
  status = schedule_normal(r);
  if (!status) comp_lay_out_stream_positions(r);
  if (!status) status = preload_back_buffers(r, resume_position);
  if (!status && resume_position > 0 && resume_position < n2)
    status = upi_comp_restore_checkpoints(r, &comp_source_layout, resume_position, &comp_target_layout);
  if (status) return core_status_keep_first(status);
  vcmG.section_units = 2 * resume_written(resume_position);
  // The first stage of a staged update keeps the prepared section for the
  // second one.
  if (vcmG.operation == KV_OP_STAGED_UPDATE) return 0;
  return upi_comp_update_section();
}

}  // namespace

uint32_t comp_run_section(uint32_t type, uint32_t pass, uint32_t resume_position) {
  void *start_mark = mal_allocate(0);
  void *finish_mark = mal_allocate_from_end(0);
  uint32_t status = upi_comp_init_section(type, pass, resume_position);
  if (!status && pass == KV_PASS_CHECK) {
    // A later section of a run without the scout pass: its plan and filter
    // lists are checked before the run's first write, the image not read.
    status = validate_section_plan();
    if (!status) status = check_filter_lists();
  } else if (!status && pass == 0) {
    // The physical image must be the source the delta was made for, or a
    // run of it that was cut: the scout finds where it goes on.
    if (check_section_source()) {
      vcmG.resume_position = 0;
      if (vcmG.operation != KV_OP_VERIFY_SOURCE) status = validate_section_plan();
    } else if (vcmG.status) {
      status = vcmG.status;
    } else if (vcmG.operation == KV_OP_VERIFY_SOURCE) {
      // Verify-source of a compressed section is decided by its scout: an
      // image with sectors already updated ends with 0x80000136, one that
      // matches neither version with 0x8000000e.
      status = upi_scout_section(KV_PASS_SCOUT);
    } else {
      status = upi_scout_section(KV_PASS_SCOUT);
      if (!status && vcmG.resume_position != 2 * vcmG.section->changed) status = validate_section_plan();
    }
    if (!status && vcmG.operation != KV_OP_VERIFY_SOURCE &&
        (vcmG.section == nullptr || vcmG.resume_position != 2 * vcmG.section->changed))
      status = check_filter_lists();
  } else if (!status) {
    status = update_pass(resume_position);
    if (!status && vcmG.operation == KV_OP_STAGED_UPDATE) {
      kv_keep_section = 1;
      return 0;
    }
    if (!status) {
      vcmG.new_done += vcmG.new_length;
      vcmG.section = nullptr;
      status = upi_progress();
    }
  }
  vcmG.section = nullptr;
  kv_ram_copy = nullptr;
  vcmG.scratch = nullptr;
  vcmG.sector_buffer = nullptr;
  mal_free_start(start_mark);
  mal_set_free_finish(finish_mark);
  return status;
}
