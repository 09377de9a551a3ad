// Benchmark (not a test): applying image deltas with the engine beside
// bspatch, xdelta3 -d and zstd -d --patch-from on the same pairs of images,
// every side measured the same way. The engine runs as a command over files
// (ua_engine_apply: the
// old partition and the output file play the device's flash, which the
// engine updates in place block by block with the agent's work RAM and back
// buffers, as on the device), as the tools do; each command is a child
// process whose CPU time (user + sys) and peak resident size come from the
// kernel (wait4). Every output is compared byte for byte with the expected
// image before any timing; the figures are medians of several runs taken in
// turns. Each command runs with its memory in huge pages and in plain 4 KiB
// pages, and each figure has two columns: huge pages on every side, then
// 4 KiB pages on every side. The machine's load average is printed first.
//
// The delta column gives each side's own delta, ours twice: written from the
// exact edit (which the tools must find) and from the edit script bsdiff
// found (read back from its patch); the first compares the searches, the
// second the formats.
//
// The engine's command also leaves the KiB of OLD's mapped pages (its
// --old-pages), so that each of its rows gives its peak resident size with
// and without them (on the device OLD is flash, not RAM), and the thread CPU
// time of the signature check of each rebuilt sector before its write,
// timed in the process around the check alone (its --check-time), so that
// each row gives that check's share of the whole apply.
//
// ua_mkdelta's own delta of each plain case, of unrelated data and of two
// builds of two real programs is made beside bsdiff's, xdelta3 -9's and
// zstd -19 --long=27 --patch-from's from the same files, each timed the
// same way, with the ratios ours / theirs.
//
// Cases: machine code changed lightly and densely at each size; a compressed
// partition (zlib chunks) edited in its decompressed view, whose delta is a
// compressed section (the tools diff and patch its physical images); a
// compiled ARM program in zlib chunks changed by an inserted function, as a
// compressed section whose code the filter fixes (once with literal pools
// read across share starts) and as the same change in diff runs. Also the engine's inflate beside zlib's raw inflate,
// both in this process on the same buffers.
//
//   ua_engine_bench [--sizes 1,4,16,64] [--runs N] [--smoke]
//   ua_engine_bench --apply-only ...   (no making of deltas but ua_mkdelta's of the two program builds)
//   ua_engine_bench --write-case MIB DIR [light|dense|binaries]   (the files of one case, to profile)
//
// Cases are ApplyCase records (old and new partition, our delta, its back
// buffers, the flash block size, the work RAM); a new kind of change is a
// maker function and one registration in main's list of cases.
#include <dirent.h>
#include <errno.h>
#include <elf.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "comp_delta.h"
#include "engine/codec/zhandlers.h"
#include "kvgen.h"
#include "tests/support/bench_clock.h"

namespace {

using bench::median;
using bench::thread_seconds;

using kvgen::Bytes;

constexpr uint32_t kSector = 0x40000;  // the agent's flash block size
constexpr uint32_t kBlock = 0x40000;
constexpr uint32_t kAgentRam = 8u << 20;  // the agent's work RAM

// glibc's malloc advises huge pages for the memory it maps with this.
constexpr const char* kHugeTunable = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";

// ---------------------------------------------------------------------------
// Child processes, measured by the kernel.
//
// A child's peak resident size starts from what its parent had mapped at the
// fork, so commands are started by a spawner forked at the very start, while
// this process is still small; the spawner forks and execs each command and
// reports the wait4 figures back through a pipe.

struct Usage {
  bool ok = false;     // exit status 0
  double cpu = 0;      // user + sys seconds
  double wall = 0;     // seconds
  long rss_kib = 0;    // peak resident size
};

class Spawner {
 public:
  bool start() {
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      close(to[1]);
      close(from[0]);
      serve(to[0], from[1]);
      _exit(0);
    }
    close(to[0]);
    close(from[1]);
    out_ = to[1];
    in_ = from[0];
    return true;
  }

  Usage run(const std::vector<std::string>& argv) {
    std::string msg;
    for (const std::string& a : argv) msg += a + '\0';
    uint32_t n = static_cast<uint32_t>(msg.size());
    Usage u;
    if (!write_all(out_, &n, sizeof n) || !write_all(out_, msg.data(), n) || !read_all(in_, &u, sizeof u)) u.ok = false;
    return u;
  }

  void stop() {
    if (pid_ <= 0) return;
    close(out_);
    close(in_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  static bool write_all(int fd, const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n) {
      ssize_t w = write(fd, c, n);
      if (w <= 0) return false;
      c += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  static bool read_all(int fd, void* p, size_t n) {
    char* c = static_cast<char*>(p);
    while (n) {
      ssize_t r = read(fd, c, n);
      if (r <= 0) return false;
      c += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  static double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
  }
  static void serve(int in, int out) {
    uint32_t n;
    while (read_all(in, &n, sizeof n)) {
      std::string msg(n, '\0');
      if (!read_all(in, &msg[0], n)) return;
      std::vector<char*> args;
      for (size_t at = 0; at < msg.size(); at += strlen(&msg[at]) + 1) args.push_back(&msg[at]);
      args.push_back(nullptr);
      Usage u;
      double t0 = now();
      pid_t pid = fork();
      if (pid == 0) {
        // Output and notes (zstd prints advice even when quiet) go nowhere:
        // every command's result is checked by its exit status and output
        // file.
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
          dup2(devnull, 1);
          dup2(devnull, 2);
        }
        // Leading NAME=value words go into the command's environment.
        size_t first = 0;
        while (args[first] && strchr(args[first], '=') && !strchr(args[first], '/')) putenv(args[first++]);
        if (args[first]) execvp(args[first], args.data() + first);
        _exit(127);
      }
      int status = 0;
      rusage ru;
      if (pid > 0 && wait4(pid, &status, 0, &ru) == pid) {
        u.wall = now() - t0;
        u.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        u.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
        u.rss_kib = ru.ru_maxrss;
      }
      if (!write_all(out, &u, sizeof u)) return;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
};

Spawner g_spawner;

// ---------------------------------------------------------------------------
// Files.

bool write_file(const std::string& path, const Bytes& b) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
  return fclose(f) == 0 && ok;
}

Bytes read_file(const std::string& path) {
  Bytes b;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return b;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  if (n > 0) {
    b.resize(static_cast<size_t>(n));
    if (fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
  }
  fclose(f);
  return b;
}

long file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

std::string self_dir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string s(buf);
  return s.substr(0, s.find_last_of('/'));
}

// ---------------------------------------------------------------------------
// Images.

// Bytes of the shared objects of this machine (ELF64 regular files whose
// names hold ".so", in name order) until `n` are gathered, then, where a
// large size needs more than they hold, of its programs in /usr/bin (ELF64
// files, in name order): with `whole_files` the files as they are (headers,
// code, data, symbol and relocation tables), those of at most 4 MiB so that
// an image holds many of them; else only their .text sections.
// The run's folder of case files (empty between cases), taken off again
// when the run must stop while a case is made.
const char* g_case_dir = nullptr;

Bytes system_binaries(size_t n, bool whole_files) {
  static Bytes pools[2];
  Bytes& pool = pools[whole_files ? 1 : 0];
  struct Source {
    const char* dir;
    const char* name_part;  // a part every name holds, or null
  };
  static const Source kSources[] = {{"/usr/lib/x86_64-linux-gnu", ".so"}, {"/usr/bin", nullptr}};
  constexpr size_t kLargestWholeFile = 4u << 20;
  if (pool.size() < n) {
    pool.clear();
    std::vector<std::string> paths;
    for (const Source& source : kSources) {
      std::vector<std::string> names;
      if (DIR* d = opendir(source.dir)) {
        while (dirent* e = readdir(d))
          if (!source.name_part || strstr(e->d_name, source.name_part)) names.push_back(e->d_name);
        closedir(d);
      }
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) paths.push_back(std::string(source.dir) + "/" + name);
    }
    for (const std::string& path : paths) {
      if (pool.size() >= n) break;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (whole_files && static_cast<size_t>(st.st_size) > kLargestWholeFile) continue;
      Bytes f = read_file(path);
      if (f.size() < sizeof(Elf64_Ehdr) || memcmp(f.data(), ELFMAG, SELFMAG) != 0 || f[EI_CLASS] != ELFCLASS64) continue;
      if (whole_files) {
        pool.insert(pool.end(), f.begin(), f.end());
        continue;
      }
      Elf64_Ehdr eh;
      memcpy(&eh, f.data(), sizeof eh);
      if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(Elf64_Shdr) ||
          eh.e_shoff + static_cast<uint64_t>(eh.e_shnum) * sizeof(Elf64_Shdr) > f.size() || eh.e_shstrndx >= eh.e_shnum)
        continue;
      std::vector<Elf64_Shdr> sh(eh.e_shnum);
      memcpy(sh.data(), f.data() + eh.e_shoff, sh.size() * sizeof(Elf64_Shdr));
      const Elf64_Shdr& names_sh = sh[eh.e_shstrndx];
      for (const Elf64_Shdr& s : sh) {
        if (s.sh_type != SHT_PROGBITS || names_sh.sh_offset + s.sh_name + 6 > f.size()) continue;
        if (strncmp(reinterpret_cast<const char*>(f.data() + names_sh.sh_offset + s.sh_name), ".text", 6) != 0) continue;
        if (s.sh_offset + s.sh_size > f.size()) continue;
        pool.insert(pool.end(), f.begin() + s.sh_offset, f.begin() + s.sh_offset + s.sh_size);
      }
    }
  }
  if (pool.size() < n) {
    fprintf(stderr, "only %zu bytes of %s in %s and %s\n", pool.size(), whole_files ? "shared objects and programs" : "machine code",
            kSources[0].dir, kSources[1].dir);
    if (g_case_dir) rmdir(g_case_dir);
    exit(1);
  }
  return Bytes(pool.begin(), pool.begin() + n);
}

// Machine code: the .text sections of the shared libraries of this machine.
Bytes machine_code(size_t n) { return system_binaries(n, false); }

struct ApplyCase {
  std::string name;
  Bytes old_image, new_image;  // whole partitions
  kvgen::Delta delta;
  uint32_t ram = kAgentRam;
  uint32_t block = kBlock;     // flash block size
  uint32_t backup_blocks = 0;  // back-buffer blocks; 0 for one per back buffer of the delta (sectors of one block)
  // The delta is one plain section written with delta_options(), as
  // bsdiff's edit script can be written too.
  bool plain_section = false;
  uint32_t buffer_blocks() const { return backup_blocks ? backup_blocks : delta.num_buffers; }
};

kvgen::DeltaOptions delta_options() {
  kvgen::DeltaOptions opt;
  opt.sector_size = kSector;
  opt.block_size = kBlock;
  opt.coding = 0x05;
  return opt;
}

// How dense a change of machine code is: functions inserted, deleted or
// rewritten at `edits_per_mib` places per MiB; in the code between them one
// relative call or jump (E8/E9 rel32) in `relinked_share` changes its
// displacement by the distance the code moved, as relinking does; and with a
// `word_stride`, over the `shifted_span` bytes behind each edit one aligned
// 32-bit word in `word_stride` is shifted the same way (pointers and offsets
// into the moved code).
struct CodeChange {
  const char* name;
  uint32_t edits_per_mib;
  uint32_t relinked_share;
  uint32_t shifted_span;
  uint32_t word_stride;
};
constexpr CodeChange kLightChange = {"light change: 6 edits per MiB, 1 in 4 rel32 relinked", 6, 4, 0, 0};
constexpr CodeChange kDenseChange = {
    "dense change: 12 edits per MiB, 1 in 4 rel32 relinked, 1 word in 12 shifted over 32 KiB behind each edit", 12, 4,
    32u << 10, 12};

// A firmware change over a partition of `size` bytes holding code in its
// first 15/16 (erased flash after it), as dense as `change` says. With
// `patched_spans` the same change is written with that many patched spans
// (old sectors kept whole in back buffers).
// The diff run that turns the 4 bytes at old offset i, a 32-bit word, into
// that word moved by `by` (as a relink moves a pointer or displacement).
kvgen::Op moved_word(const Bytes& old_image, uint32_t i, int64_t by) {
  uint32_t old_word;
  memcpy(&old_word, &old_image[i], 4);
  const uint32_t new_word = old_word + static_cast<uint32_t>(by);
  Bytes add(4);
  for (int k = 0; k < 4; ++k) add[k] = static_cast<uint8_t>((new_word >> (8 * k)) - (old_word >> (8 * k)));
  return kvgen::Op::diff(i, add);
}

// Ends the ops of a partition whose first `code` bytes became
// `code + shift` long: erased flash up to the partition's end, the old
// image's and more where the code became shorter. Exits with `too_long`
// when the changed code outgrows the partition.
void pad_to_partition(kvgen::SectionScript& s, uint32_t code, int64_t shift, uint32_t size, const char* too_long) {
  const int64_t new_code = static_cast<int64_t>(code) + shift;
  if (new_code > size) {
    fprintf(stderr, "%s\n", too_long);
    exit(1);
  }
  const uint32_t pad = size - static_cast<uint32_t>(new_code);
  if (pad) s.ops.push_back(kvgen::Op::copy(code, std::min(pad, size - code)));
  if (pad > size - code) s.ops.push_back(kvgen::Op::literal(Bytes(pad - (size - code), 0xFF)));
}

ApplyCase realistic_case(uint32_t size, uint32_t seed, const CodeChange& change, uint32_t patched_spans = 0) {
  ApplyCase c;
  const uint32_t code = size - size / 16;
  Bytes pool = machine_code(code + size / 4);  // old code, then fresh code to insert
  c.old_image.assign(pool.begin(), pool.begin() + code);
  c.old_image.resize(size, 0xFF);
  size_t fresh = code;
  std::mt19937 rng(seed);
  const uint32_t edits = std::max<uint32_t>(2, change.edits_per_mib * (size >> 20));
  std::vector<uint32_t> at;
  for (uint32_t i = 0; i < edits; ++i) at.push_back(rng() % (code - 16384));
  std::sort(at.begin(), at.end());

  kvgen::SectionScript s;
  s.old_length = size;
  Bytes content;
  int64_t shift = 0;
  uint32_t shifted_end = 0;  // old offset where the shifted words behind the last edit end
  // The 4 bytes at old offset i as a 32-bit word moved by `shift`.
  auto shift_word = [&](uint32_t i) { s.ops.push_back(moved_word(c.old_image, i, shift)); };
  // Old bytes [from, to) with some rel32 displacements and words moved by
  // `shift`.
  auto copy_moved = [&](uint32_t from, uint32_t to) {
    uint32_t run = from;
    for (uint32_t i = from; shift != 0 && i + 5 <= to; ++i) {
      if (change.word_stride && i < shifted_end && i % 4 == 0 && rng() % change.word_stride == 0) {
        if (i > run) s.ops.push_back(kvgen::Op::copy(run, i - run));
        shift_word(i);
        run = i + 4;
        i += 3;
        continue;
      }
      uint8_t op = c.old_image[i];
      if ((op != 0xE8 && op != 0xE9) || rng() % change.relinked_share != 0) continue;
      if (i + 1 > run) s.ops.push_back(kvgen::Op::copy(run, i + 1 - run));
      shift_word(i + 1);
      run = i + 5;
      i += 4;
    }
    if (to > run) s.ops.push_back(kvgen::Op::copy(run, to - run));
  };
  auto fresh_code = [&](uint32_t n) {
    Bytes b(pool.begin() + fresh, pool.begin() + fresh + n);
    fresh += n;
    return b;
  };
  uint32_t pos = 0;
  for (uint32_t p : at) {
    if (p < pos) continue;
    copy_moved(pos, p);
    uint32_t len = 256 + rng() % 8192;
    switch (rng() % 10) {
      case 0: case 1: case 2: case 3:  // a function inserted
        s.ops.push_back(kvgen::Op::literal(fresh_code(len)));
        shift += len;
        pos = p;
        break;
      case 4: case 5: case 6:  // a function deleted
        shift -= len;
        pos = p + len;
        break;
      default: {  // a function rewritten, one size for another
        uint32_t now = len / 2 + rng() % len;
        s.ops.push_back(kvgen::Op::literal(fresh_code(now)));
        shift += static_cast<int64_t>(now) - len;
        pos = p + len;
      }
    }
    shifted_end = pos + change.shifted_span;
  }
  copy_moved(pos, code);
  pad_to_partition(s, code, shift, size, "the changed code does not fit the partition");

  kvgen::DeltaOptions opt = delta_options();
  opt.patched_spans = patched_spans;
  c.delta = kvgen::write_delta(c.old_image, {s}, opt);
  c.new_image = kvgen::expected_image(c.old_image, {s}, opt);
  c.plain_section = patched_spans == 0;
  char name[192];
  if (patched_spans)
    snprintf(name, sizeof name, "x86-64 code, %u MiB, %s, %u patched spans", size >> 20, change.name, patched_spans);
  else
    snprintf(name, sizeof name, "x86-64 code, %u MiB, %s", size >> 20, change.name);
  c.name = name;
  return c;
}

// Real binaries: the old partition holds whole shared objects of this
// machine in its first 15/16 (erased flash after it). The new one has code
// inserted, removed or rewritten at 12 change points per MiB, the new bytes
// taken from other shared objects, and near each point (4 KiB on either
// side) the words a relink changes moved by the size change at the point:
// the rel32 displacement of one call or jump (E8/E9) in 2, which reaches
// across the point (forward before it, backward after it), and one aligned
// pointer word in 16, which points past it.
ApplyCase binaries_case(uint32_t size, uint32_t seed) {
  constexpr uint32_t kPointsPerMib = 12, kFixupSpan = 4096;
  ApplyCase c;
  const uint32_t code = size - size / 16;
  Bytes pool = system_binaries(code + size / 4, true);  // old binaries, then bytes of others to insert
  c.old_image.assign(pool.begin(), pool.begin() + code);
  c.old_image.resize(size, 0xFF);
  size_t fresh = code;
  std::mt19937 rng(seed);
  struct Point {
    uint32_t at = 0, removed = 0;
    Bytes inserted;
    int64_t change() const { return static_cast<int64_t>(inserted.size()) - removed; }
  };
  std::vector<uint32_t> at;
  for (uint32_t i = 0; i < std::max<uint32_t>(2, kPointsPerMib * (size >> 20)); ++i) at.push_back(rng() % (code - 16384));
  std::sort(at.begin(), at.end());
  std::vector<Point> points;
  for (uint32_t p : at) {
    if (!points.empty() && p < points.back().at + points.back().removed) continue;  // inside the last removal
    Point q;
    q.at = p;
    const uint32_t len = 256 + rng() % 8192;
    const uint32_t kind = rng() % 10;
    const uint32_t inserted = kind < 4 ? len : kind < 7 ? 0 : len / 2 + rng() % len;
    q.removed = kind < 4 ? 0 : len;
    q.inserted.assign(pool.begin() + fresh, pool.begin() + fresh + inserted);
    fresh += inserted;
    points.push_back(std::move(q));
  }

  kvgen::SectionScript s;
  s.old_length = size;
  // Old bytes [from, to) between the point before (or none) and the point
  // after, with the words near either moved as a relink moves them.
  auto copy_fixed = [&](uint32_t from, uint32_t to, const Point* before, const Point* after) {
    uint32_t run = from;
    auto fix = [&](uint32_t i, int64_t by) {
      if (i > run) s.ops.push_back(kvgen::Op::copy(run, i - run));
      s.ops.push_back(moved_word(c.old_image, i, by));
      run = i + 4;
    };
    const uint32_t before_end = before ? before->at + before->removed : 0;
    for (uint32_t i = from; i + 5 <= to;) {
      const bool near_before = before && i < before_end + kFixupSpan;
      const bool near_after = after && i + kFixupSpan >= after->at;
      if (!near_before && !near_after) {
        i = after ? after->at - kFixupSpan : to;  // on to the span before the next point
        continue;
      }
      // The nearer point decides.
      const bool after_side = near_after && (!near_before || after->at - i < i - before_end);
      const int64_t change = after_side ? after->change() : -before->change();
      const uint8_t op = c.old_image[i];
      if ((op == 0xE8 || op == 0xE9) && rng() % 2 == 0) {
        fix(i + 1, change);
        i += 5;
      } else if (i % 8 == 0 && rng() % 16 == 0) {
        fix(i, after_side ? after->change() : before->change());
        i += 8;
      } else {
        ++i;
      }
    }
    if (to > run) s.ops.push_back(kvgen::Op::copy(run, to - run));
  };
  uint32_t pos = 0;
  int64_t shift = 0;
  for (size_t k = 0; k < points.size(); ++k) {
    const Point& q = points[k];
    copy_fixed(pos, q.at, k ? &points[k - 1] : nullptr, &q);
    if (!q.inserted.empty()) s.ops.push_back(kvgen::Op::literal(q.inserted));
    pos = q.at + q.removed;
    shift += q.change();
  }
  copy_fixed(pos, code, points.empty() ? nullptr : &points.back(), nullptr);
  pad_to_partition(s, code, shift, size, "the changed binaries do not fit the partition");
  c.delta = kvgen::write_delta(c.old_image, {s}, delta_options());
  c.new_image = kvgen::expected_image(c.old_image, {s}, delta_options());
  c.plain_section = true;
  char name[192];
  snprintf(name, sizeof name,
           "real binaries, %u MiB: whole shared objects, code inserted and removed at %u points per MiB, relink "
           "fix-ups within %u KiB of each",
           size >> 20, kPointsPerMib, kFixupSpan >> 10);
  c.name = name;
  return c;
}

// The earlier synthetic case: 16 MiB of words from a small vocabulary, a
// 64 KiB insertion and a 1 MiB run of sparse byte changes.
Bytes firmware_like(uint32_t n) {
  std::mt19937 rng(1);
  Bytes b(n);
  uint32_t vocab[64];
  for (auto& v : vocab) v = rng();
  for (uint32_t i = 0; i + 4 <= n; i += 4) {
    uint32_t w = rng() % 5 ? vocab[rng() % 64] : rng();
    memcpy(b.data() + i, &w, 4);
  }
  return b;
}

ApplyCase vocabulary_case() {
  const uint32_t size = 16u << 20;
  ApplyCase c;
  c.name = "word vocabulary, 16 MiB";
  c.old_image = firmware_like(size);
  Bytes add(1u << 20, 0);
  std::mt19937 rng(7);
  for (size_t i = 0; i < add.size(); i += 1 + rng() % 64) add[i] = static_cast<uint8_t>(rng());
  kvgen::SectionScript s;
  s.old_length = size;
  s.ops = {kvgen::Op::copy(0, 1u << 20), kvgen::Op::literal(firmware_like(64u << 10)), kvgen::Op::copy(1u << 20, 7u << 20),
           kvgen::Op::diff(8u << 20, add), kvgen::Op::copy(9u << 20, (7u << 20) - (64u << 10))};
  kvgen::DeltaOptions opt = delta_options();
  c.delta = kvgen::write_delta(c.old_image, {s}, opt);
  c.new_image = kvgen::expected_image(c.old_image, {s}, opt);
  c.plain_section = true;
  return c;
}

// The apply case of a compressed section built by the section writer.
ApplyCase built_case(const comp_gen::Built& b) {
  ApplyCase c;
  c.old_image = b.device;
  c.new_image = b.expected;
  c.delta = b.delta;
  c.block = b.options.block_size;
  c.backup_blocks = b.backup_blocks();
  return c;
}

// A compressed partition: zlib chunks of 64 KiB of text and 64 KiB of ARM
// code, edited in place in its decompressed view; the delta of one
// compressed section over sectors of 4 KiB and flash blocks of 1 KiB. The
// old and new partitions are the physical images the device holds.
ApplyCase compressed_case() {
  comp_gen::ImageSpec spec;
  spec.segments.resize(2);
  spec.segments[0].gap = 300;
  spec.segments[0].content = codec_test::make_text(64u << 10, 41);
  spec.segments[1].gap = 41;
  spec.segments[1].content = codec_test::make_arm_code(64u << 10, 42);
  comp_gen::Image im = comp_gen::make_image(spec);
  comp_gen::Built b = comp_gen::built_delta(
      comp_gen::make_section(im, comp_gen::edited_section(im, 1, comp_gen::edit_in_place, comp_gen::Order::kShuffled)),
      im.physical(), 4096, 1024);
  ApplyCase c = built_case(b);
  char name[128];
  snprintf(name, sizeof name, "compressed section, text + ARM code in zlib chunks, %u KiB, %zu of %u sectors rewritten",
           static_cast<uint32_t>(c.old_image.size() >> 10), b.section->changed.size(), b.section->old_image.sectors());
  c.name = name;
  return c;
}

// The ARM build of the test program of the compressed-section tests after
// a text segment, in zlib chunks; the new build has a function inserted
// near its start, so that most of its code moves and every call, literal
// load and pointer into it changes. kFiltered: the delta copies the old
// code unchanged and the code filter fixes it (the writer's filtered program
// section); kFilteredPoolsAcrossShares: the same after a shorter text
// segment, so that literal loads of one sector's share read pool words in
// the next share and the filter carries its pool from share to share;
// kDiffRuns: the same change as diff runs where the decompressed views
// differ. All apply to the new build's own compressed image. Needs the
// program builds (none without the ARM cross compiler).
enum class ProgramCase { kFiltered, kFilteredPoolsAcrossShares, kDiffRuns };

bool program_case(ProgramCase kind, ApplyCase* out) {
  const comp_gen::CodeBuild* program = comp_gen::test_program("arm");
  if (!program) return false;
  const comp_gen::CodeBuild& build = *program;
  const uint32_t text_length = kind == ProgramCase::kFilteredPoolsAcrossShares ? 3000 : 12000;
  comp_gen::Image im = comp_gen::program_image(build, 1, 9, text_length);
  std::unique_ptr<comp_gen::Section> section =
      comp_gen::make_section(im, comp_gen::filtered_program_section(im, build, 1, comp_gen::Order::kShuffled));
  const comp_gen::PoolsAcrossShares pools =
      comp_gen::pools_across_shares(build, section->new_image, section->new_image.segments[1].ds);
  if (kind == ProgramCase::kDiffRuns) {
    comp_gen::SectionSpec spec;
    spec.type = 1;
    spec.order = comp_gen::Order::kShuffled;
    const comp_gen::Image new_image = section->new_image;
    section = comp_gen::make_section_to(im, new_image, spec);
  }
  comp_gen::Built b = comp_gen::built_delta(std::move(section), im.physical(), 4096, 1024);
  ApplyCase& c = *out;
  c = built_case(b);
  char how[96];
  if (kind == ProgramCase::kDiffRuns)
    snprintf(how, sizeof how, "diff runs, no filter");
  else
    snprintf(how, sizeof how, "code filter, pool words read across share starts: %u", pools.carried);
  char name[192];
  snprintf(name, sizeof name, "compressed section, ARM program with a function inserted, %s, %zu of %u sectors rewritten",
           how, b.section->changed.size(), b.section->old_image.sectors());
  c.name = name;
  return true;
}

// ---------------------------------------------------------------------------
// bsdiff's edit script as our delta.
//
// A bsdiff patch ("BSDIFF40", then three bzip2 blocks: control, diff, extra)
// is an edit script: each control triple (x, y, z) adds x diff bytes to the
// old bytes at the old position, takes y extra bytes as they are, then moves
// the old position by z. Written as our section, the added bytes become
// exact runs where they are zero for 8 bytes or more and diff runs
// elsewhere, the extra bytes (and added bytes that bspatch finds outside the
// old image) literals. Our delta then carries the same alignment of new
// bytes to old ones as bsdiff's patch: their sizes compare the two formats,
// not the two searches.

bool bunzip(const uint8_t* data, size_t size, Bytes* out) {
  bz_stream z;
  memset(&z, 0, sizeof z);
  if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) return false;
  z.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
  z.avail_in = static_cast<unsigned>(size);
  out->clear();
  std::vector<char> piece(1u << 16);
  int r = BZ_OK;
  while (r == BZ_OK) {
    z.next_out = piece.data();
    z.avail_out = static_cast<unsigned>(piece.size());
    r = BZ2_bzDecompress(&z);
    const size_t made = piece.size() - z.avail_out;
    out->insert(out->end(), piece.begin(), piece.begin() + made);
    if (r == BZ_OK && z.avail_in == 0 && made == 0) break;  // the block ends early
  }
  BZ2_bzDecompressEnd(&z);
  return r == BZ_STREAM_END;
}

// bsdiff's 8-byte numbers: magnitude little-endian, sign in the top bit.
int64_t bsdiff_number(const uint8_t* p) {
  int64_t y = p[7] & 0x7F;
  for (int i = 6; i >= 0; --i) y = y * 256 + p[i];
  return (p[7] & 0x80) ? -y : y;
}

// The section script of a bsdiff patch against `old_image`; false when the
// patch is not one this reader knows or does not add up.
bool bsdiff_script(const Bytes& patch, const Bytes& old_image, kvgen::SectionScript* out) {
  using kvgen::Op;
  if (patch.size() < 32 || memcmp(patch.data(), "BSDIFF40", 8) != 0) return false;
  const int64_t control_size = bsdiff_number(&patch[8]), diff_size = bsdiff_number(&patch[16]);
  const int64_t new_size = bsdiff_number(&patch[24]);
  if (control_size < 0 || diff_size < 0 || new_size < 0 ||
      32 + control_size + diff_size > static_cast<int64_t>(patch.size()))
    return false;
  Bytes control, diff, extra;
  const uint8_t* blocks = patch.data() + 32;
  if (!bunzip(blocks, control_size, &control) || !bunzip(blocks + control_size, diff_size, &diff) ||
      !bunzip(blocks + control_size + diff_size, patch.size() - 32 - control_size - diff_size, &extra))
    return false;
  kvgen::SectionScript s;
  s.old_length = static_cast<uint32_t>(old_image.size());
  const int64_t old_size = static_cast<int64_t>(old_image.size());
  Bytes literal;
  auto end_literal = [&] {
    if (!literal.empty()) s.ops.push_back(Op::literal(std::move(literal)));
    literal.clear();
  };
  int64_t old_pos = 0, new_pos = 0;
  size_t diff_at = 0, extra_at = 0;
  for (size_t at = 0; at + 24 <= control.size() && new_pos < new_size; at += 24) {
    const int64_t x = bsdiff_number(&control[at]), y = bsdiff_number(&control[at + 8]);
    const int64_t z = bsdiff_number(&control[at + 16]);
    if (x < 0 || y < 0 || new_pos + x + y > new_size || diff_at + x > diff.size() || extra_at + y > extra.size())
      return false;
    const uint8_t* add = diff.data() + diff_at;
    for (int64_t i = 0; i < x;) {
      if (old_pos + i < 0 || old_pos + i >= old_size) {
        literal.push_back(add[i++]);
        continue;
      }
      end_literal();
      int64_t end = i;
      while (end < x && old_pos + end < old_size) ++end;
      // [i, end) lies in the old image: zero runs of 8 or more are copies.
      int64_t diff_from = i;
      for (int64_t j = i; j < end;) {
        if (add[j] != 0) {
          ++j;
          continue;
        }
        const int64_t zeros = j;
        while (j < end && add[j] == 0) ++j;
        if (j - zeros < 8) continue;
        if (zeros > diff_from)
          s.ops.push_back(Op::diff(static_cast<uint32_t>(old_pos + diff_from), Bytes(add + diff_from, add + zeros)));
        s.ops.push_back(Op::copy(static_cast<uint32_t>(old_pos + zeros), static_cast<uint32_t>(j - zeros)));
        diff_from = j;
      }
      if (end > diff_from)
        s.ops.push_back(Op::diff(static_cast<uint32_t>(old_pos + diff_from), Bytes(add + diff_from, add + end)));
      i = end;
    }
    literal.insert(literal.end(), extra.begin() + extra_at, extra.begin() + extra_at + y);
    diff_at += x;
    extra_at += y;
    new_pos += x + y;
    old_pos += x + z;
  }
  end_literal();
  if (new_pos != new_size) return false;
  *out = std::move(s);
  return true;
}

// ---------------------------------------------------------------------------
// The apply comparison.

struct Tool {
  std::string name;
  std::string patch;  // file
  std::string out;    // the partition it writes
  std::vector<std::string> argv;
  bool usable = false;
  std::vector<double> cpu;
  std::vector<long> rss;
  // The engine's command: the file where it leaves the KiB of OLD's mapped
  // pages, and its peak resident size less them per run.
  std::string old_pages;
  std::vector<long> rss_without_old;
  // The engine's command also: the file where it leaves the CPU time of
  // the signature checks before its writes (timed around each check in
  // the process), and those times and counts per run.
  std::string check_time;
  std::vector<double> check_cpu;
  unsigned long checks = 0;
  // One run's figures kept; false when the command failed.
  bool take(const Usage& u) {
    if (!u.ok) return false;
    cpu.push_back(u.cpu);
    rss.push_back(u.rss_kib);
    if (!old_pages.empty()) {
      const Bytes text = read_file(old_pages);
      const long old_kib = text.empty() ? -1 : strtol(std::string(text.begin(), text.end()).c_str(), nullptr, 10);
      if (old_kib < 0) return false;
      rss_without_old.push_back(u.rss_kib - old_kib);
    }
    if (!check_time.empty()) {
      const Bytes text = read_file(check_time);
      double seconds = -1;
      if (text.empty() || sscanf(std::string(text.begin(), text.end()).c_str(), "%lf %lu", &seconds, &checks) != 2 || seconds < 0)
        return false;
      check_cpu.push_back(seconds);
    }
    return true;
  }
};

// Our delta written from bsdiff's edit script, for a case whose delta is
// one plain section; false (and a line saying why) when it cannot be.
bool delta_from_bsdiff(const ApplyCase& c, const std::string& patch_file, kvgen::Delta* out) {
  kvgen::SectionScript s;
  if (!bsdiff_script(read_file(patch_file), c.old_image, &s)) {
    printf("  bsdiff's patch: not read as an edit script\n");
    return false;
  }
  *out = kvgen::write_delta(c.old_image, {s}, delta_options());
  if (kvgen::expected_image(c.old_image, {s}, delta_options()) != c.new_image) {
    printf("  bsdiff's edit script: does not give the new image\n");
    return false;
  }
  return true;
}

// --apply-only: the apply comparison alone (the making of the deltas is
// timed only on the two builds of real programs, for their floor line).
bool g_apply_only = false;

// The CPU ratios of every case, gathered for the table printed at the end:
// one row per case and delta of ours, one column per comparison (huge
// pages, then 4 KiB pages).
struct SummaryRow {
  std::string name;                       // case, then which delta of ours
  std::vector<std::pair<double, double>> ratio;  // by column; negative: not measured
  std::pair<double, double> check_share{-1.0, -1.0};  // the signature checks' CPU over ours
};
const char* const kSummaryColumns[] = {"floor", "zstd -d", "bspatch", "xdelta3 -d"};
std::vector<SummaryRow> g_summary;

SummaryRow* summary_row(const std::string& case_name, const std::string& ours) {
  const std::string row = case_name + " | " + ours;
  for (SummaryRow& r : g_summary)
    if (r.name == row) return &r;
  g_summary.push_back({row, std::vector<std::pair<double, double>>(4, {-1.0, -1.0})});
  return &g_summary.back();
}

void summary_note(const std::string& case_name, const std::string& ours, const std::string& against,
                  const double ratio[2]) {
  SummaryRow* at = summary_row(case_name, ours);
  for (size_t k = 0; k < 4; ++k)
    if (against == kSummaryColumns[k]) at->ratio[k] = {ratio[0], ratio[1]};
}

void print_summary() {
  if (g_summary.empty()) return;
  printf("\nSummary: our apply's CPU over each side's (median of the runs; huge pages, then 4 KiB pages)\n");
  printf("  %-34s", "");
  for (const char* column : kSummaryColumns) printf("  %-17s", (std::string("ours / ") + column).c_str());
  printf("  %-17s", "check share");
  printf("  case\n");
  for (const SummaryRow& r : g_summary) {
    const size_t bar = r.name.rfind(" | ");
    printf("  %-34s", r.name.substr(bar + 3).c_str());
    for (const auto& v : r.ratio) {
      if (v.first < 0)
        printf("  %-17s", "-");
      else
        printf("  %5.2f  %5.2f      ", v.first, v.second);
    }
    if (r.check_share.first < 0)
      printf("  %-17s", "-");
    else
      printf("  %5.3f  %5.3f      ", r.check_share.first, r.check_share.second);
    printf("  %s\n", r.name.substr(0, bar).c_str());
  }
}

// Every pair's deltas in one table at the end: bytes and CPU of ua_mkdelta,
// bsdiff, xdelta3 -9 and zstd -19 --long=27 --patch-from (-1: failed).
struct MakeRow {
  std::string name;
  std::pair<long, double> sizes[4] = {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}};
};
std::vector<MakeRow> g_made;

void print_made() {
  if (g_made.empty()) return;
  printf("\nSizes of the deltas made (bytes, CPU s; ours / bsdiff)\n");
  printf("  %-22s %-22s %-22s %-22s %-8s case\n", "ua_mkdelta", "bsdiff", "xdelta3 -9", "zstd -19 --long=27", "ratio");
  for (const MakeRow& r : g_made) {
    for (const auto& v : r.sizes) {
      char cell[32] = "failed";
      if (v.first >= 0) snprintf(cell, sizeof cell, "%ld %.3f s", v.first, v.second);
      printf("  %-22s", cell);
    }
    if (r.sizes[0].first >= 0 && r.sizes[1].first > 0)
      printf(" %-8.3f", static_cast<double>(r.sizes[0].first) / r.sizes[1].first);
    else
      printf(" %-8s", "-");
    printf(" %s\n", r.name.c_str());
  }
}

// The engine's apply command over `delta`, as tools[0] and tools[1] run it.
Tool engine_tool(const char* name, const ApplyCase& c, const std::string& apply_command, const std::string& old_file,
                 const std::string& delta_file, uint32_t buffer_blocks, const std::string& out) {
  Tool t;
  t.name = name;
  t.patch = delta_file;
  t.out = out;
  t.old_pages = out + ".old-pages";
  t.check_time = out + ".check-time";
  t.argv = {apply_command, "--old-pages", t.old_pages, "--check-time", t.check_time, old_file, delta_file, t.out,
            std::to_string(buffer_blocks), std::to_string(c.ram)};
  if (c.block != kBlock) t.argv.push_back(std::to_string(c.block));
  t.usable = true;
  return t;
}

// False when the engine's command failed or wrote a wrong partition.
bool run_case(const ApplyCase& c, const std::string& dir, int runs, const std::string& apply_command,
              const std::string& floor_command) {
  const std::string oldf = dir + "/old", newf = dir + "/new", ours = dir + "/ours.delta";
  const std::string ours_bsd = dir + "/ours-bsdiff-script.delta";
  const std::string bsd = dir + "/bsdiff.patch", xd = dir + "/xdelta3.patch", zs = dir + "/zstd.patch";
  if (!write_file(oldf, c.old_image) || !write_file(newf, c.new_image) || !write_file(ours, c.delta.bytes)) {
    printf("%s: cannot write the case files\n", c.name.c_str());
    return false;
  }
  printf("%s, %u back buffers", c.name.c_str(), c.delta.num_buffers);
  if (c.block != kBlock) printf(" (%u flash blocks of %u KiB)", c.buffer_blocks(), c.block >> 10);
  printf(", %u MiB work RAM (median of %d)\n", c.ram >> 20, runs);
  // Every command runs twice, its memory in huge pages and in plain 4 KiB
  // pages, and is compared with the others the same way: on this kind of
  // machine a first touch of a 4 KiB page costs microseconds, enough to
  // outweigh the whole apply of a small image. The engine's command maps
  // its memory in one area advised for huge pages, or with --small-pages
  // not advised; the tools take huge pages through glibc's malloc tunable
  // (kHugeTunable), or none as they come. Even entries: huge pages; odd
  // ones: the same command in 4 KiB pages.
  // Then the floor of each of our deltas and the fixed cost of our command
  // (ua_engine_floor), which are not tools but are run and timed the same
  // way; their output is not the new image.
  enum {
    kOurs = 0,
    kOursFromBsdiff = 2,
    kBspatch = 4,
    kXdelta = 6,
    kZstd = 8,
    kFloor = 10,
    kFloorFromBsdiff = 12,
    kFixed = 14,
    kTools = 16
  };
  std::vector<Tool> tools(kTools);
  tools[kOurs] = engine_tool("ours, exact edit", c, apply_command, oldf, ours, c.buffer_blocks(), dir + "/out0");
  tools[kBspatch].name = "bspatch";
  tools[kBspatch].patch = bsd;
  tools[kBspatch].out = dir + "/out1";
  tools[kBspatch].argv = {"bspatch", oldf, tools[kBspatch].out, bsd};
  tools[kBspatch].usable = g_spawner.run({"bsdiff", oldf, newf, bsd}).ok;
  tools[kXdelta].name = "xdelta3 -d";
  tools[kXdelta].patch = xd;
  tools[kXdelta].out = dir + "/out2";
  tools[kXdelta].argv = {"xdelta3", "-f", "-d", "-s", oldf, xd, tools[kXdelta].out};
  tools[kXdelta].usable = g_spawner.run({"xdelta3", "-f", "-9", "-e", "-s", oldf, newf, xd}).ok;
  // zstd's patch mode at the level and window a user would pick for images
  // of this size; its decoder needs the same window to read the patch.
  tools[kZstd].name = "zstd -d";
  tools[kZstd].patch = zs;
  tools[kZstd].out = dir + "/out4";
  tools[kZstd].argv = {"zstd", "-q", "-d", "-f", "--long=27", "--patch-from=" + oldf, zs, "-o", tools[kZstd].out};
  tools[kZstd].usable =
      g_spawner.run({"zstd", "-q", "-f", "-19", "--long=27", "--patch-from=" + oldf, newf, "-o", zs}).ok;
  // Ours again, written from the edit script bsdiff found (plain sections).
  kvgen::Delta from_bsdiff;
  if (c.plain_section && tools[kBspatch].usable && delta_from_bsdiff(c, bsd, &from_bsdiff) &&
      write_file(ours_bsd, from_bsdiff.bytes))
    tools[kOursFromBsdiff] = engine_tool("ours, bsdiff's edit", c, apply_command, oldf, ours_bsd,
                                         from_bsdiff.num_buffers, dir + "/out3");
  else
    tools[kOursFromBsdiff].name = "ours, bsdiff's edit";
  auto floor_tool = [&](const char* name, const Tool& of, const char* mode) {
    Tool t;
    t.name = name;
    t.patch = of.patch;
    t.out = dir + "/floor";
    t.argv = {floor_command};
    if (*mode) t.argv.push_back(mode);
    t.argv.insert(t.argv.end(), {oldf, of.patch, t.out, std::to_string(c.ram)});
    t.usable = of.usable;
    return t;
  };
  tools[kFloor] = floor_tool("floor, exact edit", tools[kOurs], "");
  tools[kFloorFromBsdiff] = floor_tool("floor, bsdiff's edit", tools[kOursFromBsdiff], "");
  tools[kFixed] = floor_tool("fixed cost", tools[kOurs], "--fixed");
  for (size_t i = 0; i < tools.size(); i += 2) {
    Tool &huge = tools[i], &small = tools[i + 1];
    small = huge;
    small.out += "s";
    for (std::string& a : small.argv)
      if (a == huge.out) a = small.out;
    if (!huge.usable) continue;
    if (i == kOurs || i == kOursFromBsdiff || i >= kFloor)
      small.argv.insert(small.argv.begin() + 1, "--small-pages");
    else
      huge.argv.insert(huge.argv.begin(), kHugeTunable);
  }

  // Every output checked before any timing.
  for (Tool& t : tools) {
    if (!t.usable) continue;
    const bool floor = &t >= &tools[kFloor];
    t.usable = g_spawner.run(t.argv).ok && (floor || read_file(t.out) == c.new_image);
    if (!t.usable) printf("  %s: failed or wrong output on %s\n", t.name.c_str(), c.name.c_str());
    unlink(t.out.c_str());
  }
  const bool applied = tools[kOurs].usable && tools[kOurs + 1].usable &&
                       (tools[kOursFromBsdiff].patch.empty() ||
                        (tools[kOursFromBsdiff].usable && tools[kOursFromBsdiff + 1].usable));
  if (applied) {
    for (int r = 0; r < runs; ++r)
      for (Tool& t : tools) {
        if (!t.usable) continue;
        if (!t.take(g_spawner.run(t.argv))) t.usable = false;
      }
    // Columns: huge pages on every side, then 4 KiB pages on every side.
    // The delta column is each side's own delta: ours written from the
    // exact edit (which the tools must find) and from bsdiff's edit script.
    for (size_t i = 0; i < tools.size(); i += 2) {
      const Tool& huge = tools[i];
      const Tool& small = tools[i + 1];
      if ((i == kOursFromBsdiff || i == kFloorFromBsdiff) && !c.plain_section) continue;  // a compressed section or patched spans
      if (!huge.usable || !small.usable) {
        printf("  %-22s not available\n", huge.name.c_str());
        continue;
      }
      const double cpu[2] = {median(huge.cpu), median(small.cpu)};
      const long rss[2] = {median(huge.rss), median(small.rss)};
      if (i >= kFloor) {
        printf("  %-22s                    CPU %7.4f s  %7.4f s", huge.name.c_str(), cpu[0], cpu[1]);
        if (i == kFixed) {
          // The engine's own share: its apply minus the fixed cost of its
          // command, against each tool's whole apply.
          for (size_t ours_at : {static_cast<size_t>(kOurs), static_cast<size_t>(kOursFromBsdiff)})
            for (size_t theirs_at :
                 {static_cast<size_t>(kBspatch), static_cast<size_t>(kXdelta), static_cast<size_t>(kZstd)}) {
              const Tool* two[2] = {&tools[ours_at], &tools[theirs_at]};
              if (!two[0]->usable || !tools[ours_at + 1].usable || !two[1]->usable || !tools[theirs_at + 1].usable)
                continue;
              double share[2];
              for (int k = 0; k < 2; ++k) {
                const double theirs = median(tools[theirs_at + k].cpu);
                share[k] = theirs > 0 ? (median(tools[ours_at + k].cpu) - cpu[k]) / theirs : 0.0;
              }
              printf("\n      own share of %s (minus the fixed cost) / %s: CPU %.2f  %.2f", two[0]->name.c_str(),
                     two[1]->name.c_str(), share[0], share[1]);
            }
        } else {
          const size_t engine_at = i == kFloor ? kOurs : kOursFromBsdiff;
          double ratio[2];
          for (int k = 0; k < 2; ++k) ratio[k] = cpu[k] > 0 ? median(tools[engine_at + k].cpu) / cpu[k] : 0.0;
          printf("\n      %s / floor: CPU %.2f  %.2f", tools[engine_at].name.c_str(), ratio[0], ratio[1]);
          summary_note(c.name, tools[engine_at].name, "floor", ratio);
        }
        printf("\n");
        continue;
      }
      printf("  %-22s delta %6ld KiB   CPU %7.4f s  %7.4f s   peak RSS %6.1f MiB  %6.1f MiB", huge.name.c_str(),
             file_size(huge.patch) / 1024, cpu[0], cpu[1], rss[0] / 1024.0, rss[1] / 1024.0);
      if (!huge.rss_without_old.empty())
        printf("   peak RSS less OLD's mapped pages %6.1f MiB  %6.1f MiB", median(huge.rss_without_old) / 1024.0,
               median(small.rss_without_old) / 1024.0);
      if (!huge.check_cpu.empty() && !small.check_cpu.empty() && huge.checks > 0) {
        // The signature check of each rebuilt sector before its write,
        // timed in the process around the check alone, over the whole
        // apply's CPU of the same runs.
        const double check[2] = {median(huge.check_cpu), median(small.check_cpu)};
        double share[2];
        for (int k = 0; k < 2; ++k) share[k] = cpu[k] > 0 ? check[k] / cpu[k] : 0.0;
        printf("\n      signature check before each write (%lu sectors): CPU %7.4f s  %7.4f s, share of the apply %.3f  %.3f",
               huge.checks, check[0], check[1], share[0], share[1]);
        summary_row(c.name, huge.name)->check_share = {share[0], share[1]};
      }
      if (i >= kBspatch) {
        for (size_t ours_at : {static_cast<size_t>(kOurs), static_cast<size_t>(kOursFromBsdiff)}) {
          if (!tools[ours_at].usable || !tools[ours_at + 1].usable) continue;
          double ratio[2], memory[2];
          for (int k = 0; k < 2; ++k) {
            ratio[k] = cpu[k] > 0 ? median(tools[ours_at + k].cpu) / cpu[k] : 0.0;
            memory[k] = rss[k] > 0 ? static_cast<double>(median(tools[ours_at + k].rss)) / rss[k] : 0.0;
          }
          printf("\n      %s / theirs: CPU %.2f  %.2f, memory (peak RSS) %.2f  %.2f, delta %.2f", tools[ours_at].name.c_str(),
                 ratio[0], ratio[1], memory[0], memory[1],
                 static_cast<double>(file_size(tools[ours_at].patch)) / std::max(1L, file_size(huge.patch)));
          summary_note(c.name, tools[ours_at].name, huge.name, ratio);
          // Ours without OLD's pages (flash on the device) against their
          // whole peak, which holds their copy or window of OLD.
          double without[2];
          for (int k = 0; k < 2; ++k)
            without[k] = rss[k] > 0 ? static_cast<double>(median(tools[ours_at + k].rss_without_old)) / rss[k] : 0.0;
          printf(", memory (ours less OLD's mapped pages) %.2f  %.2f", without[0], without[1]);
        }
      }
      printf("\n");
    }
  }
  for (const Tool& t : tools) {
    if (!t.patch.empty()) unlink(t.patch.c_str());
    if (!t.out.empty()) unlink(t.out.c_str());
    if (!t.old_pages.empty()) unlink(t.old_pages.c_str());
    if (!t.check_time.empty()) unlink(t.check_time.c_str());
  }
  unlink(oldf.c_str());
  unlink(newf.c_str());
  return applied;
}

// ---------------------------------------------------------------------------
// Making the deltas: ua_mkdelta (its own search, the increment the agent
// takes) beside bsdiff and xdelta3 -e on the same pair of files, each a
// child process measured by the kernel, median of `runs`, all in the
// memory their process takes as it comes (4 KiB pages). Our row gives the
// image delta inside the increment (the package around it adds a few
// hundred bytes), checked by applying it with the engine's command; the
// ratios are ours over theirs.

// The image delta inside an increment: the header whose words 2 and 3 hold
// the protocol versions, whose size word fits and whose signature holds.
bool delta_of_increment(const Bytes& increment, Bytes* delta) {
  const uint8_t versions[8] = {0x5C, 0xF3, 0, 0, 0x2A, 0xF3, 0, 0};  // 62300, 62250
  for (size_t at = 0; at + 100 <= increment.size(); ++at) {
    if (memcmp(&increment[at + 8], versions, 8) != 0) continue;
    const uint32_t size = increment[at + 4] | (increment[at + 5] << 8) | (increment[at + 6] << 16) |
                          (static_cast<uint32_t>(increment[at + 7]) << 24);
    const uint32_t sig = increment[at] | (increment[at + 1] << 8) | (increment[at + 2] << 16) |
                         (static_cast<uint32_t>(increment[at + 3]) << 24);
    if (size < 100 || size > increment.size() - at) continue;
    if (static_cast<uint32_t>(crc32(0, &increment[at + 4], size - 4)) != sig) continue;
    delta->assign(increment.begin() + static_cast<long>(at), increment.begin() + static_cast<long>(at + size));
    return true;
  }
  return false;
}

// False when ua_mkdelta failed or its delta does not rebuild the new image.
bool mkdelta_case(const ApplyCase& c, const std::string& dir, int runs, const std::string& apply_command) {
  const std::string oldf = dir + "/old", newf = dir + "/new", inc = dir + "/mkdelta.inc", ours = dir + "/mkdelta.delta";
  const std::string bsd = dir + "/bsdiff.patch", xd = dir + "/xdelta3.patch", zs = dir + "/zstd.patch";
  const std::string out = dir + "/out-mkdelta";
  if (!write_file(oldf, c.old_image) || !write_file(newf, c.new_image)) return false;
  struct Maker {
    const char* name;
    std::vector<std::string> argv;
    std::string delta;
    std::vector<double> cpu;
    std::vector<long> rss;
    bool ok = true;
  };
  std::vector<Maker> makers = {
      // The bench's images are no partitions of the agent: a delta for the engine alone.
      {"ua_mkdelta",
       {UA_MKDELTA, oldf, newf, "-o", inc, "--partition-size", std::to_string(c.old_image.size()), "--engine-only",
        "--quiet"},
       ours,
       {},
       {}},
      {"bsdiff", {"bsdiff", oldf, newf, bsd}, bsd, {}, {}},
      {"xdelta3 -9", {"xdelta3", "-f", "-9", "-e", "-s", oldf, newf, xd}, xd, {}, {}},
      {"zstd -19 --long=27", {"zstd", "-q", "-f", "-19", "--long=27", "--patch-from=" + oldf, newf, "-o", zs}, zs, {}, {}},
  };
  // --apply-only: ua_mkdelta's delta made once, no tool's; only its apply
  // and floor are timed.
  if (g_apply_only) makers.resize(1);
  for (int r = 0; r < (g_apply_only ? 1 : runs); ++r)
    for (Maker& m : makers) {
      if (!m.ok) continue;
      const Usage u = g_spawner.run(m.argv);
      m.ok = u.ok;
      m.cpu.push_back(u.cpu);
      m.rss.push_back(u.rss_kib);
    }
  Bytes delta;
  const bool made = makers[0].ok && delta_of_increment(read_file(inc), &delta) && write_file(ours, delta);
  uint32_t buffers = 0;
  if (made) buffers = delta[24] | (delta[25] << 8);
  // Our delta applied by the engine's command, as the agent's phone would.
  Tool apply = engine_tool("ua_mkdelta's delta", c, apply_command, oldf, ours, std::max<uint32_t>(buffers, 1), out);
  // The same apply in huge pages, and the floor of that delta in both
  // kinds of pages, taken in turns with it.
  Tool apply_huge = apply;
  apply.argv.insert(apply.argv.begin() + 1, "--small-pages");
  Tool floor[2];
  for (int k = 0; k < 2; ++k) {
    floor[k].argv = {self_dir() + "/ua_engine_floor"};
    if (k) floor[k].argv.push_back("--small-pages");
    floor[k].argv.insert(floor[k].argv.end(), {oldf, ours, out + ".floor", std::to_string(c.ram)});
  }
  bool applied = made && g_spawner.run(apply.argv).ok && read_file(out) == c.new_image;
  applied = applied && g_spawner.run(apply_huge.argv).ok && read_file(out) == c.new_image;
  bool floored = applied;
  for (int r = 0; applied && r < runs; ++r) {
    applied = apply.take(g_spawner.run(apply.argv)) && apply_huge.take(g_spawner.run(apply_huge.argv));
    for (Tool& f : floor) floored = floored && f.take(g_spawner.run(f.argv));
  }
  printf("  making the deltas of %s (4 KiB pages, median of %d; the same two files for every tool; ratios ours / "
         "theirs):\n",
         c.name.c_str(), runs);
  if (!applied) printf("  ua_mkdelta: failed, or its delta does not rebuild the new image\n");
  if (!g_apply_only) {
    MakeRow row{c.name, {}};
    for (size_t k = 0; k < makers.size() && k < 4; ++k)
      if (makers[k].ok && (k || made)) row.sizes[k] = {file_size(makers[k].delta), median(makers[k].cpu)};
    g_made.push_back(row);
  }
  for (const Maker& m : makers) {
    if (g_apply_only) break;
    if (!m.ok) {
      printf("    %-20s failed\n", m.name);
      continue;
    }
    printf("    %-20s delta %9.1f KiB   CPU %8.3f s   peak RSS %7.1f MiB", m.name, file_size(m.delta) / 1024.0,
           median(m.cpu), median(m.rss) / 1024.0);
    if (&m != &makers[0] && made)
      printf("   ua_mkdelta / %s: delta %.2f, CPU %.2f, memory %.2f", m.name,
             static_cast<double>(file_size(ours)) / std::max(1L, file_size(m.delta)),
             median(makers[0].cpu) / std::max(1e-9, median(m.cpu)),
             static_cast<double>(median(makers[0].rss)) / std::max(1L, median(m.rss)));
    printf("\n");
  }
  if (applied)
    printf("    %-20s applied by the engine's command: CPU %.4f s, peak RSS %.1f MiB, less OLD's mapped pages %.1f MiB "
           "(%u back buffers)\n",
           "ua_mkdelta", median(apply.cpu), median(apply.rss) / 1024.0, median(apply.rss_without_old) / 1024.0, buffers);
  if (applied && floored) {
    const double ratio[2] = {median(apply_huge.cpu) / std::max(1e-9, median(floor[0].cpu)),
                             median(apply.cpu) / std::max(1e-9, median(floor[1].cpu))};
    printf("    %-20s applied, huge pages then 4 KiB pages: CPU %.4f s  %.4f s; floor %.4f s  %.4f s; ours / floor: "
           "CPU %.2f  %.2f\n",
           "ua_mkdelta", median(apply_huge.cpu), median(apply.cpu), median(floor[0].cpu), median(floor[1].cpu), ratio[0],
           ratio[1]);
    summary_note(c.name, "ua_mkdelta's delta", "floor", ratio);
    if (!apply_huge.check_cpu.empty() && !apply.check_cpu.empty() && apply_huge.checks > 0) {
      const double share[2] = {median(apply_huge.check_cpu) / std::max(1e-9, median(apply_huge.cpu)),
                               median(apply.check_cpu) / std::max(1e-9, median(apply.cpu))};
      printf("    %-20s signature check before each write (%lu sectors): share of the apply %.3f  %.3f\n", "ua_mkdelta",
             apply_huge.checks, share[0], share[1]);
      summary_row(c.name, "ua_mkdelta's delta")->check_share = {share[0], share[1]};
    }
  }
  for (const std::string& f : {oldf, newf, inc, ours, bsd, xd, zs, out, out + ".floor", apply.old_pages, apply.check_time})
    unlink(f.c_str());
  return applied;
}

// Where the file bytes of an ELF file's last loadable segment end (0 when
// its program headers do not fit the file).
template <typename Header, typename ProgramHeader>
uint64_t loadable_end(const Bytes& f) {
  if (f.size() < sizeof(Header)) return 0;
  Header eh;
  memcpy(&eh, f.data(), sizeof eh);
  uint64_t end = 0;
  for (uint32_t i = 0; i < eh.e_phnum; ++i) {
    ProgramHeader ph;
    if (eh.e_phoff + (i + 1) * sizeof ph > f.size()) return 0;
    memcpy(&ph, f.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type == PT_LOAD) end = std::max<uint64_t>(end, ph.p_offset + ph.p_filesz);
  }
  return end;
}

// Two builds of a real program, each its loadable part (the file from its
// start to the end of the last segment's file bytes: headers, code, data;
// no debug sections), in a partition of whole flash blocks, erased behind
// it. False when a build cannot be read.
bool program_pair(const std::string& name, const std::string& old_file, const std::string& new_file, ApplyCase* out) {
  auto loadable = [](const std::string& path, Bytes* image) {
    const Bytes f = read_file(path);
    if (f.size() < sizeof(Elf32_Ehdr) || memcmp(f.data(), ELFMAG, SELFMAG) != 0) return false;
    const uint64_t end = f[EI_CLASS] == ELFCLASS64 ? loadable_end<Elf64_Ehdr, Elf64_Phdr>(f)
                                                   : loadable_end<Elf32_Ehdr, Elf32_Phdr>(f);
    if (end == 0 || end > f.size()) return false;
    image->assign(f.begin(), f.begin() + static_cast<long>(end));
    return true;
  };
  ApplyCase& c = *out;
  if (!loadable(old_file, &c.old_image) || !loadable(new_file, &c.new_image)) return false;
  const size_t size = (std::max(c.old_image.size(), c.new_image.size()) + kBlock - 1) / kBlock * kBlock;
  c.old_image.resize(size, 0xFF);
  c.new_image.resize(size, 0xFF);
  char text[256];
  snprintf(text, sizeof text, "%s, in %zu KiB", name.c_str(), size >> 10);
  c.name = text;
  return true;
}

// ---------------------------------------------------------------------------
// Inflate: the engine's z_inflate_chunk beside zlib's raw inflate (neither
// computes a checksum), in this process, on the same deflate data into the
// same output buffer.

// What a first touch of the agent's work RAM costs on this machine, in
// plain 4 KiB pages and in huge pages: the memory test writes every word
// of it, so this is a floor of the engine's command at any image size.
void first_touch_line(int runs) {
  const size_t huge = 2u << 20, size = kAgentRam;
  double cost[2] = {0, 0};
  for (int huge_pages = 0; huge_pages < 2; ++huge_pages) {
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
      void* m = mmap(nullptr, size + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) return;
      uint32_t* p = reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(m) + huge - 1) & ~(huge - 1));
#ifdef MADV_HUGEPAGE
      if (huge_pages) madvise(p, size, MADV_HUGEPAGE);
#endif
      const double t0 = thread_seconds();
      for (size_t i = 0; i < size / 4; ++i) reinterpret_cast<volatile uint32_t*>(p)[i] = 1234u;
      t.push_back(thread_seconds() - t0);
      munmap(m, size + huge);
    }
    cost[huge_pages] = median(t);
  }
  printf("first touch of %u MiB (the work RAM, every word written), thread CPU, median of %d: 4 KiB pages %.4f s, "
         "huge pages %.4f s\n",
         kAgentRam >> 20, runs, cost[0], cost[1]);
}

void inflate_line(size_t size, int runs) {
  Bytes data = machine_code(size);
  uLongf packed_size = compressBound(data.size());
  Bytes packed(packed_size);
  if (compress2(packed.data(), &packed_size, data.data(), data.size(), 9) != Z_OK) return;
  packed.resize(packed_size);
  Bytes out(data.size());
  static uint8_t window[32768];
  codec_test::arena_reset();
  auto engine = [&] {
    return z_inflate_chunk(packed.data(), out.data(), nullptr, nullptr, nullptr, nullptr, window,
                           static_cast<uint32_t>(packed.size()), 0, codec_test::arena_alloc, codec_test::arena_release,
                           static_cast<uint32_t>(out.size()));
  };
  codec_test::RawInflate raw;
  auto zlib = [&] { return raw.run(packed, &out); };
  memset(out.data(), 0, out.size());
  engine();
  bool engine_ok = out == data;
  memset(out.data(), 0, out.size());
  bool zlib_ok = zlib() && out == data;
  if (!engine_ok || !zlib_ok) {
    printf("inflate: wrong output (engine %s, zlib %s)\n", engine_ok ? "ok" : "wrong", zlib_ok ? "ok" : "wrong");
    return;
  }
  std::vector<double> a, b;
  for (int r = 0; r < std::max(runs, 5); ++r) {
    double t0 = thread_seconds();
    engine();
    double t1 = thread_seconds();
    zlib();
    double t2 = thread_seconds();
    a.push_back(t1 - t0);
    b.push_back(t2 - t1);
  }
  double ours = median(a), theirs = median(b);
  const double mb = data.size() / 1e6;
  printf("inflate %zu MiB of x86-64 code (zlib level 9, %zu KiB), thread CPU, median of %zu\n", size >> 20,
         packed.size() / 1024, a.size());
  printf("  engine z_inflate_chunk %8.1f MB/s   zlib raw inflate %8.1f MB/s   ours/theirs: CPU %.2f\n", mb / ours,
         mb / theirs, ours / theirs);
}

std::vector<uint32_t> parse_sizes(const char* s) {
  std::vector<uint32_t> v;
  for (const char* p = s; *p;) {
    v.push_back(static_cast<uint32_t>(strtoul(p, const_cast<char**>(&p), 10)));
    if (*p == ',') ++p;
    else if (*p) break;
  }
  return v;
}

}  // namespace

const char kUsage[] =
    "usage: %s [--sizes 1,4,16,64] [--runs N] [--smoke] [--apply-only]\n"
    "       %s --write-case MIB FOLDER [light|dense|binaries]\n"
    "  prints the engine's apply beside bspatch, xdelta3 and zstd on each case;\n"
    "  --apply-only leaves out the timing of the tools' delta making;\n"
    "  --write-case writes one case's old, new and delta (and bsdiff.patch and\n"
    "  delta-bsdiff with bsdiff there) into FOLDER, made when missing, for\n"
    "  profiling ua_engine_apply by hand; only those five names are replaced there\n";

// Makes the folder --write-case writes into (and the folders above it) when
// missing; false with the cause on standard error.
static bool make_case_folder(const std::string& to) {
  struct stat st;
  if (stat(to.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    fprintf(stderr, "--write-case: %s is there and no folder\n", to.c_str());
    return false;
  }
  for (size_t at = to.find('/', 1); at != std::string::npos; at = to.find('/', at + 1))
    (void)mkdir(to.substr(0, at).c_str(), 0777);
  if (mkdir(to.c_str(), 0777) != 0 && !(stat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    fprintf(stderr, "--write-case: cannot make the folder %s: %s\n", to.c_str(), strerror(errno));
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      printf(kUsage, argv[0], argv[0]);
      return 0;
    }
  // First, while this process is small: see Spawner.
  if (!g_spawner.start()) return 1;
  std::vector<uint32_t> sizes = {1, 4, 16, 64};
  int runs = 5;
  bool smoke = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--sizes") && i + 1 < argc) sizes = parse_sizes(argv[++i]);
    else if (!strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, atoi(argv[++i]));
    else if (!strcmp(argv[i], "--smoke")) smoke = true;
    else if (!strcmp(argv[i], "--apply-only")) g_apply_only = true;
    else if (!strcmp(argv[i], "--write-case") && i + 2 < argc) {
      // Writes one case's files for profiling the apply command by hand:
      // old, new, our delta from the exact edit, and (with bsdiff there)
      // bsdiff's patch and our delta written from its edit script.
      char* end = nullptr;
      const unsigned long mib_value = strtoul(argv[i + 1], &end, 10);
      const char* kind = i + 3 < argc ? argv[i + 3] : "light";
      if (*argv[i + 1] == '\0' || *end != '\0' || mib_value == 0 || mib_value > 1024 ||
          (strcmp(kind, "light") && strcmp(kind, "dense") && strcmp(kind, "binaries"))) {
        fprintf(stderr, "--write-case takes MIB from 1 to 1024, a folder and light, dense or binaries\n");
        fprintf(stderr, kUsage, argv[0], argv[0]);
        return 2;
      }
      const uint32_t mib = static_cast<uint32_t>(mib_value);
      std::string to = argv[i + 2];
      if (!make_case_folder(to)) return 1;
      ApplyCase c = !strcmp(kind, "binaries") ? binaries_case(mib << 20, 200 + mib)
                    : realistic_case(mib << 20, 100 + mib, !strcmp(kind, "dense") ? kDenseChange : kLightChange);
      if (!write_file(to + "/old", c.old_image) || !write_file(to + "/new", c.new_image) ||
          !write_file(to + "/delta", c.delta.bytes)) {
        fprintf(stderr, "--write-case: cannot write the case's files into %s: %s\n", to.c_str(), strerror(errno));
        return 1;
      }
      printf("%s/ua_engine_apply %s/old %s/delta OUT %u %u\n", self_dir().c_str(), to.c_str(), to.c_str(),
             c.delta.num_buffers, c.ram);
      kvgen::Delta from_bsdiff;
      if (g_spawner.run({"bsdiff", to + "/old", to + "/new", to + "/bsdiff.patch"}).ok &&
          delta_from_bsdiff(c, to + "/bsdiff.patch", &from_bsdiff) &&
          write_file(to + "/delta-bsdiff", from_bsdiff.bytes))
        printf("%s/ua_engine_apply %s/old %s/delta-bsdiff OUT %u %u\n", self_dir().c_str(), to.c_str(), to.c_str(),
               from_bsdiff.num_buffers, c.ram);
      g_spawner.stop();
      return 0;
    }
    else if (!strcmp(argv[i], "--") && i + 1 == argc) break;
    else {
      fprintf(stderr, kUsage, argv[0], argv[0]);
      return 2;
    }
  }
  if (smoke) {
    sizes = {1};
    runs = 1;
  }
  bench::print_load();
  printf("Each figure in two columns: huge pages on every side (the tools with %s), then 4 KiB pages on every "
         "side\n",
         kHugeTunable);
  printf("Our delta in two rows: \"ours, exact edit\" is written from the exact edit (which the tools must find), "
         "\"ours, bsdiff's edit\" from the edit script bsdiff found (read back from its patch)\n");
  char dir[] = "/tmp/ua_engine_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_case_dir = dir;
  const std::string apply_command = self_dir() + "/ua_engine_apply";
  const std::string floor_command = self_dir() + "/ua_engine_floor";

  // The cases, made one at a time (the large ones hold hundreds of MiB):
  // each is a maker function registered here.
  std::vector<std::function<ApplyCase()>> cases;
  // The same change with patched spans comes right after the plain case it
  // repeats: at 16 MiB, or at the first size when 16 is not asked for.
  const uint32_t patched_mib =
      std::find(sizes.begin(), sizes.end(), 16u) != sizes.end() ? 16u : (sizes.empty() ? 0u : sizes[0]);
  for (uint32_t mib : sizes) {
    if (mib == 0) continue;
    for (const CodeChange* change : {&kLightChange, &kDenseChange}) {
      cases.push_back([mib, change] { return realistic_case(mib << 20, 100 + mib, *change); });
      if (mib == patched_mib && change == &kLightChange)
        cases.push_back([mib, change] { return realistic_case(mib << 20, 100 + mib, *change, 8); });
    }
    cases.push_back([mib] { return binaries_case(mib << 20, 200 + mib); });
  }
  cases.push_back([] { return compressed_case(); });
  if (!smoke) cases.push_back([] { return vocabulary_case(); });
  bool applied = true;
  for (auto& make : cases) {
    ApplyCase c = make();
    applied = run_case(c, dir, runs, apply_command, floor_command) && applied;
    // ua_mkdelta's own delta of the same pair, made beside bsdiff's and
    // xdelta3's (plain sections: the pairs of whole images it diffs).
    if (c.plain_section && !g_apply_only) applied = mkdelta_case(c, dir, runs, apply_command) && applied;
    fflush(stdout);
  }
  // ua_mkdelta beside the tools on unrelated data (two random images, no
  // byte of NEW found in OLD but by chance), at two sizes: the search's
  // time grows with the size, not faster.
  for (uint32_t mib : g_apply_only ? std::vector<uint32_t>{} : smoke ? std::vector<uint32_t>{1} : std::vector<uint32_t>{1, 8}) {
    ApplyCase c;
    std::mt19937 rng(300 + mib);
    for (Bytes* image : {&c.old_image, &c.new_image}) {
      image->resize(static_cast<size_t>(mib) << 20);
      for (uint8_t& b : *image) b = static_cast<uint8_t>(rng() >> 24);
    }
    c.name = "unrelated data, " + std::to_string(mib) + " MiB of random bytes each";
    applied = mkdelta_case(c, dir, runs, apply_command) && applied;
    fflush(stdout);
  }
  // ua_mkdelta beside the tools on two builds of real programs: the ARM test
  // program without and with a function inserted near its start, and the
  // engine's apply command without and with a module linked in before the
  // engine (every call and address behind it moves).
  {
    struct Pair {
      const char* name;
      std::string old_file, new_file;
    };
    std::vector<Pair> pairs;
#ifdef COMP_PROGRAM_DIR
    pairs.push_back({"real program: ARM test program, two builds (a function inserted)",
                     std::string(COMP_PROGRAM_DIR) + "/arm_old.elf", std::string(COMP_PROGRAM_DIR) + "/arm_new.elf"});
#endif
    pairs.push_back({"real program: the engine's apply command (x86-64), two builds (a module linked in)", apply_command,
                     self_dir() + "/ua_engine_apply_relinked"});
    // An i386 pair (Debian's valgrind): two tools, each its own code linked
    // with one core, so the core's code and every address in it move.
    pairs.push_back({"real program (i386): valgrind's tools none and lackey, each its tool on one core",
                     "/usr/libexec/valgrind/none-x86-linux", "/usr/libexec/valgrind/lackey-x86-linux"});
    for (const Pair& pair : pairs) {
      ApplyCase c;
      if (!program_pair(pair.name, pair.old_file, pair.new_file, &c)) {
        printf("%s: builds not found, not run\n", pair.name);
        continue;
      }
      applied = mkdelta_case(c, dir, runs, apply_command) && applied;
      fflush(stdout);
    }
  }
  // The same program change through the code filter (once with pools read
  // across share starts) and as diff runs.
  for (ProgramCase kind : {ProgramCase::kFiltered, ProgramCase::kFilteredPoolsAcrossShares, ProgramCase::kDiffRuns}) {
    ApplyCase c;
    if (!program_case(kind, &c)) {
      printf("compressed program sections: no ARM cross compiler, not run\n");
      break;
    }
    applied = run_case(c, dir, runs, apply_command, floor_command) && applied;
    fflush(stdout);
  }
  print_summary();
  print_made();
  inflate_line(smoke ? (1u << 20) : (16u << 20), runs);
  first_touch_line(runs);
  g_spawner.stop();
  rmdir(dir);
  return applied ? 0 : 1;  // the smoke test fails when the engine did
}
