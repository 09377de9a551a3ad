// The engine's status codes, one name each, for the image core, the codec
// and the compressed-image path alike (the installer layer's own refusals
// are in installer/installer.h). kv_engine.h includes this header; the
// codec, a library below the engine's public interface, includes it alone.
#ifndef UA_ENGINE_KV_STATUS_H
#define UA_ENGINE_KV_STATUS_H

// 0x8000xxxx image core and resources, 0x8001xxxx validation,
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

#endif
