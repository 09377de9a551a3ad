// The simulator: boots the update agent on the simulated board with an eMMC
// image file and prints the log and how the run ended.
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "agent/ua_main.h"
#include "board/sim/sim_board.h"
#include "board/sim/board_tool_options.h"
#include "tool_options.h"

static const char kUsage[] =
    "usage: ua_sim [--emmc IMAGE] [--log FILE] [--frames DIR] [--pmic-fail CODE] [--budget-ms MS] [--quiet]\n"
    "  boots the update agent once on the simulated board; without --emmc a\n"
    "  fresh eMMC image is made in a temporary file; --frames saves every frame\n"
    "  the display shows as raw RGB565 and PNG files; --pmic-fail makes the\n"
    "  PMIC's init answer CODE (a 32-bit number, may be negative); --budget-ms\n"
    "  is the board time after which the boot counts as hung\n";

static void boot_agent(void *) { ua_main(); }

// Defaults are set first and options override them. The exit status is 0 when the boot ended in a
// restart or a power-off, and 1 for any other outcome or a boot that could not start.
int main(int argc, char **argv) {
  sim_config config;
  sim_config_defaults(&config);
  config.echo_log = true;
  std::string emmc, log, frames;
  uint32_t budget_ms = 0;
  bool quiet = false, budget_given = false;
  tool_options::Parser options("ua_sim", kUsage);
  options.text("--emmc", &emmc);
  options.text("--log", &log);
  options.text("--frames", &frames);
  add_board_tool_options(options, &config, &budget_ms, &budget_given);
  options.flag("--quiet", &quiet);
  const int parsed = options.parse(argc, argv);
  // A negative result means carry on; anything else is already the exit status.
  if (parsed >= 0) return parsed;
  // The configuration holds pointers into these strings, so they must stay alive and unchanged
  // until sim_boot returns. An empty string leaves the default in place.
  if (!emmc.empty()) config.emmc_image = emmc.c_str();
  if (!log.empty()) config.log_path = log.c_str();
  if (!frames.empty()) config.frame_dir = frames.c_str();
  // Widened before multiplying: 5000 ms is 5,000,000,000 ns, which no longer fits in 32 bits.
  if (budget_given) config.time_budget_ns = (uint64_t)budget_ms * 1000000ull;
  // Turns off the echoed log; the closing summary is still printed.
  if (quiet) config.echo_log = false;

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
