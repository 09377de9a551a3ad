// Speed of the emulated core beside the host build of the agent on the same
// simulated board and scenario (a blank card: the fatal exit, its 20 s wait
// polling the sleep clock, the power-off): emulated instructions per second,
// boots per second of each, by wall time and by the CPU time of the boot
// processes (each boot is a forked child; its CPU time does not depend on
// what else the machine runs). Then the emulator's own cost per guest
// operation on this machine (what bounds a boot that makes many register
// accesses and stores): a RAM load, a RAM store, a register read and write
// through a callback that does nothing, and a block with the block hook.
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unicorn/unicorn.h>

#include <string>
#include <vector>

#include "agent/ua_main.h"
#include "board/emu/emu_core.h"
#include "tool_options.h"

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// CPU seconds (user + system) of the boot processes waited for so far.
static double children_cpu_s(void) {
  struct rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

static void boot_host(void *) { ua_main(); }

static uint32_t register_word;
static uint64_t bench_read(uc_engine *, uint64_t, unsigned, void *) { return register_word; }
static void bench_write(uc_engine *, uint64_t, unsigned, uint64_t value, void *) { register_word = (uint32_t)value; }
static void bench_block(uc_engine *, uint64_t, uint32_t size, void *counter) { *(uint64_t *)counter += size; }

// Nanoseconds per pass of a three-instruction loop whose first instruction
// is `first` (r0 = `address`), less the loop without it.
static double loop_ns(uint32_t first, uint32_t address, bool block_hook) {
  const uint32_t ram = 0x10000, registers = 0xA0000000u, passes = 4000000;
  uc_engine *uc;
  if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc) != UC_ERR_OK) return -1;
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_1136);
  uc_mem_map(uc, ram, 0x10000, UC_PROT_ALL);
  uc_mmio_map(uc, registers, 0x1000, bench_read, nullptr, bench_write, nullptr);
  // first; subs r1, r1, #1; bne first; nop (the stop address)
  const uint32_t code[] = {first, 0xE2511001u, 0x1AFFFFFCu, 0xE1A00000u};
  uc_mem_write(uc, ram, code, sizeof code);
  uint64_t counter = 0;
  uc_hook hook;
  if (block_hook) uc_hook_add(uc, &hook, UC_HOOK_BLOCK, (void *)bench_block, &counter, 1, 0);
  uint32_t r0 = address, r1 = passes;
  uc_reg_write(uc, UC_ARM_REG_R0, &r0);
  uc_reg_write(uc, UC_ARM_REG_R1, &r1);
  double t0 = now_s();
  uc_err err = uc_emu_start(uc, ram, ram + 12, 0, 0);
  double ns = (now_s() - t0) * 1e9 / passes;
  uc_close(uc);
  return err == UC_ERR_OK ? ns : -1;
}

static void print_core_costs(void) {
  const uint32_t nop = 0xE1A00000u, load = 0xE5902000u, store = 0xE5802000u;  // ldr/str r2, [r0]
  const uint32_t data = 0x18000, registers = 0xA0000000u;
  double base = loop_ns(nop, data, false);
  printf("emulator cost per guest operation (ns, loop of nop/subs/bne = %.1f ns taken off):\n", base);
  printf("  RAM load %.1f, RAM store %.1f, register read %.1f, register write %.1f, block hook %.1f per block\n",
         loop_ns(load, data, false) - base, loop_ns(store, data, false) - base,
         loop_ns(load, registers, false) - base, loop_ns(store, registers, false) - base,
         loop_ns(nop, data, true) - base);
}

const char kUsage[] =
    "usage: ua_emu_bench [BOOTS]\n"
    "  boots the arm build's image on the emulated core and the host build on the\n"
    "  simulated board over a blank card, BOOTS times each (default 10), and prints\n"
    "  emulated instructions and boots per second beside the host build's\n";

int main(int argc, char **argv) {
  tool_options::Parser parser("ua_emu_bench", kUsage);
  std::vector<std::string> words;
  parser.positionals(&words);
  const int parsed = parser.parse(argc, argv);
  if (parsed >= 0) return parsed;
  uint64_t boot_count = 10;
  const int counted = parser.optional_count(words, "BOOTS", 1, 100000, &boot_count);
  if (counted >= 0) return counted;
  const int boots = (int)boot_count;
  sim_config config;
  sim_config_defaults(&config);
  char emmc[] = "/tmp/ua_emu_bench_XXXXXX";
  int fd = mkstemp(emmc);
  if (fd < 0) return 1;
  config.emmc_image = emmc;

  emu_options options;
  emu_options_defaults(&options);
  sim_result result;
  emu_stats stats;
  std::string error;
  uint64_t instructions = 0;
  double t0 = now_s(), c0 = children_cpu_s();
  for (int i = 0; i < boots; ++i) {
    if (emu_boot(&config, &options, &result, &stats, &error) != 0) {
      fprintf(stderr, "ua_emu_bench: %s\n", error.c_str());
      remove(emmc);
      return 1;
    }
    instructions += stats.instructions;
  }
  double emu_s = now_s() - t0, emu_cpu = children_cpu_s() - c0;

  t0 = now_s();
  c0 = children_cpu_s();
  for (int i = 0; i < boots; ++i) sim_boot(&config, boot_host, nullptr, &result);
  double host_s = now_s() - t0, host_cpu = children_cpu_s() - c0;
  remove(emmc);

  printf("scenario: blank card (fatal exit, 20 s wait, power-off), %d boots each\n", boots);
  printf("emulated core: %.1f M instructions/s, %.2f boots/s, %.2f boots per CPU second (%.0f k instructions per boot)\n",
         instructions / emu_cpu / 1e6, boots / emu_s, boots / emu_cpu, instructions / 1e3 / boots);
  printf("host build:    %.2f boots/s, %.2f boots per CPU second\n", boots / host_s, boots / host_cpu);
  printf("ratio host/emulated: %.2f by wall time, %.2f by CPU time\n", emu_s / host_s, emu_cpu / host_cpu);
  print_core_costs();
  return 0;
}
