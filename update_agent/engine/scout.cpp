#include "engine/scout.h"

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

uint32_t preload_back_buffers(section_record* r, uint32_t resume_position) {
  (void)r;
  kv_ram_copy = nullptr;
  const uint64_t bytes = static_cast<uint64_t>(vcmG.buffers_in_use) * vcmG.sector_size;
  if (bytes <= mal_free_bytes()) {
    kv_ram_copy = bytes ? static_cast<uint8_t*>(mal_allocate_from_end(static_cast<uint32_t>(bytes))) : nullptr;
    if (kv_ram_copy && resume_position != 0 && resume_position < 2 * vcmG.section->changed) {
      for (uint32_t b = 0; b < vcmG.buffers_in_use; ++b) {
        uint32_t status = vcmG.io.read_back_buffer(b, 0, kv_ram_copy + static_cast<uint64_t>(b) * vcmG.sector_size, vcmG.sector_size);
        if (status) return core_status_set(status);
      }
    }
    return 0;
  }
  if (vcmG.operation == KV_OP_VERIFY_TARGET) return core_status_set(KV_ERR_VERIFY_RAM);
  return 0;
}

namespace {

// Last 6 bytes of external back buffer i, through the caller's block
// addresses (the block table may hold a section's internal buffers in
// place of external ones).
uint32_t read_external_tail(uint32_t i, uint8_t* tail) {
  const uint32_t ss = vcmG.sector_size, bs = kv_block_size;
  uint32_t at = ss - 6, done = 0;
  while (done < 6) {
    const uint32_t block = at / bs, in_block = at % bs;
    uint32_t n = bs - in_block;
    if (n > 6 - done) n = 6 - done;
    uint32_t status = efd_kv_read_backup_block(tail + done, kv_backup_addresses[i * vcmG.blocks_per_sector + block] + in_block, n);
    if (status) return status;
    done += n;
    at += n;
  }
  return 0;
}

}  // namespace

uint32_t find_backup_marker(void) {
  const uint32_t n2 = 2 * vcmG.section->changed;
  const uint32_t ss = vcmG.sector_size;
  // Each section writes the marker into its own last buffer, and sections
  // may use different numbers of buffers: every external buffer and the
  // internal last buffer of every section are searched, and the marker of
  // the latest section wins. Markers naming sections the delta does not
  // have are left from other runs and ignored.
  if (vcmG.status) return KV_RESUME_FAILED;
  uint8_t tail[6];
  uint32_t latest = 0;
  bool found = false;
  const uint32_t places = vcmG.num_buffers + (kv_marker_places ? vcmG.num_sections : 0);
  for (uint32_t i = 0; i < places; ++i) {
    uint32_t status = 0;
    if (i < vcmG.num_buffers) {
      status = read_external_tail(i, tail);
    } else {
      const uint32_t place = kv_marker_places[i - vcmG.num_buffers];
      if (place == KV_NO_MARKER_PLACE) continue;
      status = efd_kv_read_image(tail, place + ss - 6, 6);
    }
    if (status) {
      core_status_set(status);
      return KV_RESUME_FAILED;
    }
    if (tail[0] == 'K' && tail[1] == 'V' && tail[2] == 'L' && tail[3] == 'T') {
      uint32_t marked = kv_load_u16_le(tail + 4);
      if (marked < vcmG.num_sections && (!found || marked > latest)) latest = marked;
      found = found || marked < vcmG.num_sections;
    }
  }
  if (!found) {
    kv_trace("Kolvane: can't find 'KVLT' in backup 0x%08x\n", vcmG.num_buffers);
    core_status_set(KV_ERR_NO_MARKER);
    return KV_RESUME_FAILED;
  }
  if (vcmG.current_section > latest) return 0;
  if (vcmG.current_section < latest) return n2;
  return KV_RESUME_UNDECIDED;
}

static uint32_t sector_bytes(uint32_t length, uint32_t s) {
  uint64_t start = static_cast<uint64_t>(s) * vcmG.sector_size;
  if (start >= length) return 0;
  uint64_t left = length - start;
  return left < vcmG.sector_size ? static_cast<uint32_t>(left) : vcmG.sector_size;
}

// Reads sector s of the image and compares it with the old (or new) signature.
static uint32_t last_signature;  // signature computed by the last `matches`

static int matches(section_record* r, uint32_t s, bool new_version, uint32_t* status) {
  uint32_t n = sector_bytes(new_version ? vcmG.new_length : vcmG.old_length, s);
  // The last sector of a shorter new image is written with 0xFF after its
  // end up to the end of its block: a torn write can leave the new bytes
  // whole and old bytes behind them, so the padding is checked as well.
  uint32_t padded = n;
  if (new_version && n < vcmG.sector_size && !(vcmG.flags & KV_FLAG_MARKER) && kv_block_size) {
    padded = (n + kv_block_size - 1) / kv_block_size * kv_block_size;
    if (padded > vcmG.sector_size) padded = vcmG.sector_size;
  }
  *status = vcmG.read_source(s * vcmG.sector_size, vcmG.scratch, padded);
  if (*status) return 0;
  for (uint32_t i = n; i < padded; ++i)
    if (vcmG.scratch[i] != 0xFF) return 0;
  uint32_t crc = new_version ? signature_new(vcmG.excluded, vcmG.scratch, s * vcmG.sector_size, n, 0)
                             : signature_old(vcmG.excluded, vcmG.scratch, s * vcmG.sector_size, n, 0);
  last_signature = crc;
  return crc == (new_version ? r->new_signatures[s] : r->old_signatures[s]);
}

namespace {

// Allocates the section record, makes it the current one and builds the
// section's tables for the pass, and the scratch sector buffer.
uint32_t build_scouted_tables(uint32_t pass, section_record** record) {
  section_record* r = static_cast<section_record*>(mal_allocate_record(sizeof(section_record)));
  if (!r) return KV_ERR_NO_RAM;
  kv_memset(r, 0, sizeof(*r));
  vcmG.section = r;
  *record = r;
  // The scout of an uncompressed section's update builds the whole tables
  // at once: the plan check of the scout pass (or, for a section updated
  // straight after its scout, the apply) then works on them instead of
  // building them again.
  const bool whole = pass != KV_PASS_SCOUT || (vcmG.operation != KV_OP_VERIFY_SOURCE && vcmG.compression == 0);
  uint32_t status = build_section_tables(r, whole ? 1 : 0);
  if (status) return status;
  if (!vcmG.scratch) {
    vcmG.scratch = static_cast<uint8_t*>(mal_allocate(vcmG.sector_size));
    if (!vcmG.scratch) return KV_ERR_NO_RAM;
  }
  return 0;
}

// The first changed sector (update-order position) with bytes of the given
// version that does not hold that version, or the changed count when all
// do. New bytes are read through the new-key read where there is one. A
// read failure is stored as the status.
uint32_t first_sector_not(section_record* r, bool new_version) {
  const core_read_source_fn read = vcmG.read_source;
  if (new_version && vcmG.io.read_source_new_key) vcmG.read_source = vcmG.io.read_source_new_key;
  const uint32_t length = new_version ? vcmG.new_length : vcmG.old_length;
  uint32_t status = 0, k = 0;
  for (; k < r->changed; ++k) {
    const uint32_t s = r->order[k];
    if (sector_bytes(length, s) == 0) continue;
    const int same = matches(r, s, new_version, &status);
    if (status) {
      core_status_set(status);
      break;
    }
    if (!same) break;
  }
  vcmG.read_source = read;
  return k;
}


// Asks the marker where the section stands when the signatures cannot
// tell; true when it decided (the resume position is then its answer).
// A section the marker places as finished (the run had gone past it) must
// hold the new version in every sector it changes, and one it places as
// not started (the run stopped in an earlier section) the old version: a
// sector that does not had a byte changed, and the section ends with
// 0x8000000e instead of counting as done over a wrong image, or of being
// rebuilt from a changed source.
bool marker_decides(void) {
  if (!(vcmG.flags & KV_FLAG_MARKER)) return false;
  const uint32_t decided = find_backup_marker();
  if (decided == KV_RESUME_UNDECIDED) return false;
  vcmG.resume_position = decided;
  section_record* r = vcmG.section;
  if ((decided == 2 * r->changed || decided == 0) && r->changed) {
    const uint32_t k = first_sector_not(r, decided != 0);
    if (vcmG.status) {
      vcmG.resume_position = KV_RESUME_FAILED;
    } else if (k < r->changed) {
      kv_trace("Kolvane: Source signaure error in order %d sectorIndex %d offset %ud\n", k, r->order[k], r->order[k] * vcmG.sector_size);
      vcmG.resume_position = KV_RESUME_FAILED;
      core_status_set(KV_ERR_WRITE_CHECK);
    }
  }
  return true;
}

// Old sector s does not hold the delta's base version (its signature is
// `calculated`): traced and stored as 0x8000000e.
uint32_t refuse_base_mismatch(const section_record* r, uint32_t s, uint32_t calculated) {
  kv_trace("Kolvane: Error in position 0x%x, in sector number 0x%x, expected signature 0x%08x calculated signature 0x%08x\n",
           r->position[s], s, r->old_signatures[s], calculated);
  kv_trace("Kolvane: current app is corrupt or mismatch delta base version\n");
  return core_status_set(KV_ERR_WRITE_CHECK);
}

// The sectors the section does not change must still hold the old version.
// *decided is set when one does not and the marker placed the section.
uint32_t verify_unchanged_sectors(section_record* r, bool* decided) {
  const uint32_t n = r->changed;
  uint32_t status = 0;
  if (vcmG.flags & KV_FLAG_TRACE_STEPS) kv_trace("Kolvane: %s", "Kolvane: Start verifying unchanged sectors\n");
  for (uint32_t s = 0; s < r->new_sectors; ++s) {
    if (r->position[s] < n) continue;
    if (sector_bytes(vcmG.old_length, s) == 0) continue;
    int same = matches(r, s, false, &status);
    if (status) return core_status_set(status);
    if (!same) {
      if (marker_decides()) {
        *decided = true;
        return vcmG.status;
      }
      vcmG.resume_position = KV_RESUME_FAILED;
      return refuse_base_mismatch(r, s, last_signature);
    }
    if (vcmG.flags & KV_FLAG_TRACE_SCOUT) kv_trace("Kolvane: verify sector %d. sector status: same\n", s);
    ++vcmG.sectors_verified;
    status = upi_progress();
    if (status) return status;
  }
  if (vcmG.flags & KV_FLAG_TRACE_SCOUT) kv_trace("Kolvane: End verifying unchanged sectors\n");
  return 0;
}

// Walks the update order from its end while the sectors hold the old
// version: *boundary (B) is where the walk stopped, every entry from B on
// still holds old content (0: all of them).
uint32_t match_base_version(section_record* r, uint32_t* boundary) {
  uint32_t status = 0;
  if (vcmG.flags & KV_FLAG_TRACE_STEPS) kv_trace("Kolvane: %s", "match sectors to base version\n");
  *boundary = 0;
  for (uint32_t j = r->changed; j > 0; --j) {
    uint32_t s = r->order[j - 1];
    if (sector_bytes(vcmG.old_length, s) == 0) continue;
    int same = matches(r, s, false, &status);
    // A sector that cannot be read ends the scout with the read's status:
    // taken as changed, it could place the boundary where no run stopped,
    // and a sector still old would then be rebuilt as one cut in the middle
    // of its write, from buffers never saved for it.
    if (status) return core_status_set(status);
    if (!same) {
      *boundary = j;
      return 0;
    }
    ++vcmG.sectors_verified;
    status = upi_progress();
    if (status) return status;
  }
  return 0;
}

// Walks the update order from its start while the sectors hold the new
// version: *matched (K) is the number of leading entries that do. Each
// match counts as verified and as written progress.
uint32_t match_new_version(section_record* r, uint32_t* matched) {
  uint32_t status = 0;
  core_read_source_fn saved = vcmG.read_source;
  if (vcmG.io.read_source_new_key) vcmG.read_source = vcmG.io.read_source_new_key;
  *matched = 0;
  for (uint32_t k = 0; k < r->changed; ++k) {
    uint32_t s = r->order[k];
    if (sector_bytes(vcmG.new_length, s) == 0) {
      ++*matched;
      continue;
    }
    int same = matches(r, s, true, &status);
    if (status) {
      vcmG.read_source = saved;
      return core_status_set(status);
    }
    if (!same) break;
    ++*matched;
    ++vcmG.sectors_verified;
    vcmG.section_units += 2;
    status = upi_progress();
    if (status) {
      vcmG.read_source = saved;
      return status;
    }
  }
  vcmG.read_source = saved;
  return 0;
}

// Where the section resumes, from the base boundary B and the new boundary K.
uint32_t decide_resume_position(section_record* r, uint32_t boundary, uint32_t matched) {
  const uint32_t n = r->changed;
  if (matched >= boundary) {
    vcmG.resume_position = 2 * matched;
    if ((vcmG.flags & KV_FLAG_IN_PLACE_FS) && matched < n) vcmG.resume_position = 2 * matched + 1;
    return 0;
  }
  if (marker_decides()) return vcmG.status;
  if (boundary == matched + 1) {
    // Exactly one sector was cut in the middle of its write.
    vcmG.resume_position = 2 * matched + 1;
    return 0;
  }
  kv_trace("Kolvane: Source signaure error in order %d sectorIndex %d offset %ud\n", matched, r->order[matched],
           r->order[matched] * vcmG.sector_size);
  vcmG.resume_position = KV_RESUME_FAILED;
  return core_status_set(KV_ERR_WRITE_CHECK);
}

}  // namespace

uint32_t upi_scout_section(uint32_t pass) {
  section_record* r = nullptr;
  uint32_t status = build_scouted_tables(pass, &r);
  // The update pass takes the resume position found in the scout pass.
  if (status || pass == KV_PASS_UPDATE) return status;
  if (vcmG.operation == KV_OP_UPDATE_NO_SCOUT) {
    vcmG.resume_position = 0;
    return 0;
  }
  bool decided = false;
  status = verify_unchanged_sectors(r, &decided);
  if (status || decided) return status;
  uint32_t boundary = 0;
  status = match_base_version(r, &boundary);
  if (status) return status;
  if (boundary == 0) {
    vcmG.resume_position = 0;  // nothing written yet
    return 0;
  }
  if (vcmG.operation == KV_OP_VERIFY_SOURCE) {
    kv_trace("Kolvane: in onlyScout mode we only check the source version\n");
    vcmG.resume_position = KV_RESUME_FAILED;
    return core_status_set(KV_ERR_SCOUT_UPDATED);
  }
  if (vcmG.flags & KV_FLAG_TRACE_STEPS) kv_trace("Kolvane: %s", "match sectors to new version\n");
  uint32_t matched = 0;
  status = match_new_version(r, &matched);
  if (status) return status;
  return decide_resume_position(r, boundary, matched);
}

// Decodes the section's move records and plans its back buffers without
// writing anything, so that a section the update pass could not apply is
// refused before the run's first write. The streams it opens lie above the
// marks it sets back: they are closed again at the end.
uint32_t validate_section_plan(void) {
  void* start_mark = mal_allocate(0);
  void* finish_mark = mal_allocate_from_end(0);
  section_record* scouted = vcmG.section;
  // Tables the scout built whole are planned on directly; the plan's
  // parts lie above the marks and go with them.
  const bool built = scouted && scouted->moves && vcmG.compression == 0;
  section_record* r = built ? scouted : static_cast<section_record*>(mal_allocate_record(sizeof(section_record)));
  uint32_t status = r ? 0 : KV_ERR_NO_RAM;
  if (!status) {
    if (!built) {
      kv_memset(r, 0, sizeof(*r));
      vcmG.section = r;
      status = build_section_tables(r, 1);
    }
    if (!status) status = prepare_section_filter(r, 0);
    if (!status) status = code_filter_resumable(r);
    if (!status) status = (vcmG.flags & KV_FLAG_IN_PLACE_FS) ? schedule_in_place(r) : schedule_normal(r);
  }
  vcmG.section = scouted;
  mal_free_start(start_mark);
  mal_set_free_finish(finish_mark);
  for (uint32_t i = 0; i < 2; ++i) {
    stream_reader* st = &vcmG.readers[i];
    stream_reader_setup(st, vcmG.coding, i, st->first_offset, st->length);
    vcmG.loaded[i] = nullptr;
  }
  return status;
}

// ---- a run without the scout ------------------------------------------------
// A run without the scout pass (operation 3, or an update whose delta sets
// flag bit 12) does not verify the image before it writes. Rerun after a
// cut it would read sectors it had already rewritten as if they still held
// the old version and build wrong sectors from them. Such a run therefore
// skips the sectors at the start of the update order that hold their new
// version already (all of them: the section is finished) and goes on from
// the first one that does not, as a run resumed there, and it checks the
// signature of every old sector the first time it reads from it: a sector
// that holds the old version is read, one that holds the new version
// already ends the run with 0x80000136, and one that holds neither with
// 0x8000000e, before anything is built from it.
namespace {

struct source_check {
  section_record* record;
  uint8_t* verified;                 // a bit per old sector checked to hold the old version
  core_read_source_fn read;          // the readers the checked ones stand in for
  core_read_source_fn read_new_key;
};
source_check kv_source_check;

bool runs_without_scout(uint32_t pass, uint32_t resume_position) {
  return pass == KV_PASS_UPDATE && vcmG.operation == KV_OP_UPDATE_NO_SCOUT && resume_position == 0 && vcmG.compression == 0;
}

// Signature of `size` bytes at `offset` of the section, read with `reader`
// through the free work RAM (or, when too little is free or the read it
// checks goes there, a small buffer of its own) in as few pieces as it
// allows.
uint32_t sector_signature(core_read_source_fn reader, uint32_t offset, uint32_t size, bool new_version, const uint8_t* destination,
                          uint32_t* signature) {
  uint8_t small[64];
  uint8_t* piece = reinterpret_cast<uint8_t*>(mal.current_start);
  uint32_t room = mal_free_bytes();
  const uintptr_t to = reinterpret_cast<uintptr_t>(destination);
  if (room < sizeof(small) || (to >= mal.current_start && to < mal.current_finish)) {
    piece = small;
    room = sizeof(small);
  }
  uint32_t crc = 0;
  for (uint32_t done = 0; done < size;) {
    const uint32_t n = size - done < room ? size - done : room;
    uint32_t status = reader(offset + done, piece, n);
    if (status) return status;
    crc = new_version ? signature_new(vcmG.excluded, piece, offset + done, n, crc)
                      : signature_old(vcmG.excluded, piece, offset + done, n, crc);
    done += n;
  }
  *signature = crc;
  return 0;
}

// Checks that old sector s holds the old version (read with `reader`
// before a read into `destination`).
uint32_t check_old_sector(uint32_t s, core_read_source_fn reader, const uint8_t* destination) {
  source_check& c = kv_source_check;
  section_record* r = c.record;
  const uint32_t offset = s * vcmG.sector_size;
  uint32_t signature = 0;
  uint32_t status = sector_signature(reader, offset, sector_bytes(vcmG.old_length, s), false, destination, &signature);
  if (status) return status;
  if (signature == r->old_signatures[s]) {
    c.verified[s / 8] |= static_cast<uint8_t>(1u << (s % 8));
    return 0;
  }
  const uint32_t calculated = signature;
  const uint32_t new_bytes = sector_bytes(vcmG.new_length, s);
  if (s < r->new_sectors && new_bytes) {
    status = sector_signature(c.read_new_key, offset, new_bytes, true, destination, &signature);
    if (status) return status;
    if (signature == r->new_signatures[s]) {
      kv_trace("Kolvane: source sector 0x%x holds the new version already\n", s);
      return core_status_set(KV_ERR_SCOUT_UPDATED);
    }
  }
  return refuse_base_mismatch(r, s, calculated);
}

// Reads with `reader` once every old sector of the range is checked.
uint32_t read_checked_with(core_read_source_fn reader, uint32_t offset, uint8_t* destination, uint32_t size) {
  const source_check& c = kv_source_check;
  if (size) {
    const uint64_t last = (static_cast<uint64_t>(offset) + size - 1) / vcmG.sector_size;
    for (uint64_t s = offset / vcmG.sector_size; s <= last && s < c.record->all; ++s) {
      if (c.verified[s / 8] & (1u << (s % 8))) continue;
      if (sector_bytes(vcmG.old_length, static_cast<uint32_t>(s)) == 0) continue;
      uint32_t status = check_old_sector(static_cast<uint32_t>(s), reader, destination);
      if (status) return status;
    }
  }
  return reader(offset, destination, size);
}

uint32_t read_source_checked(uint32_t offset, uint8_t* destination, uint32_t size) {
  return read_checked_with(kv_source_check.read, offset, destination, size);
}

uint32_t read_source_new_key_checked(uint32_t offset, uint8_t* destination, uint32_t size) {
  return read_checked_with(kv_source_check.read_new_key, offset, destination, size);
}

// The resume position of a run without the scout. A sector at the start of
// the update order that holds its new version and no longer the old one
// was written by an earlier run, after it had saved the buffers scheduled
// up to it, and so was every sector before it. The run goes on after the
// last such sector, K: at 2K (an in-place file-system section that is
// partly done at 2K + 1, as its parity of the buffers asks), or not at all
// when every sector holds its new version (the section is finished). A
// sector that holds both versions, or has no new bytes, tells nothing of
// an earlier run and is written again, its buffers saved again, unless
// such a sector follows it.
//
// The first sector after them that holds neither its new nor its old
// version was being written when the earlier run stopped (its buffers were
// saved before its first block went out): as the scout decides for one
// sector cut in the middle, the run rebuilds it from those buffers at
// 2K + 1, unless the marker places the section. The later
// sectors are checked as they are read, and the rebuilt sector itself
// against its new signature before it is written, so buffers that do not
// hold what the sector needs stop the run before its first write.
//
// A section whose every rebuilt sector is checked before it is written (a
// compressed one) goes on after the sectors that hold both versions as
// well, as the scout places it: a buffer such a step would have saved and
// did not then shows as a sector that does not match, before it is written.
uint32_t skip_new_sectors(section_record* r, bool skip_both) {
  const core_read_source_fn read = vcmG.read_source;
  const core_read_source_fn read_new = vcmG.io.read_source_new_key ? vcmG.io.read_source_new_key : read;
  uint32_t status = 0, matched = 0, written = 0;
  for (; matched < r->changed; ++matched) {
    const uint32_t s = r->order[matched];
    if (sector_bytes(vcmG.new_length, s) == 0) continue;
    vcmG.read_source = read_new;
    const int same = matches(r, s, true, &status);
    vcmG.read_source = read;
    if (status) return core_status_set(status);
    if (!same) break;
    const int old = sector_bytes(vcmG.old_length, s) ? matches(r, s, false, &status) : 0;
    if (status) return core_status_set(status);
    if (!old || skip_both) written = matched + 1;
  }
  if (matched == r->changed) {
    // Every sector holds its new version: nothing is left to build.
    vcmG.resume_position = 2 * matched;
    return 0;
  }
  if (sector_bytes(vcmG.old_length, r->order[matched])) {
    const int old = matches(r, r->order[matched], false, &status);
    if (status) return core_status_set(status);
    if (!old) {
      if (marker_decides()) return vcmG.status;
      vcmG.resume_position = 2 * matched + 1;
      return 0;
    }
  }
  vcmG.resume_position = 2 * written;
  if ((vcmG.flags & KV_FLAG_IN_PLACE_FS) && written && written < r->changed) vcmG.resume_position = 2 * written + 1;
  return 0;
}

// Applies the section with the source reads of the I/O table checked.
uint32_t apply_with_checked_sources(section_record* r) {
  source_check& c = kv_source_check;
  c.record = r;
  c.verified = static_cast<uint8_t*>(mal_allocate(r->all / 8 + 1));
  if (!c.verified) return KV_ERR_NO_RAM;
  kv_memset(c.verified, 0, r->all / 8 + 1);
  // The sectors skipped hold their new version: only the rebuild of an
  // in-place file-system section's buffers reads them, as new ones.
  for (uint32_t k = 0; k < resume_written(vcmG.resume_position) && k < r->order_count; ++k)
    if (r->order[k] < r->all) c.verified[r->order[k] / 8] |= static_cast<uint8_t>(1u << (r->order[k] % 8));
  const core_io_table io = vcmG.io;
  const core_read_source_fn read = vcmG.read_source;
  c.read = io.read_source;
  c.read_new_key = io.read_source_new_key ? io.read_source_new_key : io.read_source;
  vcmG.io.read_source = read_source_checked;
  vcmG.io.read_source_new_key = read_source_new_key_checked;
  vcmG.read_source = read == io.read_source_new_key ? read_source_new_key_checked : read_source_checked;
  uint32_t status = upi_apply_section(r);
  vcmG.read_source = vcmG.read_source == read_source_new_key_checked ? c.read_new_key : read;
  vcmG.io = io;
  c.record = nullptr;
  c.verified = nullptr;
  return status;
}

}  // namespace

uint32_t resume_compressed_without_scout(section_record* r) { return skip_new_sectors(r, true); }

uint32_t upi_update_section(uint32_t pass, uint32_t resume_position) {
  void* start_mark = mal_allocate(0);
  void* finish_mark = mal_allocate_from_end(0);
  uint32_t status = upi_scout_section(pass);
  if (!status && pass == KV_PASS_SCOUT && vcmG.operation != KV_OP_VERIFY_SOURCE &&
      vcmG.resume_position != 2 * vcmG.section->changed)
    status = validate_section_plan();
  // Scouted and updated in one go: the scout's decision is kept before the
  // first write, as the scout pass keeps it.
  if (!status && pass == KV_PASS_SCOUT_AND_UPDATE) kv_resume_positions[vcmG.current_section] = vcmG.resume_position;
  if (!status) {
    if (pass == KV_PASS_UPDATE) vcmG.resume_position = resume_position;
    const bool checked = runs_without_scout(pass, resume_position);
    if (checked) status = skip_new_sectors(vcmG.section, false);
    const bool updating = pass == KV_PASS_UPDATE || pass == KV_PASS_SCOUT_AND_UPDATE;
    if (!status && updating && vcmG.resume_position != 2 * vcmG.section->changed)
      status = checked ? apply_with_checked_sources(vcmG.section) : upi_apply_section(vcmG.section);
  }
  kv_ram_copy = nullptr;
  vcmG.scratch = nullptr;
  vcmG.sector_buffer = nullptr;
  mal_free_start(start_mark);
  mal_set_free_finish(finish_mark);
  return status;
}
