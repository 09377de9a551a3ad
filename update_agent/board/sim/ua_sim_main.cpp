// The simulator: boots the update agent on the simulated board with an eMMC
// image file and prints the log and how the run ended.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agent/ua_main.h"
#include "board/sim/sim_board.h"

static void usage(void) {
  fprintf(stderr,
          "usage: ua_sim [--emmc IMAGE] [--log FILE] [--frames DIR] [--pmic-fail CODE] [--budget-ms MS] [--quiet]\n"
          "  boots the update agent once on the simulated board; without --emmc a\n"
          "  fresh eMMC image is made in a temporary file; --frames saves every frame\n"
          "  the display shows as raw RGB565 and PNG files\n");
}

static void boot_agent(void *) { ua_main(); }

int main(int argc, char **argv) {
  sim_config config;
  sim_config_defaults(&config);
  config.echo_log = true;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!strcmp(arg, "--emmc") && next) {
      config.emmc_image = next;
      ++i;
    } else if (!strcmp(arg, "--log") && next) {
      config.log_path = next;
      ++i;
    } else if (!strcmp(arg, "--frames") && next) {
      config.frame_dir = next;
      ++i;
    } else if (!strcmp(arg, "--pmic-fail") && next) {
      config.pm_device_init_result = (int32_t)strtol(next, nullptr, 0);
      ++i;
    } else if (!strcmp(arg, "--budget-ms") && next) {
      config.time_budget_ns = strtoull(next, nullptr, 0) * 1000000ull;
      ++i;
    } else if (!strcmp(arg, "--quiet")) {
      config.echo_log = false;
    } else {
      usage();
      return 2;
    }
  }

  sim_result result;
  if (sim_boot(&config, boot_agent, nullptr, &result) != 0) {
    fprintf(stderr, "ua_sim: cannot start the simulated boot\n");
    return 1;
  }
  printf("--- run ended: %s (%s) after %.3f s of board time\n", sim_outcome_name(result.outcome),
         result.reason, (double)result.time_ns / 1e9);
  if (result.outcome == SIM_RESTART)
    printf("--- IMEM restart words: 0x%08X 0x%08X\n", result.imem_magic, result.imem_reason);
  return result.outcome == SIM_RESTART || result.outcome == SIM_POWER_OFF ? 0 : 1;
}
