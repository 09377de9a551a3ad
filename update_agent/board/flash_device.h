// The flash device layer: storage devices named by a media id, opened once,
// with block reads and writes forwarded to the driver of the device's type.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MID_MAIN_BOOT_DEVICE 0u
#define FD_MEDIA_ID_END 4u
#define FD_DEVICE_TYPE_SDCC 3u

// Error codes of this layer; the card driver's pass through unchanged.
#define FD_ERR_NOT_OPEN 3
#define FD_ERR_NO_DEVICE 4
#define FD_ERR_NO_MEMORY 12

struct fd_config_entry {
  uint32_t drive;
  uint32_t device_type;
  uint32_t media_id;
  uint32_t bus_width_select;
};

extern const struct fd_config_entry fd_config_table[];

// Every FD_ call returns 0, or an FD_ERR_ code of this layer, or the card
// driver's error code (sdcc_error) unchanged.

// Opens the device of a media id (again: the card is identified anew):
// FD_ERR_NO_DEVICE for a media id without a device or no free slot,
// FD_ERR_NOT_OPEN for a device type without a driver, FD_ERR_NO_MEMORY.
int FD_Init_WithMid(uint32_t media_id);
// On a device that is not open: FD_ERR_NO_DEVICE when none is, else FD_ERR_NOT_OPEN.
int FD_Read(uint32_t media_id, uint32_t start_block, void *buffer, uint32_t block_count);
int FD_Write(uint32_t media_id, uint32_t start_block, const void *buffer, uint32_t block_count);
int FD_Erase(uint32_t media_id, uint32_t start_block, uint32_t block_count);
// A null result pointer gives FD_ERR_NOT_OPEN.
int FD_GetBlockSize(uint32_t media_id, uint32_t *block_size);
int FD_GetBlockCount(uint32_t media_id, uint32_t *block_count);
// As FD_Read/FD_Write, but a request past the device's capacity is refused
// with FD_ERR_NOT_OPEN.
int FD_ReadBounded(uint32_t media_id, uint32_t start_block, void *buffer, uint32_t block_count);
int FD_WriteBounded(uint32_t media_id, uint32_t start_block, const void *buffer, uint32_t block_count);
// Devices open now.
uint32_t FD_OpenCount(void);

// Boot areas: byte ranges of the device, ended by the id FD_BOOT_AREA_END.
// Area 2 is the whole boot image behind block 0; the others lie inside it.
#define FD_BOOT_AREA_IMAGE 2u
#define FD_BOOT_AREA_END 3u
struct fd_boot_area {
  uint32_t id;
  uint32_t offset;
  uint32_t size;
};
extern const struct fd_boot_area fd_boot_areas[];

// Copies one area, or every area but the image one after the other, out of
// the boot image as the card holds it (bytes the card does not hold read 0xFF).
int FD_ReadBootArea(uint32_t media_id, uint32_t area_id, void *buffer);
int FD_ReadBootAreas(uint32_t media_id, void *buffer);
// Puts one area, or every area one after the other (the image first), into
// the boot image; the image is erased and rewritten only when it changed.
int FD_WriteBootArea(uint32_t media_id, uint32_t area_id, const void *data);
int FD_WriteBootAreas(uint32_t media_id, const void *data);

#ifdef __cplusplus
}
#endif
