// ua_run: boots the simulated phone over an eMMC image until the boot chain
// stops, with optional power cuts, and checks the end state.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "board/emu/emu_core.h"
#include "runner.h"

// --emu: each boot runs the arm build's image on the emulated core.
static int boot_on_core(const sim_config *config, const scenario::RunOptions &options, sim_result *result,
                        std::string *error) {
  emu_options emu;
  emu_options_defaults(&emu);
  emu.tcb_key_path = options.spec.key_path.empty() ? nullptr : options.spec.key_path.c_str();
  return emu_boot(config, &emu, result, nullptr, error);
}

static void usage(void) {
  fprintf(stderr,
          "usage: ua_run --emmc IMAGE --expect FILE [--cut SECTOR]... [--cut-mode clean|torn|garbage]\n"
          "              [--frames DIR] [--logs DIR] [--max-boots N] [--access-ns NS] [--emu] [--quiet]\n"
          "  boots the update agent once per process until the run is over; each\n"
          "  --cut cuts the power in the next boot when it is about to write that\n"
          "  sector (counted from 0 in the boot); exit 0 when the end state matches;\n"
          "  --emu boots the arm build's image on the emulated core ($UA_EMU_IMAGE)\n");
}

int main(int argc, char **argv) {
  scenario::RunOptions options;
  options.echo_log = true;
  options.verbose = true;
  std::string expect;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!strcmp(arg, "--emmc") && next) {
      options.image = argv[++i];
    } else if (!strcmp(arg, "--expect") && next) {
      expect = argv[++i];
    } else if (!strcmp(arg, "--cut") && next) {
      options.cut_sectors.push_back((uint32_t)strtoul(argv[++i], nullptr, 0));
    } else if (!strcmp(arg, "--cut-mode") && next) {
      std::string m = argv[++i];
      if (m == "clean") options.cut_mode = SIM_CUT_CLEAN;
      else if (m == "torn") options.cut_mode = SIM_CUT_TORN;
      else if (m == "garbage") options.cut_mode = SIM_CUT_GARBAGE;
      else {
        usage();
        return 2;
      }
    } else if (!strcmp(arg, "--frames") && next) {
      options.frames_dir = argv[++i];
    } else if (!strcmp(arg, "--logs") && next) {
      options.log_dir = argv[++i];
    } else if (!strcmp(arg, "--max-boots") && next) {
      options.max_boots = atoi(argv[++i]);
    } else if (!strcmp(arg, "--emu")) {
      options.boot = boot_on_core;
    } else if (!strcmp(arg, "--access-ns") && next) {
      options.access_cost_ns = (uint32_t)strtoul(argv[++i], nullptr, 0);
    } else if (!strcmp(arg, "--quiet")) {
      options.echo_log = false;
    } else {
      usage();
      return 2;
    }
  }
  if (options.image.empty() || expect.empty()) {
    usage();
    return 2;
  }
  std::string error;
  if (!scenario::read_run_spec(expect, &options.spec, &error)) {
    fprintf(stderr, "ua_run: %s\n", error.c_str());
    return 2;
  }
  scenario::RunReport report;
  if (!scenario::run_boots(options, &report)) {
    fprintf(stderr, "ua_run: %s\n", report.failures.empty() ? "run failed" : report.failures[0].c_str());
    return 1;
  }
  scenario::check_end_state(options, &report);
  for (const std::string &c : report.checked) printf("=== checked: %s\n", c.c_str());
  for (const std::string &f : report.failures) printf("FAIL: %s\n", f.c_str());
  printf("=== verdict: %s after %zu boot(s)\n", report.ok() ? "PASS" : "FAIL", report.boots.size());
  return report.ok() ? 0 : 1;
}
