// Applies an image delta with the engine, as a command over files, so that
// it can be timed and measured the same way as other delta tools:
//
//   ua_engine_apply [--small-pages] [--old-pages FILE] [--check-time FILE] [--] OLD DELTA OUT BUFFERS [RAM_BYTES [BLOCK_BYTES]]
//
// OLD is the whole partition as the device holds it, DELTA the engine delta,
// BUFFERS the number of back-buffer blocks the delta needs. OLD and OUT
// together play the device's flash, which the engine updates in place,
// reading through KV_ReadImage and writing whole blocks of BLOCK_BYTES
// (default 256 KiB, the agent's) through KV_WriteBlock, as it does on the
// device, where the partition is storage and not memory: a block the engine
// has written is in OUT, any other still in OLD, and those are copied into
// OUT at the end. OLD, which never changes, is read through a read-only
// mapping of the file: the engine reads its source in pieces of a few KiB
// (the copied pieces of each sector, from anywhere in the old image), and
// a transfer from the kernel per piece would cost more than the engine's
// own work on it. Those pages count in the command's resident size, while
// on the device OLD is flash, not RAM: --old-pages writes into FILE the
// KiB of OLD's mapping resident at the end (from /proc/self/smaps), so that
// a caller can take them off the peak. The command's own memory is mapped
// once and never given back, and the mapping only gains pages, so the peak
// is reached at the end and the difference is the peak without them. The
// engine works in RAM_BYTES of work RAM (default 8 MiB,
// the agent's) and the back buffers of one flash block each, kept in
// memory. The compressed-image path is installed as the agent installs it,
// so deltas of compressed sections apply too. Exit status 0 on success;
// otherwise the engine's status is printed.
//
// --check-time FILE writes into FILE the thread CPU seconds the engine spent
// in the signature check of each rebuilt sector before its write, and the
// number of those checks, timed around the check itself (the engine's
// bench probe), so that a caller can give the check's share of the whole
// apply.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "bench_memory.h"

#include "engine/apply.h"
#include "engine/kv_engine.h"

namespace {

constexpr uint32_t kAgentBlock = 0x40000;  // the agent's flash block size

uint32_t g_block = kAgentBlock;

// --small-pages: no huge-page advice, every area faults in 4 KiB pages as
// the memory of an ordinary process does.
bool g_small_pages = false;

using bench_memory::kHugePage;

uint8_t* map_memory(size_t size, bool low) { return bench_memory::map_memory(size, low, g_small_pages); }

// One mapping below 4 GiB for all the command's memory (work RAM, records,
// delta, written-block flags, back buffers), handed out in order: areas
// smaller than a huge page share huge pages instead of each faulting its
// own small ones.
struct Arena {
  uint8_t* next = nullptr;
  uint8_t* end = nullptr;
  uint8_t* take(size_t size) {
    const size_t rounded = (size + 63) & ~static_cast<size_t>(63);
    if (!next || rounded > static_cast<size_t>(end - next)) return nullptr;
    uint8_t* p = next;
    next += rounded;
    return p;
  }
};

Arena g_arena;

// A byte area filled straight from a file or by the program: no zero fill
// first, which would touch every page twice. From the arena, or mapped on
// its own when the arena could not be had.
struct Area {
  uint8_t* p = nullptr;
  size_t n = 0;
  uint8_t* data() const { return p; }
  size_t size() const { return n; }
  bool empty() const { return n == 0; }
  bool allocate(size_t size) {
    p = g_arena.take(size ? size : 1);
    if (!p) p = map_memory(size ? size : 1, false);
    n = size;
    return p != nullptr;
  }
};

struct Device {
  int old_image = -1;          // OLD, the blocks not written yet
  const uint8_t* old_bytes = nullptr;  // OLD mapped, or null: read from the file
  int flash = -1;              // OUT, the blocks the engine has written
  uint64_t image_size = 0;
  Area written;                // one flag per block
  Area backup;
  Area delta;
};

Device g_device;

bool in_range(uint64_t limit, uint64_t address, uint64_t size) { return address + size <= limit; }

// Whole transfers at an offset of a file.
bool file_read(int fd, uint8_t* buffer, uint64_t address, size_t size) {
  while (size) {
    ssize_t got = pread(fd, buffer, size, static_cast<off_t>(address));
    if (got <= 0) return false;
    buffer += got;
    address += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool file_write(int fd, const uint8_t* buffer, uint64_t address, size_t size) {
  while (size) {
    ssize_t put = pwrite(fd, buffer, size, static_cast<off_t>(address));
    if (put <= 0) return false;
    buffer += put;
    address += static_cast<uint64_t>(put);
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool read_file(const char* path, Area* out) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && out->allocate(static_cast<size_t>(st.st_size)) &&
            file_read(fd, out->data(), 0, out->size());
  close(fd);
  return ok;
}

// Reads the flash: each block from OUT once it is written, else from OLD;
// a run of blocks of the same side in one transfer.
bool flash_read(uint8_t* buffer, uint64_t address, size_t size) {
  while (size) {
    const uint64_t block = address / g_block;
    const bool written = g_device.written.data()[block] != 0;
    uint64_t end = (block + 1) * g_block;
    while (end < address + size && (g_device.written.data()[end / g_block] != 0) == written) end += g_block;
    const size_t n = static_cast<size_t>((end < address + size ? end : address + size) - address);
    if (!written && g_device.old_bytes)
      memcpy(buffer, g_device.old_bytes + address, n);
    else if (!file_read(written ? g_device.flash : g_device.old_image, buffer, address, n))
      return false;
    buffer += n;
    address += n;
    size -= n;
  }
  return true;
}

// The blocks never written, from OLD into OUT: by the kernel where it can
// (no pass through this process's memory), else through BOUNCE.
bool copy_unwritten(uint8_t* bounce, size_t bounce_size) {
  const uint64_t blocks = g_device.image_size / g_block;
  for (uint64_t first = 0; first < blocks;) {
    if (g_device.written.data()[first]) {
      ++first;
      continue;
    }
    uint64_t last = first;
    while (last < blocks && !g_device.written.data()[last]) ++last;
    off_t from = static_cast<off_t>(first * g_block), to = from;
    uint64_t left = (last - first) * g_block;
    while (left > 0) {
      ssize_t n = copy_file_range(g_device.old_image, &from, g_device.flash, &to, static_cast<size_t>(left), 0);
      if (n <= 0) break;
      left -= static_cast<uint64_t>(n);
    }
    while (left > 0) {
      const size_t n = left < bounce_size ? static_cast<size_t>(left) : bounce_size;
      if (!file_read(g_device.old_image, bounce, static_cast<uint64_t>(from), n) ||
          !file_write(g_device.flash, bounce, static_cast<uint64_t>(from), n))
        return false;
      from += static_cast<off_t>(n);
      left -= n;
    }
    first = last;
  }
  return true;
}

uint32_t block_write(Area& area, uint32_t address, const uint8_t* buffer) {
  if (address % g_block || !in_range(area.size(), address, g_block)) return KV_ERR_CORE_FUNCTION;
  memcpy(area.data() + address, buffer, g_block);
  return KV_OK;
}

// KiB of the mapping at `start` resident now, or -1 when /proc/self/smaps
// does not name it.
long resident_kib(const void* start) {
  FILE* f = fopen("/proc/self/smaps", "r");
  if (!f) return -1;
  char line[512], head[32];
  snprintf(head, sizeof head, "%lx-", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(start)));
  bool inside = false;
  long kib = -1;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, head, strlen(head)) == 0) {
      inside = true;
    } else if (inside && sscanf(line, "Rss: %ld kB", &kib) == 1) {
      break;
    }
  }
  fclose(f);
  return kib;
}

// The signature checks before the writes: their thread CPU time and count.
struct CheckClock {
  timespec started{};
  double seconds = 0;
  unsigned long checks = 0;
};
CheckClock g_check;

void time_check(int after) {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  if (!after) {
    g_check.started = now;
    return;
  }
  g_check.seconds += static_cast<double>(now.tv_sec - g_check.started.tv_sec) +
                     static_cast<double>(now.tv_nsec - g_check.started.tv_nsec) * 1e-9;
  ++g_check.checks;
}

}  // namespace

extern "C" {

uint32_t KV_GetDelta(uint32_t, uint8_t* buffer, uint32_t offset, uint32_t size) {
  if (!in_range(g_device.delta.size(), offset, size)) return KV_ERR_NO_DELTA_READ;
  memcpy(buffer, g_device.delta.data() + offset, size);
  return KV_OK;
}

uint32_t KV_ReadImage(uint32_t, uint8_t* buffer, uint32_t address, uint32_t size) {
  if (!in_range(g_device.image_size, address, size) || !flash_read(buffer, address, size)) return KV_ERR_NO_DELTA_READ;
  return KV_OK;
}

uint32_t KV_WriteBlock(uint32_t, uint32_t address, const uint8_t* buffer) {
  if (address % g_block || !in_range(g_device.image_size, address, g_block)) return KV_ERR_CORE_FUNCTION;
  if (!file_write(g_device.flash, buffer, address, g_block)) return KV_ERR_CORE_FUNCTION;
  g_device.written.data()[address / g_block] = 1;
  return KV_OK;
}

uint32_t KV_WriteBackupBlock(uint32_t, uint32_t address, const uint8_t* buffer) {
  return block_write(g_device.backup, address, buffer);
}

uint32_t KV_ReadBackupBlock(uint32_t, uint8_t* buffer, uint32_t address, uint32_t size) {
  if (!in_range(g_device.backup.size(), address, size)) return KV_ERR_NO_DELTA_READ;
  memcpy(buffer, g_device.backup.data() + address, size);
  return KV_OK;
}

uint32_t KV_GetBlockSize(void) { return g_block; }
uint32_t KV_ResetTimerA(void) { return KV_OK; }
uint32_t KV_Progress(uint32_t, uint32_t) { return KV_OK; }

uint32_t KV_LocateDelta(uint32_t, uint32_t, uint32_t*, const uint32_t*, uint32_t, uint32_t) {
  return KV_ERR_NO_MORE_DELTAS;
}

uint32_t KV_Trace(uint32_t, const char*, ...) { return KV_OK; }

// The handler of the installer's abstract class slots: never called on a
// sound delta.
void callback_not_expected(void) {
  fprintf(stderr, "callback not expected\n");
  exit(1);
}

}  // extern "C"

const char kUsage[] =
    "usage: %s [--small-pages] [--old-pages FILE] [--check-time FILE] [--] OLD DELTA OUT BUFFERS [RAM_BYTES [BLOCK_BYTES]]\n"
    "  rebuilds the partition OLD into OUT with the engine, in place as on the phone's flash\n"
    "  OLD      the whole partition as the phone holds it (whole flash blocks)\n"
    "  DELTA    an engine image delta itself, as ua_engine_bench --write-case writes it (an\n"
    "           increment of ua_mkdelta is a deployment package holding one: not taken as it is)\n"
    "  OUT      the rebuilt partition (written anew)\n"
    "  BUFFERS  the back-buffer blocks the delta needs (--write-case prints the count)\n"
    "  RAM_BYTES the engine's work RAM (default 8 MiB); BLOCK_BYTES the flash block (default 256 KiB)\n"
    "  --small-pages  4 KiB pages only; --old-pages FILE  writes the KiB of OLD resident at the end\n"
    "  --check-time FILE  writes the CPU seconds and count of the signature checks before the writes\n";

int main(int argc, char** argv) {
  // Options first, up to "--" or the first other word; the rest are the
  // positional words, moved up behind the program's name.
  const char* old_pages = nullptr;
  const char* check_time = nullptr;
  int first = 1;
  for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; ++first) {
    const char* arg = argv[first];
    if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) {
      printf(kUsage, argv[0]);
      return 0;
    }
    if (!strcmp(arg, "--")) {
      ++first;
      break;
    }
    if (!strcmp(arg, "--small-pages")) {
      g_small_pages = true;
    } else if (!strcmp(arg, "--old-pages") && first + 1 < argc) {
      old_pages = argv[++first];
    } else if (!strcmp(arg, "--check-time") && first + 1 < argc) {
      check_time = argv[++first];
    } else {
      fprintf(stderr, "%s: unknown option or missing value: %s\n", argv[0], arg);
      fprintf(stderr, kUsage, argv[0]);
      return 2;
    }
  }
  argv[first - 1] = argv[0];
  argc -= first - 1;
  argv += first - 1;
  if (argc < 5 || argc > 7) {
    fprintf(stderr, kUsage, argv[0]);
    return 2;
  }
  const uint32_t buffers = static_cast<uint32_t>(strtoul(argv[4], nullptr, 0));
  const uint32_t ram = argc > 5 ? static_cast<uint32_t>(strtoul(argv[5], nullptr, 0)) : 8u << 20;
  const unsigned long block = argc > 6 ? strtoul(argv[6], nullptr, 0) : kAgentBlock;
  // Blocks of whole 512-byte pages, at most the agent's.
  if (block < 512 || block > kAgentBlock || block % 512) {
    fprintf(stderr, "the flash block size must be a multiple of 512 bytes up to %u\n", kAgentBlock);
    return 2;
  }
  g_block = static_cast<uint32_t>(block);
  if (buffers > 4096) {
    fprintf(stderr, "at most 4096 back-buffer blocks\n");
    return 2;
  }
  // Work RAM and the parameter records lie below 4 GiB: the records'
  // address words are 32 bits wide. The arena holds them first, then the
  // delta, the written-block flags and the back buffers.
  const uint32_t records = 4096 + 4 * buffers;
  int old_fd = open(argv[1], O_RDONLY);
  struct stat old_stat, delta_stat;
  if (old_fd < 0 || fstat(old_fd, &old_stat) != 0 || stat(argv[2], &delta_stat) != 0) {
    fprintf(stderr, "cannot read %s or %s\n", argv[1], argv[2]);
    return 2;
  }
  g_device.image_size = static_cast<uint64_t>(old_stat.st_size);
  if (g_device.image_size == 0 || g_device.image_size % g_block || g_device.image_size > 0xFFFFFFFFu) {
    fprintf(stderr, "the partition must be whole flash blocks of %u bytes\n", g_block);
    return 2;
  }
  const size_t backup_bytes = (static_cast<size_t>(buffers) + 1) * g_block;
  const size_t needed =
      static_cast<size_t>(ram) + records + backup_bytes + static_cast<size_t>(delta_stat.st_size) +
      static_cast<size_t>(g_device.image_size / g_block) + 5 * 64;
  // The kernel maps a huge page only where the mapping covers all of it:
  // a tail of at least half a huge page is rounded up to a whole one,
  // shared by the small areas, while a shorter tail stays small pages
  // rather than making a mostly unused huge page resident.
  const size_t tail = needed % kHugePage;
  const size_t total = tail >= kHugePage / 2 ? needed - tail + kHugePage : needed;
  g_arena.next = map_memory(total, true);
  g_arena.end = g_arena.next ? g_arena.next + total : nullptr;
  uint8_t* base = g_arena.take(static_cast<size_t>(ram) + records);
  if (!base) base = map_memory(static_cast<size_t>(ram) + records, true);
  if (base == nullptr || reinterpret_cast<uintptr_t>(base) + ram + records > 0xFFFFFFFFull) {
    fprintf(stderr, "no work RAM below 4 GiB\n");
    return 2;
  }
  if (!read_file(argv[2], &g_device.delta)) {
    fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  // One block more than the buffers, as the agent's backup area has; it
  // is also the bounce buffer when the kernel cannot copy between files.
  g_device.old_image = old_fd;
  void* old_map = mmap(nullptr, static_cast<size_t>(g_device.image_size), PROT_READ, MAP_SHARED, old_fd, 0);
  if (old_map != MAP_FAILED) g_device.old_bytes = static_cast<const uint8_t*>(old_map);
  if (!g_device.written.allocate(static_cast<size_t>(g_device.image_size / g_block)) ||
      !g_device.backup.allocate(backup_bytes))
    return 2;
  memset(g_device.written.data(), 0, g_device.written.size());
  memset(g_device.backup.data(), 0xFF, g_device.backup.size());
  g_device.flash = open(argv[3], O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (g_device.flash < 0 || ftruncate(g_device.flash, static_cast<off_t>(g_device.image_size)) != 0) {
    fprintf(stderr, "cannot write %s\n", argv[3]);
    return 2;
  }

  auto address = [](const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
  KV_UpdateParams* params = reinterpret_cast<KV_UpdateParams*>(base + ram);
  KV_PartitionParams* partition = reinterpret_cast<KV_PartitionParams*>(base + ram + 256);
  uint32_t* backup_addresses = reinterpret_cast<uint32_t*>(base + ram + 4096);
  for (uint32_t i = 0; i < buffers; ++i) backup_addresses[i] = i * g_block;
  partition->block_size = g_block;
  partition->size = static_cast<uint32_t>(g_device.image_size);
  partition->compression_type = 2;
  params->operation = KV_OP_UPDATE;
  params->partition_count = 1;
  params->partitions = address(partition);
  params->backup_count = buffers;
  params->backup_addresses = address(backup_addresses);
  params->ram_address = address(base);
  params->ram_size = ram;

  if (check_time) kv_sector_check_probe = time_check;
  uint32_t status = KV_Install(params);
  kv_sector_check_probe = nullptr;
  if (status != KV_OK) {
    fprintf(stderr, "engine status 0x%08x\n", status);
    return 1;
  }
  if (!copy_unwritten(g_device.backup.data(), g_device.backup.size()) || close(g_device.flash) != 0) {
    fprintf(stderr, "cannot write %s\n", argv[3]);
    return 2;
  }
  if (check_time) {
    FILE* f = fopen(check_time, "w");
    if (!f || fprintf(f, "%.9f %lu\n", g_check.seconds, g_check.checks) < 0 || fclose(f) != 0) {
      fprintf(stderr, "cannot write %s\n", check_time);
      return 2;
    }
  }
  if (old_pages) {
    FILE* f = fopen(old_pages, "w");
    const long kib = g_device.old_bytes ? resident_kib(g_device.old_bytes) : 0;
    if (!f || kib < 0 || fprintf(f, "%ld\n", kib) < 0 || fclose(f) != 0) {
      fprintf(stderr, "cannot write %s\n", old_pages);
      return 2;
    }
  }
  return 0;
}
