// ua_mkimage: writes the eMMC image of a built-in scenario and the file of
// what a run over it must end with.
#include <stdio.h>
#include <string.h>

#include <string>

#include "scenario.h"

static void usage(void) {
  fprintf(stderr,
          "usage: ua_mkimage --scenario NAME --out IMAGE --expect FILE [--key FILE]\n"
          "       ua_mkimage --list\n"
          "  writes the eMMC image of a scenario (partitions, trim area, package in\n"
          "  \"cache\"), the package's public key and the expected end state\n");
}

int main(int argc, char **argv) {
  std::string name, out, expect, key;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!strcmp(arg, "--list")) {
      for (const scenario::Scenario &s : scenario::scenarios())
        printf("%-20s %s\n", s.name.c_str(), s.description.c_str());
      return 0;
    } else if (!strcmp(arg, "--scenario") && next) {
      name = argv[++i];
    } else if (!strcmp(arg, "--out") && next) {
      out = argv[++i];
    } else if (!strcmp(arg, "--expect") && next) {
      expect = argv[++i];
    } else if (!strcmp(arg, "--key") && next) {
      key = argv[++i];
    } else {
      usage();
      return 2;
    }
  }
  if (name.empty() || out.empty() || expect.empty()) {
    usage();
    return 2;
  }
  if (key.empty()) key = out + ".key.der";
  const scenario::Scenario *s = scenario::find_scenario(name);
  if (!s) {
    fprintf(stderr, "ua_mkimage: no scenario \"%s\" (see --list)\n", name.c_str());
    return 2;
  }
  std::string error;
  if (!scenario::build_image(*s, out, expect, key, &error)) {
    fprintf(stderr, "ua_mkimage: %s\n", error.c_str());
    return 1;
  }
  printf("ua_mkimage: scenario %s written to %s (expectation %s)\n", name.c_str(), out.c_str(), expect.c_str());
  return 0;
}
