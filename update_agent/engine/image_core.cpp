#include "engine/image_core.h"

#include "engine/core_io.h"
#include "engine/core_state.h"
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
kv_comp_section_fn kv_comp_section;
kv_staged_hooks kv_staged;
uint32_t kv_keep_section;

uint32_t upi_progress(void) {
  const uint64_t unit_raw = (vcmG.total_new + 99) / 100;
  const uint64_t unit = unit_raw ? unit_raw : 1;
  uint64_t p = vcmG.new_done / unit;
  if (vcmG.section && section_sector_count()) {
    p += (static_cast<uint64_t>(vcmG.section_units) * 50 / section_sector_count()) * (vcmG.new_length / unit) / 100;
  }
  if (vcmG.operation != 3) p = p * 80 / 100;
  if (vcmG.sectors_verified > vcmG.old_sector_count) vcmG.sectors_verified = vcmG.old_sector_count;
  if (vcmG.operation != 3 && vcmG.old_sector_count) {
    uint64_t s = static_cast<uint64_t>(vcmG.sectors_verified) * 100 / vcmG.old_sector_count;
    if (vcmG.operation == 1 || vcmG.operation == 5)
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

uint32_t store(uint32_t status) {
  vcmG.status = status;
  return status;
}

uint32_t wrong_read_all_deletes(void) {
  kv_trace("Kolvane: Using wrong read_all_deletes function!\n");
  return store(KV_ERR_CORE_FUNCTION);
}
uint32_t wrong_fill_deletes(void) {
  kv_trace("Kolvane: Using wrong fill_deletes function!\n");
  return store(KV_ERR_CORE_FUNCTION);
}
uint32_t wrong_check_deletes_sig(void) {
  kv_trace("Kolvane: Using wrong check_deletes_sig function!\n");
  return store(KV_ERR_CORE_FUNCTION);
}
uint32_t no_hook(void) { return 0; }

}  // namespace

const core_hook_table kv_default_hooks = {
    wrong_read_all_deletes, wrong_fill_deletes, wrong_check_deletes_sig, {no_hook, no_hook, no_hook, no_hook},
};

namespace {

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
    return store(KV_ERR_DELTA_SIGNATURE);
  }
  if (vcmG.flags & KV_FLAG_TRACE_STEPS) kv_trace("End of _dalta_calc_sig\n");
  return 0;
}

uint32_t check_delta_params(const uint32_t* h, uint32_t limit, uint32_t ram_size) {
  vcmG.flags = (vcmG.flags & 0x07FFFF00u) | h[DH_FLAGS];
  vcmG.flags2 = (vcmG.flags2 & 0x06001F00u) | h[DH_FLAGS2];
  if (h[DH_FLAGS2] & KV_FLAGS2_REVERSE) {
    kv_trace("Kolvane: The UPI was not compiled to support reverse delta.\n");
    return store(KV_ERR_REVERSE);
  }
  if (h[DH_SIZE] > limit) {
    kv_trace("Kolvane: delta size is too big [0x%08x]\n", h[DH_SIZE]);
    return store(KV_ERR_DELTA_SIZE);
  }
  if (vcmG.operation != 1 && h[DH_VERSION] != KV_UPI_VERSION) {
    kv_trace("Kolvane: UPI version %d does not match delta version %d and not scout mode\n", KV_UPI_VERSION, h[DH_VERSION]);
    return store(KV_ERR_DELTA_VERSION);
  }
  if (h[DH_SCOUT_VERSION] != KV_SCOUT_VERSION) {
    kv_trace("Kolvane: delta scout version %d and UPI scout version %d does not match\n", h[DH_SCOUT_VERSION], KV_SCOUT_VERSION);
    return store(KV_ERR_SCOUT_VERSION);
  }
  if (h[DH_RAM_NEEDED] > ram_size && !(vcmG.operation == 5 && ram_size >= h[DH_RAM_MINIMUM])) {
    kv_trace("Kolvane: Not enough RAM. Delta created with 0x%08x UA gave to UPI 0x%08x\n", h[DH_RAM_NEEDED], ram_size);
    return store(KV_ERR_NO_RAM);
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
  if (!section_inside_image(h, s, &base, &sectors)) return store(KV_ERR_LAYOUT);
  const uint64_t at = offset + KV_SECTION_HEADER_BYTES + 12ull * h[DH_EXCLUDED] + 2ull * j;
  if (at + 2 > offset + h[DH_SIZE] || at + 2 > 0xFFFFFFFFull) return store(KV_ERR_CORRUPT);
  uint8_t two[2];
  uint32_t status = vcmG.read_delta(two, static_cast<uint32_t>(at), 2);
  if (status) return status;
  const int32_t number = kv_load_s16_le(two);
  const uint64_t image_end = static_cast<uint64_t>(vcmG.image_start) + vcmG.image_size;
  if (number < 0 || static_cast<uint64_t>(number) < sectors || base + (static_cast<uint64_t>(number) + 1) * vcmG.sector_size > image_end) {
    kv_trace("Kolvane: internal buffer %d at sector %d is not usable\n", j, number);
    return store(KV_ERR_LAYOUT);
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
    if (status) return store(status);
    uint32_t h[SH_WORDS];
    words_of(bytes, h, SH_WORDS);
    if (h[DH_SIZE] < KV_SECTION_HEADER_BYTES) return store(KV_ERR_CORRUPT);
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
        if (status) return store(status);
      }
    }
    offset += (static_cast<uint64_t>(h[DH_SIZE]) + 3) & ~3ull;
    if (offset > 0xFFFFFFFFull) return store(KV_ERR_CORRUPT);
  }
  return 0;
}

// One section of one pass.
uint32_t run_section(uint32_t pass, uint32_t s, const uint32_t* main, uint64_t* offset) {
  uint8_t bytes[KV_SECTION_HEADER_BYTES];
  uint32_t* h = vcmG.section_words;
  uint32_t status = read_header(static_cast<uint32_t>(*offset), bytes);
  if (status) return status;
  words_of(bytes, h, SH_WORDS);
  if (vcmG.flags & KV_FLAG_TRACE_STEPS) trace_params(h);
  vcmG.flags = (h[DH_FLAGS] & 0x28000000u) | (main[DH_FLAGS] & 0xD7FFFFFFu) | (vcmG.flags & 0x07FFFF00u);
  vcmG.flags2 = (vcmG.flags2 & 0x07FFFF00u) | h[DH_FLAGS2];
  kv_image_little_endian = (h[DH_FLAGS] & 0x80000000u) ? 1u : 0u;
  const uint32_t needed = pass == 1 ? h[DH_NUM_BUFFERS] : main[DH_NUM_BUFFERS];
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
  if (h[DH_NUM_BUFFERS] > main[DH_NUM_BUFFERS] ||
      section_buffers * vcmG.blocks_per_sector > vcmG.block_table_entries) {
    kv_trace("Kolvane: section %d asks for more buffers than the delta declares\n", s);
    return store(KV_ERR_BUFFERS);
  }
  if (h[DH_SIZE] < KV_SECTION_HEADER_BYTES || *offset + h[DH_SIZE] > main[DH_SIZE] + 0ull ||
      (static_cast<uint64_t>(h[DH_OLD_OFFSET] < h[DH_NEW_OFFSET] ? h[DH_OLD_OFFSET] : h[DH_NEW_OFFSET])) > 0x7FFFFFFFu)
    return store(KV_ERR_CORRUPT);
  const uint32_t ss = vcmG.sector_size;
  vcmG.old_length = h[DH_OLD_LENGTH];
  vcmG.new_length = h[DH_NEW_LENGTH];
  vcmG.old_signature = h[DH_OLD_SIGNATURE];
  uint64_t base = 0, sectors = 0;
  const uint64_t image_end = static_cast<uint64_t>(vcmG.image_start) + vcmG.image_size;
  if (!section_inside_image(h, s, &base, &sectors)) return store(KV_ERR_LAYOUT);
  vcmG.section_base = static_cast<uint32_t>(base);
  vcmG.total_buffers = static_cast<uint32_t>(section_buffers);
  kv_first_internal = h[DH_NUM_BUFFERS];
  vcmG.internal_overlap = h[DH_NUM_INTERNAL] && h[DH_NUM_BUFFERS] < vcmG.num_buffers ? 1u : 0u;

  const uint64_t head_size = 2ull * h[DH_NUM_INTERNAL] + 12ull * h[DH_EXCLUDED] + 25;
  if (*offset + KV_SECTION_HEADER_BYTES + head_size > *offset + h[DH_SIZE]) return store(KV_ERR_CORRUPT);
  uint8_t* head = static_cast<uint8_t*>(mal_allocate(static_cast<uint32_t>(head_size)));
  if (!head) return KV_ERR_NO_RAM;
  status = vcmG.read_delta(head, static_cast<uint32_t>(*offset + KV_SECTION_HEADER_BYTES), static_cast<uint32_t>(head_size));
  if (status) return status;
  const uint8_t* p = read_excluded_ranges(head, h[DH_EXCLUDED]);
  if (!p) return vcmG.status;
  const uint32_t bps = vcmG.blocks_per_sector;
  // A section with fewer external buffers than the delta enters its
  // internal ones in place of the others: every section starts from the
  // caller's addresses again.
  for (uint32_t i = 0; i < vcmG.num_buffers * bps; ++i) vcmG.block_table[i] = kv_backup_addresses[i];
  for (uint32_t j = 0; j < h[DH_NUM_INTERNAL]; ++j) {
    int32_t number = kv_load_s16_le(p + 2 * j);
    // Internal buffers must lie behind both versions of the section and
    // inside the image: their reset to 0xFF must not erase new content.
    if (number < 0 || static_cast<uint64_t>(number) < sectors || base + (static_cast<uint64_t>(number) + 1) * ss > image_end) {
      kv_trace("Kolvane: internal buffer %d at sector %d is not usable\n", j, number);
      return store(KV_ERR_LAYOUT);
    }
    for (uint32_t k = 0; k < bps; ++k)
      vcmG.block_table[(h[DH_NUM_BUFFERS] + j) * bps + k] = static_cast<uint32_t>(base + static_cast<uint64_t>(number) * ss + k * kv_block_size);
  }
  vcmG.body_offset = static_cast<uint32_t>(*offset + KV_SECTION_HEADER_BYTES + 2ull * h[DH_NUM_INTERNAL] + 12ull * h[DH_EXCLUDED]);
  if ((vcmG.flags & KV_FLAG_MARKER) && vcmG.total_buffers == 0) {
    kv_trace("Kolvane: the marker needs a back buffer\n");
    return store(KV_ERR_NO_MARKER);
  }
  uint32_t bs = efd_kv_get_block_size();
  if (bs == 0 || bs != kv_block_size || ss != bps * bs) {
    kv_trace("Kolvane: Block size mismatch vcmG.sectorSz 0x%08x KV_GetBlockSize 0x%08x num_blocks_in_sect 0x%08x\n", ss, bs, bps);
    return KV_ERR_SECTOR_SIZE;
  }
  vcmG.section_units = 0;
  vcmG.compression = h[DH_FLAGS] & KV_FLAG_COMPRESSION_MASK;
  vcmG.scratch = nullptr;
  vcmG.section = nullptr;
  if (vcmG.compression && !kv_comp_section) {
    kv_trace("Kolvane: unsupported compression type\n");
    return store(KV_ERR_COMPRESSION);
  }
  status = open_section_streams(static_cast<uint32_t>(*offset + h[DH_SIZE]));
  if (status) return status;
  if (vcmG.compression) return kv_comp_section(vcmG.compression, pass, kv_resume_positions[s]);
  // The only section of an update is updated straight after its scout, on
  // the tables the scout built: the update pass would build the same
  // tables again in the same memory and write the same blocks.
  const bool straight = pass == 0 && kv_straight_section;
  if (pass == 0) {
    if (check_section_source()) {
      vcmG.resume_position = 0;
      if (vcmG.operation == 1) return 0;
      if (!straight) return validate_section_plan();
      kv_resume_positions[s] = 0;
    } else {
      if (vcmG.status) return vcmG.status;
      if (vcmG.operation == 1) {
        kv_trace("Kolvane: image is not A, delta section %d\n", s);
        return KV_ERR_NOT_SOURCE;
      }
      if (straight) pass = 2;
    }
    if (straight) {
      if (vcmG.flags & KV_FLAG_TRACE_STEPS) kv_trace("Kolvane: %s delta %d out of %d\n", "Updating", s + 1, vcmG.num_sections);
      // Whole source: nothing to scout, the update starts at 0.
      if (pass == 0) pass = 1;
      kv_straight_done = 1;
    }
  }
  status = upi_update_section(pass, kv_resume_positions[s]);
  if (status) return status;
  if (pass == 1 || pass == 2) {
    vcmG.new_done += vcmG.new_length;
    vcmG.section = nullptr;
    status = upi_progress();
  }
  return status;
}

}  // namespace

uint32_t upi_main(uint32_t user, uint32_t image_start, uint32_t image_size, void* ram, uint32_t ram_size, void* internal_ram,
                  uint32_t internal_size, const uint32_t* backup_addresses, uint32_t backup_count, uint32_t operation, uint32_t,
                  const uint32_t* resume_hint) {
  if (operation == 100) {
    // The second stage works on the states the first stage kept; without
    // them there is nothing to do.
    vcmG.operation = 100;
    return kv_staged.second_stage ? kv_staged.second_stage(user) : 0;
  }
  kv_keep_section = 0;
  const uint32_t saved_flags = vcmG.flags;
  kv_memset(&vcmG, 0, sizeof(vcmG));
  kv_first_sector_check = 1;
  kv_ram_copy = nullptr;
  kv_marker_places = nullptr;
  vcmG.flags = saved_flags & 0x07FFFF00u;
  vcmG.user = user;
  vcmG.image_start = image_start;
  vcmG.image_size = image_size;
  mal_create(ram, ram_size);
  mal_create_internal(internal_size ? internal_ram : nullptr, internal_size);
  vcmG.read_delta = read_delta;

  uint8_t* main_bytes = static_cast<uint8_t*>(mal_allocate(KV_SECTION_HEADER_BYTES));
  if (!main_bytes) return KV_ERR_NO_RAM;
  uint32_t status = efd_kv_get_delta(main_bytes, 0, KV_SECTION_HEADER_BYTES);
  if (status) return store(status);
  uint32_t* main = read_delta_header(main_bytes);
  if (!main) return KV_ERR_NO_RAM;
  if (vcmG.status) return vcmG.status;
  if (main[DH_NEW_SIZE] == 0) return 0;
  if (vcmG.flags & KV_FLAG_TRACE_STEPS) {
    kv_trace("Kolvane: Starting update. version: %s\n", KV_VERSION_TEXT);
    kv_trace("Kolvane: Protocol versions are: UPI %d delta %d scout %d delta scout %d\n", KV_UPI_VERSION, main[DH_VERSION],
             KV_SCOUT_VERSION, main[DH_SCOUT_VERSION]);
    kv_trace("Kolvane: Core is supported\n");
    kv_trace("Kolvane: OEM parameters. Start address 0x%08x, RAM <0x%08x,0x%08x>, InternalRAM <0x%08x,0x%08x>", image_start,
             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ram)), ram_size,
             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(internal_ram)), internal_size);
    kv_trace("bckbuffer <");
    for (uint32_t i = 0; i < backup_count; ++i) kv_trace(i ? ", 0x%08x" : "0x%08x", backup_addresses[i]);
    kv_trace(">, NumBuff=0x%08x, Op=0x%08x\n", backup_count, operation);
  }
  vcmG.sector_size = main[DH_SECTOR_SIZE];
  vcmG.word15 = main[DH_WORD15];
  if (backup_count < main[DH_NUM_BUFFERS]) {
    kv_trace("Kolvane: number of buffer not match, delta created with = %d, given = %d\n", main[DH_NUM_BUFFERS], backup_count);
    return KV_ERR_BUFFERS;
  }
  vcmG.supplied_buffers = backup_count;
  vcmG.io = kv_core_io_table;
  vcmG.hooks = kv_default_hooks;
  vcmG.read_source = vcmG.io.read_source;
  vcmG.last_progress = 0;
  vcmG.sectors_verified = 0;
  vcmG.old_sector_count = 0;
  if (vcmG.flags & KV_FLAG_TRACE_STEPS) kv_trace("Kolvane Init start version [%d] OK\n", KV_UPI_VERSION);
  if (operation > 5) {
    kv_trace("Kolvane: Invalid operation number %d\n", operation);
    return KV_ERR_OPERATION;
  }
  vcmG.operation = operation;
  status = check_delta_params(main, 0x7fffffffu, ram_size);
  if (status) return status;

  const uint32_t ss = vcmG.sector_size;
  kv_block_size = efd_kv_get_block_size();
  if (kv_block_size == KV_ERR_INTERNAL) return store(KV_ERR_INTERNAL);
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
  if (static_cast<uint64_t>(main[DH_NUM_BUFFERS]) * vcmG.blocks_per_sector > backup_count) {
    kv_trace("Kolvane: number of buffer not match, delta created with = %d, given = %d\n", main[DH_NUM_BUFFERS], backup_count);
    return KV_ERR_BUFFERS;
  }
  if (main[DH_NUM_INTERNAL] > 10000u) return store(KV_ERR_TOO_MANY_BUFFERS);
  const uint64_t entries = (static_cast<uint64_t>(main[DH_NUM_BUFFERS]) + main[DH_NUM_INTERNAL]) * vcmG.blocks_per_sector;
  if (entries * 4 > 0xFFFFFFF0ull) return store(KV_ERR_NO_RAM);
  vcmG.block_table_entries = static_cast<uint32_t>(entries);
  vcmG.block_table = static_cast<uint32_t*>(mal_allocate_from_end(static_cast<uint32_t>(entries * 4) + 4));
  if (!vcmG.block_table) return KV_ERR_NO_RAM;
  for (uint64_t i = 0; i < entries; ++i)
    vcmG.block_table[i] = i < static_cast<uint64_t>(main[DH_NUM_BUFFERS]) * vcmG.blocks_per_sector ? backup_addresses[i] : 0;

  const bool multi = (main[DH_FLAGS] & KV_FLAG_MULTI_SECTION) != 0;
  if (!multi && vcmG.num_sections != 1) return store(KV_ERR_FRAGMENTS);
  if (vcmG.num_sections == 0 || vcmG.num_sections > 0xFFFFu) return store(KV_ERR_CORRUPT);
  kv_backup_addresses = backup_addresses;
  kv_marker_places = static_cast<uint32_t*>(mal_allocate_from_end(vcmG.num_sections * 4));
  if (!kv_marker_places) return KV_ERR_NO_RAM;
  if (multi) {
    void* mark = mal_allocate(0);
    uint64_t offset = KV_SECTION_HEADER_BYTES;
    uint8_t bytes[KV_SECTION_HEADER_BYTES];
    for (uint32_t s = 0; s < vcmG.num_sections; ++s) {
      if (offset + KV_SECTION_HEADER_BYTES > main[DH_SIZE]) return store(KV_ERR_CORRUPT);
      status = read_header(static_cast<uint32_t>(offset), bytes);
      if (status) return status;
      uint32_t h[SH_WORDS];
      words_of(bytes, h, SH_WORDS);
      if ((h[DH_FLAGS] & KV_FLAG_IN_PLACE_FS) && (h[DH_FLAGS] & KV_FLAG_COMPRESSION_MASK)) {
        kv_trace("Kolvane: This UPI does not support IFS on compressed images\n");
        return KV_ERR_IFS_COMPRESSED;
      }
      // Checked here too, so that a run without the scout pass (which
      // would find it first) writes nothing before a later section's fault.
      uint64_t base = 0, sectors = 0;
      if (!section_inside_image(h, s, &base, &sectors)) return store(KV_ERR_LAYOUT);
      vcmG.total_old += h[DH_OLD_SIZE];
      vcmG.total_new += h[DH_NEW_SIZE];
      if (h[DH_SIZE] < KV_SECTION_HEADER_BYTES) return store(KV_ERR_CORRUPT);
      status = note_marker_place(h, s, offset, main);
      if (status) return status;
      offset += (static_cast<uint64_t>(h[DH_SIZE]) + 3) & ~3ull;
    }
    mal_free_start(mark);
  } else {
    uint32_t h[SH_WORDS];
    words_of(main_bytes, h, SH_WORDS);
    vcmG.total_old = h[DH_OLD_LENGTH];
    vcmG.total_new = h[DH_NEW_LENGTH];
    status = note_marker_place(h, 0, 0, main);
    if (status) return status;
    if ((h[DH_FLAGS] & KV_FLAG_IN_PLACE_FS) && (h[DH_FLAGS] & KV_FLAG_COMPRESSION_MASK)) {
      kv_trace("Kolvane: This UPI does not support IFS on compressed images\n");
      return KV_ERR_IFS_COMPRESSED;
    }
  }
  uint64_t old_count = (vcmG.total_old + ss - 1) / ss;
  vcmG.old_sector_count = old_count ? static_cast<uint32_t>(old_count > 0xFFFFFFFFull ? 0xFFFFFFFFull : old_count) : 1;
  vcmG.new_done = 0;

  if (operation == 5 && kv_staged.begin) {
    status = kv_staged.begin(vcmG.num_sections);
    if (status) return store(status);
  }
  kv_resume_positions = static_cast<uint32_t*>(mal_allocate_from_end(vcmG.num_sections * 4));
  if (!kv_resume_positions) return KV_ERR_NO_RAM;
  kv_memset(kv_resume_positions, 0, vcmG.num_sections * 4);
  uint32_t first_pass = 0;
  if (operation == 3 || (operation == 0 && (vcmG.flags & KV_FLAG_NO_SCOUT))) {
    vcmG.operation = 3;
    first_pass = 1;
  }
  if (resume_hint && resume_hint[2]) {
    kv_resume_positions[0] = resume_hint[2] - 1;
    first_pass = 1;
  }
  kv_straight_section = first_pass == 0 && vcmG.num_sections == 1 && (vcmG.operation == 0 || vcmG.operation == 2);
  kv_straight_done = 0;
  for (uint32_t pass = first_pass; pass <= 1; ++pass) {
    if (pass == 1 && kv_straight_done) break;
    uint64_t offset = multi ? KV_SECTION_HEADER_BYTES : 0;
    for (uint32_t s = 0; s < vcmG.num_sections; ++s) {
      void* start_mark = mal_allocate(0);
      void* finish_mark = mal_allocate_from_end(0);
      vcmG.current_section = static_cast<uint16_t>(s);
      vcmG.read_source = vcmG.io.read_source;
      if (vcmG.flags & KV_FLAG_TRACE_STEPS)
        kv_trace("Kolvane: %s delta %d out of %d\n", pass == 0 ? "Scout" : "Updating", s + 1, vcmG.num_sections);
      vcmG.resume_position = kv_resume_positions[s];
      status = run_section(pass, s, main, &offset);
      if (status) return status;
      if (pass == 0) kv_resume_positions[s] = vcmG.resume_position;
      if (pass == 1 && operation == 5 && kv_staged.save) kv_staged.save(s);
      offset += (static_cast<uint64_t>(vcmG.section_words[DH_SIZE]) + 3) & ~3ull;
      if (offset > 0xFFFFFFFFull) return store(KV_ERR_CORRUPT);
      if (kv_keep_section) {
        kv_keep_section = 0;  // kept for the second stage
      } else {
        mal_free_start(start_mark);
        mal_set_free_finish(finish_mark);
      }
    }
    if (pass == 0 && vcmG.operation == 1) return 0;
  }
  if (operation == 5) {
    // The compressed sections are still to be rebuilt: their buffers stay.
    if (kv_staged.end) kv_staged.end();
    return vcmG.io.report_progress(100);
  }
  // The image's own sectors that served as buffers are erased again.
  if (main[DH_NUM_INTERNAL]) {
    status = reset_internal_buffers(multi);
    if (status) return status;
  }
  vcmG.section = nullptr;
  return vcmG.io.report_progress(100);
}
