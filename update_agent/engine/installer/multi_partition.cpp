// The multi-partition steps: merge of all relevant component records into
// the component table, scout, planning, preprocess, feasibility, update and
// the final step, with the recovery manager told of each step.
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/installer/efd_classes.h"
#include "engine/installer/installer.h"
#include "engine/mal.h"

namespace {

// The which argument is one of PE_CONTENT to PE_AUX3, numbered 0 to 6 to match the seven slots of
// objects. The number passed to efd_call on such an object selects an operation of that object's
// kind, so 0 on a planner and 0 on an updater take different arguments.
void* object(const mp_context* ctx, uint32_t partition, uint32_t which) { return ctx->entries[partition].objects[which]; }
bool is_relevant(const mp_context* ctx, uint32_t i) { return ctx->entries[i].w[PE_RELEVANT] != 0; }
// Takes a PP_ index, counted from the start of the parameter copy, and adds PE_PARAMS: index 0 is
// entry word 7. The PE_ indexes go straight into w instead.
uint32_t pp(const mp_context* ctx, uint32_t i, uint32_t word) { return ctx->entries[i].w[PE_PARAMS + word]; }
uintptr_t as_arg(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Mount path `mount` covers `folder` when it is the whole folder, is
// followed by '/' in it, or is one character long.
uint32_t covering_length(const uint16_t* mount, const uint16_t* folder) {
  if (!mount || !mount[0]) return 0;
  // The loop cannot run past the end of folder, because its terminating zero differs from the
  // nonzero mount character and stops the count.
  uint32_t n = 0;
  while (mount[n] && folder[n] == mount[n]) ++n;
  if (mount[n]) return 0;
  // Mount "/data" covers "/data/tmp" with 5, since folder[5] is '/', but not "/database", where
  // folder[5] is 'b'. Mount "/" covers "/data" with 1 although the next character is 'd'; without
  // the length-one case a root mount would cover only itself.
  if (folder[n] == 0 || folder[n] == '/' || n == 1) return n;
  return 0;
}

// With an empty id list only records carrying EFD_ANY_RECORD_ID pass. mp_init sets the count to 0
// when the list pointer is null, so the loop does not read through it.
bool record_id_accepted(const mp_context* ctx, uint32_t id) {
  if (id == EFD_ANY_RECORD_ID) return true;
  for (uint32_t i = 0; i < ctx->record_id_count; ++i)
    if (ctx->record_ids[i] == id) return true;
  return false;
}

// Applies one record to the component table. The partition's content handler supplies the table
// entry for the record's path, and this function then fills that entry from the record's words. A
// handler that answers no entry makes the record a no-op, not an error.
uint32_t merge_record(mp_context* ctx, const component_record* record, uint32_t data_offset, uint32_t partition) {
  const uint16_t* paths[2] = {nullptr, nullptr};
  uint32_t lengths[2] = {0, 0};
  uint32_t status = record_string(record, CR_PATH1, &paths[0], &lengths[0]);
  if (!status) status = record_string(record, CR_PATH2, &paths[1], &lengths[1]);
  if (status) return status;
  // The mark is taken before the first path copy, so one release gives back both copies, also when
  // the second allocation fails.
  const uintptr_t mark = efd_scratch.current_start;
  uintptr_t copies[2] = {0, 0};
  for (uint32_t i = 0; i < 2; ++i) {
    if (!lengths[i]) continue;
    // Lengths count 16-bit characters with the terminator included, hence the factor 2 and no
    // extra room for a zero. An absent string has length 0, and its copy stays 0 in the handler
    // call.
    copies[i] = efd_scratch_alloc_start(&efd_scratch, 2 * lengths[i]);
    if (!copies[i]) {
      kv_trace("KV Error - %x - Cannot allocate RAM\n", KV_ERR_NO_RAM);
      efd_scratch_release_start(&efd_scratch, mark);
      return KV_ERR_NO_RAM;
    }
    kv_memcpy(reinterpret_cast<void*>(copies[i]), paths[i], 2 * lengths[i]);
  }
  const uint32_t action = record->words[CR_ACTION];
  ct_entry_words* added = nullptr;
  // Action 1 is looked up by the second path, other actions by the first. The copies live only
  // until the release after this call.
  status = efd_call(object(ctx, partition, PE_CONTENT), 1, as_arg(&ctx->table), action == 1 ? copies[1] : copies[0],
                    as_arg(record), as_arg(&added));
  efd_scratch_release_start(&efd_scratch, mark);
  if (status) return status;
  if (!added) return 0;
  uint32_t* w = added->w;
  const uint32_t* r = record->words;
  w[CT_FLAGS] = r[CR_FLAGS];
  w[CT_TARGET_SIZE] = r[CR_TARGET_SIZE];
  w[CT_TARGET2] = r[CR_TARGET2];
  w[11] = r[15];
  w[12] = r[16];
  w[CT_ACTION] = r[CR_ACTION];
  w[25] = r[18];
  w[27] = r[21];
  w[28] = r[22];
  w[29] = r[23];
  w[CT_DATA_OFFSET] = data_offset;
  // Keeps a second copy of the start word as it stands at merge time, before planning_step hands
  // the table to the planners.
  w[CT_START_COPY] = w[CT_START];
  // Ordinals number the action 3 entries in record order across all partitions, starting from the
  // 0 that mp_init leaves in the context.
  if (action == 3) w[CT_ORDINAL] = ctx->ordinal++;
  // Action 1 assigns the entry to the record's partition. For other actions the entry already has
  // a partition, and one that disagrees with the record ends the merge with
  // KV_ERR_OTHER_PARTITION.
  if (action == 1)
    w[CT_PARTITION] = partition;
  else if (w[CT_PARTITION] != partition)
    return KV_ERR_OTHER_PARTITION;
  // The attribute groups go through auxiliary objects 1 and 2, which report
  // none for an image partition.
  uint8_t has_attributes = 0;
  efd_call(object(ctx, partition, PE_AUX1), 0, 0, as_arg(&has_attributes));
  efd_call(object(ctx, partition, PE_AUX2), 0, 0, as_arg(&has_attributes));
  if (has_attributes) w[CT_FLAGS] |= 0x20000u;
  return 0;
}

// Builds the component table in two walks over the records: the first only counts, so the table
// can be allocated in one piece, and the second applies the records. Between the walks the content
// handlers are given the table, and every entry found in it starts out as unchanged.
uint32_t merge(mp_context* ctx) {
  dp_context dp;
  uint32_t status = dp_parse_header(&dp, ctx->component_ids, ctx->component_id_count, ctx->wanted);
  if (status) return status;
  for (uint32_t i = 0; i < ctx->partition_count; ++i) {
    if (!is_relevant(ctx, i)) continue;
    partition_entry* entry = &ctx->entries[i];
    status = efd_call(entry->objects[PE_CONTENT], 0, as_arg(entry), pp(ctx, i, PP_BLOCK_SIZE), i, entry->w[PE_SOURCE],
                      pp(ctx, i, PP_START), pp(ctx, i, PP_SIZE), pp(ctx, i, PP_FS0), ctx->resume);
    if (status) return status;
    // Marks the content object of the partition where the run starts, which in a fresh run is
    // partition 0.
    if (i == ctx->resume_index) static_cast<efd_image_partition*>(entry->objects[PE_CONTENT])->being_resumed = 1;
  }
  // Capacity: the records of every relevant partition but those of action 1.
  uint32_t capacity = 0;
  component_record record;
  dp.verify = 0;
  status = dp_first_record(&dp, &record, nullptr);
  while (status == 0) {
    uint32_t partition = 0;
    status = dp_record_partition(&record, ctx->entries, ctx->partition_count, &partition);
    if (status) break;
    if (is_relevant(ctx, partition) && record.words[CR_ACTION] != 1) ++capacity;
    status = dp_next_record(&dp, &record, nullptr);
  }
  dp_close_walk(&dp);
  // The walk ends normally with KV_ERR_NO_MORE_RECORDS, so here that status means success and
  // anything else is a real failure. The walk is closed before this test so that the records are
  // given back on both ways out.
  if (status != KV_ERR_NO_MORE_RECORDS) return status;
  // Computed in 64 bits because the product can exceed 32: at 120 bytes an entry, 35,791,394
  // entries still fit, while one more gives 4,294,967,400 and is refused instead of wrapping to a
  // tiny table.
  const uint64_t bytes = static_cast<uint64_t>(capacity) * CT_ENTRY_BYTES;
  uintptr_t table = bytes <= 0xFFFFFFFFull ? efd_scratch_alloc_end(&efd_scratch, static_cast<uint32_t>(bytes)) : 0;
  // A zero address is an error only when entries are needed; with capacity 0 the run goes on with
  // an empty table.
  if (!table && capacity) {
    kv_trace("KV Error - %x - Cannot allocate RAM. Requested - 0x%x bytes\n", KV_ERR_NO_RAM, static_cast<uint32_t>(bytes));
    return KV_ERR_NO_RAM;
  }
  ctx->table.entries = reinterpret_cast<ct_entry_words*>(table);
  ctx->table.count = 0;
  ctx->table.capacity = capacity;
  ctx->table.key = 0;
  // Partitions before resume_index are left out here, in the second record walk and in call 11, so
  // these three must keep the same lower bound.
  for (uint32_t i = ctx->resume_index; i < ctx->partition_count; ++i)
    if (is_relevant(ctx, i)) efd_call(object(ctx, i, PE_CONTENT), 4, as_arg(&ctx->table));
  // A verify-source run stops after the scout, so its merge takes 0 to 25 percent and its scout 25
  // to 100. Other runs use 0 to 5 here, 5 to 20 for the scout and 20 to 100 from planning on.
  status = progress_set_range(&efd_progress, 0, ctx->operation == KV_OP_VERIFY_SOURCE ? 25 : 5, capacity);
  if (status) return status;
  // Targets start equal to sources, so a component without an accepted record counts as unchanged.
  // merge_record later overwrites the first two targets, which is why this loop must come before
  // the second walk.
  for (uint32_t i = 0; i < ctx->table.count; ++i) {
    uint32_t* entry_words = ctx->table.entries[i].w;
    entry_words[CT_TARGET_SIZE] = entry_words[CT_SOURCE_SIZE];
    entry_words[CT_TARGET2] = entry_words[CT_SOURCE2];
    entry_words[CT_TARGET3] = entry_words[CT_SOURCE3];
    entry_words[CT_TARGET4] = entry_words[CT_SOURCE4];
  }
  ct_sort(&ctx->table, 1, 1);
  uint32_t data_offset = 0;
  dp.verify = 1;
  status = dp_first_record(&dp, &record, &data_offset);
  while (status == 0) {
    progress_set_weight(&efd_progress, 1);
    if (record_id_accepted(ctx, record.words[CR_ID])) {
      uint32_t partition = 0;
      status = dp_record_partition(&record, ctx->entries, ctx->partition_count, &partition);
      // Records of partitions before the resume point are passed over without an error, since
      // those partitions have no part in the rest of the merge.
      if (status == 0 && partition >= ctx->resume_index) status = merge_record(ctx, &record, data_offset, partition);
      if (status) break;
    }
    status = dp_next_record(&dp, &record, &data_offset);
  }
  dp_close_walk(&dp);
  if (status != KV_ERR_NO_MORE_RECORDS) return status;
  for (uint32_t i = ctx->resume_index; i < ctx->partition_count; ++i)
    if (is_relevant(ctx, i)) efd_call(object(ctx, i, PE_CONTENT), 11, as_arg(&ctx->table));
  ctx->total_weight = 0;
  for (uint32_t i = 0; i < ctx->table.count; ++i) {
    // The total weight is the sum of the target sizes, leaving out entries whose size is
    // 0xFFFFFFFF. Sizes 100, 0xFFFFFFFF and 50 give 150. The scout and update progress ranges are
    // both based on this total.
    const uint32_t weight = ctx->table.entries[i].w[CT_TARGET_SIZE];
    if (weight != 0xFFFFFFFFu) ctx->total_weight += weight;
  }
  // Sorted again because merging and call 11 have worked on the table since the first sort.
  ct_sort(&ctx->table, 1, 1);
  return 0;
}

uint32_t scout_step(mp_context* ctx) {
  const bool verify_source = ctx->operation == KV_OP_VERIFY_SOURCE;
  uint32_t status = progress_set_range(&efd_progress, verify_source ? 25 : 5, verify_source ? 100 : 20, ctx->total_weight);
  if (status) return status;
  if (mp_recovery_run(ctx) && efd_call(ctx->recovery, 19) == 0) {
    // A verify-source request cannot be answered on a recovery run when the recovery manager
    // answers 0 to call 19, so it ends with an error rather than a verdict on the image.
    if (ctx->operation == KV_OP_VERIFY_SOURCE) {
      kv_trace("KV Error - %x - Image does not match. Scout does not succeed on a recovery run\n", KV_ERR_SCOUT_RECOVERY);
      return KV_ERR_SCOUT_RECOVERY;
    }
    kv_trace("KV_Trace message ==> Skipping Scout step since we are in a recovery run.\n");
  }
  // With a recovery manager that does not need the scout first, only a
  // verify-source run scouts here; updates scout inside the image core.
  if (efd_call(ctx->recovery, 19) != 0 && ctx->operation != KV_OP_VERIFY_SOURCE) return 0;
  for (uint32_t i = 0; i < ctx->partition_count; ++i) {
    if (is_relevant(ctx, i)) {
      kv_trace("KV_Trace message ==> Performing scout on files of partition No. %x\n", i);
      status = efd_call(object(ctx, i, PE_UPDATER), 1);
      if (status) return status;
    } else {
      kv_trace("KV_Trace message ==> No call for scout in partition No. %x, because there are no relevant deltas\n", i);
    }
  }
  return 0;
}

// Runs the planners over the table, one partition after another from the resume point. It needs
// the content objects and the table that merge has set up.
uint32_t planning_step(mp_context* ctx) {
  for (uint32_t i = ctx->resume_index; i < ctx->partition_count; ++i) {
    if (!is_relevant(ctx, i)) {
      kv_trace("KV_Trace message ==> No call for planning of new memory in partition No. %x, because there are no relevant "
               "deltas\n",
               i);
      continue;
    }
    kv_trace("KV_Trace message ==> Planning new memory structure for partition No. %x\n", i);
    void* planner = object(ctx, i, PE_PLANNER);
    // The planner is first bound to its parameters and content object, then takes the table
    // through operations 3, 1 and 2 in that order. The first failure skips the rest and ends the
    // step.
    uint32_t status = efd_call(planner, 0, as_arg(&ctx->entries[i].w[PE_PARAMS]), as_arg(object(ctx, i, PE_CONTENT)));
    if (!status) status = efd_call(planner, 3, as_arg(&ctx->table));
    if (!status) status = efd_call(planner, 1, as_arg(&ctx->table));
    if (!status) status = efd_call(planner, 2, as_arg(&ctx->table));
    if (status) return status;
  }
  // The merge left the table sorted with key 1. From here on the steps get it sorted with key 4,
  // and a failed sort fails the planning step.
  return ct_sort(&ctx->table, 4, 1);
}

uint32_t preprocess_step(mp_context* ctx) {
  for (uint32_t i = ctx->resume_index; i < ctx->partition_count; ++i) {
    const uint32_t state = ctx->entries[i].w[PE_STATE];
    // A relevant partition is preprocessed when it is fresh (state 0) or was left in state 1; one
    // without relevant deltas only in state 1. Any other state is passed over.
    const bool call = is_relevant(ctx, i) ? (state == 0 || state == 1) : state == 1;
    // Only partitions with relevant deltas have an updater.
    if (call && object(ctx, i, PE_UPDATER)) {
      kv_trace("KV_Trace message ==> Calling preprocess update %x\n", i);
      uint32_t status = efd_call(object(ctx, i, PE_UPDATER), 5);
      if (status) return status;
    } else {
      kv_trace("KV_Trace message ==> No call for preprocess update No. %x, because there are no relevant deltas\n", i);
    }
  }
  return 0;
}

// Checks the partitions before update_step starts. The partition holding the temporary folder is
// left out of the loop and checked last.
uint32_t feasibility_step(mp_context* ctx) {
  if (mp_recovery_run(ctx)) {
    kv_trace("KV_Trace message ==> Skipping feasibility check step since we are in a recovery run.\n");
    return 0;
  }
  uint32_t need = 0;
  for (uint32_t i = 0; i < ctx->partition_count; ++i) {
    // temp_partition is -1 when no folder was given, which matches no index, so the loop then
    // covers every relevant partition.
    if (is_relevant(ctx, i) && static_cast<int32_t>(i) != ctx->temp_partition) {
      kv_trace("KV_Trace message ==> Performing feasibility test on partition No. %x\n", i);
      uint32_t status = efd_call(object(ctx, i, PE_UPDATER), 6, as_arg(ctx), need);
      if (status) return status;
    } else if (static_cast<int32_t>(i) != ctx->temp_partition) {
      kv_trace("KV_Trace message ==> No call for feasibility check in partition No. %x, because there are no relevant "
               "deltas\n",
               i);
    }
  }
  if (ctx->temp_partition >= 0) {
    const uint32_t t = static_cast<uint32_t>(ctx->temp_partition);
    if (!is_relevant(ctx, t)) {
      kv_trace("KV_Trace message ==> Perform feasibility test on partition No. %x, with temporary directory and no relevant "
               "deltas\n",
               t);
      // A partition without relevant deltas has no updater to ask, so the recovery manager does
      // the check from the partition's name and mount path.
      return efd_call(ctx->recovery, 17, pp(ctx, t, PP_NAME), pp(ctx, t, PP_MOUNT), need);
    }
    kv_trace("KV_Trace message ==> Performing feasibility test on partition No. %x\n", t);
    return efd_call(object(ctx, t, PE_UPDATER), 6, as_arg(ctx), need);
  }
  return 0;
}

// Updates the partitions in index order, files first and then directories, and reports each stage
// to the recovery manager. The order of these calls matters, as mp_run later asks the same manager
// where to resume.
uint32_t update_step(mp_context* ctx) {
  const bool recovery = mp_recovery_run(ctx) != 0;
  uint32_t status = 0;
  if (!recovery) {
    // Made only on a fresh run, and a failure here ends the step before any partition is updated.
    status = efd_call(ctx->recovery, 5);
    if (status) return status;
  }
  for (uint32_t i = ctx->resume_index; i < ctx->partition_count; ++i) {
    if (!is_relevant(ctx, i)) {
      kv_trace("KV_Trace message ==> No call for update in partition No. %x, because there are no relevant deltas\n", i);
      continue;
    }
    const uint32_t state = ctx->entries[i].w[PE_STATE];
    // States 0 and 1 still need the file update. A partition resumed in another state, such as 2,
    // goes straight to its directory update, as do all partitions in a directories-only run.
    if ((state == 0 || state == 1) && ctx->operation != KV_OP_DIRECTORIES_ONLY) {
      // Call 6 announces a partition that is starting fresh; one resumed in state 1 does not get
      // it a second time.
      if (state == 0) efd_call(ctx->recovery, 6, i);
      // The updater must be given the recovery manager before operation 7, which does the file
      // update.
      status = efd_call(object(ctx, i, PE_UPDATER), 9, as_arg(ctx->recovery));
      if (status) return status;
      if (recovery) efd_call(ctx->recovery, 13, i);
      kv_trace("KV_Trace message ==> Performing file update on files of partition No. %x\n", i);
      status = efd_call(object(ctx, i, PE_UPDATER), 7);
      if (status) return status;
      // Reached only when the file update succeeded. A failure returns earlier, so the manager is
      // not told that this partition's files are finished.
      efd_call(ctx->recovery, 7, i);
    } else {
      kv_trace("\nKV_Trace message ==> Skipping file update step in partition No. %x\n", i);
    }
    kv_trace("KV_Trace message ==> Performing directory update for partition No. %x\n", i);
    status = efd_call(object(ctx, i, PE_CONTENT), 5, as_arg(&ctx->table), ctx->update_flags, as_arg(ctx->recovery));
    if (status) return status;
  }
  efd_call(ctx->recovery, 10);
  return 0;
}

// Runs the steps in their fixed order: merge, updater set-up, scout, planning, preprocess,
// feasibility and update. The first failing step ends the run, and the operation decides which
// steps are left out.
uint32_t mp_update_steps(mp_context* ctx) {
  kv_trace("KV_Trace message ==> Performing merge files\n");
  uint32_t status = merge(ctx);
  // KV_ERR_NO_MORE_DELTAS from the merge does not stop the run; other failures do.
  if (status && status != KV_ERR_NO_MORE_DELTAS) return status;
  // Starts at 0 and not at resume_index because scout_step also calls the updaters from partition
  // 0 on.
  for (uint32_t i = 0; i < ctx->partition_count; ++i) {
    if (!is_relevant(ctx, i)) continue;
    status = efd_call(object(ctx, i, PE_UPDATER), 0, as_arg(ctx), as_arg(&ctx->entries[i].w[PE_PARAMS]),
                      as_arg(object(ctx, i, PE_AUX3)));
    if (status) return status;
  }
  if (ctx->operation == KV_OP_UPDATE_NO_SCOUT || ctx->operation == KV_OP_DIRECTORIES_ONLY) {
    kv_trace("\nKV_Trace message ==> Skipping scout step \n");
  } else {
    status = scout_step(ctx);
    if (status) return status;
    // A verify-source run ends here with progress at 100, before planning or any update.
    if (ctx->operation == KV_OP_VERIFY_SOURCE) return progress_set_range(&efd_progress, 100, 100, 0);
  }
  status = planning_step(ctx);
  if (status) return status;
  status = progress_set_range(&efd_progress, 20, 100, ctx->total_weight);
  if (status) return status;
  if (ctx->operation == KV_OP_DIRECTORIES_ONLY) {
    kv_trace("\nKV_Trace message ==> Skipping preprocess step \n");
    kv_trace("\nKV_Trace message ==> Skipping check feasibility step \n");
  } else {
    status = preprocess_step(ctx);
    if (!status) status = feasibility_step(ctx);
    if (status) return status;
  }
  // Calls 3 and 4 with argument 0 bracket the update step; mp_run uses the same pair with argument
  // 1 around the finishing of a partition in state 3. Call 4 is not made when the update fails.
  efd_call(ctx->recovery, 3, 0);
  status = update_step(ctx);
  if (status) return status;
  efd_call(ctx->recovery, 4, 0);
  return progress_set_range(&efd_progress, 100, 100, 0);
}

}  // namespace

// Meaningful only after mp_run has set resume_index and the states. It stays true once mp_run has
// finished partition 0 from state 3: that state is cleared, but resume_index is then 1. Entry 0 is
// read only when resume_index is 0, so there must be at least one partition.
int mp_recovery_run(const mp_context* ctx) { return ctx->resume_index > 0 || ctx->entries[0].w[PE_STATE] != 0; }

void efd_no_partition_to_update(void) {
  progress_set_range(&efd_progress, 0, 0, 0);
  kv_trace("\nKV_Trace message ==> No partition to update on the handset\n");
  progress_set_range(&efd_progress, 100, 100, 0);
}

// Puts a four-byte result word at the end of the arena and does not release it, because its
// address is handed to the caller. Either output pointer may be null and is then skipped.
uint32_t efd_write_result(mp_context* ctx) {
  uintptr_t record = efd_scratch_alloc_end(&efd_scratch, 4);
  if (!record) return KV_ERR_NO_RAM;
  *reinterpret_cast<uint32_t*>(record) = EFD_RESULT_VALUE;
  if (ctx->result_address_out) *ctx->result_address_out = static_cast<uint32_t>(record);
  if (ctx->result_size_out) *ctx->result_size_out = 4;
  return 0;
}

// Prepares the context for mp_run: copies the parameters, finds the partition of the temporary
// folder, starts the recovery manager and reserves the run's buffers. The partition entries must
// already be filled in.
uint32_t mp_init(mp_context* ctx, uint32_t count, partition_entry* entries, const efd_params* params) {
  // The caller sets the recovery manager before this call, so it is saved across the clearing of
  // the context.
  void* recovery = ctx->recovery;
  kv_memset(ctx, 0, sizeof(*ctx));
  ctx->recovery = recovery;
  ctx->partition_count = count;
  ctx->entries = entries;
  ctx->record_id_count = params->record_id_count;
  ctx->record_ids = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(params->record_ids));
  if (!ctx->record_ids) ctx->record_id_count = 0;
  ctx->resume = params->resume ? 1 : 0;
  ctx->temp_folder = reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(params->temp_folder));
  ctx->result_address_out = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(params->result_address_out));
  ctx->result_size_out = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(params->result_size_out));
  ctx->component_ids = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(params->component_ids));
  ctx->component_id_count = params->component_id_count;
  ctx->wanted = params->wanted_kind;
  ctx->operation = params->operation;
  ctx->temp_partition = -1;
  if (ctx->temp_folder && ctx->temp_folder[0]) {
    uint32_t best = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t covered = covering_length(
          reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(pp(ctx, i, PP_MOUNT))), ctx->temp_folder);
      // The longest covering mount wins: for folder "/data/tmp", mounts "/" and "/data" give 1 and
      // 5, so the second is taken. On equal lengths the lower index stays. A folder that no mount
      // covers is an error.
      if (covered > best) {
        best = covered;
        ctx->temp_partition = static_cast<int32_t>(i);
      }
    }
    if (ctx->temp_partition < 0) return KV_ERR_TEMP_FOLDER;
  }
  uint8_t head[32];
  uint32_t status = read_delta_traced(head, 0, sizeof(head));
  if (status) return status;
  // The package size is the little-endian word at bytes 28 to 31. Requiring at least 80 also keeps
  // size - 4 below from wrapping.
  const uint32_t size = kv_load_u32_le(head + 28);
  if (size < 80) {
    kv_trace("KV Error - %x - Invalid DP header. DP size is smaller than expected header size. DP size - 0x%x\n",
             KV_ERR_DP_HEADER, size);
    return KV_ERR_DP_HEADER;
  }
  uint32_t crc = 0;
  // The last four bytes of the package are left out of the CRC. The value is not compared here but
  // goes to the recovery manager along with the component selection.
  status = dp_crc_range(&crc, 0, size - 4);
  if (status) return status;
  status = efd_call(ctx->recovery, 0, as_arg(ctx), crc, as_arg(ctx->component_ids), ctx->component_id_count, ctx->wanted);
  if (status) return status;
  uint32_t largest = 0, counted = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!is_relevant(ctx, i)) continue;
    entries[i].w[PE_WORD26] = 0;
    const uint32_t p8 = pp(ctx, i, PP_PATH8), p9 = pp(ctx, i, PP_PATH9);
    // Two set paths are compared as text. If only one is set they differ, and if neither is set
    // they count as equal.
    const bool differ = (p8 && p9) ? kv_wcscmp(reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(p8)),
                                               reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(p9))) != 0
                                   : (p8 != 0) != (p9 != 0);
    entries[i].w[PE_PATHS_DIFFER] = differ ? 1 : 0;
    // mp_run overwrites the states only up to the partition where it resumes, so the relevant ones
    // after it keep this 0 and are treated as fresh.
    entries[i].w[PE_STATE] = 0;
    // The largest block size includes partitions of ROM types 2 and 3, although they get no row in
    // the partition table.
    if (pp(ctx, i, PP_BLOCK_SIZE) > largest) largest = pp(ctx, i, PP_BLOCK_SIZE);
    const uint32_t rom = pp(ctx, i, PP_ROM_TYPE);
    if (rom != 2 && rom != 3) ++counted;
  }
  // A block buffer, the partition table and the back-buffer cache record
  // stay reserved for the whole run.
  const uintptr_t block = efd_scratch_alloc_end(&efd_scratch, largest);
  const uintptr_t table = block ? efd_scratch_alloc_end(&efd_scratch, 12 * counted) : 0;
  // The cache record is two words followed by room for one block. The bound keeps 8 + largest from
  // wrapping, and the chained conditions stop further allocations after a failure.
  const uintptr_t cache = table && largest <= 0xFFFFFFFFu - 8 ? efd_scratch_alloc_end(&efd_scratch, 8 + largest) : 0;
  if (!block || !table || !cache) {
    kv_trace("KV Error - %x - Cannot allocate RAM\n", KV_ERR_NO_RAM);
    return KV_ERR_NO_RAM;
  }
  uint32_t* partition_table = reinterpret_cast<uint32_t*>(table);
  for (uint32_t i = 0, listed = 0; i < count; ++i) {
    if (!is_relevant(ctx, i)) continue;
    const uint32_t rom = pp(ctx, i, PP_ROM_TYPE);
    // This filter must match the one that produced counted, or the rows would overrun the table.
    // With ROM types 1, 2 and 0, counted is 2, the table has 24 bytes, and its second row
    // describes partition 2.
    if (rom == 2 || rom == 3) continue;
    partition_table[3 * listed] = i;
    partition_table[3 * listed + 1] = pp(ctx, i, PP_START);
    partition_table[3 * listed + 2] = pp(ctx, i, PP_SIZE);
    ++listed;
  }
  uint32_t* cache_record = reinterpret_cast<uint32_t*>(cache);
  cache_record[0] = efd_backup_count;
  cache_record[1] = largest;
  return 0;
}

// Drives one run after mp_init: asks the recovery manager where to start, finishes a partition
// left in state 3, then runs the update steps and writes the result.
uint32_t mp_run(mp_context* ctx) {
  // A result-only run neither consults the recovery manager nor touches a partition. Progress goes
  // to 100 even if writing the result failed; the status still tells.
  if (ctx->operation == KV_OP_RESULT_ONLY) {
    uint32_t status = efd_write_result(ctx);
    KV_Progress(efd_user, 100);
    return status;
  }
  efd_call(ctx->recovery, 1);
  ctx->resume_index = ctx->partition_count;
  uint32_t last_done = 0;
  bool found = false;
  for (uint32_t i = 0; i < ctx->partition_count; ++i) {
    uint32_t state = 0, answer = 0;
    uint32_t status = efd_call(ctx->recovery, 20, i, as_arg(&state), as_arg(&answer));
    if (status) return status;
    ctx->entries[i].w[PE_STATE] = state;
    // Answer 2 moves the starting point past this partition, while a nonzero state makes it the
    // resume point and ends the search. With four partitions, all states 0 and answers 2, 2, 0, 0,
    // the run starts at index 2.
    if (answer == 2) last_done = i + 1;
    if (state != 0) {
      ctx->resume_index = i;
      found = true;
      break;
    }
  }
  if (!found) ctx->resume_index = last_done;
  // Taken when the last partition answered 2 and none had a nonzero state, and also when there are
  // no partitions. It keeps the later reads of entries[resume_index] in range.
  if (ctx->resume_index >= ctx->partition_count) {
    efd_no_partition_to_update();
    return 0;
  }
  uint32_t status = 0;
  if (ctx->entries[ctx->resume_index].w[PE_STATE] == 3) {
    const uint32_t i = ctx->resume_index;
    efd_call(ctx->recovery, 3, 1);
    if (is_relevant(ctx, i)) {
      partition_entry* e = &ctx->entries[i];
      // The merge has not run yet, so the content object must be set up here before operation 6
      // can finish the partition.
      status = efd_call(e->objects[PE_CONTENT], 0, as_arg(e), pp(ctx, i, PP_BLOCK_SIZE), i, e->w[PE_SOURCE],
                        pp(ctx, i, PP_START), pp(ctx, i, PP_SIZE), pp(ctx, i, PP_FS0), ctx->resume);
      if (!status) status = efd_call(e->objects[PE_CONTENT], 6, ctx->update_flags);
      if (status) return status;
    }
    efd_call(ctx->recovery, 9, i);
    // With the state cleared and the index moved on, the update steps begin at the next partition.
    // The new index is reported to the recovery manager through call 4.
    ctx->entries[i].w[PE_STATE] = 0;
    ++ctx->resume_index;
    efd_call(ctx->recovery, 4, 1, ctx->resume_index);
    // When the finished partition was the last one, call 10 closes the update as at the end of
    // update_step, and no further steps run.
    if (ctx->resume_index >= ctx->partition_count) {
      efd_call(ctx->recovery, 10);
      return 0;
    }
  }
  status = mp_update_steps(ctx);
  if (status) return status;
  // Made only after all steps succeeded; a failed run returns above without it and without a
  // result record.
  efd_call(ctx->recovery, 2);
  return efd_write_result(ctx);
}
