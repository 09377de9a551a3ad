#include "board/flash_device.h"

#include "agent/heap.h"
#include "board/sdcc.h"

const struct fd_config_entry fd_config_table[] = {
    {0, FD_DEVICE_TYPE_SDCC, MID_MAIN_BOOT_DEVICE, 3},
    {0xFFFFFFFFu, 255, FD_MEDIA_ID_END, 0},
};

enum { FD_SLOTS = 3 };

struct fd_node {
  struct fd_node *next;
  uint32_t media_id;
  uint32_t device_type;
  uint32_t slot;
  uint32_t reserved0;
  uint32_t reserved1;
  struct sdcc_card *card;
};

static struct sdcc_card *fd_slots[FD_SLOTS];
static uint32_t fd_open_count;
static struct fd_node *fd_list;

uint32_t FD_OpenCount(void) { return fd_open_count; }

static struct fd_node *fd_find(uint32_t media_id) {
  for (struct fd_node *node = fd_list; node; node = node->next)
    if (node->media_id == media_id) return node;
  return 0;
}

static void fd_unlink(struct fd_node *victim) {
  struct fd_node **link = &fd_list;
  while (*link && *link != victim) link = &(*link)->next;
  if (*link) *link = victim->next;
}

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
      struct fd_node **tail = &fd_list;
      while (*tail) tail = &(*tail)->next;
      *tail = node;
      ++fd_open_count;
    }
    return 0;
  }
  if (node) {
    fd_unlink(node);
    heap_free(node);
    --fd_open_count;
  }
  heap_free(card);
  fd_slots[slot] = 0;
  return result;
}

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
