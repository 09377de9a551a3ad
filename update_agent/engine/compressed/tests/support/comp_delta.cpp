#include "comp_delta.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "codec_test_support.h"
#include "engine/core_state.h"
#include "engine/engine_lib.h"
#include "engine/filter/code_filter.h"
#include "filter_writer.h"
#include "inflate_checkpoint.h"
#include "engine/kv_engine.h"

namespace comp_gen {

namespace {

[[noreturn]] void fault(const char* what) {
  fprintf(stderr, "comp_delta: %s\n", what);
  abort();
}

uint32_t align4(uint64_t v) { return static_cast<uint32_t>((v + 3) & ~3ull); }

uint32_t signature(const Bytes& image, uint32_t sector, uint32_t ss, const std::vector<kvgen::Excluded>& excluded = {},
                   bool new_column = false) {
  uint32_t from = sector * ss;
  uint32_t n = std::min<uint32_t>(ss, static_cast<uint32_t>(image.size()) - from);
  return kvgen::excluded_signature(excluded, new_column, image.data() + from, from, n, 0);
}

}  // namespace

template <typename Inflated>
void fill_starts(Image* out, Inflated inflated);

namespace {

// An image spec of `segments` empty segments deflated under (mode, param)
// with the member header fields `header`.
ImageSpec spec_under(uint32_t mode, uint32_t param, const Bytes& header, size_t segments) {
  ImageSpec spec;
  spec.mode = mode;
  spec.param = param;
  spec.header_fields = header;
  spec.segments.resize(segments);
  return spec;
}

}  // namespace

ImageSpec text_and_code_spec(uint32_t mode, uint32_t param, const Bytes& header, uint32_t gap1, bool stored_and_marked) {
  ImageSpec spec = spec_under(mode, param, header, 2);
  spec.segments[0].gap = 300;
  spec.segments[0].content = codec_test::make_text(30000, 41);
  spec.segments[1].gap = gap1;
  spec.segments[1].content = codec_test::make_arm_code(9000, 42);
  if (stored_and_marked) {
    const Bytes noise = codec_test::make_random(4096, 43);
    spec.segments[1].content.insert(spec.segments[1].content.begin() + 4096, noise.begin(), noise.end());
    spec.segments[1].marked = {false, false, false, true};
  }
  return spec;
}

ImageSpec member_header_across_a_sector_spec(uint32_t mode, uint32_t param, const Bytes& header, SegmentEditFn edit,
                                             uint32_t into_member) {
  ImageSpec spec = spec_under(mode, param, header, 1);
  spec.segments[0].content = codec_test::make_text(20000, 71);
  // Where the second member starts in the edited content's image without a
  // gap; the gap moves it to `into_member` bytes before a sector start.
  std::vector<codec_test::SegmentPlan> probe = spec.segments;
  edit(0, probe[0].content);
  const codec_test::CompImage w =
      codec_test::write_comp_image(probe, spec.chunk_size, spec.sector_size, mode, param, header, false);
  if (w.chunk_ends.size() < 2 || into_member >= spec.sector_size) fault("no second member to move");
  const uint32_t ss = spec.sector_size;
  spec.segments[0].gap = (2 * ss - into_member - w.chunk_ends[0] % ss) % ss;
  return spec;
}

Image make_image(const ImageSpec& spec) {
  Image im;
  im.spec = spec;
  im.written = codec_test::write_comp_image(spec.segments, spec.chunk_size, spec.sector_size, spec.mode, spec.param,
                                            spec.header_fields, spec.compat_table);
  const codec_test::CompImage& w = im.written;
  uint64_t P = 0, D = 0;
  size_t entry = 0;
  for (const codec_test::SegmentPlan& plan : spec.segments) {
    if (plan.content.empty()) fault("a segment without content");
    Segment g;
    g.ps = static_cast<uint32_t>(P + plan.gap);
    g.ds = align4(D + plan.gap);
    g.chunk_size = plan.one_chunk ? static_cast<uint32_t>(plan.content.size()) : spec.chunk_size;
    g.chunks = static_cast<uint32_t>((plan.content.size() + g.chunk_size - 1) / g.chunk_size);
    g.first_chunk = static_cast<uint32_t>(im.chunks.size());
    uint32_t at = g.ps;
    const uint32_t de = g.ds + static_cast<uint32_t>(plan.content.size());
    for (uint32_t c = 0; c < g.chunks; ++c) {
      if (entry >= w.chunk_ends.size()) fault("chunk table shorter than the segments");
      Chunk ch;
      ch.ps = at;
      ch.pe = w.chunk_ends[entry++];
      ch.ds = g.ds + c * g.chunk_size;
      ch.de = std::min(ch.ds + g.chunk_size, de);
      ch.compressed = ch.pe - ch.ps < ch.de - ch.ds;
      im.chunks.push_back(ch);
      at = ch.pe;
    }
    g.pe = at;
    g.de = de;
    im.segments.push_back(g);
    P = g.pe;
    D = g.de;
  }
  if (w.view.size() != D) fault("the codec writer's view has another length");
  // Every deflated chunk must inflate back to its content under the image's
  // mode (by zlib): a gzip-member mode whose header fields are missing, for
  // one, writes a member that nothing can read, and a delta over it would
  // be a test fault rather than an engine finding.
  for (size_t i = 0; i < im.chunks.size(); ++i) {
    const Chunk& c = im.chunks[i];
    if (!c.compressed) continue;
    if (!zlib_inflates_to(Bytes(w.image.begin() + c.ps, w.image.begin() + c.pe), wrapper_of_mode(w.chunk_modes.at(i)),
                          Bytes(w.view.begin() + c.ds, w.view.begin() + c.de)))
      fault("a deflated chunk does not inflate back to its content (gzip modes need the member header fields)");
  }
  im.view = w.view;
  im.view.insert(im.view.end(), w.image.begin() + static_cast<long>(P), w.image.end());
  fill_starts(&im, [&](const Chunk&, uint32_t k) { return w.sector_starts[k]; });
  return im;
}

// Decompressed start and checkpoint need of every sector, from the chunks;
// `inflated(chunk, k)` gives the start of sector k inside a deflated chunk.
template <typename Inflated>
void fill_starts(Image* out, Inflated inflated) {
  Image& im = *out;
  const codec_test::CompImage& w = im.written;
  const uint32_t ss = im.spec.sector_size;
  if (w.image.size() % ss) fault("image not in whole sectors");
  const uint32_t count = static_cast<uint32_t>(w.image.size() / ss);
  im.starts.assign(count + 1, 0);
  im.mid_chunk.assign(count, false);
  for (uint32_t k = 1; k <= count; ++k) {
    const uint32_t x = k * ss;
    const Chunk* in = nullptr;
    for (const Chunk& c : im.chunks)
      if (c.ps <= x && x < c.pe) in = &c;
    if (in) {
      if (in->compressed && x > in->ps) {
        // What the inflate gives up to the sector's start, down to a word.
        im.starts[k] = inflated(*in, k);
        im.mid_chunk[k] = true;
      } else {
        // Inside a stored chunk too the share starts at a whole word of
        // the view; the bytes of that word before the sector's start are
        // its carry bytes.
        im.starts[k] = x > in->ps ? (in->ds + (x - in->ps)) & ~3u : in->ds;
      }
      continue;
    }
    // A gap (or the bytes after the last segment): congruent with the next
    // segment's offset between the views, the last one's after it.
    const Segment* next = nullptr;
    for (const Segment& g : im.segments)
      if (!next && g.ps > x) next = &g;
    const Segment& ref = next ? *next : im.segments.back();
    im.starts[k] = next ? x + (ref.ds - ref.ps) : x + (ref.de - ref.pe);
  }
  if (im.starts[count] != im.view.size()) fault("sector starts do not end at the view's end");
  for (uint32_t k = 0; k < count; ++k)
    if (im.starts[k] > im.starts[k + 1]) fault("sector starts go backwards");
}

Image image_from_layout(const Bytes& physical, const Bytes& layout, const Bytes& view,
                        const std::vector<ForeignSegment>& segments, uint32_t chunk_size, uint32_t sector_size,
                        uint32_t mode) {
  Image im;
  im.spec.chunk_size = chunk_size;
  im.spec.sector_size = sector_size;
  im.spec.mode = mode;
  im.written.image = physical;
  im.written.layout = layout;
  im.view = view;
  uint64_t D = 0;
  for (const ForeignSegment& f : segments) {
    Segment g;
    g.ps = f.ps;
    g.pe = f.pe;
    g.ds = align4(D + (f.ps - (im.segments.empty() ? 0 : im.segments.back().pe)));
    g.de = g.ds + f.decompressed_length;
    g.chunk_size = chunk_size;
    g.chunks = static_cast<uint32_t>(f.chunk_ends.size());
    g.first_chunk = static_cast<uint32_t>(im.chunks.size());
    uint32_t at = f.ps;
    for (uint32_t c = 0; c < g.chunks; ++c) {
      Chunk ch;
      ch.ps = at;
      ch.pe = f.chunk_ends[c];
      ch.ds = g.ds + c * chunk_size;
      ch.de = std::min(ch.ds + chunk_size, g.de);
      ch.compressed = ch.pe - ch.ps < ch.de - ch.ds;
      im.chunks.push_back(ch);
      at = ch.pe;
    }
    if (at != f.pe) fault("chunk ends do not reach the segment's end");
    im.segments.push_back(g);
    D = g.de;
  }
  if (im.view.size() != D + (physical.size() - (segments.empty() ? 0 : segments.back().pe)))
    fault("the view does not end with the image");
  fill_starts(&im, [&](const Chunk& c, uint32_t k) {
    // What the inflate gives up to the sector's start, down to a word.
    const Bytes chunk(physical.begin() + c.ps, physical.begin() + c.pe);
    const Bytes content(im.view.begin() + c.ds, im.view.begin() + c.de);
    const uint32_t at = k * sector_size - c.ps;
    const uint32_t run_end = std::min<uint32_t>(at + sector_size, c.pe - c.ps);
    return c.ds + (chunk_checkpoints(chunk, wrapper_of_mode(mode), content, {at}, {run_end}).at(0).produced & ~3u);
  });
  return im;
}

uint32_t share_start(const Image& im, const std::vector<uint32_t>& position, uint32_t s) {
  const uint32_t count = im.sectors();
  if (s == 0) return 0;
  if (s >= count) return static_cast<uint32_t>(im.view.size());
  const uint32_t ss = im.spec.sector_size, x = s * ss, p = im.starts[s];
  const Segment* S = nullptr;
  for (const Segment& g : im.segments)
    if (g.ps < x && x < g.pe) S = &g;
  if (!S || p < S->ds) return p;
  // The chunk that holds the sector's physical start, and p's offset in it.
  uint32_t r = p - S->ds, c = r / S->chunk_size;
  if (c >= S->chunks) c = S->chunks - 1;
  if (c > 0 && im.chunks[S->first_chunk + c - 1].pe > x) --c;
  uint32_t o = r - c * S->chunk_size;
  if (position[s] <= position[s - 1]) {
    // Written before the sector in front: it rebuilds the straddling chunk.
    uint32_t back = p - o;
    if (back > im.starts[s - 1]) return back;
  } else {
    uint32_t forward = p + std::min(S->chunk_size - o, S->de - p);
    if (forward < im.starts[s + 1]) return forward;
  }
  return p;
}

void finish_section(Section* sec, const std::vector<kvgen::Op>& ops, const SectionSpec& spec);

// Sector checkpoints of an image for every sector that starts inside a
// deflated chunk, made by the writer's own reading of the chunk's deflate
// data (inflate_checkpoint.h): a resumed run inflates a rewritten sector of
// the new image from them, and the old image's give the size of the source
// checkpoint records the back buffers hold.
std::vector<std::pair<uint16_t, Bytes>> sector_checkpoints(const Image& im) {
  std::vector<std::pair<uint16_t, Bytes>> out;
  const uint32_t ss = im.spec.sector_size;
  for (size_t i = 0; i < im.chunks.size(); ++i) {
    const Chunk& c = im.chunks[i];
    if (!c.compressed) continue;
    std::vector<uint32_t> offsets, ends, sectors;
    for (uint32_t t = c.ps / ss + 1; static_cast<uint64_t>(t) * ss < c.pe && t < im.sectors(); ++t) {
      if (!im.mid_chunk[t]) continue;
      offsets.push_back(t * ss - c.ps);
      ends.push_back(std::min<uint32_t>((t + 1) * ss, c.pe) - c.ps);
      sectors.push_back(t);
    }
    if (offsets.empty()) continue;
    const Bytes physical(im.physical().begin() + c.ps, im.physical().begin() + c.pe);
    const Bytes content(im.view.begin() + c.ds, im.view.begin() + c.de);
    const uint32_t mode = i < im.written.chunk_modes.size() ? im.written.chunk_modes[i] : im.spec.mode;
    const std::vector<SectorCheckpoint> made = chunk_checkpoints(physical, wrapper_of_mode(mode), content, offsets, ends);
    for (size_t k = 0; k < made.size(); ++k) {
      if (im.starts[sectors[k]] != c.ds + (made[k].produced & ~3u)) fault("a sector checkpoint at another decompressed start");
      out.push_back({static_cast<uint16_t>(sectors[k]), made[k].bytes});
    }
  }
  return out;
}

std::unique_ptr<Section> make_section(const Image& old_image, const SectionSpec& spec) {
  std::unique_ptr<Section> sec(new Section);
  sec->old_image = old_image;
  ImageSpec ns = old_image.spec;
  ns.segments.clear();
  for (const SegmentEdit& e : spec.segments) {
    codec_test::SegmentPlan plan;
    plan.gap = e.gap;
    plan.one_chunk = e.one_chunk;
    plan.marked = e.marked;
    // The segment keeps its codec (kind word, mode, header fields).
    const size_t i = ns.segments.size();
    if (i < old_image.spec.segments.size()) {
      const codec_test::SegmentPlan& was = old_image.spec.segments[i];
      plan.kind = was.kind;
      plan.mode = was.mode;
      plan.param = was.param;
      plan.header_fields = was.header_fields;
    }
    kvgen::SectionScript part;
    part.ops = e.ops;
    plan.content = kvgen::section_content(old_image.view, part);
    if (!e.content.empty()) {
      if (e.content.size() != plan.content.size()) fault("a filtered segment's content has another length than its ops");
      plan.content = e.content;
    }
    ns.segments.push_back(plan);
  }
  sec->new_image = make_image(ns);
  const Image& ni = sec->new_image;
  // What the ops build: the new view with the filtered segments' bytes
  // before the filter.
  Bytes ops_view;
  for (size_t i = 0; i < spec.segments.size(); ++i) {
    if (spec.segments[i].content.empty()) continue;
    if (ops_view.empty()) ops_view = ni.view;
    kvgen::SectionScript part;
    part.ops = spec.segments[i].ops;
    const Bytes built = kvgen::section_content(old_image.view, part);
    std::copy(built.begin(), built.end(), ops_view.begin() + ni.segments[i].ds);
  }

  // The whole new view: padding and gap bytes as literals, each segment's
  // ops, then the bytes after the last segment.
  std::vector<kvgen::Op> ops;
  uint32_t at = 0;
  for (size_t i = 0; i < spec.segments.size(); ++i) {
    const Segment& g = ni.segments[i];
    ops.push_back(kvgen::Op::literal(Bytes(ni.view.begin() + at, ni.view.begin() + g.ds)));
    for (const kvgen::Op& op : spec.segments[i].ops) ops.push_back(op);
    at = g.de;
  }
  ops.push_back(kvgen::Op::literal(Bytes(ni.view.begin() + at, ni.view.end())));
  finish_section(sec.get(), ops, spec);
  if (!ops_view.empty() && !spec.code_filter) fault("segments with their own content need a code filter");
  if (spec.code_filter) {
    sec->view.ops_view = ops_view;
    spec.code_filter(old_image, ni, &sec->view.filter_prefix, &sec->view.stream4, &sec->view.stream5);
  }
  return sec;
}

std::unique_ptr<Section> make_section_to(const Image& old_image, const Image& new_image, const SectionSpec& spec) {
  std::unique_ptr<Section> sec(new Section);
  sec->old_image = old_image;
  sec->new_image = new_image;
  const Bytes &a = old_image.view, &b = new_image.view;
  std::vector<kvgen::Op> ops;
  size_t i = 0;
  const size_t common = std::min(a.size(), b.size());
  while (i < common) {
    bool same = a[i] == b[i];
    size_t j = i;
    while (j < common && (a[j] == b[j]) == same) ++j;
    if (same) {
      ops.push_back(kvgen::Op::copy(static_cast<uint32_t>(i), static_cast<uint32_t>(j - i)));
    } else {
      Bytes add;
      for (size_t x = i; x < j; ++x) add.push_back(static_cast<uint8_t>(b[x] - a[x]));
      ops.push_back(kvgen::Op::diff(static_cast<uint32_t>(i), add));
    }
    i = j;
  }
  if (b.size() > common) ops.push_back(kvgen::Op::literal(Bytes(b.begin() + static_cast<long>(common), b.end())));
  finish_section(sec.get(), ops, spec);
  if (spec.code_filter) {
    sec->view.ops_view = b;
    spec.code_filter(old_image, new_image, &sec->view.filter_prefix, &sec->view.stream4, &sec->view.stream5);
  }
  return sec;
}

std::unique_ptr<Section> make_section_from_ops(const Image& old_image, const Image& new_image,
                                               const std::vector<kvgen::Op>& ops, const SectionSpec& spec) {
  std::unique_ptr<Section> sec(new Section);
  sec->old_image = old_image;
  sec->new_image = new_image;
  kvgen::SectionScript part;
  part.ops = ops;
  const Bytes built = kvgen::section_content(old_image.view, part);
  if (built.size() != new_image.view.size()) fault("the ops build a view of another length than the new image's");
  if (!spec.code_filter && built != new_image.view) fault("the ops do not build the new view");
  finish_section(sec.get(), ops, spec);
  if (spec.code_filter) {
    sec->view.ops_view = built;
    spec.code_filter(old_image, new_image, &sec->view.filter_prefix, &sec->view.stream4, &sec->view.stream5);
  }
  return sec;
}

// Checkpoints of the new image's sectors that start inside a stored (or
// marked) chunk at an offset that is not a whole word of the view: the
// sector's share begins with the 1 to 3 bytes of that word before its
// physical start (the carry bytes), which a rebuild of the sector before
// finds nowhere on flash once this sector is written. Each holds only the
// carry bytes and their count: [u16 count + 1][carry][count][u16 0].
std::vector<std::pair<uint16_t, Bytes>> stored_carry_checkpoints(const Image& im) {
  std::vector<std::pair<uint16_t, Bytes>> out;
  const uint32_t ss = im.spec.sector_size;
  for (uint32_t t = 1; t < im.sectors(); ++t) {
    const uint32_t x = t * ss;
    for (const Chunk& c : im.chunks) {
      if (c.compressed || !(c.ps < x && x < c.pe)) continue;
      const uint32_t exact = c.ds + (x - c.ps);
      if (im.starts[t] >= exact || exact - im.starts[t] > 3) continue;
      const uint32_t carry = exact - im.starts[t];
      Bytes cp = {static_cast<uint8_t>(carry + 1), 0};
      cp.insert(cp.end(), im.view.begin() + im.starts[t], im.view.begin() + exact);
      cp.push_back(static_cast<uint8_t>(carry));
      cp.push_back(0);
      cp.push_back(0);
      out.emplace_back(static_cast<uint16_t>(t), cp);
    }
  }
  return out;
}

void finish_section(Section* sec, const std::vector<kvgen::Op>& ops, const SectionSpec& spec) {
  const Image& old_image = sec->old_image;
  const Image& ni = sec->new_image;
  const ImageSpec& ns = ni.spec;
  const uint32_t ss = ns.sector_size;
  if (old_image.spec.sector_size != ss) fault("the images have other sector sizes");

  // Changed sectors, by the signatures the delta carries.
  const uint32_t N = ni.sectors(), M = old_image.sectors(), all = std::max(N, M);
  std::vector<uint32_t> changed;
  for (uint32_t s = 0; s < N; ++s)
    if (s >= M || signature(ni.physical(), s, ss, spec.excluded, true) != signature(old_image.physical(), s, ss, spec.excluded))
      changed.push_back(s);
  if (spec.order == Order::kDescending) std::reverse(changed.begin(), changed.end());
  if (spec.order == Order::kShuffled) {
    std::mt19937 rng(spec.seed);
    for (size_t i = changed.size(); i > 1; --i) std::swap(changed[i - 1], changed[rng() % i]);
  }
  sec->changed = changed;
  std::vector<uint32_t> position(all, 0);
  std::vector<bool> listed(all, false);
  uint32_t k = 0;
  for (uint32_t s : changed) position[s] = k++, listed[s] = true;
  for (uint32_t s = 0; s < all; ++s)
    if (!listed[s]) position[s] = k++;
  for (uint32_t s = 0; s <= N; ++s) sec->limits.push_back(share_start(ni, position, s));

  const uint32_t limit = std::min(ns.chunk_size, ss);
  auto area = [&](const Image& im) {
    return spec.checkpoint_area ? spec.checkpoint_area : (im.sectors() + 1) * (2 * limit + 1024) + 32768;
  };
  Bytes prefix = ni.written.layout;
  prefix.insert(prefix.end(), old_image.written.layout.begin(), old_image.written.layout.end());
  std::vector<std::pair<uint16_t, Bytes>> records = sector_checkpoints(ni);
  if (spec.stored_carry_checkpoints)
    for (auto& r : stored_carry_checkpoints(ni)) records.push_back(r);
  for (uint32_t left_out : spec.without_target_checkpoints)
    records.erase(std::remove_if(records.begin(), records.end(), [&](const auto& r) { return r.first == left_out; }),
                  records.end());
  uint32_t record_bytes = 0;
  for (const auto& r : records) record_bytes += static_cast<uint32_t>(r.second.size());
  // Rounded to 8 bytes: the engine takes more work RAM from the end after the area.
  codec_test::append_checkpoint_table(&prefix, (area(ni) + record_bytes + 7) & ~7u, records);
  codec_test::append_checkpoint_table(&prefix, area(old_image), {});

  kvgen::ViewSection& v = sec->view;
  v.old_view = old_image.view;
  v.new_view = ni.view;
  v.new_physical = ni.physical();
  v.old_starts = old_image.starts;
  v.new_starts = ni.starts;
  v.old_mid_chunk = old_image.mid_chunk;
  // The old image's source checkpoints, made by the writer as those of the
  // new image's table, give the room the back buffers need for their
  // records.
  v.checkpoint_buffers = spec.source_checkpoint_buffers;
  if (spec.keep_every_source_checkpoint) {
    v.old_checkpoint_sizes.assign(old_image.sectors() + 1, 0);
    for (const auto& r : sector_checkpoints(old_image))
      v.old_checkpoint_sizes[r.first] = static_cast<uint32_t>(r.second.size());
    // Sectors starting inside a stored chunk off a whole word keep their
    // carry bytes in a checkpoint of their own once the sector before is
    // rewritten.
    for (const auto& r : stored_carry_checkpoints(old_image))
      v.old_checkpoint_sizes[r.first] = static_cast<uint32_t>(r.second.size());
  }
  v.reuse_buffers = spec.reuse_back_buffers;
  v.stream0_prefix = prefix;
  v.compression = spec.type;
  v.update_order_streams = spec.update_order_streams;
  v.filter_prefix = spec.filter_prefix;
  kvgen::SectionScript& script = sec->script;
  script.offset = spec.offset;
  script.old_length = static_cast<uint32_t>(old_image.physical().size());
  script.ops = ops;
  script.order = changed;
  script.extra_flags = spec.extra_flags;
  script.excluded = spec.excluded;
  script.view = &sec->view;
}

kvgen::Op copy_of(const Image& im, size_t segment, uint32_t from, uint32_t length) {
  const Segment& g = im.segments.at(segment);
  if (from + length > g.de - g.ds) fault("copy past the segment");
  return kvgen::Op::copy(g.ds + from, length);
}

Built built_delta(std::unique_ptr<Section> section, const Bytes& old_physical, uint32_t sector_size,
                  uint32_t block_size, uint32_t flags) {
  Built b;
  b.section = std::move(section);
  b.options.sector_size = sector_size;
  b.options.block_size = block_size;
  b.options.flags = flags;
  b.delta = kvgen::write_delta(old_physical, {b.section->script}, b.options);
  b.device = old_physical;
  b.device.resize(std::max(b.device.size(), b.section->new_image.physical().size()), 0xFF);
  b.expected = kvgen::expected_image(b.device, {b.section->script}, b.options);
  return b;
}

SectionSpec edited_section(const Image& im, uint32_t type, SegmentEditFn edit, Order order, uint32_t gap1) {
  SectionSpec spec;
  spec.type = type;
  spec.order = order;
  for (size_t i = 0; i < im.segments.size(); i++) {
    const Segment& g = im.segments[i];
    Bytes content(im.view.begin() + g.ds, im.view.begin() + g.de);
    edit(i, content);
    SegmentEdit e;
    e.gap = (i == 1 && gap1) ? gap1 : im.spec.segments[i].gap;
    e.marked = im.spec.segments[i].marked;
    e.ops = edited_copy(im, i, 0, content);
    spec.segments.push_back(e);
  }
  return spec;
}

void edit_in_place(size_t i, Bytes& c) {
  c[c.size() / 5] ^= 0x41;
  c[c.size() / 2] ^= 0x13;
  if (i == 0) c[c.size() - 10] ^= 0x77;
}

void edit_grow(size_t i, Bytes& c) {
  if (i == 0) {
    Bytes more = codec_test::make_text(6000, 44);
    c.insert(c.begin() + 9000, more.begin(), more.end());
  }
  c[c.size() / 2] ^= 0x13;
}

void edit_shrink(size_t i, Bytes& c) {
  if (i == 0) c.erase(c.begin() + 4000, c.begin() + 16000);
  c[c.size() / 3] ^= 0x22;
}

std::vector<kvgen::Op> edited_copy(const Image& im, size_t segment, uint32_t from, const Bytes& content) {
  const Segment& g = im.segments.at(segment);
  const uint32_t room = g.de - g.ds > from ? g.de - g.ds - from : 0;
  const uint32_t n = std::min<uint32_t>(room, static_cast<uint32_t>(content.size()));
  std::vector<kvgen::Op> ops;
  uint32_t i = 0;
  while (i < n) {
    const uint32_t base = g.ds + from;
    bool same = im.view[base + i] == content[i];
    uint32_t j = i;
    while (j < n && (im.view[base + j] == content[j]) == same) ++j;
    if (same) {
      ops.push_back(kvgen::Op::copy(base + i, j - i));
    } else {
      Bytes add;
      for (uint32_t x = i; x < j; ++x) add.push_back(static_cast<uint8_t>(content[x] - im.view[base + x]));
      ops.push_back(kvgen::Op::diff(base + i, add));
    }
    i = j;
  }
  if (n < content.size()) ops.push_back(kvgen::Op::literal(Bytes(content.begin() + n, content.end())));
  return ops;
}

namespace {

Bytes read_file(const std::string& path) {
  Bytes bytes = fwriter::read_build_file(path);
  if (bytes.empty()) fault("a program build is missing");
  return bytes;
}

}  // namespace

CodeBuild load_code_build(const std::string& dir, const std::string& name, uint8_t code_kind) {
  CodeBuild b;
  b.old_bin = read_file(dir + "/" + name + "_old.bin");
  b.new_bin = read_file(dir + "/" + name + "_new.bin");
  auto old_sym = fwriter::read_build_symbols(dir + "/" + name + "_old.sym");
  auto new_sym = fwriter::read_build_symbols(dir + "/" + name + "_new.sym");
  b.base = new_sym.at("f0");
  b.head = new_sym.at("inserted") - b.base;
  b.inserted = new_sym.at("f1") - new_sym.at("inserted");
  b.rodata = new_sym.at("words") - b.base;
  b.data = new_sym.at("table") - b.base;
  b.code_kind = code_kind;
  if (old_sym.at("f0") != b.base || b.new_bin.size() != b.old_bin.size() + b.inserted ||
      old_sym.at("f1") + b.inserted != new_sym.at("f1") || old_sym.at("table") + b.inserted != new_sym.at("table"))
    fault("the second build does not move as one block");
  return b;
}

const CodeBuild* test_program(const std::string& isa) {
#ifdef COMP_PROGRAM_DIR
  static const CodeBuild arm = load_code_build(COMP_PROGRAM_DIR, "arm", FILTER_KIND_ARM);
  static const CodeBuild thumb = load_code_build(COMP_PROGRAM_DIR, "thumb", FILTER_KIND_THUMB);
  static const CodeBuild thumb_pools = load_code_build(COMP_PROGRAM_DIR, "thumb_pools", FILTER_KIND_THUMB);
  if (isa == "arm") return &arm;
  if (isa == "thumb") return &thumb;
  if (isa == "thumb_pools") return &thumb_pools;
#endif
  (void)isa;
  return nullptr;
}

Image program_image(const CodeBuild& build, uint32_t mode, uint32_t param, uint32_t text_length, bool one_chunk,
                    uint32_t chunk_size) {
  ImageSpec spec = spec_under(mode, param, Bytes(), 2);
  spec.chunk_size = chunk_size;
  spec.segments[0].gap = 300;
  spec.segments[0].content = codec_test::make_text(text_length, 51);
  spec.segments[1].gap = 41;
  spec.segments[1].content = build.old_bin;
  spec.segments[1].one_chunk = one_chunk;
  return make_image(spec);
}

bool share_continues(const Image& ni, uint32_t at) {
  for (const Chunk& c : ni.chunks)
    if (c.ds < at && at < c.de) return true;
  return false;
}

std::vector<uint32_t> filter_restarts(const Image& ni) {
  std::vector<uint32_t> out;
  for (const Chunk& c : ni.chunks)
    for (uint32_t k = 1; k < ni.sectors(); ++k)
      if (c.ds < ni.starts[k] && ni.starts[k] < c.de) {
        out.push_back(c.ds);
        break;
      }
  return out;
}

PoolsAcrossShares pools_across_shares(const CodeBuild& b, const Image& ni, uint32_t ds) {
  const std::vector<uint32_t>& shares = ni.starts;
  const std::vector<uint32_t> restarts = filter_restarts(ni);
  const Bytes& code = b.new_bin;
  auto word = [](const Bytes& bytes, uint32_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
  };
  auto copied = [&](uint32_t at) {
    if (at < b.head) return word(b.old_bin, at);
    if (at < b.head + b.inserted) return word(code, at);
    return word(b.old_bin, at - b.inserted);
  };
  // 0: the load and the word share a share; 1: every share start between
  // them continues the filter state; 2: one does not; 3: the filter starts
  // again between them.
  auto crossing = [&](uint32_t from, uint32_t to) {
    int worst = 0;
    for (uint32_t s : shares)
      if (s > ds + from && s <= ds + to) worst = std::max(worst, share_continues(ni, s) ? 1 : 2);
    for (uint32_t s : restarts)
      if (s > ds + from && s <= ds + to) worst = 3;
    return worst;
  };
  const bool thumb = b.code_kind == FILTER_KIND_THUMB;
  std::map<uint32_t, int> known;  // pool words read, and the best crossing of a load before them
  for (uint32_t o = 0; o + 4 <= b.rodata; o += thumb ? 2 : 4) {
    uint32_t target = 0;
    if (thumb) {
      const uint32_t h = code[o] | (code[o + 1] << 8);
      if ((h & 0xF800u) != 0x4800u) continue;
      target = (o & ~3u) + 4 + (h & 0xFFu) * 4;
    } else {
      const uint32_t w = word(code, o);
      if ((w & 0x0F5F0000u) != 0x051F0000u) continue;
      target = (w & 0x00800000u) ? o + 8 + (w & 0xFFCu) : o + 8 - (w & 0xFFCu);
    }
    if (target + 4 > code.size() || copied(target) == word(code, target)) continue;
    const int c = o < target ? crossing(o, target) : 2;
    auto it = known.find(target);
    if (it == known.end() || c < it->second) known[target] = c;
  }
  PoolsAcrossShares out;
  for (const auto& k : known) {
    if (k.second == 1) {
      out.carried++;
      out.carried_words.push_back(k.first);
    }
    if (k.second >= 2) {
      out.lost++;
      out.lost_words.push_back(k.first);
    }
    if (k.second == 3) out.across_restart++;
  }
  return out;
}

namespace {

// Kind ranges over the new view for a build at view offset `ns`: the code,
// the text left alone, the initialised data as pointer words, nothing after
// the build.
std::vector<fwriter::Kind> program_kinds(const CodeBuild& build, uint32_t ns) {
  const uint32_t new_size = static_cast<uint32_t>(build.new_bin.size());
  return {{0, FILTER_KIND_NONE},
          {ns, build.code_kind},
          {ns + build.rodata, FILTER_KIND_NONE},
          {ns + build.data, FILTER_KIND_POINTER},
          {ns + new_size, FILTER_KIND_NONE}};
}

// The ops of filtered_program_section's program segment: the code the ops
// copy (`copied`, in old build offsets) around the inserted function, and
// the words at `literals` (new build offsets, sorted, outside the inserted
// function) as literals of their new bytes. The words at `whole` (new build
// offsets, sorted, outside the inserted function and `literals`) are each
// one diff op over the whole word, its bytes as `copied` holds them (a zero
// add byte where a byte stays), so the filter reads each in one moved piece.
std::vector<kvgen::Op> program_ops(const Image& old_image, const CodeBuild& build, const Bytes& copied,
                                   const std::vector<uint32_t>& literals = {},
                                   const std::vector<uint32_t>& whole = {}) {
  std::vector<kvgen::Op> ops;
  const Segment& g = old_image.segments.at(1);
  const auto whole_word = [&](uint32_t from) {
    Bytes add;
    for (uint32_t x = from; x < from + 4; ++x) add.push_back(static_cast<uint8_t>(copied[x] - old_image.view[g.ds + x]));
    ops.push_back(kvgen::Op::diff(g.ds + from, add));
  };
  // Old build bytes [from, to), the words at `whole` among them as whole
  // diffs.
  const auto copy_all = [&](uint32_t from, uint32_t length, uint32_t shift, const auto& copy_some) {
    uint32_t at = from;
    for (uint32_t t : whole) {
      if (t < at + shift || t + 4 > from + length + shift) continue;
      const uint32_t o = t - shift;
      copy_some(at, o - at);
      whole_word(o);
      at = o + 4;
    }
    copy_some(at, from + length - at);
  };
  const auto copy = [&](uint32_t from, uint32_t length) {
    if (length == 0) return;
    const std::vector<kvgen::Op> some =
        edited_copy(old_image, 1, from, Bytes(copied.begin() + from, copied.begin() + from + length));
    ops.insert(ops.end(), some.begin(), some.end());
  };
  const auto literal = [&](uint32_t at, uint32_t length) {
    ops.push_back(kvgen::Op::literal(Bytes(build.new_bin.begin() + at, build.new_bin.begin() + at + length)));
  };
  // Old build bytes [from, to) at new build offset `shift` further on.
  const auto part = [&](uint32_t from, uint32_t to, uint32_t shift) {
    uint32_t at = from;
    for (uint32_t t : literals) {
      if (t < from + shift || t + 4 > to + shift) continue;
      const uint32_t o = t - shift;
      if (o < at) continue;
      copy_all(at, o - at, shift, copy);
      literal(t, 4);
      at = o + 4;
    }
    copy_all(at, to - at, shift, copy);
  };
  part(0, build.head, 0);
  literal(build.head, build.inserted);
  part(build.head, static_cast<uint32_t>(build.old_bin.size()), build.inserted);
  return ops;
}

// The pieces the apply hands to the filter for ops that build the view from
// `target` on: runs of move records (a record goes on while the sources
// follow one another; its exact and diff runs alternate) and the new bytes
// between records.
std::vector<fcand::Piece> pieces_of(const std::vector<kvgen::Op>& ops, uint32_t target) {
  std::vector<fcand::Piece> out;
  bool open = false, last_exact = false;
  uint32_t next_source = 0, t = target;
  size_t record_first = 0;  // the open record's first piece
  const auto close = [&]() {
    for (size_t i = record_first; open && i < out.size(); ++i) out[i].record_end = t;
    open = false;
  };
  for (const kvgen::Op& op : ops) {
    if (op.kind == kvgen::Op::kLiteral) {
      close();
      const uint32_t n = static_cast<uint32_t>(op.bytes.size());
      if (n == 0) continue;
      if (!out.empty() && !out.back().moved && out.back().end == t)
        out.back().end += n;
      else
        out.push_back({t, t + n, false, 0, false, 0, 0});
      t += n;
      continue;
    }
    if (op.length == 0) continue;
    const bool exact = op.kind == kvgen::Op::kCopy;
    if (open && op.source == next_source && exact == last_exact) {
      out.back().end += op.length;
    } else {
      if (!open || op.source != next_source) {
        close();
        record_first = out.size();
      }
      const uint32_t record_start = open ? out[record_first].record_start : t;
      out.push_back({t, t + op.length, true, t - op.source, exact, record_start, 0});
    }
    open = true;
    last_exact = exact;
    next_source = op.source + op.length;
    t += op.length;
  }
  close();
  return out;
}

// The filter's walk over the program segment of `new_image` (segment 1):
// the moved bytes as `ops` build them (kept in *moved), list A's range of
// old load addresses.
fcand::WalkInput program_walk(const Image& old_image, const Image& new_image, const CodeBuild& build,
                              const std::vector<kvgen::Op>& ops, Bytes* moved) {
  const uint32_t ns = new_image.segments.at(1).ds;
  kvgen::SectionScript part;
  part.ops = ops;
  const Bytes built = kvgen::section_content(old_image.view, part);
  if (built.size() != build.new_bin.size()) fault("the program's ops build another length than the new build's");
  *moved = new_image.view;
  std::copy(built.begin(), built.end(), moved->begin() + ns);
  fcand::WalkInput in;
  in.moved = moved;
  in.filtered = &new_image.view;
  in.kinds = program_kinds(build, ns);
  in.pieces = pieces_of(ops, ns);
  for (uint32_t u = 1; u < new_image.sectors(); ++u)
    if (share_continues(new_image, new_image.starts[u])) in.share_starts.push_back(new_image.starts[u]);
  in.pointer_low = build.base;
  in.pointer_high = build.base + static_cast<uint32_t>(build.old_bin.size()) + 0x1000;
  return in;
}

// The first choice of candidates to leave alone: a scatter over the build's
// words that no period of the code follows.
bool picked(uint32_t build_offset) { return ((build_offset / 4u) * 2654435761u >> 15) % 3u == 0; }

// The decisions of the filter runs of `new_image` that leave `left` (build
// offsets, increasing) alone, for `units` descriptors of which the first
// `sector_units` are the sectors'. A run's start point's descriptor gets the
// run's decisions; a sector whose share start lies inside a run (the state
// carries across it) gets the rest of that run's decisions from its share
// on, which a run resumed there starts from; a descriptor of neither kind
// rewrites nothing (a run taken from it would show).
std::vector<fwriter::UnitDecisions> left_decisions(const Image& new_image, const std::vector<fcand::StartPoint>& starts,
                                                   const std::vector<std::vector<fcand::Candidate>>& runs,
                                                   const std::vector<uint32_t>& left, uint32_t units_count) {
  const uint32_t ns = new_image.segments.at(1).ds;
  std::vector<fwriter::UnitDecisions> units(units_count, fwriter::UnitDecisions{{false}});
  std::vector<bool> taken(units_count, false);
  // The decisions of run i from candidate k on.
  const auto decisions_from = [&](size_t i, size_t k) {
    fwriter::UnitDecisions d;
    for (size_t j = k; j < runs[i].size(); ++j) {
      const fcand::Candidate& c = runs[i][j];
      const bool off = std::binary_search(left.begin(), left.end(), c.offset - ns);
      if (off && c.kind != fcand::CandidateKind::kBranch && c.kind != fcand::CandidateKind::kPointer)
        fault("a candidate left alone that is no branch or pointer word");
      d.decisions.push_back(!off);
    }
    if (d.decisions.empty()) d.decisions.push_back(false);
    return d;
  };
  for (size_t i = 0; i < starts.size(); ++i) {
    const fwriter::UnitDecisions d = decisions_from(i, 0);
    const uint32_t u = starts[i].unit;
    if (u >= units_count) fault("a filter run starts from a descriptor past the auxiliary table");
    if (taken[u] && units[u].decisions != d.decisions) fault("two filter runs start from one descriptor");
    units[u] = d;
    taken[u] = true;
  }
  for (uint32_t u = 1; u < new_image.sectors(); ++u) {
    const uint32_t p = new_image.starts[u];
    if (!share_continues(new_image, p)) continue;
    size_t i = 0;
    while (i + 1 < starts.size() && starts[i + 1].at < p) ++i;
    if (starts.empty() || starts[i].at >= p) fault("a share start inside a chunk before every filter run");
    // A candidate's decision is taken in the share that holds its last
    // halfword (a BL pair across the start is finished there).
    size_t k = 0;
    const auto last_half_end = [](const fcand::Candidate& c) {
      return c.offset + (c.kind == fcand::CandidateKind::kSplitPair ? 4 : c.size);
    };
    while (k < runs[i].size() && last_half_end(runs[i][k]) < p + 2) ++k;
    if (taken[u]) fault("a share start inside a chunk is a run's start point");
    units[u] = decisions_from(i, k);
    taken[u] = true;
  }
  return units;
}

}  // namespace

uint32_t sector_units(const Image& old_image, const Image& new_image) {
  return std::max(old_image.sectors(), new_image.sectors());
}

uint32_t decision_units(const Image& old_image, const Image& new_image) {
  return sector_units(old_image, new_image) + static_cast<uint32_t>(new_image.chunks.size()) + 2;
}

std::vector<fcand::StartPoint> filter_start_points(const Image& ni, uint32_t sector_units) {
  std::vector<fcand::StartPoint> out;
  const uint32_t n = ni.sectors();
  for (uint32_t u = 0; u < n; ++u)
    if (u == 0 || !share_continues(ni, ni.starts[u])) out.push_back({ni.starts[u], u});
  for (uint32_t u = 0; u + 1 < n; ++u)
    for (size_t i = 0; i < ni.chunks.size(); ++i) {
      const Chunk& c = ni.chunks[i];
      if (c.ds < ni.starts[u + 1] && ni.starts[u + 1] < c.de && c.ds > ni.starts[u])
        out.push_back({c.ds, sector_units + static_cast<uint32_t>(i)});
    }
  std::sort(out.begin(), out.end(), [](const fcand::StartPoint& a, const fcand::StartPoint& b) {
    return a.at != b.at ? a.at < b.at : a.unit < b.unit;
  });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const fcand::StartPoint& a, const fcand::StartPoint& b) { return a.at == b.at && a.unit == b.unit; }),
            out.end());
  return out;
}

namespace {

// pool_words_left_at_share_ends for the program segment built by `ops`.
std::vector<uint32_t> pool_words_left_by(const Image& old_image, const CodeBuild& build,
                                         const std::vector<kvgen::Op>& ops) {
  const Image ni = program_new_image(old_image, build);
  const uint32_t ns = ni.segments.at(1).ds;
  Bytes moved;
  fcand::WalkInput in = program_walk(old_image, ni, build, ops, &moved);
  std::vector<uint32_t> taken;
  in.pool_words = &taken;
  fcand::walk_candidates(in, filter_start_points(ni, sector_units(old_image, ni)));
  std::sort(taken.begin(), taken.end());
  std::vector<uint32_t> out;
  for (uint32_t t : pools_across_shares(build, ni, ns).carried_words)
    if (!std::binary_search(taken.begin(), taken.end(), ns + t)) out.push_back(t);
  return out;
}

}  // namespace

std::vector<uint32_t> pool_words_left_at_share_ends(const Image& old_image, const CodeBuild& build) {
  return pool_words_left_by(old_image, build, program_ops(old_image, build, build.old_bin));
}

CodeFilterFn program_code_filter(const CodeBuild& build, size_t segment, uint32_t offset, bool lost_diffed,
                                 const std::vector<uint32_t>& left, const Bytes& copied_in,
                                 const std::vector<uint32_t>& literals) {
  const Bytes copied = copied_in.empty() ? build.old_bin : copied_in;
  const uint32_t old_size = static_cast<uint32_t>(build.old_bin.size());
  if (!left.empty() && (segment != 1 || offset != 0 || lost_diffed))
    fault("candidates are left alone only in filtered_program_section's layout, without lost pool words");
  return [build, old_size, segment, offset, lost_diffed, left, copied, literals](const Image& oi, const Image& ni,
                                                                                 Bytes* prefix,
                                                               Bytes* s4, Bytes* s5) {
    // View offsets of the old and the new build.
    const uint32_t os = oi.segments.at(segment).ds + offset, ns = ni.segments.at(segment).ds + offset;
    if (!lost_diffed && pools_across_shares(build, ni, ns).lost)
      fault("a literal load of the program reads a pool word across a chunk start where the filter starts again "
            "without a pool, and this writer makes no add bytes for the word (choose another text length or chunking)");
    // One decision unit per descriptor of the auxiliary table, one map
    // unit per new sector, in image order; without `left` every candidate
    // is rewritten.
    std::vector<fwriter::UnitDecisions> units(decision_units(oi, ni));
    if (!left.empty()) {
      Bytes moved;
      const fcand::WalkInput in = program_walk(oi, ni, build, program_ops(oi, build, copied), &moved);
      const std::vector<fcand::StartPoint> starts = filter_start_points(ni, sector_units(oi, ni));
      units = left_decisions(ni, starts, fcand::walk_candidates(in, starts), left, decision_units(oi, ni));
    }
    fwriter::FilterBlock block = fwriter::filter_block(program_kinds(build, ns), units);
    // Load addresses of the old build (the zeroed data past it included)
    // are old view offsets less the base; new view offsets go back to load
    // addresses the same way.
    Bytes a = fwriter::grouped_list(
        {{0, {{build.base, build.base + old_size + 0x1000, static_cast<int32_t>(os - build.base)}}}});
    Bytes b = fwriter::plain_list(
        {{0, static_cast<uint32_t>(ni.view.size()) + 0x1000, static_cast<int32_t>(ns - build.base)}});
    // Past the old build no move record holds an address: the map moves
    // them with the code.
    fwriter::Maps maps;
    // An old literal word's offset moves as the code around it, over a
    // main-map entry of its own (the move records leave it out).
    for (uint32_t t : literals) {
      const uint32_t x = os + (t < build.head ? t : t - build.inserted);
      const int32_t shift = static_cast<int32_t>(ns + t - x);
      if (!maps.main.empty() && maps.main.back().key == x)
        maps.main.back().value = shift;
      else
        maps.main.push_back({x, shift});
      maps.main.push_back({x + 4, 0});
    }
    if (!maps.main.empty() && maps.main.back().key == os + old_size)
      maps.main.back().value = static_cast<int32_t>(build.inserted);
    else
      maps.main.push_back({os + old_size, static_cast<int32_t>(build.inserted)});
    maps.units.assign(ni.sectors(), fwriter::MapUnit());
    fwriter::map_streams(maps, s4, s5);
    *prefix = fwriter::stream1_prefix(a, b, block);
  };
}

CodeFilterFn kind_table_filter(const std::vector<fwriter::Kind>& kinds) {
  return [kinds](const Image& oi, const Image& ni, Bytes* prefix, Bytes* s4, Bytes* s5) {
    const std::vector<fwriter::UnitDecisions> units(decision_units(oi, ni), fwriter::UnitDecisions{{false}});
    fwriter::Maps maps;
    maps.units.assign(ni.sectors(), fwriter::MapUnit());
    fwriter::map_streams(maps, s4, s5);
    *prefix = fwriter::stream1_prefix(fwriter::grouped_list({}), fwriter::plain_list({}),
                                      fwriter::filter_block(kinds, units));
  };
}

Image program_new_image(const Image& old_image, const CodeBuild& build, const Bytes* content) {
  ImageSpec ns = old_image.spec;
  ns.segments[1].content = content ? *content : build.new_bin;
  return make_image(ns);
}

LeftCandidates left_candidates(const Image& old_image, const CodeBuild& build, const Bytes* copied) {
  const std::vector<kvgen::Op> ops = program_ops(old_image, build, copied ? *copied : build.old_bin);
  const auto may_leave = [](const fcand::Candidate& c) {
    return c.kind == fcand::CandidateKind::kBranch || c.kind == fcand::CandidateKind::kPointer;
  };
  // First choice: from one run of the filter over the whole new build.
  Image ni = program_new_image(old_image, build);
  Bytes moved;
  uint32_t ns = ni.segments.at(1).ds;
  std::map<uint32_t, uint32_t> left;  // build offset, bytes
  const std::vector<std::vector<fcand::Candidate>> whole =
      fcand::walk_candidates(program_walk(old_image, ni, build, ops, &moved), {{0, 0}});
  for (const fcand::Candidate& c : whole[0])
    if (may_leave(c) && picked(c.offset - ns)) left[c.offset - ns] = c.size;
  // Leaving words alone changes the new image and so where its filter runs
  // start. The first rounds add the first candidate of every run when it
  // may be left alone (the run then starts with the state off); every round
  // keeps the choice to the words that are candidates there.
  for (int round = 0; round < 10; ++round) {
    LeftCandidates out;
    out.content = build.new_bin;
    for (const auto& x : left)
      std::copy(moved.begin() + ns + x.first, moved.begin() + ns + x.first + x.second, out.content.begin() + x.first);
    ni = program_new_image(old_image, build, &out.content);
    ns = ni.segments.at(1).ds;
    const fcand::WalkInput in = program_walk(old_image, ni, build, ops, &moved);
    const std::vector<fcand::StartPoint> starts = filter_start_points(ni, sector_units(old_image, ni));
    const std::vector<std::vector<fcand::Candidate>> runs = fcand::walk_candidates(in, starts);
    std::map<uint32_t, uint32_t> still;
    for (const auto& run : runs)
      for (size_t k = 0; k < run.size(); ++k) {
        const fcand::Candidate& c = run[k];
        // A BL pair across a share start stays rewritten: the second half
        // is then rewritten on its own.
        const bool across_share =
            c.size == 4 && std::binary_search(ni.starts.begin(), ni.starts.end(), c.offset + 2);
        if (!may_leave(c) || across_share) continue;
        if (left.count(c.offset - ns) || (k == 0 && round < 4)) still[c.offset - ns] = c.size;
      }
    if (still != left) {
      left = still;
      continue;
    }
    for (const auto& x : left) {
      out.offsets.push_back(x.first);
      if (!std::equal(build.new_bin.begin() + x.first, build.new_bin.begin() + x.first + x.second,
                      moved.begin() + ns + x.first))
        out.differing++;
    }
    std::vector<uint32_t> carried;
    for (uint32_t u = 1; u < ni.sectors(); ++u)
      if (share_continues(ni, ni.starts[u])) carried.push_back(ni.starts[u]);
    for (size_t i = 0; i < runs.size(); ++i) {
      const bool restart = starts[i].unit >= ni.sectors() || starts[i].at != ni.starts[starts[i].unit];
      for (size_t k = 0; k < runs[i].size(); ++k) {
        const uint32_t o = runs[i][k].offset;
        if (!left.count(o - ns)) continue;
        if (k == 0) out.runs_starting_off++;
        if (restart) out.after_restart++;
        for (uint32_t x : carried)
          if (x > starts[i].at && x <= o) {
            out.across_carried_share++;
            break;
          }
      }
    }
    return out;
  }
  fault("the candidates left alone do not settle");
}

SectionSpec filtered_program_section(const Image& old_image, const CodeBuild& build, uint32_t type, Order order,
                                     bool diff_lost_pools, bool leave_some, bool literal_pools_across,
                                     bool whole_pool_words) {
  if (leave_some && diff_lost_pools) fault("candidates left alone with lost pool words given as add bytes");
  if (literal_pools_across && (leave_some || diff_lost_pools))
    fault("pool words as literals only in the layout that rewrites every candidate");
  SectionSpec spec;
  spec.type = type;
  spec.order = order;
  const Image ni = program_new_image(old_image, build);
  const PoolsAcrossShares pools = pools_across_shares(build, ni, ni.segments.at(1).ds);
  // The code the ops copy, in old build offsets: the pool words the filter
  // leaves at a share end, and with diff_lost_pools the lost pool words,
  // already hold their new bytes.
  Bytes copied = build.old_bin;
  std::vector<uint32_t> diffed = pool_words_left_at_share_ends(old_image, build);
  if (diff_lost_pools) diffed.insert(diffed.end(), pools.lost_words.begin(), pools.lost_words.end());
  for (uint32_t t : diffed) {
    if (t >= build.head && t < build.head + build.inserted) continue;  // new bytes already
    const uint32_t from = t < build.head ? t : t - build.inserted;
    std::copy(build.new_bin.begin() + t, build.new_bin.begin() + t + 4, copied.begin() + from);
  }
  // Every word a load reads across a share start, as a literal.
  std::vector<uint32_t> literals;
  if (literal_pools_across) {
    for (const std::vector<uint32_t>* words : {&pools.carried_words, &pools.lost_words})
      for (uint32_t t : *words)
        if (t < build.head || t >= build.head + build.inserted) literals.push_back(t);
    std::sort(literals.begin(), literals.end());
    if (literals.empty()) fault("no pool word is read across a share start");
  }
  // The pool words left at a share end as whole words of one moved piece
  // each (not as exact and diff runs that split them).
  std::vector<uint32_t> whole;
  if (whole_pool_words) {
    if (leave_some) fault("pool words as whole diffs only in the layout that rewrites every candidate");
    for (uint32_t t : pool_words_left_at_share_ends(old_image, build))
      if ((t < build.head || t >= build.head + build.inserted) &&
          !std::binary_search(literals.begin(), literals.end(), t))
        whole.push_back(t);
    if (whole.empty()) fault("no pool word is left at a share end outside the inserted function");
    // The walk over the ops as written (the whole words their own pieces)
    // leaves the same pool words at the share ends.
    if (pool_words_left_by(old_image, build, program_ops(old_image, build, copied, literals, whole)) !=
        pool_words_left_at_share_ends(old_image, build))
      fault("the pool words as whole diffs change which pool words the filter leaves at a share end");
  }
  LeftCandidates left;
  if (leave_some) left = left_candidates(old_image, build, &copied);
  for (size_t i = 0; i < 2; ++i) {
    SegmentEdit e;
    e.gap = old_image.spec.segments[i].gap;
    e.one_chunk = old_image.spec.segments[i].one_chunk;
    const Segment& g = old_image.segments[i];
    if (i == 0) {
      e.ops.push_back(kvgen::Op::copy(g.ds, g.de - g.ds));
    } else {
      e.ops = program_ops(old_image, build, copied, literals, whole);
      e.content = leave_some ? left.content : build.new_bin;
    }
    spec.segments.push_back(e);
  }
  spec.code_filter =
      program_code_filter(build, 1, 0, diff_lost_pools || literal_pools_across, left.offsets, copied, literals);
  return spec;
}

}  // namespace comp_gen

namespace comp_gen {

MultiSection make_multi_section(const std::vector<SectionPart>& parts, kvgen::DeltaOptions options) {
  MultiSection m;
  const uint32_t ss = options.sector_size;
  if (parts.empty() || ss == 0) fault("a multi-section delta without parts");
  size_t device_size = 0;
  for (const SectionPart& part : parts) {
    if (part.spec.offset % ss) fault("a section offset inside a sector");
    m.sections.push_back(make_section(*part.old_image, part.spec));
    const Section& sec = *m.sections.back();
    const size_t longest = std::max(sec.old_image.physical().size(), sec.new_image.physical().size());
    const size_t end = part.spec.offset + (longest + ss - 1) / ss * ss;
    for (const auto& r : m.ranges)
      if (part.spec.offset < r.second && r.first < end) fault("two sections overlap");
    m.ranges.push_back({part.spec.offset, static_cast<uint32_t>(end)});
    device_size = std::max(device_size, end);
  }
  m.device.assign(device_size, 0xFF);
  std::vector<kvgen::SectionScript> scripts;
  for (const auto& sec : m.sections) {
    const Bytes& old_physical = sec->old_image.physical();
    std::copy(old_physical.begin(), old_physical.end(), m.device.begin() + sec->script.offset);
    scripts.push_back(sec->script);
  }
  options.multi_section = true;
  m.delta = kvgen::write_delta(m.device, scripts, options);
  m.expected = kvgen::expected_image(m.device, scripts, options);
  // The writer's own check: every section's new image where it lies.
  for (const auto& sec : m.sections) {
    const Bytes& fresh = sec->new_image.physical();
    if (!std::equal(fresh.begin(), fresh.end(), m.expected.begin() + sec->script.offset))
      fault("a section's expected bytes are not its new image");
  }
  return m;
}

namespace {

uint32_t le32_at(const Bytes& b, size_t at) {
  return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

void put_le(Bytes& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes zblock_stream(const Bytes& data) {
  const uint32_t block = 4096;
  Bytes head, body;
  put_le(head, static_cast<uint32_t>(data.size()), 4);
  for (size_t from = 0; from < data.size(); from += block) {
    const size_t n = std::min<size_t>(block, data.size() - from);
    Bytes coded = codec_test::zlib_compress(Bytes(data.begin() + from, data.begin() + from + n), 9, 0);
    put_le(head, static_cast<uint32_t>(coded.size()), 2);
    body.insert(body.end(), coded.begin(), coded.end());
  }
  head.insert(head.end(), body.begin(), body.end());
  return head;
}

}  // namespace

Bytes zblock_coded(const Bytes& delta, const kvgen::DeltaOptions& options) {
  const uint32_t internal = le32_at(delta, 4 * DH_NUM_INTERNAL), excluded = le32_at(delta, 4 * DH_EXCLUDED);
  const size_t body = KV_SECTION_HEADER_BYTES + 2ull * internal + 12ull * excluded;
  if (delta.size() < body + 1 + 4 * KV_STREAM_COUNT || delta[body] != 0) fault("not a one-section delta of stored streams");
  Bytes out(delta.begin(), delta.begin() + body);
  out.push_back(0xFF);
  std::vector<Bytes> coded;
  size_t at = body + 1 + 4 * KV_STREAM_COUNT;
  for (uint32_t i = 0; i < KV_STREAM_COUNT; i++) {
    const uint32_t n = le32_at(delta, body + 1 + 4 * i);
    if (at + n > delta.size()) fault("stream past the delta");
    Bytes data(delta.begin() + at, delta.begin() + at + n);
    at += n;
    coded.push_back(i < 2 ? zblock_stream(data) : kvgen::lzma_encode(data));
  }
  for (const Bytes& c : coded) put_le(out, static_cast<uint32_t>(c.size()), 4);
  for (const Bytes& c : coded) out.insert(out.end(), c.begin(), c.end());
  out.insert(out.end(), delta.begin() + at, delta.end());
  kvgen::patch_header_word(out, options, -1, DH_SIZE, static_cast<uint32_t>(out.size()));
  return out;
}

}  // namespace comp_gen
