// Test-side writer of compressed-section deltas. From an old compressed
// image (the codec writer's segments) and an edit script over its
// decompressed view it builds the new view and the new compressed image
// with the same writer, then the section: both layouts and checkpoint
// tables in front of the literals, streams 1 to 3 over the decompressed
// views, signatures and the update order over the physical sectors, the
// decompressed size of every physical sector, and a back-buffer schedule
// planned with the writer's own model of the engine's rules for compressed
// sections. The expected new image is the codec writer's new physical
// image; nothing here asks the engine's update pass.
#ifndef ENGINE_COMPRESSED_TESTS_COMP_DELTA_H
#define ENGINE_COMPRESSED_TESTS_COMP_DELTA_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comp_image_writer.h"
#include "filter_candidates.h"
#include "kvgen.h"

namespace comp_gen {

using codec_test::Bytes;

struct ImageSpec {
  std::vector<codec_test::SegmentPlan> segments;
  uint32_t chunk_size = 4096;
  uint32_t sector_size = 4096;
  uint32_t mode = 1, param = 9;  // compatibility mode and parameter of the deflate
  Bytes header_fields;           // gzip member header fields (gzip modes)
  // The blob is a table of per-position compatibility entries (type 14);
  // the segments' own codec fields give each segment's entry and kind word.
  bool compat_table = false;
};

struct Segment {
  uint32_t ps, pe, ds, de;  // physical and decompressed ranges
  uint32_t chunk_size;      // decompressed bytes per chunk (the whole content for one chunk)
  uint32_t first_chunk, chunks;
};

struct Chunk {
  uint32_t ps, pe, ds, de;
  bool compressed;  // deflated (else stored or marked: copied as it is)
};

// A written image and the geometry the delta needs.
struct Image {
  ImageSpec spec;
  codec_test::CompImage written;
  Bytes view;                    // decompressed view, with the bytes after the last segment taken as they are
  std::vector<uint32_t> starts;  // decompressed start of every physical sector (count + 1, last = view size)
  std::vector<Segment> segments;
  std::vector<Chunk> chunks;
  std::vector<bool> mid_chunk;   // the sector starts strictly inside a deflated chunk
  uint32_t sectors() const { return static_cast<uint32_t>(starts.size() - 1); }
  const Bytes& physical() const { return written.image; }
};

Image make_image(const ImageSpec& spec);

// The tests' usual old image: text (30000 bytes), then `gap1` bytes after
// it ARM-like code (9000 bytes); with `stored_and_marked` the code holds a
// stored chunk of random bytes at 4096 and its fourth chunk is marked.
ImageSpec text_and_code_spec(uint32_t mode, uint32_t param, const Bytes& header, uint32_t gap1, bool stored_and_marked);

// An edit of one segment's decompressed content (segment index, content).
using SegmentEditFn = void (*)(size_t segment, Bytes& content);

// An image of gzip members (one a chunk, under `mode`) whose member header,
// the fields `header` with a name among them, crosses a sector start in the
// image that `edit` makes of it: the gap before the text puts the second
// member's physical start `into_member` bytes before a sector start (the
// same in the old image when the edit leaves the first member's size), so
// that the sector checkpoint there is taken while the header is read.
ImageSpec member_header_across_a_sector_spec(uint32_t mode, uint32_t param, const Bytes& header, SegmentEditFn edit,
                                             uint32_t into_member);

// The sector checkpoint {sector, [u16 L][L bytes][u16 M][M bytes]} of every
// sector of `image` that starts inside a deflated chunk, made from the
// chunk's deflate data by the writer itself (inflate_checkpoint.h); the
// new image's go into the target's checkpoint table.
std::vector<std::pair<uint16_t, Bytes>> sector_checkpoints(const Image& image);

// One segment of the new image: its gap and chunking, and the ops over the
// OLD view (absolute decompressed positions) that build its content.
struct SegmentEdit {
  uint32_t gap = 0;
  bool one_chunk = false;
  std::vector<bool> marked;
  std::vector<kvgen::Op> ops;
  // When not empty: the segment's new content, which the code filter makes
  // from what the ops build (of the same length).
  Bytes content;
};

// Builds stream 1's filter part and the address-map streams 4 and 5 of a
// section once both images are known.
using CodeFilterFn =
    std::function<void(const Image& old_image, const Image& new_image, Bytes* filter_prefix, Bytes* s4, Bytes* s5)>;

enum class Order { kIncreasing, kDescending, kShuffled };

struct SectionSpec {
  uint32_t type = 1;    // compression type (section flag bits 0-3)
  uint32_t offset = 0;  // section base in the image
  std::vector<SegmentEdit> segments;
  Order order = Order::kIncreasing;
  uint32_t seed = 1;  // for the shuffled order
  uint32_t extra_flags = 0;
  // Literal and add bytes per sector in update order, without flag bit 27
  // (else in image order, with it).
  bool update_order_streams = false;
  // Stream 1's filter part when not empty (else the writer's empty lists).
  Bytes filter_prefix;
  // Set when segments carry their own content: the code filter's part of
  // stream 1 and the maps (filter_prefix is then not used).
  CodeFilterFn code_filter;
  // Checkpoint area of each layout; 0 for (sectors + 1) x (2 x chunk limit + 1024) + 32 KiB.
  uint32_t checkpoint_area = 0;
  // The back buffers take a record of every old sector's source checkpoint
  // (some larger than a buffer, in parts), so that a run resumed after any
  // cut finds the checkpoint of every old sector it inflates. Clear: one
  // buffer for each sector after one written, as records that fit.
  bool keep_every_source_checkpoint = true;
  // Not negative: this many empty back buffers for the source checkpoint
  // records instead (a delta that may not keep every record a resume needs).
  int32_t source_checkpoint_buffers = -1;
  // Back buffers refilled after their target's step for later pieces
  // (kvgen::ViewSection::reuse_buffers); clear, each kept slot has a buffer
  // of its own until the section ends.
  bool reuse_back_buffers = false;
  // New sectors whose sector checkpoints the target's checkpoint table
  // leaves out (a delta that lacks what some resumed runs need).
  std::vector<uint32_t> without_target_checkpoints;
  // Excluded ranges of the section (section-relative offsets): their bytes
  // are left out of the sector signatures, and a run of them from offset 0
  // is the prefix the engine never rewrites.
  std::vector<kvgen::Excluded> excluded;
  // The target's checkpoint table holds the carry bytes of every new sector
  // that starts inside a stored chunk off a whole word of the view. Clear:
  // it holds none (the engine then makes those bytes with the apply step).
  bool stored_carry_checkpoints = true;
};

struct Section {
  Image old_image, new_image;
  std::vector<uint32_t> changed;  // physical sectors whose signatures differ, in update order
  std::vector<uint32_t> limits;   // each new sector's share of the new view (sectors + 1)
  kvgen::ViewSection view;
  kvgen::SectionScript script;    // script.view points at view
};

// The section of `old_image` that `spec` describes; aborts on a spec the
// writer cannot build (a test fault).
std::unique_ptr<Section> make_section(const Image& old_image, const SectionSpec& spec);

// The section that rewrites `old_image` into `new_image` (already written,
// for instance by a file-system tool): the new view is made of copies of
// the old view where the bytes at the same position agree, diff runs where
// they differ, literals past the old view's end. spec.segments is not used.
std::unique_ptr<Section> make_section_to(const Image& old_image, const Image& new_image, const SectionSpec& spec);

// The section that rewrites `old_image` into `new_image` (already written)
// with the given ops over the old view; with spec.code_filter the ops build
// the new view before the filter, which must make the rest. spec.segments
// is not used.
std::unique_ptr<Section> make_section_from_ops(const Image& old_image, const Image& new_image,
                                               const std::vector<kvgen::Op>& ops, const SectionSpec& spec);

// An image described by a layout stream that was not made by the codec
// writer: its segments {physical start, physical end, decompressed length}
// with the chunk ends of each, its decompressed view (bytes after the last
// segment included) and the zlib mode that inflates its chunks.
struct ForeignSegment {
  uint32_t ps, pe, decompressed_length;
  std::vector<uint32_t> chunk_ends;
};
Image image_from_layout(const Bytes& physical, const Bytes& layout, const Bytes& view,
                        const std::vector<ForeignSegment>& segments, uint32_t chunk_size, uint32_t sector_size,
                        uint32_t mode);

// Two builds of a program, the second with a function inserted: its bytes
// at `head`, everything after it moved by `inserted` as one block.
struct CodeBuild {
  Bytes old_bin, new_bin;
  uint32_t base = 0;            // load address
  uint32_t head = 0, inserted = 0;
  uint32_t rodata = 0, data = 0;  // offsets (new build) of the read-only data and the initialised data
  uint8_t code_kind = 0;          // filter kind of the code (ARM or Thumb)
};
// The builds `<dir>/<name>_old.bin` and `_new.bin` with their symbol lists
// (`.sym`, nm -n); the inserted function is `inserted`, the first one after
// it `f1`, the data `words` and `table`. Aborts when the second build does
// not move as one block.
CodeBuild load_code_build(const std::string& dir, const std::string& name, uint8_t code_kind);

// The test program's builds ("arm": support/code_program.c, literal pools
// and data addresses; "thumb": support/thumb_program.c, no literal pool;
// "thumb_pools": code_program.c built as Thumb code, literal pools), or
// null when they were not made (no ARM cross compiler).
const CodeBuild* test_program(const std::string& isa);
// Text before the Thumb build that puts a sector start of the new image
// between the halves of a BL from the moved code to the first function.
const uint32_t kThumbSplitText = 12064;

// An old image whose second segment is the old build (the first one
// `text_length` bytes of text); with `one_chunk` the build is one deflate
// stream over all its sectors (as a zip entry or a gzip member holds a
// file), else deflated in chunks of `chunk_size` bytes.
Image program_image(const CodeBuild& build, uint32_t mode, uint32_t param, uint32_t text_length = 12000,
                    bool one_chunk = false, uint32_t chunk_size = 4096);
// The same image with the new build (or `content`) in segment 1 in place
// of the old one: what a filtered program section must make.
Image program_new_image(const Image& old_image, const CodeBuild& build, const Bytes* content = nullptr);

// The engine filters the new view a new sector's share at a time (from the
// decompressed start of one physical sector to the next one's). The filter
// state runs on from the share before across a share start that lies
// strictly inside a chunk of the new image (the chunk is produced whole);
// that run of the filter starts again, without a literal pool, at the
// chunk's start. At any other share start the share begins afresh.
bool share_continues(const Image& new_image, uint32_t share_start);
// The chunk starts where the filter starts again: those of the chunks that
// hold a share start strictly inside them.
std::vector<uint32_t> filter_restarts(const Image& new_image);

// Pool words of the new build (at view offset `ds`) that the filter must
// change and that a literal load reads from an earlier share: `carried`
// where every share start between the load and the word continues the
// filter state, `lost` where one does not or the filter starts again
// between them (it would not know the word as pool).
struct PoolsAcrossShares {
  uint32_t carried = 0, lost = 0;
  // The lost words (offsets in the new build), and how many of them a load
  // reads across a chunk start where the filter starts again (a production
  // of the sector before that chunk's sector runs through it).
  std::vector<uint32_t> lost_words;
  uint32_t across_restart = 0;
  // The carried words (offsets in the new build).
  std::vector<uint32_t> carried_words;
};
PoolsAcrossShares pools_across_shares(const CodeBuild& build, const Image& new_image, uint32_t ds);

// Carried pool words (pools_across_shares) that the filter of
// filtered_program_section's layout does not take as pool words (offsets in
// the new build, sorted): the range piece of a sector's run ends at its
// share's end, and a pool whose low lies before that end is left there,
// its words up to the end taken as pool words; its words in the next share
// are then read as code. The writer gives them their new bytes as add
// bytes (filtered_program_section); found by the writer's own walk of the
// filter (filter_candidates.h).
std::vector<uint32_t> pool_words_left_at_share_ends(const Image& old_image, const CodeBuild& build);

// The descriptors of a compressed section's auxiliary table, which the
// decision part of the filter header gives a decision-stream start and an
// initial run value each: one per sector (of the image with more of them),
// in image order, then one per chunk entry of the new image's layout, in
// chunk-table order, then two that no filter run starts from.
uint32_t sector_units(const Image& old_image, const Image& new_image);
uint32_t decision_units(const Image& old_image, const Image& new_image);

// The points where the code filter starts with a descriptor's state in the
// new image, sorted by offset: every share start that does not lie strictly
// inside a chunk, with its own sector's descriptor, and the start of every
// chunk that holds a later share start strictly inside it (when the chunk
// starts after the share that holds its start begins), with the chunk's
// own descriptor (`sector_units` + its place in the chunk table). Across
// every other share start the state carries; a run resumed there starts
// from the sector's descriptor, which the writer gives the rest of the
// carried run.
std::vector<fcand::StartPoint> filter_start_points(const Image& new_image, uint32_t sector_units);

// Candidates of the program that the code filter of filtered_program_section
// leaves alone (`leave_some`): some branches (ARM B, BL and BLX; Thumb B,
// B.cond and BL pairs) and pointer words, whose decision changes nothing
// else the filter does (they note no literal).
// They keep the moved old words in the new image. Chosen by their offsets
// in the build, kept to those that stay candidates of the new image's
// filter runs.
struct LeftCandidates {
  std::vector<uint32_t> offsets;  // build offsets, increasing
  Bytes content;                  // the new build with those candidates as moved: the segment's new content
  // Figures of the new image's filter runs: left words that the new build
  // has otherwise (the rewrite would show), runs whose first candidate is
  // left alone (a negative initial run value), left candidates that a run
  // reaches across a share start it carries the state over, and left
  // candidates of runs that start at a chunk start inside a share.
  uint32_t differing = 0, runs_starting_off = 0, across_carried_share = 0, after_restart = 0;
};
// `copied` (old build offsets; null: the old build) is the code the ops copy.
LeftCandidates left_candidates(const Image& old_image, const CodeBuild& build, const Bytes* copied = nullptr);

// The code filter of a section whose views hold `build` `offset` bytes into
// segment `segment` of each image (the old build in the old view, the new
// one in the new view), as filtered_program_section describes it.
// With `lost_diffed` the ops give the lost pool words (pools_across_shares)
// their new bytes as add bytes, so the filter, which does not know them as
// pool there, needs to change nothing in them. With `left` (build offsets;
// only for filtered_program_section's layout, segment 1 at offset 0) the
// decision streams leave those candidates alone: each descriptor that a
// filter run starts from gets that run's decisions, a sector whose share
// start the state carries across the rest of them, every other descriptor
// a stream that rewrites nothing (a run taken from it would show).
// With `left`, `copied` (old build offsets; empty: the old build) is the
// code the ops copy. `literals` (new build offsets, sorted) are words the
// ops give as literals of their new bytes: no move record holds their old
// bytes, so the map moves their old offsets as the code around them.
CodeFilterFn program_code_filter(const CodeBuild& build, size_t segment, uint32_t offset, bool lost_diffed = false,
                                 const std::vector<uint32_t>& left = {}, const Bytes& copied = Bytes(),
                                 const std::vector<uint32_t>& literals = {});

// A code filter of kind ranges (`kinds`, view offsets) whose decision
// streams leave every candidate alone, for a section whose ops make the new
// view themselves: the engine then filters the new view share by share and
// must give the bytes the ops make. The decision part has an entry for
// every descriptor of the auxiliary table (decision_units); empty lists A
// and B and no map.
CodeFilterFn kind_table_filter(const std::vector<fwriter::Kind>& kinds);

// The section that turns program_image's image into the same image with
// the new build: the ops copy the old code around the inserted function
// without add bytes, and the code filter (a kind range over the code and
// the pointer data, every candidate rewritten, lists turning load
// addresses into view offsets, a map entry for the addresses past the old
// build) must make the new build, whose own compressed image is expected.
// With `diff_lost_pools` the pool words that a load reads across a share or
// chunk start where the filter does not carry the pool get their new bytes
// as add bytes (program_code_filter's `lost_diffed`). With `leave_some`
// (not with diff_lost_pools) the filter leaves the candidates of
// left_candidates alone, and the expected image holds their moved old words.
// The pool words left at a share end (pool_words_left_at_share_ends) get
// their new bytes as add bytes in every layout. With `literal_pools_across`
// every pool word that a load reads across a share start is a literal of
// the delta (new bytes, not moved): no pool need be open across a share
// start, so each share's descriptor alone holds the filter's state there.
// With `whole_pool_words` (not with leave_some) each pool word left at a
// share end is one diff op over its whole word, so the filter reads it in
// one moved piece (as code, the pool having been left at the share end);
// otherwise the copy splits such a word into exact and diff runs wherever
// only some of its bytes change, and no piece holds it whole.
SectionSpec filtered_program_section(const Image& old_image, const CodeBuild& build, uint32_t type, Order order,
                                     bool diff_lost_pools = false, bool leave_some = false,
                                     bool literal_pools_across = false, bool whole_pool_words = false);

// Several compressed sections in one delta with a standalone main header.
// Part i becomes section number i whatever its offset, so offsets given
// out of order give sections whose bases come out of order in the delta.
// Each part's old image lies at its spec.offset (a whole number of sectors;
// the parts' ranges, growth included, apart); the device holds 0xFF around
// them. Aborts on parts that overlap (a test fault).
struct SectionPart {
  const Image* old_image;
  SectionSpec spec;
};
struct MultiSection {
  std::vector<std::unique_ptr<Section>> sections;  // by section number
  kvgen::Delta delta;
  Bytes device;    // the old images at their offsets
  Bytes expected;  // the new physical images at their offsets, the device's bytes elsewhere
  // Byte range [first, second) of section i on the device (old or new, the longer).
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
};
MultiSection make_multi_section(const std::vector<SectionPart>& parts, kvgen::DeltaOptions options);

// The delta of one compressed section and what a device must hold after it.
struct Built {
  std::unique_ptr<Section> section;
  kvgen::DeltaOptions options;
  kvgen::Delta delta;
  Bytes device;    // the old image, with room for a new image that grows
  Bytes expected;  // the new physical image where the section wrote, the old bytes elsewhere
  uint32_t backup_blocks() const { return (delta.num_buffers + 1) * (options.sector_size / options.block_size); }
};

// Writes the delta of `section` over the old image `old_physical`.
Built built_delta(std::unique_ptr<Section> section, const Bytes& old_physical, uint32_t sector_size,
                  uint32_t block_size, uint32_t flags = 0x80000000u);

// Helpers for edit scripts: bytes [from, from + length) of old segment i's
// content, copied; and the same with some bytes replaced (a diff run where
// the old and new bytes differ).
kvgen::Op copy_of(const Image& old_image, size_t segment, uint32_t from, uint32_t length);
std::vector<kvgen::Op> edited_copy(const Image& old_image, size_t segment, uint32_t from, const Bytes& new_content);


// The image's segments with their content edited by `edit`, copied where it
// did not change; `gap1`, when not 0, replaces the gap before segment 1.
SectionSpec edited_section(const Image& old_image, uint32_t type, SegmentEditFn edit, Order order, uint32_t gap1 = 0);

// Three edits the update tests share: bytes flipped in place, text inserted
// into the first segment (growth), and bytes cut from it (shrink).
void edit_in_place(size_t segment, Bytes& content);
void edit_grow(size_t segment, Bytes& content);
void edit_shrink(size_t segment, Bytes& content);

// The decompressed start of the new sector's share under the engine's
// boundary rule (exact clear), given each sector's place in the update order.
uint32_t share_start(const Image& image, const std::vector<uint32_t>& position, uint32_t sector);

// A one-section delta of stored streams written again with coding 0xFF:
// streams 0 and 1 as zlib-block streams (each 4096-byte block deflated on
// its own in zlib framing), streams 2 to 5 LZMA-coded; sizes and
// signatures fixed.
Bytes zblock_coded(const Bytes& delta, const kvgen::DeltaOptions& options);

}  // namespace comp_gen

#endif
