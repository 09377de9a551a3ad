#include "fake_agent.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace fake {

int fail_allocs;

std::vector<LogLine> &log_lines() {
  static std::vector<LogLine> lines;
  return lines;
}

bool logged(const std::string &text) {
  for (const LogLine &l : log_lines())
    if (l.text == text) return true;
  return false;
}

Disk &disk() {
  static Disk d;
  return d;
}

void reset(uint32_t ta_blocks) {
  Disk &d = disk();
  d = Disk();
  flash_ptn boot = {"y5_boot", 1, 0x800};
  flash_ptn ta = {"ta", 0x801, ta_blocks};
  d.table = {boot, ta};
  d.sectors.assign((size_t)(0x801 + ta_blocks + 8) * 512, 0xFF);
  log_lines().clear();
  fail_allocs = 0;
}

namespace {

bool in_partition(const flash_ptn *ptn, uint32_t start_block, uint32_t bytes) {
  uint64_t end = (uint64_t)start_block * 512 + bytes;
  return start_block >= ptn->start_block && end <= ((uint64_t)ptn->start_block + ptn->block_count) * 512;
}

}  // namespace

}  // namespace fake

using fake::disk;

extern "C" int log_printf(uint32_t flags_level, const char *, uint32_t, const char *, const char *tag,
                          const char *format, ...) {
  // The agent's formatter prints %x, %X and %p as eight lowercase digits,
  // %b as two and %h as four; map them onto the C library's conversions.
  std::string c_format;
  for (const char *f = format; *f; f++) {
    c_format += *f;
    if (*f != '%' || !f[1]) continue;
    char k = *++f;
    if (k == 'x' || k == 'X' || k == 'p') c_format += "08x";
    else if (k == 'b') c_format += "02x";
    else if (k == 'h') c_format += "04x";
    else c_format += k;
  }
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, c_format.c_str(), ap);
  va_end(ap);
  fake::log_lines().push_back({tag ? tag : "", text, (flags_level & 0x80000u) != 0});
  return 0;
}

extern "C" void *heap_alloc(uint32_t size) {
  if (fake::fail_allocs > 0) {
    fake::fail_allocs--;
    return nullptr;
  }
  void *p = aligned_alloc(32, ((size_t)size + 31) / 32 * 32 + 32);
  if (p) memset(p, 0, size);
  return p;
}

extern "C" void heap_free(void *address) { free(address); }

extern "C" flash_ptn *flash_find_ptn(const char *name) {
  for (flash_ptn &p : disk().table)
    if (!strcmp(p.name, name)) return &p;
  return nullptr;
}

extern "C" uint32_t flash_read_partition(const flash_ptn *ptn, void *destination, uint32_t start_block,
                                         uint32_t bytes) {
  fake::Disk &d = disk();
  d.calls.push_back({'r', start_block, bytes});
  if (!d.powered || !ptn || !destination || !bytes || !fake::in_partition(ptn, start_block, bytes)) return 0;
  if (d.fail_reads > 0) {
    d.fail_reads--;
    return 0;
  }
  memcpy(destination, d.sectors.data() + (size_t)start_block * 512, bytes);
  return bytes;
}

extern "C" uint32_t flash_write_partition(const flash_ptn *ptn, const void *source, uint32_t start_block,
                                          uint32_t bytes) {
  fake::Disk &d = disk();
  d.calls.push_back({'w', start_block, bytes});
  if (!d.powered || !ptn || !source || !bytes || !fake::in_partition(ptn, start_block, bytes)) return 0;
  if (d.fail_writes > 0) {
    d.fail_writes--;
    return 0;
  }
  // Sector by sector, as the card takes them; a partial last sector keeps
  // the rest of its old bytes.
  const uint8_t *in = (const uint8_t *)source;
  for (uint32_t done = 0; done < bytes; done += 512) {
    uint32_t n = bytes - done < 512 ? bytes - done : 512;
    uint8_t *sector = d.sectors.data() + ((size_t)start_block * 512 + done);
    d.sectors_written++;
    if (d.cut_at_sector && d.sectors_written == d.cut_at_sector) {
      if (d.torn) memcpy(sector, in + done, n / 2);
      d.powered = false;
      return 0;
    }
    memcpy(sector, in + done, n);
  }
  return bytes;
}
