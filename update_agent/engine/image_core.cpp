#include "engine/image_core.h"

#include "engine/compressed/comp_path.h"
#include "engine/compressed/comp_section.h"
#include "engine/compressed/comp_staged.h"

#include "engine/core_io.h"
#include "engine/core_state.h"
#include "engine/core_status.h"
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/mal.h"

kv_core_state vcmG;
uint32_t kv_block_size;
uint32_t kv_first_sector_check;
uint8_t* kv_ram_copy;
uint32_t kv_first_internal;
const uint32_t* kv_backup_addresses;
uint32_t* kv_marker_places;
uint32_t* kv_resume_positions;
uint32_t kv_keep_section;

uint32_t upi_progress(void) {
  const uint64_t unit_raw = (vcmG.total_new + 99) / 100;
  const uint64_t unit = unit_raw ? unit_raw : 1;
  uint64_t p = vcmG.new_done / unit;
  if (vcmG.section && section_sector_count()) {
    p += (static_cast<uint64_t>(vcmG.section_units) * 50 / section_sector_count()) * (vcmG.new_length / unit) / 100;
  }
  if (vcmG.operation != KV_OP_UPDATE_NO_SCOUT) p = p * 80 / 100;
  if (vcmG.sectors_verified > vcmG.old_sector_count) vcmG.sectors_verified = vcmG.old_sector_count;
  if (vcmG.operation != KV_OP_UPDATE_NO_SCOUT && vcmG.old_sector_count) {
    uint64_t s = static_cast<uint64_t>(vcmG.sectors_verified) * 100 / vcmG.old_sector_count;
    if (vcmG.operation == KV_OP_VERIFY_SOURCE || vcmG.operation == KV_OP_STAGED_UPDATE)
      p = s;
    else
      p += s * 20 / 100;
  }
  if (p > vcmG.last_progress) {
    uint32_t value = p > 100 ? 100u : static_cast<uint32_t>(p);
    vcmG.last_progress = static_cast<uint32_t>(p);
    return vcmG.io.report_progress(value);
  }
  return 0;
}

#include "engine/scout.h"
#include "engine/section_tables.h"

uint32_t section_sector_count(void) { return vcmG.section ? vcmG.section->changed : 0; }

uint32_t section_new_signature(uint32_t sector) {
  section_record* r = vcmG.section;
  if (!r || sector >= r->new_sectors) return 0;
  return r->new_signatures[sector];
}

namespace {

uint32_t wrong_read_all_deletes(void) {
  kv_trace("Kolvane: Using wrong read_all_deletes function!\n");
  return core_status_set(KV_ERR_CORE_FUNCTION);
}
uint32_t wrong_fill_deletes(void) {
  kv_trace("Kolvane: Using wrong fill_deletes function!\n");
  return core_status_set(KV_ERR_CORE_FUNCTION);
}
uint32_t wrong_check_deletes_sig(void) {
  kv_trace("Kolvane: Using wrong check_deletes_sig function!\n");
  return core_status_set(KV_ERR_CORE_FUNCTION);
}
uint32_t no_hook(void) { return 0; }

}  // namespace

const core_hook_table kv_default_hooks = {
    wrong_read_all_deletes, wrong_fill_deletes, wrong_check_deletes_sig, {no_hook, no_hook, no_hook, no_hook},
};

namespace {

// Largest delta the core takes: its size must fit a signed 32-bit offset.
const uint32_t kDeltaSizeLimit = 0x7FFFFFFFu;

// Delta signature: CRC-32 of bytes 4 .. deltaSize in 64 KiB pieces.
uint32_t delta_signature(const uint32_t* h) {
  if (vcmG.flags & KV_FLAG_TRACE_STEPS) kv_trace("Kolvane: %s", "Beginning of _dalta_calc_sig\n");
  uint32_t crc = 0;
  if (h[DH_SIZE] > 4) {
    uint8_t* piece = static_cast<uint8_t*>(mal_allocate(0x10000));
    if (!piece) return KV_ERR_NO_RAM;
    for (uint32_t offset = 4; offset < h[DH_SIZE];) {
      uint32_t n = h[DH_SIZE] - offset < 0x10000u ? h[DH_SIZE] - offset : 0x10000u;
      uint32_t status = vcmG.read_delta(piece, offset, n);
      if (status) return status;
      crc = kv_crc32(piece, n, crc);
      if (vcmG.flags & KV_FLAG_TRACE_SIGNATURE) kv_trace("Kolvane: delta intermediate signature value 0x%08x\n", crc);
      offset += n;
    }
    mal_free_start(piece);
  }
  if (crc != h[DH_SIG]) {
    kv_trace("Error in delta signature!!! found 0x%08x expected 0x%08x\n", crc, h[DH_SIG]);
    kv_trace("Kolvane: delta is corrupt (signature failure) [0x%08x]\n", KV_ERR_DELTA_SIGNATURE);
    return core_status_set(KV_ERR_DELTA_SIGNATURE);
  }
  if (vcmG.flags & KV_FLAG_TRACE_STEPS) kv_trace("End of _dalta_calc_sig\n");
  return 0;
}

uint32_t check_delta_params(const uint32_t* h, uint32_t limit, uint32_t ram_size) {
  vcmG.flags = (vcmG.flags & KV_FLAG_KEPT_BITS) | h[DH_FLAGS];
  vcmG.flags2 = (vcmG.flags2 & KV_FLAGS2_CHECK_KEPT_BITS) | h[DH_FLAGS2];
  if (h[DH_FLAGS2] & KV_FLAGS2_REVERSE) {
    kv_trace("Kolvane: The UPI was not compiled to support reverse delta.\n");
    return core_status_set(KV_ERR_REVERSE);
  }
  if (h[DH_SIZE] > limit) {
    kv_trace("Kolvane: delta size is too big [0x%08x]\n", h[DH_SIZE]);
    return core_status_set(KV_ERR_DELTA_SIZE);
  }
  if (vcmG.operation != KV_OP_VERIFY_SOURCE && h[DH_VERSION] != KV_UPI_VERSION) {
    kv_trace("Kolvane: UPI version %d does not match delta version %d and not scout mode\n", KV_UPI_VERSION, h[DH_VERSION]);
    return core_status_set(KV_ERR_DELTA_VERSION);
  }
  if (h[DH_SCOUT_VERSION] != KV_SCOUT_VERSION) {
    kv_trace("Kolvane: delta scout version %d and UPI scout version %d does not match\n", h[DH_SCOUT_VERSION], KV_SCOUT_VERSION);
    return core_status_set(KV_ERR_SCOUT_VERSION);
  }
  if (h[DH_RAM_NEEDED] > ram_size && !(vcmG.operation == KV_OP_STAGED_UPDATE && ram_size >= h[DH_RAM_MINIMUM])) {
    kv_trace("Kolvane: Not enough RAM. Delta created with 0x%08x UA gave to UPI 0x%08x\n", h[DH_RAM_NEEDED], ram_size);
    return core_status_set(KV_ERR_NO_RAM);
  }
  return delta_signature(h);
}

uint32_t read_header(uint32_t offset, uint8_t* bytes) {
  uint32_t status = vcmG.read_delta(bytes, offset, KV_SECTION_HEADER_BYTES);
  if (status) return status;
  if (vcmG.flags & KV_FLAG_TRACE_DELTA)
    kv_trace("Kolvane: Read from delta. offset 0x%08x size 0x%08x sig 0x%08x\n", offset, KV_SECTION_HEADER_BYTES,
             kv_crc32(bytes, KV_SECTION_HEADER_BYTES, 0));
  return 0;
}

void trace_params(const uint32_t* h) {
  kv_trace("Kolvane: Delta parameters. deltaSig 0x%08x, deltaSize 0x%08x, numBuffers 0x%08x, numInternalBuffers 0x%08x, version 0x%08x\n, newOffset 0x%08x, newSize 0x%08x, oldOffset 0x%08x, oldSize 0x%08x, sector_size 0x%08x\n",
           h[DH_SIG], h[DH_SIZE], h[DH_NUM_BUFFERS], h[DH_NUM_INTERNAL], h[DH_VERSION], h[DH_NEW_OFFSET], h[DH_NEW_SIZE],
           h[DH_OLD_OFFSET], h[DH_OLD_SIZE], h[DH_SECTOR_SIZE]);
}

}  // namespace

namespace {

// Set for a run whose only section is scouted and updated in one go;
// kv_straight_done once that section went through it (not for a section
// of the compressed-image path, which keeps its two passes).
uint32_t kv_straight_section;
uint32_t kv_straight_done;

uint32_t words_of(const uint8_t* bytes, uint32_t* w, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) w[i] = kv_load_u32_le(bytes + 4 * i);
  return 0;
}

// Every byte the section reads and every block it writes lies inside the
// partition: the old image, and the new image up to the end of the block
// that holds its last byte (the last sector is written only that far). A
// last sector that runs past the partition end is fine when the new
// image's last block lies inside it.
bool section_inside_image(const uint32_t* h, uint32_t s, uint64_t* base_out, uint64_t* sectors_out) {
  const uint32_t ss = vcmG.sector_size;
  const uint64_t bs = kv_block_size ? kv_block_size : ss;
  const uint32_t low = h[DH_OLD_OFFSET] < h[DH_NEW_OFFSET] ? h[DH_OLD_OFFSET] : h[DH_NEW_OFFSET];
  const uint64_t base = static_cast<uint64_t>(vcmG.image_start) + (low - low % ss);
  const uint64_t longest = h[DH_OLD_LENGTH] > h[DH_NEW_LENGTH] ? h[DH_OLD_LENGTH] : h[DH_NEW_LENGTH];
  const uint64_t sectors = (longest + ss - 1) / ss;
  const uint64_t old_end = base + h[DH_OLD_LENGTH];
  const uint64_t new_end = base + (h[DH_NEW_LENGTH] + bs - 1) / bs * bs;
  if ((old_end > new_end ? old_end : new_end) > static_cast<uint64_t>(vcmG.image_start) + vcmG.image_size) {
    kv_trace("Kolvane: section %d lies outside the image\n", s);
    return false;
  }
  *base_out = base;
  *sectors_out = sectors;
  return true;
}

// Image address of internal buffer j of the section whose header `h` lies
// at delta offset `offset`; the sector must lie behind both versions of the
// section and inside the image (its reset to 0xFF must not erase content).
uint32_t internal_buffer_address(const uint32_t* h, uint32_t s, uint64_t offset, uint32_t j, uint32_t* address) {
  uint64_t base = 0, sectors = 0;
  if (!section_inside_image(h, s, &base, &sectors)) return core_status_set(KV_ERR_LAYOUT);
  const uint64_t at = offset + KV_SECTION_HEADER_BYTES + 12ull * h[DH_EXCLUDED] + 2ull * j;
  if (at + 2 > offset + h[DH_SIZE] || at + 2 > 0xFFFFFFFFull) return core_status_set(KV_ERR_CORRUPT);
  uint8_t two[2];
  uint32_t status = vcmG.read_delta(two, static_cast<uint32_t>(at), 2);
  if (status) return status;
  const int32_t number = kv_load_s16_le(two);
  const uint64_t image_end = static_cast<uint64_t>(vcmG.image_start) + vcmG.image_size;
  if (number < 0 || static_cast<uint64_t>(number) < sectors || base + (static_cast<uint64_t>(number) + 1) * vcmG.sector_size > image_end) {
    kv_trace("Kolvane: internal buffer %d at sector %d is not usable\n", j, number);
    return core_status_set(KV_ERR_LAYOUT);
  }
  *address = static_cast<uint32_t>(base + static_cast<uint64_t>(number) * vcmG.sector_size);
  return 0;
}

// Where section s (header `h` at `offset`) writes its marker: its last
// buffer, when that is one of its internal buffers. A later section's
// header is read only when that section runs, but the scout of an earlier
// one may need its marker: every place is known from the run's start.
uint32_t note_marker_place(const uint32_t* h, uint32_t s, uint64_t offset, const uint32_t* main) {
  kv_marker_places[s] = KV_NO_MARKER_PLACE;
  if (!(main[DH_FLAGS] & KV_FLAG_MARKER) || h[DH_NUM_INTERNAL] == 0 || h[DH_SIZE] < KV_SECTION_HEADER_BYTES) return 0;
  return internal_buffer_address(h, s, offset, h[DH_NUM_INTERNAL] - 1, &kv_marker_places[s]);
}

// Internal buffers are sectors of the image: after the update pass every
// section's internal buffers are erased again (0xFF), not only the last
// section's.
uint32_t reset_internal_buffers(bool multi) {
  uint8_t* block = nullptr;
  uint64_t offset = multi ? KV_SECTION_HEADER_BYTES : 0;
  for (uint32_t s = 0; s < vcmG.num_sections; ++s) {
    uint8_t bytes[KV_SECTION_HEADER_BYTES];
    uint32_t status = read_header(static_cast<uint32_t>(offset), bytes);
    if (status) return core_status_set(status);
    uint32_t h[SH_WORDS];
    words_of(bytes, h, SH_WORDS);
    if (h[DH_SIZE] < KV_SECTION_HEADER_BYTES) return core_status_set(KV_ERR_CORRUPT);
    for (uint32_t j = 0; j < h[DH_NUM_INTERNAL]; ++j) {
      if (!block) {
        block = static_cast<uint8_t*>(mal_allocate(kv_block_size));
        if (!block) return KV_ERR_NO_RAM;
        kv_memset(block, 0xFF, kv_block_size);
      }
      uint32_t address = 0;
      status = internal_buffer_address(h, s, offset, j, &address);
      if (status) return status;
      for (uint32_t k = 0; k < vcmG.blocks_per_sector; ++k) {
        status = efd_kv_write_block(address + k * kv_block_size, block);
        if (status) return core_status_set(status);
      }
    }
    offset += (static_cast<uint64_t>(h[DH_SIZE]) + 3) & ~3ull;
    if (offset > 0xFFFFFFFFull) return core_status_set(KV_ERR_CORRUPT);
  }
  return 0;
}

// The merge of a section's flag word takes each bit from one place only.
static_assert((KV_FLAG_SECTION_OWN_BITS & KV_FLAG_KEPT_BITS) == 0, "a section's own bits are not collected");
static_assert((KV_FLAG_SECTION_OWN_BITS | KV_FLAG_MAIN_HEADER_BITS) == 0xFFFFFFFFu, "every bit has a source");

// Reads the header of the section at delta offset `offset` into
// vcmG.section_words and merges its flag words with the main header's.
uint32_t read_section_header(uint64_t offset, const uint32_t* main) {
  uint8_t bytes[KV_SECTION_HEADER_BYTES];
  uint32_t* h = vcmG.section_words;
  uint32_t status = read_header(static_cast<uint32_t>(offset), bytes);
  if (status) return status;
  words_of(bytes, h, SH_WORDS);
  if (vcmG.flags & KV_FLAG_TRACE_STEPS) trace_params(h);
  vcmG.flags = (h[DH_FLAGS] & KV_FLAG_SECTION_OWN_BITS) | (main[DH_FLAGS] & KV_FLAG_MAIN_HEADER_BITS) |
               (vcmG.flags & KV_FLAG_KEPT_BITS);
  vcmG.flags2 = (vcmG.flags2 & KV_FLAGS2_KEPT_BITS) | h[DH_FLAGS2];
  // The section's own header decides the byte order of its image words.
  kv_image_little_endian = (h[DH_FLAGS] & KV_FLAG_LITTLE_ENDIAN) ? 1u : 0u;
  return 0;
}

// The buffers of section s (header words `h` at delta offset `offset`)
// against what the caller supplied (`needed` of them) and the main header
// declares, its fragments, and its extent against the delta.
uint32_t check_section_header(const uint32_t* h, uint32_t needed, uint32_t s, const uint32_t* main, uint64_t offset) {
  if (needed > vcmG.supplied_buffers) {
    kv_trace("Kolvane: Number of supplied buffer 0x%08% is smaller then expected in delta 0x%08%\n");
    return KV_ERR_BUFFERS;
  }
  if (h[DH_NUM_DELTAS] != 1) {
    kv_trace("Kolvane: Number of fragments in section 0x%08x is not valid 0x%08%\n", s);
    return KV_ERR_FRAGMENTS;
  }
  // The block-address table is sized from the main header: a section may not
  // ask for more buffers than it holds.
  const uint64_t section_buffers = static_cast<uint64_t>(h[DH_NUM_BUFFERS]) + h[DH_NUM_INTERNAL];
  if (h[DH_NUM_BUFFERS] > main[DH_NUM_BUFFERS] || section_buffers * vcmG.blocks_per_sector > vcmG.block_table_entries) {
    kv_trace("Kolvane: section %d asks for more buffers than the delta declares\n", s);
    return core_status_set(KV_ERR_BUFFERS);
  }
  const uint32_t low_offset = h[DH_OLD_OFFSET] < h[DH_NEW_OFFSET] ? h[DH_OLD_OFFSET] : h[DH_NEW_OFFSET];
  if (h[DH_SIZE] < KV_SECTION_HEADER_BYTES || offset + h[DH_SIZE] > main[DH_SIZE] + 0ull || low_offset > 0x7FFFFFFFu)
    return core_status_set(KV_ERR_CORRUPT);
  return 0;
}

// The current section's header checks for the pass: the update pass needs
// the section's own buffers, the scout pass those of the main header.
uint32_t check_section_buffers(uint32_t pass, uint32_t s, const uint32_t* main, uint64_t offset) {
  const uint32_t* h = vcmG.section_words;
  const uint32_t needed = pass == KV_PASS_UPDATE ? h[DH_NUM_BUFFERS] : main[DH_NUM_BUFFERS];
  return check_section_header(h, needed, s, main, offset);
}

// Where the section lies in the image and which of its buffers are whose;
// `base` and `sectors` (of the longer version) place its internal buffers.
uint32_t place_section(uint32_t s, uint64_t* base, uint64_t* sectors) {
  const uint32_t* h = vcmG.section_words;
  vcmG.old_length = h[DH_OLD_LENGTH];
  vcmG.new_length = h[DH_NEW_LENGTH];
  vcmG.old_signature = h[DH_OLD_SIGNATURE];
  if (!section_inside_image(h, s, base, sectors)) return core_status_set(KV_ERR_LAYOUT);
  vcmG.section_base = static_cast<uint32_t>(*base);
  vcmG.total_buffers = static_cast<uint32_t>(static_cast<uint64_t>(h[DH_NUM_BUFFERS]) + h[DH_NUM_INTERNAL]);
  kv_first_internal = h[DH_NUM_BUFFERS];
  vcmG.internal_overlap = h[DH_NUM_INTERNAL] && h[DH_NUM_BUFFERS] < vcmG.num_buffers ? 1u : 0u;
  return 0;
}

// Enters the section's internal buffers (sector numbers at `numbers`) in
// the block-address table behind its external ones.
uint32_t enter_internal_buffers(const uint8_t* numbers, uint64_t base, uint64_t sectors) {
  const uint32_t* h = vcmG.section_words;
  const uint32_t ss = vcmG.sector_size;
  const uint32_t bps = vcmG.blocks_per_sector;
  const uint64_t image_end = static_cast<uint64_t>(vcmG.image_start) + vcmG.image_size;
  // A section with fewer external buffers than the delta enters its
  // internal ones in place of the others: every section starts from the
  // caller's addresses again.
  for (uint32_t i = 0; i < vcmG.num_buffers * bps; ++i) vcmG.block_table[i] = kv_backup_addresses[i];
  for (uint32_t j = 0; j < h[DH_NUM_INTERNAL]; ++j) {
    int32_t number = kv_load_s16_le(numbers + 2 * j);
    // Internal buffers must lie behind both versions of the section and
    // inside the image: their reset to 0xFF must not erase new content.
    if (number < 0 || static_cast<uint64_t>(number) < sectors || base + (static_cast<uint64_t>(number) + 1) * ss > image_end) {
      kv_trace("Kolvane: internal buffer %d at sector %d is not usable\n", j, number);
      return core_status_set(KV_ERR_LAYOUT);
    }
    for (uint32_t k = 0; k < bps; ++k)
      vcmG.block_table[(h[DH_NUM_BUFFERS] + j) * bps + k] =
          static_cast<uint32_t>(base + static_cast<uint64_t>(number) * ss + k * kv_block_size);
  }
  return 0;
}

// Reads what follows the section header (excluded ranges, internal-buffer
// numbers and the body head) and finds where the section body starts.
uint32_t read_section_head(uint64_t offset, uint64_t base, uint64_t sectors) {
  const uint32_t* h = vcmG.section_words;
  const uint64_t head_size = 2ull * h[DH_NUM_INTERNAL] + 12ull * h[DH_EXCLUDED] + 25;
  if (offset + KV_SECTION_HEADER_BYTES + head_size > offset + h[DH_SIZE]) return core_status_set(KV_ERR_CORRUPT);
  uint8_t* head = static_cast<uint8_t*>(mal_allocate(static_cast<uint32_t>(head_size)));
  if (!head) return KV_ERR_NO_RAM;
  uint32_t status = vcmG.read_delta(head, static_cast<uint32_t>(offset + KV_SECTION_HEADER_BYTES), static_cast<uint32_t>(head_size));
  if (status) return status;
  const uint8_t* numbers = read_excluded_ranges(head, h[DH_EXCLUDED]);
  if (!numbers) return vcmG.status;
  status = enter_internal_buffers(numbers, base, sectors);
  if (status) return status;
  vcmG.body_offset = static_cast<uint32_t>(offset + KV_SECTION_HEADER_BYTES + 2ull * h[DH_NUM_INTERNAL] + 12ull * h[DH_EXCLUDED]);
  return 0;
}

// Checks that the section can run with this flash and this core, and opens
// its streams.
uint32_t open_section(uint64_t offset) {
  const uint32_t* h = vcmG.section_words;
  const uint32_t ss = vcmG.sector_size;
  if ((vcmG.flags & KV_FLAG_MARKER) && vcmG.total_buffers == 0) {
    kv_trace("Kolvane: the marker needs a back buffer\n");
    return core_status_set(KV_ERR_NO_MARKER);
  }
  uint32_t bs = efd_kv_get_block_size();
  if (bs == 0 || bs != kv_block_size || ss != vcmG.blocks_per_sector * bs) {
    kv_trace("Kolvane: Block size mismatch vcmG.sectorSz 0x%08x KV_GetBlockSize 0x%08x num_blocks_in_sect 0x%08x\n", ss, bs,
             vcmG.blocks_per_sector);
    return KV_ERR_SECTOR_SIZE;
  }
  vcmG.section_units = 0;
  vcmG.compression = h[DH_FLAGS] & KV_FLAG_COMPRESSION_MASK;
  vcmG.scratch = nullptr;
  vcmG.section = nullptr;
  return open_section_streams(static_cast<uint32_t>(offset + h[DH_SIZE]));
}

// One pass over an uncompressed section. In the scout pass a section whose
// whole source is still the old version needs no scout.
uint32_t run_uncompressed_section(uint32_t pass, uint32_t s) {
  // The only section of an update is updated straight after its scout, on
  // the tables the scout built: the update pass would build the same
  // tables again in the same memory and write the same blocks.
  const bool straight = pass == KV_PASS_SCOUT && kv_straight_section;
  if (pass == KV_PASS_SCOUT) {
    if (check_section_source()) {
      vcmG.resume_position = 0;
      if (vcmG.operation == KV_OP_VERIFY_SOURCE) return 0;
      if (!straight) return validate_section_plan();
      kv_resume_positions[s] = 0;
    } else {
      if (vcmG.status) return vcmG.status;
      if (vcmG.operation == KV_OP_VERIFY_SOURCE) {
        kv_trace("Kolvane: image is not A, delta section %d\n", s);
        return KV_ERR_NOT_SOURCE;
      }
      if (straight) pass = KV_PASS_SCOUT_AND_UPDATE;
    }
    if (straight) {
      if (vcmG.flags & KV_FLAG_TRACE_STEPS) kv_trace("Kolvane: %s delta %d out of %d\n", "Updating", s + 1, vcmG.num_sections);
      // Whole source: nothing to scout, the update starts at 0.
      if (pass == KV_PASS_SCOUT) pass = KV_PASS_UPDATE;
      kv_straight_done = 1;
    }
  }
  uint32_t status = upi_update_section(pass, kv_resume_positions[s]);
  if (status) return status;
  if (pass == KV_PASS_UPDATE || pass == KV_PASS_SCOUT_AND_UPDATE) {
    vcmG.new_done += vcmG.new_length;
    vcmG.section = nullptr;
    status = upi_progress();
  }
  return status;
}

// Reads and checks section s's header (at delta offset `offset`) for the
// pass, places the section and opens its streams.
uint32_t enter_section(uint32_t pass, uint32_t s, const uint32_t* main, uint64_t offset) {
  uint64_t base = 0, sectors = 0;
  uint32_t status = read_section_header(offset, main);
  if (!status) status = check_section_buffers(pass, s, main, offset);
  if (!status) status = place_section(s, &base, &sectors);
  if (!status) status = read_section_head(offset, base, sectors);
  if (!status) status = open_section(offset);
  return status;
}

// One section (header at delta offset `offset`) of one pass.
uint32_t run_section(uint32_t pass, uint32_t s, const uint32_t* main, uint64_t offset) {
  uint32_t status = enter_section(pass, s, main, offset);
  if (status) return status;
  if (vcmG.compression) return comp_run_section(vcmG.compression, pass, kv_resume_positions[s]);
  return run_uncompressed_section(pass, s);
}

// What one run works from: the caller's arguments and the delta's main
// header.
struct core_run {
  uint32_t user;
  uint32_t image_start;
  uint32_t image_size;
  void* ram;
  uint32_t ram_size;
  void* internal_ram;
  uint32_t internal_size;
  const uint32_t* backup_addresses;
  uint32_t backup_count;
  uint32_t operation;  // as the caller asked (vcmG.operation may become KV_OP_UPDATE_NO_SCOUT)
  const uint32_t* resume_hint;
  const uint8_t* main_bytes;  // the main header as read (a section header's size)
  const uint32_t* main;       // its words
  bool multi;                 // a main header of its own, the sections behind it
};

// Zeroes the core state but the installer's switches and sets up the
// allocators over the caller's RAM.
void reset_core_state(const core_run& run) {
  kv_keep_section = 0;
  const uint32_t saved_flags = vcmG.flags;
  kv_memset(&vcmG, 0, sizeof(vcmG));
  kv_first_sector_check = 1;
  kv_ram_copy = nullptr;
  kv_marker_places = nullptr;
  vcmG.flags = saved_flags & KV_FLAG_KEPT_BITS;
  vcmG.user = run.user;
  vcmG.image_start = run.image_start;
  vcmG.image_size = run.image_size;
  mal_create(run.ram, run.ram_size);
  mal_create_internal(run.internal_size ? run.internal_ram : nullptr, run.internal_size);
  vcmG.read_delta = read_delta;
}

// Reads the main header at delta offset 0 into `run`.
uint32_t read_main_header(core_run* run) {
  uint8_t* main_bytes = static_cast<uint8_t*>(mal_allocate(KV_SECTION_HEADER_BYTES));
  if (!main_bytes) return KV_ERR_NO_RAM;
  uint32_t status = efd_kv_get_delta(main_bytes, 0, KV_SECTION_HEADER_BYTES);
  if (status) return core_status_set(status);
  const uint32_t* main = read_delta_header(main_bytes);
  if (!main) return KV_ERR_NO_RAM;
  if (vcmG.status) return vcmG.status;
  run->main_bytes = main_bytes;
  run->main = main;
  return 0;
}

void trace_run_start(const core_run& run) {
  kv_trace("Kolvane: Starting update. version: %s\n", KV_VERSION_TEXT);
  kv_trace("Kolvane: Protocol versions are: UPI %d delta %d scout %d delta scout %d\n", KV_UPI_VERSION, run.main[DH_VERSION],
           KV_SCOUT_VERSION, run.main[DH_SCOUT_VERSION]);
  kv_trace("Kolvane: Core is supported\n");
  kv_trace("Kolvane: OEM parameters. Start address 0x%08x, RAM <0x%08x,0x%08x>, InternalRAM <0x%08x,0x%08x>", run.image_start,
           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(run.ram)), run.ram_size,
           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(run.internal_ram)), run.internal_size);
  kv_trace("bckbuffer <");
  for (uint32_t i = 0; i < run.backup_count; ++i) kv_trace(i ? ", 0x%08x" : "0x%08x", run.backup_addresses[i]);
  kv_trace(">, NumBuff=0x%08x, Op=0x%08x\n", run.backup_count, run.operation);
}

uint32_t refuse_buffer_count(const core_run& run) {
  kv_trace("Kolvane: number of buffer not match, delta created with = %d, given = %d\n", run.main[DH_NUM_BUFFERS],
           run.backup_count);
  return KV_ERR_BUFFERS;
}

// The caller's back buffers against the main header, the core I/O
// functions, the operation, and the delta's parameters and signature.
uint32_t check_run_parameters(const core_run& run) {
  vcmG.sector_size = run.main[DH_SECTOR_SIZE];
  vcmG.word15 = run.main[DH_WORD15];
  if (run.backup_count < run.main[DH_NUM_BUFFERS]) return refuse_buffer_count(run);
  vcmG.supplied_buffers = run.backup_count;
  vcmG.io = kv_core_io_table;
  vcmG.hooks = kv_default_hooks;
  vcmG.read_source = vcmG.io.read_source;
  vcmG.last_progress = 0;
  vcmG.sectors_verified = 0;
  vcmG.old_sector_count = 0;
  if (vcmG.flags & KV_FLAG_TRACE_STEPS) kv_trace("Kolvane Init start version [%d] OK\n", KV_UPI_VERSION);
  if (run.operation > KV_OP_HIGHEST_CORE) {
    kv_trace("Kolvane: Invalid operation number %d\n", run.operation);
    return KV_ERR_OPERATION;
  }
  vcmG.operation = run.operation;
  return check_delta_params(run.main, kDeltaSizeLimit, run.ram_size);
}

// Sector and block geometry, and the block-address table of every buffer
// the delta declares, the caller's back buffers first.
uint32_t set_up_buffers(const core_run& run) {
  const uint32_t* main = run.main;
  const uint32_t ss = vcmG.sector_size;
  kv_block_size = efd_kv_get_block_size();
  if (kv_block_size == KV_ERR_INTERNAL) return core_status_set(KV_ERR_INTERNAL);
  // A sector or block size of 0 cannot describe any layout.
  if (ss == 0 || kv_block_size == 0 || ss % kv_block_size) {
    kv_trace("Kolvane: Error in sector size match. delta created with sector size 0x%08x, given 0x%08x as the number of blocks and KV_GetBlockSize returned 0x%08x\n",
             ss, kv_block_size ? ss / kv_block_size : 0u, kv_block_size);
    return KV_ERR_SECTOR_SIZE;
  }
  vcmG.blocks_per_sector = ss / kv_block_size;
  vcmG.num_sections = main[DH_NUM_DELTAS];
  vcmG.num_buffers = main[DH_NUM_BUFFERS];
  // Every block address the core uses must have been supplied.
  const uint64_t external_entries = static_cast<uint64_t>(main[DH_NUM_BUFFERS]) * vcmG.blocks_per_sector;
  if (external_entries > run.backup_count) return refuse_buffer_count(run);
  if (main[DH_NUM_INTERNAL] > KV_MAX_BACK_BUFFERS) return core_status_set(KV_ERR_TOO_MANY_BUFFERS);
  const uint64_t entries = (static_cast<uint64_t>(main[DH_NUM_BUFFERS]) + main[DH_NUM_INTERNAL]) * vcmG.blocks_per_sector;
  if (entries * 4 > 0xFFFFFFF0ull) return core_status_set(KV_ERR_NO_RAM);
  vcmG.block_table_entries = static_cast<uint32_t>(entries);
  vcmG.block_table = static_cast<uint32_t*>(mal_allocate_from_end(static_cast<uint32_t>(entries * 4) + 4));
  if (!vcmG.block_table) return KV_ERR_NO_RAM;
  for (uint64_t i = 0; i < entries; ++i) vcmG.block_table[i] = i < external_entries ? run.backup_addresses[i] : 0;
  return 0;
}

// One section, or a main header of its own with up to 65535 behind it; the
// table of where each section writes its marker.
uint32_t check_layout(core_run* run) {
  run->multi = (run->main[DH_FLAGS] & KV_FLAG_MULTI_SECTION) != 0;
  if (!run->multi && vcmG.num_sections != 1) return core_status_set(KV_ERR_FRAGMENTS);
  if (vcmG.num_sections == 0 || vcmG.num_sections > 0xFFFFu) return core_status_set(KV_ERR_CORRUPT);
  kv_backup_addresses = run->backup_addresses;
  kv_marker_places = static_cast<uint32_t*>(mal_allocate_from_end(vcmG.num_sections * 4));
  if (!kv_marker_places) return KV_ERR_NO_RAM;
  return 0;
}

uint32_t refuse_compressed_in_place_fs(const uint32_t* h) {
  if ((h[DH_FLAGS] & KV_FLAG_IN_PLACE_FS) && (h[DH_FLAGS] & KV_FLAG_COMPRESSION_MASK)) {
    kv_trace("Kolvane: This UPI does not support IFS on compressed images\n");
    return KV_ERR_IFS_COMPRESSED;
  }
  return 0;
}

// Walks every section header behind the main header before the first pass:
// the totals of both versions, the layout of every section and the places
// of their markers.
uint32_t walk_section_headers(const core_run& run) {
  // The main header's own flags count too, though no section is its own.
  if (uint32_t status = refuse_compressed_in_place_fs(run.main)) return status;
  void* mark = mal_allocate(0);
  uint64_t offset = KV_SECTION_HEADER_BYTES;
  uint8_t bytes[KV_SECTION_HEADER_BYTES];
  for (uint32_t s = 0; s < vcmG.num_sections; ++s) {
    if (offset + KV_SECTION_HEADER_BYTES > run.main[DH_SIZE]) return core_status_set(KV_ERR_CORRUPT);
    uint32_t status = read_header(static_cast<uint32_t>(offset), bytes);
    if (status) return status;
    uint32_t h[SH_WORDS];
    words_of(bytes, h, SH_WORDS);
    status = refuse_compressed_in_place_fs(h);
    if (status) return status;
    // The header and layout checks of every section are made here too, so
    // that a run without the scout pass (which would find them first), or
    // an update pass that needs a section's own buffers, writes nothing
    // before a later section's fault.
    status = check_section_header(h, h[DH_NUM_BUFFERS], s, run.main, offset);
    if (status) return status;
    uint64_t base = 0, sectors = 0;
    if (!section_inside_image(h, s, &base, &sectors)) return core_status_set(KV_ERR_LAYOUT);
    vcmG.total_old += h[DH_OLD_SIZE];
    vcmG.total_new += h[DH_NEW_SIZE];
    status = note_marker_place(h, s, offset, run.main);
    if (status) return status;
    offset += (static_cast<uint64_t>(h[DH_SIZE]) + 3) & ~3ull;
  }
  mal_free_start(mark);
  return 0;
}

// The only section's header is the main header itself.
uint32_t take_single_section_header(const core_run& run) {
  uint32_t h[SH_WORDS];
  words_of(run.main_bytes, h, SH_WORDS);
  vcmG.total_old = h[DH_OLD_LENGTH];
  vcmG.total_new = h[DH_NEW_LENGTH];
  uint32_t status = note_marker_place(h, 0, 0, run.main);
  if (status) return status;
  return refuse_compressed_in_place_fs(h);
}

// The pass the run starts at: the update pass when the operation (or the
// no-scout switch) skips the scout, or when the caller's hint resumes
// section 0.
uint32_t first_pass_of(const core_run& run) {
  uint32_t first_pass = KV_PASS_SCOUT;
  if (run.operation == KV_OP_UPDATE_NO_SCOUT || (run.operation == KV_OP_UPDATE && (vcmG.flags & KV_FLAG_NO_SCOUT))) {
    vcmG.operation = KV_OP_UPDATE_NO_SCOUT;
    first_pass = KV_PASS_UPDATE;
  }
  if (run.resume_hint && run.resume_hint[2]) {
    kv_resume_positions[0] = run.resume_hint[2] - 1;
    first_pass = KV_PASS_UPDATE;
  }
  return first_pass;
}

// Progress bookkeeping, the staged update's set-up and the resume positions.
uint32_t prepare_passes(const core_run& run, uint32_t* first_pass) {
  const uint32_t ss = vcmG.sector_size;
  uint64_t old_count = (vcmG.total_old + ss - 1) / ss;
  vcmG.old_sector_count = old_count ? static_cast<uint32_t>(old_count > 0xFFFFFFFFull ? 0xFFFFFFFFull : old_count) : 1;
  vcmG.new_done = 0;
  if (run.operation == KV_OP_STAGED_UPDATE) {
    uint32_t status = staged_alloc(vcmG.num_sections);
    if (status) return core_status_set(status);
  }
  kv_resume_positions = static_cast<uint32_t*>(mal_allocate_from_end(vcmG.num_sections * 4));
  if (!kv_resume_positions) return KV_ERR_NO_RAM;
  kv_memset(kv_resume_positions, 0, vcmG.num_sections * 4);
  *first_pass = first_pass_of(run);
  kv_straight_section = *first_pass == KV_PASS_SCOUT && vcmG.num_sections == 1 &&
                        (vcmG.operation == KV_OP_UPDATE || vcmG.operation == KV_OP_VERIFY_TARGET);
  kv_straight_done = 0;
  return 0;
}

// A run without the scout pass writes the first section before it reads
// the headers of the later ones again. Every later section's delta is
// checked first as the scout pass checks it, without a read of the image:
// header and layout, streams, tables and back-buffer plan, and a
// compressed section's layouts, checkpoint tables and filter lists. So a
// fault there is refused before the first write, as a scouted run refuses
// it. The first section's own apply checks the same before it writes.
uint32_t check_later_sections(const core_run& run) {
  uint64_t offset = KV_SECTION_HEADER_BYTES;
  for (uint32_t s = 0; s < vcmG.num_sections; ++s) {
    void* start_mark = mal_allocate(0);
    void* finish_mark = mal_allocate_from_end(0);
    vcmG.current_section = static_cast<uint16_t>(s);
    vcmG.read_source = vcmG.io.read_source;
    uint32_t status = s == 0 ? read_section_header(offset, run.main) : enter_section(KV_PASS_UPDATE, s, run.main, offset);
    if (!status && s > 0)
      status = vcmG.compression ? comp_run_section(vcmG.compression, KV_PASS_CHECK, 0) : validate_section_plan();
    vcmG.section = nullptr;
    vcmG.scratch = nullptr;
    mal_free_start(start_mark);
    mal_set_free_finish(finish_mark);
    if (status) return status;
    offset += (static_cast<uint64_t>(vcmG.section_words[DH_SIZE]) + 3) & ~3ull;
  }
  vcmG.current_section = 0;
  return 0;
}

// One pass over every section; each section's work RAM is given back after
// it unless it is kept for a second stage.
uint32_t run_pass(const core_run& run, uint32_t pass) {
  uint64_t offset = run.multi ? KV_SECTION_HEADER_BYTES : 0;
  for (uint32_t s = 0; s < vcmG.num_sections; ++s) {
    void* start_mark = mal_allocate(0);
    void* finish_mark = mal_allocate_from_end(0);
    vcmG.current_section = static_cast<uint16_t>(s);
    vcmG.read_source = vcmG.io.read_source;
    if (vcmG.flags & KV_FLAG_TRACE_STEPS)
      kv_trace("Kolvane: %s delta %d out of %d\n", pass == KV_PASS_SCOUT ? "Scout" : "Updating", s + 1, vcmG.num_sections);
    vcmG.resume_position = kv_resume_positions[s];
    uint32_t status = run_section(pass, s, run.main, offset);
    if (status) return status;
    if (pass == KV_PASS_SCOUT) kv_resume_positions[s] = vcmG.resume_position;
    if (pass == KV_PASS_UPDATE && run.operation == KV_OP_STAGED_UPDATE) staged_save(s);
    offset += (static_cast<uint64_t>(vcmG.section_words[DH_SIZE]) + 3) & ~3ull;
    if (offset > 0xFFFFFFFFull) return core_status_set(KV_ERR_CORRUPT);
    if (kv_keep_section) {
      kv_keep_section = 0;  // kept for the second stage
    } else {
      mal_free_start(start_mark);
      mal_set_free_finish(finish_mark);
    }
  }
  return 0;
}

// After the update pass: the image's own sectors that served as buffers are
// erased again, and the run ends at 100 percent.
uint32_t finish_run(const core_run& run) {
  if (run.operation == KV_OP_STAGED_UPDATE) {
    // The compressed sections are still to be rebuilt: their buffers stay.
    comp_stage_end();
    return vcmG.io.report_progress(100);
  }
  if (run.main[DH_NUM_INTERNAL]) {
    uint32_t status = reset_internal_buffers(run.multi);
    if (status) return status;
  }
  vcmG.section = nullptr;
  return vcmG.io.report_progress(100);
}

// The operation of one run after its set-up: the main header, the checks
// and the passes.
uint32_t run_operation(core_run& run);

}  // namespace

uint32_t upi_main(uint32_t user, uint32_t image_start, uint32_t image_size, void* ram, uint32_t ram_size, void* internal_ram,
                  uint32_t internal_size, const uint32_t* backup_addresses, uint32_t backup_count, uint32_t operation,
                  uint32_t reserved, const uint32_t* resume_hint) {
  (void)reserved;
  if (operation == KV_OP_SECOND_STAGE) {
    // The second stage works on the states the first stage kept; without
    // them there is nothing to do.
    vcmG.operation = KV_OP_SECOND_STAGE;
    return comp_second_stage(user);
  }
  core_run run = {};
  run.user = user;
  run.image_start = image_start;
  run.image_size = image_size;
  run.ram = ram;
  run.ram_size = ram_size;
  run.internal_ram = internal_ram;
  run.internal_size = internal_size;
  run.backup_addresses = backup_addresses;
  run.backup_count = backup_count;
  run.operation = operation;
  run.resume_hint = resume_hint;
  reset_core_state(run);
  const uint32_t status = run_operation(run);
  // The run's status stays in the core state as its stored status, also
  // where a step only answered it: the second stage of a staged update
  // answers the stored status, and must not answer 0 after a first stage
  // (or any run before it) that stopped.
  if (status) core_status_keep_first(status);
  return status;
}

namespace {

uint32_t run_operation(core_run& run) {
  uint32_t status = read_main_header(&run);
  if (status) return status;
  if (run.main[DH_NEW_SIZE] == 0) return 0;  // nothing to do
  if (vcmG.flags & KV_FLAG_TRACE_STEPS) trace_run_start(run);
  status = check_run_parameters(run);
  if (!status) status = set_up_buffers(run);
  if (!status) status = check_layout(&run);
  if (!status) status = run.multi ? walk_section_headers(run) : take_single_section_header(run);
  uint32_t first_pass = KV_PASS_SCOUT;
  if (!status) status = prepare_passes(run, &first_pass);
  if (!status && first_pass == KV_PASS_UPDATE && vcmG.operation == KV_OP_UPDATE_NO_SCOUT && vcmG.num_sections > 1)
    status = check_later_sections(run);
  if (status) return status;
  for (uint32_t pass = first_pass; pass <= KV_PASS_UPDATE; ++pass) {
    if (pass == KV_PASS_UPDATE && kv_straight_done) break;
    status = run_pass(run, pass);
    if (status) return status;
    // A verify-source run is its scout pass alone.
    if (pass == KV_PASS_SCOUT && vcmG.operation == KV_OP_VERIFY_SOURCE) return 0;
  }
  return finish_run(run);
}

}  // namespace
