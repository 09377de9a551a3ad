/*
 * Carries image data between storage and the engine, and checks it against checksums on the way.
 * Reads of the old image add the section base to an offset, while buffer sectors are saved and
 * fetched through a block table that maps them to storage addresses. Finished sectors of the new
 * image are padded, checked if asked, and written block by block. The excluded-range table, once
 * loaded, is used by the signature walk to leave those bytes out of both old and new checksums.
 * Lengths, flags, operation and status are shared through vcmG, so these must be set up before the
 * calls here.
 */
#include "engine/core_io.h"

#include "engine/core_status.h"
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/image_core.h"
#include "engine/mal.h"

// Filled by position, so the order here must match the order of the fields in core_io_table.
const core_io_table kv_core_io_table = {
    report_progress, read_source, write_target_sector, read_back_buffer, write_back_buffer, read_source_new_key,
};

// The timer is reset even when progress reports are switched off. The return value is the shared
// status, not the result of the reset alone.
uint32_t report_progress(uint32_t percent) {
  if (!(vcmG.flags & KV_FLAG_NO_PROGRESS)) efd_kv_progress(percent);
  core_status_set(efd_kv_reset_timer_a());
  return vcmG.status;
}

// The end address is computed in 64 bits so that it cannot wrap. Base 0xFFFF0000, offset 0xF000
// and size 0x2000 give 0x100001000, which is refused; in 32 bits it would look like 0x1000. A zero
// size succeeds without touching the destination.
static uint32_t read_source_with(uint32_t (*reader)(uint8_t*, uint32_t, uint32_t), uint32_t offset, uint8_t* destination,
                                 uint32_t size) {
  if (size == 0) return 0;
  uint64_t address = static_cast<uint64_t>(vcmG.section_base) + offset;
  if (address + size > 0xFFFFFFFFull) return KV_ERR_LAYOUT;
  uint32_t status = reader(destination, static_cast<uint32_t>(address), size);
  if (status == 0 && (vcmG.flags & KV_FLAG_TRACE_SOURCE))
    kv_trace("Kolvane: Read from source. address 0x%08x size 0x%08x sig 0x%08x\n", offset, size, kv_crc32(destination, size, 0));
  return status;
}

uint32_t read_source(uint32_t offset, uint8_t* destination, uint32_t size) {
  return read_source_with(efd_kv_read_image, offset, destination, size);
}

uint32_t read_source_new_key(uint32_t offset, uint8_t* destination, uint32_t size) {
  return read_source_with(efd_kv_read_image_new_key, offset, destination, size);
}

uint32_t read_delta(uint8_t* destination, uint32_t offset, uint32_t size) {
  core_status_set(efd_kv_get_delta(destination, offset, size));
  return vcmG.status;
}

// Reads through the reader installed in vcmG. The pointer comes back even when the read failed, so
// callers must look at vcmG.status before using the bytes. Scratch must already be set and hold
// size bytes.
uint8_t* read_source_to_scratch(uint32_t offset, uint32_t size) {
  core_status_set(vcmG.read_source(offset, vcmG.scratch, size));
  return vcmG.scratch;
}

// ---- back buffers and target sectors ----------------------------------------

uint32_t write_back_buffer(uint32_t i, uint8_t* data, uint32_t size) {
  // The caller's buffer must have room for a full sector, because a short one is padded in place
  // with 0xFF. Padding and marker are applied even when the flags or a verify run then suppress
  // the write.
  const uint32_t ss = vcmG.sector_size;
  if (size < ss) kv_memset(data + size, 0xFF, ss - size);
  // Only the last buffer carries the marker, which replaces its final six bytes: with 4096-byte
  // sectors, bytes 4090 to 4095. Data kept there is overwritten.
  if ((vcmG.flags & KV_FLAG_MARKER) && i + 1 == vcmG.total_buffers) {
    data[ss - 6] = 'K';
    data[ss - 5] = 'V';
    data[ss - 4] = 'L';
    data[ss - 3] = 'T';
    kv_store_u16_le(data + ss - 2, vcmG.current_section);
  }
  if ((vcmG.flags & KV_FLAG_NO_BUFFER_WRITES) || vcmG.operation == KV_OP_VERIFY_TARGET) return 0;
  const bool external = kv_buffer_external(vcmG, i, kv_first_internal);
  for (uint32_t k = 0; k < vcmG.blocks_per_sector; ++k) {
    uint32_t address = vcmG.block_table[i * vcmG.blocks_per_sector + k];
    uint8_t* block = data + k * kv_block_size;
    uint32_t status = external ? efd_kv_write_backup_block(address, block) : efd_kv_write_block(address, block);
    if (status) return status;
    if (vcmG.flags & KV_FLAG_READ_BACK) {
      uint32_t pre = kv_crc32(block, kv_block_size, 0);
      if (vcmG.flags & KV_FLAG_TRACE_STEPS)
        kv_trace("Kolvane: Post-write to target check: address 0x%08x backup=%s pre-signature 0x%08x\n", address,
                 external ? "YES" : "NO", pre);
      // Wiping the block first means a read that reports success but delivers nothing cannot match
      // by leaving the old bytes in place. After a good read-back, data again holds what was
      // written.
      kv_memset(block, 0xFF, kv_block_size);
      status = external ? efd_kv_read_backup_block(block, address, kv_block_size) : efd_kv_read_image(block, address, kv_block_size);
      if (status) {
        kv_trace(external ? "Kolvane: Could not read from backup at address 0x%08x\n" : "Kolvane: Could not read from image at address 0x%08x\n",
                 address);
        core_status_set(status);
        return status;
      }
      uint32_t post = kv_crc32(block, kv_block_size, 0);
      if (post != pre) {
        kv_trace("Kolvane: Post-write to target error: post calculated sig 0x%08x pre calculated sig 0x%08x address 0x%08x\n", post,
                 pre, address);
        core_status_set(KV_ERR_WRITE_CHECK);
        return KV_ERR_WRITE_CHECK;
      }
    }
  }
  if (vcmG.flags & KV_FLAG_TRACE_BACKUP_WRITE)
    kv_trace("Kolvane: Write to backup. address 0x%08x size 0x%08x sig 0x%08x\n", vcmG.block_table[i * vcmG.blocks_per_sector], ss,
             kv_crc32(data, ss, 0));
  return 0;
}

// Buffers are treated as one linear space, so a read may run from buffer i into the next. The
// bound is the whole block table, not the single buffer. A verify run returns success and leaves
// the destination untouched.
uint32_t read_back_buffer(uint32_t i, uint32_t offset, uint8_t* destination, uint32_t size) {
  if (size == 0 || vcmG.operation == KV_OP_VERIFY_TARGET) return 0;
  const uint32_t ss = vcmG.sector_size;
  uint64_t b = static_cast<uint64_t>(i) * ss + offset;
  uint64_t limit = static_cast<uint64_t>(vcmG.block_table_entries) * kv_block_size;
  if (b + size > limit) return core_status_set(KV_ERR_CORRUPT);
  uint8_t* out = destination;
  uint32_t left = size;
  uint32_t first_address = 0;
  bool first = true;
  while (left > 0) {
    uint32_t j = static_cast<uint32_t>(b / kv_block_size);
    uint32_t in_block = static_cast<uint32_t>(b % kv_block_size);
    // Each read stops at a block edge because neighbouring table entries need not have
    // neighbouring addresses. With 4096-byte blocks, position 5000 and size 4000 become 3192 bytes
    // from block 1 and 808 from block 2.
    uint32_t n = kv_block_size - in_block;
    if (n > left) n = left;
    uint32_t address = vcmG.block_table[j] + in_block;
    if (first) { first_address = address; first = false; }
    // Decided again for each block, since a read that crosses into another buffer may change
    // between backup and image storage.
    const bool external = kv_buffer_external(vcmG, j / vcmG.blocks_per_sector, kv_first_internal);
    uint32_t status = external ? efd_kv_read_backup_block(out, address, n) : efd_kv_read_image(out, address, n);
    if (status) return status;
    out += n;
    left -= n;
    b += n;
  }
  if (vcmG.flags & KV_FLAG_TRACE_BACKUP_READ)
    kv_trace("Kolvane: Read from backup. address 0x%08x size 0x%08x sig 0x%08x\n", first_address, size, kv_crc32(destination, size, 0));
  return 0;
}

uint32_t write_target_sector(uint32_t offset, uint8_t* data) {
  const uint32_t ss = vcmG.sector_size;
  const uint32_t n_len = vcmG.new_length, o_len = vcmG.old_length;
  if (static_cast<uint64_t>(offset) + ss > n_len) {
    uint32_t used = n_len > offset ? n_len - offset : 0;
    uint32_t tail = ss - used;
    // The tail comes from saved data unless the old image is longer than the new by a sector or
    // more. With 4096-byte sectors and a new length of 10000, an old length of 14095 uses saved
    // bytes and 14096 gets 0xFF.
    if ((vcmG.flags & KV_FLAG_MARKER) && static_cast<uint64_t>(o_len) < static_cast<uint64_t>(n_len) + ss) {
      uint32_t from = n_len % ss;
      uint32_t buffer = 0;
      // Starting six bytes earlier ends the copy just before the marker in the last buffer. For a
      // new length of 10000 and 4096-byte sectors, 2288 bytes are taken from 1802 up to 4090.
      if (vcmG.flags & KV_FLAG_IN_PLACE_FS) {
        buffer = vcmG.total_buffers ? vcmG.total_buffers - 1 : 0;
        from = from >= 6 ? from - 6 : 0;
      }
      if (kv_ram_copy) {
        kv_memcpy(data + used, kv_ram_copy + static_cast<uint64_t>(buffer) * ss + from, tail);
      } else {
        uint32_t status = vcmG.io.read_back_buffer(buffer, from, data + used, tail);
        if (status) return status;
      }
    } else {
      kv_memset(data + used, 0xFF, tail);
    }
  }
  // Returns before the signature check, so with this flag the sector is padded but neither
  // compared nor written.
  if (vcmG.flags & KV_FLAG_NO_TARGET_WRITES) return 0;
  uint32_t wr = n_len - offset < ss ? n_len - offset : ss;
  uint32_t expected = vcmG.section ? section_new_signature(offset / ss) : 0;
  // The checksum covers only the wr bytes that belong to the new image, not the padding. The
  // first-sector check is one-shot: it is cleared after a match and stays armed after a mismatch.
  if (vcmG.operation == KV_OP_VERIFY_TARGET || kv_first_sector_check) {
    uint32_t computed = signature_new(vcmG.excluded, data, offset, wr, 0);
    if (computed != expected) {
      if (vcmG.operation == KV_OP_VERIFY_TARGET)
        kv_trace("Kolvane: Mismatch in signature. curr_sect 0x%08x, wr_sz 0x%08x addr 0x%08x calculated 0x%08x expected 0x%08x\n",
                 offset / ss, wr, vcmG.section_base + offset, computed, expected);
      else
        kv_trace("Kolvane: Mismatch in signature, first sector. curr_sect 0x%08x et->start_sect 0x%08x, et->end_sect 0x%08x calculated 0x%08x expected 0x%08x\n",
                 offset / ss, 0u, 0u, computed, expected);
      core_status_set(KV_ERR_TARGET_SIGNATURE);
      return KV_ERR_TARGET_SIGNATURE;
    }
    if (vcmG.operation == KV_OP_VERIFY_TARGET) return 0;
    kv_first_sector_check = 0;
  }
  uint32_t status = 0;
  uint64_t address = static_cast<uint64_t>(vcmG.section_base) + offset;
  uint64_t end = address + (wr < ss ? wr : ss);
  uint32_t k = 0;
  // Whole blocks are written, so a short last sector also stores part of its padded tail. With
  // 4096-byte blocks, 5000 used bytes take two writes.
  do {
    status = efd_kv_write_block(static_cast<uint32_t>(address), data + k * kv_block_size);
    if (status) return status;
    address += kv_block_size;
    ++k;
  } while (address < end && k < vcmG.blocks_per_sector);
  if (vcmG.flags & KV_FLAG_TRACE_TARGET_WRITE)
    kv_trace("Kolvane: Write to target. address 0x%08x size 0x%08x sig 0x%08x\n", vcmG.section_base + offset, ss, kv_crc32(data, ss, 0));
  return status;
}

// ---- excluded ranges and signatures -----------------------------------------

const uint8_t* read_excluded_ranges(const uint8_t* bytes, uint32_t count) {
  // One extra entry is reserved for the closing record. On success the result points just past the
  // 12-byte records, so parsing can go on from there; on failure it is null and vcmG.excluded
  // keeps its earlier value.
  uint64_t size = (static_cast<uint64_t>(count) + 1) * sizeof(excluded_range);
  if (size > 0xFFFFFFF0u) {
    core_status_set(KV_ERR_NO_RAM);
    return nullptr;
  }
  excluded_range* table = static_cast<excluded_range*>(mal_allocate_internal(static_cast<uint32_t>(size)));
  if (!table) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    table[i].old_offset = kv_load_u32_le(bytes + 12 * i);
    table[i].new_offset = kv_load_u32_le(bytes + 12 * i + 4);
    table[i].length = kv_load_u32_le(bytes + 12 * i + 8);
  }
  // This closing entry is never skipped and lies at the upper limit for ranges, so the signature
  // walk stops on it without needing a count.
  table[count].old_offset = table[count].new_offset = 0x7fffffffu;
  table[count].length = 0;
  // Each column must be sorted and without overlap (skipped records aside),
  // and no range may wrap: the signature walk relies on it.
  for (int column = 0; column < 2; ++column) {
    uint64_t previous_end = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t o = column ? table[i].new_offset : table[i].old_offset;
      // An offset of 0xFFFFFFFF means the range is absent from this column, though it may still
      // count in the other.
      if (o == 0xFFFFFFFFu) continue;
      uint64_t end = static_cast<uint64_t>(o) + table[i].length;
      if (o < previous_end || end > 0x7fffffffu) {
        core_status_set(KV_ERR_CORRUPT);
        return nullptr;
      }
      previous_end = end;
    }
  }
  vcmG.excluded = table;
  return bytes + 12 * count;
}

// Checksums the span while stepping over excluded ranges in the chosen column. Offset 100, size
// 100 and a range at 120 of length 30 give bytes 100 to 119, then 150 to 199. A span that is fully
// excluded returns previous unchanged, and a null table excludes nothing. The span must end at or
// below 0x7fffffff, where the closing entry sits.
static uint32_t signature(const excluded_range* table, const uint8_t* data, uint32_t offset, uint32_t size, uint32_t previous,
                          bool new_column) {
  static const excluded_range none = {0x7fffffffu, 0x7fffffffu, 0};
  const excluded_range* e = table ? table : &none;
  auto column = [new_column](const excluded_range* r) { return new_column ? r->new_offset : r->old_offset; };
  auto skip = [&](const excluded_range* r) {
    while (column(r) == 0xFFFFFFFFu) ++r;
    return r;
  };
  // Moves to the first range that ends after offset; earlier ones cannot touch this span.
  e = skip(e);
  while (!(static_cast<uint64_t>(offset) < static_cast<uint64_t>(column(e)) + e->length) && column(e) < 0x7fffffffu) e = skip(e + 1);
  uint64_t p = offset, r = size;
  uint32_t crc = previous;
  for (;;) {
    uint64_t o = column(e);
    if (p + r <= o) {
      if (r) crc = kv_crc32(data + (p - offset), static_cast<uint32_t>(r), crc);
      break;
    }
    if (p < o) crc = kv_crc32(data + (p - offset), static_cast<uint32_t>(o - p), crc);
    uint64_t hole_end = o + e->length;
    if (p + r <= hole_end) break;
    r = (p + r) - hole_end;
    p = hole_end;
    e = skip(e + 1);
  }
  return crc;
}

uint32_t signature_old(const excluded_range* table, const uint8_t* data, uint32_t offset, uint32_t size, uint32_t previous) {
  return signature(table, data, offset, size, previous, false);
}

uint32_t signature_new(const excluded_range* table, const uint8_t* data, uint32_t offset, uint32_t size, uint32_t previous) {
  return signature(table, data, offset, size, previous, true);
}

static const uint32_t kSourceCheckPiece = 16384;

// Returns 1 only when the checksum of the whole old image, chained from piece to piece, equals
// vcmG.old_signature. An old length of zero compares a checksum of 0.
int check_section_source(void) {
  const uint32_t ss = vcmG.sector_size;
  // Zero bytes are requested and the free space is then checked for a full sector. The pointer is
  // only borrowed, so every return clears it.
  vcmG.scratch = static_cast<uint8_t*>(mal_allocate(0));
  if (mal_free_bytes() < ss) {
    vcmG.scratch = nullptr;
    core_status_set(KV_ERR_NO_RAM);
    return 0;
  }
  uint32_t crc = 0, counted = 0;
  for (uint32_t offset = 0; offset < vcmG.old_length; offset += ss) {
    uint32_t n = vcmG.old_length - offset < ss ? vcmG.old_length - offset : ss;
    // Each sector in pieces that stay in the first-level cache between
    // the read and the checksum that follows it.
    for (uint32_t done = 0; done < n;) {
      const uint32_t piece = n - done < kSourceCheckPiece ? n - done : kSourceCheckPiece;
      read_source_to_scratch(offset + done, piece);
      if (vcmG.status) {
        kv_trace("Kolvane: Read from image fail\n");
        vcmG.sectors_verified -= counted;
        vcmG.scratch = nullptr;
        return 0;
      }
      crc = signature_old(vcmG.excluded, vcmG.scratch, offset + done, piece, crc);
      done += piece;
    }
    // counted remembers what this call added, so that a failed read or a mismatch takes back
    // exactly that much from the shared total.
    ++vcmG.sectors_verified;
    ++counted;
    if (upi_progress()) {
      kv_trace("Kolvane: Progress bar fail\n");
      vcmG.scratch = nullptr;
      return 0;
    }
    // Stops before the loop's addition can wrap. With 0x1000-byte sectors, offset 0xFFFFF000 would
    // become 0 and the scan would start over.
    if (offset > 0xFFFFFFFFu - ss) break;
  }
  vcmG.scratch = nullptr;
  if (crc == vcmG.old_signature) return 1;
  vcmG.sectors_verified -= counted;
  return 0;
}
