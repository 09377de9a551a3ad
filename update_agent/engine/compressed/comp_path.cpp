// Compressed-image path beside the codec: cramfs block pointers, excluded
// prefixes, reserve and sector limit, decompressed reads of the view.
#include "engine/compressed/comp_path.h"

#include "engine/compressed/comp_section.h"
#include "engine/compressed/comp_staged.h"
#include "engine/compressed/comp_update.h"
#include "engine/section_tables.h"
#include "engine/image_core.h"

#include "engine/core_io.h"
#include "engine/core_state.h"
#include "engine/core_status.h"
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/engine_stats.h"
#include "engine/kv_engine.h"
#include "engine/mal.h"

namespace {

// Buffers from the end of the work RAM keep the end mark 8-byte aligned:
// the codec takes its own records from there after them.
uint8_t *take_end(uint64_t n) {
  // Rounds up to a multiple of 8, so 13 becomes 16. The 64-bit sum cannot wrap for a length near 4
  // GiB, and a result too big for the allocator's 32-bit size gives null instead of being cut
  // short.
  const uint64_t rounded = (n + 7) & ~7ull;
  return rounded > 0xFFFFFFF0ull ? nullptr : (uint8_t *)mal_allocate_from_end((uint32_t)rounded);
}

// Writes only those bytes of a little-endian word that lie in [lo, hi), because a range may begin
// or end inside a word. With the word at 98 and lo at 100, just its two high bytes are stored, at
// 100 and 101.
inline void put_le32_part(uint8_t *data, uint64_t word_at, uint32_t value, uint64_t lo, uint64_t hi) {
  for (uint32_t i = 0; i < 4; i++) {
    uint64_t q = word_at + i;
    if (q >= lo && q < hi) data[q] = (uint8_t)(value >> (8 * i));
  }
}


uint32_t read_image(uint8_t *dst, uint32_t position, uint32_t length) {
  if (length == 0) return 0;
  uint32_t status = efd_kv_read_image(dst, vcmG.section_base + position, length);
  return status ? core_status_keep_first_answer_own(status) : 0;
}

// Decompresses chunk c of S whole into out (room for its decompressed
// length). Returns 0 or a status.
uint32_t inflate_chunk(comp_layout *L, comp_segment *S, uint32_t c, uint8_t *out, uint32_t length) {
  const uint32_t entry = S->first_entry[c];
  const uint32_t start = chunk_start(L, S, c);
  const uint32_t end = entry & COMP_ENTRY_END_MASK;
  const uint64_t seg_end = (uint64_t)S->physical_start + S->physical_length;
  // Both bounds are checked before the subtraction below, which is unsigned and would turn a
  // reversed pair into a huge length.
  if (end < start || end > seg_end) return core_status_keep_first_answer_own(KV_ERR_CORRUPT);
  const uint32_t physical = end - start;
  void *mark = mal_allocate_from_end(0);
  uint32_t status = 0;
  if (entry & (COMP_ENTRY_STORED | COMP_ENTRY_MARKED)) {
    // The fill comes first so that a short stored chunk ends in 0xFF: with 4000 physical bytes for
    // a length of 4096, the last 96 keep the fill. Physical bytes beyond length are not read.
    kv_memset(out, 0xFF, length);
    status = read_image(out, start, physical < length ? physical : length);
  } else {
    uint8_t *in = take_end((uint64_t)physical + 4);
    // The layout's own window is used when it has one. Otherwise a temporary one is taken, which
    // goes back with the input buffer at the mark.
    uint8_t *window = L->window ? L->window : take_end(COMP_WINDOW_SIZE);
    z_decompress_handler handler = comp_decompress_handlers[S->kind & 7u];
    // The table index uses three bits of the kind, so kind 9 would pick handler 1. Testing five
    // bits turns such kinds away.
    if ((S->kind & 31u) >= 8 || handler == nullptr) {
      status = core_status_keep_first_answer_own(KV_ERR_CORRUPT);
    } else if (in == nullptr || window == nullptr) {
      status = core_status_keep_first_answer_own(KV_ERR_NO_RAM);
    } else {
      status = read_image(in, start, physical);
      if (status == 0) {
        comp_source_flag = L->source_flag;
        kv_stats.comp_view_inflations++;
        int32_t got = handler(in, out, nullptr, nullptr, nullptr, nullptr, window, physical, start,
                              mal_allocate_from_end, mal_set_free_finish, length);
        // A result that is not the chunk's decompressed length (a failed
        // inflate, a table miss) is corrupt data, never a length.
        if (window == L->window) comp_window_written(L, got);
        if (got < 0) status = core_status_keep_first_answer_own(comp_handler_failure(got));
        else if ((uint32_t)got != length) status = core_status_keep_first_answer_own(KV_ERR_CORRUPT);
      }
    }
  }
  mal_set_free_finish(mark);
  return status;
}

}  // namespace

uint32_t cramfs_fix_pointers(uint32_t p, uint32_t n, uint8_t *data, comp_segment *S, uint32_t mode, comp_layout *L) {
  if (mode == COMP_POST_BEFORE_RECOMPRESSION || mode == COMP_POST_FIRST_CHUNK_START) return p;
  if (S == nullptr || L == nullptr || data == nullptr || S->first_entry == nullptr) return 0;
  // One 4-byte pointer stands for each started 4096-byte block, and the table ends right at the
  // segment's physical start. A decompressed length of 10000 gives 3 blocks, so the table takes
  // the 12 bytes before it.
  const uint64_t blocks = ((uint64_t)S->decompressed_length + 4095) / 4096;
  // Signed, since a table longer than the space before the segment would start below 0.
  const int64_t t = (int64_t)S->physical_start - (int64_t)(4 * blocks);
  const int64_t range_end = (int64_t)p + n;
  if (t >= range_end || (uint64_t)p >= S->physical_start) return 0;
  if (comp_segment_entries(S) == 0 || (S->first_entry[0] & COMP_ENTRY_STORED)) return 0;
  const int64_t lo = (int64_t)p > t ? (int64_t)p : t;
  const int64_t hi = range_end < (int64_t)S->physical_start ? range_end : (int64_t)S->physical_start;
  if (lo < 0 || lo >= hi) return 0;
  if (mode == COMP_POST_SOURCE_GAP) {
    for (int64_t q = lo; q < hi; q++) data[q] = 0;
  } else if (mode == COMP_POST_TARGET_GAP) {
    const uint32_t entries = comp_segment_entries(S);
    // Starts at the word that contains lo, even when lo is inside it: lo - t = 6 gives word 1, of
    // which only the last two bytes are written.
    for (uint64_t w = (uint64_t)(lo - t) / 4; t + (int64_t)(4 * w) < hi; w++) {
      // A table longer than the segment's chunk entries keeps its bytes.
      if (w >= entries) break;
      // The pointer is the chunk's end without its flag bits, counted from the end of the excluded
      // prefix and kept to 30 bits. An end of 0x5000 with a prefix of 0x1000 is stored as 0x4000.
      uint32_t value = ((S->first_entry[w] & COMP_ENTRY_END_MASK) - L->excluded_prefix) & 0x3FFFFFFFu;
      put_le32_part(data, (uint64_t)(t + (int64_t)(4 * w)), value, (uint64_t)lo, (uint64_t)hi);
    }
  }
  return 0;
}

namespace {

// The update pass of one kept compressed section in the second stage: its
// hooks, codec settings and the chunk cache belong to the live section.
uint32_t stage_pass(void) {
  comp_bind_section_calls(&comp_target_layout, &comp_source_layout);
  kv_ram_copy = nullptr;
  uint32_t alignment = 1;
  upi_comp_select_codec(vcmG.compression, &alignment, &comp_source_layout, cramfs_fix_pointers);
  upi_comp_select_codec(vcmG.compression, &alignment, &comp_target_layout, cramfs_fix_pointers);
  // The results of both codec selections arrive through the shared status, so one test after them
  // covers both layouts.
  if (vcmG.status) return vcmG.status;
  // The cache's buffers were sized for the last section set up: not used.
  comp_chunk_limit = 0;
  // Keys are addresses of chunk entries, so one left from an earlier section could match an entry
  // of this one at the same address.
  for (int i = 0; i < COMP_CACHE_SLOTS; i++) comp_cache[i].key = 0;
  uint32_t status = upi_comp_update_section();
  return status;
}

}  // namespace

void comp_stage_end(void) {
  if (comp_staged.count >= 2) staged_sort();
}

uint32_t comp_second_stage(uint32_t user) { return staged_second_stage(KV_OP_SECOND_STAGE, user, stage_pass); }

uint32_t comp_excluded_prefix(const excluded_range *table, uint32_t count, int use_new) {
  uint64_t end = 0;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t start = use_new ? table[i].new_offset : table[i].old_offset;
    // The table has to be in ascending order, as the first range that does not start at the end
    // reached so far stops the run. Ranges 0+0x100, 0x100+0x80 and 0x200+0x40 give 0x180; a first
    // range above 0 gives 0.
    if (start != end) break;
    end += table[i].length;
    if (end > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return (uint32_t)end;
}

uint32_t upi_comp_reserve(uint32_t compression, const comp_layout *target) {
  if (compression == 0 || target == nullptr) return 0;
  return target->entry_count + 2;
}

uint32_t upi_comp_sector_limit(uint32_t compression, comp_layout *target, uint32_t sector) {
  if (compression == 0 || target == nullptr) return 0x7FFFFFFFu;
  return upi_comp_sector_boundary(target, sector, 0);
}

comp_segment *comp_segment_of(comp_layout *L, uint32_t a) {
  // Segments 1 .. count in physical order, the sentinel after them; the
  // first whose decompressed end lies above a.
  uint32_t lo = 1, hi = L->segment_count + 1;
  // An index that may still be the answer stays in hi, so a position in a gap finds the segment
  // after it. With segments at 0 to 100 and 150 to 300, position 120 gives the second. The
  // sentinel's index is returned but not examined here.
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    const comp_segment &S = L->segments[mid];
    if ((uint64_t)S.decompressed_start + S.decompressed_length > a)
      hi = mid;
    else
      lo = mid + 1;
  }
  return &L->segments[lo];
}

uint32_t comp_read_view(comp_layout *L, uint32_t a, uint32_t b, uint8_t *destination) {
  if (vcmG.status) return vcmG.status;
  if (L == nullptr || L->segments == nullptr || b < a) return core_status_keep_first_answer_own(KV_ERR_CORRUPT);
  uint8_t *out = destination;
  while (a < b) {
    comp_segment *S = comp_segment_of(L, a);
    if (a < S->decompressed_start) {
      // Gap bytes: the same bytes in both views, shifted by the segment's
      // offset; alignment padding before position 0 reads as 0xFF.
      uint32_t to = b < S->decompressed_start ? b : S->decompressed_start;
      // Negative when the segment lies further along in the view than on the image. With a
      // physical start of 4000 and a decompressed start of 4096, position 50 maps to -46, so up to
      // 46 bytes are padding.
      int64_t phys = (int64_t)a + ((int64_t)S->physical_start - (int64_t)S->decompressed_start);
      uint32_t length = to - a;
      uint32_t skip = 0;
      if (phys < 0) {
        skip = (uint32_t)(-phys < (int64_t)length ? -phys : (int64_t)length);
        kv_memset(out, 0xFF, skip);
      }
      // A piece that is padding throughout leaves length 0, for which read_image returns before
      // its position matters.
      uint32_t status = read_image(out + skip, (uint32_t)(phys + skip), length - skip);
      if (status) return status;
      if (length > skip) {
        // Shifts the pointer back so that adding a physical position to it lands in the output, as
        // the callback expects.
        uintptr_t based = (uintptr_t)(out + skip) - (uintptr_t)(phys + skip);
        comp_post_process((uint32_t)(phys + skip), length - skip, (uint8_t *)based, S, COMP_POST_SOURCE_GAP, L);
      }
      out += length;
      a = to;
      continue;
    }
    const comp_chunk_place place = comp_chunk_holding(S, a);
    const uint32_t c = place.index;
    // Checked before the chunk's entry is used, so a position that no chunk covers ends as corrupt
    // data and not as a read past the table.
    if (S->chunk_size == 0 || c >= place.entries) return core_status_keep_first_answer_own(KV_ERR_CORRUPT);
    const uint32_t length = chunk_length(S, c);
    const uint32_t offset = a - (uint32_t)place.decompressed_start;
    // One pass copies at most the rest of one chunk. For a 4096-byte chunk at 8192 and a = 9000,
    // offset is 808 and up to 3288 bytes are taken.
    uint32_t take = length - offset;
    if (take > b - a) take = b - a;
    int hit = 0;
    int slot = chunk_cache_find((uintptr_t)&S->first_entry[c], length, &hit);
    // A slot that has no buffer counts as no slot, and the chunk goes through a temporary buffer.
    if (slot >= 0 && comp_cache[slot].buffer == nullptr) slot = -1;
    void *mark = mal_allocate_from_end(0);
    const uint8_t *chunk;
    if (slot >= 0) {
      if (!hit) {
        uint32_t status = inflate_chunk(L, S, c, comp_cache[slot].buffer, length);
        if (status) {
          // The slot may hold part of a failed chunk, which a later lookup must not take for a
          // hit.
          chunk_cache_drop(slot);
          return status;
        }
      }
      chunk = comp_cache[slot].buffer;
    } else {
      uint8_t *buffer = take_end((uint64_t)length + 4);
      if (buffer == nullptr) return core_status_keep_first_answer_own(KV_ERR_NO_RAM);
      uint32_t status = inflate_chunk(L, S, c, buffer, length);
      if (status) {
        mal_set_free_finish(mark);
        return status;
      }
      chunk = buffer;
    }
    // The copy has to precede the release, because an uncached chunk lies in the memory given back
    // at the mark.
    kv_memcpy(out, chunk + offset, take);
    mal_set_free_finish(mark);
    out += take;
    a += take;
  }
  return 0;
}
