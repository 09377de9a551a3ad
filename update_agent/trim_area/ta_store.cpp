// Trim-area unit store.
//
// Blocks are never rewritten in place: a changed block is written into the
// spare (erased) block, then its old place is erased and becomes the next
// spare. A power loss therefore leaves the old or the new copy of a block
// intact; open() repairs what an interrupted write or flush left behind.
#include "trim_area/ta_store.h"

#include <string.h>

#include "byte_order.h"
#include "ua_assert.h"

namespace {

// One erase block known to the opening.
struct ta_node {
  ta_node *next;
  uint32_t address;   // flash address of the block
  uint8_t *image;     // RAM image (used blocks only)
  uint32_t capacity;  // bytes allocated for image
  uint8_t index;      // scan index, fixed for the node's life
  uint8_t written;    // flush bookkeeping
  // The RAM image holds changes the flash has not taken yet. Write-through
  // openings write these blocks at every change, so a change that failed
  // half way reaches the flash with the next one.
  uint8_t dirty;
  uint8_t sequence;   // stale blocks: sequence number of the copy left there
  uint8_t erased;     // the repair of open erased this free block and wrote nothing there since
  uint8_t counts;     // repair: the block's units count (the first of a pair of its number)
  // Bit j set: this block must reach the flash before the block of node j,
  // because a unit moved from block j into this one.
  uint8_t before[32];
};

struct ta_state {
  uint32_t mode;
  uint8_t partition_id;
  uint8_t valid;
  uint8_t block_type;
  uint8_t ops_set;
  ta_store_ops ops;
  uint32_t base;
  uint32_t block_size;
  uint32_t block_count;
  ta_node *used;
  ta_node *free_list;
  ta_node *spare;          // null: no spare chosen yet (TA_NO_SPARE)
  // Blocks that may still hold a valid old copy because their erase failed.
  // Until they are erased a later open could prefer them to the live copy,
  // so a flush or a write-through change does not report success.
  ta_node *stale;
  ta_node *enum_node;      // enumeration position
  uint32_t enum_offset;    // 0: no current unit
  ta_node *by_index[256];  // every node of the opening by scan index
  // Units deleted since the changes last reached the flash: a unit written
  // again elsewhere must reach the flash before the block that lost it.
  struct {
    uint32_t id;
    ta_node *node;
  } deleted[32];
  uint32_t deleted_count;
};

ta_state g;

void forget_deleted() { g.deleted_count = 0; }

// Fields of a block header, read from a block image.
uint8_t block_type(const uint8_t *image) { return image[TA_BLOCK_TYPE_AT]; }
uint8_t block_sequence(const uint8_t *image) { return image[TA_BLOCK_SEQUENCE_AT]; }
uint8_t block_partition(const uint8_t *image) { return image[TA_BLOCK_PARTITION_AT]; }
uint8_t block_length_code(const uint8_t *image) { return image[TA_BLOCK_LENGTH_CODE_AT]; }
// Fields of a unit header.
uint32_t unit_id(const uint8_t *unit) { return ua_load_u32_le(unit + TA_UNIT_ID_AT); }
uint32_t unit_data_size(const uint8_t *unit) { return ua_load_u32_le(unit + TA_UNIT_SIZE_AT); }

uint32_t padded(uint32_t size) { return (uint32_t)(((uint64_t)size + 3u) & ~(uint64_t)3u); }

// Bytes a unit of this data size takes in a block (64-bit: sizes near 4 GiB).
uint64_t unit_room(uint32_t size) { return (uint64_t)TA_UNIT_HEADER_SIZE + (((uint64_t)size + 3u) & ~(uint64_t)3u); }

// Block length named by a length code. A code that names more than the
// block holds means the whole block: the block keeps its place (and is never
// taken for a free one), whoever wrote it.
uint32_t length_of_code(uint8_t code, uint32_t block_size) {
  if (code == TA_LENGTH_CODE_WHOLE) return block_size;
  uint32_t length = ((uint32_t)code + 1u) * TA_LENGTH_STEP;
  return length <= block_size ? length : block_size;
}

uint32_t image_length(const ta_node *node) { return length_of_code(block_length_code(node->image), g.block_size); }

// Offset behind the last unit of a block image. The walk stops at a header
// that would pass the length, a wrong magic, or data that would pass the
// length (so a corrupt size field never leads outside the block).
uint32_t units_end(const uint8_t *image, uint32_t length) {
  uint32_t offset = TA_BLOCK_HEADER_SIZE;
  while ((uint64_t)offset + TA_UNIT_HEADER_SIZE <= length) {
    const uint8_t *unit = image + offset;
    if (ua_load_u32_le(unit + TA_UNIT_MAGIC_AT) != TA_STORE_MAGIC) break;
    uint64_t end = (uint64_t)offset + unit_room(unit_data_size(unit));
    if (end > length) break;
    offset = (uint32_t)end;
  }
  return offset;
}

uint32_t node_units_end(const ta_node *node) { return units_end(node->image, image_length(node)); }

// Offset of unit id in a block image at or behind start, 0 when absent.
uint32_t find_in_node_from(const ta_node *node, uint32_t id, uint32_t start) {
  uint32_t end = node_units_end(node);
  uint32_t offset = start;
  while (offset < end) {
    const uint8_t *unit = node->image + offset;
    if (unit_id(unit) == id) return offset;
    offset += (uint32_t)unit_room(unit_data_size(unit));
  }
  return 0;
}

uint32_t find_in_node(const ta_node *node, uint32_t id) { return find_in_node_from(node, id, TA_BLOCK_HEADER_SIZE); }

bool find_unit(uint32_t id, ta_node **node_out, uint32_t *offset_out) {
  for (ta_node *n = g.used; n; n = n->next) {
    uint32_t offset = find_in_node(n, id);
    if (offset) {
      *node_out = n;
      *offset_out = offset;
      return true;
    }
  }
  return false;
}

bool can_change_flash() { return g.ops.write && g.ops.erase; }

void free_image(ta_node *node) {
  if (node->image) g.ops.free(node->image);
  node->image = 0;
  node->capacity = 0;
}

void append(ta_node **head, ta_node *node) {
  node->next = 0;
  while (*head) head = &(*head)->next;
  *head = node;
}

void unlink(ta_node **head, ta_node *node) {
  while (*head && *head != node) head = &(*head)->next;
  if (*head) *head = node->next;
  node->next = 0;
}

ta_node *take_first_free() {
  ta_node *node = g.free_list;
  if (node) {
    g.free_list = node->next;
    node->next = 0;
  }
  return node;
}

uint32_t count(const ta_node *head) {
  uint32_t n = 0;
  for (; head; head = head->next) n++;
  return n;
}

void drop_node(ta_node *node) {
  free_image(node);
  g.by_index[node->index] = 0;
  g.ops.free(node);
}

void clear_order(ta_node *node) { memset(node->before, 0, sizeof node->before); }

bool has_bit(const uint8_t *bits, uint32_t i) { return (bits[i >> 3] >> (i & 7)) & 1u; }
void set_bit(uint8_t *bits, uint32_t i) { bits[i >> 3] |= (uint8_t)(1u << (i & 7)); }

// True when the block of from must already be written before the block of to
// (directly or through other blocks).
bool must_precede(const ta_node *from, const ta_node *to) {
  uint8_t seen[32];
  uint8_t stack[256];
  uint32_t depth = 0;
  memset(seen, 0, sizeof seen);
  stack[depth++] = from->index;
  set_bit(seen, from->index);
  while (depth) {
    const ta_node *n = g.by_index[stack[--depth]];
    if (!n) continue;
    for (uint32_t j = 0; j < 256; j++) {
      if (!has_bit(n->before, j) || has_bit(seen, j)) continue;
      if (j == to->index) return true;
      set_bit(seen, j);
      stack[depth++] = (uint8_t)j;
    }
  }
  return false;
}

void make_stale(ta_node *node, uint8_t sequence) {
  free_image(node);
  clear_order(node);
  node->sequence = sequence;
  append(&g.stale, node);
}

// Erases a block that holds a block image, trying once more at once when the
// erase reports failure (the failure may have done all, some or none of
// it). False when both failed: the old image may still be on flash.
bool erase_held_block(uint32_t address) { return g.ops.erase(address) || g.ops.erase(address); }

// Makes the first free block that erases the spare (blocks that do not
// erase are dropped); TA_ERR_FLASH when none is left.
int choose_spare() {
  while (!g.spare) {
    g.spare = take_first_free();
    if (!g.spare) return TA_ERR_FLASH;
    free_image(g.spare);
    if (!g.ops.erase(g.spare->address)) {
      drop_node(g.spare);
      g.spare = 0;
    }
  }
  return TA_OK;
}

// Writes a block image into the spare, moving on to further free blocks
// while writes fail. A failed block is dropped, or kept as stale when it does
// not erase either (the failed write may have left a whole copy there).
int write_into_spare(const uint8_t *image, uint32_t length) {
  int rc = choose_spare();
  while (!rc && !g.ops.write(g.spare->address, image, length)) {
    if (g.ops.erase(g.spare->address))
      drop_node(g.spare);
    else
      make_stale(g.spare, block_sequence(image));
    g.spare = 0;
    rc = choose_spare();
  }
  return rc;
}

void put_checksum(uint8_t *image, uint32_t length) {
  ua_store_u32_le(image + TA_BLOCK_CHECKSUM_AT, ta_adler32(image + TA_BLOCK_TYPE_AT, length - TA_BLOCK_TYPE_AT));
}

// Writes a block image into the spare block, then erases its old place,
// which becomes the next spare.
int block_write(ta_node *node) {
  uint32_t length = image_length(node);
  put_checksum(node->image, length);
  if (!can_change_flash()) return TA_OK;  // read-only opening: repair in RAM only
  int rc = write_into_spare(node->image, length);
  if (rc) return rc;
  UA_ASSERT(g.spare->address != node->address);  // never rewritten in place
  node->dirty = 0;  // the flash holds the image now, whatever the erase does
  uint32_t old_address = node->address;
  node->address = g.spare->address;
  g.spare->address = old_address;
  if (!erase_held_block(old_address)) {
    // The old copy may still be valid on flash, with the sequence number of
    // the new one: it cannot serve as spare and must be erased later.
    make_stale(g.spare, block_sequence(node->image));
    g.spare = 0;
    return TA_ERR_FLASH;
  }
  return TA_OK;
}

// Erases the blocks whose erase failed before; those that erase now become
// free blocks. Returns TA_OK when no stale copy is left on flash.
int settle_stale() {
  if (!can_change_flash()) return TA_OK;
  for (ta_node **p = &g.stale; *p;) {
    ta_node *n = *p;
    if (g.ops.erase(n->address)) {
      *p = n->next;
      append(&g.free_list, n);
    } else {
      p = &n->next;
    }
  }
  return g.stale ? TA_ERR_FLASH : TA_OK;
}

void release_block(ta_node *node) {
  unlink(&g.used, node);
  if (can_change_flash() && !erase_held_block(node->address)) {
    make_stale(node, block_sequence(node->image));
  } else {
    free_image(node);
    clear_order(node);
    append(&g.free_list, node);
  }
  if (g.enum_node == node) {
    g.enum_node = 0;
    g.enum_offset = 0;
  }
}

void mark_changed(ta_node *node) { node->dirty = 1; }

// Writes the pending blocks of the used list: every block (a flush) or the
// changed ones (write-through). Blocks that received moved units go before
// the blocks that lost them, so a unit is always on flash in at least one
// block.
int write_pending_blocks(bool every_block) {
  for (ta_node *n = g.used; n; n = n->next) n->written = every_block ? 0 : !n->dirty;
  for (;;) {
    ta_node *pick = 0, *first = 0;
    for (ta_node *n = g.used; n && !pick; n = n->next) {
      if (n->written) continue;
      if (!first) first = n;
      bool blocked = false;
      for (ta_node *m = g.used; m && !blocked; m = m->next)
        blocked = !m->written && m != n && has_bit(m->before, n->index);
      if (!blocked) pick = n;
    }
    if (!first) return TA_OK;
    // A unit moves only into a block that need not follow the block it
    // leaves, so the order has no cycle and some block is always free to go.
    UA_ASSERT(pick);
    if (!pick) pick = first;
#ifdef TA_STORE_TEST_HOOKS
    if (ta_store_test_plain_flush_order) pick = first;
#endif
    int rc = block_write(pick);
    if (rc) return rc;
    pick->written = 1;
  }
}

int release_empty_blocks();

// Brings the opening's changes to the flash: a flush (every block) or the
// end of a write-through change (every block changed since the flash last
// took it, also by an earlier change that failed half way). While an old
// copy cannot be erased it may shadow its live block at the next open:
// nothing else is written (and no old home of a moved unit is erased) until
// it is gone, and no success is reported while one is left.
int settle_changes(bool every_block) {
  int rc = settle_stale();
  if (rc) return rc;
  rc = write_pending_blocks(every_block);
  if (rc) return rc;
  for (ta_node *n = g.used; n; n = n->next) clear_order(n);
  forget_deleted();
  rc = release_empty_blocks();
  int left = settle_stale();
  return rc ? rc : left;
}

// Releases blocks without units while at least two blocks are in use.
// Stops with TA_ERR_FLASH once an erase did not take: the block may still be
// on flash and pair with a block of its number.
int release_empty_blocks() {
  bool again = true;
  while (again && count(g.used) >= 2) {
    again = false;
    for (ta_node *n = g.used; n; n = n->next) {
      if (node_units_end(n) == TA_BLOCK_HEADER_SIZE) {
        release_block(n);
        if (g.stale) return TA_ERR_FLASH;
        again = true;
        break;
      }
    }
  }
  return TA_OK;
}

// Removes the unit at offset from a block image.
void delete_at(ta_node *node, uint32_t offset) {
  uint32_t end = node_units_end(node);
  uint32_t room = (uint32_t)unit_room(unit_data_size(node->image + offset));
  memmove(node->image + offset, node->image + offset + room, end - offset - room);
  memset(node->image + end - room, 0xFF, room);
  if (block_type(node->image) == TA_BLOCK_TYPE_GROWING)
    node->image[TA_BLOCK_LENGTH_CODE_AT] = ta_length_code(end - room, g.block_size);
}

// Length a block needs so that units can end at end_offset.
uint32_t grown_length(uint32_t end_offset) {
  uint64_t length = ((uint64_t)(end_offset >> 11) + 1u) * TA_LENGTH_STEP;
  if (length > (uint64_t)TA_MAX_BLOCKS * TA_LENGTH_STEP) length = g.block_size;
  if (length > g.block_size) length = g.block_size;
  return (uint32_t)length;
}

uint8_t *alloc_image(uint32_t size) {
  uint8_t *image = (uint8_t *)g.ops.alloc(size);
  if (image) memset(image, 0xFF, size);
  return image;
}

// The smallest sequence number that no used or stale block carries; 255
// when all are taken.
uint8_t unused_sequence() {
  for (uint32_t s = 0; s < 255; s++) {
    bool taken = false;
    for (ta_node *n = g.used; n; n = n->next) taken = taken || block_sequence(n->image) == s;
    for (ta_node *n = g.stale; n; n = n->next) taken = taken || n->sequence == s;
    if (!taken) return (uint8_t)s;
  }
  return 255;
}

void fill_new_header(uint8_t *image, uint8_t type, uint32_t length) {
  ua_store_u32_le(image + TA_BLOCK_MAGIC_AT, TA_STORE_MAGIC);
  image[TA_BLOCK_TYPE_AT] = type;
  image[TA_BLOCK_SEQUENCE_AT] = unused_sequence();
  image[TA_BLOCK_PARTITION_AT] = g.partition_id;
  image[TA_BLOCK_LENGTH_CODE_AT] = ta_length_code(length, g.block_size);
}

uint32_t new_block_length(uint8_t type) {
  if (type == TA_BLOCK_TYPE_GROWING && g.block_size > TA_LENGTH_STEP) return TA_LENGTH_STEP;
  return g.block_size;
}

void set_enum_first() {
  g.enum_node = 0;
  g.enum_offset = 0;
  for (ta_node *n = g.used; n; n = n->next) {
    if (node_units_end(n) > TA_BLOCK_HEADER_SIZE) {
      g.enum_node = n;
      g.enum_offset = TA_BLOCK_HEADER_SIZE;
      return;
    }
  }
}

void free_list_nodes(ta_node **head) {
  while (*head) {
    ta_node *n = *head;
    *head = n->next;
    drop_node(n);
  }
}

void free_index();

void close_state() {
  if (g.ops.free) {
    free_list_nodes(&g.used);
    free_list_nodes(&g.free_list);
    free_list_nodes(&g.stale);
    if (g.spare) drop_node(g.spare);
  }
  free_index();
  g.used = g.free_list = g.spare = g.stale = 0;
  g.enum_node = 0;
  g.enum_offset = 0;
  g.mode = 0;
  g.valid = 0;
  memset(g.by_index, 0, sizeof g.by_index);
  forget_deleted();
}

// Reads flash, trying once more at once when the read reports failure.
bool read_flash(uint32_t address, void *buffer, uint32_t size) {
  return g.ops.read(address, buffer, size) || g.ops.read(address, buffer, size);
}

// Reads block i; returns 0, TA_ERR_NO_MEMORY, or TA_ERR_FLASH when a read of
// the block fails twice. A block that cannot be read may hold the newest
// values: it is neither taken for a free block (which the repair would erase
// as its spare) nor left out (the open would answer over older values), so
// the open fails and a later one reads it. A block that reads but fails its
// checksum (a torn write or erase) is a free block.
int scan_block(uint32_t i) {
  uint32_t address = g.base + i * g.block_size;
  if (g.ops.is_bad(address)) return TA_OK;
  ta_node *node = (ta_node *)g.ops.alloc(sizeof(ta_node));
  if (!node) return TA_ERR_NO_MEMORY;
  memset(node, 0, sizeof *node);
  node->address = address;
  node->index = (uint8_t)i;
  g.by_index[i] = node;
  uint8_t header[TA_BLOCK_HEADER_SIZE];
  bool valid = false;
  if (!read_flash(address, header, sizeof header)) {
    drop_node(node);
    return TA_ERR_FLASH;
  }
  if (ua_load_u32_le(header + TA_BLOCK_MAGIC_AT) == TA_STORE_MAGIC) {
    uint32_t length = length_of_code(block_length_code(header), g.block_size);
    if (length >= TA_BLOCK_HEADER_SIZE) {
      node->image = (uint8_t *)g.ops.alloc(length);
      if (!node->image) {
        drop_node(node);
        return TA_ERR_NO_MEMORY;
      }
      node->capacity = length;
      if (!read_flash(address, node->image, length)) {
        drop_node(node);
        return TA_ERR_FLASH;
      }
      valid = block_length_code(node->image) == block_length_code(header) &&
              ua_load_u32_le(node->image + TA_BLOCK_CHECKSUM_AT) ==
                  ta_adler32(node->image + TA_BLOCK_TYPE_AT, length - TA_BLOCK_TYPE_AT) &&
              (block_type(node->image) == TA_BLOCK_TYPE_FULL || block_type(node->image) == TA_BLOCK_TYPE_GROWING);
    }
  }
  if (valid && block_partition(node->image) == g.partition_id) {
    // Whatever lies behind the last unit is not a unit: keep it erased so a
    // later append never makes stale bytes look like units.
    uint32_t length = image_length(node);
    uint32_t end = units_end(node->image, length);
    memset(node->image + end, 0xFF, length - end);
    append(&g.used, node);
  } else if (valid) {
    drop_node(node);  // another partition's block: left alone
  } else {
    free_image(node);
    append(&g.free_list, node);
  }
  return TA_OK;
}

// Flash position of a block (its index from the partition's start).
uint32_t position(const ta_node *node) { return (node->address - g.base) / g.block_size; }

// The index of the repair: every unit of the used blocks, by id.
//
// The repair needs, for every id, the blocks that hold it in flash order.
// Walking the blocks once per unit would cost the square of the units, so
// the units of the used list (block by block in list order, units in block
// order: the walk) are sorted by id with a stable radix sort, which keeps
// the copies of one id together in the order the open reads them. Building
// it is linear in the units; the crowded repair builds it again after each
// of its steps.

struct ta_entry {
  uint32_t id;
  uint32_t offset;  // of the unit in its block's image
  ta_node *node;
  uint32_t walk;    // place of the unit in the walk
};

// The entries of one id.
struct ta_group {
  uint32_t first;
  uint32_t count;
  int32_t newest;  // index in r.newest; -1: the id has no newest value
  uint32_t stamp;  // the weighing that last visited it
};

const uint32_t kDropped = 0xFFFFFFFFu;

struct ta_index {
  ta_entry *entries;
  ta_entry *scratch;
  uint32_t *group_of_walk;  // by walk place: the unit's group, or kDropped
  uint32_t entry_capacity;
  uint32_t count;
  ta_group *groups;          // as many as entries
  uint32_t group_count;
  uint32_t walk_first[TA_MAX_BLOCKS + 1];  // by scan index: the block's first walk place
  uint32_t walk_count[TA_MAX_BLOCKS + 1];
  uint32_t buckets[256];
  uint32_t epoch;
};

ta_index ix;

void free_index() {
  if (g.ops.free) {
    if (ix.entries) g.ops.free(ix.entries);
    if (ix.scratch) g.ops.free(ix.scratch);
    if (ix.group_of_walk) g.ops.free(ix.group_of_walk);
    if (ix.groups) g.ops.free(ix.groups);
  }
  memset(&ix, 0, sizeof ix);
}

// count elements of size bytes from the store's allocator; null when the
// bytes do not fit the allocator's 32-bit size.
void *alloc_array(uint32_t count, uint32_t size) {
  uint64_t bytes = (uint64_t)count * size;
  return bytes > 0xFFFFFFFFu ? 0 : g.ops.alloc((uint32_t)bytes);
}

// Room for n entries and groups; the buffers grow by doubling (the heap
// keeps what it gave).
int reserve_index(uint32_t n) {
  if (n <= ix.entry_capacity) return TA_OK;
  uint64_t capacity = ix.entry_capacity ? ix.entry_capacity : 64u;
  while (capacity < n) capacity *= 2;
  if (capacity > 0xFFFFFFFFu) capacity = n;
  free_index();
  ix.entries = (ta_entry *)alloc_array((uint32_t)capacity, (uint32_t)sizeof(ta_entry));
  ix.scratch = (ta_entry *)alloc_array((uint32_t)capacity, (uint32_t)sizeof(ta_entry));
  ix.group_of_walk = (uint32_t *)alloc_array((uint32_t)capacity, (uint32_t)sizeof(uint32_t));
  ix.groups = (ta_group *)alloc_array((uint32_t)capacity, (uint32_t)sizeof(ta_group));
  if (!ix.entries || !ix.scratch || !ix.group_of_walk || !ix.groups) {
    free_index();
    return TA_ERR_NO_MEMORY;
  }
  ix.entry_capacity = (uint32_t)capacity;
  return TA_OK;
}

// Stable sort of the entries by id: four passes over one byte each; a pass
// in which every id has the same byte moves nothing and is skipped.
void sort_entries() {
  ta_entry *from = ix.entries, *to = ix.scratch;
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    memset(ix.buckets, 0, sizeof ix.buckets);
    for (uint32_t i = 0; i < ix.count; i++) ix.buckets[(from[i].id >> shift) & 0xFFu]++;
    if (!ix.count || ix.buckets[(from[0].id >> shift) & 0xFFu] == ix.count) continue;
    uint32_t at = 0;
    for (uint32_t b = 0; b < 256; b++) {
      uint32_t n = ix.buckets[b];
      ix.buckets[b] = at;
      at += n;
    }
    for (uint32_t i = 0; i < ix.count; i++) to[ix.buckets[(from[i].id >> shift) & 0xFFu]++] = from[i];
    ta_entry *t = from;
    from = to;
    to = t;
  }
  if (from != ix.entries) memcpy(ix.entries, from, ix.count * sizeof(ta_entry));
}

// Indexes the units of the used list and notes which blocks count: the
// blocks of one number pair up in list order, the first of each pair counts.
int build_index() {
  uint32_t n = 0;
  for (ta_node *b = g.used; b; b = b->next) {
    uint32_t end = node_units_end(b);
    for (uint32_t offset = TA_BLOCK_HEADER_SIZE; offset < end; offset += (uint32_t)unit_room(unit_data_size(b->image + offset)))
      n++;
  }
  int rc = reserve_index(n);
  if (rc) return rc;
  uint32_t seen[256];
  memset(seen, 0, sizeof seen);
  ix.count = 0;
  for (ta_node *b = g.used; b; b = b->next) {
    b->counts = (seen[block_sequence(b->image)]++ & 1u) == 0;
    ix.walk_first[b->index] = ix.count;
    uint32_t end = node_units_end(b);
    for (uint32_t offset = TA_BLOCK_HEADER_SIZE; offset < end;
         offset += (uint32_t)unit_room(unit_data_size(b->image + offset))) {
      ta_entry *e = &ix.entries[ix.count];
      e->id = unit_id(b->image + offset);
      e->offset = offset;
      e->node = b;
      e->walk = ix.count++;
    }
    ix.walk_count[b->index] = ix.count - ix.walk_first[b->index];
  }
  sort_entries();
  ix.group_count = 0;
  for (uint32_t i = 0; i < ix.count; i++) {
    if (!i || ix.entries[i].id != ix.entries[i - 1].id) {
      ta_group *grp = &ix.groups[ix.group_count++];
      grp->first = i;
      grp->count = 0;
      grp->newest = -1;
      grp->stamp = 0;
    }
    ix.groups[ix.group_count - 1].count++;
    ix.group_of_walk[ix.entries[i].walk] = ix.group_count - 1;
  }
  ix.epoch = 0;
  return TA_OK;
}

const uint8_t *entry_unit(const ta_entry *e) { return e->node->image + e->offset; }

// Every number is carried by one block (the copies are gone): of the units
// of one id the last in the walk wins, the others go. Each block that loses
// units is written once.
int drop_units_held_later() {
  int rc = build_index();
  if (rc) return rc;
  for (uint32_t i = 0; i < ix.group_count; i++) {
    const ta_group *grp = &ix.groups[i];
    for (uint32_t e = grp->first; e + 1 < grp->first + grp->count; e++) ix.group_of_walk[ix.entries[e].walk] = kDropped;
  }
  for (ta_node *b = g.used; b; b = b->next) {
    uint32_t end = node_units_end(b), kept = TA_BLOCK_HEADER_SIZE, walk = ix.walk_first[b->index];
    bool changed = false;
    for (uint32_t offset = TA_BLOCK_HEADER_SIZE; offset < end; walk++) {
      uint32_t room = (uint32_t)unit_room(unit_data_size(b->image + offset));
      if (ix.group_of_walk[walk] == kDropped) {
        changed = true;
      } else {
        if (kept != offset) memmove(b->image + kept, b->image + offset, room);
        kept += room;
      }
      offset += room;
    }
    if (!changed) continue;
    memset(b->image + kept, 0xFF, end - kept);
    if (block_type(b->image) == TA_BLOCK_TYPE_GROWING)
      b->image[TA_BLOCK_LENGTH_CODE_AT] = ta_length_code(kept, g.block_size);
    rc = block_write(b);
    if (rc) return rc;
    if (g.stale) return TA_ERR_FLASH;  // a failed write left a block whose content is not known
  }
  return TA_OK;
}

// Repair of numbers that three or more blocks carry.
//
// The next open pairs the blocks of one number in flash order: the first
// stays, the next is its copy (a block write cut before the old place was
// erased) and counts for nothing, a third is a block of its own, a fourth its
// copy, and so on; of the blocks that count, the later one's unit wins. That
// reading gives every unit its newest value, and every single flash step of
// the repair (a block written into an erased place, a block erased; a torn
// step leaves the old state or a free block) must leave a flash that the
// next open reads the same way. Erasing a block changes the pairing of every
// later block of its number, so each step is weighed against the newest
// values before it is taken:
// - a block of a repeated number whose erase leaves every unit at its newest
//   value goes, and so does a block of a number of its own whose units all
//   lose to later blocks (its place may be the free block a later step
//   needs);
// - else a block of a repeated number goes once a new block under a number
//   of its own holds the newest value of every unit its erase would change,
//   in a free block behind every block that would otherwise give such a
//   unit its value (a block of units at their newest values can be added
//   anywhere: where it is not the last to hold a unit it changes nothing);
// - else a block of a number of its own moves that way to an earlier free
//   block, so that its place is free behind the others;
// - with none of these no order of steps keeps every value (the free blocks
//   all lie before the blocks that must be outvoted, or none is free): the
//   last block that counts of such a number goes after its units have been
//   copied to the last free block, and at once the units that then read
//   otherwise are written again, at their newest values, into its place,
//   which lies behind the blocks now giving them a value. A cut in between
//   reads those units as the flash without that block gives them.
// Every step takes a repeated number's block or moves a free block further
// back, so the repair ends. The used list follows flash order throughout,
// the order the next open scans.
//
// Weighing the erase of a block only changes the pairing of that block and
// of the later blocks of its number, so only the units those blocks hold
// are looked at again; the others keep the value the flash gives them now
// (noted once per step).

// The newest value of a unit, as the repair found it.
struct ta_newest {
  uint32_t id;
  const uint8_t *unit;  // unit header and data, in an image the repair keeps
  int32_t group;        // of the index; -1: no block holds the id now
  int32_t now_at;       // flash position of the block giving the value now; -1: none
  uint8_t wrong_now;    // the flash as it is gives the unit another value (or none)
};

struct ta_repair {
  ta_newest *newest;
  uint32_t newest_count;
  uint32_t *wrong_now;   // newest indices with wrong_now set
  uint32_t wrong_now_count;
  uint32_t *wrong;       // of the last weighing: the units it gives another value
  uint32_t wrong_count;
  uint32_t appear_now;   // units of counting blocks that hold no newest value
  uint8_t *kept[TA_MAX_BLOCKS + 1];  // images of erased blocks, by scan index
  ta_node *candidates[TA_MAX_BLOCKS + 1];
};

ta_repair r;

bool same_unit(const uint8_t *a, const uint8_t *b) {
  uint32_t size = unit_data_size(a);
  return size == unit_data_size(b) && memcmp(a + TA_UNIT_HEADER_SIZE, b + TA_UNIT_HEADER_SIZE, size) == 0;
}

// Whether block n counts on the flash without `without` (null: as it is).
bool counts_without(const ta_node *n, const ta_node *without) {
  if (!without) return n->counts;
  if (n == without) return false;
  if (block_sequence(n->image) == block_sequence(without->image) && n->address > without->address) return !n->counts;
  return n->counts;
}

// The entry giving the group's id its value without `without` (the last
// copy in the last block that counts); -1 when no such block holds it.
int32_t value_in(const ta_group *grp, const ta_node *without) {
  for (uint32_t e = grp->first + grp->count; e-- > grp->first;)
    if (counts_without(ix.entries[e].node, without)) return (int32_t)e;
  return -1;
}

// Indexes the flash as it is now and notes the value it gives each unit.
int refresh() {
  int rc = build_index();
  if (rc) return rc;
  uint32_t gi = 0;
  r.wrong_now_count = 0;
  r.appear_now = 0;
  for (uint32_t i = 0; i < r.newest_count; i++) {
    ta_newest *nw = &r.newest[i];
    while (gi < ix.group_count && ix.entries[ix.groups[gi].first].id < nw->id) gi++;
    nw->group = gi < ix.group_count && ix.entries[ix.groups[gi].first].id == nw->id ? (int32_t)gi : -1;
    if (nw->group >= 0) ix.groups[gi].newest = (int32_t)i;
    int32_t e = nw->group >= 0 ? value_in(&ix.groups[gi], 0) : -1;
    nw->now_at = e >= 0 ? (int32_t)position(ix.entries[e].node) : -1;
    nw->wrong_now = e < 0 || !same_unit(entry_unit(&ix.entries[e]), nw->unit);
    if (nw->wrong_now) r.wrong_now[r.wrong_now_count++] = i;
  }
  for (uint32_t i = 0; i < ix.group_count; i++) {
    const ta_group *grp = &ix.groups[i];
    if (grp->newest >= 0) continue;
    for (uint32_t e = grp->first; e < grp->first + grp->count; e++) r.appear_now += ix.entries[e].node->counts;
  }
  return TA_OK;
}

// Weighs the flash without the block `without` (null: as it is): the number
// of units it gives another value than the newest (listed in r.wrong), with
// in behind the last flash position among the blocks giving those values
// (-1 when none does); -1 when it makes a unit appear that the newest values
// do not hold (no new block can take that back). The index describes the
// flash as it is.
int32_t weigh(const ta_node *without, int32_t *behind) {
  *behind = -1;
  r.wrong_count = 0;
  if (++ix.epoch == 0) {
    for (uint32_t i = 0; i < ix.group_count; i++) ix.groups[i].stamp = 0;
    ix.epoch = 1;
  }
  // The blocks whose pairing the erase changes: `without` and the later
  // blocks of its number.
  int64_t appear = r.appear_now;
  for (const ta_node *b = without; b; b = b->next) {
    if (b != without && block_sequence(b->image) != block_sequence(without->image)) continue;
    bool was = b->counts, will = counts_without(b, without);
    if (was == will) continue;
    for (uint32_t w = ix.walk_first[b->index]; w < ix.walk_first[b->index] + ix.walk_count[b->index]; w++)
      if (ix.groups[ix.group_of_walk[w]].newest < 0) appear += will ? 1 : -1;
  }
  if (appear > 0) return -1;
  for (const ta_node *b = without; b; b = b->next) {
    if (b != without && block_sequence(b->image) != block_sequence(without->image)) continue;
    for (uint32_t w = ix.walk_first[b->index]; w < ix.walk_first[b->index] + ix.walk_count[b->index]; w++) {
      ta_group *grp = &ix.groups[ix.group_of_walk[w]];
      if (grp->stamp == ix.epoch) continue;
      grp->stamp = ix.epoch;
      if (grp->newest < 0) continue;
      int32_t e = value_in(grp, without);
      if (e >= 0 && same_unit(entry_unit(&ix.entries[e]), r.newest[grp->newest].unit)) continue;
      r.wrong[r.wrong_count++] = (uint32_t)grp->newest;
      if (e >= 0 && (int32_t)position(ix.entries[e].node) > *behind) *behind = (int32_t)position(ix.entries[e].node);
    }
  }
  for (uint32_t k = 0; k < r.wrong_now_count; k++) {
    const ta_newest *nw = &r.newest[r.wrong_now[k]];
    if (nw->group >= 0 && ix.groups[nw->group].stamp == ix.epoch) continue;
    r.wrong[r.wrong_count++] = r.wrong_now[k];
    if (nw->now_at > *behind) *behind = nw->now_at;
  }
  return (int32_t)r.wrong_count;
}

// Bytes a block needs for the units of the last weighing.
uint64_t wrong_units_room() {
  uint64_t room = TA_BLOCK_HEADER_SIZE;
  for (uint32_t k = 0; k < r.wrong_count; k++) room += unit_room(unit_data_size(r.newest[r.wrong[k]].unit));
  return room;
}

// A free block behind flash position `behind`: the first one, or with
// `last` the last free block wherever it lies. Null when there is none.
ta_node *free_block_behind(int32_t behind, bool last) {
  ta_node *pick = 0;
  for (ta_node *n = g.free_list; n; n = n->next) {
    if (last ? (!pick || n->address > pick->address)
             : ((int32_t)position(n) > behind && (!pick || n->address < pick->address)))
      pick = n;
  }
  return pick;
}

void insert_in_flash_order(ta_node *node) {
  ta_node **p = &g.used;
  while (*p && (*p)->address < node->address) p = &(*p)->next;
  node->next = *p;
  *p = node;
}

const int kTryAgain = -1;

// Writes the units of the last weighing, at their newest values, as a new
// block of a number of its own into the free block slot. kTryAgain when the
// slot does not take it (the slot erased again and dropped); TA_ERR_FLASH
// when it does not erase either (it may hold the block: it stays stale).
int add_block(ta_node *slot) {
  uint8_t type = block_type(g.used->image);
  uint32_t end = (uint32_t)wrong_units_room();
  uint32_t length = new_block_length(type);
  if (end > length) length = grown_length(end);
  uint8_t *image = alloc_image(length);
  if (!image) return TA_ERR_NO_MEMORY;
  fill_new_header(image, type, length);
  uint32_t at = TA_BLOCK_HEADER_SIZE;
  for (uint32_t k = 0; k < r.wrong_count; k++) {
    const uint8_t *unit = r.newest[r.wrong[k]].unit;
    uint32_t room = (uint32_t)unit_room(unit_data_size(unit));
    memcpy(image + at, unit, room);
    at += room;
  }
  put_checksum(image, length);
  unlink(&g.free_list, slot);
  free_image(slot);
  bool erased = slot->erased;
  slot->erased = 0;
  if (can_change_flash() &&
      ((!erased && !g.ops.erase(slot->address)) || !g.ops.write(slot->address, image, length))) {
    uint8_t number = block_sequence(image);
    g.ops.free(image);
    if (g.ops.erase(slot->address)) {
      drop_node(slot);
      return kTryAgain;
    }
    make_stale(slot, number);  // the failed write may have left the block whole
    return TA_ERR_FLASH;
  }
  clear_order(slot);
  slot->image = image;
  slot->capacity = length;
  slot->dirty = 0;
  insert_in_flash_order(slot);
  return TA_OK;
}

// Erases a block of the repair. Its image stays while the repair runs when
// newest values point into it.
int retire(ta_node *node) {
  unlink(&g.used, node);
  node->sequence = block_sequence(node->image);
  if (!r.kept[node->index]) {
    r.kept[node->index] = node->image;
  } else {
    g.ops.free(node->image);
  }
  node->image = 0;
  node->capacity = 0;
  clear_order(node);
  if (can_change_flash() && !erase_held_block(node->address)) {
    append(&g.stale, node);  // may still be read as the block it was
    return TA_ERR_FLASH;
  }
  node->erased = 1;
  append(&g.free_list, node);
  return TA_OK;
}

uint32_t blocks_of_number(uint8_t number) {
  uint32_t n = 0;
  for (ta_node *b = g.used; b; b = b->next) n += block_sequence(b->image) == number;
  return n;
}

// Notes the newest value of every unit: the flash as found.
int note_newest() {
  int rc = build_index();
  if (rc) return rc;
  uint32_t room = ix.group_count ? ix.group_count : 1u;
  r.newest = (ta_newest *)alloc_array(room, (uint32_t)sizeof(ta_newest));
  r.wrong_now = (uint32_t *)alloc_array(room, (uint32_t)sizeof(uint32_t));
  r.wrong = (uint32_t *)alloc_array(room, (uint32_t)sizeof(uint32_t));
  if (!r.newest || !r.wrong_now || !r.wrong) return TA_ERR_NO_MEMORY;
  r.newest_count = 0;
  for (uint32_t i = 0; i < ix.group_count; i++) {
    int32_t e = value_in(&ix.groups[i], 0);
    if (e < 0) continue;
    ta_newest *nw = &r.newest[r.newest_count++];
    nw->id = ix.entries[e].id;
    nw->unit = entry_unit(&ix.entries[e]);
  }
  return refresh();
}

// One step of the repair (see above); done once every number is carried by
// one block.
int repair_step(bool *done) {
  int rc = refresh();
  if (rc) return rc;
  // The blocks of repeated numbers, weighed last in flash order first.
  ta_node **candidates = r.candidates;
  uint32_t n = 0;
  for (ta_node *b = g.used; b; b = b->next)
    if (blocks_of_number(block_sequence(b->image)) >= 2) candidates[n++] = b;
  *done = n == 0;
  if (*done) return TA_OK;
  int32_t behind;
  for (uint32_t i = n; i-- > 0;)
    if (weigh(candidates[i], &behind) == 0) return retire(candidates[i]);
  for (ta_node *b = g.used; b; b = b->next)
    if (blocks_of_number(block_sequence(b->image)) == 1 && weigh(b, &behind) == 0) return retire(b);
  for (uint32_t i = n; i-- > 0;) {
    if (weigh(candidates[i], &behind) <= 0 || wrong_units_room() > g.block_size) continue;
    ta_node *slot = free_block_behind(behind, false);
    if (!slot) continue;
    rc = add_block(slot);
    return rc ? rc : retire(candidates[i]);
  }
  for (ta_node *b = g.used; b; b = b->next) {
    if (blocks_of_number(block_sequence(b->image)) != 1 || weigh(b, &behind) <= 0 || wrong_units_room() > g.block_size)
      continue;
    ta_node *slot = free_block_behind(behind, false);
    if (!slot || slot->address > b->address) continue;
    rc = add_block(slot);
    return rc ? rc : retire(b);
  }
  // No order keeps every value: the last block that counts of the last
  // number held by three or more blocks goes.
  ta_node *last = 0;
  for (uint32_t i = n; i-- > 0 && !last;)
    if (blocks_of_number(block_sequence(candidates[i]->image)) >= 3) last = candidates[i];
  // Only a pair left whose copy cannot go: the flash already gives a unit
  // another value, after a failed step took the free block that was to
  // restore it. The open fails; the next one repairs from what is there.
  if (!last) return TA_ERR_FLASH;
  if (weigh(last, &behind) > 0) {
    ta_node *slot = free_block_behind(-1, true);
    if (slot) {
      rc = add_block(slot);
      if (rc) return rc;
    }
  }
  rc = retire(last);
  if (rc) return rc;
  // Its place lies behind every block that now gives its units a value.
  for (;;) {
    rc = refresh();
    if (rc) return rc;
    if (weigh(0, &behind) <= 0) break;
    ta_node *slot = free_block_behind(behind, false);
    if (!slot) break;
    rc = add_block(slot);
    if (rc != kTryAgain) return rc;
  }
  return TA_OK;
}

int repair_crowded_numbers() {
  int rc = note_newest();
  bool done = false;
  while (!rc && !done) {
    rc = repair_step(&done);
    if (rc == kTryAgain) rc = TA_OK;
  }
  if (r.newest) g.ops.free(r.newest);
  if (r.wrong_now) g.ops.free(r.wrong_now);
  if (r.wrong) g.ops.free(r.wrong);
  r.newest = 0;
  r.wrong_now = r.wrong = 0;
  r.newest_count = r.wrong_now_count = r.wrong_count = 0;
  for (uint32_t i = 0; i <= TA_MAX_BLOCKS; i++) {
    if (r.kept[i]) g.ops.free(r.kept[i]);
    r.kept[i] = 0;
  }
  for (ta_node *n = g.free_list; n; n = n->next) n->erased = 0;  // block writes swap places
  return rc;
}

bool crowded_number() {
  uint32_t blocks[256];
  memset(blocks, 0, sizeof blocks);
  for (ta_node *b = g.used; b; b = b->next)
    if (++blocks[block_sequence(b->image)] >= 3) return true;
  return false;
}

// The repairs of open. A failed step may leave a block whose content is not
// known (an erase that did not take, a write whose block does not erase
// again): such a block stays stale and no further step is taken, since each
// step is chosen for the flash as the repair believes it to be. The flash
// then reads as after a power cut at that step, and the open fails; the
// next open repairs from there.
int repair_steps() {
  if (crowded_number()) {
    int rc = repair_crowded_numbers();
    if (rc) return rc;
  }
  // Two copies of one block: the one found first in flash order stays.
  for (ta_node *b = g.used; b; b = b->next) {
    for (ta_node *c = b->next; c; c = c->next) {
      if (block_sequence(c->image) == block_sequence(b->image)) {
        release_block(c);
        if (g.stale) return TA_ERR_FLASH;
        break;
      }
    }
  }
  int rc = drop_units_held_later();
  if (rc) return rc;
  return release_empty_blocks();
}

int resolve_duplicates() {
  int rc = repair_steps();
  free_index();
  return rc;
}

void remember_deleted(uint32_t id, ta_node *node) {
  for (uint32_t i = 0; i < g.deleted_count; i++)
    if (g.deleted[i].id == id) {
      g.deleted[i].node = node;
      return;
    }
  if (g.deleted_count < sizeof g.deleted / sizeof g.deleted[0]) {
    g.deleted[g.deleted_count].id = id;
    g.deleted[g.deleted_count].node = node;
    g.deleted_count++;
  }
}

ta_node *deleted_from(uint32_t id) {
  for (uint32_t i = 0; i < g.deleted_count; i++)
    if (g.deleted[i].id == id) return g.deleted[i].node;
  return 0;
}

bool write_mode() { return (g.mode & (TA_MODE_BUFFERED | TA_MODE_WRITE_THROUGH)) != 0; }

}  // namespace

#ifdef TA_STORE_TEST_HOOKS
int ta_store_test_plain_flush_order;
#endif

uint32_t ta_adler32(const uint8_t *data, uint32_t length) {
  uint32_t a = 1, b = 0;
  while (length) {
    uint32_t chunk = length < 5552 ? length : 5552;
    length -= chunk;
    while (chunk--) {
      a += *data++;
      b += a;
    }
    a %= 65521u;
    b %= 65521u;
  }
  return (b << 16) | a;
}

uint8_t ta_length_code(uint32_t used_length, uint32_t block_size) {
  if (used_length >= 522241u || used_length >= block_size) return TA_LENGTH_CODE_WHOLE;
  if (used_length == 0) return 0;
  return (uint8_t)((used_length - 1) >> 11);
}

int ta_store_set_ops(const ta_store_ops *ops, uint32_t base, uint32_t block_size, uint32_t block_count) {
  if (g.mode) return TA_ERR_OPS;
  if (!ops) return TA_ERR_PARAM;
  if (block_count > TA_MAX_BLOCKS || block_size < TA_BLOCK_HEADER_SIZE + TA_UNIT_HEADER_SIZE ||
      (block_size & 3u) || (uint64_t)base + (uint64_t)block_size * block_count > 0x100000000ull)
    return TA_ERR_PARAM;
  g.ops = *ops;
  g.base = base;
  g.block_size = block_size;
  g.block_count = block_count;
  g.ops_set = 1;
  return TA_OK;
}

int ta_store_open(uint8_t partition_id, uint32_t mode) {
  if (g.mode) return TA_ERR_ALREADY_OPEN;
  bool writes = (mode & (TA_MODE_BUFFERED | TA_MODE_WRITE_THROUGH)) != 0;
  if ((mode & 7u) == 0 || (mode & (TA_MODE_BUFFERED | TA_MODE_WRITE_THROUGH)) ==
                              (TA_MODE_BUFFERED | TA_MODE_WRITE_THROUGH))
    return TA_ERR_PARAM;
  if (!g.ops_set || !g.block_count || !g.ops.read || !g.ops.is_bad || !g.ops.alloc || !g.ops.free ||
      (writes && (!g.ops.write || !g.ops.erase)))
    return TA_ERR_OPS;

  g.mode = mode & 7u;
  g.partition_id = partition_id;
  g.valid = 0;
  g.block_type = 0;
  g.used = g.free_list = g.spare = g.stale = 0;
  g.enum_node = 0;
  g.enum_offset = 0;
  memset(g.by_index, 0, sizeof g.by_index);
  forget_deleted();

  for (uint32_t i = 0; i < g.block_count; i++) {
    int rc = scan_block(i);
    if (rc) {
      close_state();
      return rc;
    }
  }
  int rc = resolve_duplicates();
  if (rc && rc != TA_ERR_NOT_OPEN) {
    close_state();
    return rc;
  }
  if (!g.used) return TA_ERR_NOT_OPEN;
  g.valid = 1;
  g.block_type = block_type(g.used->image);
  set_enum_first();
  return TA_OK;
}

int ta_store_close(void) {
  close_state();
  return TA_OK;
}

uint32_t ta_store_unit_size(uint32_t id) {
  ta_node *node;
  uint32_t offset;
  if (!g.valid || !find_unit(id, &node, &offset)) return 0;
  return unit_data_size(node->image + offset);
}

int ta_store_read_unit(uint32_t id, void *buffer, uint32_t size) {
  if (!g.valid) return TA_ERR_NOT_OPEN;
  if (!(g.mode & TA_MODE_READ)) return TA_ERR_MODE;
  ta_node *node;
  uint32_t offset;
  if (!find_unit(id, &node, &offset)) return TA_ERR_NOT_FOUND;
  if (unit_data_size(node->image + offset) != size || (size && !buffer)) return TA_ERR_PARAM;
  if (size) memcpy(buffer, node->image + offset + TA_UNIT_HEADER_SIZE, size);
  return TA_OK;
}

namespace {

// Where a unit of `need` bytes goes: the first block in use with room for
// it once the unit's old copy (`source_room` bytes in `source`) is out,
// that may go to flash before `lost_from` (the block the unit's copy on
// flash lives in); null when none. *units_end is where its units end then.
ta_node *block_with_room(uint64_t need, const ta_node *source, uint64_t source_room, const ta_node *lost_from,
                         uint64_t *units_end_out) {
  for (ta_node *n = g.used; n; n = n->next) {
    uint64_t end = node_units_end(n);
    if (n == source) end -= source_room;
    if (end + need > g.block_size) continue;
    // A unit moved between blocks makes the receiving block go to flash first;
    // a block that must already follow the source cannot take it.
    if (lost_from && n != lost_from && must_precede(lost_from, n)) continue;
    *units_end_out = end;
    return n;
  }
  return 0;
}

// Takes a free block for a unit of `need` bytes that no block in use has
// room for: its image made with a header and appended to the blocks in
// use. The unit must fit one block, and one free block stays reserved for
// the spare.
int open_new_block(uint64_t need, ta_node **block_out) {
  if (TA_BLOCK_HEADER_SIZE + need > g.block_size) return TA_ERR_FLASH;
  if (count(g.free_list) < (g.spare ? 1u : 2u)) return TA_ERR_FLASH;
  uint32_t length = new_block_length(g.block_type);
  const uint32_t needed = grown_length((uint32_t)(TA_BLOCK_HEADER_SIZE + need));
  if (needed > length) length = needed;
  uint8_t *image = alloc_image(length);
  if (!image) return TA_ERR_NO_MEMORY;
  ta_node *fresh = take_first_free();
  free_image(fresh);
  clear_order(fresh);
  fresh->image = image;
  fresh->capacity = length;
  fill_new_header(image, g.block_type, length);
  append(&g.used, fresh);
  *block_out = fresh;
  return TA_OK;
}

// Writes the unit (header, data, 0xFF padding to a whole word) behind the
// last unit of `block`.
void append_unit(ta_node *block, uint32_t id, const void *data, uint32_t size) {
  uint8_t *unit = block->image + node_units_end(block);
  ua_store_u32_le(unit + TA_UNIT_ID_AT, id);
  ua_store_u32_le(unit + TA_UNIT_SIZE_AT, size);
  ua_store_u32_le(unit + TA_UNIT_MAGIC_AT, TA_STORE_MAGIC);
  ua_store_u32_le(unit + TA_UNIT_UNUSED_AT, 0xFFFFFFFFu);
  if (size) memcpy(unit + TA_UNIT_HEADER_SIZE, data, size);
  memset(unit + TA_UNIT_HEADER_SIZE + size, 0xFF, padded(size) - size);
}

}  // namespace

int ta_store_write_unit(uint32_t id, const void *data, uint32_t size) {
  if (!g.valid) return TA_ERR_NOT_OPEN;
  if (!write_mode()) return TA_ERR_MODE;
  if (size && !data) return TA_ERR_PARAM;
  const bool through = (g.mode & TA_MODE_WRITE_THROUGH) != 0;

  // A unit of the same size is rewritten where it is.
  ta_node *src = 0;
  uint32_t src_offset = 0;
  if (find_unit(id, &src, &src_offset)) {
    if (unit_data_size(src->image + src_offset) == size) {
      if (size) memcpy(src->image + src_offset + TA_UNIT_HEADER_SIZE, data, size);
      mark_changed(src);
      return through ? settle_changes(false) : TA_OK;
    }
  } else {
    src = 0;
  }
  // The block the unit's copy on flash lives in, when that is not where the
  // unit goes now.
  ta_node *lost_from = src ? src : deleted_from(id);

  // Choose where the unit goes before anything changes, so a refusal leaves
  // the old unit in place.
  const uint64_t need = unit_room(size);
  const uint64_t src_room = src ? unit_room(unit_data_size(src->image + src_offset)) : 0;
  uint64_t dest_end = 0;
  ta_node *dest = block_with_room(need, src, src_room, lost_from, &dest_end);
  uint8_t *new_image = 0;
  uint32_t wanted = 0;
  if (dest) {
    wanted = grown_length((uint32_t)(dest_end + need));
    if (wanted > dest->capacity) {
      new_image = alloc_image(wanted);
      if (!new_image) return TA_ERR_NO_MEMORY;
    }
  } else {
    // The new block's header already names its length.
    const int rc = open_new_block(need, &dest);
    if (rc) return rc;
  }

  // The old copy goes, the block grows to hold the new one, the unit goes
  // behind its last unit.
  if (src) delete_at(src, src_offset);
  if (new_image) {
    memcpy(new_image, dest->image, image_length(dest));
    free_image(dest);
    dest->image = new_image;
    dest->capacity = wanted;
  }
  // A block shorter than the units need grows (a deletion above may also
  // have shortened it).
  if (wanted > image_length(dest)) dest->image[TA_BLOCK_LENGTH_CODE_AT] = ta_length_code(wanted, g.block_size);
  UA_ASSERT(node_units_end(dest) + need <= image_length(dest) && image_length(dest) <= dest->capacity);
  append_unit(dest, id, data, size);

  mark_changed(dest);
  if (src) mark_changed(src);
  if (lost_from && lost_from != dest) set_bit(dest->before, lost_from->index);
  return through ? settle_changes(false) : TA_OK;
}

int ta_store_delete_unit(uint32_t id) {
  if (!g.valid) return TA_ERR_NOT_OPEN;
  if (!write_mode()) return TA_ERR_MODE;
  ta_node *node;
  uint32_t offset;
  if (!find_unit(id, &node, &offset)) return TA_ERR_NOT_FOUND;
  delete_at(node, offset);
  mark_changed(node);
  remember_deleted(id, node);
  return (g.mode & TA_MODE_WRITE_THROUGH) ? settle_changes(false) : TA_OK;
}

int ta_store_flush(void) {
  if (!g.valid) return TA_ERR_NOT_OPEN;
  if (!(g.mode & TA_MODE_BUFFERED)) return TA_ERR_MODE;
  return settle_changes(true);
}

int ta_store_format(uint8_t type) {
  if (!write_mode()) return TA_ERR_MODE;
  if (type != TA_BLOCK_TYPE_FULL && type != TA_BLOCK_TYPE_GROWING) return TA_ERR_BLOCK_TYPE;
  // The new empty block goes to flash before the old blocks are erased, with
  // a sequence number none of them carries: a power loss in between leaves
  // the old units or none, never a partition without any block.
  uint32_t length = new_block_length(type);
  uint8_t *image = alloc_image(length);
  if (!image) return TA_ERR_NO_MEMORY;
  forget_deleted();
  fill_new_header(image, type, length);
  if (!g.free_list && !g.spare && g.used) {
    ta_node *last = g.used;
    while (last->next) last = last->next;
    release_block(last);
  }
  // The spare holds no valid block of this partition: the new block goes
  // there, or into the next free block that takes it.
  put_checksum(image, length);
  int rc = write_into_spare(image, length);
  if (rc) {
    g.ops.free(image);
    return rc;
  }
  ta_node *node = g.spare;
  g.spare = 0;
  clear_order(node);
  node->image = image;
  node->capacity = length;
  node->dirty = 0;
  while (g.used) {
    ta_node *n = g.used;
    g.used = n->next;
    n->sequence = block_sequence(n->image);
    free_image(n);
    clear_order(n);
    n->dirty = 0;
    append(&g.free_list, n);
  }
  append(&g.used, node);
  g.valid = 1;
  g.block_type = type;
  g.enum_node = 0;
  g.enum_offset = 0;
  // A block that does not erase may still hold an old block of the
  // partition: it stays stale until an erase works.
  for (ta_node **p = &g.free_list; *p;) {
    ta_node *n = *p;
    if (g.ops.erase(n->address)) {
      p = &n->next;
    } else {
      *p = n->next;
      append(&g.stale, n);
    }
  }
  return settle_stale();
}

int ta_store_next_unit(void) {
  if (!g.valid) return TA_ERR_NOT_OPEN;
  if (write_mode()) return TA_ERR_MODE;
  if (!g.enum_node || !g.enum_offset) return TA_ERR_NOT_FOUND;
  uint32_t next = g.enum_offset + (uint32_t)unit_room(unit_data_size(g.enum_node->image + g.enum_offset));
  if (next < node_units_end(g.enum_node)) {
    g.enum_offset = next;
    return TA_OK;
  }
  for (ta_node *n = g.enum_node->next; n; n = n->next) {
    if (node_units_end(n) > TA_BLOCK_HEADER_SIZE) {
      g.enum_node = n;
      g.enum_offset = TA_BLOCK_HEADER_SIZE;
      return TA_OK;
    }
  }
  return TA_ERR_NOT_FOUND;
}

int ta_store_read_current(uint32_t *id, void *buffer, uint32_t buffer_size) {
  if (!g.valid) return TA_ERR_NOT_OPEN;
  if (write_mode()) return TA_ERR_MODE;
  if (!g.enum_node || !g.enum_offset) return TA_ERR_NOT_FOUND;
  const uint8_t *unit = g.enum_node->image + g.enum_offset;
  uint32_t size = unit_data_size(unit);
  if (!id || buffer_size < size || (size && !buffer)) return TA_ERR_PARAM;
  *id = unit_id(unit);
  if (size) memcpy(buffer, unit + TA_UNIT_HEADER_SIZE, size);
  return TA_OK;
}

int ta_store_get_type(uint8_t *type, uint8_t partition_id) {
  if (!g.ops_set || !g.block_count || !g.ops.read) return TA_ERR_OPS;
  if (!type) return TA_ERR_PARAM;
  if (g.valid && g.partition_id == partition_id) {
    *type = g.block_type;
    return TA_OK;
  }
  *type = 0;
  for (uint32_t i = 0; i < g.block_count; i++) {
    uint32_t address = g.base + i * g.block_size;
    if (g.ops.is_bad && g.ops.is_bad(address)) continue;
    uint8_t header[TA_BLOCK_HEADER_SIZE];
    if (read_flash(address, header, sizeof header) && ua_load_u32_le(header + TA_BLOCK_MAGIC_AT) == TA_STORE_MAGIC &&
        block_partition(header) == partition_id) {
      *type = block_type(header);
      break;
    }
  }
  return TA_OK;
}

int ta_store_open_with_ops(const ta_store_ops *ops, uint32_t mode, uint8_t partition_id, uint32_t base,
                           uint32_t block_size, uint32_t block_count) {
  int rc = ta_store_set_ops(ops, base, block_size, block_count);
  if (rc) return rc;
  return ta_store_open(partition_id, mode);
}
