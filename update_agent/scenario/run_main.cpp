// ua_run: boots the simulated phone over an eMMC image until the boot chain
// stops, with optional power cuts, and checks the end state.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "board/emu/emu_core.h"
#include "runner.h"
#include "tool_options.h"

// --emu: each boot runs the arm build's image on the emulated core.
static int boot_on_core(const sim_config *config, const scenario::RunOptions &options, sim_result *result,
                        std::string *error) {
  emu_options emu;
  emu_options_defaults(&emu);
  emu.tcb_key_path = options.spec.key_path.empty() ? nullptr : options.spec.key_path.c_str();
  return emu_boot(config, &emu, result, nullptr, error);
}

static const char kUsage[] =
    "usage: ua_run --emmc IMAGE --expect FILE [--cut SECTOR]... [--cut-mode clean|torn|garbage]\n"
    "              [--frames DIR] [--logs DIR] [--max-boots N] [--access-ns NS] [--emu] [--quiet]\n"
    "  boots the update agent once per process until the run is over; each\n"
    "  --cut cuts the power in the next boot when it is about to write that\n"
    "  sector (counted from 0 in the boot); exit 0 when the end state matches;\n"
    "  IMAGE is an eMMC image as ua_mkimage writes it (it is never created here);\n"
    "  --max-boots 0 (the default) allows the cuts + the expectation's boots;\n"
    "  --access-ns sets the board time of one register access (0: 1000 ns);\n"
    "  --emu boots the arm build's image on the emulated core ($UA_EMU_IMAGE)\n";

// The longest register access the board is given: below one tick of the
// 32 kHz sleep clock (30.5 us). An access that takes longer lets the clock
// step past the end of a wait, and the boot hangs to its time limit.
constexpr uint32_t kMaxAccessNs = 30000;

int main(int argc, char **argv) {
  scenario::RunOptions options;
  options.echo_log = true;
  options.verbose = true;
  std::string expect;
  bool emu = false, quiet = false;
  uint32_t max_boots = 0;
  tool_options::Parser parser("ua_run", kUsage);
  parser.text("--emmc", &options.image);
  parser.text("--expect", &expect);
  parser.numbers("--cut", &options.cut_sectors, 0, UINT32_MAX);
  parser.choice("--cut-mode", &options.cut_mode,
                {{"clean", SIM_CUT_CLEAN}, {"torn", SIM_CUT_TORN}, {"garbage", SIM_CUT_GARBAGE}});
  parser.text("--frames", &options.frames_dir);
  parser.text("--logs", &options.log_dir);
  parser.number("--max-boots", &max_boots, 0, 1000);
  parser.flag("--emu", &emu);
  parser.number("--access-ns", &options.access_cost_ns, 0, kMaxAccessNs);
  parser.flag("--quiet", &quiet);
  const int parsed = parser.parse(argc, argv);
  if (parsed >= 0) return parsed;
  if (options.image.empty()) return parser.refuse("--emmc IMAGE is needed");
  if (expect.empty()) return parser.refuse("--expect FILE is needed");
  options.max_boots = (int)max_boots;
  if (emu) options.boot = boot_on_core;
  if (quiet) options.echo_log = false;
  std::string error;
  if (!scenario::check_image_file(options.image, &error) || !scenario::read_run_spec(expect, &options.spec, &error)) {
    fprintf(stderr, "ua_run: %s\n", error.c_str());
    return 2;
  }
  scenario::RunReport report;
  if (!scenario::run_boots(options, &report)) {
    fprintf(stderr, "ua_run: %s\n", report.failures.empty() ? "run failed" : report.failures[0].c_str());
    return 1;
  }
  scenario::check_end_state(options, &report);
  // A run with nothing compared passes nothing.
  if (report.checked.empty() && report.failures.empty())
    report.failures.push_back("nothing of the end state was compared: " + expect + " names no check");
  for (const std::string &c : report.checked) printf("=== checked: %s\n", c.c_str());
  for (const std::string &f : report.failures) printf("FAIL: %s\n", f.c_str());
  printf("=== verdict: %s after %zu boot(s)\n", report.ok() ? "PASS" : "FAIL", report.boots.size());
  return report.ok() ? 0 : 1;
}
