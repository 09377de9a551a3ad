// ua_mkdelta's search for the edit that turns one partition image into
// another, and its shaping into a script the engine applies in place.
//
// The search sorts the suffixes of the old image (libdivsufsort) and walks
// the new image: at each place it looks up the longest exact match anywhere
// in the old image, and takes it when it beats what the current alignment
// already gives; each match is then widened forwards and backwards as long
// as at least half of the bytes agree, so that code which moved and changed
// a little becomes one copy with a few diff bytes. What no match covers
// becomes literal bytes.
//
// In place, a new sector that reads another sector's old bytes must be
// written before that sector, or those bytes must be kept in a back buffer
// until it is. The planner orders the changed sectors so that readers come
// first; where readers form a cycle it writes the sector whose readers take
// the fewest bytes. With one back buffer those bytes become literals (the
// only bytes kept are each sector's own); with more, the buffers keep as
// many of them as they take, and the order is changed where that keeps
// more.
#ifndef UA_SCENARIO_DELTA_SEARCH_H
#define UA_SCENARIO_DELTA_SEARCH_H

#include <stdint.h>

#include <functional>
#include <vector>

#include "agent/fota/fota_engine_sizes.h"
#include "kvgen.h"

namespace delta_search {

// What the agent's engine installer keeps of the work RAM (FOTA_RAM_SIZE)
// before the image core runs: a block-sized buffer per back buffer and its
// records, about 513 KiB; 640 KiB are kept for it. The image core is left
// the rest, the most work RAM a delta for the agent may need.
constexpr uint32_t kInstallerShare = 640u << 10;
constexpr uint32_t kAgentCoreRam = FOTA_RAM_SIZE - kInstallerShare;

// Told where a long step stands: the stage's name, the bytes done and the
// bytes it has in all.
using Progress = std::function<void(const char* stage, uint64_t done, uint64_t total)>;

// New bytes [target, target + length) made from old bytes at `source`,
// which agree with them at least half the time.
struct Stretch {
  uint32_t target, source, length;
};

// The stretches of `new_image` found in `old_image` (sources anywhere in
// it), in target order; the new bytes between them are literal. The search
// takes time in proportion to the images' sizes on unrelated data (a seed
// filter of the old image spares the suffix search where nothing can match)
// and is bounded where long repeats nearly agree with the alignment.
// `progress`, when set, hears of the suffix sort's start and of the search
// every 256 KiB of NEW.
std::vector<Stretch> find_stretches(const kvgen::Bytes& old_image, const kvgen::Bytes& new_image,
                                    const Progress& progress = Progress());

// How the stretches become runs: exact runs wherever bytes agree (the
// fewest add bytes), or one diff run over each stretch but for equal
// stretches of 64 bytes or more (few runs: add bytes of zero where bytes
// agree), or of 1 KiB or more (the fewest runs).
enum class AddRuns { kWhereBytesAgree, kFewRuns, kFewestRuns };

// Copies and diff runs (sources anywhere in `old_image`) and literals that
// build `new_image` from `stretches`, in target order. Each diff run is at
// least `shortest_diff` bytes long (where the stretch has them), taking on
// the agreeing bytes after a changed one as add bytes of zero: where
// changes come in words whose low bytes alone change (a call's relative
// address moved by a little), the run lengths then repeat more and code
// shorter.
std::vector<kvgen::Op> edit_ops(const kvgen::Bytes& old_image, const kvgen::Bytes& new_image,
                                const std::vector<Stretch>& stretches, AddRuns runs, uint32_t shortest_diff = 1);

// The two steps in one, with exact runs wherever bytes agree.
std::vector<kvgen::Op> find_edit(const kvgen::Bytes& old_image, const kvgen::Bytes& new_image,
                                 const Progress& progress = Progress());

// The script of `ops` for an in-place update in sectors of `sector_size`:
// one section over the whole image, with the update order of the changed
// sectors. A piece that needs another sector's old bytes after that sector
// is written is kept in the back buffers as far as `kept_buffers` of them
// take it (the update order is then also changed where that keeps more),
// else it becomes literal bytes; with one buffer only each sector's own
// bytes are kept.
// The ops are taken over (moved into the script) and left empty.
kvgen::SectionScript plan_in_place(const kvgen::Bytes& old_image, const kvgen::Bytes& new_image, std::vector<kvgen::Op>&& ops,
                                   uint32_t sector_size, uint32_t kept_buffers = 1);

// The delta of an in-place update from `old_image` to `new_image` in
// sectors of `options.sector_size`, written by the engine tests' writer with
// `options`: the edit's runs each way (AddRuns; exact runs also with diff
// runs of at least 2, 3 and 4 bytes for images up to 4 MiB; the fewest runs
// for images up to 3 MiB, and up to 16 MiB where few runs beat exact runs)
// where they differ, and the smallest delta kept. Where `options` asks for
// a search of the streams' properties (images up to 16 MiB), the ways are
// told apart with each stream's first coding, and the smallest is written
// once more with the search (kept where it is smaller and, with
// `ram_limit`, within it). With `ram_limit` the new image is cut into sections
// of whole sectors, each needing at most that much work RAM (the engine
// gives every section the same free RAM): section i rebuilds its own new
// sectors from the old bytes from its start to the old image's end (what
// the sections before it wrote is new by then; an edit that reads there
// becomes literal bytes). One section when the whole image fits. With
// `buffers` back buffers (more than one) the buffers keep pieces that would
// otherwise be literals, and small images are also cut into sections where
// that leaves fewer literal bytes (the smaller of that and one section is
// kept). With `stored_where_smaller`, a new image of which LZMA shortens no
// sample (unrelated or packed data) also gets its smallest delta written
// with stored streams, and the smaller of the two is kept (LZMA's framing
// then only adds to bytes it cannot shorten).
kvgen::Delta write_smallest(const kvgen::Bytes& old_image, const kvgen::Bytes& new_image,
                            const kvgen::DeltaOptions& options, const Progress& progress = Progress(),
                            uint32_t ram_limit = 0, uint32_t buffers = 1, bool stored_where_smaller = false);

// Work RAM the engine's image core takes to verify and apply `delta` (its
// sections as kvgen writes them): for each section its tables, the streams'
// readers and windows, the sector buffers and the RAM copy of the back
// buffers; the most of any section. 0 when a header cannot be read.
uint32_t ram_needed(const kvgen::Bytes& delta);

// The work RAM of each section of `delta`, in order (empty when its
// headers cannot be read; 0 for a section whose body cannot be read).
std::vector<uint32_t> section_rams(const kvgen::Bytes& delta);

}  // namespace delta_search

#endif
