/*
 * Implements the archive file access with POSIX calls: reads at given positions, output through a
 * temporary file, folder creation, and conversion of names and times. An output goes through
 * Create, Write, perhaps SetTimes, and then Commit or Abandon; until the final rename its data
 * stands under a temporary name beside the target. A non-empty `temp_` marks an output still
 * pending, and the destructor removes what is left. Wide paths become UTF-8 before they reach the
 * system, and ArchiveDecodeName turns bytes back into wide text.
 */
#include "archive_file.h"
#include "archive_path.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <vector>

namespace {

// Upper half of the OEM code page 437.
const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Seconds from 1601-01-01, where file times start, to 1970-01-01.
const uint64_t kUnixToFileTimeSeconds = 11644473600ULL;

// File times count units of 100 ns. Unix time 0 gives 116444736000000000 ticks, split into high
// 0x019DB1DE and low 0xD53E8000; a moment before 1601 gives zero.
ZipFileTime FromUnix(int64_t seconds) {
  ZipFileTime t = {0, 0};
  if (seconds < -static_cast<int64_t>(kUnixToFileTimeSeconds)) return t;
  uint64_t ticks = (static_cast<uint64_t>(seconds + static_cast<int64_t>(kUnixToFileTimeSeconds))) * 10000000ULL;
  t.dwLowDateTime = static_cast<uint32_t>(ticks);
  t.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
  return t;
}

struct timespec ToTimespec(const ZipFileTime& t) {
  uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  struct timespec ts;
  // The subtraction is signed, so a time before 1970 becomes a negative number of seconds.
  ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(ticks / 10000000ULL) - static_cast<int64_t>(kUnixToFileTimeSeconds));
  ts.tv_nsec = static_cast<long>((ticks % 10000000ULL) * 100);
  return ts;
}

bool IsFolder(const std::string& path) {
  // stat follows links, so a link to a folder counts as a folder.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ArchiveUtf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    // Each wchar_t is taken as a whole code point, without joining surrogate pairs. U+00E9 takes
    // the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
    uint32_t c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool ArchiveInput::Open(const std::wstring& path) {
  Close();
  int fd = open(ArchiveUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Only a regular file has the fixed size and the positioned reads that ReadAt relies on.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

void ArchiveInput::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool ArchiveInput::IsOpen() const { return fd_ >= 0; }

bool ArchiveInput::ReadAt(uint64_t position, void* buffer, size_t length) {
  // Written as a subtraction because position + length could overflow. With size 100 and position
  // 90, a length of 20 exceeds the remaining 10 and is refused.
  if (fd_ < 0 || position > size_ || length > size_ - position) return false;
  char* out = static_cast<char*>(buffer);
  while (length > 0) {
    // pread may deliver less than asked, so the loop goes on from there. A result of 0 means the
    // file has become shorter since Open, and the read fails.
    ssize_t got = pread(fd_, out, length, static_cast<off_t>(position));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    position += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return true;
}

namespace {

// The counter varies the value between calls in one process, process id and time between
// processes. Duplicates remain possible, and callers handle them by trying another name.
uint32_t NextSalt() {
  static uint32_t counter = 0;
  return (static_cast<uint32_t>(getpid()) * 2654435761u) ^ (++counter * 40503u) ^
         static_cast<uint32_t>(time(nullptr));
}

}  // namespace

bool ArchiveOutput::Create(const std::wstring& path, uint32_t attributes) {
  Discard();
  target_ = path;
  struct stat st;
  // lstat does not follow links, so a dangling link counts as an existing target. Abandon relies
  // on this answer later.
  targetExisted_ = lstat(ArchiveUtf8(path).c_str(), &st) == 0;
  // The mode governs later opens, so a read-only file can still be written through the descriptor
  // that created it.
  mode_t mode = (attributes & ZIP_ATTR_READONLY) ? 0444 : 0666;
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::wstring temp = ArchiveTempNameBeside(path, NextSalt());
    // O_EXCL refuses a name already in use, even by a link, so no other file is written to. Only
    // that clash is worth a new name; another error ends the attempts.
    int fd = open(ArchiveUtf8(temp).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = temp;
      return true;
    }
    if (errno != EEXIST) break;
  }
  return false;
}

bool ArchiveOutput::Write(const void* data, size_t length) {
  if (fd_ < 0) return false;
  const char* in = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t written = write(fd_, in, length);
    if (written < 0 && errno == EINTR) continue;
    // The temporary file stays pending after a failure; the caller ends it with Abandon, or the
    // destructor removes it.
    if (written <= 0) return false;
    in += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

void ArchiveOutput::SetTimes(const ZipFileTime&, const ZipFileTime& lastAccess, const ZipFileTime& lastWrite) {
  // POSIX keeps no settable creation time.
  if (fd_ < 0) return;
  struct timespec times[2] = {ToTimespec(lastAccess), ToTimespec(lastWrite)};
  // Has to follow the last Write, since a further write would set the modification time anew.
  futimens(fd_, times);
}

bool ArchiveOutput::Commit() {
  if (temp_.empty()) return false;
  bool ok = true;
  // close can report a write error that was held back until now, in which case the target must not
  // be replaced. The descriptor is given up either way, so it is not closed twice.
  if (fd_ >= 0) ok = ::close(fd_) == 0;
  fd_ = -1;
  const std::string temp = ArchiveUtf8(temp_), target = ArchiveUtf8(target_);
  // An existing file (or link) is first renamed aside, then the new file
  // renamed to the target, then the old one removed: at every moment one of
  // the two stands complete under a name, and no rename replaces a file
  // (ext4 writes a replaced file's new data out at once, which would make
  // every overwrite wait for the disk). A folder in the way makes the last
  // rename fail and stays as it was.
  std::string aside;
#ifdef RENAME_NOREPLACE
  struct stat st;
  if (ok && lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    for (int attempt = 0; attempt < 64 && aside.empty(); ++attempt) {
      std::string name = ArchiveUtf8(ArchiveTempNameBeside(target_, NextSalt()));
      // RENAME_NOREPLACE keeps the move from overwriting a file that already has the chosen name;
      // EEXIST leads to another name. An error such as a file system without this flag leaves
      // `aside` empty.
      if (renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
        aside = name;
      } else if (errno != EEXIST) {
        break;
      }
    }
    // Where the file cannot be moved aside, the rename replaces it.
  }
#endif
  if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
  if (!aside.empty()) {
    if (ok) {
      unlink(aside.c_str());
    } else {
      // Puts the old file back under its name when the new one could not take its place.
      rename(aside.c_str(), target.c_str());
    }
  }
  if (!ok) unlink(temp.c_str());
  temp_.clear();
  return ok;
}

void ArchiveOutput::Abandon() {
  if (temp_.empty()) return;
  // Goes by what Create found at the target, not by a new look at it.
  if (!targetExisted_) {
    Commit();
    return;
  }
  Discard();
}

// Clears both members, so a repeated call does nothing; Create relies on this when an object is
// used again.
void ArchiveOutput::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(ArchiveUtf8(temp_).c_str());
  temp_.clear();
}

// Works from the innermost folder upwards and creates on the way back: for "a/b/c" with nothing
// there, the calls go down to "a", then "a", "a/b" and "a/b/c" are made in turn.
bool ArchiveCreateFolderTree(const std::wstring& folder) {
  std::string path = ArchiveUtf8(folder);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path == "/") return true;
  if (IsFolder(path)) return true;
  size_t cut = path.find_last_of('/');
  // A separator at position 0 has only the root above it, which needs no creating.
  if (cut != std::string::npos && cut > 0) {
    // The parent in wide form: only ASCII separators were changed, so
    // decoding the UTF-8 prefix back is exact.
    std::string up = path.substr(0, cut);
    std::wstring wup = ArchiveDecodeName(up.data(), up.size(), true, up.size());
    if (!ArchiveCreateFolderTree(wup)) return false;
  }
  if (mkdir(path.c_str(), 0777) == 0) return true;
  // Another process may have created the folder since the check above, and that counts as success.
  return IsFolder(path);
}

std::wstring ArchiveCurrentFolder() {
  std::vector<char> buffer(PATH_MAX + 1);
  if (!getcwd(buffer.data(), buffer.size())) return std::wstring();
  std::string cwd(buffer.data());
  std::wstring folder = ArchiveDecodeName(cwd.data(), cwd.size(), true, cwd.size());
  if (folder.empty() || folder.back() != L'/') folder += L'/';
  return folder;
}

ZipFileTime ArchiveDosTimeToUtc(uint16_t dosDate, uint16_t dosTime) {
  ZipFileTime zero = {0, 0};
  // Date 0x5821 holds day 1, month 1 and year 44, giving 2024-01-01; time 0x6000 holds hour 12.
  int day = dosDate & 0x1F;
  int month = (dosDate >> 5) & 0x0F;
  int year = 1980 + (dosDate >> 9);
  // Stored in steps of two seconds; the raw values 30 and 31 would give 60 and 62 and are rejected
  // below.
  int seconds = (dosTime & 0x1F) * 2;
  int minutes = (dosTime >> 5) & 0x3F;
  int hours = dosTime >> 11;
  if (day < 1 || month < 1 || month > 12 || hours > 23 || minutes > 59 || seconds > 59) return zero;
  struct tm local = {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hours;
  local.tm_min = minutes;
  local.tm_sec = seconds;
  // Lets mktime find out whether daylight saving time applied on that date.
  local.tm_isdst = -1;
  time_t t = mktime(&local);
  // -1 would also stand for the last second of 1969, but the years here start at 1980, so it can
  // only mean failure.
  if (t == static_cast<time_t>(-1)) return zero;
  return FromUnix(static_cast<int64_t>(t));
}

std::wstring ArchiveDecodeName(const char* bytes, size_t length, bool utf8, size_t maxChars) {
  std::wstring out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < length && out.size() < maxChars) {
    unsigned char b = p[i];
    if (!utf8) {
      // Bytes from 0x80 up index the table from 0: 0x82 reads entry 2, U+00E9.
      out += b < 0x80 ? static_cast<wchar_t>(b) : static_cast<wchar_t>(kCp437High[b - 0x80]);
      ++i;
      continue;
    }
    uint32_t c = 0xFFFD;
    size_t extra = 0;
    uint32_t min = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, extra = 1, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, extra = 2, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, extra = 3, min = 0x10000;
    } else {
      out += L'\xFFFD';
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= extra; ++j) {
      if (i + j >= length || (p[i + j] & 0xC0) != 0x80) break;
      c = (c << 6) | (p[i + j] & 0x3F);
    }
    // A broken sequence yields one replacement character, and the byte that broke it is read again
    // as a new start: E2 82 41 gives U+FFFD and then "A".
    if (j <= extra) {
      out += L'\xFFFD';
      i += j;
      continue;
    }
    // `min` rejects forms longer than needed: C0 AF decodes to 0x2F, below 0x80. Surrogates and
    // values above 0x10FFFF are replaced as well.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    out += static_cast<wchar_t>(c);
    i += extra + 1;
  }
  return out;
}
