// ua_mkimage: writes the eMMC image of a built-in scenario and the file of
// what a run over it must end with; optionally with a package of one's own
// (made by ua_pkggen) in "cache" in place of the scenario's.
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scenario.h"

static void usage(void) {
  fprintf(stderr,
          "usage: ua_mkimage --scenario NAME --out IMAGE --expect FILE [--key FILE]\n"
          "                  [--package PKG --package-key KEY.der]\n"
          "       ua_mkimage --list\n"
          "  writes the eMMC image of a scenario (partitions, trim area, package in\n"
          "  \"cache\"), the package's public key and the expected end state;\n"
          "  --package puts PKG (with its key, as ua_pkggen writes them) into \"cache\"\n"
          "  instead of the scenario's package; the expected end state stays the\n"
          "  scenario's\n");
}

// Replaces the package in "cache" (the whole partition is cleared first) and
// names its key in the expectation file.
static bool use_own_package(const scenario::Scenario &s, const std::string &image, const std::string &expect,
                            const std::string &package_path, const std::string &key_path, std::string *error) {
  std::ifstream in(package_path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + package_path;
    return false;
  }
  std::vector<char> package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const scenario::Partition *cache = nullptr;
  for (const scenario::Partition &p : s.partitions)
    if (p.name == "cache") cache = &p;
  const uint64_t cache_bytes = cache ? (uint64_t)cache->count * 512 : 0;
  if (!cache || package.size() > cache_bytes) {
    *error = "the package does not fit into \"cache\"";
    return false;
  }
  FILE *f = fopen(image.c_str(), "r+b");
  if (!f) {
    *error = "cannot open " + image;
    return false;
  }
  std::vector<char> zero(cache_bytes, 0);
  bool ok = fseeko(f, (off_t)cache->first * 512, SEEK_SET) == 0 && fwrite(zero.data(), 1, zero.size(), f) == zero.size() &&
            fseeko(f, (off_t)cache->first * 512, SEEK_SET) == 0 &&
            fwrite(package.data(), 1, package.size(), f) == package.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) {
    *error = "cannot write the package into " + image;
    return false;
  }
  scenario::RunSpec spec;
  if (!scenario::read_run_spec(expect, &spec, error)) return false;
  spec.key_path = key_path;
  if (!scenario::write_run_spec(expect, spec)) {
    *error = "cannot write " + expect;
    return false;
  }
  return true;
}

int main(int argc, char **argv) {
  std::string name, out, expect, key, package, package_key;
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
    } else if (!strcmp(arg, "--package") && next) {
      package = argv[++i];
    } else if (!strcmp(arg, "--package-key") && next) {
      package_key = argv[++i];
    } else {
      usage();
      return 2;
    }
  }
  if (name.empty() || out.empty() || expect.empty() || package.empty() != package_key.empty()) {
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
  if (!scenario::build_image(*s, out, expect, key, &error) ||
      (!package.empty() && !use_own_package(*s, out, expect, package, package_key, &error))) {
    fprintf(stderr, "ua_mkimage: %s\n", error.c_str());
    return 1;
  }
  printf("ua_mkimage: scenario %s written to %s (expectation %s)\n", name.c_str(), out.c_str(), expect.c_str());
  return 0;
}
