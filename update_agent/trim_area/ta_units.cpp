/*
 * Converts between typed values and the raw bytes of trim-area units, which it reaches through the
 * vorrel_ calls. The word, text and boot config reads ask for the unit's size first, check it
 * against their buffer and then read exactly that many bytes. The two write paths report success
 * only after a flush has succeeded too. The boot config goes through a byte codec that works on
 * plain buffers, so it can be run without the store.
 */
#include "trim_area/ta_units.h"

#include <string.h>

#include "byte_order.h"
#include "trim_area/ta_deps.h"
#include "trim_area/vorrel.h"

namespace {

const uint8_t BOOT_CONFIG_MAGIC0 = 0xAC;
const uint8_t BOOT_CONFIG_MAGIC1 = 0xBD;
const uint8_t TAG_FLAG = 0x81;
const uint8_t TAG_PARTITION = 0x82;
// A length byte counts the tag and the payload but not itself: 1 + 4 for the flag, 1 + 4 + 4 for a
// partition id and its value.
const uint8_t LEN_FLAG = 5;
const uint8_t LEN_PARTITION = 9;
// Room for the magic and every override unit the encoder can write, with the
// margin the boot chain's own encoder keeps.
const uint32_t BOOT_CONFIG_MIN_BUFFER = 38;

void set_defaults(boot_config *config) {
  config->flag = 0;
  config->partition5 = 5;
  config->partition3 = 3;
  config->partition0 = 0;
}

// Reads a unit of 1..4 bytes as a little-endian word (shorter units leave the
// high bytes zero).
int read_word_unit(uint32_t id, uint32_t *out, const char *size_error, const char *read_error) {
  // The size check keeps the read inside the 4-byte array. The result is assigned last, so a
  // failed call leaves the caller's word untouched. A 2-byte unit 34 12 gives 0x1234.
  uint32_t size = vorrel_get_unit_size(id);
  if (size == 0 || size > 4) {
    TA_LOG_ERROR("%s", size_error);
    return 0;
  }
  uint8_t bytes[4] = {0, 0, 0, 0};
  if (!vorrel_read_unit(id, bytes, size)) {
    TA_LOG_ERROR("%s", read_error);
    return 0;
  }
  *out = ua_load_u32_le(bytes);
  return 1;
}

// Adds no terminator: the limit of 63 bytes leaves the last byte of the caller's zero-filled
// buffer to end the text.
int read_text_unit(uint32_t id, char *buffer, const char *size_error, const char *read_error) {
  uint32_t size = vorrel_get_unit_size(id);
  if (size == 0 || size > TA_VERSION_BUFFER_SIZE - 1) {
    TA_LOG_ERROR("%s", size_error);
    return 0;
  }
  if (!vorrel_read_unit(id, buffer, size)) {
    TA_LOG_ERROR("%s", read_error);
    return 0;
  }
  return 1;
}

}  // namespace

int fota_status_write(uint32_t status) {
  // Size 0 only earns a warning, because the write below creates an absent unit.
  if (vorrel_get_unit_size(UNIT_FOTA_STATUS) == 0) TA_LOG_WARN("fota status unit is empty, will create unit\n");
  uint8_t bytes[4];
  ua_store_u32_le(bytes, status);
  if (!vorrel_write_unit(UNIT_FOTA_STATUS, bytes, sizeof bytes)) {
    TA_LOG_ERROR("write unit error\n");
    return 0;
  }
  // A buffered write is not durable until flushed, so a failed flush fails the whole call.
  if (!vorrel_flush()) {
    TA_LOG_ERROR("flash error\n");
    return 0;
  }
  return 1;
}

int vorrel_read_ta_fota_status(uint32_t *status) {
  if (!status) return 0;
  return read_word_unit(UNIT_FOTA_STATUS, status, "get unit size error\n", "read unit error\n");
}

int vorrel_read_ta_flash_startup_shutdown_result(uint32_t *result) {
  if (!result) return 0;
  return read_word_unit(UNIT_FLASH_STARTUP_FLAG, result, "get flash startup flag unit size error\n",
                        "flash startup flag read unit error\n");
}

int vorrel_read_version(char *sw_version, char *cdf_version) {
  if (!sw_version || !cdf_version) return 0;
  // The software version is read first; if the second read then fails, sw_version is already
  // filled although the result is 0.
  if (!read_text_unit(UNIT_SW_VERSION, sw_version, "get sw_version unit size error\n", "sw_version read unit error\n"))
    return 0;
  return read_text_unit(UNIT_CDF_VERSION, cdf_version, "get cdf_version unit size error\n",
                        "cdf_version read unit error\n");
}

int boot_config_read(boot_config *config) {
  if (!config) return 0;
  uint32_t size = vorrel_get_unit_size(UNIT_BOOT_CONFIG);
  if (size == 0) {
    TA_LOG_ERROR("get unit size error\n");
    return 0;
  }
  if (size > BOOT_CONFIG_MAX_SIZE) {
    TA_LOG_ERROR("Vorrel unit size is larger than buffer\n");
    return 0;
  }
  // From here on a failure leaves the defaults or a partly parsed record in config, while the size
  // refusals above leave it untouched.
  set_defaults(config);
  uint8_t buffer[BOOT_CONFIG_MAX_SIZE];
  if (!vorrel_read_unit(UNIT_BOOT_CONFIG, buffer, size)) {
    TA_LOG_ERROR("read unit error\n");
    return 0;
  }
  if (!boot_config_parse(buffer, size, config)) {
    TA_LOG_ERROR("Unable to parse boot config\n");
    return 0;
  }
  return 1;
}

int boot_config_write(const boot_config *config) {
  uint8_t buffer[BOOT_CONFIG_MAX_SIZE];
  uint32_t length = 0;
  if (!boot_config_create(config, buffer, sizeof buffer, &length)) {
    TA_LOG_ERROR("Failed to create boot config\n");
    return 0;
  }
  // Only the encoded bytes are stored. Even a record of pure defaults gives the 2 magic bytes, so
  // the unit is never empty, which boot_config_read would refuse.
  if (!vorrel_write_unit(UNIT_BOOT_CONFIG, buffer, length)) {
    TA_LOG_ERROR("write unit error\n");
    return 0;
  }
  if (!vorrel_flush()) {
    TA_LOG_ERROR("flash error\n");
    return 0;
  }
  return 1;
}

int boot_config_create(const boot_config *config, uint8_t *buffer, uint32_t buffer_size, uint32_t *length) {
  if (!config || !buffer || !length) {
    TA_LOG_ERROR("Parameter is NULL\n");
    return 0;
  }
  if (buffer_size < BOOT_CONFIG_MIN_BUFFER) {
    TA_LOG_ERROR("Size of buffer is not large enough to hold a complete override unit\n");
    return 0;
  }
  uint32_t n = 0;
  buffer[n++] = BOOT_CONFIG_MAGIC0;
  buffer[n++] = BOOT_CONFIG_MAGIC1;
  // A zero flag is left out, since the parser starts from zero. Numbers in this stream are
  // big-endian, unlike the little-endian word units.
  if (config->flag) {
    buffer[n++] = LEN_FLAG;
    buffer[n++] = TAG_FLAG;
    ua_store_u32_be(buffer + n, config->flag);
    n += 4;
  }
  // A partition whose value equals its own id is the default and is skipped. With partition5 = 7
  // and partition3 = 3 one unit is written, id 5 with value 7, for 12 bytes in all. partition0 is
  // not encoded.
  const uint32_t ids[2] = {5, 3};
  const uint32_t values[2] = {config->partition5, config->partition3};
  for (int i = 0; i < 2; i++) {
    if (values[i] == ids[i]) continue;
    buffer[n++] = LEN_PARTITION;
    buffer[n++] = TAG_PARTITION;
    ua_store_u32_be(buffer + n, ids[i]);
    ua_store_u32_be(buffer + n + 4, values[i]);
    n += 8;
  }
  *length = n;
  return 1;
}

int boot_config_parse(const uint8_t *buffer, uint32_t length, boot_config *config) {
  if (!buffer || !config) {
    TA_LOG_ERROR("Parameter is NULL\n");
    return 0;
  }
  set_defaults(config);
  // A stream that is too short or lacks the magic counts as holding no overrides, which is a
  // success with the defaults.
  if (length < 3 || buffer[0] != BOOT_CONFIG_MAGIC0 || buffer[1] != BOOT_CONFIG_MAGIC1) return 1;
  uint32_t offset = 2;
  while (offset < length) {
    uint32_t unit_length = buffer[offset];
    // The unit's last byte lies at offset + unit_length and must be inside the stream. A flag unit
    // at offset 2 ends at 7, so it fits 8 bytes but not 6. The 64-bit sum cannot wrap.
    if ((uint64_t)offset + unit_length >= length) {
      TA_LOG_ERROR("Complete data does not fit in buffer\n");
      return 0;
    }
    // A unit of length 0 has no tag byte: read nothing behind it.
    uint32_t tag = unit_length ? buffer[offset + 1] : 0;
    const uint8_t *payload = buffer + offset + 2;
    if (unit_length == LEN_FLAG && tag == TAG_FLAG) {
      config->flag = ua_load_u32_be(payload);
    } else if (unit_length == LEN_PARTITION && tag == TAG_PARTITION) {
      uint32_t id = ua_load_u32_be(payload);
      uint32_t value = ua_load_u32_be(payload + 4);
      if (id == 5) {
        config->partition5 = value;
      } else if (id == 3) {
        config->partition3 = value;
      } else if (id == 0) {
        config->partition0 = value;
      } else {
        // An unknown partition id is skipped and parsing goes on, whereas an unknown tag or length
        // ends it with 0. When a partition is named twice, the later value wins.
        TA_LOG_WARN("Override of unknown partition: 0x%x\n", id);
      }
    } else {
      TA_LOG_ERROR("Unknown boot override data. size: 0x%x, type:0x%x\n", unit_length, tag);
      return 0;
    }
    // The extra 1 steps over the length byte itself.
    offset += unit_length + 1;
  }
  return 1;
}

int read_partition_table(void *buffer, uint32_t size) {
  return vorrel_read_unit(UNIT_PARTITION_TABLE, buffer, size);
}

uint32_t get_partition_table_size(void) { return vorrel_get_unit_size(UNIT_PARTITION_TABLE); }
