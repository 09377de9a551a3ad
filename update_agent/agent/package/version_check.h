// Version check: the package's SW and CDF versions (from its MetaInfo text)
// against the trim-area units 2202 and 2205.
#ifndef UA_AGENT_PACKAGE_VERSION_CHECK_H
#define UA_AGENT_PACKAGE_VERSION_CHECK_H

#include <stdint.h>

#include "agent/package/package_reader.h"

#define VERSION_TEXT_SIZE 64u
#define FOTA_RESULT_PACKAGE_VERSION 0x70u
#define FOTA_STATE_VERIFY_UA 0xFFFFF000u
#define FATAL_VERSION_READ 0x800010u
#define FATAL_VERSION_STATE_WRITE 0x800015u

int do_get_MetaInfoVersion(const uint8_t *meta, uint32_t length, char *sw_version, char *cdf_version);
int check_sw_version(const uint8_t *meta, uint32_t length);
int do_fota_check_version(uint32_t status, const update_package_info *info);

#endif
