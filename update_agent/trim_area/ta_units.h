// Typed trim-area units of the update agent and the boot config codec.
//
// Like the unit-access layer (vorrel.h) every function here returns 1 for
// success and 0 for failure (logged), unless told; the trim-area store
// below them returns 0 for success and an error code otherwise (ta_store.h).
#ifndef UA_TRIM_AREA_TA_UNITS_H
#define UA_TRIM_AREA_TA_UNITS_H

#include <stdint.h>

#define UNIT_SW_VERSION 2202u
#define UNIT_CDF_VERSION 2205u
#define UNIT_FLASH_STARTUP_FLAG 2227u
#define UNIT_BOOT_CONFIG 2301u
#define UNIT_FOTA_STATUS 2401u
#define UNIT_FATAL_EXIT_STATUS 2403u
#define UNIT_PARTITION_TABLE 66666u

// Version texts: 64-byte buffers, zero-filled by the caller.
#define TA_VERSION_BUFFER_SIZE 64u
#define BOOT_CONFIG_MAX_SIZE 64u

// Boot config flag bits the agent sets for the boot chain.
#define BOOT_CONFIG_FLAG_RUN_OVER 0x100000u
#define BOOT_CONFIG_FLAG_EXTERNAL_STOP 0x20000u
// The flag bits the end of a run replaces: the two above and 0x10000, which
// the agent clears but never sets.
#define BOOT_CONFIG_FLAG_RUN_END_BITS 0x130000u

// Boot config in RAM: the flag and the values of partitions 5, 3 and 0.
struct boot_config {
  uint32_t flag;
  uint32_t partition5;
  uint32_t partition3;
  uint32_t partition0;
};

// Writes unit 2401 and flushes: 1 once both succeeded.
int fota_status_write(uint32_t status);
// 1 with the word of unit 2401 (or 2227); 0 when the unit is absent,
// longer than 4 bytes or unreadable.
int vorrel_read_ta_fota_status(uint32_t *status);
int vorrel_read_ta_flash_startup_shutdown_result(uint32_t *result);
// 1 with both texts in the caller's zero-filled 64-byte buffers; 0 when a
// unit is absent, longer than 63 bytes or unreadable.
int vorrel_read_version(char *sw_version, char *cdf_version);
// 1 with the record (defaults where the stream names nothing); 0 when the
// unit is absent, too long, unreadable or does not parse.
int boot_config_read(boot_config *config);
// Encodes, writes unit 2301 and flushes: 1 once all three succeeded.
int boot_config_write(const boot_config *config);
// 1 with the stream in buffer and its length; 0 for null arguments or a
// buffer of 37 bytes or less.
int boot_config_create(const boot_config *config, uint8_t *buffer, uint32_t buffer_size, uint32_t *length);
// 1 with the record (a stream without the magic leaves the defaults); 0 for
// null arguments, a unit running past the stream or an unknown unit.
int boot_config_parse(const uint8_t *buffer, uint32_t length, boot_config *config);
// 1 when unit 66666 was read into buffer (size must be the unit's).
int read_partition_table(void *buffer, uint32_t size);
// The size of unit 66666; 0 when absent or when the store fails.
uint32_t get_partition_table_size(void);

#endif
