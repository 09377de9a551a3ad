// Public interface of the Kolvane delta update engine: the two entry points
// the update agent calls, the parameter blocks it fills, the porting functions
// it supplies (bound by name at link time) and the engine's status codes.
#ifndef UA_ENGINE_KV_ENGINE_H
#define UA_ENGINE_KV_ENGINE_H

#include <stdint.h>

#include "engine/kv_flags.h"

#ifdef __cplusplus
extern "C" {
#endif

// Caller's parameter block: 19 unsigned 32-bit words. Words that carry
// addresses hold 32-bit byte addresses.
typedef struct KV_UpdateParams {
  uint32_t operation;          // KV_OP_UPDATE to KV_OP_UPDATE_NO_SCOUT, KV_OP_UPDATE_ALIAS, KV_OP_RESULT_ONLY, KV_OP_DIRECTORIES_ONLY
  uint32_t resume;             // nonzero: resumed run
  uint32_t ram_address;        // work RAM
  uint32_t ram_size;
  uint32_t backup_count;       // number of back buffers
  uint32_t backup_addresses;   // address of an array of backup_count byte addresses
  uint32_t partition_count;    // at least 1
  uint32_t partitions;         // address of partition_count KV_PartitionParams
  uint32_t record_id_count;    // accepted component-record ids
  uint32_t record_ids;
  uint32_t temp_folder;        // UTF-16 path address or 0
  uint32_t result_address_out; // address of a word receiving the result record's address
  uint32_t result_size_out;    // address of a word receiving the result record's size
  uint32_t component_ids;      // accepted component ids
  uint32_t component_id_count;
  uint32_t wanted_kind;        // 1: entries with flag bit 1 clear; 0: set
  uint32_t reserved;
  uint32_t delta_path;         // must be 0
  uint32_t user_data;          // first argument of every porting function
} KV_UpdateParams;

// One record per partition: 17 unsigned 32-bit words.
typedef struct KV_PartitionParams {
  uint32_t name;               // UTF-16 name address
  uint32_t second_name;
  uint32_t block_size;
  uint32_t second_size;
  uint32_t start_address;      // image start in bytes
  uint32_t size;               // image size in bytes
  uint32_t fs_word0;           // six file-system words from here
  uint32_t mount_path;         // UTF-16 path address or 0
  uint32_t further_path1;      // two further UTF-16 paths (address or 0)
  uint32_t further_path2;
  uint32_t fs_word4;
  uint32_t fs_word5;
  uint32_t kind;               // 0 image, 1 file system
  uint32_t fs_type;
  uint32_t rom_type;
  uint32_t compression_type;   // must be 2
  uint32_t relevant;           // written by the engine
} KV_PartitionParams;

// Entry points.
void KV_GetVersion(char* buffer);  // "6,2,29,22" with its terminator (10 bytes)
uint32_t KV_Install(const KV_UpdateParams* params);

// Porting functions supplied by the caller.
uint32_t KV_GetDelta(uint32_t user, uint8_t* buffer, uint32_t offset, uint32_t size);
uint32_t KV_ReadImage(uint32_t user, uint8_t* buffer, uint32_t address, uint32_t size);
uint32_t KV_WriteBlock(uint32_t user, uint32_t address, const uint8_t* buffer);
uint32_t KV_WriteBackupBlock(uint32_t user, uint32_t address, const uint8_t* buffer);
uint32_t KV_ReadBackupBlock(uint32_t user, uint8_t* buffer, uint32_t address, uint32_t size);
uint32_t KV_GetBlockSize(void);
uint32_t KV_ResetTimerA(void);
uint32_t KV_Progress(uint32_t user, uint32_t percent);
uint32_t KV_LocateDelta(uint32_t user, uint32_t index, uint32_t* offset, const uint32_t* ids,
                        uint32_t count, uint32_t wanted_kind);
uint32_t KV_Trace(uint32_t user, const char* format, ...);

#define KV_VERSION_TEXT "6,2,29,22"
#define KV_UPI_VERSION 62300u
#define KV_SCOUT_VERSION 62250u

// Status codes. 0x8000xxxx image core and resources, 0x8001xxxx validation,
// 0x8008xxxx internal states this system does not serve.
#define KV_OK 0u
#define KV_ERR_CORRUPT 0x8000000du           // malformed delta data
#define KV_ERR_WRITE_CHECK 0x8000000eu       // read-back or image matches neither version
#define KV_ERR_NO_RAM 0x8000001eu
#define KV_ERR_RAM_TEST 0x8000001fu
#define KV_ERR_NO_DELTA_READ 0x80000023u
#define KV_ERR_CORE_FUNCTION 0x8000002bu
#define KV_ERR_COMPRESSION 0x8000012eu
#define KV_ERR_OPERATION 0x8000012du
#define KV_ERR_BUFFERS 0x80000130u
#define KV_ERR_SECTOR_SIZE 0x80000131u
#define KV_ERR_REVERSE 0x80000132u
#define KV_ERR_IFS_COMPRESSED 0x80000133u
#define KV_ERR_NOT_SOURCE 0x80000135u
#define KV_ERR_SCOUT_UPDATED 0x80000136u
#define KV_ERR_VERIFY_RAM 0x80000137u
#define KV_ERR_DELTA_SIZE 0x80000138u
#define KV_ERR_FRAGMENTS 0x8000013au
#define KV_ERR_TOO_MANY_BUFFERS 0x8000013bu
#define KV_ERR_DELTA_SIGNATURE 0x8000013cu
#define KV_ERR_TARGET_SIGNATURE 0x8000013fu
#define KV_ERR_NO_MARKER 0x80000140u
#define KV_ERR_DELTA_VERSION 0x80000141u
#define KV_ERR_SCOUT_VERSION 0x80000142u
#define KV_ERR_LZMA_DATA 0xFFFFFFFFu
// Refusals of deltas that would write outside the partition or could not
// be resumed (checked before the first write).
#define KV_ERR_LAYOUT 0x80000139u

#define KV_ERR_COMPAT_PARTITIONS 0x80010019u
#define KV_ERR_ILLEGAL_OPERATION 0x8001001eu
#define KV_ERR_DELTA_PATH 0x80010023u
#define KV_ERR_DP_HEADER 0x80010025u
#define KV_ERR_DP_SIGNATURE 0x80010026u
#define KV_ERR_BARE_DELTA 0x80010027u
#define KV_ERR_DP_VERSION 0x8001002au
#define KV_ERR_BACKUP_ALIGN 0x80010030u
#define KV_ERR_NO_MORE_DELTAS 0x80010098u
#define KV_ERR_FILE_DELTA 0x800100c9u
#define KV_ERR_PARAMETERS 0x800100e5u
#define KV_ERR_INTERNAL 0x8008000cu
#define KV_ERR_NOT_SERVED 0x8008000du

#ifdef __cplusplus
}
#endif

#endif
