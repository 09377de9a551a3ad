// Kept section states of a staged update.
#include "engine/compressed/comp_staged.h"

#include "engine/codec/zhandlers.h"
#include "engine/compressed/comp_path.h"
#include "engine/core_status.h"
#include "engine/engine_lib.h"
#include "engine/kv_engine.h"
#include "engine/mal.h"

// Keeps the state of several sections apart although the engine works on one live core state and
// one live pair of layouts. staged_alloc makes the room and must come first; staged_save copies
// the live state into a slot, staged_sort orders the slots by section base, and
// staged_second_stage brings them back one at a time, in section-number order, to run the update
// pass on each. With a single section there are no copies: a null cores pointer marks that case,
// and the live objects themselves are the kept state.
staged_states comp_staged;

namespace {

// Layouts hold pointers to each other and to their core, so a byte copy still points at the
// objects it was copied from. This has to run after every copy or move of a pair.
void link(comp_layout *target, comp_layout *source, kv_core_state *core) {
  target->other = source;
  source->other = target;
  target->core = core;
  source->core = core;
  target->source_flag = 0;
  source->source_flag = 1;
}

// Hooks run before each section of the second stage; nothing to prepare
// on this board.
uint32_t stage_hook_prepare(uint32_t) { return 0; }
uint32_t stage_hook_section(uint32_t) { return 0; }

// Internal-arena records that hold pointers and 64-bit words.
void *alloc_records(uint32_t size) {
  // The stricter of the two alignments serves both pointer tables and core states. It is also the
  // number of spare bytes requested, enough because rounding up moves the start by at most align -
  // 1.
  const uintptr_t align = alignof(kv_core_state) > alignof(void *) ? alignof(kv_core_state) : alignof(void *);
  uint8_t *p = (uint8_t *)mal_allocate_internal(size + (uint32_t)align);
  if (p == nullptr) return nullptr;
  // With align 8, an address ending in 0x3 becomes 0xA after adding 7, and masking gives 0x8.
  return (void *)(((uintptr_t)p + align - 1) & ~(align - 1));
}

}  // namespace

uint32_t staged_alloc(uint32_t sections) {
  comp_staged.count = sections;
  comp_staged.cores = nullptr;
  comp_staged.layouts = nullptr;
  comp_staged.source_table = nullptr;
  if (sections == 0) return 0;
  comp_staged.source_table = (comp_layout **)alloc_records(sections * (uint32_t)sizeof(comp_layout *));
  if (comp_staged.source_table == nullptr) return KV_ERR_NO_RAM;
  // Until copies exist, every entry refers to the live source layout, so the table never holds an
  // unset pointer.
  for (uint32_t i = 0; i < sections; i++) comp_staged.source_table[i] = &comp_source_layout;
  if (sections < 2) return 0;
  const uint64_t core_bytes = (uint64_t)sections * sizeof(kv_core_state);
  const uint64_t layout_bytes = 2ull * sections * sizeof(comp_layout);
  // Sizes are computed in 64 bits so a large section count cannot wrap. The limit also leaves room
  // for alloc_records to add its alignment bytes in 32 bits.
  if (core_bytes > 0x7FFFFFFFull || layout_bytes > 0x7FFFFFFFull) return KV_ERR_NO_RAM;
  comp_staged.cores = (kv_core_state *)alloc_records((uint32_t)core_bytes);
  comp_staged.layouts = (comp_layout *)alloc_records((uint32_t)layout_bytes);
  // Both pointers are cleared together, since the other functions test cores alone before they use
  // layouts.
  if (comp_staged.cores == nullptr || comp_staged.layouts == nullptr) {
    comp_staged.cores = nullptr;
    comp_staged.layouts = nullptr;
    return KV_ERR_NO_RAM;
  }
  kv_memset(comp_staged.cores, 0, (uint32_t)core_bytes);
  kv_memset(comp_staged.layouts, 0, (uint32_t)layout_bytes);
  // Layouts lie in pairs, target at 2 * i and source at 2 * i + 1: section slot 3 uses entries 6
  // and 7.
  for (uint32_t i = 0; i < sections; i++) comp_staged.source_table[i] = &comp_staged.layouts[2 * i + 1];
  return 0;
}

void staged_save(uint32_t s) {
  if (s >= comp_staged.count || comp_staged.source_table == nullptr) return;
  if (comp_staged.cores == nullptr) {
    link(&comp_target_layout, &comp_source_layout, &vcmG);
    comp_staged.source_table[s] = &comp_source_layout;
    return;
  }
  kv_core_state *core = &comp_staged.cores[s];
  comp_layout *target = &comp_staged.layouts[2 * s];
  comp_layout *source = &comp_staged.layouts[2 * s + 1];
  kv_memcpy(core, &vcmG, sizeof(kv_core_state));
  kv_memcpy(target, &comp_target_layout, sizeof(comp_layout));
  kv_memcpy(source, &comp_source_layout, sizeof(comp_layout));
  link(target, source, core);
  comp_staged.source_table[s] = source;
}

// Takes a slot index, not a section number; the two can differ once the slots are sorted. While
// the section is live, its table entry points at the live source layout, until staged_save points
// it back at the copy.
void staged_restore(uint32_t i) {
  if (i >= comp_staged.count || comp_staged.source_table == nullptr) return;
  if (comp_staged.cores != nullptr) {
    kv_memcpy(&vcmG, &comp_staged.cores[i], sizeof(kv_core_state));
    kv_memcpy(&comp_target_layout, &comp_staged.layouts[2 * i], sizeof(comp_layout));
    kv_memcpy(&comp_source_layout, &comp_staged.layouts[2 * i + 1], sizeof(comp_layout));
  }
  link(&comp_target_layout, &comp_source_layout, &vcmG);
  comp_staged.source_table[i] = &comp_source_layout;
}

// Returns the slot that holds the section, or -1. Without copies just section 0 can be found, in
// slot 0.
int staged_find(uint32_t section_number) {
  if (comp_staged.cores == nullptr) return comp_staged.count > 0 && section_number == 0 ? 0 : -1;
  for (uint32_t i = 0; i < comp_staged.count; i++)
    if (comp_staged.cores[i].current_section == section_number) return (int)i;
  return -1;
}

void staged_sort(void) {
  // Insertion sort by section base; a core state moves together with its
  // two layouts so that every kept state stays whole.
  if (comp_staged.cores == nullptr) return;
  for (uint32_t i = 1; i < comp_staged.count; i++) {
    // Bases 30, 10, 20 become 10, 30, 20 and then 10, 20, 30. The strict comparison leaves slots
    // with equal bases in their order.
    for (uint32_t j = i; j > 0 && comp_staged.cores[j - 1].section_base > comp_staged.cores[j].section_base; j--) {
      kv_core_state core;
      comp_layout pair[2];
      kv_memcpy(&core, &comp_staged.cores[j], sizeof core);
      kv_memcpy(&comp_staged.cores[j], &comp_staged.cores[j - 1], sizeof core);
      kv_memcpy(&comp_staged.cores[j - 1], &core, sizeof core);
      kv_memcpy(pair, &comp_staged.layouts[2 * j], sizeof pair);
      kv_memcpy(&comp_staged.layouts[2 * j], &comp_staged.layouts[2 * (j - 1)], sizeof pair);
      kv_memcpy(&comp_staged.layouts[2 * (j - 1)], pair, sizeof pair);
    }
  }
  // The swaps moved raw bytes, so links still name the old slots; all are rebuilt from the final
  // positions.
  for (uint32_t i = 0; i < comp_staged.count; i++) {
    link(&comp_staged.layouts[2 * i], &comp_staged.layouts[2 * i + 1], &comp_staged.cores[i]);
    comp_staged.source_table[i] = &comp_staged.layouts[2 * i + 1];
  }
}

// The codec's compatibility settings of the kept section's images, as its
// set-up in the first stage made them: every run starts from the defaults,
// and the sections kept may have been set up with different ones.
static void restore_compat(void) {
  comp_layout *layouts[2] = {&comp_source_layout, &comp_target_layout};
  for (comp_layout *L : layouts) {
    if (vcmG.compression == 14)
      compat_table_register(L->source_flag, L->blob.data, L->blob.length);
    else
      set_compat_from_blob(L->blob.data, L->blob.length);
  }
}

uint32_t staged_second_stage(uint32_t operation, uint32_t user, comp_update_pass_fn update_pass) {
  if (comp_staged.count == 0) return vcmG.status;
  for (uint32_t v = 0; v < comp_staged.count; v++) {
    int i = staged_find(v);
    if (i < 0) {
      // Every section is kept by the first stage; a missing one is a
      // damaged state, never a reason to skip a section silently.
      return core_status_corrupt();
    }
    // Must precede the assignments below: restoring a copy overwrites the whole core state,
    // operation and user included.
    staged_restore((uint32_t)i);
    uint32_t status = stage_hook_prepare(v);
    if (status == 0) status = stage_hook_section(v);
    if (status) return core_status_set(status);
    vcmG.current_section = (uint16_t)v;
    vcmG.user = user;
    vcmG.operation = operation;
    if (vcmG.compression == 0) continue;
    status = upi_comp_select_codec(vcmG.compression, nullptr, nullptr, cramfs_fix_pointers);
    if (status == 0) restore_compat();
    // A null callback ends the stage with a corrupt status instead of passing the section as
    // updated.
    if (status == 0) status = update_pass ? update_pass() : KV_ERR_CORRUPT;
    vcmG.resume_position = 0x7FFFFFFFu;
    if (status) return core_status_keep_first_answer_own(status);
    // Writes the state after the pass back to the same slot i, not v, so sorted slots keep their
    // own sections.
    staged_save((uint32_t)i);
  }
  return vcmG.status;
}
