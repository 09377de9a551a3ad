// Test-side reader of cramfs images made by mkfs.cramfs: every regular
// file's compressed blocks become one segment of the layout stream (chunk
// size 4096, the block pointers giving the chunk ends), with the
// decompressed view the engine must read from it.
#ifndef ENGINE_COMPRESSED_TESTS_CRAMFS_LAYOUT_H
#define ENGINE_COMPRESSED_TESTS_CRAMFS_LAYOUT_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace comp_test {

typedef std::vector<uint8_t> Bytes;

struct CramfsFile {
  std::string path;
  uint32_t size = 0;
  uint32_t data_offset = 0;   // start of the block-pointer table
  uint32_t blocks_start = 0;  // first compressed block
  uint32_t blocks_end = 0;    // end of the last block
  std::vector<uint32_t> block_ends;
};

struct CramfsLayout {
  std::vector<CramfsFile> files;  // one per segment, in physical order
  Bytes layout;                   // layout stream: segments, chunk lengths, runs, blob
  Bytes view;                     // decompressed view (block pointers zeroed, as read for the source)
  std::vector<uint32_t> decompressed_starts;
};

// Parses the image; false when it is not a cramfs image this reader knows.
bool cramfs_layout(const Bytes &image, CramfsLayout *out, std::string *error);

// Runs mkfs.cramfs over a directory; empty on failure.
Bytes make_cramfs(const std::string &directory);
bool have_cramfs_tools();

// Files of a tree: {name under the root, content}.
typedef std::vector<std::pair<std::string, Bytes>> CramfsFiles;

// fsck.cramfs over `size` bytes of an image (written to a scratch file
// that is removed afterwards); true when it accepts them.
bool fsck_cramfs_accepts(const uint8_t *image, size_t size);

// mkfs.cramfs image of a tree of `files` (names in the root folder), made
// in a scratch folder that is removed afterwards; false when it fails.
bool make_cramfs_of(const CramfsFiles &files, Bytes *fs);

// mkfs.cramfs images of a tree of `files` and of the same tree with
// `changes` written over it (files replaced or added), made in a scratch
// folder that is removed afterwards; false when either image fails.
bool make_cramfs_pair(const CramfsFiles &files, const CramfsFiles &changes, Bytes *old_fs, Bytes *new_fs);

void put16(Bytes *b, uint32_t v);
void put32(Bytes *b, uint32_t v);
void put_varint(Bytes *b, uint32_t v);

}  // namespace comp_test

#endif
