#include "board/emu/emu_core.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <vector>

#include "agent/package/sim/tcb_sim.h"
#include "agent/package/tcb.h"
#include "board/board_io.h"
#include "board/drvkit/drvkit.h"
#include "board/drvkit/drvkit_record.h"
#include "board/emu/emu_elf.h"
#include "board/memory_map.h"

#ifndef UA_EMU_DEFAULT_IMAGE_PATH
#define UA_EMU_DEFAULT_IMAGE_PATH EMU_DEFAULT_IMAGE
#endif

namespace {

// Guest memory the harness provides itself. The image area and the stack
// area are host memory at the same addresses (shared with the parent process,
// which reads the image's records after the boot); the low page (boot vector
// words, boot ROM) and the high-vector page are plain buffers.
const uint32_t IMAGE_AREA_START = 0x015FF000u;
const uint32_t IMAGE_AREA_END = DISPLAY_AREA_START;
const uint32_t STACK_AREA_START = 0x04F00000u;
const uint32_t STACK_AREA_END = 0x05100000u;  // stack below 0x050F0000, table above
const uint32_t LOW_AREA_SIZE = 0x10000u;      // 0x0: vector words, boot ROM at 0x6000
const uint32_t HIGH_VECTORS = 0xFFFF0000u;
const uint32_t HIGH_VECTORS_SIZE = 0x1000u;
// The register window: SoC registers up to the IMEM just below the vectors.
const uint32_t MMIO_START = 0xA0000000u;
const uint32_t MMIO_END = HIGH_VECTORS;

// The boot ROM's signature service: entry and the verify function it hands out.
const uint32_t TCB_VERIFY_STUB = TCB_ROM_ENTRY + 0x20u;

const uint32_t ARM_RETURN = 0xE12FFF1Eu;       // bx lr
const uint32_t ARM_BRANCH_SELF = 0xEAFFFFFEu;  // b .

enum {
  MODE_ABORT = 0x17,
  MODE_UNDEFINED = 0x1B,
  MODE_SUPERVISOR = 0x13,
  CPSR_T = 1u << 5,
  CPSR_F = 1u << 6,
  CPSR_I = 1u << 7,
  CPSR_A = 1u << 8,
  SCTLR_V = 1u << 13,
};

// What the parent reads after the child's boot.
struct shared_block {
  uint64_t instructions;
  uint32_t exceptions;
  uint32_t last_exception;
  uint32_t reached_main;
  uint32_t main_cpsr, main_sp, main_sctlr, main_ttbr0, main_dacr, main_bss_nonzero_words;
  uint8_t low[LOW_AREA_SIZE];
  uint8_t vectors[HIGH_VECTORS_SIZE];
};

struct guest_kit {
  const uint8_t *records = nullptr;  // struct kit_call[KIT_RECORD_CAPACITY]
  const uint32_t *record_total = nullptr;
  int32_t *results = nullptr;
  const int *watchdog_detect = nullptr;
  const uint32_t *vreg_mv = nullptr;  // 16 regulators
  const uint32_t *rails = nullptr;
};

struct harness {
  uc_engine *uc = nullptr;
  const sim_config *config = nullptr;
  const emu_options *options = nullptr;
  const emu_elf *elf = nullptr;
  uint8_t *low = nullptr;
  uint8_t *vectors = nullptr;
  uint64_t pending_instructions = 0;
  uint64_t picoseconds_carry = 0;
  guest_kit kit;
  uint32_t exceptions_in_a_row = 0;
  // Set when the image entered one of the kit's calls that change the state
  // the board's models ask for; the next bus access brings it across.
  bool kit_dirty = true;
};

harness *run;  // the boot in this process
shared_block *shared;

bool areas_mapped;

bool map_fixed_shared(uint32_t start, uint32_t end) {
  void *want = (void *)(uintptr_t)start;
  void *got = mmap(want, end - start, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  if (got == want) return true;
  if (got != MAP_FAILED) munmap(got, end - start);
  return false;
}

// Host pointer of guest bytes [address, address + length), or null when they
// are not all in one RAM region.
uint8_t *guest_pointer(uint32_t address, uint32_t length) {
  uint64_t end = (uint64_t)address + length;
  struct range {
    uint32_t start;
    uint64_t end;
  };
  static const range identity[] = {
      {IMAGE_AREA_START, IMAGE_AREA_END},
      {DISPLAY_AREA_START, (uint64_t)DISPLAY_AREA_START + DISPLAY_AREA_SIZE},
      {STACK_AREA_START, STACK_AREA_END},
      {HEAP_A_START, HEAP_A_END},
      {HEAP_B_START, HEAP_B_END},
  };
  for (const range &r : identity)
    if (address >= r.start && end <= r.end) return (uint8_t *)(uintptr_t)address;
  if (end <= LOW_AREA_SIZE) return run->low + address;
  if (address >= HIGH_VECTORS && end <= (uint64_t)HIGH_VECTORS + HIGH_VECTORS_SIZE)
    return run->vectors + (address - HIGH_VECTORS);
  return nullptr;
}

uint32_t read_word(uint32_t address) {
  uint8_t *p = guest_pointer(address, 4);
  uint32_t value = 0;
  if (p) memcpy(&value, p, 4);
  return value;
}

void put_word(uint8_t *base, uint32_t offset, uint32_t value) { memcpy(base + offset, &value, 4); }

uint32_t reg(int id) {
  uint32_t value = 0;
  uc_reg_read(run->uc, id, &value);
  return value;
}
void set_reg(int id, uint32_t value) { uc_reg_write(run->uc, id, &value); }

// Virtual time of the instructions run since the last bus access.
void flush_time(void) {
  if (!run->pending_instructions) return;
  uint64_t instructions = run->pending_instructions;
  run->pending_instructions = 0;
  shared->instructions += instructions;
  uint32_t ps = run->options->instruction_ps;
  if (ps % 1000 == 0 && run->picoseconds_carry == 0) {
    // Whole nanoseconds per instruction (the default): nothing to carry.
    sim_time_advance(instructions * (ps / 1000));
    return;
  }
  uint64_t total_ps = instructions * ps + run->picoseconds_carry;
  run->picoseconds_carry = total_ps % 1000;
  sim_time_advance(total_ps / 1000);
}

// The simulated board's models ask the driver kit's state (PMIC watchdog
// detection, regulators, rails). The kit runs inside the image here: bring
// its state across to the host's kit before the models see a bus access,
// but only after the image entered one of the kit's calls that change it
// (code hooks on those calls set kit_dirty). Those calls store their state
// before they return and touch no register on the way, so the first bus
// access after one of them sees the new state; every other access pays a
// flag test only.
void mirror_kit_state(void) {
  if (!run->kit_dirty) return;
  run->kit_dirty = false;
  const guest_kit &kit = run->kit;
  if (kit.watchdog_detect) {
    int on = *kit.watchdog_detect ? 1 : 0;
    if (on != kit_watchdog_detect_on()) pm_watchdog_reset_detect_switch(on);
  }
  if (kit.vreg_mv)
    for (uint32_t i = 0; i < 16; ++i)
      if (kit.vreg_mv[i] != kit_vreg_level(i)) pm_vreg_set_level(i, kit.vreg_mv[i]);
  if (kit.rails) {
    uint32_t want = *kit.rails, have = kit_rails_on();
    if (have & ~want) pm_vreg_switch(0, have & ~want);
    if (want & ~have) pm_vreg_switch(1, want & ~have);
  }
}

// Every register access passes here: the common case (some instructions
// ran, the kit's state unchanged) costs two flag tests before the bus.
inline void before_bus_access(void) {
  if (run->pending_instructions) flush_time();
  if (run->kit_dirty) mirror_kit_state();
}

uint64_t mmio_read(uc_engine *, uint64_t offset, unsigned size, void *) {
  before_bus_access();
  return sim_bus_read(MMIO_START + (uint32_t)offset, size);
}

void mmio_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *) {
  before_bus_access();
  sim_bus_write(MMIO_START + (uint32_t)offset, size, (uint32_t)value);
}

// Virtual time of the instructions: each block adds its instructions; loops
// that touch no register still use up the time budget.
void on_block(uc_engine *, uint64_t, uint32_t size, void *) {
  run->pending_instructions += (size + 3) / 4;
  if (run->pending_instructions >= 1000000) flush_time();
}

// A branch to itself (hooked on those words only): the processor spins for good.
void on_branch_self(uc_engine *, uint64_t address, uint32_t, void *) {
  flush_time();
  sim_end(SIM_HALT, "processor spins forever at 0x%08x", (uint32_t)address);
}

void on_kit_state_call(uc_engine *, uint64_t, uint32_t, void *) { run->kit_dirty = true; }

// The image's console sink: its characters go to the board's log.
void on_console_putc(uc_engine *, uint64_t, uint32_t, void *) { board_console_putc((int)(reg(UC_ARM_REG_R0) & 0xFF)); }

// After the start code has zeroed the data: the kit's configured results.
uint32_t cp15(uint32_t crn, uint32_t crm, uint32_t opc1, uint32_t opc2) {
  uc_arm_cp_reg r = {15, 0, 0, crn, crm, opc1, opc2, 0};
  uc_reg_read(run->uc, UC_ARM_REG_CP_REG, &r);
  return (uint32_t)r.val;
}

void on_ua_main(uc_engine *, uint64_t, uint32_t, void *) {
  run->exceptions_in_a_row = 0;
  if (!shared->reached_main) {
    shared->reached_main = 1;
    shared->main_cpsr = reg(UC_ARM_REG_CPSR);
    shared->main_sp = reg(UC_ARM_REG_SP);
    shared->main_sctlr = cp15(1, 0, 0, 0);
    shared->main_ttbr0 = cp15(2, 0, 0, 0);
    shared->main_dacr = cp15(3, 0, 0, 0);
    uint32_t start = emu_elf_symbol(*run->elf, "__bss_start"), end = emu_elf_symbol(*run->elf, "__bss_end");
    for (uint32_t a = start; a && a < end; a += 4)
      if (read_word(a) != 0) shared->main_bss_nonzero_words++;
  }
  if (run->kit.results)
    run->kit.results[KIT_PM_DEVICE_INIT] = run->config->pm_device_init_result;
}

// --- boot ROM signature service: traps to the host's stand-in ----------------

tcb_interface host_interface;

void *tcb_host_alloc(uint32_t size) { return calloc(1, size ? size : 1); }
void tcb_host_free(void *address) { free(address); }
void *tcb_host_realloc(void *old_block, uint32_t size) { return realloc(old_block, size); }
int tcb_host_print(const char *format, va_list values) {
  char line[256];
  int n = vsnprintf(line, sizeof line, format, values);
  for (const char *p = line; *p; ++p) board_console_putc(*p);
  return n;
}
const tcb_environment host_environment = {tcb_host_alloc, tcb_host_free, tcb_host_realloc, tcb_host_print};

void on_tcb_entry(uc_engine *, uint64_t, uint32_t, void *) {
  uint32_t version = reg(UC_ARM_REG_R0), environment = reg(UC_ARM_REG_R1), interface = reg(UC_ARM_REG_R2);
  uint32_t result = 1;
  uint8_t *slots = guest_pointer(interface, TCB_INTERFACE_SLOTS * 4);
  if (tcb_service_entry && slots && environment) {
    memset(&host_interface, 0, sizeof host_interface);
    result = tcb_service_entry(version, &host_environment, &host_interface);
    memset(slots, 0, TCB_INTERFACE_SLOTS * 4);
    if (result == 0 && host_interface.slot[0]) put_word(slots, 0, TCB_VERIFY_STUB);
  }
  set_reg(UC_ARM_REG_R0, result);  // the stub's own instruction returns
}

void on_tcb_verify(uc_engine *, uint64_t, uint32_t, void *) {
  uint32_t purpose = reg(UC_ARM_REG_R0), digest_size = reg(UC_ARM_REG_R1);
  uint32_t digest = reg(UC_ARM_REG_R2), signature_size = reg(UC_ARM_REG_R3);
  uint32_t signature = read_word(reg(UC_ARM_REG_SP));
  uint32_t result = TCB_RESULT_GENERIC_ERROR;
  tcb_verify_fn verify = (tcb_verify_fn)host_interface.slot[0];
  if (verify) {
    const uint8_t *d = digest_size <= 1024 ? guest_pointer(digest, digest_size) : nullptr;
    const uint8_t *s = signature_size <= 1024 ? guest_pointer(signature, signature_size) : nullptr;
    result = verify(purpose, digest_size, d, signature_size, s);
  }
  set_reg(UC_ARM_REG_R0, result);
}

// --- exception entry ---------------------------------------------------------

uint32_t vector_base(void) { return (cp15(1, 0, 0, 0) & SCTLR_V) ? HIGH_VECTORS : 0; }

// What the core does on an exception: save CPSR into the new mode's SPSR, the
// return address into its LR, switch mode (ARM state, IRQ masked) and jump to
// the vector.
void enter_exception(uint32_t mode, uint32_t vector_offset, uint32_t return_address) {
  if (++run->exceptions_in_a_row > 64) {
    flush_time();
    sim_end(SIM_HALT, "exception loop at vector 0x%02x", vector_offset);
  }
  shared->exceptions++;
  shared->last_exception = vector_offset;
  uint32_t old_cpsr = reg(UC_ARM_REG_CPSR);
  uint32_t cpsr = (old_cpsr & ~0x3Fu) | mode | CPSR_I;
  if (mode == MODE_ABORT) cpsr |= CPSR_A;
  set_reg(UC_ARM_REG_CPSR, cpsr);
  set_reg(UC_ARM_REG_SPSR, old_cpsr);
  set_reg(UC_ARM_REG_LR, return_address);
  set_reg(UC_ARM_REG_PC, vector_base() + vector_offset);
}

void on_interrupt(uc_engine *, uint32_t number, void *) {
  uint32_t pc = reg(UC_ARM_REG_PC);
  bool thumb = reg(UC_ARM_REG_CPSR) & CPSR_T;
  flush_time();
  switch (number) {
    case 1:  // undefined instruction
      enter_exception(MODE_UNDEFINED, 0x04, pc + (thumb ? 2 : 4));
      break;
    case 2:  // supervisor call: the PC is already past the instruction
      enter_exception(MODE_SUPERVISOR, 0x08, pc);
      break;
    case 3:  // prefetch abort
    case 7:  // breakpoint
      enter_exception(MODE_ABORT, 0x0C, pc + 4);
      break;
    case 4:  // data abort
      enter_exception(MODE_ABORT, 0x10, pc + 8);
      break;
    default:
      sim_end(SIM_HALT, "unexpected exception %u at 0x%08x", number, pc);
  }
}

// Unmapped addresses: a bus error that the image sees as an abort.
uc_mem_type last_fault_type;
uint32_t last_fault_address;
bool on_unmapped(uc_engine *, uc_mem_type type, uint64_t address, int, int64_t, void *) {
  last_fault_type = type;
  last_fault_address = (uint32_t)address;
  return false;
}

// --- set-up ------------------------------------------------------------------

// The boot chain's exception vectors: each jumps through its word at 0x100
// (reset 0x100, undefined 0x104, prefetch abort 0x10C, data abort 0x110);
// the others spin.
void build_vector_page(uint8_t *page) {
  memset(page, 0, HIGH_VECTORS_SIZE);
  static const uint32_t words[8] = {0x100, 0x104, 0, 0x10C, 0x110, 0, 0, 0};
  const uint32_t stubs = 0x40;
  for (uint32_t v = 0; v < 8; ++v) {
    uint32_t target = stubs + v * 0x20;
    uint32_t offset = ((target - (v * 4 + 8)) >> 2) & 0xFFFFFF;
    put_word(page, v * 4, 0xEA000000u | offset);
    if (!words[v]) {
      put_word(page, target, ARM_BRANCH_SELF);
      continue;
    }
    // sub sp, sp, #4; str r0, [sp, #-4]!; mov r0, #word; ldr r0, [r0];
    // str r0, [sp, #4]; ldmia sp!, {r0, pc}
    uint32_t mov = words[v] == 0x100 ? 0xE3A00C01u : 0xE3A00F00u | (words[v] >> 2);
    const uint32_t code[6] = {0xE24DD004u, 0xE52D0004u, mov, 0xE5900000u, 0xE58D0004u, 0xE8BD8001u};
    for (uint32_t i = 0; i < 6; ++i) put_word(page, target + i * 4, code[i]);
  }
}

void find_kit(const emu_elf &elf, guest_kit *kit) {
  auto at = [&](const char *name) -> uint8_t * {
    uint32_t address = emu_elf_symbol(elf, name);
    return address ? guest_pointer(address, 4) : nullptr;
  };
  kit->records = at("_ZL11kit_records");
  kit->record_total = (const uint32_t *)at("_ZL16kit_record_total");
  kit->results = (int32_t *)at("_ZL11kit_results");
  kit->watchdog_detect = (const int *)at("_ZL19kit_watchdog_detect");
  kit->vreg_mv = (const uint32_t *)at("_ZL11kit_vreg_mv");
  kit->rails = (const uint32_t *)at("_ZL9kit_rails");
}

// The highest heap tops the boots of this image reached so far (the agent's
// heaps are bump heaps: every page below the top was written). The next boot
// faults those pages in with one call per heap, at a small part of the cost
// of one page fault per page; a boot that uses less heap pays that small
// part for the pages it does not need, and reads them as the zero pages a
// fresh board has.
struct heap_marks {
  uint32_t a = 0, b = 0;
};
heap_marks learned_heaps;

struct boot_request {
  const sim_config *config;
  const emu_options *options;
  const emu_elf *elf;
  bool ram_released;  // the image and stack areas read as zero already
  heap_marks heaps;   // the tops learned from the image's earlier boots
};

uint32_t guest_heap_top(const emu_elf &elf, const char *symbol, uint32_t start, uint32_t end) {
  uint32_t address = emu_elf_symbol(elf, symbol);
  uint32_t top = address ? read_word(address) : 0;
  return top > start && top <= end ? top : 0;
}

// Before a boot the parent gives the image and stack areas' pages back (they
// read as zero afterwards): the boot then touches only the pages it uses
// instead of clearing 4 MiB of shared memory page by page.
bool release_ram(void) {
  return madvise((void *)(uintptr_t)IMAGE_AREA_START, IMAGE_AREA_END - IMAGE_AREA_START, MADV_REMOVE) == 0 &&
         madvise((void *)(uintptr_t)STACK_AREA_START, STACK_AREA_END - STACK_AREA_START, MADV_REMOVE) == 0;
}


// The engine of an image: the core, its memory map and hooks, made once in
// the parent process and inherited by every boot's forked process. Each boot
// gets its own copy of the engine as the parent left it (nothing of an
// earlier boot carries over), and the core's set-up is paid once per image
// instead of once per boot.
struct prepared_engine {
  uc_engine *uc = nullptr;
  const emu_elf *elf = nullptr;
};
prepared_engine prepared;

void release_engine(void) {
  if (prepared.uc) uc_close(prepared.uc);
  prepared = prepared_engine();
}

bool prepare_engine(const emu_elf &elf, uint8_t *low, uint8_t *vectors, std::string *error) {
  if (prepared.uc && prepared.elf == &elf) return true;
  release_engine();
  uc_engine *uc = nullptr;
  auto failed = [&](const char *what, uc_err err) {
    *error = std::string("emulator: ") + what + ": " + uc_strerror(err);
    if (uc) uc_close(uc);
    return false;
  };
  uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
  if (err) {
    uc = nullptr;
    return failed("uc_open", err);
  }
  // Must come first: later the core silently stays the default model.
  err = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_1136);
  if (err) return failed("selecting the ARM1136 core", err);
  struct ram {
    uint32_t start;
    uint32_t size;
    void *host;
  };
  const ram rams[] = {
      {0, LOW_AREA_SIZE, low},
      {IMAGE_AREA_START, IMAGE_AREA_END - IMAGE_AREA_START, (void *)(uintptr_t)IMAGE_AREA_START},
      {DISPLAY_AREA_START, DISPLAY_AREA_SIZE, (void *)(uintptr_t)DISPLAY_AREA_START},
      {STACK_AREA_START, STACK_AREA_END - STACK_AREA_START, (void *)(uintptr_t)STACK_AREA_START},
      {HEAP_A_START, HEAP_A_END - HEAP_A_START, (void *)(uintptr_t)HEAP_A_START},
      {HEAP_B_START, HEAP_B_END - HEAP_B_START, (void *)(uintptr_t)HEAP_B_START},
      {HIGH_VECTORS, HIGH_VECTORS_SIZE, vectors},
  };
  for (const ram &r : rams) {
    err = uc_mem_map_ptr(uc, r.start, r.size, UC_PROT_ALL, r.host);
    if (err) return failed("mapping RAM", err);
  }
  err = uc_mmio_map(uc, MMIO_START, MMIO_END - MMIO_START, mmio_read, nullptr, mmio_write, nullptr);
  if (err) return failed("mapping the register window", err);

  uc_hook hook;
  auto add = [&](int type, void *callback, uint64_t begin, uint64_t end) {
    if (!err) err = uc_hook_add(uc, &hook, type, callback, nullptr, begin, end);
  };
  auto hook_address = [&](void *callback, uint32_t address) { add(UC_HOOK_CODE, callback, address, address); };
  add(UC_HOOK_BLOCK, (void *)on_block, 1, 0);
  add(UC_HOOK_INTR, (void *)on_interrupt, 1, 0);
  add(UC_HOOK_MEM_UNMAPPED, (void *)on_unmapped, 1, 0);
  hook_address((void *)on_tcb_entry, TCB_ROM_ENTRY);
  hook_address((void *)on_tcb_verify, TCB_VERIFY_STUB);
  if (uint32_t address = emu_elf_symbol(elf, "board_console_putc")) hook_address((void *)on_console_putc, address);
  // Spins: every ARM branch to itself in the image's loaded bytes (a data
  // word of that value is never executed, so its hook never runs) and the
  // vector page's stubs.
  for (const emu_segment &segment : elf.segments)
    for (uint32_t at = 0; at + 4 <= segment.bytes.size(); at += 4) {
      uint32_t word;
      memcpy(&word, segment.bytes.data() + at, 4);
      if (word == ARM_BRANCH_SELF && ((segment.address + at) & 3) == 0)
        hook_address((void *)on_branch_self, segment.address + at);
    }
  static uint8_t vector_page[HIGH_VECTORS_SIZE];
  build_vector_page(vector_page);
  for (uint32_t at = 0; at < HIGH_VECTORS_SIZE; at += 4) {
    uint32_t word;
    memcpy(&word, vector_page + at, 4);
    if (word == ARM_BRANCH_SELF) hook_address((void *)on_branch_self, HIGH_VECTORS + at);
  }
  static const char *const kit_state_calls[] = {"pm_watchdog_reset_detect_switch", "pm_vreg_set_level",
                                                "pm_vreg_switch", "kit_record_clear"};
  for (const char *name : kit_state_calls)
    if (uint32_t address = emu_elf_symbol(elf, name)) hook_address((void *)on_kit_state_call, address & ~1u);
  if (uint32_t address = emu_elf_symbol(elf, "ua_main")) hook_address((void *)on_ua_main, address);
  if (err) return failed("adding a hook", err);
  prepared.uc = uc;
  prepared.elf = &elf;
  return true;
}

// The pages the image is loaded into are written right away: they are
// faulted in with one call (zero pages, as the fresh area reads) instead of
// one page fault per page as the copy reaches them. Where the kernel lacks
// the call, the copy faults them in as before.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
void populate_range(uint32_t start, uint32_t end) {
  const uint32_t page = 4096;
  end = (uint32_t)(((uint64_t)end + page - 1) & ~(uint64_t)(page - 1));
  if (end > start) (void)madvise((void *)(uintptr_t)start, end - start, MADV_POPULATE_WRITE);
}

void populate_loaded_pages(const emu_elf &elf) {
  uint32_t end = IMAGE_AREA_START;
  for (const emu_segment &segment : elf.segments)
    if (segment.address >= IMAGE_AREA_START && segment.address < IMAGE_AREA_END) {
      uint64_t segment_end = (uint64_t)segment.address + segment.memory_size;
      if (segment_end > end) end = segment_end > IMAGE_AREA_END ? IMAGE_AREA_END : (uint32_t)segment_end;
    }
  populate_range(IMAGE_AREA_START, end);
}

void boot_entry(void *ctx) {
  const boot_request *request = (const boot_request *)ctx;
  static harness h;
  run = &h;
  h.options = request->options;
  h.elf = request->elf;
  h.config = request->config;

  if (!request->ram_released) {
    memset((void *)(uintptr_t)IMAGE_AREA_START, 0, IMAGE_AREA_END - IMAGE_AREA_START);
    memset((void *)(uintptr_t)STACK_AREA_START, 0, STACK_AREA_END - STACK_AREA_START);
  }
  populate_loaded_pages(*h.elf);
  if (request->heaps.a) populate_range(HEAP_A_START, request->heaps.a);
  if (request->heaps.b) populate_range(HEAP_B_START, request->heaps.b);
  h.low = shared->low;
  h.vectors = shared->vectors;
  memset(h.low, 0, LOW_AREA_SIZE);
  build_vector_page(h.vectors);
  put_word(h.low, TCB_ROM_ENTRY, ARM_RETURN);
  put_word(h.low, TCB_VERIFY_STUB, ARM_RETURN);
  for (const emu_segment &segment : h.elf->segments) {
    uint8_t *to = guest_pointer(segment.address, segment.memory_size);
    if (!to) sim_end(SIM_CRASHED, "emulator: segment at 0x%08x outside the image's RAM", segment.address);
    if (!segment.bytes.empty()) memcpy(to, segment.bytes.data(), segment.bytes.size());
    // Past the file's bytes RAM holds what the last run left (a pattern
    // here): the start code must zero its data itself. The display area is
    // the board's and stays as power-on left it.
    if (segment.address < IMAGE_AREA_END)
      memset(to + segment.bytes.size(), 0xA5, segment.memory_size - segment.bytes.size());
  }
  if (h.options->patch_at && h.options->patch_count <= 4) {
    uint32_t address = emu_elf_symbol(*h.elf, h.options->patch_at);
    uint8_t *p = address ? guest_pointer(address & ~1u, 4 * h.options->patch_count) : nullptr;
    if (!p) sim_end(SIM_CRASHED, "emulator: no function %s in the image", h.options->patch_at);
    for (uint32_t i = 0; i < h.options->patch_count; ++i) put_word(p, 4 * i, h.options->patch_words[i]);
  }
  find_kit(*h.elf, &h.kit);

  h.uc = prepared.uc;
  // The boot chain enters the image in supervisor mode, IRQ and FIQ masked,
  // MMU and caches off.
  set_reg(UC_ARM_REG_CPSR, 0xD3);
  uint32_t pc = h.elf->entry;
  uc_err err;
  for (;;) {
    err = uc_emu_start(h.uc, pc, 0xFFFFFFFCull, 0, 0);
    pc = reg(UC_ARM_REG_PC);
    flush_time();
    if (err == UC_ERR_OK) {
      // Stopped by a wait for interrupt: with interrupts masked nothing wakes it.
      sim_end(SIM_HALT, "wait for interrupt with interrupts masked at 0x%08x", pc);
    }
    if (err == UC_ERR_INSN_INVALID) {
      bool thumb = reg(UC_ARM_REG_CPSR) & CPSR_T;
      enter_exception(MODE_UNDEFINED, 0x04, pc + (thumb ? 2 : 4));
    } else if (err == UC_ERR_FETCH_UNMAPPED) {
      enter_exception(MODE_ABORT, 0x0C, pc + 4);
    } else if (err == UC_ERR_READ_UNMAPPED || err == UC_ERR_WRITE_UNMAPPED) {
      enter_exception(MODE_ABORT, 0x10, pc + 8);
    } else {
      sim_end(SIM_HALT, "emulator stopped at 0x%08x: %s", pc, uc_strerror(err));
    }
    pc = reg(UC_ARM_REG_PC);
  }
}

}  // namespace

void emu_options_defaults(emu_options *options) {
  memset(options, 0, sizeof *options);
  options->image_path = emu_image_path();
  options->instruction_ps = 1000;
}

const uint8_t *emu_guest_memory(uint32_t address, uint32_t length) {
  if (!run || !run->low || (uint64_t)address + length > 0x100000000ull) return nullptr;
  if (address >= HIGH_VECTORS) return nullptr;
  uint8_t *p = guest_pointer(address, length);
  bool own = (address < LOW_AREA_SIZE) || (address >= IMAGE_AREA_START && address < IMAGE_AREA_END) ||
             (address >= STACK_AREA_START && address < STACK_AREA_END);
  return own ? p : nullptr;
}

uint32_t emu_image_symbol(const char *name) { return run && run->elf ? emu_elf_symbol(*run->elf, name) : 0; }

void emu_patch_undefined(emu_options *options, const char *function) {
  options->patch_at = function;
  options->patch_words[0] = EMU_ARM_UNDEFINED;
  options->patch_count = 1;
}

void emu_patch_bad_load(emu_options *options, const char *function) {
  options->patch_at = function;
  options->patch_words[0] = 0xE3A00101u;  // mov r0, #0x40000000 (no RAM, no register there)
  options->patch_words[1] = 0xE5900000u;  // ldr r0, [r0]
  options->patch_count = 2;
}

const char *emu_image_path(void) {
  const char *path = getenv("UA_EMU_IMAGE");
  return path && *path ? path : UA_EMU_DEFAULT_IMAGE_PATH;
}

int emu_boot(const sim_config *config, const emu_options *options, sim_result *result, emu_stats *stats,
             std::string *error) {
  static emu_elf elf;
  static std::string loaded_path;
  if (loaded_path != options->image_path) {
    // The engine's hooks belong to the image it was made for.
    release_engine();
    learned_heaps = heap_marks();
    loaded_path.clear();
    if (emu_elf_read(options->image_path, &elf, error) != 0) return -1;
    loaded_path = options->image_path;
  }
  if (!areas_mapped) {
    shared = (shared_block *)mmap(nullptr, sizeof *shared, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                                  -1, 0);
    if (shared == MAP_FAILED || !map_fixed_shared(IMAGE_AREA_START, IMAGE_AREA_END) ||
        !map_fixed_shared(STACK_AREA_START, STACK_AREA_END)) {
      *error = std::string("cannot map the image's RAM: ") + strerror(errno);
      return -1;
    }
    areas_mapped = true;
  }
  memset(shared, 0, sizeof *shared);
  if (options->tcb_key_path && tcb_sim_install_from_file(options->tcb_key_path) != 0) {
    *error = std::string("cannot read the signature key ") + options->tcb_key_path;
    return -1;
  }
  static harness parent_view;
  run = &parent_view;
  parent_view.config = config;
  parent_view.low = shared->low;
  parent_view.vectors = shared->vectors;
  parent_view.elf = &elf;
  if (!prepare_engine(elf, shared->low, shared->vectors, error)) return -1;
  boot_request request = {config, options, &elf, release_ram(), learned_heaps};
  if (sim_boot(config, boot_entry, &request, result) != 0) {
    *error = "cannot start the boot process";
    return -1;
  }
  uint32_t top_a = guest_heap_top(elf, "_ZL6heap_a", HEAP_A_START, HEAP_A_END);
  uint32_t top_b = guest_heap_top(elf, "_ZL6heap_b", HEAP_B_START, HEAP_B_END);
  if (top_a > learned_heaps.a) learned_heaps.a = top_a;
  if (top_b > learned_heaps.b) learned_heaps.b = top_b;
  // The driver-kit calls are those the image's own kit recorded.
  guest_kit kit;
  find_kit(elf, &kit);
  if (kit.records && kit.record_total) {
    uint32_t total = *kit.record_total;
    result->kit_count = total < (uint32_t)KIT_RECORD_CAPACITY ? total : (uint32_t)KIT_RECORD_CAPACITY;
    memcpy(result->kit_calls, kit.records, result->kit_count * sizeof(kit_call));
  }
  if (stats) {
    stats->instructions = shared->instructions;
    stats->exceptions = shared->exceptions;
    stats->last_exception = shared->last_exception;
    stats->reached_main = shared->reached_main != 0;
    stats->main_cpsr = shared->main_cpsr;
    stats->main_sp = shared->main_sp;
    stats->main_sctlr = shared->main_sctlr;
    stats->main_ttbr0 = shared->main_ttbr0;
    stats->main_dacr = shared->main_dacr;
    stats->main_bss_nonzero_words = shared->main_bss_nonzero_words;
  }
  return 0;
}
