// Helpers for tests on the simulated board: run a body as one boot in a fresh
// process, read a boot's log lines, make temporary files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "board/sim/sim_board.h"

namespace ua_test {

// Runs body as one simulated boot in a forked process (fresh firmware
// statics). A gtest failure inside the body ends the boot as SIM_CRASHED with
// reason "test failure"; a body that returns ends it as SIM_RETURNED.
sim_result run_boot(const std::function<void()> &body, sim_config config);
sim_result run_boot(const std::function<void()> &body);

// A fresh file path in the test's temporary directory.
std::string temp_path(const std::string &name);

// The lines of a log text, split at CR LF (or LF), without the line ends.
std::vector<std::string> split_lines(const std::string &text);
std::string read_file(const std::string &path);

// Runs body as a boot and returns its log lines alongside the result.
struct boot_run {
  sim_result result;
  std::vector<std::string> lines;
  std::string raw_log;
};
boot_run run_boot_with_log(const std::function<void()> &body, sim_config config);

}  // namespace ua_test
