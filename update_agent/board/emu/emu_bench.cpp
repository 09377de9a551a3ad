// Speed of the emulated core beside the host build of the agent on the same
// simulated board and scenario (a blank card: the fatal exit, its 20 s wait
// polling the sleep clock, the power-off): emulated instructions per second,
// boots per second of each, by wall time and by the CPU time of the boot
// processes (each boot is a forked child; its CPU time does not depend on
// what else the machine runs).
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <string>

#include "agent/ua_main.h"
#include "board/emu/emu_core.h"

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

int main(int argc, char **argv) {
  int boots = argc > 1 ? atoi(argv[1]) : 10;
  if (boots < 1) boots = 1;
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
  return 0;
}
