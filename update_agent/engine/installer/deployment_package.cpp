// The deployment package: header and entry table, relevance of the entries,
// the lookup of a relevant component delta, the record walk over all
// relevant component deltas and the mapping of records onto partitions.
#include "engine/core_state.h"
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/installer/installer.h"
#include "engine/mal.h"

namespace {

// Reads little-endian words from the delta. The buffer holds 32 bytes, so count may be at most 8.
uint32_t read_words(uint32_t offset, uint32_t* words, uint32_t count) {
  uint8_t bytes[32];
  uint32_t status = read_delta_traced(bytes, offset, 4 * count);
  if (status) return status;
  for (uint32_t i = 0; i < count; ++i) words[i] = kv_load_u32_le(bytes + 4 * i);
  return 0;
}

// An empty list accepts no id, so without ids no entry becomes relevant.
bool accepted(uint32_t id, const uint32_t* ids, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (ids[i] == id) return true;
  return false;
}

bool relevant(uint32_t flags, uint32_t id, const uint32_t* ids, uint32_t count, uint32_t wanted) {
  // Bit 1 of the flags selects the kind in inverted form: set gives kind 0, clear gives kind 1. An
  // entry with flags 2 therefore matches only when wanted is 0.
  const uint32_t kind = (flags & 2u) ? 0u : 1u;
  return kind == wanted && accepted(id, ids, count);
}

// Reads the entry at *offset and steps past it; entries must lie inside the
// package.
uint32_t read_entry(const dp_context* ctx, uint32_t* offset, uint32_t* flags, uint32_t* id) {
  uint32_t w[3];
  // The sum is formed in 64 bits so that an offset near the 32-bit limit cannot wrap and pass the
  // check.
  if (static_cast<uint64_t>(*offset) + 28 > ctx->package_size) {
    kv_trace("KV Error - %x - Invalid DP header. DP size is smaller than expected header size. DP size - 0x%x\n",
             KV_ERR_DP_HEADER, ctx->package_size);
    return KV_ERR_DP_HEADER;
  }
  uint32_t status = read_words(*offset + 16, w, 3);
  if (status) return status;
  // Entries vary in length: 28 fixed bytes, then 12 bytes for each item counted in the third word.
  // An entry at offset 100 with 3 items ends at 100 + 28 + 36 = 164.
  const uint64_t next = static_cast<uint64_t>(*offset) + 28 + 12ull * w[2];
  if (next > ctx->package_size) {
    kv_trace("KV Error - %x - Invalid DP header. DP size is smaller than expected header size. DP size - 0x%x\n",
             KV_ERR_DP_HEADER, ctx->package_size);
    return KV_ERR_DP_HEADER;
  }
  *flags = w[0];
  *id = w[1];
  *offset = static_cast<uint32_t>(next);
  return 0;
}

}  // namespace

// Resets the context, validates the header and the table, then walks the entries to count the
// relevant ones. The context keeps the ids pointer rather than a copy, so the list must outlive
// it. The record walk also needs this call first, because it clears the open flag.
uint32_t dp_parse_header(dp_context* ctx, const uint32_t* ids, uint32_t count, uint32_t wanted) {
  kv_memset(ctx, 0, sizeof(*ctx));
  ctx->ids = ids;
  ctx->id_count = ids ? count : 0;
  ctx->wanted = wanted;
  uint32_t head[8];
  uint32_t status = read_words(20, head, 4);  // version, entries, size, table
  if (status) return status;
  if (head[0] != 4) {
    kv_trace("KV Error - %x - Mismatch in DP version support. Received 0x%x, and supporting 0x%x\n", KV_ERR_DP_VERSION,
             head[0], 4u);
    return KV_ERR_DP_VERSION;
  }
  ctx->package_size = head[2];
  ctx->table_offset = head[3];
  if (static_cast<uint64_t>(ctx->table_offset) + 20 > ctx->package_size) {
    kv_trace("KV Error - %x - Invalid DP header. DP size is smaller than expected header size. DP size - 0x%x\n",
             KV_ERR_DP_HEADER, ctx->package_size);
    return KV_ERR_DP_HEADER;
  }
  uint32_t table[5];
  status = read_words(ctx->table_offset, table, 5);
  if (status) return status;
  ctx->table_word0 = table[0];
  // The three counts in the table must add up to the entry count of the header. Adding in 64 bits
  // keeps large counts from wrapping into a match.
  const uint64_t total = static_cast<uint64_t>(table[2]) + table[3] + table[4];
  if (total != head[1]) {
    kv_trace("KV Error - %x - Invalid deployment package header. Number of deltas 0x%x, and number of found entries is 0x%x\n",
             KV_ERR_DP_HEADER, static_cast<uint32_t>(total), head[1]);
    return KV_ERR_DP_HEADER;
  }
  ctx->total = head[1];
  // Behind the 20-byte table head stands an 8-byte pair for each delta, relevant or not. Checking
  // the whole array here keeps the later pair read in dp_get_component_delta inside the package.
  if (static_cast<uint64_t>(ctx->table_offset) + 20 + 8ull * ctx->total > ctx->package_size) {
    kv_trace("KV Error - %x - Invalid DP header. DP size is smaller than expected header size. DP size - 0x%x\n",
             KV_ERR_DP_HEADER, ctx->package_size);
    return KV_ERR_DP_HEADER;
  }
  uint32_t offset = DP_ENTRIES_OFFSET;
  // Since an entry's length is known only after reading it, reaching entry i means passing all
  // entries before it.
  for (uint32_t i = 0; i < ctx->total; ++i) {
    uint32_t flags = 0, id = 0;
    status = read_entry(ctx, &offset, &flags, &id);
    if (status) return status;
    if (relevant(flags, id, ctx->ids, ctx->id_count, wanted)) ++ctx->relevant;
  }
  return 0;
}

// The index counts relevant entries only, while the offset and size pairs are stored by position
// among all entries. The header is parsed afresh on each call, so no state is kept between calls.
extern "C" uint32_t dp_get_component_delta(uint32_t index, uint32_t* offset, uint32_t* size, const uint32_t* ids,
                                           uint32_t count, uint32_t wanted) {
  dp_context ctx;
  uint32_t status = dp_parse_header(&ctx, ids, count, wanted);
  if (status) return status;
  if (index >= ctx.relevant) return KV_ERR_NO_MORE_DELTAS;
  uint32_t at = DP_ENTRIES_OFFSET, seen = 0;
  for (uint32_t j = 0; j < ctx.total; ++j) {
    uint32_t flags = 0, id = 0;
    status = read_entry(&ctx, &at, &flags, &id);
    if (status) return status;
    if (!relevant(flags, id, ctx.ids, ctx.id_count, wanted)) continue;
    // If entry 0 is irrelevant and entries 1 and 2 are relevant, index 1 stops at j = 2 and the
    // pair is read at table_offset + 20 + 16.
    if (seen++ == index) {
      uint32_t pair[2];
      status = read_words(ctx.table_offset + 20 + 8 * j, pair, 2);
      if (status) return status;
      if (offset) *offset = pair[0];
      if (size) *size = pair[1];
      return 0;
    }
  }
  // Reached only if this second pass finds fewer relevant entries than dp_parse_header counted.
  kv_trace("KV Error - %x - Invalid component header. Failed on component delta at offset 0x%x\n", KV_ERR_COMPONENT_HEADER,
           at);
  return KV_ERR_COMPONENT_HEADER;
}

// Locates one relevant component delta and reads its header. With a null stream just the header is
// filled in and the walk has no data or records, which suffices for checks on header words;
// walking records needs a stream.
uint32_t dp_open_component(dp_context* ctx, uint32_t index, component_walk* walk, uint32_t* offset, uintptr_t* stream,
                           int verify) {
  uint32_t at = 0;
  uint32_t status = KV_LocateDelta(efd_user, index, &at, ctx->ids, ctx->id_count, ctx->wanted);
  if (status) return status;
  if (offset) *offset = at;
  kv_memset(walk, 0, sizeof(*walk));
  status = read_component_header(&walk->header, at, stream, verify);
  if (status) return status;
  if (stream) {
    walk->data = reinterpret_cast<const uint8_t*>(*stream);
    walk->data_size = walk->header.first_part_size;
    // The component delta holds as many records as its header word 2 says;
    // each must fit whole (head and padded parts) in the decoded first part,
    // a partial record is corrupt (0x8000000d, see read_record).
    walk->count = walk->header.words[CH_RECORD_COUNT];
  }
  return 0;
}

// Returns the arena space of the opened delta. The open flag makes a second call harmless, so
// callers can close without knowing whether a walk is active.
void dp_close_walk(dp_context* ctx) {
  if (ctx->open) efd_scratch_release_start(&efd_scratch, ctx->load_mark);
  ctx->open = 0;
}

// Opens relevant component deltas from ctx->relevant_index on until one has
// a record; answers its first record.
static uint32_t open_from(dp_context* ctx, component_record* record, uint32_t* data_offset) {
  for (;;) {
    // Starts at the current arena position, so if the open fails before a stream address is
    // stored, the release below gives back nothing that belongs to earlier allocations.
    ctx->load_mark = efd_scratch.current_start;
    uint32_t status = dp_open_component(ctx, ctx->relevant_index, &ctx->walk, &ctx->component_offset, &ctx->load_mark,
                                        ctx->verify);
    // Running out of deltas means the end of the records for callers of the walk, so the code is
    // translated.
    if (status == KV_ERR_NO_MORE_DELTAS) return KV_ERR_NO_MORE_RECORDS;
    if (status) {
      efd_scratch_release_start(&efd_scratch, ctx->load_mark);
      ctx->open = 0;
      return status;
    }
    ctx->open = 1;
    status = first_component_record(&ctx->walk, record);
    if (status == 0) {
      // The record's own offset counts from the end of part 2 of its component delta. A delta at
      // 0x1000 with part 2 ending at 0x200 and a record offset of 0x30 gives 0x1230.
      if (data_offset)
        *data_offset = ctx->component_offset + ctx->walk.header.words[CH_PART2_END] + record->words[CR_DATA_OFFSET];
      return 0;
    }
    // The space must go back before the next delta is opened, because load_mark is overwritten
    // then. Only a delta without records leads on to the next one; other failures end the walk.
    dp_close_walk(ctx);
    if (status != KV_ERR_NO_MORE_RECORDS) return status;
    ++ctx->relevant_index;
  }
}

uint32_t dp_first_record(dp_context* ctx, component_record* record, uint32_t* data_offset) {
  // Closing first allows a restart in the middle of a walk without losing arena space.
  dp_close_walk(ctx);
  ctx->relevant_index = 0;
  return open_from(ctx, record, data_offset);
}

uint32_t dp_next_record(dp_context* ctx, component_record* record, uint32_t* data_offset) {
  // After the end or a failure the walk is closed, so further calls keep answering that there are
  // no more records.
  if (!ctx->open) return KV_ERR_NO_MORE_RECORDS;
  uint32_t status = next_component_record(&ctx->walk, record);
  if (status == 0) {
    if (data_offset)
      *data_offset = ctx->component_offset + ctx->walk.header.words[CH_PART2_END] + record->words[CR_DATA_OFFSET];
    return 0;
  }
  dp_close_walk(ctx);
  if (status != KV_ERR_NO_MORE_RECORDS) return status;
  // The current delta is used up; the walk goes on with the first record of a later one, so
  // callers see one continuous sequence.
  ++ctx->relevant_index;
  return open_from(ctx, record, data_offset);
}

// Finds the entry whose partition is named `name`, copying the name into
// the arena first.
static uint32_t find_partition(const uint16_t* name, uint32_t length, partition_entry* entries, uint32_t count,
                               uint32_t* index) {
  // length counts 16-bit units. kv_wcscmp receives no length, so the copied units must include the
  // terminating zero.
  uintptr_t copy = efd_scratch_alloc_start(&efd_scratch, 2 * length);
  if (!copy) {
    kv_trace("KV Error - %x - Cannot allocate RAM for partition name - requested size is 0x%x\n", KV_ERR_NO_RAM, 2 * length);
    return KV_ERR_NO_RAM;
  }
  kv_memcpy(reinterpret_cast<void*>(copy), name, 2 * length);
  const uint16_t* text = reinterpret_cast<const uint16_t*>(copy);
  uint32_t status = KV_ERR_NOT_ON_DEVICE;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t* own = reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(entries[i].w[PE_PARAMS + PP_NAME]));
    // Partitions without a name are passed over.
    if (own && kv_wcscmp(own, text) == 0) {
      *index = i;
      status = 0;
      break;
    }
  }
  efd_scratch_release_start(&efd_scratch, copy);
  if (status) kv_trace("KV Error - %x - Partition name exists in the delta but not on the device\n", KV_ERR_NOT_ON_DEVICE);
  return status;
}

uint32_t dp_record_partition(const component_record* record, partition_entry* entries, uint32_t count, uint32_t* index) {
  // Action 2 names its partition in a different string than the other actions do.
  const uint32_t which = record->words[CR_ACTION] == 2 ? CR_NAME2 : CR_NAME4;
  const uint16_t* name = nullptr;
  uint32_t length = 0;
  uint32_t status = record_string(record, which, &name, &length);
  if (status) return status;
  if (length == 0) {
    kv_trace("KV Error - %x - Partition name exists in the delta but not on the device\n", KV_ERR_NOT_ON_DEVICE);
    return KV_ERR_NOT_ON_DEVICE;
  }
  return find_partition(name, length, entries, count, index);
}

// Fills PE_SOURCE of each target entry with the index of the partition its data comes from. If a
// record names partition 0 as source and partition 1 as target, entries[1] gets source 0. When
// several records match the same target, the last one read wins.
uint32_t dp_map_partitions(dp_context* ctx, const KV_PartitionParams* partitions, partition_entry* entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    entries[i].w[PE_INDEX] = i;
    entries[i].w[PE_PARAMS + PP_NAME] = partitions[i].name;
    // 0xFFFFFFFF stands for no source found, and entries no record matches keep it.
    entries[i].w[PE_SOURCE] = 0xFFFFFFFFu;
  }
  component_record record;
  // The context keeps this setting, so later record walks on it verify as well.
  ctx->verify = 1;
  uint32_t status = dp_first_record(ctx, &record, nullptr);
  while (status == 0) {
    static const uint32_t kSources[2] = {CR_NAME3, CR_NAME5};
    for (uint32_t s = 0; s < 2 && status == 0; ++s) {
      const uint16_t* name = nullptr;
      uint32_t length = 0;
      status = record_string(&record, kSources[s], &name, &length);
      // An empty first source name also skips the second one.
      if (status || length == 0) break;
      for (uint32_t p = 0; p < count; ++p) {
        const uint16_t* own = reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(partitions[p].name));
        // A source name unknown to the device is ignored, but once a source matches, a target
        // missing from the entries fails the whole mapping.
        if (own && kv_wcscmp(own, name) == 0) {
          uint32_t e = 0;
          status = dp_record_partition(&record, entries, count, &e);
          if (status == 0) entries[e].w[PE_SOURCE] = p;
          break;
        }
      }
    }
    if (status) break;
    // Looking at entry 0 first avoids scanning all entries after each record while that one is
    // still open. Once all have a source the walk ends early and later records are not read.
    if (entries[0].w[PE_SOURCE] != 0xFFFFFFFFu) {
      bool all = true;
      for (uint32_t i = 0; i < count; ++i) all = all && entries[i].w[PE_SOURCE] != 0xFFFFFFFFu;
      if (all) {
        dp_close_walk(ctx);
        return 0;
      }
    }
    status = dp_next_record(ctx, &record, nullptr);
  }
  dp_close_walk(ctx);
  return status == KV_ERR_NO_MORE_RECORDS ? 0 : status;
}

// Sets flags[p] for each partition that some relevant component delta touches.
// mark_component_entries clears its marks on each call, so the union over all deltas is gathered
// in flags.
uint32_t dp_mark_partitions(dp_context* ctx, uint8_t* flags, uint32_t count, partition_entry* entries) {
  uintptr_t marks = efd_scratch_alloc_start(&efd_scratch, count);
  if (!marks) {
    kv_trace("KV Error - %x - Cannot allocate RAM for relevant partition information. Requested 0x%x bytes.\n",
             KV_ERR_NO_RAM, count);
    return KV_ERR_NO_RAM;
  }
  uint8_t* mark = reinterpret_cast<uint8_t*>(marks);
  kv_memset(mark, 0, count);
  kv_memset(flags, 0, count);
  uint32_t marked = 0;
  uint32_t status = 0;
  for (uint32_t index = 0; status == 0 && marked < count; ++index) {
    component_walk walk;
    // Releasing to this point after each pass means only one decoded delta occupies the arena at a
    // time. The break below skips that release, but freeing marks afterwards reaches further back
    // and covers it.
    const uintptr_t mark_before = efd_scratch.current_start;
    uintptr_t load = 0;
    status = dp_open_component(ctx, index, &walk, nullptr, &load, 0);
    if (status == KV_ERR_NO_MORE_DELTAS) {
      status = 0;
      break;
    }
    if (status == 0) {
      status = mark_component_entries(&walk, mark, count, entries);
      for (uint32_t p = 0; status == 0 && p < count; ++p) {
        // Only newly flagged partitions count, since marked reaching count ends the search. If one
        // delta touches partitions 0 and 2 and the next only 2, marked stays at 2.
        if (mark[p] && !flags[p]) {
          flags[p] = 1;
          ++marked;
        }
      }
    }
    efd_scratch_release_start(&efd_scratch, mark_before);
  }
  efd_scratch_release_start(&efd_scratch, marks);
  return status;
}

// The walk must have been opened with a stream. It stops early once all partitions are marked, and
// a record naming an unknown partition fails the call.
uint32_t mark_component_entries(component_walk* walk, uint8_t* marks, uint32_t count, partition_entry* entries) {
  kv_memset(marks, 0, count);
  uint32_t marked = 0;
  component_record record;
  uint32_t status = first_component_record(walk, &record);
  while (status == 0 && marked < count) {
    uint32_t p = 0;
    status = dp_record_partition(&record, entries, count, &p);
    if (status) return status;
    if (!marks[p]) {
      marks[p] = 1;
      ++marked;
    }
    status = next_component_record(walk, &record);
  }
  return status == KV_ERR_NO_MORE_RECORDS ? 0 : status;
}

uint32_t dp_check_component_versions(dp_context* ctx, uint32_t) {
  for (uint32_t index = 0;; ++index) {
    component_walk walk;
    // No stream is requested, so the versions are compared from the headers alone without walking
    // records.
    uint32_t status = dp_open_component(ctx, index, &walk, nullptr, nullptr, 0);
    if (status == KV_ERR_NO_MORE_DELTAS) return 0;
    if (status) return status;
    if (walk.header.words[CH_VERSION] != KV_UPI_VERSION) {
      kv_trace("KV Error - %x - Mismatch between component delta of version %d and UPI of version %d\n",
               KV_ERR_COMPONENT_VERSION, walk.header.words[CH_VERSION], KV_UPI_VERSION);
      return KV_ERR_COMPONENT_VERSION;
    }
  }
}

// One delta with the bit set is enough for a 1, but the loop still goes through the remaining
// deltas, so an unreadable later one fails the call. The answer is complete only when the status
// is 0.
uint32_t dp_needs_installer_recreation(dp_context* ctx, uint8_t* answer) {
  *answer = 0;
  for (uint32_t index = 0;; ++index) {
    component_walk walk;
    uint32_t offset = 0;
    uint32_t status = dp_open_component(ctx, index, &walk, &offset, nullptr, 0);
    if (status == KV_ERR_NO_MORE_DELTAS) return 0;
    if (status) return status;
    uint32_t first[4], second[4];
    const uint64_t a = static_cast<uint64_t>(offset) + walk.header.words[CH_BLOCK1];
    const uint64_t b = static_cast<uint64_t>(offset) + walk.header.words[CH_BLOCK2];
    // read_words takes a 32-bit offset, so a block whose 16 bytes would reach past that range is
    // rejected before the casts below.
    if (a + 16 > 0xFFFFFFFFull || b + 16 > 0xFFFFFFFFull) return KV_ERR_CORRUPT;
    status = read_words(static_cast<uint32_t>(a), first, 4);
    if (status) return status;
    status = read_words(static_cast<uint32_t>(b), second, 4);
    if (status) return status;
    if (first[2] & 1u) *answer = 1;
  }
}
