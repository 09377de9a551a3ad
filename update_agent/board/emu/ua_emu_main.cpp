// The emulated-core runner: boots the update agent image once on an emulated
// ARM1136 against the simulated board and prints the log and how the run
// ended, as ua_sim does for the host build of the agent.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "board/emu/emu_core.h"

static void usage(void) {
  fprintf(stderr,
          "usage: ua_emu [--image ELF] [--emmc IMAGE] [--log FILE] [--frames DIR] [--pmic-fail CODE]\n"
          "              [--budget-ms MS] [--tcb-key DER] [--undefined-at FUNCTION]\n"
          "              [--bad-load-at FUNCTION] [--quiet]\n"
          "  runs the update agent image on the emulated core (default image: %s)\n",
          emu_image_path());
}

int main(int argc, char **argv) {
  sim_config config;
  sim_config_defaults(&config);
  config.echo_log = true;
  emu_options options;
  emu_options_defaults(&options);
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
    bool has_value = next != nullptr;
    if (!strcmp(arg, "--image") && has_value) {
      options.image_path = next;
    } else if (!strcmp(arg, "--emmc") && has_value) {
      config.emmc_image = next;
    } else if (!strcmp(arg, "--log") && has_value) {
      config.log_path = next;
    } else if (!strcmp(arg, "--frames") && has_value) {
      config.frame_dir = next;
    } else if (!strcmp(arg, "--pmic-fail") && has_value) {
      config.pm_device_init_result = (int32_t)strtol(next, nullptr, 0);
    } else if (!strcmp(arg, "--budget-ms") && has_value) {
      config.time_budget_ns = strtoull(next, nullptr, 0) * 1000000ull;
    } else if (!strcmp(arg, "--tcb-key") && has_value) {
      options.tcb_key_path = next;
    } else if (!strcmp(arg, "--undefined-at") && has_value) {
      emu_patch_undefined(&options, next);
    } else if (!strcmp(arg, "--bad-load-at") && has_value) {
      emu_patch_bad_load(&options, next);
    } else if (!strcmp(arg, "--quiet")) {
      config.echo_log = false;
      continue;
    } else {
      usage();
      return 2;
    }
    ++i;
  }

  sim_result result;
  emu_stats stats;
  std::string error;
  if (emu_boot(&config, &options, &result, &stats, &error) != 0) {
    fprintf(stderr, "ua_emu: %s\n", error.c_str());
    return 1;
  }
  printf("--- run ended: %s (%s) after %.3f s of board time, %llu instructions\n",
         sim_outcome_name(result.outcome), result.reason, (double)result.time_ns / 1e9,
         (unsigned long long)stats.instructions);
  if (result.outcome == SIM_RESTART)
    printf("--- IMEM restart words: 0x%08X 0x%08X\n", result.imem_magic, result.imem_reason);
  return result.outcome == SIM_RESTART || result.outcome == SIM_POWER_OFF ? 0 : 1;
}
