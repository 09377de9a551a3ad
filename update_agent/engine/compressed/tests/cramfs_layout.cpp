/*
 * Turns a cramfs image into the layout stream and the decompressed view that the engine is checked
 * against, and wraps the external tools that make and check such images. Walker descends from the
 * root inode and collects the non-empty regular files; cramfs_layout sorts them by position, drops
 * shared data, and then builds stream and view side by side in one pass. The sort has to come
 * first, because each gap is measured from the end of the file before. The image makers work in
 * scratch directories and report failure by an empty image or false.
 */
#include "cramfs_layout.h"

#include "section_writer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>

namespace comp_test {

namespace {

// Compared after a little-endian load, so an image written in the other byte order is turned down
// as not cramfs.
const uint32_t kMagic = 0x28cd3d45u;
const uint32_t kBlock = 4096;

// Does no range check: at + 4 must not exceed the size, which the callers establish before they
// load.
uint32_t le32(const Bytes &b, size_t at) {
  return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

struct Walker {
  const Bytes &image;
  std::vector<CramfsFile> *files;
  std::string *error;
  int depth = 0;

  // Handles one 12-byte inode and, for a directory, calls itself for the entries. An inode that is
  // neither a directory nor a non-empty regular file is passed over and still counts as success.
  bool inode(size_t at, const std::string &path) {
    if (at + 12 > image.size()) return fail("inode past the image");
    uint32_t w0 = le32(image, at), w1 = le32(image, at + 4), w2 = le32(image, at + 8);
    // The third word holds two fields, both counted in 4-byte units. For example 0x541 gives the
    // data offset (0x541 >> 6) * 4 = 84 and, in its low 6 bits, a name length of 1 * 4 = 4 bytes.
    uint32_t mode = w0 & 0xFFFF, size = w1 & 0xFFFFFF, offset = (w2 >> 6) * 4;
    if (S_ISDIR(mode)) {
      // Bounds the recursion, so directories that point back at themselves end in an error instead
      // of exhausting the stack.
      if (++depth > 32) return fail("too deep");
      size_t p = offset, end = (size_t)offset + size;
      if (end > image.size()) return fail("directory past the image");
      while (p < end) {
        if (p + 12 > end) return fail("bad directory entry");
        uint32_t namelen = (le32(image, p + 8) & 63) * 4;
        if (p + 12 + namelen > end) return fail("bad name");
        std::string name((const char *)&image[p + 12], namelen);
        // Stored names are filled up with zeros to a multiple of 4; going through c_str() cuts the
        // name at the first zero.
        name = name.c_str();
        if (!inode(p, path + "/" + name)) return false;
        p += 12 + namelen;
      }
      depth--;
    } else if (S_ISREG(mode) && size > 0 && offset != 0) {
      CramfsFile f;
      f.path = path;
      f.size = size;
      f.data_offset = offset;
      // Rounded up: 10000 bytes need 3 blocks, so the pointer table takes 12 bytes and the first
      // block starts right behind it.
      uint32_t blocks = (size + kBlock - 1) / kBlock;
      f.blocks_start = offset + 4 * blocks;
      if ((uint64_t)f.blocks_start > image.size()) return fail("pointers past the image");
      for (uint32_t i = 0; i < blocks; i++) f.block_ends.push_back(le32(image, offset + 4 * i));
      f.blocks_end = f.block_ends.back();
      if (f.blocks_end > image.size()) return fail("blocks past the image");
      files->push_back(f);
    }
    return true;
  }
  // Returns false so that a check can record its message and leave in one statement.
  bool fail(const char *why) {
    *error = why;
    return false;
  }
};

}  // namespace

// The stream encodings are the engine writer's own.
void put16(Bytes *b, uint32_t v) { kvgen::put_u16(*b, v); }
void put32(Bytes *b, uint32_t v) { kvgen::put_u32(*b, v); }
void put_varint(Bytes *b, uint32_t v) { kvgen::put_varint(*b, v); }

// Clears the stream and view in out, but only after the walk has succeeded. On a later error out
// is left partly filled and only the message counts.
bool cramfs_layout(const Bytes &image, CramfsLayout *out, std::string *error) {
  // The root inode sits at offset 64 and ends at 76; the extra 12 bytes demand room for one more
  // inode.
  if (image.size() < 76 + 12 || le32(image, 0) != kMagic) {
    *error = "not a cramfs image";
    return false;
  }
  std::vector<CramfsFile> files;
  Walker w{image, &files, error};
  if (!w.inode(64, "")) return false;
  // Puts equal offsets next to each other, which unique needs, and gives the physical order that
  // the gaps below rely on.
  std::sort(files.begin(), files.end(), [](const CramfsFile &a, const CramfsFile &b) { return a.data_offset < b.data_offset; });
  // Files with the same contents share their data: one segment.
  files.erase(std::unique(files.begin(), files.end(),
                          [](const CramfsFile &a, const CramfsFile &b) { return a.data_offset == b.data_offset; }),
              files.end());
  out->files = files;
  Bytes &l = out->layout;
  l.clear();
  put16(&l, (uint32_t)files.size());
  put32(&l, kBlock);
  // End of the previous segment in the image and in the view; both advance together at the end of
  // each round.
  uint32_t P = 0, D = 0;
  Bytes lengths;  // chunk lengths follow all segment headers
  out->view.clear();
  out->decompressed_starts.clear();
  for (const CramfsFile &f : files) {
    if (f.blocks_start < P) {
      *error = "overlapping files";
      return false;
    }
    uint32_t gap = f.blocks_start - P;
    put16(&l, 6);
    put32(&l, gap);
    put32(&l, f.size);
    put32(&l, f.blocks_end - f.blocks_start);
    // Segment starts are rounded up to a multiple of 4 in the view. With D = 10 and a gap of 5 the
    // start is 16, so six view bytes stand for five gap bytes.
    uint32_t ds = (D + gap + 3) & ~3u;
    // Gap bytes: the physical bytes ending at the segment's start.
    for (uint32_t x = D; x < ds; x++) {
      // The gap is aligned to its end, so padding shows up as bytes before it: in the example
      // above the first view byte repeats the last byte of the previous segment. Before the
      // image's start there is nothing to repeat and 0xFF is used.
      int64_t phys = (int64_t)x + f.blocks_start - ds;
      out->view.push_back(phys < 0 ? 0xFF : image[(size_t)phys]);
    }
    // Pointer tables read as zero.
    for (uint32_t q = f.data_offset; q < f.blocks_start; q++) {
      // The same mapping as for the gap bytes; table bytes that would fall before this gap are
      // left out.
      int64_t at = (int64_t)q - f.blocks_start + ds;
      if (at >= D) out->view[(size_t)at] = 0;
    }
    out->decompressed_starts.push_back(ds);
    uint32_t prev = f.blocks_start;
    Bytes content;
    for (size_t i = 0; i < f.block_ends.size(); i++) {
      uint32_t want = std::min<uint32_t>(kBlock, f.size - (uint32_t)i * kBlock);
      // The 64 spare bytes let a block that inflates to slightly more than its share be caught by
      // the length comparison.
      Bytes block(want + 64);
      uLongf got = block.size();
      if (uncompress(block.data(), &got, &image[prev], f.block_ends[i] - prev) != Z_OK || got != want) {
        *error = "block does not inflate";
        return false;
      }
      content.insert(content.end(), block.begin(), block.begin() + want);
      // The last chunk's length is not written, since it follows from the compressed length in the
      // segment header.
      if (i + 1 < f.block_ends.size()) {
        uint32_t c = f.block_ends[i] - prev;
        // 0xFFFF is the escape for a 32-bit length, so a length of exactly 65535 must take the
        // long form too.
        if (c < 65535) {
          put16(&lengths, c);
        } else {
          put16(&lengths, 0xFFFF);
          put32(&lengths, c);
        }
      }
      prev = f.block_ends[i];
    }
    out->view.insert(out->view.end(), content.begin(), content.end());
    P = f.blocks_end;
    D = ds + f.size;
  }
  l.insert(l.end(), lengths.begin(), lengths.end());
  // Bytes after the last file (the view ends with the image).
  for (uint32_t q = P; q < image.size(); q++) out->view.push_back(image[q]);
  uint32_t entries = 0;
  for (const CramfsFile &f : files) entries += (uint32_t)f.block_ends.size();
  put_varint(&l, entries);  // no marked runs: skip the whole table
  // Length of the two bytes that follow.
  put32(&l, 2);
  l.push_back(1);  // zlib streams at the default level, as mkfs.cramfs writes them
  l.push_back(6);
  return true;
}

bool have_cramfs_tools() {
  return access("/usr/sbin/mkfs.cramfs", X_OK) == 0 || access("/sbin/mkfs.cramfs", X_OK) == 0;
}

// The image is written next to the directory, read back and deleted. Both sbin directories are
// added to PATH because an ordinary user's PATH may lack them.
Bytes make_cramfs(const std::string &directory) {
  std::string out = directory + ".img";
  std::string cmd = "PATH=$PATH:/usr/sbin:/sbin mkfs.cramfs '" + directory + "' '" + out + "' >/dev/null 2>&1";
  if (system(cmd.c_str()) != 0) return Bytes();
  Bytes b;
  FILE *f = fopen(out.c_str(), "rb");
  if (!f) return b;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  fclose(f);
  unlink(out.c_str());
  return b;
}

namespace {

bool write_tree_file(const std::string &path, const Bytes &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered data may only reach the disk on closing, so a failed fclose counts as a failed write;
  // it also runs when fwrite came up short.
  return fclose(f) == 0 && ok;
}

// Creates no directories, so names have to be plain. A file that exists is replaced, which is how
// the changes are laid over the old tree.
bool write_tree(const std::string &root, const CramfsFiles &files) {
  for (const auto &f : files)
    if (!write_tree_file(root + "/" + f.first, f.second)) return false;
  return true;
}

}  // namespace

bool make_cramfs_pair(const CramfsFiles &files, const CramfsFiles &changes, Bytes *old_fs, Bytes *new_fs) {
  char tmpl[] = "/tmp/ua_cramfs_pair_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  const std::string dir = tmpl, root = dir + "/root";
  bool ok = mkdir(root.c_str(), 0755) == 0 && write_tree(root, files);
  if (ok) *old_fs = make_cramfs(root);
  // The old image has to be finished before the changes go in, because both images are made from
  // the same directory.
  ok = ok && !old_fs->empty() && write_tree(root, changes);
  if (ok) *new_fs = make_cramfs(root);
  ok = ok && !new_fs->empty();
  const std::string cmd = "rm -rf '" + dir + "'";
  // Reached on failure as well as on success, so the scratch folder goes either way; a cleanup
  // that fails turns the result into false.
  if (system(cmd.c_str()) != 0) ok = false;
  return ok;
}

bool make_cramfs_of(const CramfsFiles &files, Bytes *fs) {
  char tmpl[] = "/tmp/ua_cramfs_tree_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  const std::string dir = tmpl, root = dir + "/root";
  bool ok = mkdir(root.c_str(), 0755) == 0 && write_tree(root, files);
  if (ok) *fs = make_cramfs(root);
  ok = ok && !fs->empty();
  const std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) ok = false;
  return ok;
}

bool fsck_cramfs_accepts(const uint8_t *image, size_t size) {
  char path[] = "/tmp/ua_cramfs_check_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  // mkstemp has already created the file under a unique name; it is opened again by path for
  // writing.
  close(fd);
  bool ok = write_tree_file(path, Bytes(image, image + size));
  const std::string cmd = std::string("PATH=$PATH:/usr/sbin:/sbin fsck.cramfs '") + path + "' >/dev/null 2>&1";
  ok = ok && system(cmd.c_str()) == 0;
  unlink(path);
  return ok;
}

}  // namespace comp_test
