// Typed trim-area units of the update agent and the boot config codec.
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

// Boot config in RAM: the flag and the values of partitions 5, 3 and 0.
struct boot_config {
  uint32_t flag;
  uint32_t partition5;
  uint32_t partition3;
  uint32_t partition0;
};

int fota_status_write(uint32_t status);
int vorrel_read_ta_fota_status(uint32_t *status);
int vorrel_read_ta_flash_startup_shutdown_result(uint32_t *result);
int vorrel_read_version(char *sw_version, char *cdf_version);
int boot_config_read(boot_config *config);
int boot_config_write(const boot_config *config);
int boot_config_create(const boot_config *config, uint8_t *buffer, uint32_t buffer_size, uint32_t *length);
int boot_config_parse(const uint8_t *buffer, uint32_t length, boot_config *config);
int read_partition_table(void *buffer, uint32_t size);
uint32_t get_partition_table_size(void);

#endif
