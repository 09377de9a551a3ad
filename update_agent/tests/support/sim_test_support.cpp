/*
 * Runs a test body inside a simulated boot and brings back its outcome and, on request, its log.
 * The body travels through sim_boot as a plain pointer, and run_body turns it back into a function
 * and reports failed expectations as a crash.
 */
#include "tests/support/sim_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace ua_test {

namespace {
void run_body(void *ctx) {
  const std::function<void()> &body = *static_cast<const std::function<void()> *>(ctx);
  body();
  if (::testing::Test::HasFailure()) sim_end(SIM_CRASHED, "test failure");
}
}  // namespace

sim_result run_boot(const std::function<void()> &body, sim_config config) {
  sim_result result{};
  // The cast only fits the context parameter; run_body uses the body as const again.
  if (sim_boot(&config, run_body, const_cast<std::function<void()> *>(&body), &result) != 0)
    ADD_FAILURE() << "cannot fork the simulated boot";
  return result;
}

sim_result run_boot(const std::function<void()> &body) {
  sim_config config;
  sim_config_defaults(&config);
  return run_boot(body, config);
}

std::string temp_path(const std::string &name) {
  const char *dir = getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string base = dir && *dir ? dir : "/tmp";
  static int counter;
  return base + "/ua_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + name;
}

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A "\r" is dropped only before "\n"; elsewhere it stays in the line.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

// A file that cannot be opened gives an empty string.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

boot_run run_boot_with_log(const std::function<void()> &body, sim_config config) {
  std::string log_path = temp_path("boot.log");
  // config holds only a pointer, so log_path must outlive the boot.
  config.log_path = log_path.c_str();
  boot_run run;
  run.result = run_boot(body, config);
  run.raw_log = read_file(log_path);
  run.lines = split_lines(run.raw_log);
  unlink(log_path.c_str());
  return run;
}

}  // namespace ua_test
