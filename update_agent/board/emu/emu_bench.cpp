// Speed of the emulated core beside the host build of the agent on the same
// simulated board and scenario (a run with empty stages to the restart):
// emulated instructions per second, boots per second of each.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "agent/ua_main.h"
#include "board/emu/emu_core.h"

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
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
  double t0 = now_s();
  for (int i = 0; i < boots; ++i) {
    if (emu_boot(&config, &options, &result, &stats, &error) != 0) {
      fprintf(stderr, "ua_emu_bench: %s\n", error.c_str());
      remove(emmc);
      return 1;
    }
    instructions += stats.instructions;
  }
  double emu_s = now_s() - t0;

  t0 = now_s();
  for (int i = 0; i < boots; ++i) sim_boot(&config, boot_host, nullptr, &result);
  double host_s = now_s() - t0;
  remove(emmc);

  printf("scenario: empty stages to the restart, %d boots each\n", boots);
  printf("emulated core: %.1f M instructions/s, %.2f boots/s (%.0f k instructions per boot)\n",
         instructions / emu_s / 1e6, boots / emu_s, instructions / 1e3 / boots);
  printf("host build:    %.2f boots/s\n", boots / host_s);
  printf("ratio host/emulated boots per second: %.2f\n", emu_s / host_s);
  return 0;
}
