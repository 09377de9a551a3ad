// The emulated core: runs the cross-built update agent image on an emulated
// ARM1136 against the simulated board. Every load and store in the register
// window goes to the simulated board's bus (the same models, eMMC image file,
// frame capture and outcomes as the host simulator); RAM, the heaps and the
// display area are host memory at the board's physical addresses; virtual
// time advances with the instructions run as well as with the bus accesses.
#pragma once

#include <stdint.h>

#include <string>

#include "board/sim/sim_board.h"

// Default image of the arm build, relative to the source tree's top.
#define EMU_DEFAULT_IMAGE "build/arm/update_agent/image/update_agent.elf"

struct emu_options {
  const char *image_path;        // the update agent ELF
  // Virtual time per instruction in picoseconds (default 1000). With 0 only
  // bus accesses take time, as in the host build: the same run then takes
  // exactly the same board time (a loop that touches no register never
  // reaches the time budget then).
  uint32_t instruction_ps;
  // Instructions written over the start of this function after loading (a
  // run that must take an exception path), or null.
  const char *patch_at;
  uint32_t patch_words[4];
  uint32_t patch_count;
  const char *tcb_key_path;      // public key (DER) of the boot ROM's signature service
};

void emu_options_defaults(emu_options *options);

// Patches that make the function at `function` fail: an undefined
// instruction, or a load from an address where nothing answers.
#define EMU_ARM_UNDEFINED 0xE7F000F0u
void emu_patch_undefined(emu_options *options, const char *function);
void emu_patch_bad_load(emu_options *options, const char *function);

struct emu_stats {
  uint64_t instructions;         // instructions the core ran
  uint32_t exceptions;           // exception entries the harness made
  uint32_t last_exception;       // vector offset of the last one
  // The processor as the start code left it when ua_main was entered.
  bool reached_main;
  uint32_t main_cpsr;
  uint32_t main_sp;
  uint32_t main_sctlr;
  uint32_t main_ttbr0;
  uint32_t main_dacr;
  uint32_t main_bss_nonzero_words;  // words of zero-initialised data not zero
};

// Runs one boot of the image as a fresh forked process (as sim_boot does)
// and fills the result; the driver-kit calls in it are those the image made.
// Returns 0 when the boot ran, -1 with a reason when the image cannot be used.
int emu_boot(const sim_config *config, const emu_options *options, sim_result *result,
             emu_stats *stats, std::string *error);

// After emu_boot: the image's RAM as the boot left it (image area, stack and
// translation table, the low page with the boot vector words), or null for
// other addresses; and the address of a symbol of the image (0 when absent).
const uint8_t *emu_guest_memory(uint32_t address, uint32_t length);
uint32_t emu_image_symbol(const char *name);

// Path of the image: $UA_EMU_IMAGE, else the configured default.
const char *emu_image_path(void);
