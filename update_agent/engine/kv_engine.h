// Public interface of the Kolvane delta update engine: the two entry points
// the update agent calls, the parameter blocks it fills, the porting functions
// it supplies (bound by name at link time) and the engine's status codes
// (kv_status.h).
#ifndef UA_ENGINE_KV_ENGINE_H
#define UA_ENGINE_KV_ENGINE_H

#include <stdint.h>

#include "engine/kv_flags.h"
#include "engine/kv_status.h"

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

#ifdef __cplusplus
}
#endif

#endif
