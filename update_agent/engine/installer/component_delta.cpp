// Component headers, the whole loads of their LZMA-coded parts and the walk
// over the component records.
#include "engine/core_state.h"
#include "engine/core_status.h"
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/installer/installer.h"
#include "engine/mal.h"
#include "engine/stream_reader.h"

namespace {

// Rounds a byte count up to a multiple of 4, so 5 becomes 8 and 8 stays 8.
uint32_t pad4(uint64_t n) { return static_cast<uint32_t>((n + 3) & ~3ull); }

// Loads the LZMA-coded range [from, to) of the delta whole into the free
// range of the scratch arena (through `mal`).
uint32_t load_whole(uint32_t from, uint32_t to, const uint8_t** data, uint32_t* size) {
  *data = nullptr;
  *size = 0;
  vcmG.read_delta = read_delta_traced;
  // A load of its own, before any run of the core: no status of an earlier
  // step may stand for it.
  core_status_set(KV_OK);
  // The allocator spans the whole free range, but the arena's start is not moved here. The decoded
  // bytes therefore stay reserved only if the caller advances current_start, as
  // read_component_header does; another load would begin at the same place.
  mal_create(reinterpret_cast<void*>(efd_scratch.current_start),
             static_cast<uint32_t>(efd_scratch.current_finish - efd_scratch.current_start));
  // Refused before the subtraction below, which would otherwise wrap to a huge length.
  if (to < from) return KV_ERR_CORRUPT;
  vcmG.coding = 0x80;
  stream_reader reader;
  stream_reader_setup(&reader, 0x80, 0, from, to - from);
  stream_buffer buffer;
  uint32_t status = decompressZ(&reader, &buffer);
  if (status) return status;
  *data = buffer.data;
  *size = buffer.size;
  return 0;
}

}  // namespace

// Reads the header words, then does two optional steps: a nonzero `check` verifies the CRC, and a
// non-null `out_start` decodes the first part and keeps it reserved in the arena. `*out_start`
// receives the arena start from before that load, and it is set even when the load then fails.
uint32_t read_component_header(component_header* h, uint32_t delta_offset, uintptr_t* out_start, int check) {
  uint8_t bytes[COMPONENT_HEADER_BYTES];
  h->offset = delta_offset;
  uint32_t status = read_delta_traced(bytes, delta_offset, sizeof(bytes));
  if (status) return status;
  for (uint32_t i = 0; i < CH_WORDS; ++i) h->words[i] = kv_load_u32_le(bytes + 4 * i);
  h->size_sum = h->words[CH_SIZES] + h->words[CH_SIZES + 1] + h->words[CH_SIZES + 2] + h->words[CH_SIZES + 3];
  h->first_part_size = 0;
  if (check) {
    // Borrowed only for the CRC pass and given back before any status is returned, ahead of the
    // first part's load.
    uintptr_t piece = efd_scratch_alloc_start(&efd_scratch, 0x10000);
    if (!piece) {
      kv_trace("KV Error - %x - Cannot allocate temporary RAM for signature computation - size: 0x%x\n", KV_ERR_NO_RAM,
               0x10000u);
      return KV_ERR_NO_RAM;
    }
    uint32_t crc = 0;
    const uint64_t end = static_cast<uint64_t>(delta_offset) + h->words[CH_SIZE];
    // The CRC skips the delta's first 4 bytes and runs to CH_SIZE, each piece continuing from the
    // last value. With CH_SIZE 0x18004 the pieces are 0x10000 and then 0x8000 bytes.
    for (uint64_t at = static_cast<uint64_t>(delta_offset) + 4; at < end && !status;) {
      uint32_t n = end - at < 0x10000u ? static_cast<uint32_t>(end - at) : 0x10000u;
      // Delta offsets are 32-bit, so a piece reaching past that range is refused rather than read
      // from a truncated offset.
      if (at + n > 0xFFFFFFFFull) {
        status = KV_ERR_CORRUPT;
        break;
      }
      status = read_delta_traced(reinterpret_cast<uint8_t*>(piece), static_cast<uint32_t>(at), n);
      if (!status) crc = kv_crc32(reinterpret_cast<uint8_t*>(piece), n, crc);
      at += n;
    }
    efd_scratch_release_start(&efd_scratch, piece);
    if (status) return status;
    if (crc != h->words[CH_SIGNATURE]) {
      kv_trace("KV Error - %x - Unexpected component delta signature. Found 0x%08x expected 0x%08x\n", KV_ERR_CORRUPT,
               h->words[CH_SIGNATURE], crc);
      return KV_ERR_CORRUPT;
    }
  }
  if (out_start) {
    *out_start = efd_scratch.current_start;
    h->zero = 0;
    // The parts must lie inside the component delta.
    if (h->words[CH_PART1_END] < COMPONENT_PART1_START || h->words[CH_PART1_END] > h->words[CH_SIZE] ||
        static_cast<uint64_t>(delta_offset) + h->words[CH_SIZE] > 0xFFFFFFFFull)
      return KV_ERR_CORRUPT;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // Header positions count from the start of the component delta, hence the added offset; the
    // checks above keep both sums from wrapping.
    status = load_whole(delta_offset + COMPONENT_PART1_START, delta_offset + h->words[CH_PART1_END], &data, &size);
    if (status) return status;
    h->first_part_size = size;
    // Keep the decoded records reserved: the arena's start follows mal's.
    efd_scratch.current_start = (mal.current_start + 3) & ~static_cast<uintptr_t>(3);
  }
  return 0;
}

// Decodes the range between the two part ends. Equal ends mean an absent part: success with null
// data and size 0. The result is not reserved in the arena, so use it before the next load.
uint32_t load_component_part(component_header* h, const uint8_t** out_data, uint32_t* out_size) {
  *out_data = nullptr;
  *out_size = 0;
  if (h->words[CH_PART1_END] == h->words[CH_PART2_END]) return 0;
  if (h->words[CH_PART2_END] < h->words[CH_PART1_END] || h->words[CH_PART2_END] > h->words[CH_SIZE]) return KV_ERR_CORRUPT;
  return load_whole(h->offset + h->words[CH_PART1_END], h->offset + h->words[CH_PART2_END], out_data, out_size);
}

// Reads the record at the walk's offset and moves the offset past it only on success. `parts`
// points into the walk's data, so a record is usable only as long as that buffer.
static uint32_t read_record(component_walk* walk, component_record* r) {
  const uint64_t head_end = static_cast<uint64_t>(walk->offset) + COMPONENT_RECORD_HEAD_BYTES;
  if (!walk->data || head_end > walk->data_size) return KV_ERR_CORRUPT;
  const uint8_t* p = walk->data + walk->offset;
  for (uint32_t i = 0; i < CR_WORDS; ++i) r->words[i] = kv_load_u32_le(p + 4 * i);
  const uint32_t* w = r->words;
  // Each group is padded as a whole, not string by string: paths of 3 and 2 characters take 10
  // bytes, padded to 12.
  uint64_t parts = static_cast<uint64_t>(pad4(w[CR_ATTR1])) + pad4(w[CR_ATTR2]) +
                   pad4(2ull * (static_cast<uint64_t>(w[CR_PATH1]) + w[CR_PATH2])) +
                   pad4(2ull * (static_cast<uint64_t>(w[CR_NAME2]) + w[CR_NAME3] + w[CR_NAME4] + w[CR_NAME5])) +
                   pad4(w[CR_DATA1]) + pad4(w[CR_DATA2]);
  if (head_end + parts > walk->data_size) return KV_ERR_CORRUPT;
  r->parts = p + COMPONENT_RECORD_HEAD_BYTES;
  r->parts_size = static_cast<uint32_t>(parts);
  walk->offset = static_cast<uint32_t>(head_end + parts);
  return 0;
}

uint32_t first_component_record(component_walk* walk, component_record* record) {
  walk->index = 0;
  walk->offset = 0;
  if (walk->count == 0) return KV_ERR_NO_MORE_RECORDS;
  return read_record(walk, record);
}

// The offset already stands at the next record, so only the index advances here. The count ends
// the walk, not the data size.
uint32_t next_component_record(component_walk* walk, component_record* record) {
  ++walk->index;
  if (walk->index >= walk->count) return KV_ERR_NO_MORE_RECORDS;
  return read_record(walk, record);
}

// Lengths are in 16-bit units and include the terminating zero. An empty string gives null text
// and success.
uint32_t record_string(const component_record* r, uint32_t which, const uint16_t** text, uint32_t* length) {
  const uint32_t* w = r->words;
  // Groups 1 and 2 come first; group 3 holds the two paths, group 4 the four
  // names in the order 2, 4, 3, 5. The record was bounded when it was read.
  uint32_t at = pad4(w[CR_ATTR1]) + pad4(w[CR_ATTR2]);
  uint32_t chars = 0;
  switch (which) {
    case CR_PATH1: chars = 0; break;
    case CR_PATH2: chars = w[CR_PATH1]; break;
    default: {
      // With 8 padded attribute bytes and 12 path bytes, the names start at 20; if CR_NAME2 is 4
      // and CR_NAME4 is 2, CR_NAME3 starts 6 units later, at byte 32.
      at += pad4(2ull * (static_cast<uint64_t>(w[CR_PATH1]) + w[CR_PATH2]));
      if (which == CR_NAME2) chars = 0;
      else if (which == CR_NAME4) chars = w[CR_NAME2];
      else if (which == CR_NAME3) chars = w[CR_NAME2] + w[CR_NAME4];
      else chars = w[CR_NAME2] + w[CR_NAME4] + w[CR_NAME3];
    }
  }
  *length = w[which];
  *text = nullptr;
  if (*length == 0) return 0;
  const uint16_t* s = reinterpret_cast<const uint16_t*>(r->parts + at) + chars;
  *text = s;
  if (s[*length - 1] != 0) return KV_ERR_CORRUPT;
  return 0;
}
