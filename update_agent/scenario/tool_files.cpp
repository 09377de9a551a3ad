/*
 * Vets file paths before a tool reads or writes them, and loads whole input files into memory
 * under a size cap. Failures come back as false plus a readable sentence in *error, with no
 * exception thrown here for a refused file. Reading repeats the path checks on the opened
 * descriptor, because the file can change between the two. The output check and the comparison of
 * two paths also handle files that do not exist yet, by resolving their folder instead.
 */
#include "tool_files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool_files {

namespace {

const char *kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Returns false in every case, so a caller can set the message and fail in one return statement.
bool refuse_kind(const std::string &path, mode_t mode, std::string *error) {
  *error = "cannot read " + path + ": " + kind_of(mode) + ", not a file";
  return false;
}

bool refuse_size(const std::string &path, uint64_t size, uint64_t max_bytes, const std::string &where,
                 std::string *error) {
  *error = "cannot take " + path + ": " + std::to_string(size) + " bytes, more than the " + std::to_string(max_bytes) +
           (where.empty() ? " taken here" : " of " + where);
  return false;
}

// The folder part of a path, made absolute, and the name within it; false
// when the folder does not exist.
bool split_real(const std::string &path, std::string *folder, std::string *name) {
  const size_t slash = path.rfind('/');
  // With no slash the folder is the current one. "/a.txt" has its slash at 0, where substr would
  // give an empty string, so "/" is set explicitly; "x/y.txt" gives "x".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  char real[PATH_MAX];
  if (!realpath(dir.c_str(), real)) return false;
  *folder = real;
  return true;
}

}  // namespace

bool check_input(const std::string &path, uint64_t max_bytes, uint64_t *size, std::string *error,
                 const std::string &where) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) return refuse_kind(path, st.st_mode, error);
  // A file of exactly max_bytes is accepted.
  if ((uint64_t)st.st_size > max_bytes) return refuse_size(path, (uint64_t)st.st_size, max_bytes, where, error);
  if (access(path.c_str(), R_OK) != 0) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  *size = (uint64_t)st.st_size;
  return true;
}

bool read_input(const std::string &path, uint64_t max_bytes, std::vector<uint8_t> *bytes, std::string *error,
                const std::string &where) {
  uint64_t size = 0;
  if (!check_input(path, max_bytes, &size, error, where)) return false;
  // O_NONBLOCK: should the path have become a FIFO since the check, the
  // open does not wait for a writer; the fstat below then refuses it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  // fstat describes the file actually opened, whatever the path names by now, so the kind and size
  // are tested again on it.
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = "cannot read " + path + ": " + strerror(errno);
    // Closed only after the message is built, since close may change errno.
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return refuse_kind(path, st.st_mode, error);
  }
  if ((uint64_t)st.st_size > max_bytes) {
    close(fd);
    return refuse_size(path, (uint64_t)st.st_size, max_bytes, where, error);
  }
  bytes->assign((size_t)st.st_size, 0);
  size_t got = 0;
  // read may deliver less than asked, so it continues at offset got. An empty file skips the loop
  // and succeeds; bytes appended after the fstat are not read.
  while (got < bytes->size()) {
    const ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot read " + path + ": " + (n < 0 ? strerror(errno) : "the file got shorter while read");
      close(fd);
      return false;
    }
    got += (size_t)n;
  }
  close(fd);
  return true;
}

bool check_output(const std::string &path, std::string *error) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      *error = "cannot write " + path + ": " + kind_of(st.st_mode) + ", not a file";
      return false;
    }
    if (access(path.c_str(), W_OK) != 0) {
      *error = "cannot write " + path + ": " + strerror(errno);
      return false;
    }
    return true;
  }
  std::string folder, name;
  // A new file needs a writable folder. The || stops at the first failure, so errno belongs to the
  // call that failed.
  if (!split_real(path, &folder, &name) || access(folder.c_str(), W_OK) != 0) {
    *error = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool same_file(const std::string &a, const std::string &b) {
  if (a == b) return true;
  struct stat sa, sb;
  const bool has_a = stat(a.c_str(), &sa) == 0, has_b = stat(b.c_str(), &sb) == 0;
  // Device and inode together identify a file, so symbolic and hard links to it match too.
  if (has_a && has_b) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (has_a != has_b) return false;
  std::string folder_a, name_a, folder_b, name_b;
  // Neither path could be examined, so compare resolved folder and name: in /w, "a.txt" and
  // "/w/a.txt" both become "/w" and "a.txt".
  return split_real(a, &folder_a, &name_a) && split_real(b, &folder_b, &name_b) && folder_a == folder_b &&
         name_a == name_b;
}

}  // namespace tool_files
