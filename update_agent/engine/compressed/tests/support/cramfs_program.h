// Test-side writer of cramfs images that hold a program build: mkfs.cramfs
// images of a small tree whose last file (in data order) is a text prefix
// followed by the old or the new build of a test program, and the
// compressed section (type 3, block pointers written by the engine) that
// copies the old code around the inserted function for the code filter to
// fix. mkfs.cramfs deflates every 4096-byte block of a file on its own, so
// each block is a chunk, and a physical sector holds several of them: the
// filter carries a literal pool across a share start inside a block and
// starts again at the start of a block that holds a share start. The prefix
// is found by a search so that some pool word is read across a share start
// inside a block and none across a block where the filter starts again.
#ifndef ENGINE_COMPRESSED_TESTS_CRAMFS_PROGRAM_H
#define ENGINE_COMPRESSED_TESTS_CRAMFS_PROGRAM_H

#include <stdint.h>

#include <memory>
#include <string>

#include "comp_delta.h"

namespace comp_gen {

// The old and the new image of one build, both in whole sectors of the
// same length (zero bytes after mkfs.cramfs's end).
struct CramfsProgram {
  std::string isa;
  Image old_image, new_image;
  size_t segment = 0;   // the program file's segment in both layouts
  uint32_t prefix = 0;  // text bytes before the build in that file
  uint32_t tries = 0;   // prefixes the search built an image for
  PoolsAcrossShares pools;
  // View offset of the new build in the new view.
  uint32_t program_start() const { return new_image.segments.at(segment).ds + prefix; }
};

// The pair for the test program `isa` ("arm" or "thumb_pools"), made once
// per process; null when the build or mkfs.cramfs is missing. Aborts when
// no prefix in the searched range gives such a layout (a test fault).
const CramfsProgram* cramfs_program(const std::string& isa, uint32_t sector_size);

// The image of a mkfs.cramfs file system (whole sectors): each regular
// file's blocks one segment of 4096-byte chunks, zlib streams.
Image cramfs_image(const Bytes& fs, uint32_t sector_size);

// The section from the pair's old image to its new one: the gaps (super
// block, inodes, names and the block pointers, zero in both views) as
// literals, the other files copied, the program file copied around the
// inserted function, and the code filter over the build.
// With `reuse_back_buffers` the back buffers are refilled after their
// targets' steps (SectionSpec::reuse_back_buffers).
std::unique_ptr<Section> cramfs_program_section(const CramfsProgram& pair, Order order, bool update_order_streams,
                                                bool reuse_back_buffers = false);

}  // namespace comp_gen

#endif
