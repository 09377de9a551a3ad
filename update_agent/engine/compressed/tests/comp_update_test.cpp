// The update of compressed sections through KV_Install: images written by
// the codec writer, edited in their decompressed views, rebuilt in place
// byte for byte under every compression type the path supports, checked
// by verify-target, resumed after a power cut before every block write,
// and applied in a staged update beside an uncompressed section; the
// program builds also as files of mkfs.cramfs images, which fsck.cramfs
// accepts after the update. Every expectation comes from the test-side
// writers and mkfs.cramfs, none from the engine.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "comp_delta.h"
#include "cramfs_layout.h"
#include "cramfs_program.h"
#include "engine/compressed/comp_path.h"
#include "engine/core_state.h"
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/filter/code_filter.h"
#include "engine/image_core.h"
#include "engine/kv_engine.h"
#include "image_harness.h"
#include "kvgen.h"
#include "kvsim.h"

using comp_gen::Bytes;

namespace {

const uint32_t kSector = 4096;
const uint32_t kBlock = 1024;
const uint32_t kRam = 8u << 20;

using comp_gen::Built;

Built build(const comp_gen::Image &old_image, const comp_gen::SectionSpec &spec, uint32_t main_flags = 0x80000000u) {
  return comp_gen::built_delta(comp_gen::make_section(old_image, spec), old_image.physical(), kSector, kBlock,
                               main_flags);
}

struct Device {
  ImageHarness h;
  explicit Device(const Built &b) : h(kBlock, b.device, b.backup_blocks()) { h.flash.delta = b.delta.bytes; }
  uint32_t run(uint32_t operation, long cut = -1, bool torn = false) { return h.run(operation, cut, torn, kRam); }
};

// Old images: two segments with a gap of `gap1` between them, the second
// one holding a stored chunk (random bytes) and a marked chunk.
comp_gen::Image old_image(uint32_t mode, uint32_t param, uint32_t gap1 = 41, const Bytes &header = Bytes()) {
  return comp_gen::make_image(comp_gen::text_and_code_spec(mode, param, header, gap1, true));
}

using CompUpdateTest = ::testing::Test;

struct Case {
  const char *name;
  uint32_t type, mode, param;
  void (*edit)(size_t, Bytes &);
  comp_gen::Order order;
  uint32_t gap1;      // gap before the second segment in the old image
  uint32_t new_gap1;  // and in the new one (0: the same)
  Bytes header = Bytes();  // member header fields after the method byte (gzip modes)
  // Literal and add bytes per sector in update order (no flag bit 27).
  bool update_order = false;
  // Set: the old image holds the old build of the test program ("arm" or
  // "thumb"), and the delta copies its code around an inserted function for
  // the code filter to fix (the edit is not used).
  const char *program = nullptr;
  uint32_t text_length = 12000;  // text segment before the program
  // The program's literal loads read pool words in later shares whose
  // starts lie inside a chunk (the writer checks that one does).
  bool pools_across_shares = false;
  // The program is one deflate stream over all its sectors (a zip entry or
  // a gzip member holding the file), else deflated in chunks of this size.
  bool one_stream = false;
  uint32_t chunk_size = 4096;
  // Not 0 (and no program): the old image is `text_length` bytes of text,
  // then this many bytes of ARM code in chunks as for a program (one stream
  // with `one_stream`), edited by `edit` with the chunking kept.
  uint32_t code_length = 0;
  // With a program: the old and new builds are the last file of mkfs.cramfs
  // images (compression type 3) after a text prefix that the writer's
  // search chooses (the image fields above are not used).
  bool cramfs = false;
  // Not 0: the old image's first segment starts this many bytes in with a
  // stored chunk (random bytes, 8 KiB chunks) that crosses the starts of
  // sectors 1 and 2; the gap puts them at offsets of the chunk that are
  // not multiples of 4 (see stored_image).
  uint32_t stored_gap = 0;
  // The delta's target checkpoint table leaves out the carry bytes of the
  // new sectors inside stored chunks.
  bool no_target_carry = false;
  // The delta's back buffers are refilled after their targets' steps for
  // later pieces (each kept slot is free again once its target is written).
  bool reuse_buffers = false;
  // Not 0: the old image is gzip members (mode, parameter and the named
  // header of the fields above) whose second member's header crosses a
  // sector start this many bytes into the member, in the new image too.
  uint32_t into_member = 0;
  // With a program: the pool words a load reads across a share or chunk
  // start where the filter does not carry its pool get their new bytes as
  // add bytes.
  bool diff_lost_pools = false;
  // With a program: the decision streams leave some branches and pointer
  // words alone (comp_gen::left_candidates), and the new image holds their
  // moved old words.
  bool leave_some = false;
  // Not negative (not with a program): the section carries a kind table
  // whose decisions leave every candidate alone, one range of this kind
  // over the whole view, or with `kinds_at_code` kind 6 up to the second
  // segment and this kind from there.
  int kind_table = -1;
  bool kinds_at_code = false;
  // With a program (every candidate rewritten): each pool word that a load
  // reads across a share start is a literal of the delta, so no pool is
  // open across a share start.
  bool literal_pools = false;
  // With a program (every candidate rewritten): each pool word that the
  // filter leaves at a share end is one diff op over its whole word, so the
  // filter reads it whole in a moved piece.
  bool whole_pool_words = false;
};

comp_gen::SectionSpec edited(const comp_gen::Image &im, const Case &c) {
  comp_gen::SectionSpec spec = comp_gen::edited_section(im, c.type, c.edit, c.order, c.new_gap1);
  spec.update_order_streams = c.update_order;
  return spec;
}

const comp_gen::CodeBuild *program_build(const char *name) { return comp_gen::test_program(name); }

// Whether the case can be built here (a filtered case needs the program builds).
bool available(const Case &c) {
  if (c.program && !program_build(c.program)) {
    fprintf(stderr, "  %s: no ARM cross compiler, not run\n", c.name);
    return false;
  }
  if (c.cramfs && !comp_gen::cramfs_program(c.program, kSector)) {
    fprintf(stderr, "  %s: mkfs.cramfs not installed (util-linux-extra), not run\n", c.name);
    return false;
  }
  return true;
}

// View offset of the filtered program in the case's new view.
uint32_t program_start(const Case &c, const Built &b) {
  if (c.cramfs) return comp_gen::cramfs_program(c.program, kSector)->program_start();
  return b.section->new_image.segments[1].ds;
}

// Whether a new sector starts between the halves of a Thumb BL of the moved
// code whose target (the first function) did not move with it: the second
// half is rewritten with the first half of the share before.
bool splits_a_moved_bl(const Built &b, const comp_gen::CodeBuild &p) {
  const comp_gen::Image &ni = b.section->new_image;
  const uint32_t ds = ni.segments[1].ds;
  for (uint32_t k = 1; k < ni.sectors(); k++) {
    const uint32_t at = ni.starts[k];
    if (at < ds + p.head + p.inserted + 2 || at + 2 > ds + p.rodata) continue;
    const uint32_t h = ni.view[at - 2] | (ni.view[at - 1] << 8), h2 = ni.view[at] | (ni.view[at + 1] << 8);
    if ((h & 0xF800u) != 0xF000u || (h2 & 0xF800u) != 0xF800u) continue;
    const int32_t disp = ((int32_t)((h & 0x7FFu) << 21) >> 9) + (int32_t)((h2 & 0x7FFu) << 1) + 4;
    if ((int64_t)(at - 2 - ds) + disp < (int64_t)p.head) return true;
  }
  return false;
}

// An image whose first segment begins with a stored 8 KiB chunk at physical
// offset `gap` (it crosses sector starts 4096 and 8192 at chunk offsets
// 4096 - gap and 8192 - gap), then text in compressed chunks; the second
// segment holds code, the last of its chunks stored as well.
comp_gen::Image stored_image(uint32_t gap) {
  comp_gen::ImageSpec spec;
  spec.chunk_size = 8192;
  spec.segments.resize(2);
  spec.segments[0].gap = gap;
  spec.segments[0].content = codec_test::make_random(8192, 61);
  Bytes text = codec_test::make_text(14000, 62);
  spec.segments[0].content.insert(spec.segments[0].content.end(), text.begin(), text.end());
  spec.segments[1].gap = 41;
  spec.segments[1].content = codec_test::make_arm_code(9000, 63);
  Bytes noise = codec_test::make_random(6000, 64);
  spec.segments[1].content.insert(spec.segments[1].content.end(), noise.begin(), noise.end());
  return comp_gen::make_image(spec);
}

// Bytes changed in the stored chunk on both sides of the sector starts it
// crosses (chunk offsets 3093 to 3095 and 7189 to 7191 for the gaps the
// cases take), in the text and in the code.
void edit_stored(size_t i, Bytes &c) {
  if (i == 0) {
    for (uint32_t at : {100u, 3089u, 7185u}) {
      for (uint32_t k = 0; k < 8; k++) c[at + k] ^= 0x5A;
    }
    c[12000] ^= 0x21;
  } else {
    c[c.size() / 3] ^= 0x13;
    c[c.size() - 100] ^= 0x44;
  }
}

// The case's kind table (Case::kind_table) as a code filter.
comp_gen::CodeFilterFn kinds_filter(const Case &c) {
  const uint8_t kind = static_cast<uint8_t>(c.kind_table);
  const bool at_code = c.kinds_at_code;
  return [kind, at_code](const comp_gen::Image &oi, const comp_gen::Image &ni, Bytes *prefix, Bytes *s4, Bytes *s5) {
    std::vector<fwriter::Kind> kinds = {{0, at_code ? static_cast<uint8_t>(FILTER_KIND_NONE) : kind}};
    if (at_code) kinds.push_back({ni.segments.at(1).ds, kind});
    comp_gen::kind_table_filter(kinds)(oi, ni, prefix, s4, s5);
  };
}

// The case's old image and delta; the expected image is the writer's new
// physical image (for a program, the new build's own compressed image).
// checkpoint_buffers: not negative, the empty back buffers the delta has for
// source checkpoint records instead of the writer's plan.
Built case_delta(const Case &c, int32_t checkpoint_buffers = -1, bool reuse_buffers = false) {
  if (c.cramfs) {
    const comp_gen::CramfsProgram &pair = *comp_gen::cramfs_program(c.program, kSector);
    return comp_gen::built_delta(
        comp_gen::cramfs_program_section(pair, c.order, c.update_order, reuse_buffers || c.reuse_buffers),
        pair.old_image.physical(), kSector, kBlock);
  }
  if (c.code_length || (c.program && c.edit)) {
    // A program's image (or plain code) edited as bytes: no code filter.
    comp_gen::Image im;
    if (c.program) {
      im = comp_gen::program_image(*program_build(c.program), c.mode, c.param, c.text_length, c.one_stream, c.chunk_size);
    } else {
      comp_gen::ImageSpec spec;
      spec.chunk_size = c.chunk_size;
      spec.mode = c.mode;
      spec.param = c.param;
      spec.segments.resize(2);
      spec.segments[0].gap = 300;
      spec.segments[0].content = codec_test::make_text(c.text_length, 51);
      spec.segments[1].gap = c.gap1;
      spec.segments[1].content = codec_test::make_arm_code(c.code_length, 52);
      spec.segments[1].one_chunk = c.one_stream;
      im = comp_gen::make_image(spec);
    }
    comp_gen::SectionSpec spec = edited(im, c);
    for (size_t i = 0; i < spec.segments.size(); i++) spec.segments[i].one_chunk = im.spec.segments[i].one_chunk;
    spec.source_checkpoint_buffers = checkpoint_buffers;
    if (c.kind_table >= 0) spec.code_filter = kinds_filter(c);
    return build(im, spec);
  }
  if (c.program) {
    const comp_gen::CodeBuild &p = *program_build(c.program);
    comp_gen::Image im = comp_gen::program_image(p, c.mode, c.param, c.text_length, c.one_stream, c.chunk_size);
    comp_gen::SectionSpec spec =
        comp_gen::filtered_program_section(im, p, c.type, c.order, c.diff_lost_pools, c.leave_some, c.literal_pools,
                                           c.whole_pool_words);
    spec.update_order_streams = c.update_order;
    spec.source_checkpoint_buffers = checkpoint_buffers;
    spec.reuse_back_buffers = reuse_buffers || c.reuse_buffers;
    return build(im, spec);
  }
  comp_gen::Image im =
      c.stored_gap    ? stored_image(c.stored_gap)
      : c.into_member ? comp_gen::make_image(comp_gen::member_header_across_a_sector_spec(c.mode, c.param, c.header,
                                                                                           c.edit, c.into_member))
                      : old_image(c.mode, c.param, c.gap1, c.header);
  comp_gen::SectionSpec spec = edited(im, c);
  spec.source_checkpoint_buffers = checkpoint_buffers;
  spec.stored_carry_checkpoints = !c.no_target_carry;
  if (c.kind_table >= 0) spec.code_filter = kinds_filter(c);
  spec.reuse_back_buffers = reuse_buffers || c.reuse_buffers;
  return build(im, spec);
}

// A pool case of a program file in a cramfs image.
Case cramfs_pools(const char *name, const char *program, comp_gen::Order order, bool update_order) {
  Case c = {name, 3, 1, 6, nullptr, order, 0, 0};
  c.update_order = update_order;
  c.program = program;
  c.pools_across_shares = true;
  c.cramfs = true;
  return c;
}

// A case of a program whose filter leaves some candidates alone; the
// builds with literal pools read some of them across shares.
Case left_alone(const char *name, const char *program, uint32_t type, uint32_t mode, uint32_t param,
                comp_gen::Order order, uint32_t text_length, uint32_t chunk_size = 4096, bool update_order = false,
                bool one_stream = false) {
  Case c = {name, type, mode, param, nullptr, order, 41, 0};
  c.update_order = update_order;
  c.program = program;
  c.text_length = text_length;
  c.chunk_size = chunk_size;
  c.one_stream = one_stream;
  c.pools_across_shares = strcmp(program, "thumb") != 0;
  c.leave_some = true;
  return c;
}

const Case kCases[] = {
    {"zlib in place, increasing", 1, 1, 9, comp_gen::edit_in_place, comp_gen::Order::kIncreasing, 41, 0},
    {"zlib in place, descending", 1, 1, 9, comp_gen::edit_in_place, comp_gen::Order::kDescending, 41, 0},
    {"zlib in place, shuffled", 1, 1, 9, comp_gen::edit_in_place, comp_gen::Order::kShuffled, 41, 0},
    {"zlib growth, increasing", 1, 1, 9, comp_gen::edit_grow, comp_gen::Order::kIncreasing, 41, 0},
    {"zlib growth, descending", 1, 1, 9, comp_gen::edit_grow, comp_gen::Order::kDescending, 41, 0},
    {"zlib shrink, shuffled", 1, 1, 9, comp_gen::edit_shrink, comp_gen::Order::kShuffled, 41, 0},
    {"zlib shrink, descending", 1, 1, 9, comp_gen::edit_shrink, comp_gen::Order::kDescending, 41, 0},
    {"zlib gap longer than a sector", 1, 1, 9, comp_gen::edit_in_place, comp_gen::Order::kShuffled, 5000, 6100},
    {"raw deflate in place", 6, 0, 6, comp_gen::edit_in_place, comp_gen::Order::kShuffled, 41, 0},
    {"raw deflate growth", 6, 0, 6, comp_gen::edit_grow, comp_gen::Order::kDescending, 41, 0},
    {"gzip member (pkzip type)", 11, 8, 0xC9, comp_gen::edit_grow, comp_gen::Order::kIncreasing, 41, 0},
    {"zlib in place, shuffled, streams in update order", 1, 1, 9, comp_gen::edit_in_place, comp_gen::Order::kShuffled,
     41, 0, {}, true},
    {"zlib growth, descending, streams in update order", 1, 1, 9, comp_gen::edit_grow, comp_gen::Order::kDescending, 41,
     0, {}, true},
    {"raw deflate shrink, shuffled, streams in update order", 6, 0, 6, comp_gen::edit_shrink, comp_gen::Order::kShuffled,
     41, 0, {}, true},
    {"ARM code moved, filtered, shuffled", 1, 1, 9, nullptr, comp_gen::Order::kShuffled, 41, 0, {}, false, "arm"},
    // The text puts a sector start between the halves of a BL to the first
    // function, which stays where it was while the BL moves.
    {"Thumb code moved, filtered, descending, streams in update order", 6, 0, 6, nullptr, comp_gen::Order::kDescending,
     41, 0, {}, true, "thumb", comp_gen::kThumbSplitText},
    // Increasing: the sector before the split is written first, so a run
    // resumed after it reads the first half back from the new image.
    {"Thumb code moved, filtered, increasing", 6, 0, 6, nullptr, comp_gen::Order::kIncreasing, 41, 0, {}, false, "thumb",
     comp_gen::kThumbSplitText},
    // Literal pools that a share's loads read lie in the next share, whose
    // start lies inside a chunk: the filter goes on into it with the pool.
    // Raw deflate is the zip method, type 11 a gzip member; the Thumb builds
    // take 32 KiB chunks (in 4 KiB ones some pool lies across a chunk start,
    // where the filter starts again without it).
    {"ARM pools across shares, zlib, shuffled", 1, 1, 9, nullptr, comp_gen::Order::kShuffled, 41, 0, {}, false, "arm",
     3000, true},
    {"ARM pools across shares, raw deflate (zip), increasing", 6, 0, 6, nullptr, comp_gen::Order::kIncreasing, 41, 0,
     {}, false, "arm", 12000, true},
    {"ARM pools across shares, gzip member, descending, streams in update order", 11, 8, 0xC9, nullptr,
     comp_gen::Order::kDescending, 41, 0, {}, true, "arm", 3500, true},
    {"Thumb pools across shares, zlib 32 KiB chunks, increasing", 1, 1, 9, nullptr, comp_gen::Order::kIncreasing, 41, 0,
     {}, false, "thumb_pools", 9000, true, false, 32768},
    {"Thumb pools across shares, raw deflate (zip) 32 KiB chunks, descending, streams in update order", 6, 0, 6,
     nullptr, comp_gen::Order::kDescending, 41, 0, {}, true, "thumb_pools", 7500, true, false, 32768},
    {"Thumb pools across shares, gzip member 32 KiB chunks, shuffled", 11, 8, 0xC9, nullptr, comp_gen::Order::kShuffled,
     41, 0, {}, false, "thumb_pools", 3000, true, false, 32768},
    // The build as one deflate stream: a zip entry and a gzip member.
    {"ARM pools across shares, zip entry of one stream, increasing", 6, 0, 6, nullptr, comp_gen::Order::kIncreasing, 41,
     0, {}, false, "arm", 12000, true, true},
    {"Thumb pools across shares, gzip member of one stream, descending", 11, 8, 0xC9, nullptr,
     comp_gen::Order::kDescending, 41, 0, {}, false, "thumb_pools", 7000, true, true},
    // Chunks over more than two sectors without the filter, increasing
    // order.
    {"Thumb build edited in place, zlib 32 KiB chunks, increasing", 1, 1, 9, comp_gen::edit_in_place,
     comp_gen::Order::kIncreasing, 41, 0, {}, false, "thumb_pools", 9000, false, false, 32768},
    {"code of one stream after text, raw deflate growth, increasing", 6, 0, 6, comp_gen::edit_grow,
     comp_gen::Order::kIncreasing, 41, 0, {}, false, nullptr, 12000, false, true, 4096, 40000},
    // Decisions with state: some branches and pointer words of the moved
    // code are left alone, so every filter run must take its decisions from
    // the descriptor the run starts from (a share's own or, at a chunk that
    // holds a share start, the first sector's at or after the chunk's
    // physical start) and carry them across every other share start.
    left_alone("ARM candidates left as moved, zlib, increasing", "arm", 1, 1, 9, comp_gen::Order::kIncreasing, 12000),
    left_alone("ARM candidates left as moved, zlib, descending", "arm", 1, 1, 9, comp_gen::Order::kDescending, 2000),
    left_alone("ARM candidates left as moved, raw deflate (zip), shuffled, streams in update order", "arm", 6, 0, 6,
               comp_gen::Order::kShuffled, 11000, 4096, true),
    left_alone("ARM candidates left as moved, gzip member, increasing, streams in update order", "arm", 11, 8, 0xC9,
               comp_gen::Order::kIncreasing, 2500, 4096, true),
    left_alone("ARM candidates left as moved, zip entry of one stream, descending", "arm", 6, 0, 6,
               comp_gen::Order::kDescending, 12000, 4096, false, true),
    left_alone("Thumb candidates left as moved, zlib 32 KiB chunks, increasing", "thumb_pools", 1, 1, 9,
               comp_gen::Order::kIncreasing, 9000, 32768),
    left_alone("Thumb candidates left as moved, raw deflate (zip) 32 KiB chunks, descending, streams in update order",
               "thumb_pools", 6, 0, 6, comp_gen::Order::kDescending, 7000, 32768, true),
    // The text puts a sector start between the halves of a BL to the first
    // function (see the filtered Thumb cases above).
    left_alone("Thumb candidates left as moved, BL across a sector start, zlib, shuffled", "thumb", 1, 1, 9,
               comp_gen::Order::kShuffled, comp_gen::kThumbSplitText),
    // The builds as files of mkfs.cramfs images: each 4096-byte block is a
    // chunk and a sector holds several, so pools read across a share start
    // inside a block are carried; the text before the build keeps every
    // pool off the block starts where the filter starts again.
    cramfs_pools("ARM pools across shares, cramfs, shuffled", "arm", comp_gen::Order::kShuffled, false),
    cramfs_pools("ARM pools across shares, cramfs, increasing, streams in update order", "arm",
                 comp_gen::Order::kIncreasing, true),
    cramfs_pools("Thumb pools across shares, cramfs, descending, streams in update order", "thumb_pools",
                 comp_gen::Order::kDescending, true),
    cramfs_pools("Thumb pools across shares, cramfs, shuffled", "thumb_pools", comp_gen::Order::kShuffled, false),
};
const size_t kArmCase = 14, kThumbCase = 15, kThumbIncreasingCase = 16, kFirstPoolCase = 17, kWideChunkCase = 25;
const size_t kFirstLeftCase = 27, kLeftCases = 8;
const size_t kFirstCramfsPoolCase = kFirstLeftCase + kLeftCases, kCramfsPoolCases = 4;
static_assert(sizeof kCases / sizeof kCases[0] == kFirstCramfsPoolCase + kCramfsPoolCases,
              "the cramfs pool cases end the table");
// The cases whose chunks the filter runs through across shares, those
// whose old chunks span more than two sectors and those whose filter leaves
// candidates alone: the cut sweeps run them all, clean and torn, and cut
// their resumed runs again. A resumed run of the
// wide ones inflates old sectors behind sectors already rewritten from the
// source checkpoints the back buffers kept, some of them larger than a
// buffer.
const size_t kResumedCases[] = {
    kFirstPoolCase,       kFirstPoolCase + 1,       kFirstPoolCase + 2,       kFirstPoolCase + 3,
    kFirstPoolCase + 4,   kFirstPoolCase + 5,       kFirstPoolCase + 6,       kFirstPoolCase + 7,
    kWideChunkCase,       kWideChunkCase + 1,       kFirstCramfsPoolCase,     kFirstCramfsPoolCase + 1,
    kFirstCramfsPoolCase + 2, kFirstCramfsPoolCase + 3, kFirstLeftCase,       kFirstLeftCase + 1,
    kFirstLeftCase + 2,   kFirstLeftCase + 3,       kFirstLeftCase + 4,       kFirstLeftCase + 5,
    kFirstLeftCase + 6,   kFirstLeftCase + 7};

// Stored chunks that cross sector starts at chunk offsets 1, 2 and 3 mod 4,
// in every update order: a resumed run rebuilds such a sector, or the one
// before it, with the sector's bytes of the chunk before its start (the
// carry of its last incomplete word) read from the image.
Case stored_case(const char *name, uint32_t gap, comp_gen::Order order) {
  Case c = {name, 1, 1, 9, edit_stored, order, 0, 0};
  c.stored_gap = gap;
  return c;
}
const Case kStoredCases[] = {
    stored_case("stored chunk across sector starts at offset 1 mod 4, shuffled", 1003, comp_gen::Order::kShuffled),
    stored_case("stored chunk across sector starts at offset 1 mod 4, increasing", 1003, comp_gen::Order::kIncreasing),
    stored_case("stored chunk across sector starts at offset 2 mod 4, descending", 1002, comp_gen::Order::kDescending),
    stored_case("stored chunk across sector starts at offset 2 mod 4, shuffled", 1002, comp_gen::Order::kShuffled),
    stored_case("stored chunk across sector starts at offset 3 mod 4, increasing", 1001, comp_gen::Order::kIncreasing),
    stored_case("stored chunk across sector starts at offset 3 mod 4, descending", 1001, comp_gen::Order::kDescending),
};

// Kind tables whose decisions leave every candidate alone over cases of
// the table: the engine filters the new view share by share, so a run
// resumed after a share it wrote inside a chunk takes the filter's state
// there from the share's descriptor (it never applies the written share
// again), and the bytes are those the ops make. Chunks over several
// sectors (32 KiB ones and one deflate stream) most.
Case with_kinds(const Case &base, const char *name, int kind, bool at_code, comp_gen::Order order,
                void (*edit)(size_t, Bytes &) = nullptr) {
  Case c = base;
  c.name = name;
  if (edit) c.edit = edit;
  c.kind_table = kind;
  c.kinds_at_code = at_code;
  c.order = order;
  return c;
}
std::vector<Case> kind_cases() {
  const Case &wide = kCases[kWideChunkCase], &stream = kCases[kWideChunkCase + 1];
  return {
      with_kinds(wide, "kind 6, zlib 32 KiB chunks, increasing", FILTER_KIND_NONE, false, comp_gen::Order::kIncreasing),
      with_kinds(wide, "kind 6, zlib 32 KiB chunks, growth, increasing", FILTER_KIND_NONE, false,
                 comp_gen::Order::kIncreasing, comp_gen::edit_grow),
      with_kinds(kCases[5], "kind 6, zlib shrink, shuffled", FILTER_KIND_NONE, false, comp_gen::Order::kShuffled),
      with_kinds(stream, "kind 6, code of one stream, descending", FILTER_KIND_NONE, false, comp_gen::Order::kDescending),
      with_kinds(kCases[4], "kind 6, zlib growth, descending", FILTER_KIND_NONE, false, comp_gen::Order::kDescending),
      with_kinds(stream, "ARM kind leaving every candidate alone, code of one stream, shuffled", FILTER_KIND_ARM, true,
                 comp_gen::Order::kShuffled),
      with_kinds(wide, "Thumb kind leaving every candidate alone, zlib 32 KiB chunks, shuffled", FILTER_KIND_THUMB, true,
                 comp_gen::Order::kShuffled),
      with_kinds(kCases[2], "ARM kind over the whole view leaving every candidate alone, zlib in place, increasing",
                 FILTER_KIND_ARM, false, comp_gen::Order::kIncreasing),
  };
}

// Whether the word at `t` of the new build is an address after the inserted
// function's place (a word that list A holds and the map moves).
bool moved_address(const comp_gen::CodeBuild &p, uint32_t t) {
  const uint32_t v = p.new_bin[t] | (p.new_bin[t + 1] << 8) | (p.new_bin[t + 2] << 16) |
                     (static_cast<uint32_t>(p.new_bin[t + 3]) << 24);
  return v >= p.base + p.head && v < p.base + static_cast<uint32_t>(p.old_bin.size()) + 0x1000;
}

// A text length before a build in zlib chunks of `chunk` bytes that puts a
// literal pool across a share end inside a chunk, its low before the end,
// with an address after the insertion among its words past the end: the
// filter leaves the pool at the end and reads those words in the next
// share as code, and the writer gives them their new bytes as add bytes.
// 0 when no length tried does.
uint32_t pool_across_a_share_end_text(const char *program, uint32_t chunk) {
  static std::map<std::pair<std::string, uint32_t>, uint32_t> found;
  const auto key = std::make_pair(std::string(program), chunk);
  auto it = found.find(key);
  if (it != found.end()) return it->second;
  uint32_t text = 0;
  const comp_gen::CodeBuild *p = program_build(program);
  for (uint32_t t = 3000; p != nullptr && t < 12000 && text == 0; t += 52) {
    const comp_gen::Image im = comp_gen::program_image(*p, 1, 9, t, false, chunk);
    for (uint32_t w : comp_gen::pool_words_left_at_share_ends(im, *p))
      if (moved_address(*p, w)) text = t;
  }
  found[key] = text;
  return text;
}

// Rewriting cases (ARM BL and Thumb BL pairs across an inserted function,
// every decision on) whose back buffers are refilled after their targets'
// steps, as a schedule that keeps each piece for its own target's step
// only: once a share is written the old bytes its pieces read are gone, so
// a rerun must take the filter's state after it from the descriptors and
// the written share's new bytes. In increasing and shuffled orders: with
// every pool word read across a share start a literal (no pool open across
// a share start), with pools carried across share starts inside chunks,
// and with a pool across a share end inside a chunk.
Case refilled(const Case &base, const char *name, comp_gen::Order order, bool literal_pools) {
  Case c = base;
  c.name = name;
  c.order = order;
  c.reuse_buffers = true;
  c.literal_pools = literal_pools;
  return c;
}
std::vector<Case> refilled_cases() {
  const Case &arm = kCases[kFirstPoolCase], &thumb = kCases[kFirstPoolCase + 3];
  const Case &arm_cramfs = kCases[kFirstCramfsPoolCase], &thumb_cramfs = kCases[kFirstCramfsPoolCase + 3];
  Case share_end = {"", 1, 1, 9, nullptr, comp_gen::Order::kIncreasing, 41, 0, {}, false, "thumb_pools"};
  share_end.text_length = pool_across_a_share_end_text("thumb_pools", 8192);
  share_end.chunk_size = 8192;
  // Its pool words read across a share start where the filter does not
  // carry the pool get their new bytes too.
  share_end.diff_lost_pools = true;
  Case arm_share_end = share_end;
  arm_share_end.program = "arm";
  arm_share_end.text_length = pool_across_a_share_end_text("arm", 4096);
  arm_share_end.chunk_size = 4096;
  std::vector<Case> out = {
      refilled(arm, "ARM code, zlib, increasing, buffers refilled, pools read across share starts as literals",
               comp_gen::Order::kIncreasing, true),
      refilled(arm, "ARM code, zlib, shuffled, buffers refilled, pools read across share starts as literals",
               comp_gen::Order::kShuffled, true),
      refilled(thumb, "Thumb code, zlib 32 KiB chunks, shuffled, buffers refilled, pools read across share starts as "
               "literals", comp_gen::Order::kShuffled, true),
      refilled(arm, "ARM pools across shares, zlib, increasing, buffers refilled", comp_gen::Order::kIncreasing, false),
      refilled(thumb, "Thumb pools across shares, zlib 32 KiB chunks, increasing, buffers refilled",
               comp_gen::Order::kIncreasing, false),
      refilled(arm_cramfs, "ARM pools across shares, cramfs, shuffled, buffers refilled", comp_gen::Order::kShuffled,
               false),
      refilled(thumb_cramfs, "Thumb pools across shares, cramfs, increasing, buffers refilled",
               comp_gen::Order::kIncreasing, false),
  };
  if (share_end.text_length != 0) {
    out.push_back(refilled(share_end, "Thumb pool across a share end, zlib 8 KiB chunks, increasing, buffers refilled",
                           comp_gen::Order::kIncreasing, false));
    out.push_back(refilled(share_end, "Thumb pool across a share end, zlib 8 KiB chunks, shuffled, buffers refilled",
                           comp_gen::Order::kShuffled, false));
  }
  if (arm_share_end.text_length != 0) {
    out.push_back(refilled(arm_share_end, "ARM pool across a share end, zlib, increasing, buffers refilled",
                           comp_gen::Order::kIncreasing, false));
    // Its pool words past the share end whole in moved pieces: the filter
    // reads them as code there (a filter that carried the pool on would
    // take them as pointer words and move the addresses among them again).
    Case whole = refilled(arm_share_end, "ARM pool across a share end, its words past the end whole in moved pieces, "
                          "zlib, shuffled, buffers refilled", comp_gen::Order::kShuffled, false);
    whole.whole_pool_words = true;
    out.push_back(whole);
  }
  return out;
}

// The same without the carry bytes in the delta's target checkpoint table,
// its back buffers refilled after their targets' steps: a sector written
// before the sector that holds its carry bytes finds them nowhere on flash
// but in the carry records of the back buffers (the kept pieces of its
// share are gone once its buffers are refilled).
Case without_carry(Case c) {
  c.no_target_carry = true;
  c.reuse_buffers = true;
  return c;
}
const Case kStoredNoCarryCases[] = {
    without_carry(stored_case("stored chunk at offset 1 mod 4, no target carry, buffers refilled, shuffled", 1003,
                              comp_gen::Order::kShuffled)),
    without_carry(stored_case("stored chunk at offset 1 mod 4, no target carry, buffers refilled, descending", 1003,
                              comp_gen::Order::kDescending)),
    without_carry(stored_case("stored chunk at offset 2 mod 4, no target carry, buffers refilled, descending", 1002,
                              comp_gen::Order::kDescending)),
    without_carry(stored_case("stored chunk at offset 2 mod 4, no target carry, buffers refilled, increasing", 1002,
                              comp_gen::Order::kIncreasing)),
    without_carry(stored_case("stored chunk at offset 3 mod 4, no target carry, buffers refilled, shuffled", 1001,
                              comp_gen::Order::kShuffled)),
    without_carry(stored_case("stored chunk at offset 3 mod 4, no target carry, buffers refilled, descending", 1001,
                              comp_gen::Order::kDescending)),
};

// gzip members (mode 7) whose second member's named header crosses a sector
// start 13 bytes in (inside the name): the new image's checkpoint there is
// taken while the header is read, and a rebuild of the sector before it
// after that sector is written inflates the member from it.
const uint8_t kCrossingName[] = {0x08, 0x5A, 0x3C, 0x10, 0x60, 0x02, 0x03, 'r', 'o', 'o', 't', 'f', 's', 0};
Case member_header_case(const char *name, comp_gen::Order order) {
  Case c = {name, 4, 7, 9, comp_gen::edit_in_place, order, 0, 0, Bytes(kCrossingName, kCrossingName + sizeof kCrossingName)};
  c.into_member = 13;
  return c;
}
const Case kMemberHeaderCases[] = {
    member_header_case("gzip member, named header across a sector start, descending", comp_gen::Order::kDescending),
    member_header_case("gzip member, named header across a sector start, shuffled", comp_gen::Order::kShuffled),
};

std::vector<Case> stored_cases() {
  std::vector<Case> cases(std::begin(kStoredCases), std::end(kStoredCases));
  cases.insert(cases.end(), std::begin(kStoredNoCarryCases), std::end(kStoredNoCarryCases));
  return cases;
}

// The resumed cases of the table, then the kind-table cases.
std::vector<Case> resumed_cases() {
  std::vector<Case> cases;
  for (size_t i : kResumedCases) cases.push_back(kCases[i]);
  for (const Case &c : kind_cases()) cases.push_back(c);
  for (const Case &c : refilled_cases()) cases.push_back(c);
  return cases;
}

// The cases of the cut tables: kPlainCutCases of the table, then the
// resumed cases, the stored cases (with and without target carry
// checkpoints) and the member header cases.
constexpr size_t kPlainCutCases = 8;
std::vector<Case> cut_cases() {
  std::vector<Case> cases = {kCases[2],  kCases[4],        kCases[10],        kCases[11],
                             kCases[12], kCases[kArmCase], kCases[kThumbCase], kCases[kThumbIncreasingCase]};
  for (const Case &c : resumed_cases()) cases.push_back(c);
  for (const Case &c : stored_cases()) cases.push_back(c);
  for (const Case &c : kMemberHeaderCases) cases.push_back(c);
  return cases;
}

// The writer builds every case's delta (its own plan check and read-back
// run inside) and expects the codec writer's new image.
TEST_F(CompUpdateTest, EveryCaseHasADeltaAndAnExpectedImage) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    if (!available(c)) continue;
    Built b = case_delta(c);
    EXPECT_FALSE(b.section->changed.empty());
    if (c.program && strcmp(c.program, "thumb") == 0) {
      EXPECT_TRUE(splits_a_moved_bl(b, *program_build(c.program)));
    }
    if (c.pools_across_shares) {
      const comp_gen::PoolsAcrossShares pools =
          comp_gen::pools_across_shares(*program_build(c.program), b.section->new_image, program_start(c, b));
      EXPECT_GT(pools.carried, 0u) << "no pool word is read from an earlier share";
      EXPECT_EQ(pools.lost, 0u);
    }
    const Bytes &fresh = b.section->new_image.physical();
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), b.expected.begin()));
    EXPECT_GT(b.delta.num_buffers, 0u);
  }
}

// The wide-chunk cases hold what they are named for: a deflated chunk of
// the new image over more than two physical sectors.
TEST_F(CompUpdateTest, TheWideChunkCasesHaveAChunkOverMoreThanTwoSectors) {
  for (size_t i : {kWideChunkCase, kWideChunkCase + 1}) {
    const Case &c = kCases[i];
    SCOPED_TRACE(c.name);
    if (!available(c)) continue;
    Built b = case_delta(c);
    bool wide = false;
    for (const comp_gen::Chunk &k : b.section->new_image.chunks)
      if (k.compressed && (k.pe - 1) / kSector >= k.ps / kSector + 2) wide = true;
    EXPECT_TRUE(wide);
  }
}

// The cramfs pool cases hold what they are named for: the program file's
// blocks are chunks of 4096 decompressed bytes (the last one shorter), a
// sector holds the starts of several of them, and share starts lie inside
// blocks of the build.
TEST_F(CompUpdateTest, TheCramfsPoolCasesHaveSeveralBlocksInASector) {
  for (size_t i = kFirstCramfsPoolCase; i < kFirstCramfsPoolCase + kCramfsPoolCases; i++) {
    const Case &c = kCases[i];
    SCOPED_TRACE(c.name);
    if (!available(c)) continue;
    const comp_gen::CramfsProgram &pair = *comp_gen::cramfs_program(c.program, kSector);
    const comp_gen::Image &ni = pair.new_image;
    const comp_gen::Segment &file = ni.segments.at(pair.segment);
    ASSERT_GT(file.chunks, 2u);
    std::vector<uint32_t> block_starts(ni.sectors(), 0);
    for (uint32_t k = 0; k < file.chunks; k++) {
      const comp_gen::Chunk &block = ni.chunks[file.first_chunk + k];
      EXPECT_EQ(block.ds, file.ds + k * 4096);
      if (k + 1 < file.chunks) {
        EXPECT_EQ(block.de - block.ds, 4096u);
      }
      EXPECT_TRUE(block.compressed);
      block_starts[block.ps / kSector]++;
    }
    EXPECT_GE(*std::max_element(block_starts.begin(), block_starts.end()), 2u);
    const uint32_t from = pair.program_start(), to = from + (uint32_t)program_build(c.program)->new_bin.size();
    uint32_t inside = 0;
    for (uint32_t k = 1; k < ni.sectors(); k++)
      if (ni.starts[k] > from && ni.starts[k] < to && comp_gen::share_continues(ni, ni.starts[k])) inside++;
    EXPECT_GT(inside, 0u);
  }
}

// The cases that leave candidates alone hold what they are named for (in
// any update order: the order does not change the new image): left words
// that a rewrite would change, left candidates that a run reaches across a
// share start it carries its state over, left candidates in runs that start
// again at a chunk start inside a share, and, in some cases (a run often
// starts with a literal load, which is never left alone), runs whose first
// candidate is left alone. The new image's program holds the moved words.
TEST_F(CompUpdateTest, TheCasesThatLeaveCandidatesAloneHaveDecisionsWithState) {
  uint32_t runs_starting_off = 0;
  for (size_t i = kFirstLeftCase; i < kFirstLeftCase + kLeftCases; i++) {
    const Case &c = kCases[i];
    SCOPED_TRACE(c.name);
    if (!available(c)) continue;
    const comp_gen::CodeBuild &p = *program_build(c.program);
    const comp_gen::Image im = comp_gen::program_image(p, c.mode, c.param, c.text_length, c.one_stream, c.chunk_size);
    const comp_gen::LeftCandidates left = comp_gen::left_candidates(im, p);
    fprintf(stderr, "  %s: %zu left alone, %u differing, %u runs starting off, %u across carried shares, %u after restarts\n",
            c.name, left.offsets.size(), left.differing, left.runs_starting_off, left.across_carried_share,
            left.after_restart);
    EXPECT_GT(left.differing, 10u);
    EXPECT_GT(left.across_carried_share, 0u);
    EXPECT_GT(left.after_restart, 0u);
    runs_starting_off += left.runs_starting_off;
    Built b = case_delta(c);
    const comp_gen::Image &ni = b.section->new_image;
    const Bytes program(ni.view.begin() + ni.segments[1].ds, ni.view.begin() + ni.segments[1].de);
    EXPECT_TRUE(program == left.content);
    EXPECT_TRUE(program != p.new_bin);
  }
  EXPECT_GT(runs_starting_off, 0u);
}

// Each case: the update writes the new image byte for byte, verify-target
// accepts what the old image becomes, and verify-source refuses the result.
void update_cases(const Case *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    if (!available(c)) continue;
    Built b = case_delta(c);
    ASSERT_FALSE(b.section->changed.empty());
    Device verify(b);
    EXPECT_EQ(verify.run(KV_OP_VERIFY_TARGET), 0u) << "verify target";
    EXPECT_EQ(verify.h.flash.image, b.device) << "verify target wrote";
    Device d(b);
    uint32_t status = d.run(KV_OP_UPDATE);
    EXPECT_EQ(status, 0u);
    if (status) {
      for (const std::string &t : d.h.flash.traces) fprintf(stderr, "  %s", t.c_str());
      continue;
    }
    EXPECT_TRUE(d.h.flash.image == b.expected) << "image differs";
    EXPECT_EQ(d.h.flash.out_of_range_writes, 0);
    if (c.cramfs) {
      EXPECT_TRUE(comp_test::fsck_cramfs_accepts(d.h.flash.image.data(), d.h.flash.image.size()))
          << "fsck.cramfs refuses the result";
    }
    // A second run finds the section done and writes nothing.
    const long writes = d.h.flash.writes;
    EXPECT_EQ(d.run(KV_OP_UPDATE), 0u);
    EXPECT_EQ(d.h.flash.writes, writes);
    EXPECT_EQ(d.run(KV_OP_VERIFY_SOURCE), KV_ERR_SCOUT_UPDATED);
  }
}

TEST_F(CompUpdateTest, UpdatesEveryCaseByteIdentical) { update_cases(kCases, sizeof kCases / sizeof kCases[0]); }

// The cases that leave candidates alone in every update order: whichever
// sector is rebuilt first, each filter run takes the same decisions.
TEST_F(CompUpdateTest, UpdatesTheCasesThatLeaveCandidatesAloneInEveryOrder) {
  for (size_t i = kFirstLeftCase; i < kFirstLeftCase + kLeftCases; i++) {
    for (comp_gen::Order order : {comp_gen::Order::kIncreasing, comp_gen::Order::kDescending, comp_gen::Order::kShuffled}) {
      Case c = kCases[i];
      c.order = order;
      SCOPED_TRACE((int)order);
      update_cases(&c, 1);
    }
  }
}

// The stored cases hold what they are named for: in both images a stored
// chunk crosses two sector starts at chunk offsets of that residue mod 4,
// and the sectors around them are rewritten.
TEST_F(CompUpdateTest, TheStoredCasesCrossSectorStartsAtOffsetsNotAMultipleOf4) {
  for (const Case &c : stored_cases()) {
    SCOPED_TRACE(c.name);
    Built b = case_delta(c);
    const uint32_t residue = (4 - c.stored_gap % 4) % 4;
    for (const comp_gen::Image *im : {&b.section->old_image, &b.section->new_image}) {
      uint32_t crossed = 0;
      for (const comp_gen::Chunk &k : im->chunks) {
        if (k.compressed) continue;
        for (uint32_t at = (k.ps / kSector + 1) * kSector; at < k.pe; at += kSector) {
          EXPECT_EQ((at - k.ps) % 4, residue);
          crossed++;
        }
      }
      EXPECT_GE(crossed, 2u);
    }
    for (uint32_t sector : {0u, 1u, 2u})
      EXPECT_NE(std::find(b.section->changed.begin(), b.section->changed.end(), sector), b.section->changed.end())
          << sector;
  }
}

// The refilled rewriting cases hold what they are named for and update
// byte for byte: the literal ones leave no pool word read across a share
// start moved, the share-end ones have pool words the filter leaves at a
// share end (given as add bytes), an address after the insertion among
// them (in the ARM build the code moves by a multiple of 4, so pointer
// words there are filtered). In the case with whole pool words each such
// address lies whole in one diff op moved by a multiple of 4: the filter
// reads it there as code, and one that took it as a pointer word would
// move it again.
TEST_F(CompUpdateTest, UpdatesTheRefilledRewritingCasesByteIdentical) {
  const std::vector<Case> cases = refilled_cases();
  ASSERT_EQ(cases.size(), 11u) << "no text length puts a Thumb or an ARM pool across a share end";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (!available(c)) continue;
    if (c.diff_lost_pools) {  // the share-end cases
      const comp_gen::CodeBuild &p = *program_build(c.program);
      bool moved = false;
      for (uint32_t w : comp_gen::pool_words_left_at_share_ends(
               comp_gen::program_image(p, c.mode, c.param, c.text_length, false, c.chunk_size), p))
        moved = moved || moved_address(p, w);
      EXPECT_TRUE(moved);
    }
    if (c.whole_pool_words) {
      const comp_gen::CodeBuild &p = *program_build(c.program);
      const comp_gen::Image im = comp_gen::program_image(p, c.mode, c.param, c.text_length, false, c.chunk_size);
      const comp_gen::SectionSpec spec = comp_gen::filtered_program_section(
          im, p, c.type, c.order, c.diff_lost_pools, c.leave_some, c.literal_pools, c.whole_pool_words);
      const uint32_t ns = comp_gen::program_new_image(im, p).segments.at(1).ds;
      uint32_t whole = 0, addresses = 0;
      for (uint32_t w : comp_gen::pool_words_left_at_share_ends(im, p)) {
        if (!moved_address(p, w) || (w >= p.head && w < p.head + p.inserted)) continue;
        addresses++;
        uint32_t t = 0;  // the op's new build offset
        for (const kvgen::Op &op : spec.segments.at(1).ops) {
          const uint32_t n = op.kind == kvgen::Op::kLiteral ? static_cast<uint32_t>(op.bytes.size()) : op.length;
          if (op.kind == kvgen::Op::kDiff && t <= w && w + 4 <= t + n && (ns + t - op.source) % 4 == 0) whole++;
          t += n;
        }
      }
      EXPECT_GE(addresses, 1u);
      EXPECT_EQ(whole, addresses);
    }
  }
  update_cases(cases.data(), cases.size());
}

TEST_F(CompUpdateTest, UpdatesTheStoredCasesByteIdentical) {
  const std::vector<Case> cases = stored_cases();
  update_cases(cases.data(), cases.size());
}

// The member header cases hold what they are named for: the writer's
// checkpoint of the new sector that starts inside the second member's
// header is taken while the name is read, and that sector and the one
// before it are rewritten. Both update byte for byte.
TEST_F(CompUpdateTest, UpdatesGzipMembersWhoseNamedHeaderCrossesASectorStart) {
  const uint8_t kReadsName = 6;  // the decoder state that reads the name
  for (const Case &c : kMemberHeaderCases) {
    SCOPED_TRACE(c.name);
    Built b = case_delta(c);
    const comp_gen::Image &ni = b.section->new_image;
    ASSERT_GE(ni.chunks.size(), 2u);
    const uint32_t crossed = ni.chunks[1].ps / kSector + 1;
    EXPECT_EQ(crossed * kSector - ni.chunks[1].ps, 13u);
    uint32_t in_name = 0;
    for (const auto &cp : comp_gen::sector_checkpoints(ni))
      if (cp.second[2] == kReadsName) in_name += cp.first == crossed;
    EXPECT_EQ(in_name, 1u);
    for (uint32_t sector : {crossed - 1, crossed})
      EXPECT_NE(std::find(b.section->changed.begin(), b.section->changed.end(), sector), b.section->changed.end())
          << sector;
  }
  update_cases(kMemberHeaderCases, sizeof kMemberHeaderCases / sizeof kMemberHeaderCases[0]);
}

// Gzip members under mode 7 (type 4): each chunk is a member whose header
// the deflate takes from the blob (flag byte, time, extra flags, system and
// any name), with partial flushes and a trailer after each. Sectors start
// inside members, so their checkpoints are resumed inside a member; the
// update, the verify-target and the refusal of the result as a source all
// hold.
const uint8_t kMemberName[] = {0x08, 0x5A, 0x3C, 0x10, 0x60, 0x02, 0x03, 'r', 'o', 'o', 't', 'f', 's', 0};
const Case kMemberCases[] = {
    {"gzip member, plain header, in place", 4, 7, 9, comp_gen::edit_in_place, comp_gen::Order::kShuffled, 41, 0,
     {0, 0, 0, 0, 0, 2, 3}},
    {"gzip member, named, growth", 4, 7, 0xC9, comp_gen::edit_grow, comp_gen::Order::kDescending, 41, 0,
     Bytes(kMemberName, kMemberName + sizeof kMemberName)},
    {"gzip member, named, shrink", 4, 7, 9, comp_gen::edit_shrink, comp_gen::Order::kIncreasing, 41, 0,
     Bytes(kMemberName, kMemberName + sizeof kMemberName)},
    {"gzip member, mode 3, in place", 4, 3, 9, comp_gen::edit_in_place, comp_gen::Order::kShuffled, 41, 0, {0, 0, 0, 0, 0, 0, 3}},
};
TEST_F(CompUpdateTest, UpdatesGzipMode7Members) {
  for (const Case &c : kMemberCases) {
    comp_gen::Image im = old_image(c.mode, c.param, c.gap1, c.header);
    EXPECT_NE(std::find(im.mid_chunk.begin(), im.mid_chunk.end(), true), im.mid_chunk.end()) << c.name;
  }
  update_cases(kMemberCases, sizeof kMemberCases / sizeof kMemberCases[0]);
}

// A run of `b` cut before its write n (torn or clean), then run again: the
// rerun ends with status 0 and `expected` (its traces are printed when it
// fails).
void cut_and_rerun(const Built &b, long n, bool torn, const Bytes &expected) {
  Device d(b);
  ASSERT_EQ(d.run(KV_OP_UPDATE, n, torn), kvsim::kCutStatus);
  const uint32_t status = d.run(KV_OP_UPDATE);
  if (status)
    for (const std::string &t : d.h.flash.traces) fprintf(stderr, "  %s", t.c_str());
  ASSERT_EQ(status, 0u);
  ASSERT_TRUE(d.h.flash.image == expected) << "image differs after a cut before write " << n;
}

// A power cut before every block write of the run (and, for one case,
// during it, leaving a torn block): the next run resumes and ends with the
// same image as an uncut run.
void resume_after_every_cut(bool with_torn) {
  const std::vector<Case> cases = cut_cases();
  const size_t plain = kPlainCutCases;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (!available(c)) continue;
    Built b = case_delta(c);
    Device clean(b);
    ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u);
    ASSERT_TRUE(clean.h.flash.image == b.expected);
    const long total = clean.h.flash.writes;
    ASSERT_GT(total, 0);
    for (long n = 0; n < total; n++) {
      for (bool torn : {false, true}) {
        const bool resumed_case = &c >= &cases[plain];
        if (torn != with_torn || (torn && &c != &cases[0] && !c.update_order && !resumed_case)) continue;
        SCOPED_TRACE(n);
        SCOPED_TRACE(torn);
        cut_and_rerun(b, n, torn, b.expected);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST_F(CompUpdateTest, ResumesAfterACutBeforeEveryWrite) { resume_after_every_cut(false); }

// Every block of `image` but block `torn` holds its old or its new bytes.
bool only_old_or_new(const Bytes &image, const Built &b, size_t torn) {
  if (image.size() != b.device.size() || image.size() != b.expected.size()) return false;
  for (size_t z = 0; z * kBlock < image.size(); z++) {
    if (z == torn) continue;
    const auto at = image.begin() + z * kBlock;
    if (!std::equal(at, at + kBlock, b.device.begin() + z * kBlock) &&
        !std::equal(at, at + kBlock, b.expected.begin() + z * kBlock))
      return false;
  }
  return true;
}

// How a run of `b` cut before its write n (torn or clean) ends when run
// again: with the new image, or stopped with 0x8000000d before it wrote
// (every block but the torn one holds its old or its new bytes), or
// otherwise. `clean` is the uncut run, whose write log places the cut.
enum class Rerun { kNoCut, kNewImage, kStoppedBeforeWriting, kOther };
Rerun rerun_after_cut(const Built &b, const Device &clean, size_t n, bool torn) {
  Device d(b);
  if (d.run(KV_OP_UPDATE, static_cast<long>(n), torn) != kvsim::kCutStatus) return Rerun::kNoCut;
  const uint32_t status = d.run(KV_OP_UPDATE);
  if (status == 0 && d.h.flash.image == b.expected) return Rerun::kNewImage;
  const kvsim::WriteRecord &w = clean.h.flash.log[n];
  const size_t torn_block = torn && !w.backup ? w.address / kBlock : static_cast<size_t>(-1);
  if (status == KV_ERR_CORRUPT && only_old_or_new(d.h.flash.image, b, torn_block)) return Rerun::kStoppedBeforeWriting;
  return Rerun::kOther;
}

// The filtered Thumb case in increasing order with back buffers refilled
// after their targets' steps. After a cut, the rerun needs the code
// filter's state at the start of the first share it makes, which goes on
// from the share before; when that share is written already, its pieces'
// kept bytes are gone from the refilled buffers (they were kept for that
// share's own step), and applying it again would build it from other
// bytes. The rerun takes that state from the written share's new bytes
// instead, so every rerun, after a clean or a torn cut, ends with the new
// image.
TEST_F(CompUpdateTest, AFilteredShareBeforeARefilledBufferGivesItsStateFromItsNewBytes) {
  const Case &c = kCases[kThumbIncreasingCase];
  if (!available(c)) return;
  Built b = case_delta(c, -1, true);
  Device clean(b);
  ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u);
  ASSERT_TRUE(clean.h.flash.image == b.expected);
  long resumed = 0;
  for (size_t n = 0; n < clean.h.flash.log.size(); n++) {
    for (bool torn : {false, true}) {
      SCOPED_TRACE(n);
      SCOPED_TRACE(torn);
      const Rerun r = rerun_after_cut(b, clean, n, torn);
      ASSERT_NE(r, Rerun::kNoCut);
      EXPECT_EQ(r, Rerun::kNewImage);
      resumed += r == Rerun::kNewImage;
    }
  }
  EXPECT_EQ(resumed, 2 * static_cast<long>(clean.h.flash.log.size()));
}

// Opt-in sweep (COMP_CUT_SWEEP=1 in the environment): every case of the cut
// tables in all three update orders, a clean and a torn cut before every
// block write, each followed by a rerun; prints the cuts made and the reruns
// that failed or wrote another image, per case and in total. A rerun after
// a torn write that stops with 0x8000000d before it writes (every block
// but the torn one old or new) is counted apart. Every other rerun must end
// with the new image.
TEST_F(CompUpdateTest, OptInSweepOfEveryCutInEveryOrder) {
  const char *which = getenv("COMP_CUT_SWEEP");
  if (which == nullptr)
    GTEST_SKIP() << "set COMP_CUT_SWEEP=1 (or =wide: only the two wide-chunk cases; =stored: only the stored-chunk "
                    "cases; =left: only the cases that leave candidates alone; =kinds: only the kind-table cases; "
                    "=refilled: only the rewriting cases with refilled buffers) to run";
  std::vector<Case> cases;
  if (strcmp(which, "stored") == 0) {
    cases = stored_cases();
  } else if (strcmp(which, "left") == 0) {
    cases.assign(kCases + kFirstLeftCase, kCases + kFirstLeftCase + kLeftCases);
  } else if (strcmp(which, "kinds") == 0) {
    cases = kind_cases();
  } else if (strcmp(which, "refilled") == 0) {
    cases = refilled_cases();
  } else if (strcmp(which, "wide") != 0) {
    cases = cut_cases();
  } else {
    for (size_t i : {kWideChunkCase, kWideChunkCase + 1}) cases.push_back(kCases[i]);
  }
  long cuts = 0, failed = 0, stopped = 0;
  for (const Case &base : cases) {
    if (!available(base)) continue;
    for (comp_gen::Order order : {comp_gen::Order::kIncreasing, comp_gen::Order::kDescending, comp_gen::Order::kShuffled}) {
      Case c = base;
      c.order = order;
      Built b = case_delta(c);
      Device clean(b);
      if (clean.run(KV_OP_UPDATE) != 0 || !(clean.h.flash.image == b.expected)) {
        fprintf(stderr, "  %s, order %d: the uncut run fails\n", c.name, (int)order);
        failed++;
        continue;
      }
      const long total = clean.h.flash.writes;
      long case_failed = 0, case_stopped = 0;
      for (long n = 0; n < total; n++) {
        for (bool torn : {false, true}) {
          const Rerun r = rerun_after_cut(b, clean, static_cast<size_t>(n), torn);
          if (r == Rerun::kNoCut) continue;
          cuts++;
          if (r == Rerun::kNewImage) continue;
          // Only a torn write of an image block may stop the rerun.
          if (r == Rerun::kStoppedBeforeWriting && torn && !clean.h.flash.log[n].backup)
            case_stopped++;
          else
            case_failed++;
        }
      }
      failed += case_failed;
      stopped += case_stopped;
      fprintf(stderr, "  %s, order %d: %ld cuts, %ld failing, %ld stopped before writing\n", c.name, (int)order,
              2 * total, case_failed, case_stopped);
    }
  }
  fprintf(stderr, "sweep: %ld cuts, %ld failing, %ld stopped before writing\n", cuts, failed, stopped);
  EXPECT_EQ(failed, 0);
}

// The pool and wide-chunk cases cut before every block write, then the
// resumed run cut again (clean or torn) part way, and a third run: the
// literal pools the filter carries from share to share are rebuilt from the
// chunks each run produces again, the source checkpoints come back from the
// back buffers, and the image ends the same as an uncut run's.
void resume_after_a_second_cut(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (!available(c)) continue;
    Built b = case_delta(c);
    Device clean(b);
    ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u);
    const long total = clean.h.flash.writes;
    for (long n = 0; n < total; n++) {
      SCOPED_TRACE(n);
      Device d(b);
      ASSERT_EQ(d.run(KV_OP_UPDATE, n), kvsim::kCutStatus);
      const long second = (total - n) / 2;
      uint32_t status = d.run(KV_OP_UPDATE, second, n % 2 == 1);
      if (status == kvsim::kCutStatus) status = d.run(KV_OP_UPDATE);
      ASSERT_EQ(status, 0u);
      ASSERT_TRUE(d.h.flash.image == b.expected) << "image differs after cuts before write " << n << " and " << second;
    }
  }
}

TEST_F(CompUpdateTest, ResumesThePoolCasesAfterASecondCutDuringTheResumedRun) {
  resume_after_a_second_cut(resumed_cases());
}

// The stored chunks across sector starts (with and without target carry
// checkpoints) and the member headers across a sector start, cut twice the
// same way.
TEST_F(CompUpdateTest, ResumesTheStoredCasesAfterASecondCutDuringTheResumedRun) {
  resume_after_a_second_cut(stored_cases());
}
TEST_F(CompUpdateTest, ResumesTheMemberHeaderCasesAfterASecondCutDuringTheResumedRun) {
  resume_after_a_second_cut(std::vector<Case>(std::begin(kMemberHeaderCases), std::end(kMemberHeaderCases)));
}

// The Thumb cramfs pool case in increasing order. A torn first write of a
// sector leaves its old bytes unreadable; the share before it is written
// already, and its last chunk reaches into the torn sector, whose old
// bytes that share's pieces read (their target comes before that old sector
// in the update order, so no schedule keeps them). The rerun does not make
// that share again: the share after it takes the filter's state from its
// own descriptor, and every torn cut resumes to the new image.
TEST_F(CompUpdateTest, ATornWriteOfBytesAnEarlierFilteredShareReadsResumesFromTheNextSharesDescriptor) {
  Case c = kCases[kFirstCramfsPoolCase + 3];
  if (!available(c)) return;
  c.order = comp_gen::Order::kIncreasing;
  Built b = case_delta(c);
  Device clean(b);
  ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u);
  ASSERT_TRUE(clean.h.flash.image == b.expected);
  ASSERT_EQ(b.device.size(), b.expected.size());
  long torn = 0;
  for (size_t n = 0; n < clean.h.flash.log.size(); n++) {
    if (clean.h.flash.log[n].backup) continue;
    SCOPED_TRACE(n);
    EXPECT_EQ(rerun_after_cut(b, clean, n, true), Rerun::kNewImage);
    torn++;
  }
  EXPECT_GT(torn, 0);
}

// Random bytes (they do not compress) put into the first segment: the new
// physical image ends more than two sectors past the old one's end.
void edit_grow_past_the_old_sectors(size_t segment, Bytes &content) {
  if (segment == 0) {
    const Bytes more = codec_test::make_random(3 * kSector, 45);
    content.insert(content.begin() + 5000, more.begin(), more.end());
  }
  content[content.size() / 2] ^= 0x13;
}

// A new image that ends past the old one's last sector: the sectors after
// it have no old version (and no old signature), and each is rebuilt and
// written as a changed sector, in every update order, also by a run
// resumed after a cut before (or, torn, during) any write.
TEST_F(CompUpdateTest, AnImageGrownPastItsOldSectorsGetsItsNewSectorsWritten) {
  for (comp_gen::Order order : {comp_gen::Order::kIncreasing, comp_gen::Order::kDescending, comp_gen::Order::kShuffled}) {
    SCOPED_TRACE((int)order);
    const Case c = {"zlib growth past the old sectors", 1, 1, 9, edit_grow_past_the_old_sectors, order, 41, 0};
    Built b = case_delta(c);
    const uint32_t old_sectors = b.section->old_image.sectors();
    ASSERT_GE(b.section->new_image.sectors(), old_sectors + 2);
    Device clean(b);
    ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u);
    ASSERT_TRUE(clean.h.flash.image == b.expected);
    long past_old_end = 0;
    for (const kvsim::WriteRecord &w : clean.h.flash.log) past_old_end += !w.backup && w.address >= old_sectors * kSector;
    EXPECT_GE(past_old_end, 2 * (long)(kSector / kBlock));
    for (size_t n = 0; n < clean.h.flash.log.size(); n++)
      for (bool torn : {false, true}) {
        SCOPED_TRACE(n);
        SCOPED_TRACE(torn);
        EXPECT_EQ(rerun_after_cut(b, clean, n, torn), Rerun::kNewImage);
      }
  }
}

// Bytes of the code segment changed; the text segment before it stays as
// it is (its physical length with it).
void edit_code_only(size_t segment, Bytes &content) {
  if (segment != 1) return;
  content[content.size() / 3] ^= 0x5A;
  content[content.size() / 2] ^= 0x11;
  content[content.size() - 100] ^= 0x77;
}

// Text, then ARM code deflated in 32 KiB chunks, the gap before the code
// chosen so that its first chunk starts exactly at a sector start in both
// images; its deflate data runs on over the sectors after that one.
Built sector_aligned_chunk_delta(comp_gen::Order order) {
  Case c = {"ARM code in 32 KiB chunks from a sector start", 1, 1, 9, edit_code_only, order, 300, 0};
  c.code_length = 36000;
  c.chunk_size = 32768;
  const uint32_t at = case_delta(c).section->old_image.segments[1].ps;
  c.gap1 += (kSector - at % kSector) % kSector;
  return case_delta(c);
}

// A resumed run rebuilds a sector whose chunk starts at the start of a
// sector written already: the chunk's bytes there are inflated from the
// chunk's start on flash up to that sector's end (there is no checkpoint
// to start from inside the chunk), and every rerun after a cut, clean or
// torn, ends with the new image, in every update order.
TEST_F(CompUpdateTest, AChunkStartingAtAWrittenSectorsStartIsInflatedFromThere) {
  for (comp_gen::Order order : {comp_gen::Order::kIncreasing, comp_gen::Order::kDescending, comp_gen::Order::kShuffled}) {
    SCOPED_TRACE((int)order);
    Built b = sector_aligned_chunk_delta(order);
    const comp_gen::Image &im = b.section->new_image;
    ASSERT_EQ(im.segments[1].ps % kSector, 0u);
    ASSERT_EQ(b.section->old_image.segments[1].ps, im.segments[1].ps);
    const comp_gen::Chunk &first = im.chunks[im.segments[1].first_chunk];
    ASSERT_TRUE(first.compressed);
    ASSERT_EQ(first.ps, im.segments[1].ps);
    ASSERT_GT(first.pe, first.ps + kSector);
    Device clean(b);
    ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u);
    ASSERT_TRUE(clean.h.flash.image == b.expected);
    for (size_t n = 0; n < clean.h.flash.log.size(); n++)
      for (bool torn : {false, true}) {
        SCOPED_TRACE(n);
        SCOPED_TRACE(torn);
        EXPECT_EQ(rerun_after_cut(b, clean, n, torn), Rerun::kNewImage);
      }
  }
}

// The wide-chunk cases written without empty back buffers for the source
// checkpoint records (only the last buffer takes some): some resumed runs
// miss the checkpoint of an old sector they must inflate. Such a run ends
// with 0x8000000d and never writes a wrong sector: every block holds its
// old or its new bytes.
TEST_F(CompUpdateTest, AResumeMissingASourceCheckpointFailsWithoutWritingAWrongSector) {
  for (size_t i : {kWideChunkCase, kWideChunkCase + 1}) {
    const Case &c = kCases[i];
    SCOPED_TRACE(c.name);
    if (!available(c)) continue;
    Built b = case_delta(c, 0);
    Device clean(b);
    ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u);
    ASSERT_TRUE(clean.h.flash.image == b.expected);
    const long total = clean.h.flash.writes;
    long refused = 0;
    for (long n = 0; n < total; n++) {
      SCOPED_TRACE(n);
      Device d(b);
      ASSERT_EQ(d.run(KV_OP_UPDATE, n), kvsim::kCutStatus);
      const uint32_t status = d.run(KV_OP_UPDATE);
      if (status == 0) {
        EXPECT_TRUE(d.h.flash.image == b.expected);
        continue;
      }
      EXPECT_EQ(status, KV_ERR_CORRUPT);
      refused++;
      // (The cut itself may leave a sector part written: block by block.)
      const Bytes &image = d.h.flash.image;
      for (size_t at = 0; at < image.size(); at += kBlock) {
        const size_t end = std::min(image.size(), at + kBlock);
        const bool old_bytes = end <= b.device.size() && std::equal(image.begin() + at, image.begin() + end, b.device.begin() + at);
        const bool new_bytes =
            end <= b.expected.size() && std::equal(image.begin() + at, image.begin() + end, b.expected.begin() + at);
        EXPECT_TRUE(old_bytes || new_bytes) << "block " << at / kBlock;
      }
    }
    EXPECT_GT(refused, 0) << "every resume found its checkpoints";
  }
}

// The same without the target's carry checkpoints in the delta, the back
// buffers kept to the section's end: a rebuild of the sector before a
// written one takes the written share's first bytes from the carry records
// of the back buffers, or makes them with the apply step.
TEST_F(CompUpdateTest, ResumesTheStoredCasesWithoutTargetCarryCheckpoints) {
  std::vector<Case> cases(std::begin(kStoredCases), std::end(kStoredCases));
  for (Case &c : cases) c.no_target_carry = true;
  resume_after_a_second_cut(cases);
}

// Verify-source of an image whose update was cut after some sectors were
// rewritten: the scout finds them updated (0x80000136) and writes nothing;
// the update then resumes and ends with the new image.
TEST_F(CompUpdateTest, VerifySourceOfAHalfUpdatedImageFindsSectorsUpdated) {
  for (const Case &c : {kCases[2], kCases[11]}) {
    SCOPED_TRACE(c.name);
    comp_gen::Image im = old_image(c.mode, c.param, c.gap1);
    Built b = build(im, edited(im, c));
    Device clean(b);
    ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u);
    long last_target = -1;
    for (size_t i = 0; i < clean.h.flash.log.size(); i++)
      if (!clean.h.flash.log[i].backup) last_target = static_cast<long>(i);
    ASSERT_GT(last_target, 0);
    Device d(b);
    ASSERT_EQ(d.run(KV_OP_UPDATE, last_target), kvsim::kCutStatus);
    const Bytes cut_image = d.h.flash.image;
    const long writes = d.h.flash.writes;
    EXPECT_EQ(d.run(KV_OP_VERIFY_SOURCE), KV_ERR_SCOUT_UPDATED);
    EXPECT_EQ(d.h.flash.writes, writes);
    EXPECT_TRUE(d.h.flash.image == cut_image);
    ASSERT_EQ(d.run(KV_OP_UPDATE), 0u);
    EXPECT_TRUE(d.h.flash.image == b.expected);
  }
}
// A cut during a write leaves a torn block; the rerun must still end with the new image.
TEST_F(CompUpdateTest, ResumesAfterATornWrite) { resume_after_every_cut(true); }

// Compressed sections without the scout pass (operation 3, or operation 0
// with main-header flag bit 12). Cut before every block write, clean or
// torn (half a block or 16 bytes landed), the rerun skips the sectors the
// cut run wrote, rebuilds the one it was cut writing from its saved
// buffers, and ends as a scouted rerun of the same cut ends: with the new
// image, or, where no rule lets the resume rebuild a sector (the cases of
// ATornWriteOfBytesAnEarlierFilteredShareReadsStopsTheRerunBeforeItWrites
// and AFilteredShareBeforeARefilledBufferStopsSomeRerunsBeforeTheyWrite),
// with 0x8000000d before it writes an image sector, having written the
// same back buffers as the scouted rerun. A rerun over the finished update
// answers 0 and writes nothing.
TEST_F(CompUpdateTest, ResumesWithoutTheScoutPassAsAScoutedRerunDoes) {
  // The cases, and whether the delta's back buffers are refilled after
  // their targets' steps. In the last two a rerun takes the code filter's
  // state after a written share from that share's new bytes (its pieces'
  // old bytes are gone, or the share reaches into a torn sector).
  struct Row {
    Case c;
    bool reuse_buffers;
  };
  std::vector<Row> rows;
  const char *all = getenv("COMP_NO_SCOUT_ALL");
  if (all) {
    for (const Case &c : cut_cases()) rows.push_back({c, false});
  } else {
    // Plain cases of every type and order, a pool case, a wide-chunk case,
    // a case that leaves candidates alone, a cramfs pool case and a
    // stored-chunk case.
    for (size_t i : {size_t{2}, size_t{4}, size_t{10}, kArmCase, kThumbCase, kThumbIncreasingCase, kFirstPoolCase,
                     kWideChunkCase, kFirstLeftCase + 1, kFirstCramfsPoolCase + 3})
      rows.push_back({kCases[i], false});
    rows.push_back({kStoredCases[2], false});
  }
  rows.push_back({kCases[kThumbIncreasingCase], true});
  rows.push_back({kCases[kFirstCramfsPoolCase + 3], false});
  rows.back().c.order = comp_gen::Order::kIncreasing;
  rows.back().c.name = "Thumb pools across shares, cramfs, increasing";
  long cuts = 0, right = 0, stopped = 0;
  long kind_cuts[kvsim::kCutKindCount] = {}, kind_stopped[kvsim::kCutKindCount] = {};
  for (size_t i = 0; i < rows.size(); i++) {
    const Case &c = rows[i].c;
    SCOPED_TRACE(c.name);
    if (!available(c)) continue;
    const Built b = case_delta(c, -1, rows[i].reuse_buffers);
    // Every other case asks for no scout with flag bit 12 of its header.
    const bool flag12 = i % 2 == 1;
    Built no_scout = case_delta(c, -1, rows[i].reuse_buffers);
    if (flag12) {
      const Bytes &d = no_scout.delta.bytes;
      const uint32_t word8 = d[32] | (d[33] << 8) | (d[34] << 16) | (static_cast<uint32_t>(d[35]) << 24);
      kvgen::patch_header_word(no_scout.delta.bytes, no_scout.options, -1, DH_FLAGS, word8 | KV_FLAG_NO_SCOUT);
    }
    const uint32_t op = flag12 ? KV_OP_UPDATE : KV_OP_UPDATE_NO_SCOUT;
    Device clean(no_scout);
    ASSERT_EQ(clean.run(op), 0u);
    ASSERT_TRUE(clean.h.flash.image == b.expected);
    const long total = clean.h.flash.writes;
    clean.h.flash.log.clear();
    EXPECT_EQ(clean.run(op), 0u) << "over the finished update";
    EXPECT_TRUE(clean.h.flash.log.empty()) << "over the finished update";
    EXPECT_TRUE(clean.h.flash.image == b.expected);
    for (long n = 0; n < total; n++) {
      for (int k = 0; k < kvsim::kCutKindCount; k++) {
        const kvsim::CutKind &t = kvsim::kCutKinds[k];
        // Torn writes of image sectors, and of every fourth back-buffer
        // block in the whole sweep (a torn buffer is written again with its
        // step); without it, clean cuts before every second back-buffer
        // block.
        const bool backup = clean.h.flash.log[n].backup;
        if (backup && (t.torn ? n % 4 != 0 || all == nullptr : n % 2 != 0 && all == nullptr)) continue;
        SCOPED_TRACE(n);
        SCOPED_TRACE(t.name);
        Device d(no_scout);
        d.h.flash.torn_bytes = t.landed;
        ASSERT_EQ(d.run(op, n, t.torn), kvsim::kCutStatus);
        cuts++;
        kind_cuts[k]++;
        d.h.flash.log.clear();
        const uint32_t status = d.run(op);
        if (status == 0) {
          EXPECT_TRUE(d.h.flash.image == b.expected);
          right++;
          continue;
        }
        stopped++;
        kind_stopped[k]++;
        EXPECT_EQ(status, KV_ERR_CORRUPT) << std::hex << status;
        for (const kvsim::WriteRecord &w : d.h.flash.log) EXPECT_TRUE(w.backup) << "image write before the refusal";
        // A scouted rerun of the same cut stops the same way, with the same
        // blocks written (the buffers of the step it goes on at).
        Device scouted(b);
        scouted.h.flash.torn_bytes = t.landed;
        ASSERT_EQ(scouted.run(KV_OP_UPDATE, n, t.torn), kvsim::kCutStatus);
        EXPECT_EQ(scouted.run(KV_OP_UPDATE), status) << "the scouted rerun resumes";
        EXPECT_TRUE(scouted.h.flash.image == d.h.flash.image && scouted.h.flash.backup == d.h.flash.backup);
      }
    }
    fprintf(stderr, "  %s: %ld cuts so far, %ld end right, %ld stopped\n", c.name, cuts, right, stopped);
  }
  // Every rerun ends with the new image, as a scouted rerun does.
  EXPECT_GT(cuts, 1000);
  EXPECT_EQ(stopped, 0);
  std::string figures;
  for (int k = 0; k < kvsim::kCutKindCount; k++)
    figures += std::string(k ? "; " : "") + kvsim::kCutKinds[k].name + ": " + std::to_string(kind_cuts[k]) + " cuts, " +
               std::to_string(kind_cuts[k] - kind_stopped[k]) + " end right, " + std::to_string(kind_stopped[k]) +
               " stop before writing an image sector";
  RecordProperty("figures", figures);
  printf("compressed no-scout reruns: %s\n", figures.c_str());
}


// With the 'KVLT' marker in the last buffer the records keep its last six
// bytes free; the update is the same.
TEST_F(CompUpdateTest, UpdatesWithTheBufferMarker) {
  comp_gen::Image im = old_image(1, 9);
  Built b = build(im, comp_gen::edited_section(im, 1, comp_gen::edit_in_place, comp_gen::Order::kShuffled), 0x80000080u);
  Device d(b);
  ASSERT_EQ(d.run(KV_OP_UPDATE), 0u);
  EXPECT_TRUE(d.h.flash.image == b.expected);
  Device cut(b);
  ASSERT_EQ(cut.run(KV_OP_UPDATE, 3), kvsim::kCutStatus);
  ASSERT_EQ(cut.run(KV_OP_UPDATE), 0u);
  EXPECT_TRUE(cut.h.flash.image == b.expected);
}

// A literal pool read across the start of a chunk where the production of
// a sector may begin (the chunk holding the sector's physical start). A
// production of the sector before runs through that chunk; production as a
// head-less start of the sector itself begins there, from the sector's
// descriptor, whose words hold no pool. Handing the apply state over from
// the production before (with its open pool) would rewrite the pool word as
// a pointer in an uncut run in increasing order, and leave it alone in a run
// resumed after a cut between the two writes: different bytes. The filter
// therefore starts again at that chunk's start in every run, and the delta
// gives such words their new bytes itself.
TEST_F(CompUpdateTest, APoolReadAcrossARestartChunkGivesTheSameBytesInEveryOrderAndAfterEveryCut) {
  // The Thumb build with pools in 4 KiB chunks has pool words across chunk
  // starts; the text length moves the sector starts until one of those
  // chunks holds a sector start.
  const comp_gen::CodeBuild *p = program_build("thumb_pools");
  if (p == nullptr) GTEST_SKIP() << "no ARM cross compiler";
  uint32_t text = 0;
  for (uint32_t t = 3000; t < 7000 && text == 0; t += 52) {
    const comp_gen::Image ni = comp_gen::program_new_image(comp_gen::program_image(*p, 1, 9, t), *p);
    const comp_gen::PoolsAcrossShares pools = comp_gen::pools_across_shares(*p, ni, ni.segments[1].ds);
    if (pools.across_restart > 0) text = t;
  }
  ASSERT_NE(text, 0u) << "no text length puts a pool word across a restart chunk";
  for (comp_gen::Order order : {comp_gen::Order::kIncreasing, comp_gen::Order::kDescending, comp_gen::Order::kShuffled}) {
    Case c = {"Thumb pool across a restart chunk", 1, 1, 9, nullptr, order, 41, 0, {}, false, "thumb_pools", text};
    c.diff_lost_pools = true;
    SCOPED_TRACE((int)order);
    Built b = case_delta(c);
    // The pool words: their value changes between the builds, so a filter
    // that carried the pool would map the new value once more.
    const comp_gen::Image &ni = b.section->new_image;
    const comp_gen::PoolsAcrossShares pools = comp_gen::pools_across_shares(*p, ni, ni.segments[1].ds);
    ASSERT_GT(pools.across_restart, 0u);
    update_cases(&c, 1);
    Device clean(b);
    ASSERT_EQ(clean.run(KV_OP_UPDATE), 0u);
    ASSERT_TRUE(clean.h.flash.image == b.expected);
    const long total = clean.h.flash.writes;
    for (long n = 0; n < total; n++) {
      for (bool torn : {false, true}) {
        SCOPED_TRACE(n);
        SCOPED_TRACE(torn);
        Device d(b);
        ASSERT_EQ(d.run(KV_OP_UPDATE, n, torn), kvsim::kCutStatus);
        const long second = (total - n) / 2;
        uint32_t status = d.run(KV_OP_UPDATE, second, torn);
        if (status == kvsim::kCutStatus) status = d.run(KV_OP_UPDATE);
        ASSERT_EQ(status, 0u);
        ASSERT_TRUE(d.h.flash.image == b.expected);
      }
    }
  }
}

// A segment that is one chunk over several sectors: every sector it covers
// is produced from the one compression of the whole segment.
TEST_F(CompUpdateTest, UpdatesAOneChunkSegment) {
  comp_gen::ImageSpec spec;
  spec.segments.resize(1);
  spec.segments[0].gap = 64;
  spec.segments[0].content = codec_test::make_text(40000, 45);
  spec.segments[0].one_chunk = true;
  comp_gen::Image im = comp_gen::make_image(spec);
  for (comp_gen::Order order : {comp_gen::Order::kIncreasing, comp_gen::Order::kDescending}) {
    comp_gen::SectionSpec edit = comp_gen::edited_section(im, 1, comp_gen::edit_in_place, order);
    edit.segments[0].one_chunk = true;
    Built b = build(im, edit);
    Device d(b);
    ASSERT_EQ(d.run(KV_OP_UPDATE), 0u);
    EXPECT_TRUE(d.h.flash.image == b.expected);
  }
}

// A compressed section whose blob selects compatibility mode 2 and an
// uncompressed delta of zlib-block streams (coding 0xFF), run one after the
// other in one process, in both orders: every run starts from the codec's
// defaults, so neither leaves the other a mode its streams do not use.
TEST_F(CompUpdateTest, ACompressedRunLeavesNoCompatibilityModeToTheNextRun) {
  comp_gen::Image im = old_image(2, 9, 41, {0, 0, 0, 0, 0, 2, 3});
  Built comp = build(im, comp_gen::edited_section(im, 1, comp_gen::edit_in_place, comp_gen::Order::kShuffled));
  Bytes plain = codec_test::make_arm_code(6 * kSector, 48);
  kvgen::SectionScript script;
  script.old_length = (uint32_t)plain.size();
  script.ops = {kvgen::Op::copy(0, 5000), kvgen::Op::literal(codec_test::make_text(4000, 49)),
                kvgen::Op::copy(9000, (uint32_t)plain.size() - 9000)};
  kvgen::DeltaOptions options;
  options.sector_size = kSector;
  options.block_size = kBlock;
  kvgen::Delta stored = kvgen::write_delta(plain, {script}, options);
  const Bytes zblock = comp_gen::zblock_coded(stored.bytes, options);
  const Bytes plain_expected = kvgen::expected_image(plain, {script}, options);
  ASSERT_NE(plain_expected, plain);
  const auto run_plain = [&] {
    ImageHarness h(kBlock, plain, (stored.num_buffers + 1) * (kSector / kBlock));
    h.flash.delta = zblock;
    EXPECT_EQ(h.run(KV_OP_VERIFY_TARGET, -1, false, kRam), 0u) << "verify target of the zlib-block delta";
    EXPECT_EQ(h.run(KV_OP_UPDATE, -1, false, kRam), 0u) << "zlib-block delta";
    EXPECT_TRUE(h.flash.image == plain_expected);
  };
  const auto run_comp = [&] {
    Device d(comp);
    EXPECT_EQ(d.run(KV_OP_VERIFY_TARGET), 0u) << "verify target of the mode-2 section";
    EXPECT_EQ(d.run(KV_OP_UPDATE), 0u) << "mode-2 section";
    EXPECT_TRUE(d.h.flash.image == comp.expected);
  };
  run_comp();
  run_plain();
  run_plain();
  run_comp();
}

// Code-filter lists of a compressed section are read in the scout pass: in
// a delta of two compressed sections whose second one carries a filter
// block longer than its stream, the run writes nothing at all, not even the
// first section. Well-formed lists that rewrite nothing, or no lists, update
// both.
TEST_F(CompUpdateTest, MalformedFilterListsInACompressedSectionAreRefusedBeforeAnyWrite) {
  comp_gen::Image im = old_image(1, 9);
  comp_gen::SectionSpec first = comp_gen::edited_section(im, 1, comp_gen::edit_in_place, comp_gen::Order::kShuffled);
  comp_gen::SectionSpec second = first;
  second.offset = (uint32_t)((im.physical().size() + kSector - 1) / kSector * kSector) + 2 * kSector;
  kvgen::DeltaOptions options;
  options.sector_size = kSector;
  options.block_size = kBlock;
  // List A without groups, a plain list B of one entry {0, 0x100, 0}, an
  // empty filter block.
  const Bytes listed = {0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The same lists with a range part of 1 MiB that the stream does not hold.
  Bytes too_long = listed;
  too_long[18] = 0x10;
  struct Lists {
    const char *name;
    Bytes prefix;
    bool refused;
  };
  for (const Lists &c : {Lists{"no lists", Bytes(), false}, Lists{"lists rewriting nothing", listed, false},
                         Lists{"filter block past the stream", too_long, true}}) {
    SCOPED_TRACE(c.name);
    second.filter_prefix = c.prefix;
    comp_gen::MultiSection m = comp_gen::make_multi_section({{&im, first}, {&im, second}}, options);
    ImageHarness h(kBlock, m.device, (m.delta.num_buffers + 1) * (kSector / kBlock));
    h.flash.delta = m.delta.bytes;
    if (c.refused) {
      EXPECT_EQ(h.run(KV_OP_UPDATE, -1, false, kRam), KV_ERR_CORRUPT);
      EXPECT_EQ(h.flash.writes, 0);
      EXPECT_TRUE(h.flash.image == m.device);
    } else {
      EXPECT_EQ(h.run(KV_OP_UPDATE, -1, false, kRam), 0u);
      EXPECT_TRUE(h.flash.image == m.expected);
    }
  }
}

// The decision part of the filter header has an entry for every descriptor
// of the section's auxiliary table: one per sector, one per chunk entry of
// the target layout and two more. A kind table of kind 6 over a section of
// 32 KiB chunks: with that count the update applies; a part with one entry
// per new sector, or one entry short, is refused with 0x8000000d before
// anything is written.
TEST_F(CompUpdateTest, TheDecisionPartHasAnEntryPerDescriptorOfTheAuxiliaryTable) {
  const Case &base = kCases[kWideChunkCase];
  if (!available(base)) return;
  enum class Count { kDescriptors, kNewSectors, kOneShort };
  for (Count count : {Count::kDescriptors, Count::kNewSectors, Count::kOneShort}) {
    SCOPED_TRACE(static_cast<int>(count));
    Case c = base;
    c.kind_table = FILTER_KIND_NONE;
    uint32_t entries = 0, sectors = 0;
    comp_gen::Image im =
        comp_gen::program_image(*program_build(c.program), c.mode, c.param, c.text_length, c.one_stream, c.chunk_size);
    comp_gen::SectionSpec spec = edited(im, c);
    for (size_t i = 0; i < spec.segments.size(); i++) spec.segments[i].one_chunk = im.spec.segments[i].one_chunk;
    spec.code_filter = [count, &entries, &sectors](const comp_gen::Image &oi, const comp_gen::Image &ni, Bytes *prefix,
                                                 Bytes *s4, Bytes *s5) {
      entries = comp_gen::decision_units(oi, ni);
      sectors = ni.sectors();
      const uint32_t n = count == Count::kDescriptors ? entries : count == Count::kNewSectors ? sectors : entries - 1;
      const std::vector<fwriter::UnitDecisions> units(n, fwriter::UnitDecisions{{false}});
      fwriter::Maps maps;
      maps.units.assign(ni.sectors(), fwriter::MapUnit());
      fwriter::map_streams(maps, s4, s5);
      *prefix = fwriter::stream1_prefix(fwriter::grouped_list({}), fwriter::plain_list({}),
                                        fwriter::filter_block({{0, FILTER_KIND_NONE}}, units));
    };
    Built b = build(im, spec);
    // The chunk entries make the table longer than the sector count.
    EXPECT_GT(entries, sectors + 2);
    Device d(b);
    if (count == Count::kDescriptors) {
      EXPECT_EQ(d.run(KV_OP_UPDATE), 0u);
      EXPECT_TRUE(d.h.flash.image == b.expected);
    } else {
      EXPECT_EQ(d.run(KV_OP_UPDATE), KV_ERR_CORRUPT);
      EXPECT_EQ(d.h.flash.writes, 0);
      EXPECT_TRUE(d.h.flash.image == b.device);
    }
  }
}

// Staged update: operation 5 scouts both sections and applies the
// uncompressed one, operation 100 applies the compressed one from the kept
// state. The image core is called directly (the installer runs neither).
TEST_F(CompUpdateTest, StagedUpdateOfACompressedAndAnUncompressedSection) {
  comp_gen::Image im = old_image(1, 9);
  auto comp = comp_gen::make_section(im, comp_gen::edited_section(im, 1, comp_gen::edit_in_place, comp_gen::Order::kShuffled));
  const uint32_t base = (uint32_t)std::max(im.physical().size(), comp->new_image.physical().size());
  Bytes plain = codec_test::make_arm_code(5 * kSector, 46);
  kvgen::SectionScript second;
  second.offset = base;
  second.old_length = (uint32_t)plain.size();
  Bytes changed = codec_test::make_text(3000, 47);
  second.ops = {kvgen::Op::copy(0, 6000), kvgen::Op::literal(changed), kvgen::Op::copy(9000, (uint32_t)plain.size() - 9000)};
  kvgen::DeltaOptions options;
  options.sector_size = kSector;
  options.block_size = kBlock;
  options.multi_section = true;
  Bytes device = im.physical();
  device.resize(base, 0xFF);
  device.insert(device.end(), plain.begin(), plain.end());
  kvgen::Delta delta = kvgen::write_delta(device, {comp->script, second}, options);
  Bytes expected = kvgen::expected_image(device, {comp->script, second}, options);

  ImageHarness h(kBlock, device, (delta.num_buffers + 1) * (kSector / kBlock));
  h.flash.delta = delta.bytes;
  kvsim::LowMemory internal(1u << 20);
  kvsim::current = &h.flash;
  h.flash.begin_run();
  memset(&vcmG, 0, sizeof(vcmG));
  efd_reset_globals();
  efd_mode = EFD_MODE_COMPAT;
  static const uint32_t hint[3] = {0, 0, 0};
  // The core takes the number of block addresses supplied.
  const uint32_t blocks = (delta.num_buffers + 1) * (kSector / kBlock);
  uint32_t status = upi_main(0, 0, (uint32_t)device.size(), h.low.data(), kRam, internal.data(), internal.size(), h.backups, blocks,
                             KV_OP_STAGED_UPDATE, 12, hint);
  EXPECT_EQ(status, 0u);
  // The uncompressed section is new, the compressed one still old.
  EXPECT_TRUE(std::equal(h.flash.image.begin() + base, h.flash.image.end(), expected.begin() + base));
  EXPECT_TRUE(std::equal(h.flash.image.begin(), h.flash.image.begin() + im.physical().size(), device.begin()));
  status = upi_main(0, 0, (uint32_t)device.size(), h.low.data(), kRam, internal.data(), internal.size(), h.backups, blocks,
                    KV_OP_SECOND_STAGE, 12, hint);
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(h.flash.image == expected);
  efd_mode = EFD_MODE_NONE;
  kvsim::current = nullptr;
}

// A cramfs image made by mkfs.cramfs and the same tree with files changed
// and added: the update writes mkfs.cramfs's new image byte for byte, the
// block pointers included (the views carry them as zero), fsck.cramfs
// accepts it, and a cut before any block write resumes to the same image.
std::vector<comp_gen::ForeignSegment> cramfs_segments(const comp_test::CramfsLayout &cl) {
  std::vector<comp_gen::ForeignSegment> out;
  for (const comp_test::CramfsFile &f : cl.files) out.push_back({f.blocks_start, f.blocks_end, f.size, f.block_ends});
  return out;
}

// With `kinds` the section carries a kind table of one kind-6 range (the
// engine then filters the new view share by share), the cuts are clean and
// torn, and every update order runs.
void cramfs_update(bool cut_every_write, bool kinds = false) {
  if (!comp_test::have_cramfs_tools()) GTEST_SKIP() << "mkfs.cramfs not installed (util-linux-extra)";
  Bytes notes = codec_test::make_text(12000, 52);
  notes[7000] ^= 0x20;
  notes.insert(notes.begin() + 100, 'x');
  Bytes old_fs, new_fs;
  ASSERT_TRUE(comp_test::make_cramfs_pair({{"busy", codec_test::make_arm_code(50000, 51)},
                                           {"notes", codec_test::make_text(12000, 52)},
                                           {"small", codec_test::make_text(700, 53)}},
                                          {{"notes", notes}, {"extra", codec_test::make_text(3000, 54)}}, &old_fs,
                                          &new_fs));
  size_t size = std::max(old_fs.size(), new_fs.size());
  size = (size + kSector - 1) / kSector * kSector;
  old_fs.resize(size, 0);
  new_fs.resize(size, 0);
  comp_test::CramfsLayout ol, nl;
  std::string error;
  ASSERT_TRUE(comp_test::cramfs_layout(old_fs, &ol, &error)) << error;
  ASSERT_TRUE(comp_test::cramfs_layout(new_fs, &nl, &error)) << error;
  comp_gen::Image old_im = comp_gen::image_from_layout(old_fs, ol.layout, ol.view, cramfs_segments(ol), 4096, kSector, 1);
  comp_gen::Image new_im = comp_gen::image_from_layout(new_fs, nl.layout, nl.view, cramfs_segments(nl), 4096, kSector, 1);
  std::vector<comp_gen::Order> orders = {comp_gen::Order::kShuffled};
  if (kinds) orders = {comp_gen::Order::kIncreasing, comp_gen::Order::kDescending, comp_gen::Order::kShuffled};
  for (comp_gen::Order order : orders) {
    SCOPED_TRACE(static_cast<int>(order));
    comp_gen::SectionSpec spec;
    spec.type = 3;
    spec.order = order;
    if (kinds) spec.code_filter = comp_gen::kind_table_filter({{0, FILTER_KIND_NONE}});
    Built b;
    b.section = comp_gen::make_section_to(old_im, new_im, spec);
    b.options.sector_size = kSector;
    b.options.block_size = kBlock;
    b.delta = kvgen::write_delta(old_fs, {b.section->script}, b.options);
    b.device = old_fs;
    b.expected = kvgen::expected_image(b.device, {b.section->script}, b.options);
    ASSERT_TRUE(b.expected == new_fs);

    Device d(b);
    ASSERT_EQ(d.run(KV_OP_UPDATE), 0u);
    EXPECT_TRUE(d.h.flash.image == new_fs);
    EXPECT_TRUE(comp_test::fsck_cramfs_accepts(d.h.flash.image.data(), d.h.flash.image.size()))
        << "fsck.cramfs refuses the result";
    if (!cut_every_write) continue;
    const long total = d.h.flash.writes;
    for (long n = 0; n < total; n++) {
      for (bool torn : {false, true}) {
        if (torn && !kinds) continue;
        SCOPED_TRACE(n);
        SCOPED_TRACE(torn);
        cut_and_rerun(b, n, torn, new_fs);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST_F(CompUpdateTest, UpdatesAMkfsCramfsImage) { cramfs_update(false); }
// A cut before every write of the same update, each followed by a rerun
// that ends with mkfs.cramfs's own new image.
TEST_F(CompUpdateTest, ResumesAMkfsCramfsUpdateAfterEveryCut) { cramfs_update(true); }
// The same update with a kind table of kind 6, in every order, after every
// clean and torn cut.
TEST_F(CompUpdateTest, ResumesAMkfsCramfsUpdateWithAKindTableAfterEveryCutInEveryOrder) { cramfs_update(true, true); }

}  // namespace


