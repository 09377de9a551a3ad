/*
 * Stands in for the heap, the partition layer and the console under the trim-area code. Partition
 * calls work on one static RAM disk and are recorded there, while console characters gather in one
 * string that is split into tagged lines when a test asks for them. Failure counters and the power
 * flag on the shared state decide which calls fail. All of it outlives a test, so reset() has to
 * run before each one; it also hooks up the console capture.
 */
#include "fake_agent.h"

#include "agent/log.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace fake {

int fail_allocs;

namespace {

std::string captured;

void capture(int c, void *) { captured.push_back((char)c); }

// The console text with CR LF turned back into LF.
std::string console_text() {
  // Only a CR directly before an LF goes; a lone CR stays in the text.
  std::string t;
  for (size_t i = 0; i < captured.size(); i++)
    if (!(captured[i] == '\r' && i + 1 < captured.size() && captured[i + 1] == '\n')) t.push_back(captured[i]);
  return t;
}

// Each prefix is exactly 10 characters, and log_lines() relies on that: the first 5 become the
// tag, so two of the tags carry a trailing space ("WARN ", "Info "), and the text starts at the
// 11th.
const char *const kPrefixes[] = {"ERROR []  ", "WARN  []  ", "Info  []  "};

}  // namespace

std::vector<LogLine> log_lines() {
  std::vector<LogLine> lines;
  std::string t = console_text();
  size_t at = 0;
  while (at < t.size()) {
    size_t end = t.find('\n', at);
    std::string line = t.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // An unfinished last line is taken too and gets an LF like the others.
    at = end == std::string::npos ? t.size() : end + 1;
    LogLine l = {"", line + "\n", true};
    for (const char *p : kPrefixes)
      if (line.compare(0, 10, p) == 0) l = {line.substr(0, 5), line.substr(10) + "\n", false};
    lines.push_back(l);
  }
  return lines;
}

void clear_log() { captured.clear(); }

bool logged(const std::string &text) {
  for (const LogLine &l : log_lines())
    if (l.text.compare(0, text.size(), text) == 0) return true;
  return false;
}

// A raw line has an empty tag, so "" can also mean that the first match had no prefix.
std::string tag_of(const std::string &text) {
  for (const LogLine &l : log_lines())
    if (l.text.find(text) != std::string::npos) return l.tag;
  return "";
}

Disk &disk() {
  static Disk d;
  return d;
}

// Replaces the table, so pointers from an earlier flash_find_ptn() are no longer valid. The boot
// entry covers sectors 1 to 0x800 and "ta" follows at 0x801, with 8 spare sectors after its end.
void reset(uint32_t ta_blocks) {
  Disk &d = disk();
  d = Disk();
  flash_ptn boot = {"y5_boot", 1, 0x800};
  flash_ptn ta = {"ta", 0x801, ta_blocks};
  d.table = {boot, ta};
  d.sectors.assign((size_t)(0x801 + ta_blocks + 8) * 512, 0xFF);
  captured.clear();
  console_set_putc(capture);
  log_set_mask(LOG_MASK_TAG);
  log_set_level(0);
  log_reset_columns();
  fail_allocs = 0;
}

namespace {

// start_block counts from the start of the device, not of the partition. With "ta" at 0x801 and
// 0x1000 blocks long, 512 bytes at 0x1800 just fit and 513 do not. The 64-bit sums keep large
// ranges from wrapping.
bool in_partition(const flash_ptn *ptn, uint32_t start_block, uint32_t bytes) {
  uint64_t end = (uint64_t)start_block * 512 + bytes;
  return start_block >= ptn->start_block && end <= ((uint64_t)ptn->start_block + ptn->block_count) * 512;
}

}  // namespace

}  // namespace fake

using fake::disk;

extern "C" void *heap_alloc(uint32_t size) {
  if (fake::fail_allocs > 0) {
    fake::fail_allocs--;
    return nullptr;
  }
  // aligned_alloc takes a size that is a multiple of the alignment: 100 bytes become 128, plus 32,
  // so that a size of 0 still gets memory.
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
  // Recorded before the checks, so refused calls show up in the list too. The failure counter
  // below is used up only by calls that would otherwise succeed.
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
    // The count runs on across calls, and sectors before the cut keep their new bytes. For 1300
    // bytes cut at the third sector, 1024 bytes are stored, and a torn cut adds 138 of the last
    // 276. Power then stays off, failing later reads and writes, until a test turns it on or
    // resets the disk.
    if (d.cut_at_sector && d.sectors_written == d.cut_at_sector) {
      if (d.torn) memcpy(sector, in + done, n / 2);
      d.powered = false;
      return 0;
    }
    memcpy(sector, in + done, n);
  }
  return bytes;
}
