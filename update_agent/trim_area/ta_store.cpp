// Trim-area unit store.
//
// Blocks are never rewritten in place: a changed block is written into the
// spare (erased) block, then its old place is erased and becomes the next
// spare. A power loss therefore leaves the old or the new copy of a block
// intact; open() repairs what an interrupted write or flush left behind.
#include "trim_area/ta_store.h"

#include <string.h>

#include "byte_order.h"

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

uint32_t image_length(const ta_node *node) { return length_of_code(node->image[11], g.block_size); }

// Offset behind the last unit of a block image. The walk stops at a header
// that would pass the length, a wrong magic, or data that would pass the
// length (so a corrupt size field never leads outside the block).
uint32_t units_end(const uint8_t *image, uint32_t length) {
  uint32_t offset = TA_BLOCK_HEADER_SIZE;
  while ((uint64_t)offset + TA_UNIT_HEADER_SIZE <= length) {
    const uint8_t *unit = image + offset;
    if (ua_load_u32_le(unit + 8) != TA_STORE_MAGIC) break;
    uint64_t end = (uint64_t)offset + unit_room(ua_load_u32_le(unit + 4));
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
    if (ua_load_u32_le(unit) == id) return offset;
    offset += (uint32_t)unit_room(ua_load_u32_le(unit + 4));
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
      make_stale(g.spare, image[9]);
    g.spare = 0;
    rc = choose_spare();
  }
  return rc;
}

void put_checksum(uint8_t *image, uint32_t length) { ua_store_u32_le(image + 4, ta_adler32(image + 8, length - 8)); }

// Writes a block image into the spare block, then erases its old place,
// which becomes the next spare.
int block_write(ta_node *node) {
  uint32_t length = image_length(node);
  put_checksum(node->image, length);
  if (!can_change_flash()) return TA_OK;  // read-only opening: repair in RAM only
  int rc = write_into_spare(node->image, length);
  if (rc) return rc;
  node->dirty = 0;  // the flash holds the image now, whatever the erase does
  uint32_t old_address = node->address;
  node->address = g.spare->address;
  g.spare->address = old_address;
  if (!g.ops.erase(old_address)) {
    // The old copy may still be valid on flash, with the sequence number of
    // the new one: it cannot serve as spare and must be erased later.
    make_stale(g.spare, node->image[9]);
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
  if (can_change_flash() && !g.ops.erase(node->address)) {
    make_stale(node, node->image[9]);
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
    if (!pick) pick = first;
#ifdef TA_STORE_TEST_HOOKS
    if (ta_store_test_plain_flush_order) pick = first;
#endif
    int rc = block_write(pick);
    if (rc) return rc;
    pick->written = 1;
  }
}

void release_empty_blocks();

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
  release_empty_blocks();
  return settle_stale();
}

// Releases blocks without units while at least two blocks are in use.
void release_empty_blocks() {
  bool again = true;
  while (again && count(g.used) >= 2) {
    again = false;
    for (ta_node *n = g.used; n; n = n->next) {
      if (node_units_end(n) == TA_BLOCK_HEADER_SIZE) {
        release_block(n);
        again = true;
        break;
      }
    }
  }
}

// Removes the unit at offset from a block image.
void delete_at(ta_node *node, uint32_t offset) {
  uint32_t end = node_units_end(node);
  uint32_t room = (uint32_t)unit_room(ua_load_u32_le(node->image + offset + 4));
  memmove(node->image + offset, node->image + offset + room, end - offset - room);
  memset(node->image + end - room, 0xFF, room);
  if (node->image[8] == TA_BLOCK_TYPE_GROWING) node->image[11] = ta_length_code(end - room, g.block_size);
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
    for (ta_node *n = g.used; n; n = n->next) taken = taken || n->image[9] == s;
    for (ta_node *n = g.stale; n; n = n->next) taken = taken || n->sequence == s;
    if (!taken) return (uint8_t)s;
  }
  return 255;
}

void fill_new_header(uint8_t *image, uint8_t type, uint32_t length) {
  ua_store_u32_le(image, TA_STORE_MAGIC);
  image[8] = type;
  image[9] = unused_sequence();
  image[10] = g.partition_id;
  image[11] = ta_length_code(length, g.block_size);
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

void close_state() {
  if (g.ops.free) {
    free_list_nodes(&g.used);
    free_list_nodes(&g.free_list);
    free_list_nodes(&g.stale);
    if (g.spare) drop_node(g.spare);
  }
  g.used = g.free_list = g.spare = g.stale = 0;
  g.enum_node = 0;
  g.enum_offset = 0;
  g.mode = 0;
  g.valid = 0;
  memset(g.by_index, 0, sizeof g.by_index);
  forget_deleted();
}

// Reads block i; returns 0, or TA_ERR_NO_MEMORY.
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
  if (g.ops.read(address, header, sizeof header) && ua_load_u32_le(header) == TA_STORE_MAGIC) {
    uint32_t length = length_of_code(header[11], g.block_size);
    if (length >= TA_BLOCK_HEADER_SIZE) {
      node->image = (uint8_t *)g.ops.alloc(length);
      if (!node->image) {
        drop_node(node);
        return TA_ERR_NO_MEMORY;
      }
      node->capacity = length;
      valid = g.ops.read(address, node->image, length) && node->image[11] == header[11] &&
              ua_load_u32_le(node->image + 4) == ta_adler32(node->image + 8, length - 8) &&
              (node->image[8] == TA_BLOCK_TYPE_FULL || node->image[8] == TA_BLOCK_TYPE_GROWING);
    }
  }
  if (valid && node->image[10] == g.partition_id) {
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

// Blocks before node in the used list that carry its sequence number.
uint32_t earlier_of_number(const ta_node *node) {
  uint32_t n = 0;
  for (ta_node *a = g.used; a != node; a = a->next) n += a->image[9] == node->image[9];
  return n;
}

// Of the blocks of one number, in list order, the first stays and the next
// is taken for its copy (a block write cut before the old place was erased);
// a third is a block of its own, a fourth its copy, and so on.
bool is_copy(const ta_node *node) { return (earlier_of_number(node) & 1u) != 0; }

// The last block, in list order, of a number that three or more blocks carry.
ta_node *last_of_crowded_number() {
  ta_node *last = 0;
  for (ta_node *n = g.used; n; n = n->next)
    if (earlier_of_number(n) >= 2) last = n;
  if (!last) return 0;
  for (ta_node *n = last->next; n; n = n->next)
    if (n->image[9] == last->image[9]) last = n;
  return last;
}

// True when a block after node in the list holds unit id; with
// `skip_copies` a block that is the copy of another is passed over.
bool held_by_later_block(const ta_node *node, uint32_t id, bool skip_copies) {
  for (ta_node *c = node->next; c; c = c->next)
    if (!(skip_copies && is_copy(c)) && find_in_node(c, id)) return true;
  return false;
}

// Deletes from node the units that a later block holds too (they win).
// While numbers repeat (`copies_left`), the copies of blocks do not count.
// Returns true when one was deleted.
bool drop_units_held_later(ta_node *node, bool copies_left) {
  bool changed = false;
  uint32_t offset = TA_BLOCK_HEADER_SIZE;
  while (offset < node_units_end(node)) {
    uint32_t id = ua_load_u32_le(node->image + offset);
    uint32_t room = (uint32_t)unit_room(ua_load_u32_le(node->image + offset + 4));
    // A later copy wins, in a later block or further on in this one (units
    // are appended, so the later one is the one written last).
    if (find_in_node_from(node, id, offset + room) || held_by_later_block(node, id, copies_left)) {
      delete_at(node, offset);
      changed = true;
      offset = TA_BLOCK_HEADER_SIZE;  // scan the block again
    } else {
      offset += room;
    }
  }
  return changed;
}

// Flash position behind which a new copy of node must lie so that its units
// keep winning over the earlier blocks that hold them too; -1: anywhere.
int32_t lowest_place_for(const ta_node *node) {
  int32_t after = -1;
  for (ta_node *a = g.used; a != node; a = a->next) {
    if (is_copy(a) || (int32_t)position(a) <= after) continue;
    for (uint32_t offset = TA_BLOCK_HEADER_SIZE; offset < node_units_end(node);
         offset += (uint32_t)unit_room(ua_load_u32_le(node->image + offset + 4))) {
      if (find_in_node(a, ua_load_u32_le(node->image + offset))) {
        after = (int32_t)position(a);
        break;
      }
    }
  }
  return after;
}

// Makes an erased block behind flash position after the spare: the spare
// itself when it lies there, else the first such free block. Without one
// the spare stays as it is (or is chosen as usual when the write comes).
void choose_spare_behind(int32_t after) {
  while (!g.spare || (int32_t)position(g.spare) <= after) {
    ta_node *pick = g.free_list;
    while (pick && (int32_t)position(pick) <= after) pick = pick->next;
    if (!pick) return;
    unlink(&g.free_list, pick);
    if (g.spare) {
      g.spare->next = g.free_list;
      g.free_list = g.spare;
    }
    g.spare = pick;
    free_image(pick);
    if (!g.ops.erase(pick->address)) {
      drop_node(pick);
      g.spare = 0;
    }
  }
}

// Gives the last block of a crowded number a number of its own. Its new
// copy carries only the units no later block holds, and lies behind every
// earlier block that holds one of them, so that whatever a cut leaves (the
// old copy, the new one, or both) the next open finds each unit at its
// newest value. A block left without units goes instead. With no free block
// behind those blocks the copy goes to the spare as any block write does:
// the repair is then right, but a cut in it can bring an older value back
// (with the only free block before the first of three, no order of writes
// and erases avoids that).
int renumber(ta_node *node) {
  drop_units_held_later(node, true);
  if (node_units_end(node) == TA_BLOCK_HEADER_SIZE) {
    release_block(node);
    return TA_OK;
  }
  if (can_change_flash()) choose_spare_behind(lowest_place_for(node));
  node->image[9] = unused_sequence();
  return block_write(node);
}

// With no free block left for a new copy, the copies of the number go first
// to make room, and then every block of the number but the first gets a
// number of its own, from the last on: the blocks come out right, but a cut
// in between can lose a unit (the flash has no room for a safe order).
int renumber_without_room(uint8_t number) {
  uint32_t seen = 0;
  for (ta_node *n = g.used; n;) {
    ta_node *next = n->next;
    if (n->image[9] == number && (seen++ & 1u)) release_block(n);
    n = next;
  }
  for (;;) {
    ta_node *last = 0;
    uint32_t carriers = 0;
    for (ta_node *n = g.used; n; n = n->next)
      if (n->image[9] == number) {
        last = n;
        carriers++;
      }
    if (carriers < 2) return TA_OK;
    int rc = renumber(last);
    if (rc) return rc;
  }
}

int resolve_duplicates() {
  // Blocks of one number: the first stays, the next is its copy and goes, a
  // third is a block of its own (its units win over the first's) and gets a
  // number of its own, or the next open (or a copy left by a cut block
  // write) would take it for a copy. Each flash step leaves blocks that the
  // next open pairs the same way: while three or more blocks carry a number,
  // the last of them is dealt with first, a copy by its release, a block of
  // its own by a new copy under a new number before its old place is
  // erased.
  for (ta_node *last = last_of_crowded_number(); last; last = last_of_crowded_number()) {
    int rc = TA_OK;
    if (is_copy(last))
      release_block(last);
    else if (can_change_flash() && !g.spare && !g.free_list)
      rc = renumber_without_room(last->image[9]);
    else
      rc = renumber(last);
    if (rc) return rc;
  }
  // Two copies of one block: the one found first in flash order stays.
  for (ta_node *b = g.used; b; b = b->next) {
    for (ta_node *c = b->next; c; c = c->next) {
      if (c->image[9] == b->image[9]) {
        release_block(c);
        break;
      }
    }
  }
  // Every number is now carried by one block: no block is a copy.
  for (ta_node *b = g.used; b; b = b->next) {
    if (drop_units_held_later(b, false)) {
      int rc = block_write(b);
      if (rc) return rc;
    }
  }
  release_empty_blocks();
  return TA_OK;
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
  g.block_type = g.used->image[8];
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
  return ua_load_u32_le(node->image + offset + 4);
}

int ta_store_read_unit(uint32_t id, void *buffer, uint32_t size) {
  if (!g.valid) return TA_ERR_NOT_OPEN;
  if (!(g.mode & TA_MODE_READ)) return TA_ERR_MODE;
  ta_node *node;
  uint32_t offset;
  if (!find_unit(id, &node, &offset)) return TA_ERR_NOT_FOUND;
  if (ua_load_u32_le(node->image + offset + 4) != size || (size && !buffer)) return TA_ERR_PARAM;
  if (size) memcpy(buffer, node->image + offset + TA_UNIT_HEADER_SIZE, size);
  return TA_OK;
}

int ta_store_write_unit(uint32_t id, const void *data, uint32_t size) {
  if (!g.valid) return TA_ERR_NOT_OPEN;
  if (!write_mode()) return TA_ERR_MODE;
  if (size && !data) return TA_ERR_PARAM;
  bool through = (g.mode & TA_MODE_WRITE_THROUGH) != 0;

  ta_node *src = 0;
  uint32_t src_offset = 0;
  if (find_unit(id, &src, &src_offset)) {
    if (ua_load_u32_le(src->image + src_offset + 4) == size) {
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
  uint64_t need = unit_room(size);
  uint64_t src_room = src ? unit_room(ua_load_u32_le(src->image + src_offset + 4)) : 0;
  ta_node *dest = 0;
  uint64_t dest_end = 0;
  for (ta_node *n = g.used; n && !dest; n = n->next) {
    uint64_t end = node_units_end(n);
    if (n == src) end -= src_room;
    if (end + need > g.block_size) continue;
    // A unit moved between blocks makes the receiving block go to flash first;
    // a block that must already follow the source cannot take it.
    if (lost_from && n != lost_from && must_precede(lost_from, n)) continue;
    dest = n;
    dest_end = end;
  }
  ta_node *fresh = 0;
  uint8_t *new_image = 0;
  uint32_t wanted = 0;
  if (dest) {
    wanted = grown_length((uint32_t)(dest_end + need));
    if (wanted > dest->capacity) {
      new_image = alloc_image(wanted);
      if (!new_image) return TA_ERR_NO_MEMORY;
    }
  } else {
    // A new block: the unit must fit one, and one free block stays reserved
    // for the spare.
    if (TA_BLOCK_HEADER_SIZE + need > g.block_size) return TA_ERR_FLASH;
    if (count(g.free_list) < (g.spare ? 1u : 2u)) return TA_ERR_FLASH;
    uint32_t length = new_block_length(g.block_type);
    uint32_t needed = grown_length((uint32_t)(TA_BLOCK_HEADER_SIZE + need));
    if (needed > length) length = needed;
    new_image = alloc_image(length);
    if (!new_image) return TA_ERR_NO_MEMORY;
    fresh = take_first_free();
    free_image(fresh);
    clear_order(fresh);
    fresh->image = new_image;
    fresh->capacity = length;
    fill_new_header(new_image, g.block_type, length);
    append(&g.used, fresh);
    dest = fresh;
    new_image = 0;  // the new block's header already names its length
  }

  if (src) delete_at(src, src_offset);
  if (new_image) {
    memcpy(new_image, dest->image, image_length(dest));
    free_image(dest);
    dest->image = new_image;
    dest->capacity = wanted;
  }
  // A block shorter than the units need grows (a deletion above may also
  // have shortened it).
  if (wanted > image_length(dest)) dest->image[11] = ta_length_code(wanted, g.block_size);
  uint32_t at = node_units_end(dest);
  uint8_t *unit = dest->image + at;
  ua_store_u32_le(unit, id);
  ua_store_u32_le(unit + 4, size);
  ua_store_u32_le(unit + 8, TA_STORE_MAGIC);
  ua_store_u32_le(unit + 12, 0xFFFFFFFFu);
  if (size) memcpy(unit + TA_UNIT_HEADER_SIZE, data, size);
  memset(unit + TA_UNIT_HEADER_SIZE + size, 0xFF, padded(size) - size);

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
    n->sequence = n->image[9];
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
  uint32_t next = g.enum_offset + (uint32_t)unit_room(ua_load_u32_le(g.enum_node->image + g.enum_offset + 4));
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
  uint32_t size = ua_load_u32_le(unit + 4);
  if (!id || buffer_size < size || (size && !buffer)) return TA_ERR_PARAM;
  *id = ua_load_u32_le(unit);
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
    if (g.ops.read(address, header, sizeof header) && ua_load_u32_le(header) == TA_STORE_MAGIC &&
        header[10] == partition_id) {
      *type = header[8];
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
