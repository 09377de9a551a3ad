// Version check: the package's SW and CDF versions (from its MetaInfo text)
// against the trim-area units 2202 and 2205.
#ifndef UA_AGENT_PACKAGE_VERSION_CHECK_H
#define UA_AGENT_PACKAGE_VERSION_CHECK_H

#include <stdint.h>

#include "agent/package/package_reader.h"

#define VERSION_TEXT_SIZE 64u
// Its results, next state and fatal codes: agent/fota/fota.h.

// Copies the package's SW and CDF versions out of the MetaInfo text into
// buffers of VERSION_TEXT_SIZE bytes: 0, or -1 for a null argument, a missing
// tag or a version that does not fit.
int do_get_MetaInfoVersion(const uint8_t *meta, uint32_t length, char *sw_version, char *cdf_version);
// 0 when the package's versions match the trim area's (or either side is a
// private build), else -1. A trim area that cannot be read is a fatal exit.
int check_sw_version(const uint8_t *meta, uint32_t length);
// The version stage: 0 after recording the next state, or -1 after recording
// the failure with fota_fail.
int do_fota_check_version(uint32_t status, const update_package_info *info);

#endif
