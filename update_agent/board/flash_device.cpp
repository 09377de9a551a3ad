/*
 * Opens SDCC cards by media id, forwards block requests to the card driver, and edits byte ranges
 * of the boot image on top of that. FD_Init_WithMid has to succeed for an id first: it links a
 * node into fd_list, and the later calls find that node and hand its card to the driver. The
 * slots, the list and the open count change only there. The boot area calls read the whole image
 * into memory, work on the copy, and write it back as one piece.
 */
#include "board/flash_device.h"

#include <string.h>

#include "agent/heap.h"
#include "board/sdcc.h"

// The search in FD_Init_WithMid stops at the FD_MEDIA_ID_END row, so a new device has to stand
// before it.
const struct fd_config_entry fd_config_table[] = {
    {0, FD_DEVICE_TYPE_SDCC, MID_MAIN_BOOT_DEVICE, 3},
    {0xFFFFFFFFu, 255, FD_MEDIA_ID_END, 0},
};

enum { FD_SLOTS = 3 };

// A node is made only after sdcc_open has succeeded for its card. Its slot is the index in
// fd_slots that holds the same card pointer, which a failed reopen needs to clear the right entry.
struct fd_node {
  struct fd_node *next;
  uint32_t media_id;
  uint32_t device_type;
  uint32_t slot;
  uint32_t reserved0;
  uint32_t reserved1;
  struct sdcc_card *card;
};

// A null entry is a free slot.
static struct sdcc_card *fd_slots[FD_SLOTS];
static uint32_t fd_open_count;
static struct fd_node *fd_list;

uint32_t FD_OpenCount(void) { return fd_open_count; }

static struct fd_node *fd_find(uint32_t media_id) {
  for (struct fd_node *node = fd_list; node; node = node->next)
    if (node->media_id == media_id) return node;
  return 0;
}

// Walks the links rather than the nodes, so removing the head needs no special case. It reads
// victim->next, so the node must still be allocated; freeing it is left to the caller.
static void fd_unlink(struct fd_node *victim) {
  struct fd_node **link = &fd_list;
  while (*link && *link != victim) link = &(*link)->next;
  if (*link) *link = victim->next;
}

// A first call takes a slot and a new card; a repeated call for the same id runs sdcc_open again
// on the card it already has, without a new node or a higher count.
int FD_Init_WithMid(uint32_t media_id) {
  const struct fd_config_entry *entry = fd_config_table;
  while (entry->media_id != FD_MEDIA_ID_END && entry->media_id != media_id) ++entry;
  if (entry->media_id == FD_MEDIA_ID_END) return FD_ERR_NO_DEVICE;
  if (entry->device_type != FD_DEVICE_TYPE_SDCC) return FD_ERR_NOT_OPEN;

  struct fd_node *node = fd_find(media_id);
  uint32_t slot;
  struct sdcc_card *card;
  if (node) {
    slot = node->slot;
    card = node->card;
  } else {
    // Takes the lowest free slot; slot ends as FD_SLOTS when none is free.
    for (slot = 0; slot < FD_SLOTS && fd_slots[slot]; ++slot) {
    }
    if (slot == FD_SLOTS || fd_open_count >= FD_SLOTS) return FD_ERR_NO_DEVICE;
    card = (struct sdcc_card *)heap_alloc_dev(sizeof(struct sdcc_card));
    if (!card) return FD_ERR_NO_MEMORY;
    fd_slots[slot] = card;
  }

  int result = sdcc_open(card, media_id, entry->drive, entry->bus_width_select);
  if (result == 0) {
    if (!node) {
      node = (struct fd_node *)heap_alloc_dev(sizeof(struct fd_node));
      if (!node) return FD_ERR_NO_MEMORY;
      node->media_id = media_id;
      node->device_type = FD_DEVICE_TYPE_SDCC;
      node->slot = slot;
      node->card = card;
      // Appends at the end, so the list keeps the order in which devices were opened.
      struct fd_node **tail = &fd_list;
      while (*tail) tail = &(*tail)->next;
      *tail = node;
      ++fd_open_count;
    }
    return 0;
  }
  // A failed reopen closes the device: the node leaves the list before the card is freed, so no
  // later lookup can reach the freed card. On a failed first open there is no node and the count
  // was not raised.
  if (node) {
    fd_unlink(node);
    heap_free(node);
    --fd_open_count;
  }
  heap_free(card);
  fd_slots[slot] = 0;
  return result;
}

// An empty list and an unknown id give different errors, which lets a caller tell "nothing is
// open" from "this one is not open". *found is written only on success.
static int fd_lookup(uint32_t media_id, struct fd_node **found) {
  if (!fd_list) return FD_ERR_NO_DEVICE;
  struct fd_node *node = fd_find(media_id);
  if (!node || node->device_type != FD_DEVICE_TYPE_SDCC) return FD_ERR_NOT_OPEN;
  *found = node;
  return 0;
}

static int fd_lookup_bounded(uint32_t media_id, uint32_t start, uint32_t count, struct fd_node **found) {
  int result = fd_lookup(media_id, found);
  if (result) return result;
  const struct sdcc_card *card = (*found)->card;
  uint64_t limit = (uint64_t)card->capacity_blocks *
                   (card->erase_group_blocks ? card->erase_group_blocks : 1);
  // The sum is taken in 64 bits so that it cannot wrap: start 0xFFFFFFFF with count 2 gives
  // 0x100000001, not 1.
  if ((uint64_t)start + count > limit) return FD_ERR_NOT_OPEN;
  return 0;
}

int FD_Read(uint32_t media_id, uint32_t start_block, void *buffer, uint32_t block_count) {
  struct fd_node *node;
  int result = fd_lookup(media_id, &node);
  if (result) return result;
  return sdcc_read_blocks(node->card, start_block, buffer, block_count);
}

int FD_Write(uint32_t media_id, uint32_t start_block, const void *buffer, uint32_t block_count) {
  struct fd_node *node;
  int result = fd_lookup(media_id, &node);
  if (result) return result;
  return sdcc_write_blocks(node->card, start_block, buffer, block_count);
}

int FD_ReadBounded(uint32_t media_id, uint32_t start_block, void *buffer, uint32_t block_count) {
  struct fd_node *node;
  int result = fd_lookup_bounded(media_id, start_block, block_count, &node);
  if (result) return result;
  return sdcc_read_blocks(node->card, start_block, buffer, block_count);
}

int FD_WriteBounded(uint32_t media_id, uint32_t start_block, const void *buffer, uint32_t block_count) {
  struct fd_node *node;
  int result = fd_lookup_bounded(media_id, start_block, block_count, &node);
  if (result) return result;
  return sdcc_write_blocks(node->card, start_block, buffer, block_count);
}

int FD_Erase(uint32_t media_id, uint32_t start_block, uint32_t block_count) {
  struct fd_node *node;
  int result = fd_lookup(media_id, &node);
  if (result) return result;
  return sdcc_erase_blocks(node->card, start_block, block_count);
}

int FD_GetBlockSize(uint32_t media_id, uint32_t *block_size) {
  struct fd_node *node;
  int result = fd_lookup(media_id, &node);
  if (result) return result;
  // Checked after the lookup, so a device that is not open reports its own error even when the
  // pointer is null too.
  if (!block_size) return FD_ERR_NOT_OPEN;
  *block_size = node->card->block_size;
  return 0;
}

int FD_GetBlockCount(uint32_t media_id, uint32_t *block_count) {
  struct fd_node *node;
  int result = fd_lookup(media_id, &node);
  if (result) return result;
  if (!block_count) return FD_ERR_NOT_OPEN;
  *block_count = node->card->capacity_blocks;
  return 0;
}

// Offsets count bytes from the start of the device. Area 0 covers 0xFFFF0 to 0xFFFFF, inside the
// image's 0x200 to 0x1001FF. The image row has to stay first: when all areas are written, the
// smaller one must land on top of it.
const struct fd_boot_area fd_boot_areas[] = {
    {FD_BOOT_AREA_IMAGE, 512, 0x100000},
    {0, 0xFFFF0, 16},
    {FD_BOOT_AREA_END, 0, 0},
};

// In blocks the image starts at 512 / 512 = 1 and is 0x100000 / 512 = 2048 blocks long.
enum { FD_BOOT_IMAGE_OFFSET = 512, FD_BOOT_IMAGE_SIZE = 0x100000, FD_BLOCK = 512 };

static const struct fd_boot_area *fd_find_boot_area(uint32_t id) {
  for (const struct fd_boot_area *area = fd_boot_areas; area->id != FD_BOOT_AREA_END; ++area)
    if (area->id == id) return area;
  return 0;
}

// The erase of the boot image has finished (the card reports it at once).
static int fd_erase_done(void) { return 1; }

// On success the caller gets a heap buffer of FD_BOOT_IMAGE_SIZE bytes; on an error *image is left
// unset.
static int fd_read_boot_image(uint32_t media_id, uint8_t **image) {
  uint8_t *buffer = (uint8_t *)heap_alloc_dev(FD_BOOT_IMAGE_SIZE);
  if (!buffer) return FD_ERR_NO_MEMORY;
  // Must come before the read, so that bytes the driver does not fill stay 0xFF.
  memset(buffer, 0xFF, FD_BOOT_IMAGE_SIZE);
  int result = FD_Read(media_id, FD_BOOT_IMAGE_OFFSET / FD_BLOCK, buffer, FD_BOOT_IMAGE_SIZE / FD_BLOCK);
  if (result) return result;
  *image = buffer;
  return 0;
}

// The buffer begins at device byte 512, so area 0 is found at 0xFFFF0 - 512 = 0xFFDF0. An area
// offset below 512 would point outside the buffer.
static uint8_t *fd_area_in_image(uint8_t *image, const struct fd_boot_area *area) {
  return image + (area->offset - FD_BOOT_IMAGE_OFFSET);
}

// The buffer must have room for the area's full size: 16 bytes for area 0, 1 MiB for the image.
int FD_ReadBootArea(uint32_t media_id, uint32_t area_id, void *buffer) {
  const struct fd_boot_area *area = fd_find_boot_area(area_id);
  if (!area || !buffer) return FD_ERR_NOT_OPEN;
  uint8_t *image;
  int result = fd_read_boot_image(media_id, &image);
  if (result) return result;
  memcpy(buffer, fd_area_in_image(image, area), area->size);
  return 0;
}

int FD_ReadBootAreas(uint32_t media_id, void *buffer) {
  if (!buffer) return FD_ERR_NOT_OPEN;
  uint8_t *image;
  int result = fd_read_boot_image(media_id, &image);
  if (result) return result;
  uint8_t *out = (uint8_t *)buffer;
  for (const struct fd_boot_area *area = fd_boot_areas; area->id != FD_BOOT_AREA_END; ++area) {
    // The image is skipped because the other areas are parts of it; with this table the caller
    // gets 16 bytes.
    if (area->id == FD_BOOT_AREA_IMAGE) continue;
    memcpy(out, fd_area_in_image(image, area), area->size);
    out += area->size;
  }
  return 0;
}

static int fd_store_boot_image(uint32_t media_id, const uint8_t *card, const uint8_t *wanted) {
  // Equal contents end here, which spares the card an erase and a rewrite.
  if (memcmp(card, wanted, FD_BOOT_IMAGE_SIZE) == 0) return 0;
  const uint32_t first = FD_BOOT_IMAGE_OFFSET / FD_BLOCK, blocks = FD_BOOT_IMAGE_SIZE / FD_BLOCK;
  int result = FD_Erase(media_id, first, blocks);
  if (result) return result;
  while (!fd_erase_done()) {
  }
  return FD_Write(media_id, first, wanted, blocks);
}

// A null only selects all areas. The data pointer moves on only past areas that are copied, so a
// single area is read from the start of data, while all areas need 0x100000 + 16 bytes in table
// order.
static int fd_write_areas(uint32_t media_id, const struct fd_boot_area *only, const uint8_t *data) {
  uint8_t *card;
  int result = fd_read_boot_image(media_id, &card);
  if (result) return result;
  uint8_t *wanted = (uint8_t *)heap_alloc_dev(FD_BOOT_IMAGE_SIZE);
  if (!wanted) return FD_ERR_NO_MEMORY;
  // Starting from the card's contents keeps the bytes outside the chosen area when the whole image
  // is rewritten.
  memcpy(wanted, card, FD_BOOT_IMAGE_SIZE);
  for (const struct fd_boot_area *area = fd_boot_areas; area->id != FD_BOOT_AREA_END; ++area) {
    if (only && area != only) continue;
    memcpy(fd_area_in_image(wanted, area), data, area->size);
    data += area->size;
  }
  return fd_store_boot_image(media_id, card, wanted);
}

int FD_WriteBootArea(uint32_t media_id, uint32_t area_id, const void *data) {
  const struct fd_boot_area *area = fd_find_boot_area(area_id);
  if (!area || !data) return FD_ERR_NOT_OPEN;
  return fd_write_areas(media_id, area, (const uint8_t *)data);
}

int FD_WriteBootAreas(uint32_t media_id, const void *data) {
  if (!data) return FD_ERR_NOT_OPEN;
  return fd_write_areas(media_id, 0, (const uint8_t *)data);
}
