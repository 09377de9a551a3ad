// The emulated-core runner: boots the update agent image once on an emulated
// ARM1136 against the simulated board and prints the log and how the run
// ended, as ua_sim does for the host build of the agent.
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "board/emu/emu_core.h"
#include "board/sim/board_tool_options.h"
#include "tool_options.h"

static std::string usage_text(void) {
  return std::string(
             "usage: ua_emu [--image ELF] [--emmc IMAGE] [--log FILE] [--frames DIR] [--pmic-fail CODE]\n"
             "              [--budget-ms MS] [--tcb-key DER] [--undefined-at FUNCTION]\n"
             "              [--bad-load-at FUNCTION] [--quiet]\n"
             "  runs the update agent image on the emulated core (default image: ") +
         emu_image_path() + ")\n";
}

int main(int argc, char **argv) {
  sim_config config;
  sim_config_defaults(&config);
  config.echo_log = true;
  emu_options options;
  emu_options_defaults(&options);
  std::string image, emmc, log, frames, tcb_key;
  uint32_t budget_ms = 0;
  bool quiet = false, budget_given = false;
  const std::string usage = usage_text();
  tool_options::Parser parser("ua_emu", usage.c_str());
  parser.text("--image", &image);
  parser.text("--emmc", &emmc);
  parser.text("--log", &log);
  parser.text("--frames", &frames);
  parser.text("--tcb-key", &tcb_key);
  add_board_tool_options(parser, &config, &budget_ms, &budget_given);
  // The function to patch is named in the image's symbols; the patch is
  // planned once the options are read (the last one given holds).
  std::string patch_function;
  void (*patch)(emu_options *, const char *) = nullptr;
  parser.custom("--undefined-at", [&patch_function, &patch](const std::string &value, std::string *) {
    patch_function = value;
    patch = emu_patch_undefined;
    return true;
  });
  parser.custom("--bad-load-at", [&patch_function, &patch](const std::string &value, std::string *) {
    patch_function = value;
    patch = emu_patch_bad_load;
    return true;
  });
  parser.flag("--quiet", &quiet);
  const int parsed = parser.parse(argc, argv);
  if (parsed >= 0) return parsed;
  if (!image.empty()) options.image_path = image.c_str();
  if (!emmc.empty()) config.emmc_image = emmc.c_str();
  if (!log.empty()) config.log_path = log.c_str();
  if (!frames.empty()) config.frame_dir = frames.c_str();
  if (!tcb_key.empty()) options.tcb_key_path = tcb_key.c_str();
  if (budget_given) config.time_budget_ns = (uint64_t)budget_ms * 1000000ull;
  if (quiet) config.echo_log = false;
  if (patch) patch(&options, patch_function.c_str());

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
