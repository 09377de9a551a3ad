// The installer layer of the delta engine: component deltas and their
// records, the deployment package, the component table with the weighted
// progress, partition entries with their handlers, the multi-partition steps
// and the FOTA partition updater. Everything lives in the scratch arena
// `efd_scratch` for one run.
#ifndef UA_ENGINE_INSTALLER_INSTALLER_H
#define UA_ENGINE_INSTALLER_INSTALLER_H

#include <stddef.h>
#include <stdint.h>

#include "engine/efd_install.h"
#include "engine/installer/efd_classes.h"
#include "engine/kv_engine.h"

#define KV_ERR_NO_MORE_RECORDS 0x8001006bu
#define KV_ERR_COMPONENT_HEADER 0x8001006cu
#define KV_ERR_NOT_ON_DEVICE 0x80010022u
#define KV_ERR_COMPONENT_VERSION 0x800100d8u
#define KV_ERR_TWO_DELTAS 0x80010020u
#define KV_ERR_ONLY_UPDATE 0x80010021u
#define KV_ERR_FLASH_SPACE 0x80010016u
#define KV_ERR_FOTA_RAM 0x80010017u
#define KV_ERR_FOTA_BACKUP 0x80010018u
#define KV_ERR_ROM_TYPE 0x80010003u
#define KV_ERR_COMPRESSION_TYPE 0x80010004u
#define KV_ERR_TEMP_FOLDER 0x80010036u
#define KV_ERR_NEED_FOLDER 0x80010037u
#define KV_ERR_PATHS_EQUAL 0x80010039u
#define KV_ERR_PATH_SELF_UPDATE 0x8001003au
#define KV_ERR_PARTITION_TYPE 0x80010078u
#define KV_ERR_FS_TYPE 0x80010079u
#define KV_ERR_OTHER_PARTITION 0x80010081u
#define KV_ERR_PROGRESS_RANGE 0x800100a3u
#define KV_ERR_IMAGE_PATHS 0x800100d5u
#define KV_ERR_SCOUT_RECOVERY 0x800100d7u
#define KV_ERR_RECREATION_SELF_UPDATE 0x800100e1u
#define KV_ERR_HEADER_FLAG 0x800100e4u
#define KV_ERR_CONTENT_KIND 0x80080010u
#define KV_ERR_SORT_KEY 0x80080002u
#define KV_ERR_NOT_FOUND 0x80080004u

#define EFD_RESULT_VALUE 8969u
#define EFD_ANY_RECORD_ID 65535u

// ---- component deltas -------------------------------------------------------

#define COMPONENT_HEADER_BYTES 84u
#define COMPONENT_PART1_START 116u
enum {
  CH_SIGNATURE = 0, CH_VERSION = 1, CH_RECORD_COUNT = 2, CH_BLOCK1 = 4, CH_BLOCK2 = 5, CH_SIZE = 6,
  CH_PART1_END = 11, CH_PART2_END = 12, CH_SIZES = 15, CH_WORDS = 21
};

struct component_header {
  uint32_t words[CH_WORDS];
  uint32_t size_sum;         // words 15 to 18
  uint32_t zero;
  uint32_t first_part_size;  // decompressed size of the first part
  uint32_t offset;           // component delta offset in the delta
};

// Record head words.
enum {
  CR_PATH1 = 0, CR_PATH2 = 1, CR_NAME2 = 2, CR_NAME3 = 3, CR_NAME4 = 4, CR_NAME5 = 5, CR_ATTR1 = 6, CR_ATTR2 = 7,
  CR_DATA1 = 8, CR_DATA2 = 9, CR_SOURCE_SIZE = 10, CR_TARGET_SIZE = 11, CR_TARGET2 = 13, CR_ACTION = 14, CR_FLAGS = 17,
  CR_DATA_OFFSET = 20, CR_ID = 24, CR_WORDS = 25
};
#define COMPONENT_RECORD_HEAD_BYTES 100u

struct component_record {
  uint32_t words[CR_WORDS];
  const uint8_t* parts;  // the six variable parts in RAM
  uint32_t parts_size;
};

struct component_walk {
  component_header header;
  const uint8_t* data;     // decompressed records
  uint32_t data_size;
  uint32_t offset;         // of the next record within data
  uint32_t index;
  uint32_t count;
};

uint32_t read_component_header(component_header* header, uint32_t delta_offset, uintptr_t* out_start, int check);
uint32_t load_component_part(component_header* header, const uint8_t** out_data, uint32_t* out_size);
uint32_t first_component_record(component_walk* walk, component_record* record);
uint32_t next_component_record(component_walk* walk, component_record* record);
// Which: CR_NAME2 .. CR_NAME5 or CR_PATH1, CR_PATH2. Answers the string in
// RAM and its length in characters (terminator included; 0: absent), or
// KV_ERR_CORRUPT for a string without its terminating zero.
uint32_t record_string(const component_record* record, uint32_t which, const uint16_t** text, uint32_t* length);

// ---- deployment package -----------------------------------------------------

#define DP_ENTRIES_OFFSET 80u

struct dp_context {
  uint32_t table_offset;
  uint32_t table_word0;
  uint32_t total;
  uint32_t relevant;
  uint32_t package_size;
  const uint32_t* ids;
  uint32_t id_count;
  uint32_t wanted;
  // Record walk over the relevant component deltas.
  uint32_t relevant_index;
  int open;
  int verify;
  uintptr_t load_mark;  // arena start before the open component's records
  component_walk walk;
  uint32_t component_offset;
};

uint32_t dp_parse_header(dp_context* ctx, const uint32_t* ids, uint32_t count, uint32_t wanted);
extern "C" uint32_t dp_get_component_delta(uint32_t index, uint32_t* offset, uint32_t* size, const uint32_t* ids,
                                           uint32_t count, uint32_t wanted);
uint32_t dp_open_component(dp_context* ctx, uint32_t index, component_walk* walk, uint32_t* offset, uintptr_t* stream,
                           int verify);
uint32_t dp_first_record(dp_context* ctx, component_record* record, uint32_t* data_offset);
uint32_t dp_next_record(dp_context* ctx, component_record* record, uint32_t* data_offset);
// Gives back the records of the open component delta.
void dp_close_walk(dp_context* ctx);
struct partition_entry;
uint32_t dp_map_partitions(dp_context* ctx, const KV_PartitionParams* partitions, partition_entry* entries, uint32_t count);
uint32_t dp_mark_partitions(dp_context* ctx, uint8_t* flags, uint32_t count, partition_entry* entries);
uint32_t dp_check_component_versions(dp_context* ctx, uint32_t operation);
// Marks the partition entry of every record of an open component delta
// (one byte per entry), stopping once every entry is marked.
uint32_t mark_component_entries(component_walk* walk, uint8_t* marks, uint32_t count, partition_entry* entries);
uint32_t dp_needs_installer_recreation(dp_context* ctx, uint8_t* answer);
// The partition entry a record belongs to (word-2 name for action 2, else
// word-4 name).
uint32_t dp_record_partition(const component_record* record, partition_entry* entries, uint32_t count, uint32_t* index);

// ---- component table and weighted progress ---------------------------------

// Entry words. Words 9 and 10, 19 and 20, 21 and 22 are further
// source/target pairs; words 11, 12, 25 and 27 to 29 carry record words as
// they are.
enum {
  CT_PARTITION = 0, CT_NUMBER = 1, CT_START = 2, CT_KEY3 = 3, CT_SOURCE_SIZE = 7, CT_TARGET_SIZE = 8, CT_SOURCE2 = 9,
  CT_TARGET2 = 10, CT_ACTION = 13, CT_KEY15 = 15, CT_DATA_OFFSET = 16, CT_ORDINAL = 17, CT_FLAGS = 18, CT_SOURCE3 = 19,
  CT_TARGET3 = 20, CT_SOURCE4 = 21, CT_TARGET4 = 22, CT_START_COPY = 26, CT_WORDS = 30
};
#define CT_ENTRY_BYTES 120u

struct ct_entry_words {
  uint32_t w[CT_WORDS];
};

struct component_table {
  ct_entry_words* entries;
  uint32_t count;
  uint32_t capacity;
  uint32_t key;
};

ct_entry_words* ct_entry(component_table* table, int32_t index);
uint32_t ct_sort(component_table* table, uint32_t key, int force);
uint32_t ct_range(component_table* table, uint32_t partition, int32_t* first, int32_t* end, uint32_t key);
uint32_t ct_find(component_table* table, uint32_t partition, uint32_t number, ct_entry_words** result);
const void* kv_bsearch(const void* key, const void* base, uint32_t count, uint32_t size,
                       int (*compare)(const void*, const void*));
void kv_sort(void* base, uint32_t count, uint32_t size, int (*compare)(const void*, const void*, uint32_t),
             uint32_t key);

struct progress_record {
  uint32_t from, to, weight, weight_done, total, last;
};
extern progress_record efd_progress;

uint32_t progress_set_range(progress_record* record, uint32_t from, uint32_t to, uint32_t total);
void progress_set_weight(progress_record* record, uint32_t weight);
void progress_update(progress_record* record, uint32_t percent);

// ---- partition entries --------------------------------------------------------

enum {
  PE_CONTENT = 0, PE_UPDATER = 1, PE_PLANNER = 2, PE_COMPRESSION = 3, PE_AUX1 = 4, PE_AUX2 = 5, PE_AUX3 = 6,
  PE_PARAMS = 7, PE_RELEVANT = 23, PE_MODE = 24, PE_STATE = 25, PE_WORD26 = 26, PE_INDEX = 27, PE_SOURCE = 28,
  PE_PATHS_DIFFER = 29, PE_WORDS = 30
};
// Offsets within the parameter copy (entry word 7 on): the words of the
// KV_PartitionParams fields.
#define PP_WORD(field) static_cast<uint32_t>(offsetof(KV_PartitionParams, field) / sizeof(uint32_t))
enum {
  PP_NAME = PP_WORD(name), PP_SECOND_NAME = PP_WORD(second_name), PP_BLOCK_SIZE = PP_WORD(block_size),
  PP_START = PP_WORD(start_address), PP_SIZE = PP_WORD(size), PP_FS0 = PP_WORD(fs_word0), PP_MOUNT = PP_WORD(mount_path),
  PP_PATH8 = PP_WORD(further_path1), PP_PATH9 = PP_WORD(further_path2), PP_KIND = PP_WORD(kind),
  PP_FS_TYPE = PP_WORD(fs_type), PP_ROM_TYPE = PP_WORD(rom_type), PP_COMPRESSION = PP_WORD(compression_type),
  PP_RELEVANT = PP_WORD(relevant)
};
#undef PP_WORD

// Object addresses are kept as pointers beside the 30 words so that they
// stay whole on a 64-bit host.
struct partition_entry {
  uint32_t w[PE_WORDS];
  void* objects[7];
};

#define PARTITION_MODE_IMAGE 6u
#define PARTITION_MODE_RECREATION 8u

uint32_t init_partitions(partition_entry* entries, uint32_t count, const efd_params* params);
uint32_t check_partition_kind(partition_entry* entry);
uint32_t create_handlers(partition_entry* entry);
uint32_t check_partition_paths(const partition_entry* entry, uint32_t wanted);
struct mp_context;
uint32_t set_recovery_manager(partition_entry* entries, uint32_t count, mp_context* ctx);

// Content handler (image partition) object.
struct efd_image_partition {
  const void* ops;
  partition_entry* entry;
  uint32_t* params;
  uint32_t block_size, index, source, start, size, word6;
  uint8_t resume;
  uint8_t loaded[3];
  uint8_t has_component;
  uint8_t being_resumed;
  uint32_t kind;
};

// ---- multi-partition steps ----------------------------------------------------

struct mp_context {
  uint8_t resume;
  uint32_t partition_count;
  partition_entry* entries;
  uint32_t record_id_count;
  const uint32_t* record_ids;
  uint32_t* result_address_out;
  uint32_t* result_size_out;
  component_table table;
  uint32_t update_flags;
  const uint16_t* temp_folder;
  int32_t temp_partition;
  const uint32_t* component_ids;
  uint32_t component_id_count;
  uint32_t wanted;
  uint32_t total_weight;
  uint32_t operation;
  uint32_t resume_index;
  void* recovery;
  uint32_t ordinal;
};

uint32_t mp_init(mp_context* ctx, uint32_t count, partition_entry* entries, const efd_params* params);
uint32_t mp_run(mp_context* ctx);
uint32_t efd_write_result(mp_context* ctx);
void efd_no_partition_to_update(void);
int mp_recovery_run(const mp_context* ctx);

// ---- FOTA partition updater ---------------------------------------------------

struct efd_fota_updater {
  const void* ops;
  uint32_t* params;  // the entry's parameter copy
  mp_context* context;
  void* aux3;
  uint32_t backup_need;
  uint32_t ram_need;
  uint32_t unused;
};

extern const efd_operation efd_fota_updater_class[];
extern const uint32_t efd_fota_updater_size;
uint32_t efd_fota_update(efd_fota_updater* updater, uint32_t operation);

// efd_package_run (efd_install.h): the deployment-package road of the
// install driver after the delta check.

#endif
