// The update run: the persistent fota state machine kept in the trim-area
// word fota_status, its stages, the agent's partitions and "cache" layout,
// the delta engine's porting functions, and the fatal exit.
#pragma once

#include <stdint.h>

#include "agent/fota/fota_engine_sizes.h"
#include "agent/package/package_reader.h"
#include "board/flash.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- fota_status word -------------------------------------------------------
#define FOTA_STATE_MASK 0xFFFFFF00u
#define FOTA_RESULT_MASK 0xF0u
#define FOTA_NUMBER_MASK 0x01u

#define FOTA_RESULT_SUCCESS 0x00u
#define FOTA_RESULT_UNDEFINED 0x10u
#define FOTA_RESULT_ERROR 0x20u
#define FOTA_RESULT_SECURITY_FAIL 0x30u
#define FOTA_RESULT_BACKUP_AREA 0x40u
#define FOTA_RESULT_ENGINE_VERIFY 0x50u
#define FOTA_RESULT_VERSION 0x70u
#define FOTA_RESULT_IN_PROGRESS 0xF0u

#define FOTA_ST_START 0xFFFFFC00u
#define FOTA_ST_VERSION 0xFFFFF800u
#define FOTA_ST_VERIFY_UA 0xFFFFF000u
#define FOTA_ST_VERIFY_RECOVERY 0xFFFFE000u
#define FOTA_ST_VERIFY_AMSS_FS 0xFFFFC000u
#define FOTA_ST_VERIFY_AMSS 0xFFFFA000u
#define FOTA_ST_VERIFY_DSP 0xFFFF8000u
#define FOTA_ST_VERIFY_BOOT 0xFFFF0000u
#define FOTA_ST_VERIFIED 0xFFFE0000u
#define FOTA_ST_UPDATE_RECOVERY 0xFFF80000u
#define FOTA_ST_UPDATE_AMSS_FS 0xFFF00000u
#define FOTA_ST_UPDATE_AMSS 0xFFD00000u
#define FOTA_ST_UPDATE_DSP 0xFFE00000u
#define FOTA_ST_UPDATE_BOOT 0xFFC00000u
#define FOTA_ST_UPDATE_UA 0xFF800000u
#define FOTA_ST_FINISHED 0xFF000000u
#define FOTA_ST_UNUSED_1 0xFFFFFF00u
#define FOTA_ST_UNUSED_2 0xFFFFFE00u
#define FOTA_ST_UNUSED_3 0xFFFC0000u

// ---- fatal codes --------------------------------------------------------------
#define FATAL_VERSION_READ 0x800010u
#define FATAL_FAIL_STATUS_WRITE 0x800011u
#define FATAL_BOOT_CONFIG_READ 0x800012u
#define FATAL_BOOT_CONFIG_WRITE 0x800013u
#define FATAL_START_STATUS_WRITE 0x800014u
#define FATAL_VERSION_STATE_WRITE 0x800015u
#define FATAL_VERIFY_STATUS_WRITE 0x800016u
#define FATAL_UPDATE_BAD_STATE 0x800019u
#define FATAL_UPDATE_READ 0x80001du
#define FATAL_UPDATE_NO_ELF_SIZE 0x80001eu
#define FATAL_UPDATE_ENGINE 0x80001fu
#define FATAL_UPDATE_NO_BUFFERS 0x800020u
#define FATAL_FINISH_STATUS_WRITE 0x800029u
#define FATAL_FINISH_CACHE 0x80002au
#define FATAL_RESULT_NOT_ALLOWED 0x80002bu
#define FATAL_RESULT_UNKNOWN 0x80002cu
#define FATAL_TA_CLOSE 0x80002du
#define FATAL_TA_OPEN 0x80002eu
#define FATAL_PARTITION_TABLE 0x80002fu
#define FATAL_START_READ 0x800030u
#define FATAL_LOOP_READ 0x800031u
#define FATAL_STATE_UNUSED_1 0x800032u
#define FATAL_UPDATE_STATUS_WRITE 0x800035u
#define FATAL_STATE_UNUSED_2 0x800036u
#define FATAL_VERIFIED_STATUS_WRITE 0x800037u
#define FATAL_NOT_RECORDABLE 0x800039u
#define FATAL_NO_IMAGE_BACKUP 0x800042u
#define FATAL_NO_TARGET 0x800043u
#define FATAL_NO_AMSS_FS1 0x800044u
#define FATAL_ERASE_AMSS_FS1 0x800045u
#define FATAL_NO_AMSS_FS2 0x800046u
#define FATAL_ERASE_AMSS_FS2 0x800047u
#define FATAL_CALLBACK 0x800050u
#define FATAL_ABORT 0x800051u

// ---- partitions and "cache" layout ---------------------------------------------
#define FOTA_PTN_IMAGE_BACKUP_ID (-1)
#define ELF_SIZE_LIST_MAGIC "SRC-ELF-SIZE-LIS"
#define ELF_SIZE_LIST_MAGIC_SIZE 16u
#define ELF_SIZE_LIST_SIZE 44u
#define FOTA_PARTITION_TABLE_VERSION 3u
#define FOTA_PARTITION_ENTRY_SIZE 36u

struct ptn_name_record {
  char name[16];
  int32_t id;
};
extern const struct ptn_name_record ptn_name_table[];

struct elf_code_size_list {
  char magic[ELF_SIZE_LIST_MAGIC_SIZE];
  uint32_t size[IT_COUNT];
};

extern struct elf_code_size_list fota_elf_sizes;

// The name record of a partition id, null for an id the table lacks.
const struct ptn_name_record *do_fota_find_ptn_table_name(int32_t id);
// Reads the partition table unit and adds its partitions: 0, or -1 when the
// unit cannot be read or does not parse.
int load_partition_table(void);
// Parses a unit-66666 image held in memory (size bytes) into flash_add_ptn:
// 0, or -1 for a wrong version or size.
int fota_parse_partition_table(const uint8_t *unit, uint32_t size);
// Fills fota_elf_sizes from the elf_code_size_list sector behind the loaded
// package (or measures the images when it is missing): 0, -2 when that sector
// lies beyond "cache", -1 for any other failure.
int do_fota_init_source_elf_size(uint32_t status, uint32_t loaded, const update_package_info *info);
// Adds the "image_backup" partition over the free blocks of "cache" from
// byte start on: 0, -2 when fewer than needed bytes are free, -1 for a
// missing partition or name.
int do_fota_init_image_backup(uint32_t start, uint32_t needed);
// End of the ELF code of an image of `bytes` bytes, 0 when it is no ELF file
// or its headers lie outside those bytes.
uint32_t elf_code_size(const uint8_t *image, uint32_t bytes);
// Erases the whole "cache" partition: 0, or -1.
int format_cache(void);
// Size of a partition in bytes (0xFFFFFE00 when it does not fit 32 bits), 0
// for a partition that does not exist.
uint32_t fota_partition_bytes(const char *name);
// The running agent copy and the other one ("fota0" or "fota1").
const char *fota_running_copy(uint32_t status);
const char *fota_other_copy(uint32_t status);

// ---- fatal exit ---------------------------------------------------------------
__attribute__((noreturn)) void fatal_exit(uint32_t code);
void set_last_kv_error(uint32_t status);
// The engine status set last (0 when none was set).
uint32_t fota_last_kv_error(void);
void callback_not_expected(void);

// ---- state machine ------------------------------------------------------------
// The state bits of a status word (unknown states and results are logged).
uint32_t fota_state_decode(uint32_t status);
void fota_set_state(uint32_t *status, uint32_t state);
void fota_set_result(uint32_t *status, uint32_t result);
void fota_set_number(uint32_t *status, uint32_t number);
void fota_fail(uint32_t status, uint32_t result);
void fota_check_result(uint32_t status, uint32_t result);
void fota_write_boot_config(uint32_t status);
// The stages. A failure to record the next state is a fatal exit, so the
// stages return only to go on: fota_start and do_fota_update return 0;
// fota_verified returns 1 when an external increment ends the run (the boot
// configuration is written), else 0; fota_finish returns 1 (the run is over).
// do_fota_VERIFIED returns 0, or -1 after recording the failure with fota_fail.
int fota_start(uint32_t status, const update_package_info *info);
int fota_verified(uint32_t status, const update_package_info *info);
int fota_finish(uint32_t status, const update_package_info *info);
int do_fota_VERIFIED(uint32_t status, const update_package_info *info);
int do_fota_update(uint32_t status, const update_package_info *info);
void fota_close(void);
// The whole update run; returns 0 when it is over (failures end in fatal_exit).
int fota_main(void);

// Run-wide buffers (gpWork holds gpWork_size bytes).
extern uint8_t *gpWork;
extern uint32_t gpWork_size;
extern uint8_t *gpRam;
#define FOTA_WORK_ALIGN 0x40000u
// gpRam's size; the engine is told FOTA_RAM_SIZE (fota_engine_sizes.h).
#define FOTA_RAM_ALLOC 0x840000u
// "image_backup" starts this many bytes behind the package loaded into
// "cache" (the elf_code_size_list sector lies in between) and must hold
// every back buffer.
#define FOTA_IMAGE_BACKUP_GAP 0x40000u
#define FOTA_IMAGE_BACKUP_SIZE (FOTA_BACKUP_COUNT * KV_BLOCK_SIZE)

// ---- engine runs and porting functions --------------------------------------
// The engine's block, back buffers and work RAM: fota_engine_sizes.h.
#define KV_PORT_BAD_ARGUMENT 0x80000002u
#define KV_PORT_WRITE_FAILED 0x80000021u
#define KV_PORT_READ_FAILED 0x80000023u
#define KV_NO_NAME 0x80000000u

// Context handed to the engine as user data: seven 32-bit words.
struct fota_image_ctx {
  uint32_t partition;      // flash_ptn worked on
  uint32_t image_backup;   // flash_ptn of "image_backup"
  uint32_t delta;          // address of the increment's delta data
  uint32_t work;           // gpWork
  uint32_t ram;            // gpRam
  uint32_t name;           // increment type name, 8-bit text
  uint32_t operation;      // KV_OP_* of engine/kv_flags.h
};

// What the porting functions check offsets against: the delta's size and
// how many bytes of the partition gpWork holds.
struct fota_image_limits {
  uint32_t delta_size;
  uint32_t work_bytes;
};
void fota_image_set_limits(uint32_t delta_size, uint32_t work_bytes);

// Both return the engine's status (0 when the run succeeded), KV_NO_NAME for
// a null context or a name that does not convert. The verify runs the
// source check, then the target check when the source passed.
uint32_t kv_update_image(struct fota_image_ctx *ctx);
uint32_t kv_verify_image(struct fota_image_ctx *ctx);
// Writes value in base 10 (signed) or 16 (any other base) and a terminating
// zero; returns the characters written before the zero.
uint32_t kv_itoa(int32_t value, char *buffer, uint32_t base);
// The 32-bit address word of a pointer.
uint32_t fota_addr(const void *p);
// "IT_UA" ... "IT_BOOT" for the increment types 0..5, null for another type.
const char *fota_type_name(uint32_t type);

#ifdef __cplusplus
}
#endif
