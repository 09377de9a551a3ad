// Partition entries: the kind checks that decide which partitions are
// served, the handler objects of an image partition, the path checks and the
// dummy recovery manager.
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/installer/efd_classes.h"
#include "engine/installer/installer.h"
#include "engine/mal.h"

namespace {

// Prepares partition entries for the multi-partition steps and refuses the partitions that cannot
// be served. init_partitions copies the caller's parameters into an entry, check_partition_kind
// derives the mode from them, and create_handlers builds the objects for a relevant entry.
// check_partition_paths and set_recovery_manager then work on that finished state, so they must
// run later. The objects are driven through class tables with two leading slots and then the
// operations by number, which makes a table's order its interface.
#define A efd_op_abstract
#define R0 efd_op_ret0
#define R1 efd_op_ret1

// ---- content handler of an image partition ----

uint32_t image_partition_init(void* self, const uintptr_t* a) {
  // The arguments arrive by position as machine words. Only pointers to the entry and its
  // parameter words are kept, so the entry must stay in place for as long as the handler is used.
  efd_image_partition* o = static_cast<efd_image_partition*>(self);
  o->entry = reinterpret_cast<partition_entry*>(a[0]);
  o->params = &o->entry->w[PE_PARAMS];
  o->block_size = static_cast<uint32_t>(a[1]);
  o->index = static_cast<uint32_t>(a[2]);
  o->source = static_cast<uint32_t>(a[3]);
  o->start = static_cast<uint32_t>(a[4]);
  o->size = static_cast<uint32_t>(a[5]);
  o->word6 = static_cast<uint32_t>(a[6]);
  o->resume = static_cast<uint8_t>(a[7]);
  o->kind = 6;
  o->loaded[0] = o->loaded[1] = o->loaded[2] = 0;
  // Cleared here and set by image_partition_add, which gives one accepted component per
  // initialisation.
  o->has_component = 0;
  return 0;
}

// (component table, path, component record, address of the new entry)
uint32_t image_partition_add(void* self, const uintptr_t* a) {
  efd_image_partition* o = static_cast<efd_image_partition*>(self);
  component_table* table = reinterpret_cast<component_table*>(a[0]);
  const component_record* record = reinterpret_cast<const component_record*>(a[2]);
  ct_entry_words** out = reinterpret_cast<ct_entry_words**>(a[3]);
  // The mark is set only after a row has been completed, so an add refused for its action or for a
  // full table does not use up the partition's one component.
  if (o->has_component) {
    kv_trace("KV Error - %x - FOTA partition can have at most one delta for an update\n", KV_ERR_TWO_DELTAS);
    return KV_ERR_TWO_DELTAS;
  }
  const uint32_t action = record->words[CR_ACTION];
  if (action != 0 && action != 3) {
    kv_trace("KV Error - %x - Only update delta is allowed for FOTA partition\n", KV_ERR_ONLY_UPDATE);
    return KV_ERR_ONLY_UPDATE;
  }
  // Tested before the first write, because the row at index count exists only while count is below
  // capacity.
  if (table->count >= table->capacity) return KV_ERR_NO_RAM;
  uint32_t* w = table->entries[table->count].w;
  w[CT_PARTITION] = o->index;
  w[CT_NUMBER] = 0;
  w[CT_START] = o->params[PP_START];
  // These words get all ones, so a value not yet known can be told from a real 0.
  static const uint8_t kMinusOne[] = {CT_KEY3, 5,  6,        CT_TARGET_SIZE, CT_SOURCE2, CT_TARGET2,
                                      11,      12, CT_KEY15, CT_DATA_OFFSET, CT_ORDINAL};
  for (uint8_t i : kMinusOne) w[i] = 0xFFFFFFFFu;
  w[CT_SOURCE_SIZE] = record->words[CR_SOURCE_SIZE];
  w[CT_ACTION] = 0x10;  // only created
  // The loop includes word 25, and words 27 and 28 are cleared separately, so a reused row brings
  // no old values along in them.
  for (uint32_t i = CT_FLAGS; i <= 25; ++i) w[i] = 0;
  w[27] = w[28] = 0;
  // The count is raised only after the row is filled in, which is why the address handed out uses
  // count - 1.
  ++table->count;
  if (out) *out = &table->entries[table->count - 1];
  o->has_component = 1;
  return 0;
}

// Operation 0 is the initialisation and operation 1 the add. Operation 10 is the one answered by
// efd_op_ret1, so inserting or moving a slot would change what callers get.
const efd_operation kImagePartitionClass[2 + 14] = {
    nullptr, nullptr, image_partition_init, image_partition_add, R0, R0, R0, R0, R0, R0, R0, R0, R1, R0, R0, R0};

// ---- planner ----

struct efd_planner {
  const void* ops;
  uint32_t* params;
  void* content;
};

// Keeps both pointers without copying what they point to, so the parameter words and the content
// handler must outlive the planner.
uint32_t planner_set(void* self, const uintptr_t* a) {
  efd_planner* o = static_cast<efd_planner*>(self);
  o->params = reinterpret_cast<uint32_t*>(a[0]);
  o->content = reinterpret_cast<void*>(a[1]);
  return 0;
}

const efd_operation kPlannerClass[2 + 5] = {nullptr, nullptr, planner_set, R0, R0, R0, R0};
const efd_operation kCompressionClass[2 + 2] = {nullptr, nullptr, R0, R0};
const efd_operation kAux1Class[2 + 1] = {nullptr, nullptr, efd_op_false_byte_arg1};
const efd_operation kAux2Class[2 + 1] = {nullptr, nullptr, efd_op_false_byte_arg1};
const efd_operation kAux3Class[2 + 3] = {nullptr, nullptr, R0, R0, R0};

// ---- dummy recovery manager ----

struct dummy_recovery {
  const void* ops;
  mp_context* context;
  uint32_t crc;
  const uint32_t* ids;
  uint32_t count;
  uint32_t wanted;
  // Signed, because recovery_set stores -1 here, a value that no partition index can have.
  int32_t resume_index;
};

// The component ids are borrowed together with their count; the caller's array must stay valid
// while the manager is in use.
uint32_t recovery_set(void* self, const uintptr_t* a) {
  dummy_recovery* o = static_cast<dummy_recovery*>(self);
  o->context = reinterpret_cast<mp_context*>(a[0]);
  o->crc = static_cast<uint32_t>(a[1]);
  o->ids = reinterpret_cast<const uint32_t*>(a[2]);
  o->count = static_cast<uint32_t>(a[3]);
  o->wanted = static_cast<uint32_t>(a[4]);
  o->resume_index = -1;
  return 0;
}

// (partition index, state word, status word): every partition is still to
// be updated.
uint32_t recovery_state(void*, const uintptr_t* a) {
  *reinterpret_cast<uint32_t*>(a[1]) = 1;
  *reinterpret_cast<uint32_t*>(a[2]) = 0;
  return 0;
}

// Twenty-one operations: 0 is recovery_set, 14 to 16 share efd_op_false_word_arg0, 19 is
// efd_op_ret1 and 20 is recovery_state.
const efd_operation kDummyRecoveryClass[2 + 21] = {
    nullptr, nullptr, recovery_set, R0, R0, R0, R0, R0, R0, R0, R0, R0, R0, R0, R0, R0,
    efd_op_false_word_arg0, efd_op_false_word_arg0, efd_op_false_word_arg0, R0, R0, R1, recovery_state};

#undef A
#undef R0
#undef R1

// A zero address and an empty string both count as no path.
bool path_given(uint32_t address) {
  const uint16_t* p = reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(address));
  return p && p[0] != 0;
}

// Compares the text and not the addresses, so two copies of one path are equal. Both addresses are
// passed on unchecked; check_partition_paths first makes sure that both paths are given.
bool paths_equal(uint32_t a, uint32_t b) {
  return kv_wcscmp(reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(a)),
                   reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(b))) == 0;
}

}  // namespace

// Kind 0 is the one that gets a mode here. Kind 1 is refused whatever its type: type 11 gives
// KV_ERR_NOT_SERVED, while types 3, 5 or 12 give KV_ERR_FS_TYPE. Type 0 is refused without a
// trace.
uint32_t check_partition_kind(partition_entry* entry) {
  const uint32_t kind = entry->w[PE_PARAMS + PP_KIND];
  const uint32_t type = entry->w[PE_PARAMS + PP_FS_TYPE];
  if (kind == 1) {
    if (type == 0) return KV_ERR_NOT_SERVED;
    if (type == 1 || type == 2 || type == 4 || (type >= 6 && type <= 11)) {
      kv_trace("KV Error - %x - (Internal) 0x%x\n", KV_ERR_NOT_SERVED, type);
      return KV_ERR_NOT_SERVED;
    }
    kv_trace("KV Error - %x - Invalid partition file system type 0x%x\n", KV_ERR_FS_TYPE, type);
    return KV_ERR_FS_TYPE;
  }
  if (kind == 0) {
    entry->w[PE_MODE] = PARTITION_MODE_IMAGE;
    return 0;
  }
  if (kind == 2) {
    kv_trace("KV Error - %x - (Internal) 0x%x\n", KV_ERR_NOT_SERVED, type);
    return KV_ERR_NOT_SERVED;
  }
  // Kinds above 2 pass with their mode unchanged. If such a partition is relevant, create_handlers
  // refuses it, for its mode or for its kind.
  return 0;
}

// Needs the mode from check_partition_kind and the parameter words from init_partitions. A failure
// returns at once and leaves the objects made so far in the entry.
uint32_t create_handlers(partition_entry* entry) {
  const uint32_t* pp = &entry->w[PE_PARAMS];
  const uint32_t kind = pp[PP_KIND];
  if (entry->w[PE_MODE] != PARTITION_MODE_IMAGE) {
    kv_trace("KV Error - %x - (Internal) 0x%x", KV_ERR_INTERNAL, entry->w[PE_MODE]);
    return KV_ERR_INTERNAL;
  }
  entry->objects[PE_UPDATER] = efd_new_object(efd_fota_updater_class, efd_fota_updater_size);
  entry->objects[PE_AUX3] = efd_new_object(kAux3Class, sizeof(efd_object) + sizeof(uint32_t) * 2);
  if (!entry->objects[PE_UPDATER] || !entry->objects[PE_AUX3]) return KV_ERR_NO_RAM;
  if (kind == 0) {
    entry->objects[PE_CONTENT] = efd_new_object(kImagePartitionClass, sizeof(efd_image_partition));
    entry->objects[PE_AUX1] = efd_new_object(kAux1Class, sizeof(efd_object));
    entry->objects[PE_AUX2] = efd_new_object(kAux2Class, sizeof(efd_object));
    if (!entry->objects[PE_CONTENT] || !entry->objects[PE_AUX1] || !entry->objects[PE_AUX2]) return KV_ERR_NO_RAM;
  } else if (kind == 2) {
    kv_trace("KV Error - %x - (Internal)\n", KV_ERR_CONTENT_KIND);
    return KV_ERR_CONTENT_KIND;
  } else {
    kv_trace("KV Error - %x - Invalid partition type 0x%x\n", KV_ERR_PARTITION_TYPE, pp[PP_FS_TYPE]);
    return KV_ERR_PARTITION_TYPE;
  }
  if (kind == 0) {
    entry->objects[PE_PLANNER] = efd_new_object(kPlannerClass, sizeof(efd_planner));
    if (!entry->objects[PE_PLANNER]) return KV_ERR_NO_RAM;
  }
  if (pp[PP_COMPRESSION] != 2) {
    kv_trace("KV Error - %x - Invalid compression type 0x%x\n", KV_ERR_COMPRESSION_TYPE, pp[PP_COMPRESSION]);
    return KV_ERR_COMPRESSION_TYPE;
  }
  entry->objects[PE_COMPRESSION] = efd_new_object(kCompressionClass, sizeof(efd_object));
  if (!entry->objects[PE_COMPRESSION]) return KV_ERR_NO_RAM;
  // Mirrors the object pointers into the entry's first seven words, so it must come after the last
  // object is made. The narrowing to 32 bits keeps an address intact only below 4 GiB.
  for (uint32_t i = 0; i < 7; ++i) entry->w[i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry->objects[i]));
  return 0;
}

// The kind check covers irrelevant partitions too, so one unserved partition ends the run.
// PE_RELEVANT must already be set, because it decides which entries get handlers.
uint32_t init_partitions(partition_entry* entries, uint32_t count, const efd_params* params) {
  const KV_PartitionParams* partitions =
      reinterpret_cast<const KV_PartitionParams*>(static_cast<uintptr_t>(params->partitions));
  for (uint32_t i = 0; i < count; ++i) {
    kv_memcpy(&entries[i].w[PE_PARAMS], &partitions[i], sizeof(KV_PartitionParams));
    uint32_t status = check_partition_kind(&entries[i]);
    if (status) return status;
    if (entries[i].w[PE_RELEVANT]) {
      status = create_handlers(&entries[i]);
      if (status) return status;
    }
  }
  return 0;
}

// A wanted value of 0 is the self-update mode, as the trace below says. It excludes a relevant
// recreation partition, and in modes up to 2 it also excludes any given path.
uint32_t check_partition_paths(const partition_entry* entry, uint32_t wanted) {
  const uint32_t* pp = &entry->w[PE_PARAMS];
  const uint32_t mode = entry->w[PE_MODE];
  const bool given8 = path_given(pp[PP_PATH8]), given9 = path_given(pp[PP_PATH9]);
  if (mode == PARTITION_MODE_RECREATION) {
    if (entry->w[PE_RELEVANT] && wanted == 0) {
      kv_trace("KV Error - %x - Self-update mode is set together with installer recreation partition\n",
               KV_ERR_RECREATION_SELF_UPDATE);
      return KV_ERR_RECREATION_SELF_UPDATE;
    }
    return 0;
  }
  // In these modes neither path may be given, whether or not the partition is relevant.
  if (mode > 2) return (given8 || given9) ? KV_ERR_IMAGE_PATHS : 0;
  if (given8 && given9 && paths_equal(pp[PP_PATH8], pp[PP_PATH9])) return KV_ERR_PATHS_EQUAL;
  if (entry->w[PE_RELEVANT] && wanted == 0 && (given8 || given9)) return KV_ERR_PATH_SELF_UPDATE;
  return 0;
}

// The context must be zeroed before this call, which fills in its count and recovery object. The
// scan comes first, so nothing is allocated for a refused set of partitions.
uint32_t set_recovery_manager(partition_entry* entries, uint32_t count, mp_context* ctx) {
  ctx->partition_count = count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t* pp = &entries[i].w[PE_PARAMS];
    // Image partitions have kind 0 and so never match; a match needs a nonzero kind and a nonzero
    // file system type.
    if (entries[i].w[PE_RELEVANT] && entries[i].w[PE_MODE] != PARTITION_MODE_RECREATION && pp[PP_KIND] && pp[PP_FS_TYPE]) {
      kv_trace("KV Error - %x - Need at least one from temporary folder or back buffers\n", KV_ERR_NEED_FOLDER);
      return KV_ERR_NEED_FOLDER;
    }
  }
  ctx->recovery = efd_new_object(kDummyRecoveryClass, sizeof(dummy_recovery));
  if (!ctx->recovery) return KV_ERR_NO_RAM;
  kv_trace("KV_Trace message ==> Setting Dummy recovery manager\n");
  return 0;
}
