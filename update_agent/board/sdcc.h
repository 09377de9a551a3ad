// The SoC's SD controller and the eMMC behind it: identification up to an
// 8-bit bus at 52 MHz and multi-block transfers through the polled FIFO.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Error codes of the card driver (0 is success).
enum sdcc_error {
  SDCC_ERR_TIMEOUT = 2,
  SDCC_ERR_INVALID = 3,
  SDCC_ERR_IDENT_TIMEOUT = 4,
  SDCC_ERR_READ = 5,
  SDCC_ERR_WRITE = 6,
  SDCC_ERR_NO_MEMORY = 12,
  SDCC_ERR_CARD_STATUS = 14,
  SDCC_ERR_CRC = 18,
  SDCC_ERR_DATA_CRC = 19,
  SDCC_ERR_ILLEGAL_COMMAND = 20,
  SDCC_ERR_CARD_LOCKED = 21,
  SDCC_ERR_RX_OVERRUN = 22,
  SDCC_ERR_TX_UNDERRUN = 23,
  SDCC_ERR_START_BIT = 24,
  SDCC_ERR_CARD_TOO_OLD = 25,
  SDCC_ERR_OUT_OF_RANGE = 27,
};

// Response types of a command.
enum sdcc_response {
  SDCC_RESP_NONE = 0,
  SDCC_RESP_R1 = 1,
  SDCC_RESP_R1B = 2,
  SDCC_RESP_R2 = 3,
  SDCC_RESP_R3 = 4,
  SDCC_RESP_R6 = 7,
};

#define SDCC_CARD_TYPE_MMC 1u
#define SDCC_CARD_TYPE_SD 2u
#define SDCC_CARD_KIND_EMMC 3u
#define SDCC_CARD_KIND_SD 4u

// Relative card address the driver assigns to the eMMC with CMD3.
#define SDCC_EMMC_RCA 1u

struct sdcc_cid {
  uint32_t manufacturer_id;
  uint32_t oem_id;
  char product_name[7];
  uint32_t revision;
  uint32_t serial_number;
  uint32_t manufacturing_date;
};

struct sdcc_csd {
  uint32_t spec_version;
  uint32_t taac;
  uint32_t nsac;
  uint32_t r2w_factor;
  uint32_t c_size;
  uint32_t c_size_mult;
  uint32_t read_bl_len;
  uint32_t dsr_implemented;
};

struct sdcc_ext_csd {
  uint32_t sec_count;
  uint32_t ext_csd_rev;
  uint32_t bus_width;
  uint32_t hs_timing;
  uint32_t erase_group_def;
  uint32_t hc_erase_grp_size;
  uint32_t sec_feature_support;
  uint32_t trim_mult;
};

// The card record, zeroed by sdcc_open and owned by the flash device layer.
struct sdcc_card {
  uint32_t drive;
  uint32_t card_type;
  uint32_t bus_width_select;
  uint8_t response[16];
  uint32_t status;
  uint32_t state;
  struct sdcc_cid cid;
  struct sdcc_csd csd;
  struct sdcc_ext_csd ext_csd;
  uint32_t block_size;
  uint32_t block_shift;
  uint32_t capacity_blocks;
  uint32_t erase_group_blocks;
  uint32_t erase_group_shift;
  uint32_t rca;  // shifted into bits 31..16
  uint32_t sector_addressing;
  uint32_t clock_khz;
  uint32_t clock_set;
  uint32_t bus_width;
  uint32_t card_kind;
  uint32_t ident_step;
  uint32_t access_valid;
  uint32_t access_clock_khz;
  uint32_t access_ms;
};

// Every call returns 0, or an sdcc_error code (SDCC_ERR_INVALID for a null
// record or argument). sdcc_open identifies the card (media id 0 only);
// ident_step tells how far a failed identification got.
int sdcc_open(struct sdcc_card *card, uint32_t media_id, uint32_t drive, uint32_t bus_width_select);
// A read past the capacity gives SDCC_ERR_OUT_OF_RANGE before any command.
int sdcc_read_blocks(struct sdcc_card *card, uint32_t start, void *buffer, uint32_t count);
int sdcc_write_blocks(struct sdcc_card *card, uint32_t start, const void *buffer, uint32_t count);

// Control requests: 11 switches an EXT_CSD byte (argument bits 23..16 index,
// 15..8 access, 7..0 value), 12 reads the EXT_CSD into a 512-byte buffer.
#define SDCC_CONTROL_SWITCH 11u
#define SDCC_CONTROL_READ_EXT_CSD 12u
int sdcc_control(struct sdcc_card *card, uint32_t request, uint32_t argument, void *buffer);
int sdcc_erase_blocks(struct sdcc_card *card, uint32_t start, uint32_t count);

#ifdef __cplusplus
}
#endif
