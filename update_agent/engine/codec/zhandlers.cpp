#include "engine/codec/zhandlers.h"

#include <stddef.h>
#include <string.h>

#include "byte_order.h"
#include "engine/codec/comp_layout.h"
#include "engine/codec/zinflate.h"

namespace {

// The one inflate state of the engine, reused by every handler call.
kvz::inflate_state g_inflate_state;


struct compat_table {
  const uint8_t *data;
  uint32_t length;
};
compat_table g_tables[2];  // 0 target, 1 source


}  // namespace

uint32_t comp_source_flag = 0;

// The live layouts of the compressed section, kept here so that the codec
// links without the compressed-image path: the handlers and the deflater
// work with the blob of the layout being inflated or recompressed.
comp_layout comp_target_layout;
comp_layout comp_source_layout;

compat_blob *compat_layout_blob(uint32_t source_flag) {
  return source_flag ? &comp_source_layout.blob : &comp_target_layout.blob;
}

uint32_t z_history_out_limit = 0xFFFFu;

uint32_t z_inflate_window_reach(void) { return g_inflate_state.window_reach; }

void z_checkpoint_save(uint8_t *record, const zc_stream *strm) {
  const kvz::inflate_state *state = (const kvz::inflate_state *)strm->state;
  uint32_t k = strm->hdr_count;
  if (k > ZC_SAVED_HEADER_SIZE) k = ZC_SAVED_HEADER_SIZE;
  record[2] = (uint8_t)state->mode;
  record[3] = (uint8_t)state->extra;
  record[4] = (uint8_t)state->wrap;
  ua_store_u32_le(record + 5, state->bits);
  ua_store_u32_le(record + 9, state->hold);
  ua_store_u32_le(record + 13, state->length);
  ua_store_u32_le(record + 17, state->offset);
  ua_store_u32_le(record + 21, state->last);
  memcpy(record + 25, state->last_in, 4);
  uint32_t c = k + 8;
  ua_store_u16_le(record + 33, c);
  ua_store_u32_le(record + 35, strm->blk_bits);
  ua_store_u32_le(record + 39, strm->blk_hold);
  memcpy(record + 43, strm->hdr_saved, k);
  ua_store_u16_le(record, c + 33);
}

uint32_t z_checkpoint_size(const uint8_t *record) {
  uint32_t n = ua_load_u16_le(record);
  return n == 0 ? 0 : n + 2;
}

int z_checkpoint_restore_input(const uint8_t *record, zc_stream *strm) {
  kvz::inflate_state *state = (kvz::inflate_state *)strm->state;
  if (state == nullptr) return ZC_STREAM_ERROR;
  uint32_t n = ua_load_u16_le(record), c = ua_load_u16_le(record + 33);
  uint32_t blk_bits = ua_load_u32_le(record + 35);
  // A record whose lengths disagree or whose header bytes cannot be ours is
  // not replayed.
  // A sector checkpoint reuses the length word for the record plus up to
  // three carry bytes and their count.
  if (c < 8 || n < c + 33 || n > c + 33 + 4 || c - 8 > ZC_SAVED_HEADER_SIZE || blk_bits > 32) return ZC_DATA_ERROR;
  uint32_t k = c - 8;
  strm->next_in = record + ZC_CHECKPOINT_FIXED_SIZE;
  strm->avail_in = k;
  state->mode = kvz::HEAD;
  state->wrap = 0;
  state->last = 0;
  state->bits = blk_bits;
  state->hold = ua_load_u32_le(record + 39);
  state->dist_check = 1;
  state->restore = 1;
  int r;
  if (k != 0) {
    r = zc_inflate(strm, ZC_NO_FLUSH);
    strm->driver_result = r;
  } else {
    zc_gzip_capture_keep = 1;
    zc_inflate(strm, ZC_NO_FLUSH);
    zc_gzip_capture_keep = 0;
    r = 0;
  }
  state->restore = 0;
  strm->next_in = strm->in_start;
  return r;
}

namespace {

// The flag word of the gzip member being inflated (method byte 8 below the
// member's flag byte), from the header fields the blob of the layout being
// inflated holds after the method byte; 0 when that blob holds none.
uint32_t member_flags_from_blob(void) {
  const compat_blob *blob = compat_layout_blob(comp_source_flag ? 1u : 0u);
  // The header fields, then the compatibility mode and parameter.
  if (blob == nullptr || blob->data == nullptr || blob->length < 3) return 0;
  return ((uint32_t)blob->data[0] << 8) | 8u;
}

// zc_inflate(strm, ZC_NO_FLUSH) without the call: a failed call drops the
// gzip header capture unless a checkpoint is being restored.
inline int inflate_call(zc_stream *strm) {
  int r = kvz::inflate(strm, ZC_NO_FLUSH);
  if (r < 0 && !zc_gzip_capture_keep) {
    if (zc_gzip_capture != nullptr && strm->zfree != nullptr) strm->zfree(zc_gzip_capture);
    zc_gzip_capture = nullptr;
    zc_gzip_capture_count = 0;
  }
  return r;
}

}  // namespace

int z_checkpoint_restore_state(const uint8_t *record, void *inflate_state) {
  kvz::inflate_state *state = (kvz::inflate_state *)inflate_state;
  uint32_t bits = ua_load_u32_le(record + 5);
  const bool in_member_header = record[2] >= kvz::TIME && record[2] <= kvz::HCRC;
  // No code has more than 13 extra bits; the bit buffer holds 32.
  if (record[2] > kvz::SYNC || bits > 32 || record[3] > 13) return ZC_DATA_ERROR;
  // The header states after the flags need the member's flags, which the
  // checkpoint does not hold: the layout's blob has the header's bytes.
  uint32_t flags = 0;
  if (in_member_header) {
    flags = member_flags_from_blob();
    if (flags == 0) return ZC_DATA_ERROR;
  }
  state->mode = record[2];
  state->extra = record[3];
  state->wrap = record[4];
  state->bits = bits;
  state->hold = ua_load_u32_le(record + 9);
  state->length = ua_load_u32_le(record + 13);
  state->offset = ua_load_u32_le(record + 17);
  state->last = ua_load_u32_le(record + 21);
  memcpy(state->last_in, record + 25, 4);
  if (in_member_header) {
    state->flags = flags;
  } else if (state->wrap == 2 && state->mode > kvz::HCRC) {
    // Past the header of a gzip-only stream: the member's length trailer
    // still follows.
    state->flags = 8u;
  }
  return 0;
}

int32_t z_inflate_chunk(const uint8_t *input, uint8_t *output, const uint8_t *resume, const uint8_t *history_in,
                        uint8_t *checkpoint_out, uint8_t *history_out, uint8_t *window, uint32_t input_length,
                        uint32_t physical_position, zc_alloc_func allocate, zc_free_func release,
                        uint32_t output_size) {
  (void)physical_position;
  uint8_t *const capture_before = zc_gzip_capture;
  zc_stream strm;
  // The record and the decoder as zc_init(&strm, 0, allocate, release)
  // leaves them over the engine's state: the record zeroed up to the saved
  // header bytes, then the callbacks; inflate_open sets the counts, the
  // message and the state. The saved bytes are written before they are
  // read (hdr_count says how many there are) and the deflate side's check
  // value is never read here: clearing them would cost more than the rest
  // of a short stream's decoding.
  kvz::zero_bytes(&strm, offsetof(zc_stream, hdr_saved));
  strm.zalloc = allocate;
  strm.zfree = release;
  kvz::inflate_state *const state = &g_inflate_state;
  kvz::inflate_open(&strm, state, zc_mode_opens_raw(zc_compat_mode) ? 1 : 0);
  int32_t result = -1;
  int r = ZC_OK;
  void *mark = nullptr;
  bool marked = false;

  state->window = window;
  state->window_reach = 0;
  if (resume != nullptr) {
    r = z_checkpoint_restore_input(resume, &strm);
    if (r != 0) {
      result = r;
      goto finish;
    }
    if (z_checkpoint_restore_state(resume, state) != 0) goto finish;
    if (history_in == nullptr) {
      state->wsize = state->whave = 1u << state->wbits;
      state->write = 0;
    } else {
      strm.ext_history = history_in + 2;
      state->hist_left = ua_load_u16_le(history_in);
    }
  }
  state->dist_check = history_in == nullptr ? 1 : 0;
  strm.next_in = input;
  strm.avail_in = input_length;
  strm.in_start = input;
  strm.out_base = output;
  strm.out_size = output_size;
  if (history_out != nullptr) {
    strm.out_copy = history_out + 2;
    state->copy_left = z_history_out_limit < 0xFFFFu ? z_history_out_limit : 0xFFFFu;
  }
  // The decoder takes work RAM only for a window of its own (none given)
  // and for a gzip member's header capture: only a call that may take it
  // marks the work RAM here, before the first allocation, to give back at
  // its end all it took.
  if (allocate != nullptr && (window == nullptr || (state->wrap == 2 && zc_gzip_capture == nullptr))) {
    mark = allocate(0);
    marked = true;
  }
  do {
    strm.next_out = output + strm.total_out;
    strm.avail_out = output_size - strm.total_out;
    r = inflate_call(&strm);
    strm.driver_result = r;
    // Output room used up with input left: the run gives more than the
    // destination holds.
    if (r == ZC_OK && strm.avail_in > 0 && strm.avail_out == 0) r = ZC_BUF_ERROR;
  } while (strm.avail_in > 0 && r == ZC_OK);
  strm.next_in = strm.in_start;
  if (r < 0 || r == ZC_NEED_DICT) goto finish;

  if (history_out != nullptr && window != nullptr)
    ua_store_u16_le(history_out, (uint32_t)(strm.out_copy - (history_out + 2)));
  if (checkpoint_out != nullptr && r == ZC_OK) z_checkpoint_save(checkpoint_out, &strm);
  result = (int32_t)strm.total_out;

finish:
  if (window != nullptr) state->window = nullptr;
  // zc_end(&strm, 0): a window the decoder took from the allocator goes
  // back (with no release callback nothing is given back).
  if (release != nullptr) {
    if (state->window != nullptr) release(state->window);
    state->window = nullptr;
  }
  strm.state = nullptr;
  if (allocate != nullptr) {
    // A capture buffer taken during this call lies in the memory given back.
    if (zc_gzip_capture != capture_before) {
      zc_gzip_capture = nullptr;
      zc_gzip_capture_count = 0;
    }
    if (marked && release != nullptr) release(mark);
  }
  return result;
}

void set_compat_from_blob(const uint8_t *blob, uint32_t length) {
  if (blob == nullptr || (int32_t)length <= 1) return;
  zc_compat_mode = blob[length - 2];
  zc_compat_param = blob[length - 1];
}

void compat_table_register(uint32_t source_flag, const uint8_t *blob, uint32_t length) {
  g_tables[source_flag ? 1 : 0].data = blob;
  g_tables[source_flag ? 1 : 0].length = blob != nullptr ? length : 0;
}

void compat_table_select(const uint8_t *blob, uint32_t length, uint32_t source_flag) {
  compat_blob *target = compat_layout_blob(source_flag);
  target->data = blob;
  target->length = length;
}

uint32_t z_create_failure_at(uint32_t physical_position) {
  const uint8_t *blob = nullptr;
  uint32_t length = 0;
  return compat_table_find(physical_position, &blob, &length, 0, 1);
}

uint32_t compat_table_find(uint32_t position, const uint8_t **entry_blob, uint32_t *entry_length,
                           uint32_t source_flag, uint32_t exact) {
  const compat_table &t = g_tables[source_flag ? 1 : 0];
  if (t.data == nullptr || t.length < 4) return ZC_STATUS_NO_COMPAT_ENTRY;
  uint32_t count = ua_load_u32_le(t.data);
  if (count == 0) return ZC_STATUS_NO_COMPAT_ENTRY;
  uint64_t at = 4;
  uint32_t candidate_key = 0;
  const uint8_t *candidate = nullptr;
  uint32_t candidate_length = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (at + 8 > t.length) break;  // a damaged table ends here
    uint32_t key = ua_load_u32_le(t.data + at), len = ua_load_u32_le(t.data + at + 4);
    if (at + 8 + len > t.length) break;
    const uint8_t *blob = t.data + at + 8;
    at += 8 + (uint64_t)len;
    uint32_t cleared = key & ~3u;
    if (key == position || cleared == position) {
      *entry_blob = blob;
      *entry_length = len;
      return 0;
    }
    if (exact) continue;
    if (key <= position) {
      if (key > candidate_key) {
        candidate_key = key;
        candidate = blob;
        candidate_length = len;
      }
    } else if (cleared <= position && cleared > candidate_key) {
      candidate_key = key;
      candidate = blob;
      candidate_length = len;
    }
  }
  if (candidate == nullptr) return ZC_STATUS_NO_COMPAT_ENTRY;
  *entry_blob = candidate;
  *entry_length = candidate_length;
  return 0;
}

int32_t z_inflate_chunk_compat(const uint8_t *input, uint8_t *output, const uint8_t *resume,
                               const uint8_t *history_in, uint8_t *checkpoint_out, uint8_t *history_out,
                               uint8_t *window, uint32_t input_length, uint32_t physical_position,
                               zc_alloc_func allocate, zc_free_func release, uint32_t output_size) {
  uint32_t source_flag = comp_source_flag ? 1u : 0u;
  const uint8_t *blob = nullptr;
  uint32_t length = 0;
  uint32_t status = compat_table_find(physical_position, &blob, &length, source_flag, 0);
  if (status != 0) return (int32_t)status;
  compat_table_select(blob, length, source_flag);
  uint32_t saved_mode = zc_compat_mode, saved_param = zc_compat_param;
  set_compat_from_blob(blob, length);
  int32_t r = z_inflate_chunk(input, output, resume, history_in, checkpoint_out, history_out, window, input_length,
                              physical_position, allocate, release, output_size);
  zc_compat_mode = saved_mode;
  zc_compat_param = saved_param;
  return r;
}
