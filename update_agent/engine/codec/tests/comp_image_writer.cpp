/*
 * Cuts segments into chunks, deflates each chunk by itself and builds the physical image, the
 * decompressed view and the segment records in one pass. P and D carry the end of the previous
 * segment in the two views. Chunk lengths, marked runs and the blob can follow only when all
 * segments are done, because the layout stores them after the last segment record. A final pass
 * inflates the front part of chunks to find where each sector starts in the decompressed view.
 */
#include "comp_image_writer.h"

#include "engine/codec/zhandlers.h"

#include "section_writer.h"

namespace codec_test {

namespace {
// The stream encodings are the engine writer's own.
void put16(Bytes *b, uint32_t v) { kvgen::put_u16(*b, v); }
void put32(Bytes *b, uint32_t v) { kvgen::put_u32(*b, v); }
void put_varint(Bytes *b, uint32_t v) { kvgen::put_varint(*b, v); }

struct ChunkOut {
  uint32_t phys_start, phys_len, dec_start, dec_len;
  bool compressed;
  Bytes packed;
  uint32_t mode;
};
}  // namespace

CompImage write_comp_image(const std::vector<SegmentPlan> &segments, uint32_t chunk_size, uint32_t sector_size,
                           uint32_t mode, uint32_t param, const Bytes &header_fields, bool compat_table) {
  CompImage out;
  Bytes blob = header_fields;
  blob.push_back((uint8_t)mode);
  blob.push_back((uint8_t)param);
  // Four bytes are held for the entry count, which is known only after the segments are done.
  Bytes table(4, 0);
  uint32_t table_entries = 0;
  auto add_entry = [&](uint32_t key, const Bytes &entry) {
    put32(&table, key);
    put32(&table, (uint32_t)entry.size());
    table.insert(table.end(), entry.begin(), entry.end());
    table_entries++;
  };
  std::vector<ChunkOut> chunks;
  std::vector<std::vector<uint32_t>> chunk_lengths(segments.size());
  std::vector<bool> marks;
  Bytes head;
  put16(&head, (uint32_t)segments.size());
  put32(&head, chunk_size);
  uint64_t P = 0, D = 0;
  for (size_t si = 0; si < segments.size(); si++) {
    const SegmentPlan &s = segments[si];
    out.image.insert(out.image.end(), s.gap, 0xEE);
    // The decompressed start is rounded up to a word: D = 3412 with a gap of 5 gives 3417, then
    // 3420, so the view grows by 8 bytes where the image grows by 5.
    uint64_t ps = P + s.gap, ds = (D + s.gap + 3) & ~3ull;
    // Gap bytes sit right before the segment in both views; the alignment
    // padding in front of them shows the physical bytes before the gap
    // (0xFF before position 0).
    for (uint64_t x = D; x < ds; x++) {
      // Lines up the ends, so that x = ds - 1 shows image byte ps - 1. With ps = 2617 and ds =
      // 3420, x = 3412 shows byte 2609, three bytes before the gap.
      int64_t at = (int64_t)x + (int64_t)ps - (int64_t)ds;
      out.view.push_back(at < 0 ? 0xFF : out.image[(size_t)at]);
    }
    const bool own = s.mode >= 0;
    const uint32_t seg_mode = own ? (uint32_t)s.mode : mode, seg_param = own ? s.param : param;
    Bytes seg_blob = own ? s.header_fields : header_fields;
    seg_blob.push_back((uint8_t)seg_mode);
    seg_blob.push_back((uint8_t)seg_param);
    bool segment_entry = false;
    uint32_t cs = s.one_chunk ? (uint32_t)s.content.size() : chunk_size;
    // Rounds up, so 2900 bytes in chunks of 1000 make three. Empty content is split off first
    // because a one-chunk segment would then divide by zero.
    size_t n = s.content.empty() ? 0 : (s.content.size() + cs - 1) / cs;
    uint32_t phys = 0;
    for (size_t c = 0; c < n; c++) {
      size_t from = c * cs, len = s.content.size() - from < cs ? s.content.size() - from : cs;
      Bytes raw(s.content.begin() + (long)from, s.content.begin() + (long)(from + len));
      bool marked = c < s.marked.size() && s.marked[c];
      Bytes packed = marked ? raw : engine_deflate(raw, seg_mode, seg_param, seg_blob, 0, s.kind);
      // The layout has no flag for a stored chunk; equal physical and decompressed lengths are the
      // sign of it. A deflated chunk must therefore be strictly shorter.
      bool compressed = !marked && packed.size() < raw.size();
      if (!compressed) packed = raw;
      ChunkOut co{(uint32_t)(ps + phys), (uint32_t)packed.size(), (uint32_t)(ds + from), (uint32_t)len, compressed,
                  packed, seg_mode};
      if (compat_table && compressed) {
        // Keyed at the segment's start even when its first chunks are stored, and added once, at
        // the first deflated chunk.
        if (!segment_entry) add_entry((uint32_t)ps, seg_blob);
        segment_entry = true;
        if (co.phys_start != ps) add_entry(co.phys_start % 4 ? co.phys_start : co.phys_start | 2u, seg_blob);
      }
      chunks.push_back(co);
      out.image.insert(out.image.end(), packed.begin(), packed.end());
      // The last length is left out because it follows from the total: 2100 - 800 - 1000 = 300.
      if (c + 1 < n) chunk_lengths[si].push_back((uint32_t)packed.size());
      phys += (uint32_t)packed.size();
      out.chunk_ends.push_back((uint32_t)(ps + phys));
      out.chunk_modes.push_back(seg_mode);
      marks.push_back(marked);
    }
    out.view.insert(out.view.end(), s.content.begin(), s.content.end());
    put16(&head, s.kind);
    put32(&head, s.gap);
    put32(&head, (s.one_chunk ? 0x80000000u : 0u) | (uint32_t)s.content.size());
    put32(&head, phys);
    P = ps + phys;
    D = ds + s.content.size();
  }
  for (const auto &lens : chunk_lengths)
    for (uint32_t len : lens) {
      // 0xFFFF announces a 32-bit length, so a length of exactly 65535 must take the long form
      // too.
      if (len < 0xFFFF) {
        put16(&head, len);
      } else {
        put16(&head, 0xFFFF);
        put32(&head, len);
      }
    }
  // Marked runs: skip, mark, skip, ... over the chunk table.
  std::vector<uint32_t> runs;
  // Runs start with an unmarked one, so a marked first chunk gives a leading 0. Marks no, no, yes,
  // yes, yes, no give 2, 3, 1.
  bool want = false;
  uint32_t run = 0;
  for (bool m : marks) {
    if (m == want) {
      run++;
    } else {
      runs.push_back(run);
      want = !want;
      run = 1;
    }
  }
  runs.push_back(run);
  for (uint32_t r : runs) put_varint(&head, r);
  if (compat_table) {
    for (int i = 0; i < 4; i++) table[i] = (uint8_t)(table_entries >> (8 * i));
    blob = table;
  }
  put32(&head, (uint32_t)blob.size());
  head.insert(head.end(), blob.begin(), blob.end());
  out.blob = blob;
  out.layout = head;
  out.image.resize((out.image.size() + sector_size - 1) / sector_size * sector_size, 0xFF);

  // Decompressed sector starts: inside a compressed chunk, what the inflate
  // gives up to the sector's physical start, down to a whole word; elsewhere
  // the same offset from the region's start in both views.
  uint32_t count = (uint32_t)(out.image.size() / sector_size);
  // The extra element is the start for the position just past the last sector.
  out.sector_starts.assign(count + 1, 0);
  uint32_t saved_mode = zc_compat_mode;
  zc_compat_mode = mode;
  static uint8_t window[32768];
  Bytes tmp(chunk_size > 65536 ? chunk_size + 16 : 65536 + 16);
  for (uint32_t k = 0; k <= count; k++) {
    uint64_t p = (uint64_t)k * sector_size;
    uint64_t dec = p;  // before the first segment
    for (const ChunkOut &c : chunks) {
      // Chunks are in physical order, so the first one beyond p ends the search and dec keeps the
      // value set from the chunk before it.
      if (p < c.phys_start) break;
      if (p >= c.phys_start + c.phys_len) {
        dec = (uint64_t)c.dec_start + c.dec_len + (p - (c.phys_start + c.phys_len));
        continue;
      }
      if (!c.compressed) {
        dec = c.dec_start + (p - c.phys_start);
      } else if (p == c.phys_start) {
        dec = c.dec_start;
      } else {
        if (tmp.size() < c.dec_len + 16) tmp.resize(c.dec_len + 16);
        // A segment may have its own mode, so the global must match this chunk before its data is
        // inflated.
        zc_compat_mode = c.mode;
        int32_t got = z_inflate_chunk(c.packed.data(), tmp.data(), nullptr, nullptr, nullptr, nullptr, window,
                                      (uint32_t)(p - c.phys_start), 0, nullptr, nullptr, (uint32_t)tmp.size());
        // A prefix that yields 1003 bytes counts as 1000, and a negative result counts as 0.
        dec = c.dec_start + ((uint32_t)(got < 0 ? 0 : got) & ~3u);
      }
      break;
    }
    out.sector_starts[k] = (uint32_t)dec;
  }
  zc_compat_mode = saved_mode;
  return out;
}

void append_checkpoint_table(Bytes *stream, uint32_t area_size,
                             const std::vector<std::pair<uint16_t, Bytes>> &records) {
  // The area size is the caller's figure and is not checked against the records, so a test can
  // state one that is too small.
  put32(stream, area_size);
  for (const auto &r : records) {
    put16(stream, r.first);
    put16(stream, (uint32_t)r.second.size());
    stream->insert(stream->end(), r.second.begin(), r.second.end());
  }
  // This value ends the table where a sector number would stand, so no record can use sector
  // 0xFFFF.
  put16(stream, 0xFFFF);
}

}  // namespace codec_test
