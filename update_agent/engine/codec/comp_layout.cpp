#include "engine/codec/comp_layout.h"

#include <string.h>

#include "byte_order.h"

#include "engine/core_state.h"
#include "engine/core_status.h"
#include "engine/efd_services.h"
#include "engine/engine_stats.h"
#include "engine/kv_engine.h"
#include "engine/mal.h"
#include "engine/stream_reader.h"

z_decompress_handler comp_decompress_handlers[8];
z_compressor_create comp_create_table[8];
z_compressor_step comp_step_table[8];
z_compressor_end comp_end_table[8];
comp_post_process_fn comp_post_process = post_process_none;
uint32_t comp_window_size = COMP_WINDOW_SIZE;
uint32_t comp_chunk_limit = 0;
comp_cache_slot comp_cache[COMP_CACHE_SLOTS];

namespace {

uint32_t g_cache_stamp = 1;

// Tables of pointers need pointer alignment; the allocators give 4 bytes,
// which is enough on the 32-bit target but not for 8-byte pointers.
void *allocate_internal_aligned(uint64_t size) {
  const uintptr_t align = alignof(void *) > 4 ? alignof(void *) : 4;
  if (size + align > 0xFFFFFFFFull) return nullptr;
  uintptr_t p = (uintptr_t)mal_allocate_internal((uint32_t)(size + align - 4));
  if (p == 0) return nullptr;
  return (void *)((p + align - 1) & ~(align - 1));
}

// Physical length of a chunk in the layout stream: a u16 below 65535, else
// a u32 follows.
uint32_t read_chunk_length(stream_reader *r) {
  uint32_t v = stream_read_u16(r);
  return v < 0xFFFFu ? v : stream_read_u32(r);
}

const char *const kTypeNames[16] = {
    nullptr, "core", "rofs", "cramfs", "squashfs", "extcomp", "zImage", "bytepair", "valid but not updated!",
    "valid but not updated!", "lzma", "pkzip", "yaffs2", "valid but not updated!", "valid but not updated!",
    nullptr};

void map_sectors(comp_layout *L) {
  const uint64_t z = vcmG.sector_size;
  comp_segment *segs = L->segments;
  const uint32_t n = L->segment_count;
  uint32_t seg = 1;
  uint8_t *empty = comp_empty_checkpoint(L);
  for (uint32_t k = 0; k <= L->sector_count; k++) {
    uint64_t start = (uint64_t)k * z;
    if (n == 0 || seg > n) {
      L->sector_segment[k] = &segs[n];
      if (k < L->sector_count) L->checkpoint_state[k] = 0;
      L->checkpoints[k] = empty;
      continue;
    }
    comp_segment *S = &segs[seg];
    if (start <= S->physical_start) {
      L->sector_segment[k] = start == S->physical_start ? S : &segs[seg - 1];
      if (k < L->sector_count) L->checkpoint_state[k] = 0;
      L->checkpoints[k] = empty;
    } else {
      L->sector_segment[k] = S;
    }
    uint64_t next = start + z;
    while (seg <= n && next > (uint64_t)segs[seg].physical_start + segs[seg].physical_length) seg++;
  }
}

}  // namespace

uint32_t post_process_none(uint32_t position, uint32_t, uint8_t *, comp_segment *, uint32_t, comp_layout *) {
  return position;
}

const char *comp_type_name(uint32_t type) { return type < 16 ? kTypeNames[type] : nullptr; }

uint32_t upi_comp_select_codec(uint32_t type, uint32_t *alignment_flag, comp_layout *layout,
                               comp_post_process_fn cramfs_post_process) {
  comp_window_size = COMP_WINDOW_SIZE;
  comp_post_process = post_process_none;
  if (alignment_flag) *alignment_flag = 1;
  const bool defaults = type < 16 && ((0x852u >> type) & 1u);
  if (type == 3 || defaults) {
    comp_step_table[COMP_KIND_ZLIB] = deflate_step;
    comp_create_table[COMP_KIND_ZLIB] = deflater_create;
    comp_end_table[COMP_KIND_ZLIB] = deflater_destroy;
    comp_decompress_handlers[COMP_KIND_ZLIB] = z_inflate_chunk;
    if (layout != nullptr) set_compat_from_blob(layout->blob.data, layout->blob.length);
    if (type == 3 && cramfs_post_process != nullptr) comp_post_process = cramfs_post_process;
  } else if (type == 14) {
    comp_create_table[COMP_KIND_ZLIB] = z_deflate_create_compat;
    comp_decompress_handlers[COMP_KIND_ZLIB] = z_inflate_chunk_compat;
    comp_step_table[COMP_KIND_ZLIB] = deflate_step;
    comp_end_table[COMP_KIND_ZLIB] = deflater_destroy;
    if (layout != nullptr) compat_table_register(layout->source_flag, layout->blob.data, layout->blob.length);
  } else {
    kv_trace("Kolvane: unsupported compression type\n");
    return core_status_keep_first(KV_ERR_COMPRESSION);
  }
  if (vcmG.flags & KV_FLAG_TRACE_STEPS)
    kv_trace("Kolvane: Starting compress update. comp_type is %s\n", comp_type_name(type));
  return 0;
}

uint8_t *comp_empty_checkpoint(comp_layout *L) { return L->checkpoint_state + L->sector_count + 1; }

namespace {

// Running ends of the segments read so far, in both views, and the chunk
// entries the table must have room for.
struct layout_ends {
  uint64_t physical = 0, decompressed = 0, entries = 1;
};

// Segment count, chunk size and the sector count; the segment records with
// the header record in front (the sentinel is filled later).
uint32_t read_layout_head(comp_layout *layout, uint32_t image_length, stream_reader *reader) {
  const uint32_t sector_size = vcmG.sector_size;
  const uint32_t count = stream_read_u16(reader);
  const uint32_t chunk_size = stream_read_u32(reader);
  if (vcmG.status) return vcmG.status;
  // A chunk size or sector size of 0 would divide by zero below.
  if (chunk_size == 0 || sector_size == 0) return core_status_keep_first(KV_ERR_CORRUPT);
  layout->chunk_size = chunk_size;
  comp_chunk_limit = chunk_size < sector_size ? chunk_size : sector_size;
  layout->segment_count = count;
  layout->segments = (comp_segment *)allocate_internal_aligned((uint64_t)(count + 2) * sizeof(comp_segment));
  if (layout->segments == nullptr) return core_status_keep_first(KV_ERR_NO_RAM);
  memset(layout->segments, 0, (count + 2) * sizeof(comp_segment));
  layout->segments[0].chunk_size = chunk_size;
  layout->sector_count = (uint32_t)(((uint64_t)image_length + sector_size - 1) / sector_size);
  return 0;
}

// Each segment's kind word, gap and lengths: its starts follow the ends of
// the segment before it, the decompressed one aligned to a word.
uint32_t read_segments(comp_layout *layout, stream_reader *reader, uint32_t alignment_flag, layout_ends *ends) {
  for (uint32_t i = 1; i <= layout->segment_count; i++) {
    comp_segment *S = &layout->segments[i];
    S->kind = stream_read_u16(reader);
    const uint32_t gap = stream_read_u32(reader), decompressed = stream_read_u32(reader),
                   physical = stream_read_u32(reader);
    if (vcmG.status) return vcmG.status;
    const uint64_t physical_start = ends->physical + gap;
    uint64_t decompressed_start = ends->decompressed + gap;
    if (alignment_flag) decompressed_start = (decompressed_start + 3) & ~(uint64_t)3;
    S->chunk_size = (decompressed & 0x80000000u) ? COMP_ONE_CHUNK : layout->chunk_size;
    S->decompressed_length = decompressed & 0x7FFFFFFFu;
    S->physical_length = physical;
    // Chunk entries hold 30-bit physical ends; decompressed positions fit 31 bits.
    if (physical_start + physical > COMP_ENTRY_END_MASK || decompressed_start + S->decompressed_length > 0x7FFFFFFFull)
      return core_status_keep_first(KV_ERR_CORRUPT);
    // Only the zlib codec has operations: other kinds cannot be decompressed.
    if (S->decompressed_length != 0 && ((S->kind & 31u) >= 8 || comp_decompress_handlers[S->kind & 31u] == nullptr))
      return core_status_keep_first(KV_ERR_CORRUPT);
    S->physical_start = (uint32_t)physical_start;
    S->decompressed_start = (uint32_t)decompressed_start;
    ends->physical = physical_start + physical;
    ends->decompressed = decompressed_start + S->decompressed_length;
    ends->entries += S->decompressed_length / S->chunk_size + 2;
  }
  return 0;
}

// The chunk table (its first word 0, the entries after it) and the
// sentinel record past the last segment, far enough out that every search
// stops at it.
uint32_t reserve_chunk_table(comp_layout *layout, const layout_ends &ends) {
  if (ends.entries * 4 > 0xFFFFFFFFull) return core_status_keep_first(KV_ERR_CORRUPT);
  uint32_t *table = (uint32_t *)mal_allocate_internal((uint32_t)ends.entries * 4u);
  if (table == nullptr) return core_status_keep_first(KV_ERR_NO_RAM);
  table[0] = 0;
  layout->chunk_table = table + 1;
  comp_segment *sentinel = &layout->segments[layout->segment_count + 1];
  sentinel->kind = 0;
  sentinel->chunk_size = layout->chunk_size;
  sentinel->physical_start = (uint32_t)(ends.physical + 0x7FFFFFFFu);
  sentinel->decompressed_start = (uint32_t)(ends.decompressed + 0x7FFFFFFFu);
  return 0;
}

// Every chunk's physical end, from the physical lengths of all chunks but
// each segment's last (which ends with its segment); a chunk whose
// physical length equals its decompressed one is stored.
uint32_t read_chunk_entries(comp_layout *layout, stream_reader *reader) {
  uint32_t written = 0;
  for (uint32_t i = 1; i <= layout->segment_count; i++) {
    comp_segment *S = &layout->segments[i];
    S->first_entry = layout->chunk_table + written;
    const uint32_t chunks = S->decompressed_length == 0
                                ? 0
                                : (uint32_t)(((uint64_t)S->decompressed_length + S->chunk_size - 1) / S->chunk_size);
    uint64_t end = S->physical_start;
    const uint64_t segment_end = (uint64_t)S->physical_start + S->physical_length;
    for (uint32_t c = 0; c + 1 < chunks; c++) {
      const uint32_t length = read_chunk_length(reader);
      if (vcmG.status) return vcmG.status;
      end += length;
      if (end > segment_end) return core_status_keep_first(KV_ERR_CORRUPT);  // a chunk runs past its segment
      layout->chunk_table[written++] = (uint32_t)end | (length == S->chunk_size ? COMP_ENTRY_STORED : 0u);
    }
    if (chunks > 0) {
      const uint32_t last_decompressed =
          S->decompressed_length - (uint32_t)comp_chunk_offset(S, chunks - 1);
      const uint64_t last_physical = segment_end - end;
      layout->chunk_table[written++] = (uint32_t)segment_end | (last_physical == last_decompressed ? COMP_ENTRY_STORED : 0u);
    }
  }
  layout->segments[layout->segment_count + 1].first_entry = layout->chunk_table + written;
  layout->entry_count = written;
  return 0;
}

// Marked runs: skip s, mark r1, skip r2, ... until the table is covered.
uint32_t read_marked_runs(comp_layout *layout, stream_reader *reader) {
  const uint32_t entries = layout->entry_count;
  uint32_t at = stream_read_varint(reader);
  bool mark = true;
  while (at < entries && vcmG.status == 0) {
    const uint32_t run = stream_read_varint(reader);
    if (vcmG.status) break;
    const uint32_t stop = run > entries - at ? entries : at + run;  // a run never reaches past the table
    if (mark) {
      for (uint32_t e = at; e < stop; e++) layout->chunk_table[e] |= COMP_ENTRY_MARKED;
    }
    at = stop;
    mark = !mark;
  }
  return vcmG.status;
}

// A marked chunk is copied into a buffer of its decompressed length: it
// must not be longer than that.
uint32_t check_marked_chunks(const comp_layout *layout) {
  for (uint32_t i = 1; i <= layout->segment_count; i++) {
    const comp_segment *S = &layout->segments[i];
    const uint32_t chunks = comp_segment_entries(S);
    uint32_t start = S->physical_start;
    for (uint32_t c = 0; c < chunks; c++) {
      const uint32_t entry = S->first_entry[c];
      const uint32_t end = entry & COMP_ENTRY_END_MASK;
      const uint64_t decompressed = chunk_length(S, c);
      if ((entry & COMP_ENTRY_MARKED) && end - start > decompressed) return core_status_keep_first(KV_ERR_CORRUPT);
      start = end;
    }
  }
  return 0;
}

// The per-sector tables: no checkpoints known yet, every sector's state 1
// (with the alignment flag) but the empty checkpoint's bytes after them,
// and the segment each sector starts in.
uint32_t reserve_sector_tables(comp_layout *layout, uint32_t alignment_flag) {
  const uint64_t sectors = layout->sector_count;
  layout->checkpoints = (uint8_t **)allocate_internal_aligned((sectors + 1) * sizeof(uint8_t *));
  layout->checkpoint_state = (uint8_t *)allocate_internal_aligned(sectors + 3);
  if (layout->checkpoints == nullptr || layout->checkpoint_state == nullptr)
    return core_status_keep_first(KV_ERR_NO_RAM);
  memset(layout->checkpoints, 0, (sectors + 1) * sizeof(uint8_t *));
  memset(layout->checkpoint_state, alignment_flag ? 1 : 0, sectors);
  memset(layout->checkpoint_state + sectors, 0, 3);
  layout->sector_segment = (comp_segment **)allocate_internal_aligned((sectors + 1) * sizeof(comp_segment *));
  if (layout->sector_segment == nullptr) return core_status_keep_first(KV_ERR_NO_RAM);
  map_sectors(layout);
  return 0;
}

// The compatibility blob (none when its length is 0).
uint32_t read_blob(comp_layout *layout, stream_reader *reader) {
  const uint32_t length = stream_read_u32(reader);
  if (vcmG.status) return vcmG.status;
  layout->blob.data = nullptr;
  layout->blob.length = 0;
  if (length == 0) return 0;
  if (length > reader->total) return core_status_keep_first(KV_ERR_CORRUPT);
  uint8_t *blob = (uint8_t *)mal_allocate_internal(length);
  if (blob == nullptr) return core_status_keep_first(KV_ERR_NO_RAM);
  stream_read(reader, blob, length);
  if (vcmG.status) return vcmG.status;
  layout->blob.data = blob;
  layout->blob.length = length;
  return 0;
}

}  // namespace

uint32_t upi_comp_read_layout(comp_layout *L, uint32_t image_length, stream_reader *r, uint32_t alignment_flag) {
  if (vcmG.status) return vcmG.status;
  layout_ends ends;
  uint32_t status = read_layout_head(L, image_length, r);
  if (!status) status = read_segments(L, r, alignment_flag, &ends);
  if (!status) status = reserve_chunk_table(L, ends);
  if (!status) status = read_chunk_entries(L, r);
  if (!status) status = read_marked_runs(L, r);
  if (!status) status = check_marked_chunks(L);
  if (!status) status = reserve_sector_tables(L, alignment_flag);
  if (!status) status = read_blob(L, r);
  return status;
}

uint8_t *comp_checkpoint_append(comp_layout *L, const uint8_t *bytes, uint32_t length) {
  if (L->checkpoint_cursor == nullptr || (uint64_t)length > (uint64_t)(L->checkpoint_area_end - L->checkpoint_cursor)) {
    core_status_keep_first(KV_ERR_NO_RAM);
    return nullptr;
  }
  uint8_t *at = L->checkpoint_cursor;
  if (bytes != nullptr && length) memcpy(at, bytes, length);
  L->checkpoint_cursor += length;
  return at;
}

uint32_t upi_comp_read_checkpoints(comp_layout *L, stream_reader *r) {
  if (vcmG.status) return vcmG.status;
  uint32_t size = stream_read_u32(r);
  if (vcmG.status) return vcmG.status;
  uint8_t *area = (uint8_t *)mal_allocate(size);
  if (area == nullptr && size != 0) return core_status_keep_first(KV_ERR_NO_RAM);
  L->checkpoint_cursor = area;
  L->checkpoint_area_end = area + size;
  for (;;) {
    uint32_t sector = stream_read_u16(r);
    if (vcmG.status) return vcmG.status;
    if (sector == 0xFFFFu) break;
    uint32_t length = stream_read_u16(r);
    if (vcmG.status) return vcmG.status;
    // A record for a sector past the image would be stored out of range.
    if (sector > L->sector_count) return core_status_keep_first(KV_ERR_CORRUPT);
    uint8_t *at = comp_checkpoint_append(L, nullptr, length);
    if (at == nullptr) return vcmG.status;
    if (length) stream_read(r, at, length);
    if (vcmG.status) return vcmG.status;
    L->checkpoints[sector] = at;
    if (sector < L->sector_count) L->checkpoint_state[sector] = 0;
  }
  return 0;
}

uint32_t chunk_cache_init(void) {
  uint8_t *buffers = (uint8_t *)mal_allocate(COMP_CACHE_SLOTS * comp_chunk_limit);
  if (buffers == nullptr && comp_chunk_limit != 0) return core_status_keep_first(KV_ERR_NO_RAM);
  for (int i = 0; i < COMP_CACHE_SLOTS; i++) {
    comp_cache[i].key = 0;
    comp_cache[i].stamp = 0;
    comp_cache[i].buffer = buffers + (size_t)i * comp_chunk_limit;
  }
  return 0;
}

int chunk_cache_find(uintptr_t key, uint32_t length, int *hit) {
  *hit = 0;
  if (comp_chunk_limit == 0) return -1;
  uint32_t n = (uint32_t)(((uint64_t)length + comp_chunk_limit - 1) / comp_chunk_limit);
  if (n == 0) n = 1;
  if (n > COMP_CACHE_SLOTS) return -1;
  const int last_start = COMP_CACHE_SLOTS - (int)n;
  for (int s = 0; s <= last_start; s++) {
    bool all = true;
    for (uint32_t k = 0; k < n; k++) all = all && comp_cache[s + (int)k].key == key;
    if (all) {
      *hit = 1;
      return s;
    }
  }
  int best = 0;
  for (int s = 1; s <= last_start; s++)
    if (comp_cache[s].stamp < comp_cache[best].stamp) best = s;
  for (uint32_t k = 0; k < n; k++) {
    comp_cache[best + (int)k].key = key;
    comp_cache[best + (int)k].stamp = g_cache_stamp++;
  }
  return best;
}

void chunk_cache_drop(int slot) {
  if (slot < 0 || slot >= COMP_CACHE_SLOTS) return;
  uintptr_t key = comp_cache[slot].key;
  for (int s = slot; s < COMP_CACHE_SLOTS && comp_cache[s].key == key; s++) {
    comp_cache[s].key = 0;
    comp_cache[s].stamp = 0;
  }
}

namespace {

// Reads physical bytes of the image or of back buffer `mode`.
uint32_t read_physical(uint8_t *dst, uint32_t position, uint32_t length, bool from_image, int32_t mode,
                       uint32_t sector_start) {
  uint32_t status;
  if (from_image)
    status = efd_kv_read_image(dst, vcmG.section_base + position, length);
  else
    status = vcmG.io.read_back_buffer ? vcmG.io.read_back_buffer((uint32_t)mode, position - sector_start, dst, length)
                                      : KV_ERR_CORRUPT;
  if (status) return core_status_keep_first(status);
  return 0;
}

// Room of the inflate checkpoint one round of a sector decompression saves
// where its input ends.
const uint32_t kRoundCheckpointRoom = 8192;

// The chunk that holds the physical start of a sector.
struct sector_chunk {
  comp_segment *segment;
  uint32_t index;             // chunk index in the segment
  uint64_t physical_start;    // of the chunk
  uint64_t physical_end;
  uint32_t decompressed_length;
  bool raw;                   // stored or marked: the physical bytes are the decompressed ones
};

// One decompression of upi_comp_decompress_sector: from the first sector f
// that needs inflating through the wanted sector k.
struct sector_run {
  comp_layout *layout;
  uint32_t sector;            // k, the sector asked for
  uint64_t sector_start;      // k x sector size, its physical start
  sector_chunk chunk;
  uint32_t current;           // f, the sector of this round
  uint8_t *physical;          // the caller's physical bytes or read buffer (or null)
  int32_t mode;               // comp_read_mode, or a back buffer
  uint8_t *out;
  uint32_t out_room;
  comp_sector_read *read;     // the caller's room and the bytes produced
  const uint8_t *resume;      // checkpoint the round resumes from (or null)
  const uint8_t *history;     // history that follows it (or null: the window)
  uint32_t carry;             // carry bytes at the start of the output
  uint64_t position;          // physical position of the round
  uint8_t *result;            // checkpoint of sector k
  // The resume checkpoint was appended in this call: the round writes its
  // history behind it.
  bool history_owed;
  // The layout's window holds the chunk's bytes before this round's sector
  // (rounds that resume without history read back-references from it).
  bool window_ok;
  // The run started at the chunk's start: no back-reference reaches before it.
  bool fresh;
};

bool sector_readable(const comp_layout *layout, uint32_t sector) {
  const comp_sector_readable_fn readable = layout->calls->sector_readable;
  return readable == nullptr || readable(layout, sector) != 0;
}

inline uint32_t view_start(comp_layout *layout, uint32_t sector) {
  return layout->calls->sector_start(layout, sector);
}

inline uint64_t sector_physical_start(uint32_t sector) { return (uint64_t)sector * vcmG.sector_size; }

// Finds the chunk that holds sector k's physical start. False when there
// is none to decompress (the sector starts at a chunk boundary or outside
// compressed data, or the entries are corrupt: then the status is stored).
bool find_sector_chunk(comp_layout *layout, uint32_t sector, sector_chunk *chunk) {
  const uint64_t sector_start = sector_physical_start(sector);
  comp_segment *segment = layout->sector_segment[sector];
  const uint64_t segment_end = (uint64_t)segment->physical_start + segment->physical_length;
  if (segment->decompressed_length == 0 || segment_end <= sector_start) return false;
  uint32_t decompressed = view_start(layout, sector);
  if (decompressed < segment->decompressed_start) return false;
  uint32_t c = comp_chunk_index(segment, decompressed - segment->decompressed_start);
  const uint32_t chunks = comp_segment_entries(segment);
  if (c >= chunks) c = chunks - 1;
  uint64_t physical_start = chunk_start(layout, segment, c);
  if (physical_start >= sector_start) {
    if (physical_start == sector_start || c == 0) return false;
    c--;
    physical_start = chunk_start(layout, segment, c);
  }
  const uint32_t entry = segment->first_entry[c];
  chunk->segment = segment;
  chunk->index = c;
  chunk->physical_start = physical_start;
  chunk->physical_end = entry & COMP_ENTRY_END_MASK;
  chunk->decompressed_length = chunk_length(segment, c);
  chunk->raw = (entry & (COMP_ENTRY_STORED | COMP_ENTRY_MARKED)) != 0;
  if (chunk->physical_end <= physical_start || chunk->physical_end > segment_end) {
    core_status_keep_first(KV_ERR_CORRUPT);
    return false;
  }
  return true;
}

// The sector the inflate starts in: k, or for a compressed chunk that began
// in an earlier sector and a sector k without a checkpoint, the nearest
// earlier sector that has one (or that holds the chunk's start).
uint32_t first_sector_to_inflate(const comp_layout *layout, uint32_t sector, const sector_chunk &chunk) {
  if (chunk.raw || chunk.physical_start >= sector_physical_start(sector) || layout->checkpoints[sector] != nullptr)
    return sector;
  uint32_t f = sector - 1;
  while (chunk.physical_start < sector_physical_start(f) && layout->checkpoints[f] == nullptr) f--;
  return f;
}

// Output room: the chunk and a word of carry bytes, or the room the caller
// gives for a chunk too large to hold whole.
uint32_t sector_output_room(const sector_chunk &chunk, uint32_t given) {
  uint32_t room = chunk.decompressed_length + 4;
  if (given != 0 && given < room) room = given;
  return room;
}

// The run starts at the chunk's start with no checkpoint: nothing before
// the chunk is read, so the window needs to hold nothing.
void start_fresh(sector_run &run) {
  run.resume = nullptr;
  run.history = nullptr;
  run.history_owed = false;
  run.carry = 0;
  run.position = run.chunk.physical_start;
  run.result = nullptr;
  run.window_ok = true;
  run.fresh = true;
}

// A sector that starts inside a stored or marked chunk at an offset that is
// not a whole word of the decompressed view begins its share with the 1 to
// 3 bytes of that word before its physical start: the chunk's last bytes
// in the sector before. Its checkpoint holds only those carry bytes and
// their count (no inflate state, no history), read from the image while
// the sector before still holds the layout's bytes; once that sector is
// rewritten the checkpoint (kept in the back buffers) is the only place of
// the bytes. Null when the sector needs none or the bytes are gone.
uint8_t *raw_carry_checkpoint(sector_run &run) {
  comp_layout *layout = run.layout;
  const uint32_t k = run.current;
  const comp_segment *S = run.chunk.segment;
  const uint64_t chunk_ds =
      (uint64_t)S->decompressed_start + comp_chunk_offset(S, run.chunk.index);
  const uint64_t exact = chunk_ds + (sector_physical_start(k) - run.chunk.physical_start);
  const uint64_t start = view_start(layout, k);
  if (start >= exact || exact - start > 3 || k == 0) return nullptr;
  const uint32_t carry = (uint32_t)(exact - start);
  if (!sector_readable(layout, k - 1)) return nullptr;
  uint8_t bytes[3];
  if (read_physical(bytes, (uint32_t)(sector_physical_start(k) - carry), carry, true, COMP_READ_IMAGE, 0)) return nullptr;
  // [u16 L = carry + 1][carry bytes][count][u16 M = 0]
  uint8_t *at = comp_checkpoint_append(layout, nullptr, 2 + carry + 1 + 2);
  if (at == nullptr) return nullptr;
  ua_store_u16_le(at, (uint16_t)(carry + 1));
  memcpy(at + 2, bytes, carry);
  at[2 + carry] = (uint8_t)carry;
  ua_store_u16_le(at + 3 + carry, 0);
  layout->checkpoints[k] = at;
  return at;
}

// A resumed run needs a sector checkpoint that neither the delta nor the
// back buffers hold: the decompression stops before anything is written.
void trace_missing_checkpoint(const comp_layout *layout, uint32_t sector) {
  kv_trace("Kolvane: no checkpoint of %s sector 0x%08x\n", layout->source_flag ? "source" : "target", sector);
}

// Sets the run's starting point: the checkpoint of its first sector when
// the chunk began before it (its carry bytes put first), else the chunk's
// start. False (status stored) when a compressed chunk began earlier and
// no checkpoint lets it resume here.
bool start_from_checkpoint(sector_run &run) {
  const uint64_t first_start = sector_physical_start(run.current);
  const bool began_earlier = run.chunk.physical_start < first_start;
  start_fresh(run);
  const uint8_t *start = began_earlier ? run.layout->checkpoints[run.current] : nullptr;
  if (start != nullptr && ua_load_u16_le(start) == 0) start = nullptr;  // the empty checkpoint
  if (began_earlier && start == nullptr && run.chunk.raw) start = raw_carry_checkpoint(run);
  if (began_earlier && start == nullptr && !run.chunk.raw) {
    trace_missing_checkpoint(run.layout, run.current);
    core_status_keep_first(KV_ERR_CORRUPT);
    return false;
  }
  if (start == nullptr) return true;
  run.resume = start;
  run.carry = sector_cp_carry_count(start);
  memcpy(run.out, sector_cp_carry(start), run.carry);
  run.history = sector_cp_history(start);
  run.position = first_start;
  if (run.current == run.sector) run.result = (uint8_t *)start;
  run.window_ok = run.layout->window_entry == run.chunk.segment->first_entry + run.chunk.index &&
                  run.layout->window_sector == run.current;
  run.fresh = false;
  return true;
}

// Starts the run again at the chunk's start, when every sector from there
// up to k still holds the layout's bytes; else fails with 0x8000000d.
bool restart_at_chunk_start(sector_run &run) {
  const uint32_t Z = vcmG.sector_size;
  const uint32_t first = (uint32_t)(run.chunk.physical_start / Z);
  for (uint32_t f = first; f < run.sector; f++) {
    if (!sector_readable(run.layout, f)) {
      trace_missing_checkpoint(run.layout, run.sector);
      core_status_keep_first(KV_ERR_CORRUPT);
      return false;
    }
  }
  run.current = first;
  start_fresh(run);
  return true;
}

// A stored or marked chunk is not inflated: the output after the carry
// bytes is the chunk's length of 0xFF with the physical bytes from sector
// k's start to the chunk's end over it.
void copy_raw_chunk(const sector_run &run) {
  const uint32_t left = run.out_room - run.carry;
  const uint32_t room = run.chunk.decompressed_length < left ? run.chunk.decompressed_length : left;
  uint8_t *to = run.out + run.carry;
  memset(to, 0xFF, room);
  const uint64_t from = run.sector_start > run.chunk.physical_start ? run.sector_start : run.chunk.physical_start;
  uint32_t n = (uint32_t)(run.chunk.physical_end - from);
  if (n > room) n = room;
  if (run.mode == COMP_READ_IN_RAM) {
    memcpy(to, run.physical + from, n);
  } else if (!(run.mode == COMP_READ_IMAGE && vcmG.operation == KV_OP_VERIFY_TARGET)) {
    // Verifying the target reads nothing of the image here.
    read_physical(to, (uint32_t)from, n, run.mode == COMP_READ_IMAGE, run.mode, (uint32_t)run.sector_start);
  }
}

// The physical bytes of this round: in RAM at the caller's bytes, or read
// into the caller's buffer (or one from the end of the work RAM). Sectors
// before k are still old on the image; so is every sector in verify-target
// runs. Null on a failure (status stored).
const uint8_t *round_input(const sector_run &run, uint32_t length) {
  if (run.mode == COMP_READ_IN_RAM) return run.physical + run.position;
  uint8_t *buffer = run.physical != nullptr ? run.physical : (uint8_t *)mal_allocate_from_end(length);
  if (buffer == nullptr) {
    core_status_keep_first(KV_ERR_NO_RAM);
    return nullptr;
  }
  const bool from_image =
      run.current < run.sector || run.mode == COMP_READ_IMAGE || vcmG.operation == KV_OP_VERIFY_TARGET;
  // Bytes of a sector already rewritten are never taken for the source's,
  // nor those of a sector not yet written for the target's.
  if (from_image && !sector_readable(run.layout, run.current)) {
    trace_missing_checkpoint(run.layout, run.sector);
    core_status_keep_first(KV_ERR_CORRUPT);
    return nullptr;
  }
  if (read_physical(buffer, (uint32_t)run.position, length, from_image, run.mode,
                    (uint32_t)sector_physical_start(run.current)))
    return nullptr;
  return buffer;
}

// Inflates one physical sector's part of the chunk behind the carry bytes,
// saving the inflate checkpoint where the input ends in round_checkpoint.
// A round that resumes from a checkpoint made in this call has no history
// in (the window serves) and writes its history behind the checkpoint
// cursor. The bytes produced, or -1 on a failure (status stored).
int32_t inflate_round(sector_run &run, uint8_t *round_checkpoint) {
  uint64_t end = sector_physical_start(run.current + 1);
  if (end > run.chunk.physical_end) end = run.chunk.physical_end;
  const uint32_t length = (uint32_t)(end - run.position);
  const uint8_t *input = round_input(run, length);
  if (input == nullptr) return -1;
  comp_layout *layout = run.layout;
  uint8_t *history_out = run.history_owed ? layout->checkpoint_cursor : nullptr;
  if (history_out != nullptr) {
    uint64_t room =
        layout->checkpoint_cursor != nullptr ? (uint64_t)(layout->checkpoint_area_end - layout->checkpoint_cursor) : 0;
    if (room < 2) {
      core_status_keep_first(KV_ERR_NO_RAM);  // no room for the history of this run
      return -1;
    }
    z_history_out_limit = room - 2 < 0xFFFFu ? (uint32_t)(room - 2) : 0xFFFFu;
  }
  kv_stats.comp_handler_calls++;
  // The type-14 handler picks the source's or the target's table by it.
  comp_source_flag = layout->source_flag ? 1u : 0u;
  int32_t got = comp_decompress_handlers[run.chunk.segment->kind & 7](
      input, run.out + run.carry, run.resume, run.history, round_checkpoint, history_out, layout->window, length,
      (uint32_t)run.position, mal_allocate_from_end, mal_set_free_finish, run.out_room - run.carry);
  z_history_out_limit = 0xFFFFu;
  if (got < 0) {
    // A failed inflate (or a history that outgrew the checkpoint area, or
    // a type-14 table without the chunk's entry) gives no byte count.
    core_status_keep_first(comp_handler_failure(got));
    return -1;
  }
  if (history_out != nullptr) layout->checkpoint_cursor += 2 + ua_load_u16_le(history_out);
  return got;
}

// The window keeps the last decompressed bytes: shifted by this round's
// output, which is appended.
void keep_window_tail(comp_layout *layout, const uint8_t *output_end, uint32_t produced) {
  uint32_t take = produced < COMP_WINDOW_SIZE ? produced : COMP_WINDOW_SIZE;
  memmove(layout->window, layout->window + take, COMP_WINDOW_SIZE - take);
  memcpy(layout->window + COMP_WINDOW_SIZE - take, output_end - take, take);
}

// What ends a round that did not reach sector k.
enum round_outcome {
  ROUND_NEXT_SECTOR,  // the next sector's checkpoint is kept; go on with it
  ROUND_CHUNK_ENDED,  // the deflate data ended before sector k
  ROUND_NO_ROOM,      // the checkpoint area is full (status stored)
};

// Moves the run on to the next sector, resuming from its checkpoint `at`:
// the carry bytes (at `carry_at` in the output) go to the output's start,
// and the round checkpoint's work RAM goes back. `history_owed`: the
// checkpoint was appended in this call, so the next round writes its
// history behind it.
round_outcome step_to_next_sector(sector_run &run, uint8_t *round_checkpoint, uint8_t *at, uint32_t carry_at,
                                  uint32_t carry, bool history_owed) {
  memmove(run.out, run.out + carry_at, carry);
  run.carry = carry;
  run.current++;
  run.resume = at;
  run.history = nullptr;
  run.history_owed = history_owed;
  run.position = sector_physical_start(run.current);
  mal_set_free_finish(round_checkpoint);
  if (run.current == run.sector) run.result = at;
  return ROUND_NEXT_SECTOR;
}

// Keeps the checkpoint of the next sector after a round: the inflate
// checkpoint, the output's bytes after its last whole word (the carry) and
// their count, appended at the checkpoint cursor; the carry bytes move to
// the output's start for the next round. The round checkpoint's work RAM
// is released unless the area is full.
round_outcome keep_next_sector_checkpoint(sector_run &run, uint8_t *round_checkpoint, uint32_t produced) {
  comp_layout *layout = run.layout;
  const uint32_t n = run.carry + produced;
  keep_window_tail(layout, run.out + n, produced);
  const uint32_t record = z_checkpoint_size(round_checkpoint);
  const uint32_t new_carry = n & 3u;
  uint8_t *kept = layout->checkpoints[run.current + 1];
  if (record != 0 && kept != nullptr && ua_load_u16_le(kept) != 0) {
    // A run from the chunk's start crossing a sector whose checkpoint is
    // known already goes on from that one; nothing is appended.
    return step_to_next_sector(run, round_checkpoint, kept, n - new_carry, new_carry, false);
  }
  if (record == 0) {
    // The deflate data ended before sector k (raw data followed by a
    // trailer, ZC_MODE_RAW_IN_GZIP_PER_FLUSH): the sectors after it hold no
    // more of the chunk's bytes and need no checkpoint.
    mal_set_free_finish(round_checkpoint);
    return ROUND_CHUNK_ENDED;
  }
  uint8_t *at = comp_checkpoint_append(layout, nullptr, record + new_carry + 1);
  if (at == nullptr) return ROUND_NO_ROOM;
  memcpy(at, round_checkpoint, record);
  memcpy(at + record, run.out + n - new_carry, new_carry);
  at[record + new_carry] = (uint8_t)new_carry;
  uint32_t l = record - 2 + new_carry + 1;
  ua_store_u16_le(at, l);
  layout->checkpoints[run.current + 1] = at;
  return step_to_next_sector(run, round_checkpoint, at, n - new_carry, new_carry, true);
}

// The round's bytes and its checkpoint do not count: the sector's
// checkpoint made by the round before loses the history this round wrote
// behind it, and the area takes it back.
void drop_round(sector_run &run) {
  comp_layout *layout = run.layout;
  if (!run.history_owed) return;
  uint8_t *at = layout->checkpoints[run.current];
  layout->checkpoints[run.current] = nullptr;
  if (at != nullptr && at < layout->checkpoint_cursor) layout->checkpoint_cursor = at;
}

// Inflates one physical sector at a time from the first sector through
// sector k, keeping the checkpoint of each sector it crosses. Every round
// writes its bytes over the window's first bytes; between rounds the
// window drops as many from its front and takes the round's bytes at its
// end. A round that resumes without history reads back-references from the
// window; when they reach bytes the window does not hold for this chunk
// (another decompression used it since, or this run did not make them: a
// resumed update), the round read wrong bytes. The run then starts again at
// the chunk's start when every sector from there up to k still holds the
// layout's bytes, and fails with 0x8000000d otherwise: the checkpoint that
// sector k needs is not there.
void inflate_through_sector(sector_run &run) {
  comp_layout *layout = run.layout;
  const uint32_t *entry = run.chunk.segment->first_entry + run.chunk.index;
  const uint32_t held = layout->window_overwritten < COMP_WINDOW_SIZE ? COMP_WINDOW_SIZE - layout->window_overwritten : 0;
  // Bytes at the window's end that are the chunk's bytes just before this
  // round's sector (a run from the chunk's start needs none before it).
  uint32_t trusted = run.fresh ? COMP_WINDOW_SIZE : run.window_ok ? held : 0;
  for (;;) {
    // Each round gives its work RAM back whole: a run from a chunk's start
    // may cross many sectors.
    void *round_mark = mal_allocate_from_end(0);
    uint8_t *round_checkpoint = (uint8_t *)mal_allocate_from_end(kRoundCheckpointRoom);
    if (round_checkpoint == nullptr) {
      core_status_keep_first(KV_ERR_NO_RAM);
      layout->window_entry = nullptr;
      return;
    }
    round_checkpoint[0] = round_checkpoint[1] = 0;
    const bool reads_window = run.resume != nullptr && run.history == nullptr;
    int32_t got = inflate_round(run, round_checkpoint);
    if (got < 0) {
      layout->window_entry = nullptr;
      return;
    }
    if (reads_window && !run.fresh && z_inflate_window_reach() > trusted) {
      mal_set_free_finish(round_mark);
      drop_round(run);
      layout->window_entry = nullptr;
      if (!restart_at_chunk_start(run)) return;
      trusted = COMP_WINDOW_SIZE;
      continue;
    }
    const uint32_t written = (uint32_t)got < COMP_WINDOW_SIZE ? (uint32_t)got : COMP_WINDOW_SIZE;
    if (run.current == run.sector) {
      run.read->produced = run.carry + (uint32_t)got;
      mal_set_free_finish(round_mark);
      // The window: the chunk's bytes before sector k, its first bytes
      // overwritten by this round's.
      const uint32_t lost = COMP_WINDOW_SIZE - trusted;
      layout->window_entry = entry;
      layout->window_sector = run.sector;
      layout->window_overwritten = lost > written ? lost : written;
      return;
    }
    round_outcome outcome = keep_next_sector_checkpoint(run, round_checkpoint, (uint32_t)got);
    mal_set_free_finish(round_mark);
    trusted = trusted + written < COMP_WINDOW_SIZE ? trusted + written : COMP_WINDOW_SIZE;
    if (outcome == ROUND_CHUNK_ENDED) run.result = nullptr;
    if (outcome != ROUND_NEXT_SECTOR) {
      layout->window_entry = nullptr;
      return;
    }
  }
}

}  // namespace

void comp_window_written(comp_layout *layout, int32_t produced) {
  if (produced < 0) {
    layout->window_entry = nullptr;
    return;
  }
  const uint32_t written = (uint32_t)produced < COMP_WINDOW_SIZE ? (uint32_t)produced : COMP_WINDOW_SIZE;
  if (written > layout->window_overwritten) layout->window_overwritten = written;
}

const uint32_t *comp_sector_chunk_entry(comp_layout *layout, uint32_t k) {
  if (k == 0 || k >= layout->sector_count || !comp_layout_has_calls(layout)) return nullptr;
  sector_chunk chunk;
  if (!find_sector_chunk(layout, k, &chunk) || chunk.raw || chunk.physical_start >= sector_physical_start(k))
    return nullptr;
  return chunk.segment->first_entry + chunk.index;
}

uint8_t *upi_comp_decompress_sector(uint32_t k, comp_layout *layout, uint8_t *physical, uint8_t *output,
                                    int32_t mode) {
  comp_sector_read read = {0, 0};
  return comp_decompress_sector_read(k, layout, physical, output, mode, &read);
}

uint8_t *comp_decompress_sector_read(uint32_t k, comp_layout *layout, uint8_t *physical, uint8_t *output,
                                     int32_t mode, comp_sector_read *read) {
  read->produced = 0;
  if (vcmG.status || k > layout->sector_count || !comp_layout_has_calls(layout)) return nullptr;
  sector_run run;
  run.layout = layout;
  run.sector = k;
  run.sector_start = sector_physical_start(k);
  if (!find_sector_chunk(layout, k, &run.chunk)) return nullptr;
  run.current = first_sector_to_inflate(layout, k, run.chunk);
  run.physical = physical;
  run.mode = mode;
  run.out_room = sector_output_room(run.chunk, read->room);
  run.read = read;
  void *finish_mark = mal_allocate_from_end(0);
  run.out = output;
  if (run.out == nullptr) {
    run.out = (uint8_t *)mal_allocate_from_end(run.out_room);
    if (run.out == nullptr) {
      core_status_keep_first(KV_ERR_NO_RAM);
      return nullptr;
    }
  }
  if (!start_from_checkpoint(run)) {
    mal_set_free_finish(finish_mark);
    return nullptr;
  }
  if (run.chunk.raw) {
    copy_raw_chunk(run);
    mal_set_free_finish(finish_mark);
    // The carry checkpoint of a sector inside a stored chunk, when it has one.
    return vcmG.status ? nullptr : run.result;
  }
  inflate_through_sector(run);
  if (output != nullptr) mal_set_free_finish(finish_mark);
  // With no output given the buffer stays taken for the caller until its
  // own finish mark goes back.
  return vcmG.status ? nullptr : run.result;
}

uint32_t upi_comp_sector_boundary(comp_layout *L, uint32_t k, uint32_t exact) {
  uint32_t p = view_start(L, k);
  const comp_order_place_fn order_place = L->calls->order_place;
  if (k == 0 || k >= L->sector_count || order_place == nullptr) return p;
  const uint64_t Z = vcmG.sector_size, start = (uint64_t)k * Z;
  comp_segment *S = L->sector_segment[k];
  if (!(S->physical_start < start && start < (uint64_t)S->physical_start + S->physical_length)) return p;
  if (p < S->decompressed_start) return p;
  uint32_t r = p - S->decompressed_start;
  uint32_t c = comp_chunk_index(S, r);
  const uint32_t chunks = comp_segment_entries(S);
  if (c >= chunks) c = chunks ? chunks - 1 : 0;
  if (c > 0 && (S->first_entry[c - 1] & COMP_ENTRY_END_MASK) > start) c--;
  uint32_t o = r - (uint32_t)comp_chunk_offset(S, c);
  if (order_place(k) <= order_place(k - 1)) {
    uint32_t back = p - o;
    if (exact || back > view_start(L, k - 1)) return back;
  } else {
    uint64_t to_end = (uint64_t)S->decompressed_start + S->decompressed_length - p;
    uint64_t rest = (uint64_t)S->chunk_size - o;
    uint32_t forward = (uint32_t)(p + (rest < to_end ? rest : to_end));
    if (exact || forward < view_start(L, k + 1)) return forward;
  }
  return p;
}

uint32_t comp_sector_checkpoint_size(const uint8_t *cp) {
  uint32_t l = ua_load_u16_le(cp);
  return 2 + l + 2 + ua_load_u16_le(cp + 2 + l);
}

uint8_t *comp_find_or_make_sector_checkpoint(uint32_t t, comp_layout *L) {
  if (t >= L->sector_count) return nullptr;
  uint8_t *cp = L->checkpoints[t];
  if (cp == nullptr) {
    void *mark = mal_allocate_from_end(0);
    comp_sector_read read = {L->sector_room, 0};
    cp = comp_decompress_sector_read(t, L, nullptr, nullptr, COMP_READ_IMAGE, &read);
    mal_set_free_finish(mark);
  }
  return cp;
}

uint32_t upi_comp_checkpoint_record(uint32_t t, comp_layout *L, uint8_t *destination, uint32_t room) {
  if (t >= L->sector_count) return 0;
  L->checkpoint_state[t] = 0;
  uint8_t *cp = comp_find_or_make_sector_checkpoint(t, L);
  if (cp == nullptr) return 0;
  uint32_t size = comp_sector_checkpoint_size(cp);
  if ((uint64_t)size + 2 > room) {
    L->checkpoint_state[t] = 1;
    return 0;
  }
  ua_store_u16_le(destination, t);
  memcpy(destination + 2, cp, size);
  return size + 2;
}

void comp_drop_record_parts(comp_layout *L) {
  if (L->parts_start != nullptr && L->parts_start <= L->checkpoint_cursor) L->checkpoint_cursor = L->parts_start;
  L->parts_start = nullptr;
}

namespace {

// One part {u16 COMP_RECORD_PART | sector, u16 n, n bytes} at p (n bytes
// inside the buffer): appended to the record being read, which becomes the
// sector's checkpoint once whole. False when the part is damaged.
bool read_record_part(comp_layout *L, uint32_t sector, const uint8_t *bytes, uint32_t n) {
  if (L->parts_start != nullptr && L->parts_sector != sector) comp_drop_record_parts(L);
  uint8_t *at = comp_checkpoint_append(L, bytes, n);
  if (at == nullptr) return false;
  if (L->parts_start == nullptr) {
    L->parts_start = at;
    L->parts_sector = sector;
  }
  const uint64_t have = (uint64_t)(L->checkpoint_cursor - L->parts_start);
  if (have < 2) return true;
  const uint64_t l = ua_load_u16_le(L->parts_start);
  if (have < 2 + l + 2) return true;
  const uint64_t whole = 2 + l + 2 + ua_load_u16_le(L->parts_start + 2 + l);
  if (have < whole) return true;
  if (have > whole) {
    comp_drop_record_parts(L);
    return false;
  }
  L->checkpoints[sector] = L->parts_start;
  L->checkpoint_state[sector] = 0;
  L->parts_start = nullptr;
  return true;
}

}  // namespace

namespace {

// A target carry record's checkpoint at p: [u16 count + 1][1 to 3 carry
// bytes][count][u16 0]; its size, or 0 when it is none.
uint32_t target_carry_size(const uint8_t *p, const uint8_t *end) {
  if (end - p < 2) return 0;
  const uint32_t l = ua_load_u16_le(p);
  if (l < 2 || l > 4 || (uint64_t)(end - p) < 2ull + l + 2) return 0;
  if (p[2 + l - 1] != l - 1 || ua_load_u16_le(p + 2 + l) != 0) return 0;
  return 2 + l + 2;
}

}  // namespace

uint32_t upi_comp_read_buffer_records(comp_layout *L, const uint8_t *p, const uint8_t *end, comp_layout *target) {
  while (end - p >= 2) {
    uint32_t sector = ua_load_u16_le(p);
    // (With as many source sectors as the flag's value, the word is a
    // source sector: no target carry records are written then.)
    if (sector != 0xFFFFu && L->sector_count < COMP_RECORD_TARGET_CARRY &&
        (sector & (COMP_RECORD_PART | COMP_RECORD_TARGET_CARRY)) == COMP_RECORD_TARGET_CARRY) {
      sector &= ~COMP_RECORD_TARGET_CARRY;
      const uint32_t size = target_carry_size(p + 2, end);
      if (target == nullptr || sector == 0 || sector >= target->sector_count || size == 0) break;
      // Room is left in the area for the checkpoints a run makes: a record
      // that does not fit is not kept.
      if ((uint64_t)(target->checkpoint_area_end - target->checkpoint_cursor) >= size) {
        uint8_t *at = comp_checkpoint_append(target, p + 2, size);
        if (at == nullptr) return vcmG.status;
        target->checkpoints[sector] = at;
        target->checkpoint_state[sector] = COMP_CARRY_KEPT;
      }
      p += 2 + size;
      continue;
    }
    if (sector != 0xFFFFu && (sector & COMP_RECORD_PART) != 0) {
      sector &= ~COMP_RECORD_PART;
      if (sector >= L->sector_count || end - p < 4) break;
      const uint32_t n = ua_load_u16_le(p + 2);
      if ((uint64_t)(end - p) < 4ull + n) break;
      if (!read_record_part(L, sector, p + 4, n)) {
        if (vcmG.status) return vcmG.status;
        break;
      }
      p += 4 + n;
      continue;
    }
    if (sector == 0xFFFFu || sector > L->sector_count) break;
    // A whole record ends a record read in parts that is not whole yet.
    comp_drop_record_parts(L);
    p += 2;
    // A record whose lengths reach past the buffer (a damaged buffer) is
    // not copied: the parse ends there.
    if (end - p < 2) break;
    uint32_t l = ua_load_u16_le(p);
    if ((uint64_t)(end - p) < 2ull + l + 2) break;
    uint32_t m = ua_load_u16_le(p + 2 + l);
    uint64_t size = 2ull + l + 2 + m;
    if ((uint64_t)(end - p) < size) break;
    uint8_t *at = comp_checkpoint_append(L, p, (uint32_t)size);
    if (at == nullptr) return vcmG.status;
    L->checkpoints[sector] = at;
    if (sector < L->sector_count) L->checkpoint_state[sector] = 0;
    p += size;
  }
  return 0;
}
