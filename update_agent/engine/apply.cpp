#include "engine/apply.h"

#include "engine/core_io.h"
#include "engine/core_state.h"
#include "engine/core_status.h"
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/filter/filter_apply.h"
#include "engine/image_core.h"
#include "engine/mal.h"
#include "engine/schedule.h"
#include "engine/scout.h"

namespace {

// Lays the sectors' shares of streams 0 and 1 out again in update order,
// after the section's own bases; where the delta gives the positions in
// that order already, only the bases are added. The shares are kept in the
// address-map words meanwhile (the filter's start fills those later).
void absolute_positions(section_record* r) {
  if (vcmG.flags & KV_FLAG_ABSOLUTE_POSITIONS) {
    sector_descriptor* d = r->descriptors;
    for (uint32_t s = 0; s < r->all + 2; ++s) {
      d[s].w[DESC_LITERALS] += r->literal_base;
      d[s].w[DESC_ADDS] += r->add_base;
    }
    return;
  }
  lay_out_positions_in_update_order(r, r->literal_base, r->add_base, DESC_MAP_POSITION);
}

uint32_t gather_piece(section_record* r, const copy_piece* p, uint8_t* buffer, uint32_t sector_start, uint32_t k) {
  const move_record& m = r->moves[p->record];
  uint32_t target = m.target + p->record_offset;
  uint8_t* destination = buffer + (target - sector_start);
  if (p->buffer_position == PIECE_NOTHING) {
    kv_memset(destination, 0, p->length);
    return 0;
  }
  if (PIECE_IS_PATCHED(p->buffer_position) && p->source_position <= k) {
    // The buffer holds the whole old sector: the piece lies at its offset
    // inside that sector.
    const uint32_t ss = vcmG.sector_size;
    const uint32_t b = PIECE_PATCHED_BUFFER(p->buffer_position);
    const uint64_t offset = static_cast<uint64_t>(m.source) + p->record_offset - static_cast<uint64_t>(r->order[p->source_position]) * ss;
    if (b >= vcmG.buffers_in_use || offset + p->length > ss) return core_status_set(KV_ERR_CORRUPT);
    if (kv_ram_copy) {
      kv_memcpy(destination, kv_ram_copy + static_cast<uint64_t>(b) * ss + offset, p->length);
      return 0;
    }
    return vcmG.io.read_back_buffer(b, static_cast<uint32_t>(offset), destination, p->length);
  }
  if (p->buffer_position < PIECE_MARKS && p->source_position <= k) {
    uint32_t b = p->buffer_position / vcmG.sector_size, offset = p->buffer_position % vcmG.sector_size;
    if (kv_ram_copy) {
      kv_memcpy(destination, kv_ram_copy + p->buffer_position, p->length);
      return 0;
    }
    return vcmG.io.read_back_buffer(b, offset, destination, p->length);
  }
  return vcmG.read_source(m.source + p->record_offset, destination, p->length);
}

// Gathers the pieces that buffer b keeps from positions k to next - 1 into
// data. Room that no piece fills is written as 0xFF, not as what the RAM
// held before: the same inputs write the same blocks. Only that room is
// filled: `filled` is where the room below is all either 0xFF or a piece's
// bytes, so a gap before the next piece (and the tail at the end) is filled
// once, and no gap holds bytes of a piece read earlier. Pieces are read in
// the same order as ever, so overlapping ones leave what they always left.
uint32_t fill_back_buffer(section_record* r, uint32_t b, uint32_t k, uint32_t next, uint8_t* data) {
  const uint32_t ss = vcmG.sector_size;
  uint32_t filled = 0;
  for (uint32_t p = k; p < next && p < r->order_count; ++p) {
    for (uint32_t i = r->piece_first[p]; i < r->piece_first[p + 1]; ++i) {
      const copy_piece& piece = r->pieces[i];
      if (piece.buffer_position >= PIECE_MARKS) continue;
      if (piece.buffer_position / ss != b) continue;
      const uint32_t at = piece.buffer_position % ss;
      if (at > filled) kv_memset(data + filled, 0xFF, at - filled);
      const move_record& m = r->moves[piece.record];
      uint32_t status = vcmG.read_source(m.source + piece.record_offset, data + at, piece.length);
      if (status) return status;
      const uint64_t piece_end = static_cast<uint64_t>(at) + piece.length;
      if (piece_end > filled) filled = piece_end < ss ? static_cast<uint32_t>(piece_end) : ss;
    }
  }
  if (filled < ss) kv_memset(data + filled, 0xFF, ss - filled);
  return 0;
}

// Refills and writes every buffer whose schedule starts at position k.
uint32_t save_buffers(section_record* r, uint32_t k) {
  const uint32_t ss = vcmG.sector_size;
  for (uint32_t b = 0; b < vcmG.buffers_in_use; ++b) {
    uint32_t last = r->schedule_first[b + 1] - 1;
    if (r->schedule_first[b] == last) continue;
    const schedule_entry* e = schedule_at(r, b, k);
    if (e->start != k) continue;
    uint32_t next = (e + 1)->start;
    uint8_t* data = kv_ram_copy ? kv_ram_copy + static_cast<uint64_t>(b) * ss : vcmG.scratch;
    if (e->length == KV_SPAN_PATCHED) {
      // A patched span keeps the whole old sector at place source -
      // quotient, still intact at its start (the place is not before it).
      const uint32_t place = static_cast<uint32_t>(e->source) - e->quotient;
      if (e->source < e->quotient || place >= r->order_count) return core_status_set(KV_ERR_CORRUPT);
      if (place < k) continue;  // overwritten already: the span supplies nothing
      const uint32_t sector = r->order[place];
      const uint64_t start = static_cast<uint64_t>(sector) * ss;
      uint32_t size = 0;
      if (sector < r->old_sectors) size = vcmG.old_length - start < ss ? static_cast<uint32_t>(vcmG.old_length - start) : ss;
      if (size) {
        uint32_t status = vcmG.read_source(static_cast<uint32_t>(start), data, size);
        if (status) return status;
      }
      uint32_t status = vcmG.io.write_back_buffer(b, data, size);
      if (status) return status;
      continue;
    }
    uint32_t status = fill_back_buffer(r, b, k, next, data);
    if (status) return status;
    status = vcmG.io.write_back_buffer(b, data, ss);
    if (status) return status;
  }
  return 0;
}

}  // namespace

static uint32_t sector_runs(section_record* r, uint32_t s, uint8_t* buffer, int inverse) {
  run_cursor c;
  cursor_from_descriptor(&r->descriptors[s], &c);
  uint32_t status = stream_seek(&vcmG.readers[0], c.literals);
  if (!status) status = stream_seek(&vcmG.readers[1], c.adds);
  if (status) return status;
  const uint32_t end = sector_end_offset(r, s), start = s * vcmG.sector_size;
  if (!inverse) {
    // The code filter rewrites the gathered bytes once the runs have added
    // theirs.
    status = walk_runs(r, &c, end, buffer, start, &vcmG.readers[0], &vcmG.readers[1], 0);
    return status ? status : code_filter_sector(r, s, buffer);
  }
  // Undone in reverse order: the filter, set up in the inverse direction,
  // turns the written code back into the bytes it was given, then the diff
  // runs take their add bytes off again.
  status = code_filter_sector(r, s, buffer);
  if (status) return status;
  return walk_runs(r, &c, end, buffer, start, &vcmG.readers[0], &vcmG.readers[1], 1);
}

uint32_t apply_sector_by_number(section_record* r, uint32_t s, uint8_t* buffer) { return sector_runs(r, s, buffer, 0); }

namespace {

void xor_into(uint8_t* parity, const uint8_t* data, uint32_t position, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) parity[position + i] ^= data[position + i];
}

// Reads the old bytes of the kept parts saved at position p (those whose
// target is a changed sector) into the RAM copy; XORs them into the parity
// when one is given.
uint32_t load_saved(section_record* r, uint32_t p, uint8_t* parity) {
  for (uint32_t j = r->saved_first[p]; j < r->saved_first[p + 1]; ++j) {
    const copy_piece& piece = r->pieces[r->saved[j]];
    if (piece.target_position >= r->changed) continue;
    const move_record& m = r->moves[piece.record];
    uint32_t status = vcmG.read_source(m.source + piece.record_offset, kv_ram_copy + piece.buffer_position, piece.length);
    if (status) return status;
    if (parity) xor_into(parity, kv_ram_copy, piece.buffer_position, piece.length);
  }
  return 0;
}

// Gives back the parts that the sectors at positions 0 to resume / 2 - 1
// (written already) were gathered from: each sector's new content is read
// and its filter and runs undone, and its kept parts go to their places in
// the RAM copy and into the parity.
uint32_t undo_written(section_record* r, uint32_t resume, uint8_t* parity) {
  const uint32_t ss = vcmG.sector_size;
  for (uint32_t p = resume / 2; p > 0; --p) {
    const uint32_t k = p - 1, s = r->order[k];
    uint32_t start = s * ss, length = sector_end_offset(r, s) - start;
    uint32_t status = vcmG.io.read_source_new_key(start, vcmG.scratch, length);
    if (!status) status = sector_runs(r, s, vcmG.scratch, 1);
    if (status) return status;
    for (uint32_t i = r->piece_first[k]; i < r->piece_first[k + 1]; ++i) {
      const copy_piece& piece = r->pieces[i];
      if (piece.buffer_position == PIECE_FROM_IMAGE || piece.buffer_position == PIECE_NOTHING) continue;
      uint32_t target = r->moves[piece.record].target + piece.record_offset;
      kv_memcpy(kv_ram_copy + piece.buffer_position, vcmG.scratch + (target - start), piece.length);
      xor_into(parity, kv_ram_copy, piece.buffer_position, piece.length);
    }
  }
  return 0;
}

// The buffer area of an in-place file-system section holds the XOR of
// every part ever placed at each byte, written once before the section's
// first sector. A resumed run rebuilds the parts it can (from sectors
// already rewritten, by undoing their runs, and from old sectors still
// intact); what the parity leaves over is, at each byte, the one part
// that lives at the resume position.
uint32_t in_place_prepare(section_record* r, uint32_t resume) {
  const uint32_t ss = vcmG.sector_size;
  const uint32_t bytes = vcmG.buffers_in_use * ss;
  if (bytes == 0) return 0;
  if (!kv_ram_copy) return core_status_set(KV_ERR_NO_RAM);
  uint8_t* parity = static_cast<uint8_t*>(mal_allocate_from_end(bytes));
  if (!parity) return KV_ERR_NO_RAM;
  if (resume) {
    kv_memcpy(parity, kv_ram_copy, bytes);
    // The walk seeks the readers sector by sector and runs the filter in
    // the inverse direction: for the per-sector loop the readers are put
    // back where they stood and the filter is set up forward again.
    const uint32_t literals = stream_position(&vcmG.readers[0]), adds = stream_position(&vcmG.readers[1]);
    const bool maps = kv_code_filter.active && kv_code_filter.filter.map.built;
    const uint32_t map_position = maps ? stream_position(&vcmG.readers[5]) : 0;
    const uint32_t map_count = kv_code_filter.filter.map.count;
    code_filter_direction(1);
    uint32_t status = undo_written(r, resume, parity);
    code_filter_direction(0);
    if (!status) status = stream_seek(&vcmG.readers[0], literals);
    if (!status) status = stream_seek(&vcmG.readers[1], adds);
    if (!status && maps) status = stream_seek(&vcmG.readers[5], map_position);
    kv_code_filter.filter.map.count = map_count;
    if (status) return status;
  } else {
    kv_memset(parity, 0, bytes);
  }
  for (uint32_t p = (resume + 1) / 2; p < r->changed; ++p) {
    uint32_t status = load_saved(r, p, parity);
    if (status) return status;
  }
  if (resume) {
    kv_memcpy(kv_ram_copy, parity, bytes);
  } else {
    const bool marker = (vcmG.flags & KV_FLAG_MARKER) != 0;
    uint32_t count = (!marker && r->bytes_needed % ss == 0) ? r->bytes_needed / ss : vcmG.buffers_in_use;
    for (uint32_t b = 0; b < count; ++b) {
      uint32_t status = vcmG.io.write_back_buffer(b, parity + static_cast<uint64_t>(b) * ss, ss);
      if (status) return status;
    }
  }
  return 0;
}

}  // namespace

void (*kv_sector_check_probe)(int after) = nullptr;

namespace {

// A rebuilt sector goes to flash only when it comes out as the delta's new
// version: a source that no longer holds what the delta was made from (a
// byte changed since, buffers that were never saved for this step, a
// corrupt delta with a right signature) stops the run before a wrong sector
// is written, whatever the scout decided. The write checks the first sector
// of a run (and every sector of a verify-target run) itself; this covers
// the others, one signature of the sector's new bytes each.
uint32_t check_rebuilt_sector(const section_record* r, uint32_t s, const uint8_t* buffer) {
  if (vcmG.operation == KV_OP_VERIFY_TARGET || kv_first_sector_check || (vcmG.flags & KV_FLAG_NO_TARGET_WRITES)) return 0;
  if (s >= r->new_sectors) return 0;
  const uint32_t ss = vcmG.sector_size, start = s * ss;
  const uint32_t bytes = vcmG.new_length - start < ss ? vcmG.new_length - start : ss;
  const uint32_t computed = signature_new(vcmG.excluded, buffer, start, bytes, 0);
  if (computed == r->new_signatures[s]) return 0;
  kv_trace("Kolvane: Mismatch in signature. curr_sect 0x%08x, wr_sz 0x%08x addr 0x%08x calculated 0x%08x expected 0x%08x\n", s,
           bytes, vcmG.section_base + start, computed, r->new_signatures[s]);
  return core_status_set(KV_ERR_TARGET_SIGNATURE);
}

// What the bytes of the sector cut in the middle of its write show of that
// write. A write goes out block by block, so a cut leaves the blocks before
// the one it tore with their new bytes and those after it with their old
// ones; the torn block may hold anything (a torn program can leave
// garbage). The bytes compared so far fit such a cut while the last block
// holding a byte of the new version only (or of neither version) lies not
// after the first block holding a byte of the old version only (or of
// neither).
struct torn_write_view {
  int64_t last_new = -1;
  int64_t first_old = INT64_MAX;
  bool fits() const { return last_new <= first_old; }
};

// Whether `length` bytes of buffer b at `offset` hold what flash holds at
// `source` (*same), read in small pieces with `reader`. With `rebuilt` (the
// new content of the sector the source lies in, `rebuilt_length` bytes of
// it, from `in_sector` on) a byte also passes where flash holds the new
// byte instead, or neither, as long as the sector's bytes fit one cut
// write (*torn).
uint32_t buffer_holds(uint32_t b, uint32_t offset, core_read_source_fn reader, uint32_t source, uint32_t length,
                      const uint8_t* rebuilt, uint32_t in_sector, uint32_t rebuilt_length, torn_write_view* torn, bool* same) {
  uint8_t flash[256], saved[256];
  const uint64_t at = static_cast<uint64_t>(b) * vcmG.sector_size + offset;
  *same = true;
  for (uint32_t done = 0; done < length && *same;) {
    const uint32_t n = length - done < sizeof(flash) ? length - done : static_cast<uint32_t>(sizeof(flash));
    uint32_t status = reader(source + done, flash, n);
    if (status) return status;
    const uint8_t* kept = kv_ram_copy ? kv_ram_copy + at + done : saved;
    if (!kv_ram_copy) {
      status = vcmG.io.read_back_buffer(b, offset + done, saved, n);
      if (status) return status;
    }
    for (uint32_t i = 0; i < n && *same; ++i) {
      if (!rebuilt) {
        *same = flash[i] == kept[i];
        continue;
      }
      const uint32_t place = in_sector + done + i;
      const bool is_old = flash[i] == kept[i];
      const bool is_new = place < rebuilt_length && flash[i] == rebuilt[place];
      if (is_old && is_new) continue;
      const int64_t block = kv_block_size ? place / kv_block_size : 0;
      if (!is_old && block > torn->last_new) torn->last_new = block;
      if (!is_new && block < torn->first_old) torn->first_old = block;
      *same = torn->fits();
    }
    done += n;
  }
  return 0;
}

// A run resumed at 2k + 1 takes the sector at place k as one whose write
// was cut: the buffers scheduled at k were saved before its first block
// went out, and it is rebuilt from them. A sector that holds neither
// version for another reason (a byte changed while the cut came before
// those buffers were saved, or during their write) would be rebuilt, and
// overwritten, from buffers never saved for it: its old bytes, which later
// sectors need, would then be gone. Before the rebuilt sector is written,
// the buffers of step k are compared with what flash still holds of their
// sources: old sectors later in the order hold their old version, and each
// byte of the sector's own old bytes holds either its old value (as saved)
// or its new one (written before the cut), blocks of new bytes before
// blocks of old ones with at most the torn block between them, which may
// hold anything. A difference stops the run with 0x8000000e before the
// write.
uint32_t check_resumed_buffers(section_record* r, uint32_t k, const uint8_t* rebuilt) {
  const uint32_t ss = vcmG.sector_size, s = r->order[k], start = s * ss;
  const uint32_t left = vcmG.new_length > start ? vcmG.new_length - start : 0;
  const uint32_t rebuilt_length = left < ss ? left : ss;
  torn_write_view torn;
  for (uint32_t b = 0; b < vcmG.buffers_in_use; ++b) {
    if (r->schedule_first[b] == r->schedule_first[b + 1] - 1) continue;
    const schedule_entry* e = schedule_at(r, b, k);
    if (e->start != k) continue;
    bool same = true;
    uint32_t status = 0;
    if (e->length == KV_SPAN_PATCHED) {
      // The whole old sector at place source - quotient.
      const uint32_t place = static_cast<uint32_t>(e->source) - e->quotient;
      if (e->source < e->quotient || place >= r->order_count || place < k) continue;
      const uint32_t sector = r->order[place];
      if (sector >= r->old_sectors) continue;
      const uint64_t from = static_cast<uint64_t>(sector) * ss;
      const uint32_t size = vcmG.old_length - from < ss ? static_cast<uint32_t>(vcmG.old_length - from) : ss;
      const bool own = place == k;
      status = buffer_holds(b, 0, own ? read_source : vcmG.read_source, static_cast<uint32_t>(from), size, own ? rebuilt : nullptr, 0,
                            rebuilt_length, &torn, &same);
    } else {
      const uint32_t next = (e + 1)->start;
      for (uint32_t p = k; p < next && p < r->order_count && same && !status; ++p) {
        for (uint32_t i = r->piece_first[p]; i < r->piece_first[p + 1] && same && !status; ++i) {
          const copy_piece& piece = r->pieces[i];
          if (piece.buffer_position >= PIECE_MARKS || piece.buffer_position / ss != b || piece.source_position < k) continue;
          const uint32_t source = r->moves[piece.record].source + piece.record_offset;
          const bool own = piece.source_position == k;
          status = buffer_holds(b, piece.buffer_position % ss, own ? read_source : vcmG.read_source, source, piece.length,
                                own ? rebuilt : nullptr, source - start, rebuilt_length, &torn, &same);
        }
      }
    }
    if (status) return core_status_set(status);
    if (!same) {
      kv_trace("Kolvane: back buffer %d does not hold what step %d saves: sector %d was not cut in the middle of its write\n", b, k, s);
      return core_status_set(KV_ERR_WRITE_CHECK);
    }
  }
  return 0;
}

// The same for an in-place file-system section, whose buffers hold the XOR
// of every part ever placed at each byte: the parts of step k that the
// resumed run left over from that XOR (in the RAM copy) are compared with
// what flash still holds of their sources. A XOR that was never written
// whole (a cut before the section's first sector, and a byte changed in
// it) leaves parts that flash does not hold.
uint32_t check_resumed_parts(section_record* r, uint32_t k, const uint8_t* rebuilt) {
  const uint32_t ss = vcmG.sector_size, s = r->order[k], start = s * ss;
  const uint32_t left = vcmG.new_length > start ? vcmG.new_length - start : 0;
  const uint32_t rebuilt_length = left < ss ? left : ss;
  if (!kv_ram_copy) return 0;
  torn_write_view torn;
  for (uint32_t j = r->saved_first[k]; j < r->saved_first[k + 1]; ++j) {
    const copy_piece& piece = r->pieces[r->saved[j]];
    if (piece.target_position >= r->changed || piece.buffer_position >= PIECE_MARKS || piece.source_position < k) continue;
    const uint32_t source = r->moves[piece.record].source + piece.record_offset;
    const bool own = piece.source_position == k;
    bool same = true;
    const uint32_t status = buffer_holds(piece.buffer_position / ss, piece.buffer_position % ss, own ? read_source : vcmG.read_source,
                                         source, piece.length, own ? rebuilt : nullptr, source - start, rebuilt_length, &torn, &same);
    if (status) return core_status_set(status);
    if (!same) {
      kv_trace("Kolvane: back buffers do not hold the parts step %d saves: sector %d was not cut in the middle of its write\n", k, s);
      return core_status_set(KV_ERR_WRITE_CHECK);
    }
  }
  return 0;
}

}  // namespace

uint32_t apply_sector(section_record* r, uint32_t k) {
  const uint32_t ss = vcmG.sector_size;
  uint32_t s = r->order[k];
  if (vcmG.flags & KV_FLAG_IN_PLACE_FS) {
    // Parts saved at k are read from the old image again before sector k
    // is gathered (the RAM copy may hold another part at their place).
    if (k >= (vcmG.resume_position + 1) / 2) {
      uint32_t status = load_saved(r, k, nullptr);
      if (status) return status;
    }
  } else if (2 * k >= vcmG.resume_position) {
    uint32_t status = save_buffers(r, k);
    if (status) return status;
  }
  uint8_t* buffer = vcmG.sector_buffer;
  uint32_t start = s * ss;
  for (uint32_t i = r->piece_first[k]; i < r->piece_first[k + 1]; ++i) {
    uint32_t status = gather_piece(r, &r->pieces[i], buffer, start, k);
    if (status) return status;
  }
  uint32_t status = apply_sector_by_number(r, s, buffer);
  if (status) return status;
  if (kv_sector_check_probe) kv_sector_check_probe(0);
  status = check_rebuilt_sector(r, s, buffer);
  if (kv_sector_check_probe) kv_sector_check_probe(1);
  if (!status && resume_step(vcmG.resume_position) == 2 * k + 1 && vcmG.operation != KV_OP_VERIFY_TARGET)
    status = (vcmG.flags & KV_FLAG_IN_PLACE_FS) ? check_resumed_parts(r, k, buffer) : check_resumed_buffers(r, k, buffer);
  if (status) return status;
  status = vcmG.io.write_target_sector(start, buffer);
  if (status) return status;
  vcmG.section_units += 2;
  return upi_progress();
}

uint32_t upi_apply_section(section_record* r) {
  uint32_t status = prepare_section_filter(r, 0);
  if (!status) status = code_filter_resumable(r);
  if (status) return status;
  const bool in_place = (vcmG.flags & KV_FLAG_IN_PLACE_FS) != 0;
  status = in_place ? schedule_in_place(r) : schedule_normal(r);
  if (status) return status;
  vcmG.sector_buffer = static_cast<uint8_t*>(mal_allocate(vcmG.sector_size));
  if (!vcmG.sector_buffer) return KV_ERR_NO_RAM;
  status = preload_back_buffers(r, vcmG.resume_position);
  if (status) return status;
  absolute_positions(r);
  status = code_filter_section_start(r);
  if (status) return status;
  if (in_place) {
    vcmG.read_source = vcmG.io.read_source_new_key;
    status = in_place_prepare(r, vcmG.resume_position);
    if (status) return status;
  }
  const uint32_t first = resume_written(vcmG.resume_position);
  vcmG.section_units = 2 * first;
  for (uint32_t k = first; k < r->changed; ++k) {
    status = apply_sector(r, k);
    if (status) return status;
  }
  code_filter_section_end(r);
  if (vcmG.flags & KV_FLAG_TRACE_STEPS) kv_trace("Kolvane: %s", "finish apply\n");
  return vcmG.status;
}
