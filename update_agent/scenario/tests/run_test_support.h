// Helpers of the whole-run tests: scenario images made
// by ua_mkimage, and a readable account of a run.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "command_run.h"
#include "runner.h"
#include "scenario.h"

// The scripted stand-in of the engine, when the agent is linked with it
// (weak: null when the real engine is linked instead).
uint32_t kv_double_install_count(void) __attribute__((weak));

namespace scenario_test {

using scenario::RunOptions;
using scenario::RunReport;

// Builds a scenario's image with ua_mkimage (its own process: the package
// writer's hooks must not meet the agent's own functions).
inline bool make_image(const std::string &name, const TempDir &dir, RunOptions *options) {
  const std::string image = dir.path + "/" + name + ".img", expect = dir.path + "/" + name + ".txt";
  const std::string cmd = std::string(UA_MKIMAGE) + " --scenario " + name + " --out " + image + " --expect " +
                          expect + " --key " + dir.path + "/" + name + ".der > /dev/null";
  if (system(cmd.c_str()) != 0) return false;
  options->image = image;
  std::string error;
  return scenario::read_run_spec(expect, &options->spec, &error);
}

// The scenario names, as ua_mkimage lists them.
inline std::vector<std::string> scenario_names() {
  std::vector<std::string> out;
  FILE *p = popen(UA_MKIMAGE " --list", "r");
  if (!p) return out;
  char line[256];
  while (fgets(line, sizeof line, p)) {
    char name[64];
    if (sscanf(line, "%63s", name) == 1) out.push_back(name);
  }
  pclose(p);
  return out;
}

inline std::string describe(const RunReport &r) {
  std::string out;
  for (size_t i = 0; i < r.boots.size(); ++i) {
    char line[200];
    snprintf(line, sizeof line, "boot %zu: %s (%s), status 0x%08X, %u sectors written\n", i + 1,
             sim_outcome_name(r.boots[i].outcome), r.boots[i].reason.c_str(), r.boots[i].fota_status,
             r.boots[i].sectors_written);
    out += line;
    if (!r.boots[i].screens.empty()) {
      out += "  screens:";
      for (const std::string &name : r.boots[i].screens) out += " " + name;
      out += "\n";
    }
  }
  for (const std::string &f : r.failures) out += "FAIL: " + f + "\n";
  return out;
}

// Sanitizer builds run the same tables with a thinner sweep: each boot is
// several times slower there.
inline bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

inline bool engine_double_linked() { return &::kv_double_install_count != nullptr; }

// Why a whole run of scenario `name` cannot be judged in this build, or
// null: the stand-in update run never leaves "in progress", the scripted
// engine double cannot apply the sample's real deltas, and one scenario
// needs a package of one's own.
inline const char *skip_reason(const std::string &name) {
#ifdef UA_SCENARIO_FOTA_DOUBLE
  (void)name;
  return "the agent is linked with the stand-in update run";
#else
  if (name == "own_update")
    return "the scenario waits for a package of one's own: the README road test brings one";
  if (name == "sample" && engine_double_linked())
    return "the agent runs the scripted KV_Install double: the sample's deltas need the engine";
  return nullptr;
#endif
}

}  // namespace scenario_test
