/*
 * Simulates the board a firmware boot runs on: register accesses move a virtual clock and reach
 * the first attached device model that covers the address. A power-on resets the file-level state
 * that bus, clock, trace and log share, then attaches the models, so it has to come before any
 * access. A run ends through one function that never returns to its caller; it stores the outcome
 * in the current result slot, then leaves the forked child or jumps back to the inline runner. In
 * a forked boot that slot lies in memory shared with the parent, which also turns a dead child
 * into a crash result.
 */
#include "board/sim/sim_board.h"

#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "board/board_io.h"
#include "board/drvkit/drvkit_record.h"
#include "board/memory_map.h"
#include "board/sim/sim_emmc.h"
#include "board/sim/sim_models.h"

namespace {

struct fixed_range {
  uint32_t start;
  uint32_t size;
  // Stays true for the life of the process, so a second power-on clears the range instead of
  // mapping it again.
  bool mapped;
};

fixed_range board_memory[] = {
    {DISPLAY_AREA_START, DISPLAY_AREA_SIZE, false},
    {HEAP_A_START, HEAP_A_END - HEAP_A_START, false},
    {HEAP_B_START, HEAP_B_END - HEAP_B_START, false},
};

std::vector<sim_device> devices;
std::vector<sim_trace_entry> trace;
// 8,388,608 entries. Once the trace is full, later entries are dropped, so it keeps the start of a
// run and not its end.
const size_t trace_capacity = 8u << 20;
bool trace_on;

sim_config current_config;
uint64_t now_ns;
// The counter is not stored: it is tick_base plus the ticks elapsed since tick_base_ns, so both
// must be set together.
uint64_t tick_base_ns;
uint32_t tick_base;
bool tick_jump_pending;
uint64_t tick_jump_at_ns;
uint32_t tick_jump_value;

std::string log_text;
std::string log_line;
FILE *log_file;

sim_result local_result;
// Points at local_result except in a forked boot, where sim_boot redirects it to the shared
// mapping before power-on clears it.
sim_result *result_slot = &local_result;
bool in_forked_boot;
// True only while inline_jump belongs to a sim_run_inline call still on the stack; sim_end may
// jump only then.
bool inline_armed;
jmp_buf inline_jump;

std::map<uint32_t, uint32_t> plain_regs;
std::map<uint32_t, uint32_t> imem_words;
uint32_t watchdog_writes;

void map_board_memory() {
  for (fixed_range &range : board_memory) {
    void *address = (void *)(uintptr_t)range.start;
    if (range.mapped) {
      // Fresh power-on: the RAM reads as zero again.
      madvise(address, range.size, MADV_DONTNEED);
      continue;
    }
    // Firmware code uses physical addresses as plain pointers, so each range must land exactly at
    // its start. NOREPLACE refuses to cover an existing mapping of the host process; the
    // comparison below catches that failure as well as a kernel that treats the address as a mere
    // hint.
    void *got = mmap(address, range.size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
    if (got != address) {
      fprintf(stderr, "sim: cannot map board memory at 0x%08x (%s)\n", range.start,
              strerror(errno));
      abort();
    }
    range.mapped = true;
  }
}

void record_trace_entry(uint32_t kind, uint32_t address, uint32_t value) {
  if (trace.size() < trace_capacity) trace.push_back({now_ns, address, value, kind});
}

inline void record_trace(uint32_t kind, uint32_t address, uint32_t value) {
  if (trace_on) record_trace_entry(kind, address, value);
}

// Every move of virtual time goes through here, so a due counter jump and the time budget are
// checked at each step. A jump takes effect at the end of the step that reaches it: with one due
// at 1,500 ns and a step from 1,000 to 2,000 ns, the counter holds the new value at 2,000. A
// budget of 0 means no limit; running over it does not return.
void advance(uint64_t ns) {
  now_ns += ns;
  if (tick_jump_pending && now_ns >= tick_jump_at_ns) {
    tick_jump_pending = false;
    tick_base = tick_jump_value;
    tick_base_ns = now_ns;
  }
  if (current_config.time_budget_ns && now_ns > current_config.time_budget_ns)
    sim_end(SIM_HUNG, "virtual time budget of %llu ms ran out",
            (unsigned long long)(current_config.time_budget_ns / 1000000));
}

// The device of the last access first: a driver's accesses come in runs on
// one device (a card transfer is a long run of FIFO and status accesses).
// The first attached device at an address answers; a device that overlaps
// one attached before it is never taken as the shortcut. The shortcut points
// into the device list and is dropped whenever the list changes.
sim_device *last_device;
// Parallel to devices, index for index; both lists must grow and be cleared together.
std::vector<bool> device_overlaps_earlier;

sim_device *find_device_in_list(uint32_t address) {
  for (size_t i = 0; i < devices.size(); ++i) {
    sim_device &device = devices[i];
    // One unsigned comparison tests both bounds: an address below the base wraps to a huge number.
    // For base 0x1000 and size 4, address 0x0FFC gives 0xFFFFFFFC and fails.
    if (address - device.base < device.size) {
      // With an overlapping device as the shortcut, find_device would also give it the addresses
      // that belong to the earlier device.
      last_device = device_overlaps_earlier[i] ? nullptr : &device;
      return &device;
    }
  }
  return nullptr;
}

inline sim_device *find_device(uint32_t address) {
  sim_device *device = last_device;
  if (device && address - device->base < device->size) return device;
  return find_device_in_list(address);
}

// Plain registers read back what was written (0 at power-on).
uint32_t plain_read(void *, uint32_t address) {
  auto it = plain_regs.find(address);
  return it == plain_regs.end() ? 0 : it->second;
}
void plain_write(void *, uint32_t address, uint32_t value) { plain_regs[address] = value; }

uint32_t imem_read(void *, uint32_t address) {
  auto it = imem_words.find(address);
  return it == imem_words.end() ? 0 : it->second;
}
void imem_write(void *, uint32_t address, uint32_t value) { imem_words[address] = value; }

uint32_t sleep_clock_read(void *, uint32_t) { return sim_clock_ticks(); }
void sleep_clock_write(void *, uint32_t, uint32_t) {}

uint32_t watchdog_read(void *, uint32_t) { return 0; }
void watchdog_write(void *, uint32_t, uint32_t value) {
  if (value & 1) {
    // Counted before the run ends, because sim_end copies the counter into the result and does not
    // come back.
    ++watchdog_writes;
    sim_end(SIM_RESTART, "watchdog reset");
  }
}

// These models come first in the list, so they win over any device attached later at the same
// address. The plain ranges share one map keyed by the full address, which is why they need no
// context.
void attach_base_models() {
  sim_bus_attach({"sleep clock", SLEEP_XTAL_TIMETICK, 4, sleep_clock_read, sleep_clock_write, nullptr});
  sim_bus_attach({"watchdog", WATCHDOG_RESET_REG, 4, watchdog_read, watchdog_write, nullptr});
  sim_bus_attach({"imem", 0xFFFEF000u, 0x1000, imem_read, imem_write, nullptr});
  sim_bus_attach({"clock controller", CLK_CTL_BASE, 0x1000, plain_read, plain_write, nullptr});
  sim_bus_attach({"clock disable", CLK_DISABLE_REG, 4, plain_read, plain_write, nullptr});
  sim_bus_attach({"soc misc", START_CLEAR_REG0, 4, plain_read, plain_write, nullptr});
  sim_bus_attach({"soc misc", START_CLEAR_REG1, 4, plain_read, plain_write, nullptr});
  sim_bus_attach({"soc misc", START_CLEAR_REG2, 4, plain_read, plain_write, nullptr});
}

// Takes a snapshot of the run while the models still hold their state. The signal field is left
// alone; sim_boot sets it when the child dies.
void fill_result(int outcome, const char *reason) {
  sim_result *r = result_slot;
  r->outcome = outcome;
  r->imem_magic = imem_read(nullptr, IMEM_RESTART_MAGIC_ADDR);
  r->imem_reason = imem_read(nullptr, IMEM_RESTART_REASON_ADDR);
  r->time_ns = now_ns;
  r->watchdog_writes = watchdog_writes;
  snprintf(r->reason, sizeof r->reason, "%s", reason);
  r->kit_count = kit_record_count();
  for (uint32_t i = 0; i < r->kit_count; ++i) r->kit_calls[i] = *kit_record_at(i);
  sim_emmc_fill_result(r);
}

// Writes out the pending line, finished or not, and flushes at once so that the text survives a
// crash of the boot process. log_text is not touched and keeps the whole log.
void flush_log_line() {
  if (log_line.empty()) return;
  if (log_file) {
    fwrite(log_line.data(), 1, log_line.size(), log_file);
    fflush(log_file);
  }
  if (current_config.echo_log) {
    fwrite(log_line.data(), 1, log_line.size(), stdout);
    fflush(stdout);
  }
  log_line.clear();
}

}  // namespace

const char *sim_outcome_name(int outcome) {
  switch (outcome) {
    case SIM_RESTART: return "restart";
    case SIM_POWER_OFF: return "power-off";
    case SIM_HALT: return "halt";
    case SIM_HUNG: return "hung";
    case SIM_RETURNED: return "returned";
    case SIM_CRASHED: return "crashed";
    case SIM_POWER_CUT: return "power cut";
    case SIM_WRITE_GUARD: return "write guard";
    default: return "none";
  }
}

void sim_config_defaults(sim_config *config) {
  memset(config, 0, sizeof *config);
  // 600 seconds of virtual time at 1 us per access: a loop that only polls a register ends as hung
  // after about 600 million accesses.
  config->time_budget_ns = 600ull * 1000000000ull;
  config->access_cost_ns = 1000;
}

void sim_bus_attach(const sim_device &device) {
  bool overlaps = false;
  for (const sim_device &earlier : devices)
    if ((uint64_t)device.base < (uint64_t)earlier.base + earlier.size &&
        (uint64_t)earlier.base < (uint64_t)device.base + device.size)
      overlaps = true;
  devices.push_back(device);
  device_overlaps_earlier.push_back(overlaps);
  // push_back may move the list to new storage, which would leave the shortcut dangling.
  last_device = nullptr;
}

void sim_trace_enable(bool on) { trace_on = on; }
const std::vector<sim_trace_entry> &sim_trace(void) { return trace; }
void sim_trace_clear(void) { trace.clear(); }

uint64_t sim_time_ns(void) { return now_ns; }
void sim_time_advance(uint64_t ns) { advance(ns); }

void sim_clock_set_ticks(uint32_t ticks) {
  tick_base = ticks;
  tick_base_ns = now_ns;
}

// Holds one pending jump; a second call replaces the first. A time already past takes effect at
// the next advance.
void sim_clock_schedule_set(uint64_t at_ns, uint32_t ticks) {
  tick_jump_pending = true;
  tick_jump_at_ns = at_ns;
  tick_jump_value = ticks;
}

uint32_t sim_clock_ticks(void) {
  // 31.25 us per tick.
  return tick_base + (uint32_t)((now_ns - tick_base_ns) / 31250u);
}

const std::string &sim_log_text(void) { return log_text; }
uint32_t sim_plain_reg(uint32_t address) { return plain_read(nullptr, address); }
uint32_t sim_imem_word(uint32_t address) { return imem_read(nullptr, address); }

// The configuration is copied first because the steps below read it. The device list must be
// emptied before the base models attach, and the kit's results reset before the PMIC answer is
// set, or the reset would undo it.
void sim_power_on(const sim_config *config) {
  if (config)
    current_config = *config;
  else
    sim_config_defaults(&current_config);
  map_board_memory();
  devices.clear();
  device_overlaps_earlier.clear();
  last_device = nullptr;
  trace.clear();
  trace_on = current_config.trace;
  now_ns = 0;
  tick_base_ns = 0;
  tick_base = current_config.start_ticks;
  tick_jump_pending = false;
  log_text.clear();
  log_line.clear();
  if (log_file) fclose(log_file);
  // Mode "wb" empties the file, so it holds one boot. If it cannot be opened, the run goes on
  // without a log file.
  log_file = current_config.log_path ? fopen(current_config.log_path, "wb") : nullptr;
  plain_regs.clear();
  imem_words.clear();
  watchdog_writes = 0;
  memset(result_slot, 0, sizeof *result_slot);
  kit_record_clear();
  kit_config_reset();
  kit_config_set_result(KIT_PM_DEVICE_INIT, current_config.pm_device_init_result);
  attach_base_models();
  sim_models_power_on(&current_config);
}

// The order matters: the unfinished log line goes out and the result is filled before the models
// are powered off. A reason longer than 159 characters is cut.
void sim_end(int outcome, const char *format, ...) {
  char reason[160];
  va_list values;
  va_start(values, format);
  vsnprintf(reason, sizeof reason, format, values);
  va_end(values);
  flush_log_line();
  fill_result(outcome, reason);
  sim_models_power_off();
  if (in_forked_boot) {
    if (log_file) fclose(log_file);
    fflush(stdout);
    // _exit skips the exit handlers inherited from the parent and flushes no stdio buffers, hence
    // the explicit close and flush before it.
    _exit(0);
  }
  if (inline_armed) {
    inline_armed = false;
    longjmp(inline_jump, 1);
  }
  fprintf(stderr, "sim: run ended (%s: %s) outside a simulated boot\n", sim_outcome_name(outcome),
          reason);
  abort();
}

// Returns -1, with the result untouched, only when the shared mapping or the fork fails; a crashed
// boot still returns 0 and reports SIM_CRASHED.
int sim_boot(const sim_config *config, void (*entry)(void *), void *ctx, sim_result *result) {
  void *shared = mmap(nullptr, sizeof(sim_result), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return -1;
  memset(shared, 0, sizeof(sim_result));
  // Text still buffered at the fork would be copied into the child and could be printed twice.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    munmap(shared, sizeof(sim_result));
    return -1;
  }
  if (pid == 0) {
    in_forked_boot = true;
    result_slot = (sim_result *)shared;
    sim_power_on(config);
    entry(ctx);
    sim_end(SIM_RETURNED, "entry returned");
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  sim_result *child = (sim_result *)shared;
  // Death by a signal overrides any outcome already stored. An outcome still at SIM_OUTCOME_NONE
  // means the child exited without passing through sim_end.
  if (WIFSIGNALED(status)) {
    child->outcome = SIM_CRASHED;
    child->signal = WTERMSIG(status);
    snprintf(child->reason, sizeof child->reason, "boot process died by signal %d", child->signal);
  } else if (child->outcome == SIM_OUTCOME_NONE) {
    child->outcome = SIM_CRASHED;
    snprintf(child->reason, sizeof child->reason, "boot process exited with %d",
             WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  if (result) *result = *child;
  munmap(shared, sizeof(sim_result));
  return 0;
}

int sim_run_inline(const sim_config *config, void (*entry)(void *), void *ctx, sim_result *result) {
  sim_power_on(config);
  // sim_end jumps back here with 1, which skips the block: the result is already filled and the
  // rest of entry never runs.
  if (setjmp(inline_jump) == 0) {
    inline_armed = true;
    entry(ctx);
    inline_armed = false;
    flush_log_line();
    fill_result(SIM_RETURNED, "entry returned");
  }
  if (result) *result = local_result;
  return 0;
}

// --- the board seam on the simulated bus ---------------------------------

uint32_t sim_bus_read(uint32_t address, uint32_t size) {
  // Time is charged before the access, so a read of the sleep clock includes its own cost.
  advance(current_config.access_cost_ns);
  sim_device *device = find_device(address);
  if (!device) sim_end(SIM_HALT, "bus error: read of unmapped register 0x%08x", address);
  if (size != 4 || (address & 3))
    sim_end(SIM_HALT, "bus error: %u-byte read of register 0x%08x", size, address);
  uint32_t value = device->read(device->ctx, address);
  record_trace(SIM_TRACE_READ, address, value);
  return value;
}

void sim_bus_write(uint32_t address, uint32_t size, uint32_t value) {
  advance(current_config.access_cost_ns);
  sim_device *device = find_device(address);
  if (!device) sim_end(SIM_HALT, "bus error: write of 0x%08x to unmapped register 0x%08x", value, address);
  if (size != 4 || (address & 3))
    sim_end(SIM_HALT, "bus error: %u-byte write of 0x%08x to register 0x%08x", size, value, address);
  // Traced before the model runs, since a write such as the watchdog reset may end the run and
  // would otherwise be missing from the trace.
  record_trace(SIM_TRACE_WRITE, address, value);
  device->write(device->ctx, address, value);
}

extern "C" uint32_t board_reg_read(uint32_t address) { return sim_bus_read(address, 4); }

extern "C" void board_reg_write(uint32_t address, uint32_t value) { sim_bus_write(address, 4, value); }

extern "C" void board_reg_write_barrier(uint32_t address, uint32_t value) {
  board_reg_write(address, value);
  board_drain_write_buffer();
}

extern "C" void board_dcache_invalidate_all(void) { record_trace(SIM_TRACE_DCACHE_INVALIDATE_ALL, 0, 0); }
extern "C" void board_drain_write_buffer(void) { record_trace(SIM_TRACE_DRAIN_WRITE_BUFFER, 0, 0); }
// The cache calls move no data and cost no virtual time. For line operations the traced value
// tells them apart: 1 clean, 2 clean and invalidate, 3 invalidate.
extern "C" void board_dcache_clean_line(uint32_t address) { record_trace(SIM_TRACE_DCACHE_LINE, address, 1); }
extern "C" void board_dcache_clean_invalidate_line(uint32_t address) {
  record_trace(SIM_TRACE_DCACHE_LINE, address, 2);
}
extern "C" void board_dcache_invalidate_line(uint32_t address) {
  record_trace(SIM_TRACE_DCACHE_LINE, address, 3);
}

extern "C" void board_spin_forever(void) { sim_end(SIM_HALT, "processor spins forever"); }

// Characters reach the log file and stdout a line at a time; sim_end writes out a last line that
// has no newline.
extern "C" void board_console_putc(int c) {
  log_text.push_back((char)c);
  log_line.push_back((char)c);
  if (c == '\n') flush_log_line();
}
