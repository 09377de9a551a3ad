// The simulated board: a bus of register-level device models with a virtual
// clock, the board's fixed RAM mapped at its physical addresses, and the ends
// of a run (restart, power-off, halt, hung) as the outcome of a simulated boot.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "board/drvkit/drvkit_record.h"

enum sim_outcome {
  SIM_OUTCOME_NONE = 0,
  SIM_RESTART,    // watchdog reset or PS_HOLD drop with reset detection on
  SIM_POWER_OFF,  // PS_HOLD dropped with reset detection off
  SIM_HALT,       // the processor spins forever (exception, end of main)
  SIM_HUNG,       // the virtual time budget ran out
  SIM_RETURNED,   // the entry function returned
  SIM_CRASHED,    // the boot process died (signal or unexpected exit)
  SIM_POWER_CUT,  // an injected power cut ended the boot
  SIM_WRITE_GUARD, // the eMMC saw a write outside the allowed sectors
};

const char *sim_outcome_name(int outcome);

// The eMMC card and its faults.
enum sim_power_cut_mode {
  SIM_CUT_CLEAN = 0,   // the sector being written keeps its old content
  SIM_CUT_TORN = 1,    // its first half is new, the rest old
  SIM_CUT_GARBAGE = 2, // it is filled with a garbage pattern
};

enum { SIM_EMMC_GUARD_RANGES = 8, SIM_WRITE_LOG_CAPACITY = 1024 };

struct sim_sector_range {
  uint32_t first;
  uint32_t count;
};

struct sim_emmc_config {
  uint32_t capacity_blocks;      // 0: 4 GiB
  bool byte_addressing;          // a standard-capacity card (at most 2 GiB)
  uint32_t spec_version;         // CSD SPEC_VERS, 0: 4
  uint32_t ocr_busy_replies;     // CMD1 replies with the busy bit before ready
  bool never_ready;              // the busy bit never clears
  bool zero_ocr;                 // every CMD1 reply carries OCR 0
  uint32_t program_busy_polls;   // CMD13 replies in programming state after a write
  bool stuck_programming;        // the card never leaves the programming state
  // Faults on the k-th command (counted from 1 over every command), 0 = off.
  uint32_t command_timeout_at;
  uint32_t command_crc_at;
  // Faults on the k-th data command (reads, writes, EXT_CSD), 0 = off.
  uint32_t data_timeout_at;
  uint32_t data_crc_at;
  uint32_t switch_error_index;   // CMD6 on this EXT_CSD byte reports a switch error
  // Power cut when the k-th written sector of this boot (counted from 0) is
  // about to be written: sectors before it are on the card.
  bool power_cut;
  uint32_t power_cut_sector;
  int power_cut_mode;
  // Writes outside these ranges end the boot with SIM_WRITE_GUARD.
  uint32_t guard_count;
  sim_sector_range guard[SIM_EMMC_GUARD_RANGES];
};

struct sim_config {
  const char *emmc_image;        // eMMC contents file, or null for none
  const char *log_path;          // per-boot log file, or null
  int32_t pm_device_init_result; // result of the kit's PMIC init
  uint64_t time_budget_ns;       // virtual time after which the boot counts as hung
  uint32_t access_cost_ns;       // virtual time per register access
  uint32_t start_ticks;          // sleep-clock counter value at power-on
  bool echo_log;                 // also write the log to stdout
  bool trace;                    // record every bus access
  sim_emmc_config emmc;
  const char *frame_dir;         // captured frames saved here (raw and PNG), or null
  bool dsi_dma_stuck;            // the DSI command DMA never completes
};

void sim_config_defaults(sim_config *config);

struct sim_result {
  int outcome;
  int signal;
  uint32_t imem_magic;
  uint32_t imem_reason;
  uint64_t time_ns;
  uint32_t watchdog_writes;
  char reason[160];
  uint32_t kit_count;
  kit_call kit_calls[KIT_RECORD_CAPACITY];
  uint32_t emmc_sectors_written;
  uint32_t emmc_commands;
  uint32_t write_log_count;  // may exceed the capacity of write_log
  sim_sector_range write_log[SIM_WRITE_LOG_CAPACITY];
};

// Runs entry(ctx) as one boot in a fresh forked process (fresh statics, as
// after a real restart) and waits for its end. Returns 0 when the boot ran.
int sim_boot(const sim_config *config, void (*entry)(void *), void *ctx, sim_result *result);

// Runs entry(ctx) in this process; an end of the run comes back here. Meant
// for driver-level tests; firmware statics carry over between calls.
int sim_run_inline(const sim_config *config, void (*entry)(void *), void *ctx, sim_result *result);

// Sets the board up without running anything (for tests that call drivers
// directly). The ends of a run then abort the process.
void sim_power_on(const sim_config *config);

// Ends the simulated boot with an outcome.
__attribute__((noreturn, format(printf, 2, 3))) void sim_end(int outcome, const char *format, ...);

// --- bus and clock -------------------------------------------------------

struct sim_device {
  const char *name;
  uint32_t base;
  uint32_t size;
  uint32_t (*read)(void *ctx, uint32_t address);
  void (*write)(void *ctx, uint32_t address, uint32_t value);
  void *ctx;
};

void sim_bus_attach(const sim_device &device);

// One access of the bus by address and size in bytes, as a processor makes
// it: it costs virtual time and reaches the model at the address. Only
// aligned 4-byte accesses reach a model; anything else ends the boot as a bus
// error (halt). The board seam's register calls and the emulated core's
// register window both come here.
uint32_t sim_bus_read(uint32_t address, uint32_t size);
void sim_bus_write(uint32_t address, uint32_t size, uint32_t value);

enum sim_trace_kind {
  SIM_TRACE_READ = 0,
  SIM_TRACE_WRITE,
  SIM_TRACE_DCACHE_INVALIDATE_ALL,
  SIM_TRACE_DRAIN_WRITE_BUFFER,
  SIM_TRACE_DCACHE_LINE,
};

struct sim_trace_entry {
  uint64_t time_ns;
  uint32_t address;
  uint32_t value;
  uint32_t kind;
};

void sim_trace_enable(bool on);
const std::vector<sim_trace_entry> &sim_trace(void);
void sim_trace_clear(void);

uint64_t sim_time_ns(void);
// Moves virtual time forward (models that take time, tests).
void sim_time_advance(uint64_t ns);
// Sets the sleep-clock counter to a value (the counter then runs on from it).
void sim_clock_set_ticks(uint32_t ticks);
uint32_t sim_clock_ticks(void);
// At virtual time at_ns the counter is set to ticks (a counter that jumps).
void sim_clock_schedule_set(uint64_t at_ns, uint32_t ticks);

// The log written so far in this boot (CR LF kept as written).
const std::string &sim_log_text(void);

// Bus plain registers (clock controller and other write-and-read-back ranges).
uint32_t sim_plain_reg(uint32_t address);

// Word value last written to IMEM at an address.
uint32_t sim_imem_word(uint32_t address);

// --- GPIO ----------------------------------------------------------------

// Level seen on a pin: its output level while driven, else the pull-up (1) or
// what an attached device drives.
typedef void (*sim_gpio_listener)(void *ctx, uint32_t pin, int level);
void sim_gpio_listen(uint32_t pin, sim_gpio_listener listener, void *ctx);
int sim_gpio_level(uint32_t pin);
int sim_gpio_is_output(uint32_t pin);
int sim_gpio_function(uint32_t pin);
// Level an outside device pulls an input line to (-1: released, pulled up).
void sim_gpio_drive_input(uint32_t pin, int level);
